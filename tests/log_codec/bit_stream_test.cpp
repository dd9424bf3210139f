// The coded bit streams: state bits, chunking, short writes, and reads across refills.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>

#include "log/yarl_bit_stream.h"
#include "support/temp_dir.h"
#include "yarl_test_files.h"

namespace {

using namespace kyvo::vireon6::yarl;
using kyvo::test::Bytes;

const YarlCodeTable* TableOne() { return &YarlCodeTables().at(kYarlCodeTableId); }

Bytes RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

TEST(YarlBitWriter, RefusesEmptyWritesAndEverythingAfterTheBadBit) {
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "bad.yarl";
  YarlBitWriter writer;
  uint8_t byte = 0x61;
  EXPECT_EQ(writer.Write(&byte, 1, 1), 0u) << "no file";
  ASSERT_EQ(kyvo::test::OpenCodedFile(writer, path, kyvo::test::TestHeader()), 0);
  EXPECT_EQ(writer.Write(&byte, 0, 5), 0u);
  EXPECT_EQ(writer.Write(&byte, 1, 0), 0u);
  EXPECT_EQ(writer.PendingBits(), 0u);
  EXPECT_EQ(writer.state(), kYarlGood);

  EXPECT_EQ(writer.PutSymbol(-1), 0);  // the end symbol is a symbol
  EXPECT_EQ(writer.PendingBits(), 11u);
  for (int16_t invalid : {int16_t{256}, int16_t{-2}, int16_t{1000}}) {
    EXPECT_EQ(writer.PutSymbol(invalid), -1) << invalid;
    EXPECT_EQ(writer.PendingBits(), 11u) << "nothing appended for " << invalid;
  }
  EXPECT_EQ(writer.state(), kYarlBad);
  EXPECT_EQ(writer.Write(&byte, 1, 1), 0u);
  EXPECT_EQ(writer.Close(), 0);
  // A bad stream gets no end code: the file is the header and nothing else.
  EXPECT_EQ(kyvo::test::ReadFileBytes(path).size(), 80u);
  EXPECT_EQ(writer.Close(), 0) << "closing twice";
}

TEST(YarlBitWriter, RawModePassesBytesThrough) {
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "raw.yarl";
  YarlBitWriter writer;
  ASSERT_EQ(writer.Open(path.c_str()), 0);
  const Bytes data = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(writer.Write(data.data(), 2, 3), 3u);
  EXPECT_EQ(writer.Close(), 0);  // raw mode: no end code
  EXPECT_EQ(kyvo::test::ReadFileBytes(path), data);
}

TEST(YarlBitWriter, ExclusiveOpenRefusesAnExistingFile) {
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "taken.yarl";
  kyvo::test::WriteFileBytes(path, {1, 2, 3});
  YarlBitWriter writer;
  EXPECT_EQ(writer.Open(path.c_str(), "wbx"), -1);
  EXPECT_EQ(writer.state(), kYarlFail);
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(kyvo::test::ReadFileBytes(path), (Bytes{1, 2, 3}));
}

// Counts the writes that reach an unbuffered stdio stream.
struct WriteLog {
  std::vector<std::size_t> sizes;
  Bytes bytes;
};

FILE* OpenCountingStream(WriteLog& log) {
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* buf, size_t n) -> ssize_t {
    auto* l = static_cast<WriteLog*>(cookie);
    l->sizes.push_back(n);
    l->bytes.insert(l->bytes.end(), buf, buf + n);
    return static_cast<ssize_t>(n);
  };
  FILE* f = fopencookie(&log, "w", io);
  setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

TEST(YarlBitWriter, CodedWritesGoOutInChunksOfAbout8KiB) {
  struct Case {
    std::size_t size, count;
    std::size_t chunks;
  } cases[] = {
      {1, 20000, 3},  // 8192 + 8192 + 3616 elements
      {10, 1000, 2},  // 819 elements of 10 bytes per chunk
      {6000, 2, 2},   // one element per chunk once the size exceeds 5461
      {1, 8192, 1},
  };
  for (const auto& c : cases) {
    WriteLog log;
    YarlBitWriter writer;
    writer.Attach(OpenCountingStream(log));
    writer.SelectTable(TableOne());
    writer.SetCoded(true);
    const Bytes data = RandomBytes(c.size * c.count, 7);
    EXPECT_EQ(writer.Write(data.data(), c.size, c.count), c.count);
    EXPECT_EQ(log.sizes.size(), c.chunks) << c.size << " x " << c.count;
    EXPECT_LT(writer.PendingBits(), 8u);
    EXPECT_EQ(writer.Close(), 0);
  }
}

TEST(YarlBitWriter, AFullDeviceIsReportedNotSilent) {
  YarlBitWriter writer;
  ASSERT_EQ(writer.Open("/dev/full"), 0);
  writer.SelectTable(TableOne());
  const YarlFileHeader header = kyvo::test::TestHeader();
  writer.Write(&header, sizeof header, 1);
  writer.SetCoded(true);
  const Bytes data = RandomBytes(20000, 3);
  // The call still takes every element; the failure shows in the fail bit.
  EXPECT_EQ(writer.Write(data.data(), 1, data.size()), 20000u);
  EXPECT_NE(writer.state() & kYarlFail, 0u);
  EXPECT_GT(writer.PendingBits(), 0u) << "what could not be written stays pending";
  EXPECT_NE(writer.Close(), 0) << "a close that lost data is not reported as success";
  EXPECT_EQ(writer.PendingBits(), 0u);
}

TEST(YarlBitWriter, ARefusedWriteEndsTheStreamAndTheCloseAddsNothing) {
  // A buffered stream whose second write reaches a disk that refuses it, then takes writes
  // again. The C library drops what it held with the refused write; anything written after
  // it would stand behind a hole, so nothing more may reach the file.
  struct Disk {
    int calls = 0;
    Bytes bytes;
  } disk;
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* buf, size_t n) -> ssize_t {
    auto* d = static_cast<Disk*>(cookie);
    if (d->calls++ == 1) {
      errno = ENOSPC;
      return -1;
    }
    d->bytes.insert(d->bytes.end(), buf, buf + n);
    return static_cast<ssize_t>(n);
  };
  YarlBitWriter writer;
  writer.Attach(fopencookie(&disk, "w", io));
  writer.SelectTable(TableOne());
  const YarlFileHeader header = kyvo::test::TestHeader();
  writer.Write(&header, sizeof header, 1);
  writer.SetCoded(true);
  const Bytes data = RandomBytes(40000, 9);
  writer.Write(data.data(), 1, data.size());
  EXPECT_NE(writer.state() & kYarlFail, 0u);
  ASSERT_EQ(disk.calls, 2) << "the stream stopped at the refused write";
  const Bytes kept = disk.bytes;
  EXPECT_EQ(writer.Write(data.data(), 1, 100), 0u) << "a failed stream takes nothing more";
  EXPECT_NE(writer.Close(), 0);
  EXPECT_EQ(disk.calls, 2) << "no end code and no buffered rest behind the hole";
  EXPECT_EQ(disk.bytes, kept);
}

