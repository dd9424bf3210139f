// A writer fed frames, user signals and schemas writes files that read back to the same
// frames, names, units, schema links and values; per-file ids and the queue bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "log/yarl_dump.h"
#include "platform/time_source.h"
#include "writer_fixture.h"

namespace {

using namespace kyvo::test;
using kyvo::vireon6::yarl::UserDataType;
using kyvo::vireon6::yarl::UserSchemaType;
using kyvo::vireon::StatusCode;

// Each test gets a temporary directory and a world of its own. The environment handed to a writer
// holds a pointer to `world`, so the world has to outlive the writer; writers are locals of the
// test bodies and end before these members do.
class WriterTest : public ::testing::Test {
 protected:
  // `Environment()` reads `world.disk` once, at this call, so a disk has to be set before the
  // writer is made. The clocks and the free space are asked through lambdas, so changes to those
  // fields reach a writer that already exists.
  std::unique_ptr<YarlWriter> MakeWriter(const std::string& bus = "can0") {
    return std::make_unique<YarlWriter>(dir.path().string(), bus, Adapter(), world.Environment());
  }
  StatusCode Log(YarlWriter& w, const std::string& name, double value, const std::string& units = "",
                 double t = 12.0) {
    const Bytes b = BytesOf(value);
    return w.LogUserSignal(name, units, "", UserSchemaType{}, UserDataType::Double, b.data(),
                           static_cast<uint32_t>(b.size()), t);
  }
  TempDir dir;
  WriterWorld world;
};

TEST_F(WriterTest, FramesSignalsAndSchemasReadBack) {
  auto w = MakeWriter();
  const auto frames = std::vector{Frame(0x123, 10'500'000, {1, 2, 3}), Frame(0x1ABCDEF, 10'600'000, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 3),
                                  Frame(0x123, 10'700'000, {1, 2, 4})};
  w->WriteFrames(frames.data(), frames.size());
  ASSERT_EQ(Log(*w, "Voltage", 12.5, "V", 10.8), StatusCode::OK);
  ASSERT_EQ(Log(*w, "Voltage", 12.25, "V", 10.9), StatusCode::OK);
  const std::string mode = "auto";
  ASSERT_EQ(w->LogUserSignal("Mode", "", "", UserSchemaType{}, UserDataType::String,
                             reinterpret_cast<const uint8_t*>(mode.data()), 4, 11.0),
            StatusCode::OK);
  const Bytes schemaBytes = {'x', ':', 'f', '6', '4'};
  ASSERT_EQ(w->AddUserSchema("Pose", UserSchemaType{7}, schemaBytes.data(), 5), StatusCode::OK);
  EXPECT_TRUE(w->HasUserSchema("Pose", UserSchemaType{7}));
  EXPECT_FALSE(w->HasUserSchema("Pose", UserSchemaType{8}));
  const Bytes pose = {1, 2, 3, 4};
  ASSERT_EQ(w->LogUserSignal("robot/pose", "m", "Pose", UserSchemaType{7}, UserDataType::SchemaValue, pose.data(), 4, 11.5),
            StatusCode::OK);
  const Bytes big(300, 0x42);  // beyond 64 bytes: explicit length
  ASSERT_EQ(w->LogUserSignal("Blob", "", "", UserSchemaType{}, UserDataType::Raw, big.data(), 300, 11.6), StatusCode::OK);
  ASSERT_EQ(w->LogUserSignal("Empty", "", "", UserSchemaType{}, UserDataType::Raw, nullptr, 0, 11.7), StatusCode::OK);

  ASSERT_EQ(w->Flush(), 0);
  const auto path = w->FilePath();
  w->Stop();
  EXPECT_TRUE(world.Reported("[vireon] Signal Logger Started (Network: can0)"));
  EXPECT_TRUE(world.Reported("[vireon] Signal Logger Stopped (Network: can0)"));

  const LogContents log = ReadLog(path);
  EXPECT_TRUE(log.complete);
  ASSERT_EQ(log.frames.size(), 3u);
  // 0x61ABCDEF is the identifier 0x01ABCDEF with bits 29 and 30 set, which is kind 3 shifted up by
  // 29. The ten data bytes come back as twelve, filled up with zeros, because CAN FD has no length
  // between 8 and 12.
  EXPECT_EQ(log.frames[1].header.idWord, 0x61ABCDEFu);
  EXPECT_EQ(log.frames[1].payload, (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}));
  EXPECT_EQ(log.frames[2].payload, (Bytes{1, 2, 4}));
  // The first frame is stamped 10.5 s and reads back at 0.5 s, so the file's time base is 10 s,
  // the whole second below. The value logged at 10.8 s is listed at +0.8 for the same reason.
  EXPECT_EQ(kyvo::vireon6::yarl::YarlTimeOffset(log.frames[0].header), 500'000u);

  EXPECT_EQ(log.ValuesOf("Voltage"), (std::vector<Bytes>{BytesOf(12.5), BytesOf(12.25)}));
  EXPECT_EQ(log.ValuesOf("Mode"), (std::vector<Bytes>{Bytes{'a', 'u', 't', 'o'}}));
  EXPECT_EQ(log.ValuesOf("robot/pose"), (std::vector<Bytes>{pose}));
  EXPECT_EQ(log.ValuesOf("Blob"), (std::vector<Bytes>{big}));
  EXPECT_EQ(log.ValuesOf("Empty"), (std::vector<Bytes>{Bytes{}}));
  // Signal ids follow the order of first use: Voltage is 1, Mode 2 and robot/pose 3. A missing
  // entry makes `at` throw, which fails the test as well.
  EXPECT_EQ(log.units.at(1), "V");
  EXPECT_EQ(log.units.count(2), 0u) << "no units record for empty units";
  EXPECT_EQ(log.schemaNames.at(1), "Pose");
  // A link record means two things: for a schema it holds the schema type, here 7, and for a
  // signal the id of its schema, here 1.
  EXPECT_EQ(log.schemaLinks.at(1), 7u);
  ASSERT_EQ(log.schemaValues.size(), 1u);
  EXPECT_EQ(log.schemaValues[0].payload, schemaBytes);
  EXPECT_EQ(log.signalLinks.at(3), 1u) << "the schema value names its schema";
  EXPECT_EQ(log.signalLinks.count(1), 0u);

  // The listing a user reads shows the same.
  std::ostringstream listing;
  EXPECT_EQ(kyvo::vireon6::yarl::DumpYarlFile(path.c_str(), listing), 0);
  const std::string text = listing.str();
  for (const char* line : {"adapter \"Havrel One\"", "adapter-version \"1.2.3\"",
                           "#0 frame id=0x00000123 t=+0.500000 len=3 data=01 02 03",
                           "value signal=1 type=double name=\"Voltage\" t=+0.800000 len=8 12.5",
                           "units signal=1 type=double \"V\"", "name schema=1 type=schema \"Pose\"",
                           "schema-link signal=3 type=schema-value link=1", "end: end code"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// One writer makes two files. Stop ends the first, and the next flush writes the second, which
// numbers its signals from 1 again but still holds the schema added before the close.
TEST_F(WriterTest, IdsAreCountedPerFileAndDefinitionsWrittenAgainAfterAClose) {
  auto w = MakeWriter();
  const Bytes schema = {1};
  ASSERT_EQ(Log(*w, "A", 1), StatusCode::OK);
  ASSERT_EQ(Log(*w, "B", 2), StatusCode::OK);
  // One name with a second data type keeps its id; the definitions carry the first type.
  const int64_t asInteger = 5;
  ASSERT_EQ(w->LogUserSignal("A", "", "", UserSchemaType{}, UserDataType::Integer,
                             reinterpret_cast<const uint8_t*>(&asInteger), 8, 12.0),
            StatusCode::OK);
  ASSERT_EQ(w->AddUserSchema("S", UserSchemaType{1}, schema.data(), 1), StatusCode::OK);
  const Bytes other = {2};
  // The second add succeeds yet changes nothing: the name and type are already known, so the byte
  // 2 is not stored.
  ASSERT_EQ(w->AddUserSchema("S", UserSchemaType{1}, other.data(), 1), StatusCode::OK);  // once per file
  ASSERT_EQ(w->Flush(), 0);
  const auto first = w->FilePath();
  w->Stop();
  // A program adds each schema once: the next file holds it too, and takes its values.
  EXPECT_TRUE(w->HasUserSchema("S", UserSchemaType{1})) << "a close keeps the schemas";
  const Bytes v = {0};
  // This value is logged after the close, so it waits for the next file and takes signal id 1
  // there.
  EXPECT_EQ(w->LogUserSignal("P", "", "S", UserSchemaType{1}, UserDataType::SchemaValue, v.data(), 1, 1.0),
            StatusCode::OK);
  // The schema name has to match too: "T" was not added, so the call is refused and P ends up with
  // a single value in the second file.
  EXPECT_EQ(w->LogUserSignal("P", "", "T", UserSchemaType{1}, UserDataType::SchemaValue, v.data(), 1, 1.0),
            StatusCode::MissingSchema);

  world.wall += 5;
  ASSERT_EQ(Log(*w, "B", 3), StatusCode::OK);
  ASSERT_EQ(Log(*w, "A", 4), StatusCode::OK);
  ASSERT_EQ(w->Flush(), 0);
  const auto second = w->FilePath();
  w->Stop();
  ASSERT_NE(first, second);

  const LogContents one = ReadLog(first);
  EXPECT_EQ(one.signalNames, (std::map<uint16_t, std::string>{{1, "A"}, {2, "B"}}));
  EXPECT_EQ(one.definitionTypes.at(1), 4u);
  EXPECT_EQ(one.ValuesOf("A"), (std::vector<Bytes>{BytesOf(1.0), BytesOf(asInteger)}));
  ASSERT_EQ(one.schemaValues.size(), 1u);
  EXPECT_EQ(one.schemaValues[0].payload, schema) << "the bytes stored first stay";
  const LogContents two = ReadLog(second);
  // A moves from id 1 to 3 and B happens to keep 2, because ids come from the first use after the
  // close.
  EXPECT_EQ(two.signalNames, (std::map<uint16_t, std::string>{{1, "P"}, {2, "B"}, {3, "A"}}));
  EXPECT_EQ(two.ValuesOf("A"), (std::vector<Bytes>{BytesOf(4.0)}));
  EXPECT_EQ(two.schemaNames, (std::map<uint16_t, std::string>{{1, "S"}}));
  ASSERT_EQ(two.schemaValues.size(), 1u) << "defined once";
  EXPECT_EQ(two.schemaValues[0].payload, schema) << "the bytes stored first stay";
  EXPECT_EQ(two.ValuesOf("P"), (std::vector<Bytes>{v}));
  EXPECT_EQ(two.signalLinks.at(1), 1u);
}

// Signals and schemas each have room for 4095 names, counted apart: the loop adds one of each per
// turn, and neither uses up the room of the other.
TEST_F(WriterTest, IdLimitsAndMissingSchemas) {
  auto w = MakeWriter();
  const Bytes v = {1};
  for (int i = 1; i <= 4095; ++i) {
    ASSERT_EQ(w->LogUserSignal("s" + std::to_string(i), "", "", UserSchemaType{}, UserDataType::Raw, v.data(), 1, 0), StatusCode::OK);
    ASSERT_EQ(w->AddUserSchema("k" + std::to_string(i), UserSchemaType{3}, v.data(), 1), StatusCode::OK);
  }
  EXPECT_EQ(w->LogUserSignal("one more", "", "", UserSchemaType{}, UserDataType::Raw, v.data(), 1, 0),
            StatusCode::UserSignalLimitExceeded);
  EXPECT_EQ(w->AddUserSchema("one more", UserSchemaType{3}, v.data(), 1), StatusCode::UserSignalLimitExceeded);
  EXPECT_EQ(w->LogUserSignal("s7", "", "", UserSchemaType{}, UserDataType::Raw, v.data(), 1, 0), StatusCode::OK)
      << "names with ids keep working";
  // The schema limit is already reached here, so the answer shows that the empty name is checked
  // before the limit.
  EXPECT_EQ(w->AddUserSchema("", UserSchemaType{3}, v.data(), 1), StatusCode::MissingSchema);
  // A schema value needs a schema that matches in name and in type. "k1" was added with type 3, so
  // type 4 misses it. The last call shows that s1 may carry a schema value although its earlier
  // value was raw.
  EXPECT_EQ(w->LogUserSignal("s1", "", "", UserSchemaType{3}, UserDataType::SchemaValue, v.data(), 1, 0), StatusCode::MissingSchema);
  EXPECT_EQ(w->LogUserSignal("s1", "", "k1", UserSchemaType{4}, UserDataType::SchemaValue, v.data(), 1, 0), StatusCode::MissingSchema);
  EXPECT_EQ(w->LogUserSignal("s1", "", "k1", UserSchemaType{3}, UserDataType::SchemaValue, v.data(), 1, 0), StatusCode::OK);
}

TEST_F(WriterTest, QueuesDropTheOldestBeyondTheirBounds) {
  auto w = MakeWriter();
  // One frame more than the queue takes, each with its index as the identifier, so the file shows
  // which ones were lost. Frame 0 goes in this call and frame 1 with the extra frame below.
  std::vector<kyvo::vireon::platform::can::canframe_t> frames(YarlWriter::kMaxPendingFrames + 1);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = Frame(static_cast<uint32_t>(i), 1'000'000 + i, {1});
  w->WriteFrames(frames.data(), frames.size());
  EXPECT_EQ(w->PendingFrameCount(), YarlWriter::kMaxPendingFrames);
  const auto extra = Frame(0x7FFFF, 2'000'000, {2});
  w->WriteFrames(&extra, 1);
  EXPECT_EQ(w->PendingFrameCount(), YarlWriter::kMaxPendingFrames);

  // The loop runs once more than the bound and cycles through eight names, so it is entries that
  // are counted, not names. The uint16_t counter ends the loop only while the bound is below
  // 65535.
  for (uint16_t i = 0; i <= YarlWriter::kMaxPendingUserSignals; ++i) {
    const Bytes v = BytesOf(i);
    ASSERT_EQ(w->LogUserSignal("n" + std::to_string(i % 8), "", "", UserSchemaType{}, UserDataType::Raw, v.data(), 2, 1.0),
              StatusCode::OK);
  }
  EXPECT_EQ(w->PendingUserSignalCount(), YarlWriter::kMaxPendingUserSignals);
  ASSERT_EQ(w->Flush(), 0);
  const auto path = w->FilePath();
  w->Stop();
  const LogContents log = ReadLog(path);
  ASSERT_EQ(log.frames.size(), YarlWriter::kMaxPendingFrames);
  EXPECT_EQ(log.frames.front().header.idWord & 0x1FFFFFFF, 2u) << "frames 0 and 1 were dropped";
  EXPECT_EQ(log.frames.back().header.idWord & 0x1FFFFFFF, 0x7FFFFu);
  // The call that pushed the oldest entry out succeeded; the loss shows in a report and in
  // the file, ahead of the entries that were kept.
  EXPECT_TRUE(world.Reported("[vireon] Signal Logger: user signals dropped before they reached the log file: 1 "
                             "(Network: can0)"));
  ASSERT_EQ(log.values.size(), YarlWriter::kMaxPendingUserSignals + 1);
  EXPECT_EQ(log.NameOf(log.values.front().id), "UserSignalsDropped");
  EXPECT_EQ(log.values.front().payload, BytesOf(int64_t{1}));
  EXPECT_EQ(log.values[1].payload, BytesOf(uint16_t{1})) << "the oldest entry was dropped";
}

TEST_F(WriterTest, TheBoundOfOneUserSignalCountsItsNameUnitsAndDataTogether) {
  constexpr std::size_t kBound = 16u << 20;
  static_assert(YarlWriter::kMaxPendingUserBytes == kBound, "the bound the documents give");
  struct Case {
    const char* name;
    const char* units;
    std::size_t payload;
    StatusCode expected;
  };
  // The sum may equal the bound but not pass it. "d" with 16777215 bytes makes exactly 16777216
  // and fits; "pos" and "rot" with 16777208 bytes make 16777214 and fit; "ArmPositions" and
  // "rotations" add 21 bytes to the same payload, make 16777229, and are refused.
  const Case cases[] = {
      {"d", "", kBound - 1, StatusCode::OK},
      {"d", "", kBound, StatusCode::InvalidParamValue},
      {"d", "V", kBound - 2, StatusCode::OK},
      {"d", "V", kBound - 1, StatusCode::InvalidParamValue},
      // double[2097152] is refused whatever its name; double[2097151] leaves 8 bytes for name and units.
      {"d", "", 2097152 * sizeof(double), StatusCode::InvalidParamValue},
      {"pos", "rot", 2097151 * sizeof(double), StatusCode::OK},
      {"ArmPositions", "rotations", 2097151 * sizeof(double), StatusCode::InvalidParamValue},
  };
  for (const Case& c : cases) {
    // A new writer for each row, so no value queued by an earlier row counts against the bound.
    auto w = MakeWriter();
    const Bytes payload(c.payload, 1);
    EXPECT_EQ(w->LogUserSignal(c.name, c.units, "", UserSchemaType{}, UserDataType::DoubleArray, payload.data(),
                               static_cast<uint32_t>(payload.size()), 1.0),
              c.expected)
        << c.name << " " << c.units << " " << c.payload;
  }
}

TEST_F(WriterTest, QueuedUserBytesAreBounded) {
  auto w = MakeWriter();
  // One value larger than the bound is refused before anything is copied.
  const Bytes huge(YarlWriter::kMaxPendingUserBytes + 1, 0);
  EXPECT_EQ(w->LogUserSignal("huge", "", "", UserSchemaType{}, UserDataType::Raw, huge.data(),
                             static_cast<uint32_t>(huge.size()), 1.0),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(w->AddUserSchema("huge", UserSchemaType{1}, huge.data(), static_cast<uint32_t>(huge.size())),
            StatusCode::InvalidParamValue);
  // Five values of a quarter of the bound: the oldest goes to make room.
  const Bytes quarter(YarlWriter::kMaxPendingUserBytes / 4, 7);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(w->LogUserSignal("q" + std::to_string(i), "", "", UserSchemaType{}, UserDataType::Raw, quarter.data(),
                               static_cast<uint32_t>(quarter.size()), 1.0),
              StatusCode::OK);
  }
  // A quarter is 4194304 bytes and each name adds two, so four entries would take 16777224 bytes,
  // eight over the bound. Three stay: q3 pushes out q0 and q4 pushes out q1.
  EXPECT_EQ(w->PendingUserSignalCount(), 3u);
}

TEST_F(WriterTest, TimestampsAndEmptyPayloads) {
  auto w = MakeWriter();
  // The frame at 20.25 s sets the file's time base to 20 s, so the value stamped 21.5 s lands at
  // 1.5 s.
  const auto f = Frame(0x1, 20'250'000, {1});
  w->WriteFrames(&f, 1);
  EXPECT_EQ(Log(*w, "neg", 1.0, "", -3.0), StatusCode::OK);
  EXPECT_EQ(Log(*w, "nan", 1.0, "", std::nan("")), StatusCode::OK);
  EXPECT_EQ(Log(*w, "later", 1.0, "", 21.5), StatusCode::OK);
  ASSERT_EQ(w->Flush(), 0);
  const auto path = w->FilePath();
  w.reset();  // the destructor writes what is pending and ends the file
  const LogContents log = ReadLog(path);
  EXPECT_TRUE(log.complete);
  ASSERT_EQ(log.values.size(), 3u);
  // Offsets are unsigned, so a time before the base is written as 0 instead of wrapping round; a
  // NaN time ends up the same way.
  EXPECT_EQ(log.values[0].offset, 0u) << "queued as time 0, before the time base";
  EXPECT_EQ(log.values[1].offset, 0u);
  EXPECT_EQ(log.values[2].offset, 1'500'000u);
}

TEST_F(WriterTest, ValuesOfALaterFileKeepTheirTimesAheadOfTheSchemasKept) {
  // A file after the first starts with the schemas kept from before it; values stamped before
  // its opening (queued earlier, or stamped back) keep their own times all the same.
  auto w = MakeWriter();
  const Bytes schema = {7};
  ASSERT_EQ(w->AddUserSchema("S", UserSchemaType{1}, schema.data(), 1), StatusCode::OK);
  ASSERT_EQ(w->Flush(), 0);
  w->Stop();
  world.wall += 5;
  const double now = static_cast<double>(kyvo::vireon6::utils::GetTimeNs() / 1000) / 1e6;
  const Bytes v = {0};
  ASSERT_EQ(w->LogUserSignal("P", "", "S", UserSchemaType{1}, UserDataType::SchemaValue, v.data(), 1, now - 2.5),
            StatusCode::OK);
  ASSERT_EQ(Log(*w, "late", 1.0, "", now - 2.0), StatusCode::OK);
  ASSERT_EQ(Log(*w, "now", 2.0, "", now), StatusCode::OK);
  ASSERT_EQ(w->Flush(), 0);
  const auto path = w->FilePath();
  w.reset();
  const LogContents log = ReadLog(path);
  ASSERT_TRUE(log.complete);
  EXPECT_EQ(log.schemaNames, (std::map<uint16_t, std::string>{{1, "S"}}));
  ASSERT_EQ(log.values.size(), 3u);
  // The file's time base isn't known to the test, so the offsets are compared with that of the
  // first value, stamped 2.5 s back: 2.5 - 2.0 gives 0.5 s, and 2.5 - 0 gives 2.5 s. Two
  // microseconds are left for rounding.
  const double first = static_cast<double>(log.values[0].offset);
  EXPECT_NEAR(static_cast<double>(log.values[1].offset) - first, 500'000.0, 2.0) << "late, after the schema value";
  EXPECT_NEAR(static_cast<double>(log.values[2].offset) - first, 2'500'000.0, 2.0) << "now";
}

TEST_F(WriterTest, TheDestructorWritesWhatIsPending) {
  auto w = MakeWriter();
  // Start gives the writer its file before anything is logged, so the path can be read without a
  // Flush, which would write the queue and leave the destructor nothing to prove.
  ASSERT_EQ(w->Start(), 0);
  const auto f = Frame(0x42, 5'000'000, {4, 2});
  w->WriteFrames(&f, 1);
  Log(*w, "x", 3.0);
  const auto path = w->FilePath();
  w.reset();
  const LogContents log = ReadLog(path);
  EXPECT_TRUE(log.complete);
  EXPECT_EQ(log.frames.size(), 1u);
  EXPECT_EQ(log.ValuesOf("x"), (std::vector<Bytes>{BytesOf(3.0)}));
  EXPECT_FALSE(world.Reported("[vireon] Signal Logger Stopped (Network: can0)")) << "only Stop reports";
}

}  // namespace
