// The replay facade: load failures as exceptions, the wait in milliseconds, and typed values
// decoded from exactly the bytes the logger facade records.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "facade_fakes.h"
#include "hardware/signal_logger.h"
#include "hardware/yarl_replay.h"
#include "support/float_constants.h"

namespace kyvo::test::facades {
namespace yarl_replay_test {

using vireon6::SignalLogger;
using vireon6::YarlReplay;
using vireon6::YarlSchemaType;

// Two schema types that differ only in number. The 7 matters: the mismatch test below stores a
// record with schemaKind = 7, which has to match kSchemaA and not kSchemaB.
constexpr auto kSchemaA = static_cast<YarlSchemaType>(7);
constexpr auto kSchemaB = static_cast<YarlSchemaType>(8);

// Adds nothing to FacadeTest and only gives the suite its name; the replay object and
// ReplayWhatWasLogged() that the tests use are not declared here.
class YarlReplayFacade : public FacadeTest {};

// Written through the logger facade, replayed as recorded (stamped 10.5 s, with units), read
// back by the matching getter: the same value, units and timestamp for every kind.
TEST_F(YarlReplayFacade, EveryKindReadsBackWhatItsWriteRecorded) {
  const uint8_t raw[] = {0, 1, 0xFF};
  const uint8_t flags[] = {1, 0, 0, 1};
  // 1LL << 40 does not fit 32 bits, so an element narrowed on the way would show in the
  // comparison.
  const int64_t integers[] = {-7, 1LL << 40};
  const float floats[] = {0.5f, -2.0f, 3.25f};
  const double doubles[] = {1e-3, -1e9};
  // The last view is given its length because a plain literal would end at the embedded zero byte.
  // The empty view checks that a zero-length element keeps its place in the array.
  const std::string_view views[] = {"alpha", "", std::string_view("z\0z", 3)};
  const std::string strings[] = {"one", "two"};
  const uint8_t encoded[] = {4, 5, 6, 7};
  // The writes are asserted, not just expected: a refused one would leave the read-back below
  // without its signal.
  ASSERT_EQ(SignalLogger::WriteRaw_Impl("raw", raw, 0.5), 0);
  ASSERT_EQ(SignalLogger::WriteBoolean_Impl("bool", true, 0.5), 0);
  ASSERT_EQ(SignalLogger::WriteInteger_Impl("int", -123456789012, "ticks", 0.5), 0);
  ASSERT_EQ(SignalLogger::WriteFloat_Impl("float", -0.75f, "V", 0.5), 0);
  ASSERT_EQ(SignalLogger::WriteDouble_Impl("double", 6.02e23, "rps", 0.5), 0);
  ASSERT_EQ(SignalLogger::WriteString_Impl("string", "hello", 0.5), 0);
  ASSERT_EQ(SignalLogger::WriteBooleanArray_Impl("bools", flags, 0.5), 0);
  ASSERT_EQ(SignalLogger::WriteIntegerArray_Impl("ints", integers, "m", 0.5), 0);
  ASSERT_EQ(SignalLogger::WriteFloatArray_Impl("floats", floats, "A", 0.5), 0);
  ASSERT_EQ(SignalLogger::WriteDoubleArray_Impl("doubles", doubles, "s", 0.5), 0);
  // The explicit span types select the overload, one for views and one for strings. Both
  // recordings are read back through the same GetStringArrayImpl.
  ASSERT_EQ(SignalLogger::WriteStringArray_Impl("views", std::span<const std::string_view>(views), 0.5), 0);
  ASSERT_EQ(SignalLogger::WriteStringArray_Impl("strings", std::span<const std::string>(strings), 0.5), 0);
  ASSERT_EQ(SignalLogger::WriteSchemaValue_Impl("pose", "Pose", kSchemaA, encoded, 0.5), 0);
  // Has to come after the last write and before the first getter, since it turns what was logged
  // into what the replay answers with.
  ReplayWhatWasLogged();

  // Generic because the getters return different measurement types. Kinds whose write takes no
  // units are expected to read back with empty ones.
  auto expectMeta = [](const auto& data, std::string_view name, const char* units) {
    EXPECT_EQ(data.status, StatusCode::OK) << name;
    EXPECT_EQ(data.name, name);
    EXPECT_EQ(data.units, units) << name;
    EXPECT_DOUBLE_EQ(data.timestamp, 10.5) << name;
  };
  const auto r = YarlReplay::GetRawImpl("raw");
  expectMeta(r, "raw", "");
  EXPECT_EQ(r.value, (Bytes{0, 1, 0xFF}));
  const auto b = YarlReplay::GetBooleanImpl("bool");
  expectMeta(b, "bool", "");
  EXPECT_TRUE(b.value);
  const auto i = YarlReplay::GetIntegerImpl("int");
  expectMeta(i, "int", "ticks");
  EXPECT_EQ(i.value, -123456789012);
  const auto f = YarlReplay::GetFloatImpl("float");
  expectMeta(f, "float", "V");
  EXPECT_EQ(f.value, -0.75f);
  const auto d = YarlReplay::GetDoubleImpl("double");
  expectMeta(d, "double", "rps");
  // Exact equality is intended: the value has to come back as the same double, not merely a close
  // one.
  EXPECT_EQ(d.value, 6.02e23);
  const auto s = YarlReplay::GetStringImpl("string");
  expectMeta(s, "string", "");
  EXPECT_EQ(s.value, "hello");
  const auto ba = YarlReplay::GetBooleanArrayImpl("bools");
  expectMeta(ba, "bools", "");
  // Boolean arrays come back as one byte per flag, the same form they were written in.
  EXPECT_EQ(ba.value, (Bytes{1, 0, 0, 1}));
  const auto ia = YarlReplay::GetIntegerArrayImpl("ints");
  expectMeta(ia, "ints", "m");
  EXPECT_EQ(ia.value, (std::vector<int64_t>{-7, 1LL << 40}));
  const auto fa = YarlReplay::GetFloatArrayImpl("floats");
  expectMeta(fa, "floats", "A");
  EXPECT_EQ(fa.value, (std::vector<float>{0.5f, -2.0f, 3.25f}));
  const auto da = YarlReplay::GetDoubleArrayImpl("doubles");
  expectMeta(da, "doubles", "s");
  EXPECT_EQ(da.value, (std::vector<double>{1e-3, -1e9}));
  const auto sv = YarlReplay::GetStringArrayImpl("views");
  expectMeta(sv, "views", "");
  EXPECT_EQ(sv.value, (std::vector<std::string>{"alpha", "", std::string("z\0z", 3)}));
  const auto ss = YarlReplay::GetStringArrayImpl("strings");
  expectMeta(ss, "strings", "");
  EXPECT_EQ(ss.value, (std::vector<std::string>{"one", "two"}));
  const auto p = YarlReplay::GetSchemaValueImpl("pose", kSchemaA);
  expectMeta(p, "pose", "");
  EXPECT_EQ(p.value, (Bytes{4, 5, 6, 7}));
}

TEST_F(YarlReplayFacade, AnotherKindGivesAnEmptyResultWithInvalidParamValue) {
  // 2.5 would fit a float exactly, yet the float getter must refuse the double record instead of
  // converting it. Units and timestamp are set to non-default values so that the checks below
  // prove they are dropped; only the requested name stays in the result.
  replay.Put({.name = "d", .units = "V", .kind = 4, .bytes = BytesOf(2.5), .timestamp = 3.0});
  const auto f = YarlReplay::GetFloatImpl("d");
  EXPECT_EQ(f.status, StatusCode::InvalidParamValue);
  EXPECT_EQ(f.value, 0.0f);
  EXPECT_EQ(f.timestamp, 0.0);
  EXPECT_EQ(f.units, "");
  EXPECT_EQ(f.name, "d");

  // A schema value has to match twice, in kind and in schema. Here the kind is right and only the
  // schema differs, 7 recorded against 8 asked for.
  replay.Put({.name = "pose", .units = "u", .schemaKind = 7, .kind = 12, .bytes = Bytes{1, 2}, .timestamp = 3.0});
  const auto other = YarlReplay::GetSchemaValueImpl("pose", kSchemaB);
  EXPECT_EQ(other.status, StatusCode::InvalidParamValue);
  EXPECT_TRUE(other.value.empty());
  EXPECT_EQ(other.units, "");
  EXPECT_EQ(other.timestamp, 0.0);
  // The raw getter does not take a schema value either.
  EXPECT_EQ(YarlReplay::GetRawImpl("pose").status, StatusCode::InvalidParamValue);
  // The same record reads normally with its own schema, so the refusals above came from the
  // mismatch and not from a bad record.
  EXPECT_EQ(YarlReplay::GetSchemaValueImpl("pose", kSchemaA).value, (Bytes{1, 2}));
}

TEST_F(YarlReplayFacade, ASignalNotInTheLogPassesTheReplaysStatusOn) {
  const auto d = YarlReplay::GetDoubleImpl("missing");
  // Distinct from the InvalidParamValue of a wrong kind, so a caller can tell a missing signal
  // from a mistyped one.
  EXPECT_EQ(d.status, StatusCode::NotFound);
  EXPECT_EQ(d.value, 0.0);
  EXPECT_EQ(d.name, "missing");
}

// Records shorter or longer than the value's width, cut strings and string arrays.
TEST_F(YarlReplayFacade, RecordedBytesDecodeWithinTheirLength) {
  // Every record goes under the one name "x", so each read relies on the latest put replacing the
  // one before it.
  auto put = [&](uint8_t kind, Bytes bytes) { replay.Put({.name = "x", .kind = kind, .bytes = std::move(bytes)}); };
  put(1, Bytes{1});
  EXPECT_TRUE(YarlReplay::GetBooleanImpl("x").value);
  put(1, Bytes{0});
  EXPECT_FALSE(YarlReplay::GetBooleanImpl("x").value);
  // Little-endian with the missing high bytes taken as zero: 0x34 + (0x12 << 8) = 0x1234.
  put(2, Bytes{0x34, 0x12});
  EXPECT_EQ(YarlReplay::GetIntegerImpl("x").value, 0x1234);
  put(4, Bytes{});
  EXPECT_EQ(YarlReplay::GetDoubleImpl("x").value, 0.0);
  // A single string ends at its first zero byte, so the 'c' is dropped; elements of a string array
  // keep theirs.
  put(5, Bytes{'a', 'b', 0, 'c'});
  EXPECT_EQ(YarlReplay::GetStringImpl("x").value, "ab");
  // 20 bytes hold two whole 8-byte integers; the 4 left over are dropped. Likewise the 3 bytes
  // below are too few for one float.
  put(7, Bytes(20, 0x01));
  EXPECT_EQ(YarlReplay::GetIntegerArrayImpl("x").value.size(), 2u);
  put(8, Bytes(3, 0x01));
  EXPECT_TRUE(YarlReplay::GetFloatArrayImpl("x").value.empty());

  struct Case {
    Bytes bytes;
    std::vector<std::string> elements;
  };
  // Each element is a 4-byte little-endian length followed by its characters. A length beyond the
  // remaining bytes is cut to them: 5 with two bytes left gives "ab", and 0xFFFFFFFF with one left
  // gives "q". An incomplete length ends the list, so {3, 0, 0} gives nothing and the trailing {2,
  // 0, 0} after "a" adds no element.
  const Case cases[] = {
      {{2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0}, {"ab", ""}},
      {{5, 0, 0, 0, 'a', 'b'}, {"ab"}},
      {{3, 0, 0}, {}},
      {{}, {}},
      {{1, 0, 0, 0, 'a', 2, 0, 0}, {"a"}},
      {{0xFF, 0xFF, 0xFF, 0xFF, 'q'}, {"q"}},
  };
  for (const Case& c : cases) {
    put(10, c.bytes);
    const auto got = YarlReplay::GetStringArrayImpl("x");
    // A cut record is still a successful read; the status does not reveal the truncation.
    EXPECT_EQ(got.status, StatusCode::OK);
    EXPECT_EQ(got.value, c.elements) << ::testing::PrintToString(c.bytes);
  }
}

TEST_F(YarlReplayFacade, LoadFailuresThrowWithTheirMessagesAndOtherStatusesReturn) {
  struct Case {
    StatusCode status;
    const char* message;
  };
  const Case throwing[] = {
      {StatusCode::InvalidFile, "Could not open or read the given file."},
      {StatusCode::YarlLogTooOld, "The given yarl log requires an older version of Vireon API."},
      {StatusCode::YarlLogTooNew, "The given yarl log requires a newer version of Vireon API."},
  };
  for (const Case& c : throwing) {
    // The fake's answer decides the outcome, so the file named in the call need not exist.
    replay.loadStatus = c.status;
    try {
      YarlReplay::LoadFile("x.yarl");
      // Reached only when LoadFile returns. An exception of another type would pass the handler
      // below and fail the test as well.
      ADD_FAILURE() << "no exception for " << static_cast<int>(c.status);
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  for (const StatusCode status : {StatusCode{0}, StatusCode{StatusCode::NotSupported},
                                  StatusCode{StatusCode::MultipleReplayNotSupported}, StatusCode{1234}}) {
    replay.loadStatus = status;
    // Everything outside the three codes above comes back as a return value, errors and the
    // arbitrary 1234 included, so callers must check the status as well as catch.
    EXPECT_EQ(YarlReplay::LoadFile("x.yarl"), status);
  }
}

TEST_F(YarlReplayFacade, TheWaitGoesToTheReplayInWholeMilliseconds) {
  // Fractions of a millisecond are cut off, not rounded: 1.9999 s gives 1999 and 0.0004 s gives 0.
  // Negative waits become 0.
  struct Case {
    double seconds;
    int ms;
  };
  // Beyond 65.535 s the wait saturates instead of wrapping (65.536 s would wrap to no wait);
  // NaN waits 0 ms instead of converting undefined.
  const Case cases[] = {{0.1, 100},       {0.0004, 0},       {-1.0, 0},      {0.0, 0},     {1.9999, 1999},
                        {65.535, 65535},  {65.536, 65535},   {1e9, 65535},   {kNaN, 0},    {kInf, 65535},
                        {-kInf, 0}};
  for (const Case& c : cases) {
    // No case expects -1, so a call that never reached the replay cannot pass on the value left by
    // the previous case.
    replay.lastWaitMs = -1;
    // The parity of the expected wait picks the answer, so both are covered: false for 100 and 0,
    // true for 1999 and 65535.
    replay.playing = c.ms % 2 == 1;
    EXPECT_EQ(YarlReplay::WaitForPlayingImpl(c.seconds), replay.playing) << c.seconds;
    EXPECT_EQ(replay.lastWaitMs, c.ms) << c.seconds;
  }
}

TEST_F(YarlReplayFacade, ControlsForwardAndPassTheStatusBack) {
  // One non-OK status serves all four controls, so a facade that returned a fixed OK would fail
  // here.
  replay.controlStatus = StatusCode::CannotStepWhileUnpaused;
  EXPECT_EQ(YarlReplay::Play(), StatusCode::CannotStepWhileUnpaused);
  EXPECT_EQ(YarlReplay::Pause(), StatusCode::CannotStepWhileUnpaused);
  EXPECT_EQ(YarlReplay::Stop(), StatusCode::CannotStepWhileUnpaused);
  EXPECT_EQ(YarlReplay::StepTimingImpl(0.02), StatusCode::CannotStepWhileUnpaused);
  // The step is passed on in the unit it was given, unlike the wait, which is converted to
  // milliseconds.
  EXPECT_EQ(replay.lastStep, 0.02);
  YarlReplay::SetSpeed(2.5);
  EXPECT_EQ(replay.lastSpeed, 2.5);
}

}  // namespace yarl_replay_test
}  // namespace kyvo::test::facades
