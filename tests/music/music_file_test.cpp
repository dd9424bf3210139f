// Music files: what is accepted, the status of everything that is not, and the tone each
// track sounds as playback time moves on.
#include "capi/music_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/music_bytes.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

using vireon::StatusCode;
using vireon6::orchestra::MusicFile;
using vireon6::orchestra::MusicTone;

const std::vector<std::vector<MusicEventSpec>> kTwoTracks = {
    {{440, 7, 0, 250}, {0x3FFF, 8, 300, 600}},
    {{220, 9, 100, 400}},
};

int32_t ParseStatus(const std::vector<uint8_t>& bytes) {
  MusicFile music;
  return music.Parse(bytes);
}

class MusicFileOnDisk : public ::testing::Test {
 protected:
  int32_t LoadStatus(const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_.path() / "piece.mus").string();
    WriteBytes(path, bytes);
    MusicFile music;
    return music.Load(path.c_str());
  }
  TempDir dir_{"kyvo-music"};
};

TEST(MusicFileTest, TheSmallestFileHoldsNoTracks) {
  const std::vector<uint8_t> bytes = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(MusicBytes({}), bytes);
  MusicFile music;
  ASSERT_EQ(music.Parse(bytes), 0);
  EXPECT_TRUE(music.IsLoaded());
  std::vector<MusicTone> tones{{1, 1}};
  music.TonesAt(0, tones);
  EXPECT_TRUE(tones.empty());
}

TEST(MusicFileTest, AValidFileLoadsItsTracksInFileOrder) {
  MusicFile music;
  ASSERT_EQ(music.Parse(MusicBytes(kTwoTracks)), 0);
  ASSERT_TRUE(music.IsLoaded());
  ASSERT_EQ(music.Tracks().size(), 2u);
  const auto& t0 = music.Tracks()[0];
  EXPECT_EQ(t0.eventCount, 2);
  EXPECT_EQ(t0.cursor, 0);
  ASSERT_EQ(t0.events.size(), 2u);
  EXPECT_EQ(t0.events[1].tone, 0x3FFF);
  EXPECT_EQ(t0.events[1].extra, 8);
  EXPECT_EQ(t0.events[1].startMs, 300u);
  EXPECT_EQ(t0.events[1].endMs, 600u);
  EXPECT_EQ(music.Tracks()[1].events.at(0).tone, 220);
}

TEST_F(MusicFileOnDisk, TruncationAnywhereBeforeTheEndIsTheWrongSize) {
  const std::vector<uint8_t> whole = MusicBytes(kTwoTracks);
  ASSERT_EQ(LoadStatus(whole), 0);
  for (size_t n = 0; n < whole.size(); ++n) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(ParseStatus(cut), StatusCode::MusicFileWrongSize) << "cut to " << n << " bytes";
    EXPECT_EQ(LoadStatus(cut), StatusCode::MusicFileWrongSize) << "file cut to " << n << " bytes";
  }
}

TEST_F(MusicFileOnDisk, BytesAfterTheChecksumAreIgnored) {
  std::vector<uint8_t> longer = MusicBytes(kTwoTracks);
  longer.insert(longer.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x01});
  EXPECT_EQ(ParseStatus(longer), 0);
  EXPECT_EQ(LoadStatus(longer), 0);
}

TEST(MusicFileTest, AnyChangedByteOfTheContentOrChecksumIsInvalid) {
  const std::vector<uint8_t> whole = MusicBytes(kTwoTracks);
  const size_t contentStart = 4 + 2 + 2 * kTwoTracks.size();
  // The low bytes of the version, every event byte and every checksum byte: the sizes stay
  // right, only the sum is off.
  std::vector<size_t> positions = {0, 1, 2};
  for (size_t i = contentStart; i < whole.size(); ++i) positions.push_back(i);
  for (const size_t i : positions) {
    std::vector<uint8_t> changed = whole;
    changed[i] ^= 0x01;
    EXPECT_EQ(ParseStatus(changed), StatusCode::MusicFileInvalid) << "byte " << i;
  }
}

