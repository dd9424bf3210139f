// Replay-driven values: each registration goes the logging way or the replay way, decided by
// the replay question when it is registered; Update runs every value in order.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "facade_fakes.h"
#include "hardware/yarl_auto_replay.h"

namespace kyvo::test::facades {
namespace auto_replay_test {

using vireon6::SignalMeasurement;
using vireon6::YarlAutoReplay;
using vireon6::YarlSchemaType;

// Checks a registry of named values against two fakes, a logger that keeps the records it is
// handed and a replay that looks records up by name. On the logging way Update calls the getter
// and a record reaches the logger; on the replay way it reads the replay and a matching record
// reaches the setter. The tests tell the ways apart by counting getter calls, setter calls and
// replay reads. They share the fixture's replayBuild flag, which has to be set before the
// registration it should affect. The clock stands at 10 s, so timestamps compare exactly.
constexpr auto kKind = static_cast<YarlSchemaType>(3);

class AutoReplay : public FacadeTest {};

TEST_F(AutoReplay, OutsideReplayEveryValueIsRecordedOnEveryUpdate) {
  int getterCalls = 0;
  int setterCalls = 0;
  YarlAutoReplay registry;
  registry.WithDouble(
      "speed", [&] { ++getterCalls; return 2.5; }, [&](SignalMeasurement<double>) { ++setterCalls; });
  registry.Update();
  EXPECT_EQ(getterCalls, 1);
  EXPECT_EQ(setterCalls, 0);
  // ASSERT stops the test here when the count is wrong, because the next checks index records[0].
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].name, "speed");
  EXPECT_EQ(logger.records[0].kind, 4);
  EXPECT_EQ(logger.records[0].units, "");
  EXPECT_EQ(logger.records[0].bytes, BytesOf(2.5));
  EXPECT_DOUBLE_EQ(logger.records[0].timestamp, 10.0);  // stamped with the time of the run
  registry.Update();
  EXPECT_EQ(getterCalls, 2);
  EXPECT_EQ(logger.records.size(), 2u);
}

