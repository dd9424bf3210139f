// The "controlv2" worker: parameter texts, the stored requests per device and control id, the
// nine sends after the last request, exclusive controls, the enable frame, and its thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/devices/control_worker.h"
#include "diagnostics/devices/device_descriptor.h"
#include "platform/device_hash.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace control_worker {

namespace diag = vireon::diagnostics;
using diag::Control;
using diag::ControlParameter;

// What the worker's passes reached: control sends and enable frames, in order.
struct Sent {
  char what;  // 'C' a control, 'E' the enable frame
  std::string bus;
  uint32_t hash = 0;
  std::string control;
  std::vector<ControlParameter> params;
};

std::mutex gMutex;
std::vector<Sent> gSent;
bool gTransmitAllowed = true;

int32_t RecordControl(const char* network, uint32_t hash, std::string_view name,
                      std::span<const ControlParameter> params) {
  std::lock_guard lock(gMutex);
  gSent.push_back({'C', network, hash, std::string(name), {params.begin(), params.end()}});
  return 0;
}
bool TransmitAllowed() {
  std::lock_guard lock(gMutex);
  return gTransmitAllowed;
}
void RecordEnable(const char* network) {
  std::lock_guard lock(gMutex);
  gSent.push_back({'E', network, 0, {}, {}});
}

std::vector<Sent> Take() {
  std::lock_guard lock(gMutex);
  std::vector<Sent> out;
  out.swap(gSent);
  return out;
}

diag::DeviceDescriptor Device(int number, const char* model, const char* bus = "can0", bool configs = true) {
  diag::DeviceDescriptor d;
  d.key = 0x0004D440u | static_cast<uint32_t>(number);
  std::strncpy(d.modelName, model, sizeof d.modelName - 1);
  std::strncpy(d.busName, bus, sizeof d.busName - 1);
  d.supportsConfigs = configs ? 1 : 0;
  return d;
}

uint32_t DiagHash(int number, const char* model) {
  uint32_t hash = 0;
  EXPECT_EQ(vireon6::networking::EncodeDeviceHash(vireon6::networking::ContextDiagnostics, number, model, &hash), 0);
  return hash;
}

// A whole "DutyCycleOut" request, as the desktop tool sends it.
diag::RequestParams DutyCycle(const std::string& output, const std::string& enable = "true") {
  return {{"action", "controlv2"},
          {"canbus", "can0"},
          {"controlmode", "DutyCycleOut"},
          {"controlen", enable},
          {"Output", "f_" + output},
          {"EnableFOC", "b_True"},
          {"OverrideBrakeDurNeutral", "b_False"},
          {"LimitForwardMotion", "b_False"},
          {"LimitReverseMotion", "b_False"},
          {"IgnoreHardwareLimits", "b_False"},
          {"IgnoreSoftwareLimits", "b_False"},
          {"UseTimesync", "b_False"}};
}

// A whole "PositionVoltage" request with these field texts (the same flags as above).
diag::RequestParams PositionVoltage(const std::string& position, const std::string& feedForward,
                                    const std::string& slot) {
  diag::RequestParams params = DutyCycle("0");
  params["controlmode"] = "PositionVoltage";
  params.erase("Output");
  params.insert({{"Position", position}, {"Velocity", "f_0"}, {"FeedForward", feedForward}, {"Slot", slot}});
  return params;
}

// The fields of an LED control's colour and range.
diag::RequestParams LedFields(diag::RequestParams params) {
  for (const char* key : {"LEDStartIndex", "LEDEndIndex", "Color_Red", "Color_Green", "Color_Blue", "Color_White"}) {
    params.emplace(key, "i_0");
  }
  return params;
}

// A whole "Follower" request.
diag::RequestParams Follower(const std::string& leader, const std::string& alignment) {
  return {{"controlmode", "Follower"}, {"controlen", "true"}, {"LeaderID", leader}, {"MotorAlignment", alignment}};
}

// A whole "SolidColor" request with one component of its colour set.
diag::RequestParams SolidColor(const std::string& component, const std::string& value) {
  diag::RequestParams params = LedFields({{"controlmode", "SolidColor"}, {"controlen", "1"}});
  params[component] = value;
  return params;
}

