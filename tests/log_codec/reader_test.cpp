// The log file reader on crafted files: opening, delta restoring, and damaged input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "log/yarl_format.h"
#include "log/yarl_reader.h"
#include "support/temp_dir.h"
#include "yarl_test_files.h"

namespace {

using namespace kyvo::vireon6::yarl;
using kyvo::test::Bytes;
using kyvo::test::StoredRecord;

// Lays record bytes out by hand, has them coded behind a file header, and steps a YarlReader
// through the result until it reports the end or damage. The tests rest on what ReadRecord
// returns: the payload size, 1 for an empty payload, 0 at the end of the stream and -1 for a
// record that cannot be read whole. A reader remembers the last payload of each delta key, so the
// order of records in a body matters, and a new Open drops that memory. Checks for EBADMSG clear
// errno first, because an error code already there is kept.
class ReaderTest : public ::testing::Test {
 protected:
  // The counter gives each call a file name of its own, so one test can hold several files at
  // once. An empty body still gives a file with a header and an end code.
  std::filesystem::path Write(const Bytes& body, const YarlFileHeader& header = kyvo::test::TestHeader()) {
    const auto path = dir_.path() / ("f" + std::to_string(n_++) + ".yarl");
    kyvo::test::WriteCodedFile(path, body, header);
    return path;
  }
  kyvo::test::TempDir dir_;
  int n_ = 0;
};

TEST_F(ReaderTest, AFileWithOnlyHeaderAndEndCode) {
  const auto path = Write({});
  YarlReader reader;
  ASSERT_EQ(reader.Open(path.c_str()), 0);
  // 80 bytes of header plus the end code, which with its padding fills 2 bytes.
  EXPECT_EQ(reader.size(), 82);
  EXPECT_EQ(std::string(reader.header().adapterText), "test adapter");
  EXPECT_EQ(std::string(reader.header().adapterVersionText, 5), "1.2.3");
  EXPECT_EQ(reader.header().version, 0x13);
  EXPECT_EQ(reader.header().codeTableId, 1);
  EXPECT_EQ(reader.header().creationTime, 1'790'000'000);
  YarlRecord r;
  EXPECT_EQ(reader.ReadRecord(r), 0);
  EXPECT_NE(reader.state() & kYarlEnd, 0u);
  EXPECT_EQ(reader.Close(), 0);
}

TEST_F(ReaderTest, TheCodeTableIdDecidesAndTheVersionByteDoesNot) {
  YarlFileHeader other = kyvo::test::TestHeader();
  other.codeTableId = 2;
  YarlReader reader;
  // An unknown table gives 1, apart from the -1 of a file that cannot be opened or is too short
  // for a header.
  EXPECT_EQ(reader.Open(Write({}, other).c_str()), 1);
  EXPECT_EQ(reader.stream().file(), nullptr) << "closed again";

  YarlFileHeader odd = kyvo::test::TestHeader();
  odd.version = 0x77;
  EXPECT_EQ(reader.Open(Write({}, odd).c_str()), 0);
  EXPECT_EQ(reader.header().version, 0x77);
}

TEST_F(ReaderTest, MissingFileAndShortHeader) {
  YarlReader reader;
  EXPECT_EQ(reader.Open((dir_.path() / "none.yarl").c_str()), -1);
  EXPECT_NE(reader.state() & kYarlFail, 0u);
  EXPECT_EQ(reader.Open(nullptr), -1);

  const auto shortFile = dir_.path() / "short.yarl";
  kyvo::test::WriteFileBytes(shortFile, Bytes(79, 0));
  EXPECT_EQ(reader.Open(shortFile.c_str()), -1);
  EXPECT_EQ(reader.stream().file(), nullptr);
  const auto emptyFile = dir_.path() / "empty.yarl";
  kyvo::test::WriteFileBytes(emptyFile, {});
  EXPECT_EQ(reader.Open(emptyFile.c_str()), -1);
}

TEST_F(ReaderTest, DeltaRestoreAgainstThePreviousRecordOfTheKey) {
  const auto path = Write(kyvo::test::Concat({
      StoredRecord(0x20000042, 0, 3, {0x10, 0x20, 0x30}),
      StoredRecord(0x20000042, 0, 2, {0x01, 0xFF}),
      StoredRecord(0x60000042, 0, 3, {0x05, 0x06, 0x07}),  // bit 30 differs: same key
      StoredRecord(0xA0000042, 0, 2, {0x01, 0x02}),        // bit 31 differs: a key of its own
  }));
  YarlReader reader;
  ASSERT_EQ(reader.Open(path.c_str()), 0);
  YarlRecord r;
  ASSERT_EQ(reader.ReadRecord(r), 3);
  EXPECT_EQ(r.payload, (Bytes{0x10, 0x20, 0x30}));
  // The stored bytes are added modulo 256 to the previous payload: 0x01 + 0x10 = 0x11, and 0xFF +
  // 0x20 = 0x11F is kept as 0x1F.
  ASSERT_EQ(reader.ReadRecord(r), 2);
  EXPECT_EQ(r.payload, (Bytes{0x11, 0x1F}));
  // 0x05 + 0x11 = 0x16 and 0x06 + 0x1F = 0x25: the base is the restored payload of the record
  // before, not its stored deltas.
  ASSERT_EQ(reader.ReadRecord(r), 3);
  EXPECT_EQ(r.payload, (Bytes{0x16, 0x25, 0x07})) << "restored against 0x11 0x1F; the third byte as stored";
  EXPECT_EQ(r.header.idWord, 0x60000042u) << "the id word comes back as stored";
  ASSERT_EQ(reader.ReadRecord(r), 2);
  EXPECT_EQ(r.payload, (Bytes{0x01, 0x02}));
  EXPECT_EQ(reader.ReadRecord(r), 0);
}

TEST_F(ReaderTest, EmptyPayloadsReturnOneAndStillReplaceTheRememberedRecord) {
  const auto path = Write(kyvo::test::Concat({
      StoredRecord(0x20000001, 0, 2, {0x10, 0x20}),
      StoredRecord(0x20000001, 0, 0, {}, true),  // explicit length 0
      StoredRecord(0x20000001, 0, 2, {0x03, 0x04}),
      StoredRecord(0x20000002, 0, 0, {}),  // length code 0
  }));
  YarlReader reader;
  ASSERT_EQ(reader.Open(path.c_str()), 0);
  YarlRecord r;
  ASSERT_EQ(reader.ReadRecord(r), 2);
  // 0 would read as the end of the file, so an empty payload counts as 1; a caller must look at
  // the payload to tell it from a one-byte record.
  ASSERT_EQ(reader.ReadRecord(r), 1);
  EXPECT_TRUE(r.payload.empty());
  // Restored against the first record, these bytes would come back as 0x13 0x24.
  ASSERT_EQ(reader.ReadRecord(r), 2);
  EXPECT_EQ(r.payload, (Bytes{0x03, 0x04})) << "nothing left to restore against";
  ASSERT_EQ(reader.ReadRecord(r), 1);
  EXPECT_TRUE(r.payload.empty());
}

TEST_F(ReaderTest, ASecondFileStartsFromAnEmptyMap) {
  const Bytes body = kyvo::test::Concat({StoredRecord(0x20000009, 0, 1, {0x40}), StoredRecord(0x20000009, 0, 1, {0x01})});
  const auto first = Write(body);
  const auto second = Write(body);
  YarlReader reader;
  YarlRecord r;
  for (const auto& path : {first, second}) {
    ASSERT_EQ(reader.Open(path.c_str()), 0);
    ASSERT_EQ(reader.ReadRecord(r), 1);
    // With the map of the first file still in place, the second file would start with 0x40 + 0x41
    // = 0x81.
    EXPECT_EQ(r.payload, Bytes{0x40});
    ASSERT_EQ(reader.ReadRecord(r), 1);
    EXPECT_EQ(r.payload, Bytes{0x41});
  }
}

TEST_F(ReaderTest, MeasureSizeRefusesInCodedMode) {
  YarlReader reader;
  ASSERT_EQ(reader.Open(Write({1, 2, 3}).c_str()), 0);
  const int64_t size = reader.size();
  EXPECT_GT(size, 80);
  reader.MeasureSize();
  EXPECT_EQ(reader.size(), 0);
  EXPECT_NE(reader.state() & kYarlFail, 0u);
}

TEST_F(ReaderTest, AHostileExplicitLengthIsRefusedWithoutAHugeAllocation) {
  // A body that can hold at most 8 bits of payload per byte cannot carry these lengths.
  for (uint32_t claimed : {0xFFFFFFFFu, 0x7FFFFFFFu, 100'000u}) {
    // Sets the explicit-length flag beside length code 15, so the reader must take the length from
    // the 4 bytes behind the header.
    YarlRecordHeader h{0x20000001, 0, static_cast<uint16_t>(kYarlExplicitLength | 15 << 12)};
    Bytes body(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
    body.insert(body.end(), reinterpret_cast<uint8_t*>(&claimed), reinterpret_cast<uint8_t*>(&claimed) + 4);
    body.resize(body.size() + 100, 0xAB);
    YarlReader reader;
    ASSERT_EQ(reader.Open(Write(body).c_str()), 0);
    YarlRecord r;
    errno = 0;
    EXPECT_EQ(reader.ReadRecord(r), -1) << claimed;
    EXPECT_EQ(errno, EBADMSG);
    // The record is new in each round, so its capacity shows what this one read allocated; the
    // claim has to be refused before the payload is resized to it.
    EXPECT_LT(r.payload.capacity(), 4096u) << claimed;
  }
}

TEST_F(ReaderTest, ACutRecordReturnsMinusOneAndKeepsAnEarlierErrno) {
  // A payload of 300 zero bytes codes to about 38 bytes: cut its coded bits in the middle.
  Bytes body = StoredRecord(0xA0000001, 0, 14, Bytes(300, 0), true);
  const auto full = Write(body);
  Bytes bytes = kyvo::test::ReadFileBytes(full);
  // Cuts the coded file, not the plain body: the last 20 bytes take the end code and the tail of
  // the payload with them, while the record header stays whole.
  bytes.resize(bytes.size() - 20);
  const auto cut = dir_.path() / "cut.yarl";
  kyvo::test::WriteFileBytes(cut, bytes);
  YarlReader reader;
  YarlRecord r;
  ASSERT_EQ(reader.Open(cut.c_str()), 0);
  errno = 0;
  EXPECT_EQ(reader.ReadRecord(r), -1);
  EXPECT_EQ(errno, EBADMSG);
  ASSERT_EQ(reader.Open(cut.c_str()), 0);
  errno = ENOENT;
  EXPECT_EQ(reader.ReadRecord(r), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ReaderTest, TruncatedFilesGiveBackEveryWholeRecordBeforeTheCut) {
  std::mt19937 rng(99);
  Bytes body;
  std::vector<Bytes> payloads;
  for (int i = 0; i < 40; ++i) {
    // Lengths of 0 to 8 have a length code of their own and come back without padding; 70 needs
    // the explicit-length form.
    Bytes p(rng() % 20 == 0 ? 70 : rng() % 9, 0);
    for (auto& b : p) b = static_cast<uint8_t>(rng());
    payloads.push_back(p);
    // Each record has its own id, so no delta applies and the stored bytes are the payload itself.
    const Bytes rec = StoredRecord(0x20000000u | static_cast<uint32_t>(i), i, YarlLengthCode(p.size()), p, p.size() > 64);
    body.insert(body.end(), rec.begin(), rec.end());
  }
  const Bytes file = kyvo::test::ReadFileBytes(Write(body));
  const auto path = dir_.path() / "trunc.yarl";
  // Starts at the end of the header, since a shorter file would already fail in Open.
  for (std::size_t keep = 80; keep < file.size(); keep += 3) {
    kyvo::test::WriteFileBytes(path, Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep)));
    YarlReader reader;
    ASSERT_EQ(reader.Open(path.c_str()), 0) << keep;
    YarlRecord r;
    int64_t result = 0;
    std::size_t n = 0;
    while ((result = reader.ReadRecord(r)) > 0) {
      ASSERT_LT(n, payloads.size());
      ASSERT_EQ(r.payload, payloads[n]) << "cut at " << keep << ", record " << n;
      ++n;
    }
    EXPECT_TRUE(result == 0 || result == -1) << keep;
    // Less than a byte of padding follows the end code, so losing even one byte of the file cuts
    // into it.
    EXPECT_FALSE(reader.stream().SawEndSymbol()) << keep;
  }
}

// An end code that comes inside a record header (a damaged body, or a writer that ended its
// stream in the middle of a record) ends a record that was started: the reader tells it cut,
// not as a clean end behind the last whole record.
TEST_F(ReaderTest, AnEndCodeInsideARecordHeaderIsACutRecord) {
  const Bytes whole = StoredRecord(0x20000007, 0, 2, {0x01, 0x02});
  // Starts at 1 because with no header byte the end code would be a clean end.
  for (std::size_t headerBytes = 1; headerBytes < kYarlRecordHeaderSize; ++headerBytes) {
    Bytes body = whole;
    body.insert(body.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(headerBytes));
    YarlReader reader;
    ASSERT_EQ(reader.Open(Write(body).c_str()), 0);
    YarlRecord r;
    ASSERT_EQ(reader.ReadRecord(r), 2) << headerBytes;
    errno = 0;
    EXPECT_EQ(reader.ReadRecord(r), -1) << headerBytes;
    EXPECT_EQ(errno, EBADMSG) << headerBytes;
  }
}

// A log still being written grows after the reader measured it: a long record that came
// behind the measurement is read, not taken for a claim the file cannot hold.
TEST_F(ReaderTest, ALongRecordWrittenAfterTheFileWasOpenedIsRead) {
  Bytes longPayload(300);
  for (std::size_t i = 0; i < longPayload.size(); ++i) longPayload[i] = static_cast<uint8_t>(i * 7);
  // Code 15 stands for 64 bytes, yet 300 must come back: with the explicit flag the stored length
  // counts, not the code.
  const Bytes body = kyvo::test::Concat(
      {StoredRecord(0x20000005, 0, 1, {0x42}), StoredRecord(0xA0000006, 0, 15, longPayload, true)});
  const Bytes file = kyvo::test::ReadFileBytes(Write(body));
  const auto path = dir_.path() / "growing.yarl";
  // Leaves 4 bytes of body when Open measures the file, far too few for 300 payload bytes at one
  // bit or more each.
  kyvo::test::WriteFileBytes(path, Bytes(file.begin(), file.begin() + kYarlFileHeaderSize + 4));
  YarlReader reader;
  ASSERT_EQ(reader.Open(path.c_str()), 0);
  {
    // The inner block closes this stream, which flushes the rest to the file before the reader
    // goes on.
    std::ofstream rest(path, std::ios::binary | std::ios::app);
    rest.write(reinterpret_cast<const char*>(file.data()) + kYarlFileHeaderSize + 4,
               static_cast<std::streamsize>(file.size() - kYarlFileHeaderSize - 4));
  }
  YarlRecord r;
  ASSERT_EQ(reader.ReadRecord(r), 1);
  ASSERT_EQ(reader.ReadRecord(r), 300);
  EXPECT_EQ(r.payload, longPayload);
  EXPECT_EQ(reader.ReadRecord(r), 0);
  EXPECT_TRUE(reader.stream().SawEndSymbol());
}

}  // namespace