// Every registration form once, chained; then the same registry shape in the replay build,
// fed with what the logging one recorded: each setter receives what its getter gave.
TEST_F(AutoReplay, EveryFormRecordsItsKindAndReplaysItBack) {
  // The getters below return views of these arrays, so the arrays must stay alive until the last
  // Update of both registries.
  const uint8_t raw[] = {1, 2, 3};
  const bool flags[] = {true, false, true};
  const uint8_t flagBytes[] = {0, 1};
  const int64_t ints[] = {5, -6};
  const float floats[] = {1.5f};
  const double doubles[] = {2.25, 4.5};
  const std::string_view views[] = {"a", "bc"};
  const std::string strings[] = {"de"};
  const uint8_t pose[] = {0xAA, 0xBB};

  std::vector<std::string> got;
  // Generic, so one lambda serves as setter for each value type. It flattens a measurement to
  // name|value|units|timestamp|status, and std::to_string prints six decimals: 10.0 becomes
  // 10.000000.
  auto seen = [&got](auto&& m) {
    got.push_back(std::string(m.name) + "|" + ::testing::PrintToString(m.value) + "|" + m.units + "|" +
                  std::to_string(m.timestamp) + "|" + std::to_string(static_cast<int>(m.status)));
  };
  auto registerAll = [&](YarlAutoReplay& r) {
    // This value and the next share schema name and kind, so only the bytes registered first, {1,
    // 2, 3}, reach the logger; "x;y" does not.
    r.WithSchemaValue("poseSpan", "Pose", kKind, std::span<const uint8_t>(raw), [&] { return std::span<const uint8_t>(pose); }, seen)
        .WithSchemaValue("poseText", "Pose", kKind, std::string_view("x;y"), [&] { return std::span<const uint8_t>(pose); }, seen)
        .WithRaw("raw", [&] { return std::span<const uint8_t>(raw); }, seen)
        .WithBoolean("bool", [] { return true; }, seen)
        .WithInteger("int", [] { return int64_t{-9}; }, seen)
        .WithFloat("float", [] { return 0.5f; }, seen)
        .WithDouble("double", [] { return 7.25; }, seen)
        .WithString("string", [] { return std::string_view("hey"); }, seen)
        .WithBooleanArray("bools", [&] { return std::span<const bool>(flags); }, seen)
        .WithBooleanArray("boolBytes", [&] { return std::span<const uint8_t>(flagBytes); }, seen)
        .WithIntegerArray("ints", [&] { return std::span<const int64_t>(ints); }, seen)
        .WithFloatArray("floats", [&] { return std::span<const float>(floats); }, seen)
        .WithDoubleArray("doubles", [&] { return std::span<const double>(doubles); }, seen)
        .WithStringArray("views", [&] { return std::span<const std::string_view>(views); }, seen)
        .WithStringArray("strings", [&] { return std::span<const std::string>(strings); }, seen);
  };

  YarlAutoReplay logging;
  registerAll(logging);
  // The schema was registered once, with the string form's bytes never needed.
  ASSERT_EQ(logger.schemas.size(), 1u);
  EXPECT_EQ(logger.schemas[0].name, "Pose");
  EXPECT_EQ(logger.schemas[0].bytes, (Bytes{1, 2, 3}));
  logging.Update();
  EXPECT_TRUE(got.empty());
  struct Expected {
    const char* name;
    uint8_t kind;
    Bytes bytes;
  };
  // Rows stand in registration order, because records are compared by index. Both boolean forms
  // share kind 6 with one byte per element. String arrays put a four-byte length, low byte first,
  // before each element: "bc" becomes 2, 0, 0, 0, 'b', 'c'.
  const Expected expected[] = {
      {"poseSpan", 12, {0xAA, 0xBB}},
      {"poseText", 12, {0xAA, 0xBB}},
      {"raw", 0, {1, 2, 3}},
      {"bool", 1, {1}},
      {"int", 2, BytesOf(int64_t{-9})},
      {"float", 3, BytesOf(0.5f)},
      {"double", 4, BytesOf(7.25)},
      {"string", 5, Text("hey")},
      {"bools", 6, {1, 0, 1}},
      {"boolBytes", 6, {0, 1}},
      {"ints", 7, Concat({BytesOf(int64_t{5}), BytesOf(int64_t{-6})})},
      {"floats", 8, BytesOf(1.5f)},
      {"doubles", 9, Concat({BytesOf(2.25), BytesOf(4.5)})},
      {"views", 10, {1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c'}},
      {"strings", 10, {2, 0, 0, 0, 'd', 'e'}},
  };
  ASSERT_EQ(logger.records.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(logger.records[i].name, expected[i].name);
    EXPECT_EQ(logger.records[i].kind, expected[i].kind);
    EXPECT_EQ(logger.records[i].bytes, expected[i].bytes);
    EXPECT_EQ(logger.records[i].units, "");
    // Only kind 12 carries a schema; the other kinds must leave its name empty and its kind 0.
    EXPECT_EQ(logger.records[i].schemaName, expected[i].kind == 12 ? "Pose" : "");
    EXPECT_EQ(logger.records[i].schemaKind, expected[i].kind == 12 ? 3 : 0);
  }

  // The replay build: the same registrations read back what was recorded.
  for (Record& r : logger.records) r.units = "u";
  // Copies the records into the replay by name, so it has to come after the units are changed to
  // "u" and before the clear below. The names are distinct; a repeated one would overwrite the
  // earlier record.
  ReplayWhatWasLogged();
  logger.records.clear();
  logger.schemas.clear();
  // Must come before registerAll, since the new registry's values take their way while they are
  // being registered.
  replayBuild = true;
  YarlAutoReplay replaying;
  registerAll(replaying);
  EXPECT_TRUE(logger.schemas.empty()) << "the replay way registers no schema";
  replaying.Update();
  EXPECT_TRUE(logger.records.empty()) << "the replay way records nothing";
  // Boolean arrays come back as bytes, so {true, false, true} prints as '\x1' (1), '\0', '\x1'
  // (1). The "u" was put in after logging, which shows that units are taken from the record and
  // not from the registration.
  const std::vector<std::string> want = {
      "poseSpan|{ '\\xAA' (170), '\\xBB' (187) }|u|10.000000|0",
      "poseText|{ '\\xAA' (170), '\\xBB' (187) }|u|10.000000|0",
      "raw|{ '\\x1' (1), '\\x2' (2), '\\x3' (3) }|u|10.000000|0",
      "bool|true|u|10.000000|0",
      "int|-9|u|10.000000|0",
      "float|0.5|u|10.000000|0",
      "double|7.25|u|10.000000|0",
      "string|\"hey\"|u|10.000000|0",
      "bools|{ '\\x1' (1), '\\0', '\\x1' (1) }|u|10.000000|0",
      "boolBytes|{ '\\0', '\\x1' (1) }|u|10.000000|0",
      "ints|{ 5, -6 }|u|10.000000|0",
      "floats|{ 1.5 }|u|10.000000|0",
      "doubles|{ 2.25, 4.5 }|u|10.000000|0",
      "views|{ \"a\", \"bc\" }|u|10.000000|0",
      "strings|{ \"de\" }|u|10.000000|0",
  };
  EXPECT_EQ(got, want);
}

TEST_F(AutoReplay, InReplayNothingHappensWithoutAMatchingRecord) {
  replayBuild = true;
  int getterCalls = 0;
  int setterCalls = 0;
  YarlAutoReplay registry;
  registry.WithDouble(
      "absent", [&] { ++getterCalls; return 1.0; }, [&](SignalMeasurement<double>) { ++setterCalls; });
  // A float recorded under the name of a double value: the read gives -1002, no setter.
  replay.Put({.name = "asFloat", .kind = 3, .bytes = BytesOf(1.0f)});
  registry.WithDouble(
      "asFloat", [&] { ++getterCalls; return 1.0; }, [&](SignalMeasurement<double>) { ++setterCalls; });
  registry.Update();
  // The getter is no fallback: a value without a usable record stays untouched in replay.
  EXPECT_EQ(getterCalls, 0);
  EXPECT_EQ(setterCalls, 0);
  // Both values were looked up, one without finding a record and one finding the wrong kind. The
  // fake counts a read before it searches, so misses count too.
  EXPECT_EQ(replay.reads, 2);
  EXPECT_TRUE(logger.records.empty());
}

TEST_F(AutoReplay, TheWayIsFixedWhenAValueIsRegistered) {
  int setterCalls = 0;
  YarlAutoReplay registry;
  registry.WithInteger("n", [] { return int64_t{4}; }, [&](SignalMeasurement<int64_t>) { ++setterCalls; });
  replayBuild = true;
  // Name and kind both match, so a replay read would succeed and call the setter. No setter call
  // and no read therefore mean that the flag change came too late for this value.
  replay.Put({.name = "n", .kind = 2, .bytes = BytesOf(int64_t{8})});
  registry.Update();
  EXPECT_EQ(setterCalls, 0);
  EXPECT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(replay.reads, 0);
}

TEST_F(AutoReplay, ASchemaIsAddedOnceAndOnlyWhileTheLoggerRuns) {
  const uint8_t schema[] = {'s'};
  const uint8_t value[] = {1};
  YarlAutoReplay registry;
  auto get = [&] { return std::span<const uint8_t>(value); };
  // The fake appends each schema it is given without looking for duplicates, so a single entry
  // means the second registration never added one. The null setter is fine here because the
  // logging way needs only the getter.
  registry.WithSchemaValue("a", "S", kKind, std::span<const uint8_t>(schema), get, nullptr)
      .WithSchemaValue("b", "S", kKind, std::span<const uint8_t>(schema), get, nullptr);
  EXPECT_EQ(logger.schemas.size(), 1u);
  // Another kind under the same name is another schema.
  registry.WithSchemaValue("c", "S", static_cast<YarlSchemaType>(4), std::string_view("t"), get, nullptr);
  ASSERT_EQ(logger.schemas.size(), 2u);
  EXPECT_EQ(logger.schemas[1].bytes, (Bytes{'t'}));

  // Registered while the logger is stopped: the schema is not added, and nothing adds it later.
  RecordingLogger stopped;
  stopped.running = false;
  // The registry reaches the logger through this installed pointer, so the stopped one must be in
  // place before the value is registered.
  vireon::platform::can::InstallSignalLogger(&stopped);
  YarlAutoReplay late;
  late.WithSchemaValue("d", "T", kKind, std::span<const uint8_t>(schema), get, nullptr);
  // Running again lets the write through, which leaves the schema as the only thing missing.
  stopped.running = true;
  late.Update();
  EXPECT_TRUE(stopped.schemas.empty());
  ASSERT_EQ(stopped.records.size(), 1u) << "the fake records the write; the real log refuses it (MissingSchema)";
  EXPECT_EQ(stopped.records[0].schemaName, "T");
  // The local logger dies with this test body, so the fixture's logger is put back first.
  vireon::platform::can::InstallSignalLogger(&logger);
}

// An entry without the function its way needs would throw from every Update; it is not
// registered at all.
TEST_F(AutoReplay, AnEntryWithoutItsFunctionIsNotRegistered) {
  YarlAutoReplay registry;
  registry.WithDouble("noGetter", nullptr, [](SignalMeasurement<double>) {});
  EXPECT_NO_THROW(registry.Update());
  EXPECT_TRUE(logger.records.empty());
  replayBuild = true;
  // A fitting record is present, so the missing setter is the only reason for zero reads.
  replay.Put({.name = "noSetter", .kind = 4, .bytes = BytesOf(1.0)});
  registry.WithDouble("noSetter", [] { return 1.0; }, nullptr);
  EXPECT_NO_THROW(registry.Update());
  EXPECT_EQ(replay.reads, 0);
}

TEST_F(AutoReplay, AMeasurementsNameViewsTheRegisteredName) {
  replayBuild = true;
  replay.Put({.name = "first", .kind = 4, .bytes = BytesOf(1.0)});
  std::string_view kept;
  YarlAutoReplay registry;
  // The null getter is allowed because this value is registered in replay, where only the setter
  // is needed.
  registry.WithDouble("first", nullptr, [&](SignalMeasurement<double> m) { kept = m.name; });
  registry.Update();
  // More registrations do not move the name the view looks at.
  for (int i = 0; i < 100; ++i) registry.WithDouble("n" + std::to_string(i), nullptr, [](SignalMeasurement<double>) {});
  // "first" is short enough that common string libraries keep it inside the string object, so
  // moving that object would leave the view dangling. The view is good only while the registry
  // lives.
  EXPECT_EQ(kept, "first");
}

}  // namespace auto_replay_test
}  // namespace kyvo::test::facades