// A whole "FireAnimation" request with this direction.
diag::RequestParams Fire(const std::string& direction) {
  diag::RequestParams params = LedFields({{"controlmode", "FireAnimation"}, {"controlen", "1"}});
  params.insert({{"Slot", "i_0"}, {"Brightness", "f_1"}, {"Direction", direction}, {"Sparking", "f_0.6"},
                 {"Cooling", "f_0.3"}, {"FrameRate", "f_25"}});
  return params;
}

class ControlWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Take();
    gTransmitAllowed = true;
  }
  void TearDown() override { Take(); }
  static Control::Hooks Hooks() { return Control::Hooks{&RecordControl, &TransmitAllowed, &RecordEnable}; }
  // Passes on the calling thread; the sends they made.
  std::vector<Sent> Passes(int count) {
    for (int i = 0; i < count; ++i) worker_.RunPass();
    return Take();
  }

  Control worker_{Hooks(), false};
};

TEST(ControlWorkerParams, ValueTextsByPrefix) {
  const struct {
    const char* text;
    int32_t kind;
    double value;
  } rows[] = {
      {"f_1.5e1", ControlParameter::Double, 15.0},
      {"i_-2", ControlParameter::Int, -2},
      {"i_-2147483648", ControlParameter::Int, -2147483648.0},
      {"u_42", ControlParameter::UInt, 42},
      {"u_4294967295", ControlParameter::UInt, 4294967295.0},
      // Not wholly a number of the type: no field at all, never a 0 or the number's start.
      {"f_-0.25x", ControlParameter::Invalid, 0},
      {"f_abc", ControlParameter::Invalid, 0},
      {"f_", ControlParameter::Invalid, 0},
      {"f_ 1", ControlParameter::Invalid, 0},
      {"i_7x", ControlParameter::Invalid, 0},
      {"i_abc", ControlParameter::Invalid, 0},
      {"i_", ControlParameter::Invalid, 0},
      {"i_-", ControlParameter::Invalid, 0},
      {"i_1.0", ControlParameter::Invalid, 0},
      {"i_2147483648", ControlParameter::Invalid, 0},
      {"i_99999999999", ControlParameter::Invalid, 0},
      {"u_-1", ControlParameter::Invalid, 0},
      {"u_4294967296", ControlParameter::Invalid, 0},
      {"b_True", ControlParameter::Bool, 1},       {"b_False", ControlParameter::Bool, 0},
      {"b_true", ControlParameter::Invalid, 0},    {"b_", ControlParameter::Invalid, 0},
      {"x_1", ControlParameter::Invalid, 0},       {"i", ControlParameter::Invalid, 0},
      {"", ControlParameter::Invalid, 0},          {"ferrik q", ControlParameter::Invalid, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const ControlParameter p = diag::ParseControlParameter("Key", row.text);
    EXPECT_EQ(p.kind, row.kind);
    EXPECT_EQ(p.name, row.kind == ControlParameter::Invalid ? "" : "Key");
    if (row.kind == ControlParameter::Double) {
      EXPECT_EQ(p.doubleValue, row.value);
    }
    if (row.kind == ControlParameter::Int) {
      EXPECT_EQ(p.intValue, row.value);
    }
    if (row.kind == ControlParameter::UInt) {
      EXPECT_EQ(p.uintValue, row.value);
    }
    if (row.kind == ControlParameter::Bool) {
      EXPECT_EQ(p.boolValue, row.value != 0);
    }
  }
  for (const char* on : {"true", "T", "1", "tx"}) EXPECT_TRUE(diag::IsControlEnabledText(on)) << on;
  for (const char* off : {"false", "0", "11", "yes", "", " true"}) EXPECT_FALSE(diag::IsControlEnabledText(off)) << off;
}

TEST_F(ControlWorkerTest, RepeatedRequestIsSentEveryPassThenNineMoreTimes) {
  const uint32_t hash = DiagHash(3, "Ferrik Q");
  // Repeated every five passes (50 ms): sent on every pass, never dropped.
  for (int round = 0; round < 4; ++round) {
    ASSERT_EQ(worker_.ProcessRequest(Device(3, "Ferrik Q"), DutyCycle("0.5")), 0);
    const auto sent = Passes(5);
    ASSERT_EQ(sent.size(), 5u) << round;
    for (const Sent& s : sent) {
      EXPECT_EQ(s.what, 'C');
      EXPECT_EQ(s.bus, "can0");
      EXPECT_EQ(s.hash, hash);
      EXPECT_EQ(s.hash & (1u << 22), 1u << 22) << "diagnostics flag";
      EXPECT_EQ(s.control, "DutyCycleOut");
    }
  }
  // The parameters as the by-name dispatcher sees them: every request parameter, key order.
  ASSERT_EQ(worker_.ProcessRequest(Device(3, "Ferrik Q"), DutyCycle("0.75")), 0);
  const auto sent = Passes(12);
  EXPECT_EQ(sent.size(), 9u) << "nine passes after the last request, then dropped";
  ASSERT_FALSE(sent.empty());
  const auto& params = sent[0].params;
  ASSERT_EQ(params.size(), 12u);
  EXPECT_EQ(params[0].name, "EnableFOC");
  EXPECT_EQ(params[5].name, "Output");
  EXPECT_EQ(params[5].doubleValue, 0.75);
  EXPECT_EQ(params[7].name, "UseTimesync");
  EXPECT_EQ(params[8].kind, ControlParameter::Invalid);  // "action"
  EXPECT_EQ(worker_.DeviceCount(), 0u);
}

TEST_F(ControlWorkerTest, ExclusiveControlReplacesTheStoredOne) {
  const uint32_t hash = DiagHash(4, "Ferrik Q");
  ASSERT_EQ(worker_.ProcessRequest(Device(4, "Ferrik Q"), DutyCycle("0.1")), 0);
  diag::RequestParams voltage = DutyCycle("6");
  voltage["controlmode"] = "VoltageOut";
  ASSERT_EQ(worker_.ProcessRequest(Device(4, "Ferrik Q"), voltage), 0);
  EXPECT_EQ(worker_.StoredControls("can0", hash), std::vector<int32_t>{6});
  for (const Sent& s : Passes(3)) EXPECT_EQ(s.control, "VoltageOut");

  // LED controls that do not exclude each other are both sent, in ascending control id; an
  // animation's id is 176 + its integer slot.
  const uint32_t led = DiagHash(9, "Glowen");
  diag::RequestParams larson = LedFields({{"controlmode", "LarsonAnimation"},
                                          {"controlen", "T"},
                                          {"Slot", "i_3"},
                                          {"Size", "i_3"},
                                          {"BounceMode", "i_0"},
                                          {"FrameRate", "f_25"}});
  diag::RequestParams solid = LedFields({{"controlmode", "SolidColor"}, {"controlen", "1"}});
  ASSERT_EQ(worker_.ProcessRequest(Device(9, "Glowen"), larson), 0);
  ASSERT_EQ(worker_.ProcessRequest(Device(9, "Glowen"), solid), 0);
  EXPECT_EQ(worker_.StoredControls("can0", led), (std::vector<int32_t>{175, 179}));
  const auto sent = Passes(1);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].control, "VoltageOut");  // hash of device 4 sorts first
  EXPECT_EQ(sent[1].control, "SolidColor");
  EXPECT_EQ(sent[2].control, "LarsonAnimation");

  // A slot outside 0..7, or sent as a double, names no control.
  larson["Slot"] = "i_8";
  EXPECT_EQ(worker_.ProcessRequest(Device(9, "Glowen"), larson), -1002);
  larson["Slot"] = "f_3";
  EXPECT_EQ(worker_.ProcessRequest(Device(9, "Glowen"), larson), -1002);
  EXPECT_EQ(worker_.StoredControls("can0", led), (std::vector<int32_t>{175, 179}));
}

