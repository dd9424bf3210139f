/*
 * Calls the C entry points for simulation, replay, signal logging and CAN, and checks both the
 * status and what happened to the outputs. The first test has no simulation platform behind the
 * exports and expects fixed default answers. Later tests put a stub there: the replay platform and
 * the recording logger install themselves on construction and uninstall on destruction, so the
 * scope of a local object decides what the exports reach. Replay data runs from the stub's bytes
 * through a typed getter into outputs that the test frees; written signals run from the arguments
 * into the logger's last record.
 */
#include "platform/c_platform_exports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log/base_yarl_logger.h"
#include "platform/can/logger_entry_points.h"
#include "platform/sim_platform.h"
#include "support/scripted_bus.h"

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon6::yarl::UserDataType;
using kyvo::vireon6::yarl::UserSchemaType;
namespace platform = kyvo::vireon::platform;
using Bytes = std::vector<uint8_t>;

TEST(PlatformExports, HardwareBuildAnswersSimulationAndReplayWithItsDefaults) {
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_create(4, 3), -10005);
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_destroy(4, 3), -10005);
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_destroy_all(), -10005);
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(4, 3, "SupplyVoltage", 12), -10005);
  double v = 7;
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_get_physics_value(4, 3, "SupplyVoltage", &v), -10005);
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_get_last_error(4, 3), -10005);
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_load_file("x.yarl"), -10005);
  EXPECT_FALSE(c_kyvo_vireon6_platform_replay_is_file_loaded());
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_play(), -10005);
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_pause(), -10005);
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_stop(), -10005);
  // Both questions are answered with true although no file is loaded, so a true here does not mean
  // that a replay is in progress.
  EXPECT_TRUE(c_kyvo_vireon6_platform_replay_is_running(10));
  EXPECT_TRUE(c_kyvo_vireon6_platform_replay_is_finished());
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_step_timing(0.02), -10005);
  // These two return nothing, so the test can show no more than that the calls come back.
  c_kyvo_vireon6_platform_replay_close_file();
  c_kyvo_vireon6_platform_replay_set_speed(2);
  const platform::NetworkListener l = platform::SimRegisterNetworkListener();
  EXPECT_EQ(l.id, 0);
  EXPECT_EQ(l.send, nullptr);
  EXPECT_EQ(l.receive, nullptr);
  EXPECT_EQ(c_kyvo_vireon6_platform_enable_auto_logging(true), -125);

  // Every typed getter fails with the outputs handled as on failure.
  uint8_t* data = reinterpret_cast<uint8_t*>(1);
  // The outputs start with values other than zero and null, so that clearing them can be told from
  // leaving them alone.
  uint32_t size = 5;
  double ts = 3;
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_get_raw("a", nullptr, &data, &size, &ts), -10005);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  // A scalar output keeps its old value on failure, unlike the pointer and size above, so callers
  // must look at the status before using it.
  int64_t i = 9;
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_get_integer("a", nullptr, &i, &ts), -10005);
  EXPECT_EQ(i, 9);
  // The null name is checked before the missing platform: the answer is -1002 and not the -10005
  // that the same call gives with a proper name.
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(4, 3, nullptr, 12), -1002);
}

// A replay platform that answers one user signal.
class OneSignalReplay final : public platform::BaseSimPlatform {
 public:
  // The installed platform is one shared slot. The destructor sets it to null rather than to the
  // previous platform, so two of these objects must not overlap in lifetime.
  OneSignalReplay() { platform::InstallSimPlatform(this); }
  ~OneSignalReplay() override { platform::InstallSimPlatform(nullptr); }

  // The test changes these fields between calls; each replay call reads their current values.
  UserDataType type = UserDataType::Raw;
  UserSchemaType schema{};
  Bytes data;
  std::string units = "m";

  StatusCode ReplayGetUserSignal(std::string_view name, std::string* unitsOut, UserDataType& typeOut,
                                 UserSchemaType* schemaOut, std::vector<uint8_t>& dataOut,
                                 double& timestamp) override {
    // Returns before any output is written, so the getter sees a plain failure for names other
    // than "sig".
    if (name != "sig") return StatusCode::NotFound;
    // Units and schema may be null for callers that don't want them; type, data and timestamp are
    // references and are filled on each success.
    if (unitsOut != nullptr) *unitsOut = units;
    if (schemaOut != nullptr) *schemaOut = schema;
    typeOut = type;
    dataOut = data;
    timestamp = 1.5;
    return StatusCode::OK;
  }
};