TEST(YarlBitWriter, ASmallWriteOntoAFullDeviceFailsAtClose) {
  // Few bytes stay in the stdio buffer; the refusal comes with the final flush.
  YarlBitWriter writer;
  ASSERT_EQ(writer.Open("/dev/full"), 0);
  writer.SelectTable(TableOne());
  writer.SetCoded(true);
  uint8_t byte = 0x61;
  EXPECT_EQ(writer.Write(&byte, 1, 1), 1u);
  EXPECT_NE(writer.Close(), 0);
  EXPECT_NE(writer.state() & kYarlFail, 0u);
}

TEST(YarlBitWriter, RingCapacityGrowsByPowersOfTwoAndSurvivesAClose) {
  kyvo::test::TempDir dir;
  YarlBitWriter writer;
  EXPECT_EQ(writer.RingCapacity(), 0u);
  ASSERT_EQ(kyvo::test::OpenCodedFile(writer, dir.path() / "a.yarl", kyvo::test::TestHeader()), 0);
  writer.PutSymbol(0);
  EXPECT_EQ(writer.RingCapacity(), 8u);
  const Bytes data = RandomBytes(3000, 5);
  writer.EncodeElements(data.data(), 1, data.size());
  const std::size_t capacity = writer.RingCapacity();
  EXPECT_GE(capacity, writer.PendingBits());
  EXPECT_EQ(capacity & (capacity - 1), 0u);
  writer.Close();
  ASSERT_EQ(kyvo::test::OpenCodedFile(writer, dir.path() / "b.yarl", kyvo::test::TestHeader()), 0);
  EXPECT_EQ(writer.RingCapacity(), capacity);
  EXPECT_EQ(writer.state(), kYarlGood) << "opening clears the state";
}

// A reader positioned after the raw header of a file written with `data`.
void OpenBody(YarlBitReader& reader, const std::filesystem::path& path) {
  ASSERT_NE(reader.Open(path.c_str()), nullptr);
  YarlFileHeader header{};
  ASSERT_EQ(reader.Read(&header, sizeof header, 1), 1u);
  reader.SelectTree(&YarlDecodeTrees().at(1));
  reader.SetCoded(true);
}