TEST_F(ControlWorkerTest, EnableFrameFollowsEverySendOnlyWhileTransmittingIsNotAllowed) {
  ASSERT_EQ(worker_.ProcessRequest(Device(3, "Ferrik Q", "can1"), DutyCycle("0.2")), 0);
  EXPECT_EQ(Passes(2).size(), 2u);
  gTransmitAllowed = false;
  auto sent = Passes(2);
  ASSERT_EQ(sent.size(), 4u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].what, i % 2 == 0 ? 'C' : 'E');
    EXPECT_EQ(sent[i].bus, "can1");
  }
  // A stored request that is not enabled is kept alive but never sent, and brings no enable frame.
  for (const char* off : {"false", "0", "11", "yes"}) {
    ASSERT_EQ(worker_.ProcessRequest(Device(3, "Ferrik Q", "can1"), DutyCycle("0.2", off)), 0);
    EXPECT_TRUE(Passes(3).empty()) << off;
  }
  diag::RequestParams absent = DutyCycle("0.2");
  absent.erase("controlen");
  ASSERT_EQ(worker_.ProcessRequest(Device(3, "Ferrik Q", "can1"), absent), 0);
  EXPECT_TRUE(Passes(12).empty());
  EXPECT_EQ(worker_.DeviceCount(), 0u);
}