template <typename T>
Bytes BytesOf(const std::vector<T>& v) {
  // Copies the values in the host's byte order. T must be trivially copyable, and bool won't work
  // because std::vector<bool> has no data(), so the boolean case writes its bytes by hand.
  Bytes b(v.size() * sizeof(T));
  std::memcpy(b.data(), v.data(), b.size());
  return b;
}

TEST(PlatformExports, TypedReplayGettersCheckTheKindAndCopyTheValue) {
  OneSignalReplay replay;
  char* units = nullptr;
  double ts = 0;

  replay.type = UserDataType::Double;
  replay.data = BytesOf(std::vector<double>{2.25});
  double d = 0;
  // On success the units come back as a malloc'ed string that the caller frees. The other calls
  // pass null for units and so have nothing to release.
  ASSERT_EQ(c_kyvo_vireon6_platform_replay_get_double("sig", &units, &d, &ts), 0);
  EXPECT_EQ(d, 2.25);
  EXPECT_EQ(ts, 1.5);
  EXPECT_STREQ(units, "m");
  std::free(units);

  // The wrong kind: -1002, scalar output untouched, array outputs null and 0.
  float f = 4;
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_get_float("sig", nullptr, &f, &ts), -1002);
  EXPECT_EQ(f, 4);
  // An invalid non-null pointer, used only to show that the failing call resets it to null. It
  // must not be dereferenced or freed.
  double* arr = reinterpret_cast<double*>(1);
  uint32_t count = 3;
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_get_double_array("sig", nullptr, &arr, &count, &ts), -1002);
  EXPECT_EQ(arr, nullptr);
  EXPECT_EQ(count, 0u);

  replay.type = UserDataType::DoubleArray;
  replay.data = BytesOf(std::vector<double>{1, 2, 3});
  replay.data.push_back(0xEE);  // a remainder shorter than one element is not a value
  // The 25 bytes hold three whole doubles of 8 bytes and one byte over, so the count is 3.
  ASSERT_EQ(c_kyvo_vireon6_platform_replay_get_double_array("sig", nullptr, &arr, &count, &ts), 0);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(arr[2], 3);
  std::free(arr);

  replay.type = UserDataType::Boolean;
  // One byte more than a bool needs: the surplus is ignored instead of being an error.
  replay.data = {1, 1};
  bool b = false;
  ASSERT_EQ(c_kyvo_vireon6_platform_replay_get_boolean("sig", nullptr, &b, &ts), 0);
  EXPECT_TRUE(b);

  replay.type = UserDataType::Integer;
  replay.data = {7};  // shorter than 8 bytes: only what is there is copied
  // Starting from -1 sets all the bits, so reading 7 proves that the seven bytes not supplied were
  // cleared and not left at 0xFF.
  int64_t i = -1;
  ASSERT_EQ(c_kyvo_vireon6_platform_replay_get_integer("sig", nullptr, &i, &ts), 0);
  EXPECT_EQ(i, 7);

  replay.type = UserDataType::String;
  // The text ends at the first zero byte: 'c' is lost, and the length is 2 although four bytes
  // were stored.
  replay.data = {'a', 'b', 0, 'c'};
  char* text = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(c_kyvo_vireon6_platform_replay_get_string("sig", nullptr, &text, &len, &ts), 0);
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(len, 2u);
  std::free(text);

  replay.type = UserDataType::StringArray;
  // Each entry is a 4-byte little-endian length followed by its characters. The second claims 9
  // bytes with a single one left, so it is cut to "b" rather than rejected.
  replay.data = {1, 0, 0, 0, 'a', 9, 0, 0, 0, 'b'};
  char** texts = nullptr;
  ASSERT_EQ(c_kyvo_vireon6_platform_replay_get_string_array("sig", nullptr, &texts, &count, &ts), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(texts[0], "a");
  EXPECT_STREQ(texts[1], "b");
  // Each string is an allocation of its own, so the strings must be freed before the array that
  // holds their pointers.
  for (uint32_t k = 0; k < count; ++k) std::free(texts[k]);
  std::free(texts);

  replay.type = UserDataType::SchemaValue;
  replay.schema = UserSchemaType{3};
  replay.data = {5, 6};
  uint8_t* data = nullptr;
  uint32_t size = 0;
  // The requested schema type must equal the stored one. Asking for 4 when the signal carries 3 is
  // refused like a wrong kind, even though the bytes are there.
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_get_schema_value("sig", 4, nullptr, &data, &size, &ts), -1002);
  ASSERT_EQ(c_kyvo_vireon6_platform_replay_get_schema_value("sig", 3, nullptr, &data, &size, &ts), 0);
  EXPECT_EQ(Bytes(data, data + size), (Bytes{5, 6}));
  std::free(data);

  // A failure of the platform itself passes through: the stub's NotFound reaches the caller as
  // -10004, while null arguments give -1002.
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_get_raw("other", nullptr, &data, &size, &ts), -10004);
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_get_raw(nullptr, nullptr, &data, &size, &ts), -1002);
  EXPECT_EQ(c_kyvo_vireon6_platform_replay_get_raw("sig", nullptr, nullptr, &size, &ts), -1002);
}

