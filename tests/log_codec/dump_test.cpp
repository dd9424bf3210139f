// The listing of a log file, in-process and through the yarl_dump tool.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>
#include <vector>

#include "log/yarl_dump.h"
#include "log/yarl_format.h"
#include "support/temp_dir.h"
#include "yarl_test_files.h"

namespace {

using namespace kyvo::vireon6::yarl;
using kyvo::test::Bytes;

template <typename T>
Bytes BytesOf(const T& v) {
  return Bytes(reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + sizeof v);
}
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::filesystem::path WriteSample(const std::filesystem::path& path) {
  YarlBitWriter w;
  YarlRecordEncoder e;
  kyvo::test::OpenCodedFile(w, path, MakeYarlFileHeader("Adapter \"A\"", "10.2.33", 1'790'000'000));
  kyvo::vireon::platform::can::canframe_t f;
  f.arbId = 0x123;
  f.hwTimestampUs = 5'250'000;
  f.len = 3;
  f.data[0] = 1, f.data[1] = 2, f.data[2] = 3;
  e.WriteFrame(w, f);
  f.arbId = 0x1ABCDEF;
  f.hwTimestampUs = 5'250'100;
  f.kind = 3;
  f.len = 10;
  e.WriteFrame(w, f);
  e.WriteDefinition(w, 1, 4, YarlRecordKind::Name, Text("Voltage"));
  e.WriteDefinition(w, 1, 4, YarlRecordKind::Units, Text("V"));
  e.WriteUserValue(w, 1, 4, BytesOf(12.5), 5'300'000);
  e.WriteDefinition(w, 1, 11, YarlRecordKind::Name, Text("Pose"));
  e.WriteDefinition(w, 1, 11, YarlRecordKind::SchemaLink, BytesOf(uint16_t{7}));
  e.WriteUserValue(w, 1, 11, Text("struct"), 5'300'001);
  e.WriteDefinition(w, 2, 12, YarlRecordKind::Name, Text("pose"));
  e.WriteDefinition(w, 2, 12, YarlRecordKind::SchemaLink, BytesOf(uint16_t{1}));
  e.WriteUserValue(w, 2, 12, Bytes{1, 2}, 5'300'002);
  e.WriteUserValue(w, 3, 5, Text("hi\n"), 4'000'000);
  e.WriteUserValue(w, 4, 7, kyvo::test::Concat({BytesOf(int64_t{1}), BytesOf(int64_t{-2})}), 5'400'000);
  e.WriteUserValue(w, 5, 10, kyvo::test::Concat({BytesOf(uint32_t{1}), Text("a"), BytesOf(uint32_t{2}), Text("bc")}),
                   5'400'000);
  e.WriteUserValue(w, 6, 3, BytesOf(0.25f), 5'400'000);
  e.WriteUserValue(w, 7, 1, Bytes{1}, 5'400'000);
  w.Close();
  return path;
}

const char* const kSampleListing =
    "size 265 bytes\n"
    "adapter \"Adapter \\\"A\\\"\"\n"
    "adapter-version \"10.2.3\"\n"
    "format-version 19\n"
    "code-table 1\n"
    "created 1790000000 (2026-09-21T14:13:20Z)\n"
    "#0 frame id=0x00000123 t=+0.250000 len=3 data=01 02 03\n"
    "#1 fd-frame id=0x01ABCDEF t=+0.250100 len=12 data=01 02 03 00 00 00 00 00 00 00 00 00\n"
    "#2 name signal=1 type=double \"Voltage\"\n"
    "#3 units signal=1 type=double \"V\"\n"
    "#4 value signal=1 type=double name=\"Voltage\" t=+0.300000 len=8 12.5\n"
    "#5 name schema=1 type=schema \"Pose\"\n"
    "#6 schema-link schema=1 type=schema link=7\n"
    "#7 value schema=1 type=schema name=\"Pose\" t=+0.300001 len=6 bytes 73 74 72 75 63 74\n"
    "#8 name signal=2 type=schema-value \"pose\"\n"
    "#9 schema-link signal=2 type=schema-value link=1\n"
    "#10 value signal=2 type=schema-value name=\"pose\" t=+0.300002 len=2 bytes 01 02\n"
    "#11 value signal=3 type=string t=+0.000000 len=3 \"hi\\x0A\"\n"
    "#12 value signal=4 type=integer[] t=+0.400000 len=16 [1, -2]\n"
    "#13 value signal=5 type=string[] t=+0.400000 len=11 [\"a\", \"bc\"]\n"
    "#14 value signal=6 type=float t=+0.400000 len=4 0.25\n"
    "#15 value signal=7 type=boolean t=+0.400000 len=1 true\n"
    "records 16\n"
    "end: end code\n";

TEST(YarlDump, ListsHeaderAndEveryRecord) {
  kyvo::test::TempDir dir;
  const auto path = WriteSample(dir.path() / "sample.yarl");
  std::ostringstream out;
  EXPECT_EQ(DumpYarlFile(path.c_str(), out), 0);
  EXPECT_EQ(out.str(), "file " + path.string() + "\n" + kSampleListing);
}

// Digit grouping with points and a decimal comma, as some locales have.
struct GroupingPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(YarlDump, TheListingDoesNotFollowTheLocale) {
  kyvo::test::TempDir dir;
  const auto path = WriteSample(dir.path() / "sample.yarl");
  const std::locale grouping(std::locale::classic(), new GroupingPunct);
  const std::locale previous = std::locale::global(grouping);
  std::ostringstream out;
  out.imbue(grouping);
  DumpYarlFile(path.c_str(), out);
  std::locale::global(previous);
  EXPECT_EQ(out.str(), "file " + path.string() + "\n" + kSampleListing);
}

// The files the dump cannot list completely, each with the status it exits with: 2 and
// "damaged" for a file that holds less or other than a complete log (named with what it holds,
// not taken for a log of an unknown code table), 1 and "cannot" for a file it cannot read.
struct HeaderCase {
  const char* name;
  Bytes bytes;
  int status;
  const char* error;
};

std::vector<HeaderCase> HeaderCases(const Bytes& sample) {
  Bytes otherTable = sample;
  otherTable[71] = 2;
  Bytes bodyCut = sample;
  bodyCut.resize(bodyCut.size() - 2);
  return {
      {"empty", {}, 2, "error: damaged, header cut short (0 of 80 bytes), no record"},
      {"short", Bytes(sample.begin(), sample.begin() + 37), 2,
       "error: damaged, header cut short (37 of 80 bytes), no record"},
      {"headerless", Bytes(sample.begin() + 80, sample.end()), 2, "error: damaged, no signal-log header"},
      {"body-cut", bodyCut, 2, "\nend: record cut short\n"},
      {"other-table", otherTable, 1, "error: cannot read, unknown code table 2"},
  };
}

TEST(YarlDump, DamagedAndUnreadableFiles) {
  kyvo::test::TempDir dir;
  const Bytes sample = kyvo::test::ReadFileBytes(WriteSample(dir.path() / "sample.yarl"));
  for (const HeaderCase& c : HeaderCases(sample)) {
    const auto file = dir.path() / (std::string(c.name) + ".yarl");
    kyvo::test::WriteFileBytes(file, c.bytes);
    std::ostringstream listing;
    EXPECT_EQ(DumpYarlFile(file.c_str(), listing), c.status) << c.name << ": " << listing.str();
    EXPECT_NE(listing.str().find(c.error), std::string::npos) << c.name << ": " << listing.str();
    EXPECT_EQ(listing.str().find("end: end code"), std::string::npos) << c.name;
  }
  // Neither a file that is not there nor a folder can be read.
  for (const auto& path : {dir.path() / "none.yarl", dir.path()}) {
    std::ostringstream listing;
    EXPECT_EQ(DumpYarlFile(path.c_str(), listing), 1) << path;
    EXPECT_NE(listing.str().find("error: cannot open or read the file"), std::string::npos) << listing.str();
  }
}

// A stream whose end code comes inside a record header is damaged: the listing must not call
// it a clean end.
TEST(YarlDump, AnEndCodeInsideARecordIsDamage) {
  kyvo::test::TempDir dir;
  const Bytes whole = kyvo::test::StoredRecord(0x20000123, 0, 1, {0x55});
  Bytes body = whole;
  body.insert(body.end(), whole.begin(), whole.begin() + 6);
  const auto path = dir.path() / "inner-end.yarl";
  kyvo::test::WriteCodedFile(path, body);
  std::ostringstream out;
  EXPECT_EQ(DumpYarlFile(path.c_str(), out), 2);
  EXPECT_NE(out.str().find("records 1\nend: record cut short\n"), std::string::npos) << out.str();
}

// The writer ends its stream with the end code and zero bits up to the byte boundary; bytes
// behind that are records the end code cut off (a damaged byte that decodes as the end code)
// or something else appended, and the file is damaged.
TEST(YarlDump, BytesAfterTheEndCodeAreDamage) {
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "trailing.yarl";
  kyvo::test::WriteCodedFile(path, kyvo::test::StoredRecord(0x20000123, 0, 1, {0x55}));
  const Bytes clean = kyvo::test::ReadFileBytes(path);
  std::ostringstream cleanListing;
  ASSERT_EQ(DumpYarlFile(path.c_str(), cleanListing), 0) << cleanListing.str();
  for (const Bytes& tail : {Bytes{0x00}, Bytes{0x80}, Bytes(2000, 0x5A)}) {
    kyvo::test::WriteFileBytes(path, kyvo::test::Concat({clean, tail}));
    std::ostringstream out;
    EXPECT_EQ(DumpYarlFile(path.c_str(), out), 2) << tail.size();
    EXPECT_NE(out.str().find("records 1\nend: data after the end code\n"), std::string::npos) << out.str();
  }
  // Padding bits that are not zero tell the same: an empty body is the end code (11 bits)
  // and 5 bits of padding.
  kyvo::test::WriteCodedFile(path, {});
  Bytes padded = kyvo::test::ReadFileBytes(path);
  ASSERT_EQ(padded.size(), kYarlFileHeaderSize + 2);
  padded.back() |= 0x80;
  kyvo::test::WriteFileBytes(path, padded);
  std::ostringstream out;
  EXPECT_EQ(DumpYarlFile(path.c_str(), out), 2) << out.str();
}

// What the format fixes in every record a writer stores (bit 29 of every id word, the unused
// control bits 8-10; in a user signal's, bit 30 and lengths that agree). A record that breaks
// it comes from a damaged byte or from a stream decoded out of step, and the file is damaged
// even when an end code follows.
TEST(YarlDump, ARecordNotFormedAsTheFormatFixesIsDamage) {
  kyvo::test::TempDir dir;
  const auto path = dir.path() / "fixed-bits.yarl";
  struct Case {
    uint32_t idWord;
    uint16_t control;
    int result;
  } cases[] = {
      {0x20000123, 1 << 12, 0},   // a classic frame as written
      {0x60000123, 1 << 12, 0},   // a CAN FD frame as written
      {0xE0001001, 1 << 12, 0},   // a user-signal value as written
      {0x00000123, 1 << 12, 2},   // bit 29 clear
      {0xA0000001, 1 << 12, 2},   // a user-signal record without bit 30
      {0x20000123, 1 << 12 | 1 << 8, 2},
      {0x20000123, 1 << 12 | 1 << 10, 2},
      // User-signal values: length bits 1 with code 1 as written; 0 bits with code 0 (empty) or
      // 15 (64 bytes) as written; 1 bit with code 2, or 0 bits with code 1, disagree.
      {0xE0001001, 1 << 12, 0},
      {0xE0000001, 0, 0},
      {0xE0000001, 15 << 12, 0},
      {0xE0001001, 2 << 12, 2},
      {0xE0000001, 1 << 12, 2},
  };
  for (const Case& c : cases) {
    YarlRecordHeader h{c.idWord, 0, c.control};
    Bytes body = kyvo::test::Concat({kyvo::test::StoredRecord(0x20000100, 0, 1, {0x01}), BytesOf(h),
                                     Bytes(YarlLengthCodeSize(c.control >> 12), 0x55)});
    kyvo::test::WriteCodedFile(path, body);
    std::ostringstream out;
    EXPECT_EQ(DumpYarlFile(path.c_str(), out), c.result) << std::hex << c.idWord << " " << c.control << "\n" << out.str();
    EXPECT_NE(out.str().find("records 2\n"), std::string::npos) << "every record is listed";
  }
}

// Runs the command and returns its standard output and exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {"", -1};
  std::string out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(YarlDumpTool, PrintsTheListingAndTellsDamageByItsExitStatus) {
  kyvo::test::TempDir dir;
  const auto path = WriteSample(dir.path() / "sample.yarl");
  auto [out, status] = RunCommand(std::string(KYVO_YARL_DUMP) + " '" + path.string() + "'");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "file " + path.string() + "\n" + kSampleListing);

  Bytes bytes = kyvo::test::ReadFileBytes(path);
  bytes.resize(100);
  kyvo::test::WriteFileBytes(dir.path() / "cut.yarl", bytes);
  EXPECT_EQ(RunCommand(std::string(KYVO_YARL_DUMP) + " '" + (dir.path() / "cut.yarl").string() + "'").second, 2);
  EXPECT_EQ(RunCommand(std::string(KYVO_YARL_DUMP) + " 2>/dev/null").second, 64);

  // The exit status of every file without a usable header is the one its message names; of
  // several files, the worst.
  for (const HeaderCase& c : HeaderCases(kyvo::test::ReadFileBytes(path))) {
    const auto file = dir.path() / (std::string(c.name) + ".yarl");
    kyvo::test::WriteFileBytes(file, c.bytes);
    auto [listing, exit] = RunCommand(std::string(KYVO_YARL_DUMP) + " '" + file.string() + "'");
    EXPECT_EQ(exit, c.status) << c.name << ": " << listing;
    EXPECT_NE(listing.find(c.error), std::string::npos) << c.name << ": " << listing;
  }
  const std::string none = "'" + (dir.path() / "none.yarl").string() + "'";
  EXPECT_EQ(RunCommand(std::string(KYVO_YARL_DUMP) + " " + none).second, 1);
  EXPECT_EQ(RunCommand(std::string(KYVO_YARL_DUMP) + " '" + path.string() + "' " + none).second, 1);
  EXPECT_EQ(RunCommand(std::string(KYVO_YARL_DUMP) + " " + none + " '" + (dir.path() / "short.yarl").string() + "'")
                .second,
            2);
}

TEST(YarlDumpTool, AListingThatCannotBeWrittenIsAFailureToWrite) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  kyvo::test::TempDir dir;
  const auto path = WriteSample(dir.path() / "sample.yarl");
  // The listing goes to a device that is always full; what the tool says goes to the pipe.
  const std::string command = std::string(KYVO_YARL_DUMP) + " '" + path.string() + "'";
  for (const std::string& files : {command, command + " '" + path.string() + "'"}) {
    auto [said, status] = RunCommand(files + " 2>&1 >/dev/full");
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("error: cannot write the listing: No space left on device"), std::string::npos) << said;
  }
  // A damaged file's status stays the worst when the listing cannot be written either.
  Bytes bytes = kyvo::test::ReadFileBytes(path);
  bytes.resize(100);
  kyvo::test::WriteFileBytes(dir.path() / "cut.yarl", bytes);
  EXPECT_EQ(RunCommand(std::string(KYVO_YARL_DUMP) + " '" + (dir.path() / "cut.yarl").string() + "' 2>/dev/null >/dev/full").second, 2);
}

}  // namespace
