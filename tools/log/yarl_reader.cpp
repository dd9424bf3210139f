#include "log/yarl_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace kyvo::vireon6::yarl {

namespace {

int64_t CutRecord() {
  if (errno == 0) errno = EBADMSG;
  return -1;
}

}  // namespace

int YarlReader::Open(const char* path) {
  if (stream_.file() != nullptr) stream_.Close();
  if (stream_.Open(path) == nullptr) {
    stream_.SetState(kYarlFail);
    return -1;
  }
  stream_.ClearState();
  stream_.SetCoded(false);
  previous_.clear();
  MeasureSize();
  if (stream_.Read(&header_, sizeof header_, 1) == 0) {
    stream_.Close();
    return -1;
  }
  const auto& trees = YarlDecodeTrees();
  const auto tree = trees.find(header_.codeTableId);
  if (tree == trees.end()) {
    stream_.Close();
    return 1;
  }
  stream_.SelectTree(&tree->second);
  stream_.SetCoded(true);
  return 0;
}

void YarlReader::MeasureSize() {
  FILE* file = stream_.file();
  if (stream_.coded() || file == nullptr) {
    stream_.SetState(kYarlFail);
    size_ = 0;
    return;
  }
  const long start = std::ftell(file);
  if (std::fseek(file, 0, SEEK_END) != 0) stream_.SetState(kYarlBad);
  size_ = static_cast<int64_t>(std::ftell(file)) - start;
  if (std::fseek(file, 0, SEEK_SET) != 0) stream_.SetState(kYarlBad);
}

int64_t YarlReader::ReadRecord(YarlRecord& record) {
  record.payload.clear();
  // Read byte by byte so that a stream ending inside the header (an end code or the end of
  // the file) tells a started record cut short from a clean end between records.
  const std::size_t headerBytes = stream_.Read(&record.header, 1, sizeof record.header);
  if (headerBytes == 0) return 0;
  if (headerBytes < sizeof record.header) return CutRecord();
  std::size_t length = 0;
  if ((record.header.control & kYarlExplicitLength) != 0) {
    uint32_t explicitLength = 0;
    if (stream_.Read(&explicitLength, sizeof explicitLength, 1) == 0) return CutRecord();
    // Every payload byte costs at least one bit of the body, so a longer claim is corrupt;
    // refusing it keeps a damaged or hostile file from asking for gigabytes. A log still being
    // written may have grown since it was measured: its size now decides.
    if (!BodyCanHold(explicitLength)) {
      struct stat st {};
      if (::fstat(fileno(stream_.file()), &st) != 0 || st.st_size <= size_) return CutRecord();
      size_ = st.st_size;
      if (!BodyCanHold(explicitLength)) return CutRecord();
    }
    length = explicitLength;
  } else {
    length = YarlLengthCodeSize(record.header.control >> 12);
  }
  if (length != 0) {
    record.payload.resize(length);
    if (stream_.Read(record.payload.data(), 1, length) < length) return CutRecord();
  }
  const uint32_t key = YarlDeltaKey(record.header.idWord);
  auto [it, first] = previous_.try_emplace(key);
  if (!first) YarlUndoDelta(record.payload, it->second.payload);
  it->second = record;
  return length != 0 ? static_cast<int64_t>(length) : 1;
}

bool YarlReader::BodyCanHold(uint32_t payloadBytes) const noexcept {
  const int64_t body = size_ > static_cast<int64_t>(kYarlFileHeaderSize)
                           ? size_ - static_cast<int64_t>(kYarlFileHeaderSize)
                           : 0;
  return static_cast<int64_t>(payloadBytes) <= 8 * body;
}

int YarlReader::Close() { return stream_.Close(); }

}  // namespace kyvo::vireon6::yarl