// Records what reaches the signal logger.
class RecordingLogger final : public kyvo::vireon::platform::can::BaseYarlLogger {
 public:
  // Like the replay stub, this takes a shared slot and sets it to null at the end, so one recorder
  // at a time.
  RecordingLogger() { kyvo::vireon::platform::can::InstallSignalLogger(this); }
  ~RecordingLogger() override { kyvo::vireon::platform::can::InstallSignalLogger(nullptr); }
  void Dispose() override {}
  bool IsRunning() override { return true; }
  // Copies the texts and bytes, so the record stays valid after the caller's buffers are gone. The
  // timestamp is dropped, and each call overwrites the previous record.
  StatusCode LogUserSignal(std::string_view name, std::string_view units, std::string_view schemaName,
                           UserSchemaType schemaType, UserDataType dataType, const uint8_t* data, uint32_t size,
                           double) override {
    last = {std::string(name), std::string(units), std::string(schemaName), schemaType, dataType,
            Bytes(data, data + size)};
    return StatusCode::OK;
  }
  // The member order must match the braced list in LogUserSignal. The first three are all strings,
  // so swapping them would still compile and mix up the fields.
  struct Record {
    std::string name, units, schemaName;
    UserSchemaType schemaType{};
    UserDataType type{};
    Bytes data;
  } last;
};

TEST(PlatformExports, UserSignalWritersLogTheirValues) {
  RecordingLogger log;
  // The size is an upper limit, not the exact length: 2 cuts "abc" to two bytes, while 10 stops at
  // the terminator after three.
  ASSERT_EQ(c_kyvo_vireon6_platform_write_string("s", "abc", 2, 0), 0);
  EXPECT_EQ(log.last.data, (Bytes{'a', 'b'}));
  EXPECT_EQ(log.last.type, UserDataType::String);
  ASSERT_EQ(c_kyvo_vireon6_platform_write_string("s", "abc", 10, 0), 0);
  EXPECT_EQ(log.last.data, (Bytes{'a', 'b', 'c'}));

  const char* texts[] = {"a", "bc"};
  ASSERT_EQ(c_kyvo_vireon6_platform_write_string_array("sa", texts, 2, 0), 0);
  // Same layout as the replay getter reads: length 1 and 'a', then length 2 and "bc", in 4+1+4+2 =
  // 11 bytes.
  EXPECT_EQ(log.last.data, (Bytes{1, 0, 0, 0, 0x61, 2, 0, 0, 0, 0x62, 0x63}));
  EXPECT_EQ(log.last.type, UserDataType::StringArray);

  ASSERT_EQ(c_kyvo_vireon6_platform_write_double("d", "V", 12.5, 0), 0);
  EXPECT_EQ(log.last.units, "V");
  EXPECT_EQ(log.last.data, BytesOf(std::vector<double>{12.5}));
  const int64_t ints[] = {1, -2};
  ASSERT_EQ(c_kyvo_vireon6_platform_write_integer_array("ia", ints, 2, "rot", 0), 0);
  // Two integers of 8 bytes each; the size reaching the logger counts bytes, not elements.
  EXPECT_EQ(log.last.data.size(), 16u);
  EXPECT_EQ(log.last.type, UserDataType::IntegerArray);
  const uint8_t blob[] = {9, 8};
  ASSERT_EQ(c_kyvo_vireon6_platform_write_schema_value("p", "Pose", 2, blob, 2, 0), 0);
  EXPECT_EQ(log.last.schemaName, "Pose");
  EXPECT_EQ(log.last.schemaType, UserSchemaType{2});
  EXPECT_EQ(log.last.type, UserDataType::SchemaValue);

  // A missing name or missing data is refused with -1002.
  EXPECT_EQ(c_kyvo_vireon6_platform_write_raw(nullptr, blob, 2, 0), -1002);
  EXPECT_EQ(c_kyvo_vireon6_platform_write_raw("r", nullptr, 2, 0), -1002);
  EXPECT_EQ(c_kyvo_vireon6_platform_write_string("s", nullptr, 2, 0), -1002);
  EXPECT_EQ(c_kyvo_vireon6_platform_write_string_array("s", nullptr, 1, 0), -1002);
}