TEST_F(ControlWorkerTest, RefusedRequestsStoreNothing) {
  const struct {
    diag::DeviceDescriptor device;
    diag::RequestParams params;
    int32_t status;
  } rows[] = {
      {Device(3, "Ferrik Q", "can0", false), DutyCycle("0.5"), -125},
      {Device(3, "Ferrik Q"), {{"controlen", "true"}, {"Output", "f_0.5"}}, -125},
      {Device(3, "Ferrik Q"), {{"controlmode", "dutycycleout"}, {"controlen", "true"}}, -1002},
      {Device(3, "Ferrik Q"), DutyCycle("nan"), -1002},
      {Device(3, "Ferrik Q"), DutyCycle("-inf"), -1002},
      {Device(3, "Ferrik Q"), DutyCycle("1e999"), -1002},
      // Fields missing, or of another kind: refused at once rather than stored and failing on
      // every pass.
      {Device(3, "Ferrik Q"), {{"controlmode", "DutyCycleOut"}, {"controlen", "true"}, {"Output", "f_0.3"}}, -1002},
      {Device(3, "Ferrik Q"), [] { auto p = DutyCycle("0.3"); p.erase("UseTimesync"); return p; }(), -1002},
      {Device(3, "Ferrik Q"), [] { auto p = DutyCycle("0.3"); p["Output"] = "i_1"; return p; }(), -1002},
      {Device(3, "Ferrik Q"), [] { auto p = DutyCycle("0.3"); p["EnableFOC"] = "b_true"; return p; }(), -1002},
      // Fields that are not wholly a number of their type, or lie outside the catalogue's
      // minimum and maximum: read as far as they go, they would drive the motor with 0 (a
      // position request would move the mechanism to 0) or ask for a gain slot it lacks.
      {Device(3, "Ferrik Q"), DutyCycle("abc"), -1002},
      {Device(3, "Ferrik Q"), DutyCycle(""), -1002},
      {Device(3, "Ferrik Q"), DutyCycle("0.3x"), -1002},
      {Device(3, "Ferrik Q"), DutyCycle("1.5"), -1002},   // duty cycle -1..1
      {Device(3, "Ferrik Q"), DutyCycle("-1.01"), -1002},
      {Device(3, "Ferrik Q"), PositionVoltage("f_", "f_0", "i_0"), -1002},
      {Device(3, "Ferrik Q"), PositionVoltage("f_abc", "f_0", "i_0"), -1002},
      {Device(3, "Ferrik Q"), PositionVoltage("f_1", "f_0", "i_abc"), -1002},
      {Device(3, "Ferrik Q"), PositionVoltage("f_1", "f_0", "i_99999999999"), -1002},
      {Device(3, "Ferrik Q"), PositionVoltage("f_1", "f_0", "i_3"), -1002},  // slots 0..2
      {Device(3, "Ferrik Q"), PositionVoltage("f_1", "f_0", "i_-1"), -1002},
      {Device(3, "Ferrik Q"), PositionVoltage("f_1", "f_1000", "i_0"), -1002},  // feed-forward -32..32 V
      {Device(3, "Ferrik Q"), PositionVoltage("f_1", "f_-32.5", "i_0"), -1002},
      {Device(9, "Glowen"), LedFields({{"controlmode", "EmptyAnimation"}, {"controlen", "1"}, {"Slot", "i_8"}}), -1002},
      // An enumeration takes only its catalogued values (the alignment is 0 aligned or 1
      // opposed; the device would read any other number as one of them), and a colour
      // component is one byte.
      {Device(3, "Ferrik Q"), Follower("i_5", "i_7"), -1002},
      {Device(3, "Ferrik Q"), Follower("i_5", "i_2"), -1002},
      {Device(3, "Ferrik Q"), Follower("i_5", "i_-1"), -1002},
      {Device(3, "Ferrik Q"), Follower("i_5", "i_-2147483648"), -1002},
      {Device(3, "Ferrik Q"), Follower("i_63", "i_0"), -1002},
      {Device(9, "Glowen"), SolidColor("Color_Red", "i_256"), -1002},
      {Device(9, "Glowen"), SolidColor("Color_White", "i_-1"), -1002},
      {Device(9, "Glowen"), SolidColor("Color_Blue", "i_2147483647"), -1002},
      {Device(9, "Glowen"), Fire("i_2"), -1002},
      // A control the device's model does not offer: an LED control on a motor controller, a
      // motor request on the LED controller, a name of no control table.
      {Device(3, "Ferrik Q"), LedFields({{"controlmode", "SolidColor"}, {"controlen", "1"}}), -1002},
      {Device(9, "Glowen"), DutyCycle("0.3"), -1002},
      {Device(3, "Rotalis"), DutyCycle("0.3"), -1002},
  };
  for (const auto& row : rows) EXPECT_EQ(worker_.ProcessRequest(row.device, row.params), row.status);
  EXPECT_EQ(worker_.DeviceCount(), 0u);
  EXPECT_TRUE(Passes(2).empty());
}