TEST_F(MusicFileOnDisk, VersionBoundaries) {
  struct Case {
    uint32_t version;
    int32_t status;
  } const cases[] = {
      {0x01000000, 0},
      {0x01FFFFFF, 0},
      {0x02000000, StatusCode::MusicFileTooNew},
      {0xFF000000, StatusCode::MusicFileTooNew},
      {0x00FFFFFF, StatusCode::MusicFileTooOld},
      {0x00000000, StatusCode::MusicFileTooOld},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = MusicBytes(kTwoTracks, c.version);
    EXPECT_EQ(ParseStatus(bytes), c.status) << std::hex << "version 0x" << c.version;
    EXPECT_EQ(LoadStatus(bytes), c.status) << std::hex << "version 0x" << c.version;
    // The version is judged before anything else is read.
    const std::vector<uint8_t> versionOnly(bytes.begin(), bytes.begin() + 4);
    EXPECT_EQ(ParseStatus(versionOnly), c.status == 0 ? StatusCode::MusicFileWrongSize : c.status);
  }
}

TEST_F(MusicFileOnDisk, AHeaderAnnouncingMoreEventsThanTheFileHoldsIsTheWrongSize) {
  std::vector<uint8_t> bytes;
  PutLe(bytes, 0x01000000, 4);
  PutLe(bytes, 0xFFFF, 2);
  for (int t = 0; t < 0xFFFF; ++t) PutLe(bytes, 0xFFFF, 2);
  PutLe(bytes, 0, 8);
  EXPECT_EQ(ParseStatus(bytes), StatusCode::MusicFileWrongSize);
  EXPECT_EQ(LoadStatus(bytes), StatusCode::MusicFileWrongSize);
}

TEST_F(MusicFileOnDisk, AFailedLoadForgetsThePreviousPiece) {
  const std::string good = (dir_.path() / "good.mus").string();
  WriteBytes(good, MusicBytes(kTwoTracks));
  MusicFile music;
  ASSERT_EQ(music.Load(good.c_str()), 0);
  EXPECT_EQ(music.Load((dir_.path() / "missing.mus").string().c_str()), StatusCode::MusicFileNotFound);
  EXPECT_FALSE(music.IsLoaded());
  ASSERT_EQ(music.Load(good.c_str()), 0);
  EXPECT_EQ(music.Load(nullptr), StatusCode::InvalidParamValue);
  EXPECT_FALSE(music.IsLoaded());
  EXPECT_EQ(music.Load(dir_.path().string().c_str()), StatusCode::MusicFileWrongSize) << "a directory reads as empty";
}

// Bytes this process has read so far; -1 where the system does not count them.
int64_t BytesReadByProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// A file of a version that is refused is refused at its first four bytes: its header may
// announce up to 51 GB of events, and a file (sparse, say) may really be that long.
TEST_F(MusicFileOnDisk, ARefusedVersionIsRefusedBeforeTheRestIsRead) {
  if (BytesReadByProcess() < 0) GTEST_SKIP() << "the system does not count the bytes a process reads";
  constexpr uintmax_t kFileBytes = uintmax_t{64} << 20;
  const struct {
    uint32_t version;
    int32_t status;
  } cases[] = {{0x02000000, StatusCode::MusicFileTooNew}, {0x00FFFFFF, StatusCode::MusicFileTooOld}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<uint8_t> header;
    PutLe(header, c.version, 4);
    PutLe(header, 0xFFFF, 2);
    for (int t = 0; t < 0xFFFF; ++t) PutLe(header, 0xFFFF, 2);
    const std::string path = (dir_.path() / "long.mus").string();
    WriteBytes(path, header);
    std::filesystem::resize_file(path, kFileBytes);  // sparse: no disk space
    MusicFile music;
    const int64_t before = BytesReadByProcess();
    EXPECT_EQ(music.Load(path.c_str()), c.status);
    EXPECT_LT(BytesReadByProcess() - before, int64_t{1} << 20) << "the load read on past the version";
  }
}