TEST(PlatformExports, StringArraysPackAndUnpack) {
  // A null array is accepted when the count is 0, whereas the writer above refuses null with a
  // count of 1.
  EXPECT_TRUE(platform::PackStringArray(nullptr, 0).empty());
  // Three bytes can't hold the 4-byte length of a first entry, so the result is empty.
  const Bytes shortValue = {1, 0, 0};
  EXPECT_TRUE(platform::UnpackStringArray(shortValue.data(), shortValue.size()).empty());
  const Bytes clamped = {1, 0, 0, 0, 'a', 9, 0, 0, 0, 'b'};
  EXPECT_EQ(platform::UnpackStringArray(clamped.data(), clamped.size()), (std::vector<std::string>{"a", "b"}));
}

TEST(PlatformExports, ReceiveMessageCopiesAtMostTheCapacity) {
  kyvo::test::ScriptedBus bus;
  bus.latest[0x123] = kyvo::test::MakeFrame(0x123, {1, 2, 3, 4, 5, 6, 7, 8});
  uint8_t buf[8] = {};
  // The length works both ways: it gives the capacity on the way in and the bytes copied on the
  // way out. With 4, the first half of the 8-byte frame is copied and bytes 4 to 7 of buf keep
  // their zeros.
  uint8_t len = 4;
  ASSERT_EQ(c_kyvo_vireon6_platform_canbus_receivemessage(0x123, buf, &len, "", false), 0);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));

  // Nothing received: the status says so and the length written back is 0.
  len = 8;
  std::memset(buf, 0xAB, sizeof buf);
  EXPECT_EQ(c_kyvo_vireon6_platform_canbus_receivemessage(0x124, buf, &len, "", false), -1003);
  EXPECT_EQ(len, 0);

  EXPECT_EQ(c_kyvo_vireon6_platform_canbus_receivemessage(0x123, nullptr, &len, "", false), -1002);
  // A capacity of zero is a bad parameter and not an empty read, even though a frame with this id
  // is waiting.
  len = 0;
  EXPECT_EQ(c_kyvo_vireon6_platform_canbus_receivemessage(0x123, buf, &len, "", false), -1002);
  EXPECT_EQ(c_kyvo_vireon6_platform_canbus_receivemessage(0x123, buf, nullptr, "", false), -1002);

  const uint8_t frame[2] = {1, 2};
  EXPECT_EQ(c_kyvo_vireon6_platform_canbus_sendmessage(0x55, frame, 2, "", false), 0);
  ASSERT_EQ(bus.sent.size(), 1u);
  EXPECT_EQ(bus.sent[0].arbId, 0x55u);
  EXPECT_EQ(c_kyvo_vireon6_platform_canbus_sendmessage(0x55, nullptr, 2, "", false), -1002);
  // An empty network name is accepted, as in the call above, but a null one is refused.
  EXPECT_EQ(c_kyvo_vireon6_platform_canbus_sendmessage(0x55, frame, 2, nullptr, false), -1002);
  EXPECT_TRUE(c_kyvo_vireon6_platform_canbus_is_network_fd(""));
  EXPECT_FALSE(c_kyvo_vireon6_platform_canbus_is_network_fd(nullptr));
  float util = 1;
  uint32_t a = 1, b = 1, c = 1, d = 1;
  // The bus here measures nothing, as the simulated one: every output reads 0, not what it held.
  EXPECT_EQ(c_kyvo_vireon6_platform_canbus_get_status(&util, &a, &b, &c, &d, "", false), 0);
  EXPECT_EQ(util, 0.0f);
  EXPECT_EQ(a + b + c + d, 0u);
  EXPECT_EQ(c_kyvo_vireon6_platform_canbus_get_status(nullptr, &a, &b, &c, &d, "", false), -1002);
}

}  // namespace
