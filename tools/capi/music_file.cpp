#include "capi/music_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace kyvo::vireon6::orchestra {

namespace {

using vireon::StatusCode;

constexpr size_t kVersionBytes = 4;
constexpr size_t kTrackCountBytes = 2;
constexpr size_t kEventCountBytes = 2;
constexpr size_t kEventBytes = 12;
constexpr size_t kChecksumBytes = 4;
constexpr uint32_t kAcceptedVersionByte = 1;
// A track stays silent this long after it passed an event, so consecutive notes are heard
// as separate notes.
constexpr uint64_t kGapAfterAdvanceMs = 10;

// Reads little-endian fields front to back and keeps the byte sum of what it read.
class FieldReader {
 public:
  explicit FieldReader(std::span<const uint8_t> bytes) noexcept : bytes_(bytes) {}

  template <typename T>
  bool Read(T& value) noexcept {
    if (Remaining() < sizeof(T)) return false;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      const uint8_t b = bytes_[pos_ + i];
      v = static_cast<T>(v | static_cast<T>(T{b} << (8 * i)));
      sum_ += b;
    }
    pos_ += sizeof(T);
    value = v;
    return true;
  }

  size_t Remaining() const noexcept { return bytes_.size() - pos_; }
  uint32_t Sum() const noexcept { return sum_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  uint32_t sum_ = 0;
};

uint16_t LoadU16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The file at `path` for reading when it is a regular file; null with `*opened` false when it
// cannot be opened, null with `*opened` true when it is something else (a directory, a fifo,
// a device). Opening does not wait: a fifo without a writer would otherwise block the open,
// and a fifo or a device that never ends the read.
FileHandle OpenRegularFile(const char* path, bool* opened) {
  *opened = false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  *opened = true;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  FileHandle file(::fdopen(fd, "rb"));
  if (!file) {
    ::close(fd);
    *opened = false;
  }
  return file;
}

// Appends up to `count` more bytes of the file to `out`; false when the file ended first.
// Grows the buffer as bytes arrive, so a header that announces more than the file holds
// costs no memory.
bool ReadMore(std::FILE* file, size_t count, std::vector<uint8_t>& out) {
  constexpr size_t kChunk = 64 * 1024;
  while (count > 0) {
    const size_t want = count < kChunk ? count : kChunk;
    const size_t old = out.size();
    out.resize(old + want);
    const size_t got = std::fread(out.data() + old, 1, want, file);
    out.resize(old + got);
    if (got < want) return false;
    count -= got;
  }
  return true;
}

}  // namespace

StatusCode MusicFile::Parse(std::span<const uint8_t> bytes) {
  loaded_ = false;
  tracks_.clear();

  FieldReader in(bytes);
  uint32_t version = 0;
  if (!in.Read(version)) return StatusCode::MusicFileWrongSize;
  const uint32_t versionByte = version >> 24;
  if (versionByte > kAcceptedVersionByte) return StatusCode::MusicFileTooNew;
  if (versionByte < kAcceptedVersionByte) return StatusCode::MusicFileTooOld;

  uint16_t trackCount = 0;
  if (!in.Read(trackCount)) return StatusCode::MusicFileWrongSize;
  // Built aside and kept only whole: a refused file leaves no tracks whose event counts
  // promise events that were never read.
  std::vector<MusicTrack> tracks(trackCount);
  uint64_t totalEvents = 0;
  for (MusicTrack& track : tracks) {
    if (!in.Read(track.eventCount)) return StatusCode::MusicFileWrongSize;
    totalEvents += track.eventCount;
  }
  // Known short before any event is read: the same answer the record-by-record read would
  // reach, without reserving room for events the bytes cannot hold.
  if (in.Remaining() < totalEvents * kEventBytes + kChecksumBytes) return StatusCode::MusicFileWrongSize;

  for (MusicTrack& track : tracks) {
    track.events.reserve(track.eventCount);
    for (uint16_t i = 0; i < track.eventCount; ++i) {
      MusicEvent e;
      in.Read(e.tone);
      in.Read(e.extra);
      in.Read(e.startMs);
      in.Read(e.endMs);
      track.events.push_back(e);
    }
  }

  const uint32_t sum = in.Sum();
  uint32_t checksum = 0;
  in.Read(checksum);
  if (static_cast<uint32_t>(sum + checksum) != 0) return StatusCode::MusicFileInvalid;

  tracks_ = std::move(tracks);
  loaded_ = true;
  return StatusCode::OK;
}

StatusCode MusicFile::Load(const char* path) {
  loaded_ = false;
  tracks_.clear();
  if (path == nullptr) return StatusCode::InvalidParamValue;

  bool opened = false;
  const FileHandle file = OpenRegularFile(path, &opened);
  if (!opened) return StatusCode::MusicFileNotFound;
  // What is not a regular file reads as empty.
  if (!file) return Parse({});

  // Only the bytes the header announces are read, and nothing past a version that is refused
  // (the header may announce gigabytes); whatever follows the checksum stays on disk. Parse
  // judges what arrived.
  std::vector<uint8_t> bytes;
  if (ReadMore(file.get(), kVersionBytes, bytes) && bytes[kVersionBytes - 1] == kAcceptedVersionByte &&
      ReadMore(file.get(), kTrackCountBytes, bytes)) {
    const uint16_t trackCount = LoadU16(bytes.data() + kVersionBytes);
    if (ReadMore(file.get(), size_t{trackCount} * kEventCountBytes, bytes)) {
      uint64_t totalEvents = 0;
      for (uint16_t t = 0; t < trackCount; ++t) {
        totalEvents += LoadU16(bytes.data() + kVersionBytes + kTrackCountBytes + t * kEventCountBytes);
      }
      ReadMore(file.get(), totalEvents * kEventBytes + kChecksumBytes, bytes);
    }
  }
  return Parse(bytes);
}

void MusicFile::Rewind() noexcept {
  for (MusicTrack& track : tracks_) {
    track.cursor = 0;
    track.lastAdvanceMs = 0;
  }
}

void MusicFile::TonesAt(uint64_t nowMs, std::vector<MusicTone>& tones) {
  tones.clear();
  tones.reserve(tracks_.size());
  for (MusicTrack& track : tracks_) {
    if (track.cursor >= track.eventCount) {
      tones.push_back({});
      continue;
    }
    const MusicEvent* e = &track.events[track.cursor];
    if (nowMs >= e->endMs) {
      track.lastAdvanceMs = static_cast<uint32_t>(nowMs);
      ++track.cursor;
      if (track.cursor >= track.eventCount) {
        tones.push_back({});
        continue;
      }
      e = &track.events[track.cursor];
    }
    const bool beforeStart = nowMs < e->startMs;
    const bool inGap = track.lastAdvanceMs != 0 && nowMs - track.lastAdvanceMs <= kGapAfterAdvanceMs;
    tones.push_back(beforeStart || inGap ? MusicTone{} : MusicTone{e->tone, e->extra});
  }
}

}  // namespace kyvo::vireon6::orchestra