// A fifo, a terminal or a device is no music file: opening a fifo that no one writes, or
// reading one that never ends, would hold the instance's lock for good, and the player's
// worker with it. It reads as empty, like a directory.
TEST_F(MusicFileOnDisk, AFifoIsRefusedWithoutWaitingForAWriter) {
  const std::string path = (dir_.path() / "piece.fifo").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  MusicFile music;
  std::atomic<int32_t> status{1};
  std::atomic<bool> done{false};
  std::thread loader([&] {
    status = music.Load(path.c_str());
    done = true;
  });
  const bool returned = WaitUntil([&] { return done.load(); });
  if (!returned) {
    // Let the stuck load go: a writer that opens and leaves at once ends it.
    const int writer = ::open(path.c_str(), O_WRONLY);
    if (writer >= 0) ::close(writer);
  }
  loader.join();
  EXPECT_TRUE(returned) << "the load waited for a writer";
  EXPECT_EQ(status.load(), StatusCode::MusicFileWrongSize);
  EXPECT_FALSE(music.IsLoaded());
}

// Found by fuzzing: a file refused after its event counts (cut short, bad checksum) left
// tracks that promised events never read, and playing them read past the events.
TEST(MusicFileTest, ARefusedFileLeavesNoTracksToPlay) {
  std::vector<uint8_t> cut = MusicBytes(kTwoTracks);
  cut.resize(20);
  std::vector<uint8_t> badChecksum = MusicBytes(kTwoTracks);
  badChecksum.back() ^= 1;
  for (const auto& bytes : {cut, badChecksum}) {
    MusicFile music;
    ASSERT_NE(music.Parse(bytes), 0);
    EXPECT_FALSE(music.IsLoaded());
    EXPECT_TRUE(music.Tracks().empty());
    std::vector<MusicTone> tones{{1, 1}};
    music.TonesAt(1000, tones);
    EXPECT_TRUE(tones.empty());
  }
}

// One track: 100 from 100 ms to 300 ms, then 200 from 300 ms to 500 ms, then 300 from
// 600 ms to 700 ms. A second track without events.
class TonesAtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(music_.Parse(MusicBytes({{{100, 1, 100, 300}, {200, 2, 300, 500}, {300, 3, 600, 700}}, {}})), 0);
  }
  MusicTone At(uint64_t nowMs) {
    std::vector<MusicTone> tones;
    music_.TonesAt(nowMs, tones);
    EXPECT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones.at(1), MusicTone{}) << "the empty track is finished from the start";
    return tones.at(0);
  }
  MusicFile music_;
};

TEST_F(TonesAtTest, EachEventSoundsInItsWindowWithAGapAfterEveryAdvance) {
  struct Step {
    uint64_t nowMs;
    MusicTone tone;
  } const steps[] = {
      {0, {}},          {99, {}},         {100, {100, 1}}, {299, {100, 1}},
      {300, {}},        // passes to the second event, which is silent for 10 ms
      {305, {}},        {310, {}},        {311, {200, 2}}, {499, {200, 2}},
      {500, {}},        // to the third event, which starts later anyway
      {520, {}},        {600, {300, 3}}, {700, {}},       // past the last event: finished
      {800, {}},
  };
  for (const Step& s : steps) EXPECT_EQ(At(s.nowMs), s.tone) << "at " << s.nowMs << " ms";
}

TEST_F(TonesAtTest, AJumpPassesOneEventPerCall) {
  EXPECT_EQ(At(650), MusicTone{}) << "passed the first event; the second's gap";
  EXPECT_EQ(music_.Tracks()[0].cursor, 1);
  EXPECT_EQ(At(661), MusicTone{}) << "passed the second event; the third's gap";
  EXPECT_EQ(music_.Tracks()[0].cursor, 2);
  EXPECT_EQ(At(672), (MusicTone{300, 3}));
}

TEST_F(TonesAtTest, RewindStartsAgainWithoutAGap) {
  At(100);
  At(300);
  At(400);
  music_.Rewind();
  EXPECT_EQ(music_.Tracks()[0].cursor, 0);
  EXPECT_EQ(At(100), (MusicTone{100, 1}));
}

}  // namespace
}  // namespace kyvo::test