TEST(YarlBitReader, DecodesAcrossReadCallsAndRefillBoundaries) {
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "r.yarl";
  const Bytes data = RandomBytes(10000, 11);  // about 12 KiB of body: many 1024-byte refills
  kyvo::test::WriteCodedFile(path, data);
  for (uint32_t seed : {1u, 2u, 3u}) {
    YarlBitReader reader;
    OpenBody(reader, path);
    std::mt19937 rng(seed);
    Bytes back;
    while (back.size() < data.size()) {
      // Elements of 1 to 37 bytes, up to 5 at a time; codes straddle calls and refills.
      const std::size_t size = 1 + rng() % 37;
      const std::size_t count = std::min<std::size_t>(1 + rng() % 5, (data.size() - back.size()) / size);
      if (count == 0) {
        uint8_t b = 0;
        ASSERT_EQ(reader.Read(&b, 1, 1), 1u);
        back.push_back(b);
        continue;
      }
      Bytes chunk(size * count);
      ASSERT_EQ(reader.Read(chunk.data(), size, count), count);
      back.insert(back.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(back, data) << "seed " << seed;
    uint8_t extra = 0;
    EXPECT_EQ(reader.Read(&extra, 1, 1), 0u);
    EXPECT_EQ(reader.state(), kYarlEnd);
    EXPECT_TRUE(reader.SawEndSymbol());
  }
}

TEST(YarlBitReader, ABodyWithoutEndCodeEndsAtTheEndOfTheFile) {
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "cut.yarl";
  kyvo::test::WriteCodedFile(path, Bytes(8, 0x00));
  Bytes bytes = kyvo::test::ReadFileBytes(path);
  ASSERT_EQ(Bytes(bytes.begin() + 80, bytes.end()), (Bytes{0xFF, 0xC0, 0x00}));
  bytes.resize(81);  // eight one-bit codes, and the end code cut away
  kyvo::test::WriteFileBytes(path, bytes);
  YarlBitReader reader;
  OpenBody(reader, path);
  Bytes back(9, 0xAA);
  EXPECT_EQ(reader.Read(back.data(), 1, 9), 8u);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 8), Bytes(8, 0x00));
  EXPECT_EQ(reader.state(), kYarlEnd);
  EXPECT_FALSE(reader.SawEndSymbol());
}

TEST(YarlBitReader, AnIncompleteElementIsNotCounted) {
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "e.yarl";
  kyvo::test::WriteCodedFile(path, {1, 2, 3, 4, 5});
  YarlBitReader reader;
  OpenBody(reader, path);
  uint8_t out[8] = {};
  EXPECT_EQ(reader.Read(out, 2, 3), 2u);  // the third element has only one byte
  EXPECT_EQ(out[4], 5);
  EXPECT_EQ(reader.state(), kYarlEnd);
}

TEST(YarlBitReader, AnInvalidCodeSetsTheBadBitAndStopsReads) {
  // Table one is complete; a tree with a hole shows how a walk into a missing child ends.
  YarlCodeTable holed = YarlCodeTables().at(1);
  holed[0x80].clear();  // "0000000" leads nowhere now
  const auto tree = BuildYarlDecodeTree(holed);
  ASSERT_TRUE(tree);
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "h.yarl";
  kyvo::test::WriteCodedFile(path, {0x00, 0x80, 0x00});
  YarlBitReader reader;
  ASSERT_NE(reader.Open(path.c_str()), nullptr);
  YarlFileHeader header{};
  ASSERT_EQ(reader.Read(&header, sizeof header, 1), 1u);
  reader.SelectTree(&tree);
  reader.SetCoded(true);
  uint8_t out[3] = {};
  EXPECT_EQ(reader.Read(out, 1, 3), 1u);
  EXPECT_EQ(reader.state(), kYarlBad);
  EXPECT_EQ(reader.Read(out, 1, 1), 0u) << "a bad stream refuses reads";
}

TEST(YarlBitReader, DecodingWithoutTreeFails) {
  YarlBitReader reader;
  const uint8_t byte = 0xFF;
  reader.AppendBytes(&byte, 1);
  uint8_t out = 0;
  std::size_t produced = 7;
  EXPECT_EQ(reader.DecodeBuffered(&out, 1, &produced), -1);
  EXPECT_EQ(produced, 7u);
  EXPECT_EQ(reader.state(), kYarlFail);
  EXPECT_EQ(reader.Close(), 0) << "no file";
}

TEST(YarlBitReader, DecodeBufferedStopsWhenTheOutputIsFullAndKeepsAPartialCode) {
  YarlBitReader reader;
  reader.SelectTree(&YarlDecodeTrees().at(1));
  // 0x61 0x62 0x63 and the end code, as the writer lays them out.
  const Bytes body = {0xC8, 0x58, 0xA5, 0x81, 0x01};
  reader.AppendBytes(body.data(), 2);  // the third code is cut after the second byte
  uint8_t out[3] = {};
  std::size_t produced = 0;
  EXPECT_EQ(reader.DecodeBuffered(out, 1, &produced), 0);
  EXPECT_EQ(produced, 1u);
  EXPECT_EQ(reader.DecodeBuffered(out + 1, 2, &produced), 0);
  EXPECT_EQ(produced, 1u);
  reader.AppendBytes(body.data() + 2, 3);
  EXPECT_EQ(reader.DecodeBuffered(out + 2, 1, &produced), 0);
  EXPECT_EQ(produced, 1u);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x61, 0x62, 0x63}));
  EXPECT_EQ(reader.DecodeBuffered(out, 3, &produced), -1);
  EXPECT_EQ(reader.state(), kYarlEnd);
}

}  // namespace