// The catalogue's bounds themselves are taken, and a position has none.
TEST_F(ControlWorkerTest, FieldsOnTheCatalogueBoundsAreTaken) {
  const diag::RequestParams requests[] = {
      DutyCycle("1"),
      DutyCycle("-1"),
      PositionVoltage("f_-12345.5", "f_32", "i_2"),
      PositionVoltage("f_1e6", "f_-32", "i_0"),
      LedFields({{"controlmode", "EmptyAnimation"}, {"controlen", "1"}, {"Slot", "i_7"}}),
      Follower("i_62", "i_0"),
      Follower("i_0", "i_1"),
      SolidColor("Color_Red", "i_255"),
      SolidColor("Color_White", "i_255"),
      Fire("i_1"),
  };
  for (const diag::RequestParams& params : requests) {
    SCOPED_TRACE(params.at("controlmode"));
    const bool led = params.at("controlmode") != "Follower" && params.at("controlmode").find("Position") != 0 &&
                     params.at("controlmode") != "DutyCycleOut";
    const diag::DeviceDescriptor device = led ? Device(9, "Glowen") : Device(3, "Ferrik Q");
    EXPECT_EQ(worker_.ProcessRequest(device, params), 0);
    const std::vector<Sent> sent = Passes(1);
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const Sent& s) { return s.control == params.at("controlmode"); }));
  }
}

TEST_F(ControlWorkerTest, SameDeviceNumberOnTwoBusesStaysApart) {
  diag::RequestParams voltage = DutyCycle("3");
  voltage["controlmode"] = "VoltageOut";
  ASSERT_EQ(worker_.ProcessRequest(Device(5, "Ferrik Q", "can0"), DutyCycle("0.5")), 0);
  ASSERT_EQ(worker_.ProcessRequest(Device(5, "Ferrik Q", "can1"), voltage), 0);
  EXPECT_EQ(worker_.DeviceCount(), 2u);
  const auto sent = Passes(1);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bus, "can0");
  EXPECT_EQ(sent[0].control, "DutyCycleOut");
  EXPECT_EQ(sent[1].bus, "can1");
  EXPECT_EQ(sent[1].control, "VoltageOut");
}

TEST_F(ControlWorkerTest, ThreadSendsNineTimesAndStops) {
  Control threaded(Hooks(), true);
  ASSERT_EQ(threaded.ProcessRequest(Device(3, "Ferrik Q"), DutyCycle("0.5")), 0);
  ASSERT_TRUE(WaitUntil([&] { return threaded.DeviceCount() == 0; }));
  EXPECT_EQ(Take().size(), 9u);
  threaded.Stop();
  // Stored but never sent once stopped.
  ASSERT_EQ(threaded.ProcessRequest(Device(3, "Ferrik Q"), DutyCycle("0.5")), 0);
  EXPECT_EQ(threaded.DeviceCount(), 1u);
  EXPECT_TRUE(Take().empty());
}

}  // namespace control_worker
}  // namespace kyvo::test
