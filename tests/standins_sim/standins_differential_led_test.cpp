// Differential and LED control requests from the tools library's exports to the stand-in
// devices behind the simulation engine, which the test steps itself.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "capi/control_dispatch.h"
#include "capi/control_exports.h"
#include "platform/can/network_state_manager.h"
#include "standin_lookup.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test {
namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::canframe_t;
namespace capi = vireon6::capi;
namespace standins = kyvo::simdevices::standins;

constexpr int32_t kFerrikQKind = 4;
constexpr int32_t kGlowenKind = 10;

class StandinsDifferentialLed : public SteppedEngineTest {
 protected:
  void TearDown() override {
    // The network state manager is a single shared instance that would outlive the test, so it is
    // disposed of here, before the base fixture clears the engine.
    vireon::platform::can::NetworkStateManager::DisposeInstance();
    SteppedEngineTest::TearDown();
  }
  // The shift binds tighter than the OR, so the model code sits above a six-bit device number:
  // number 1 with model code 2 gives 1 + 128 = 129. A number above 63 would run into the model
  // bits.
  static uint32_t Hash(uint32_t number, uint16_t model) { return number | uint32_t{model} << 6; }
  static double Physics(DeviceType type, uint32_t number, const char* name) {
    // Starting from NaN makes the caller's comparison fail as well when the read leaves the value
    // unset, since NaN is near or equal to nothing.
    double v = NAN;
    EXPECT_EQ(Engine().GetPhysicsValue(type, number, name, &v), 0) << name;
    return v;
  }
};

TEST_F(StandinsDifferentialLed, CompoundRequestReachesTheLeaderAsOneFrameAndTheFollowerFollows) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), 0);
  const uint32_t leader = Hash(1, capi::kModelFerrikQ);
  const uint32_t follower = Hash(2, capi::kModelFerrikQ);
  // Registered before the first request, so that the frames of both requests below can be counted.
  auto listener = Engine().RegisterNetworkListener();

  ASSERT_EQ(c_kyvo_vireon6_RequestControlDifferentialFollower("", follower, 1, 0, 0.0), 0);
  // Average duty cycle 0.5, difference 0.25.
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDiff_DutyCycleOut_Open("", leader, false, false, false, false, false, false,
                                                                0.0, 0.5, 0.25, false, false, false, false, false,
                                                                false, false, false),
            0);
  std::vector<canframe_t> compound;
  canframe_t frames[64];
  uint32_t n = 0;
  while (listener.receive(listener.id, frames, 64, &n, 0) == 0 && n > 0) {
    for (uint32_t i = 0; i < n; ++i) {
      // The follower's own request is on the bus too; only frames with the leader's control
      // identifier count.
      if (frames[i].arbId == capi::ControlArbitrationId(leader, 36)) compound.push_back(frames[i]);
    }
  }
  ASSERT_EQ(compound.size(), 1u) << "both requests travel in one frame";
  EXPECT_EQ(compound[0].len, 18);
  Engine().DeregisterNetworkListener(listener);

  const standins::StandinDevice* lead = standins::FindStandinDevice(kFerrikQKind, 1);
  ASSERT_NE(lead, nullptr);
  EXPECT_EQ(lead->Control().request, standins::OutputRequest::DutyCycle);
  EXPECT_NEAR(lead->Control().output, 0.5, 1e-4);
  EXPECT_NEAR(lead->Control().differential, 0.25, 1e-4);
  EXPECT_EQ(standins::FindStandinDevice(kFerrikQKind, 2)->Control().leader, 1);

  // Long enough for the motors to run up out of the factory current limits.
  Run(1000, true);
  // On a 12 V supply the leader puts out (0.5 + 0.25) x 12 = 9 V and the follower (0.5 - 0.25) x
  // 12 = 3 V.
  EXPECT_NEAR(Physics(DeviceType::FerrikQ, 1, "MotorVoltage"), 9.0, 0.01) << "average plus difference";
  EXPECT_NEAR(Physics(DeviceType::FerrikQ, 2, "MotorVoltage"), 3.0, 0.01) << "average less difference";

  // A differential request acts as its single twin: the average output, here with no difference.
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDifferentialVoltage("", leader, false, 1, false, false, false, false, 0.0, 6.0,
                                                             0.5, false, false),
            0);
  Run(10, true);
  EXPECT_NEAR(Physics(DeviceType::FerrikQ, 1, "MotorVoltage"), 6.0, 0.01);
  // The follower moves from 3 V to the leader's 6 V without a new request of its own: it still
  // follows, and the earlier difference of 0.25 is gone.
  EXPECT_NEAR(Physics(DeviceType::FerrikQ, 2, "MotorVoltage"), 6.0, 0.01);
}

TEST_F(StandinsDifferentialLed, LedControllerKeepsWhatEachRequestSetPerSlot) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Glowen, 3), 0);
  const uint32_t glowen = Hash(3, capi::kModelGlowen);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlModulateVBatOut("", glowen, 0.0, 0.75), 0);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlSolidColor("", glowen, 0, 30, 0, 255, 0, 0, 0.0), 0);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlColorFlowAnimation("", glowen, 0, 59, 0, 255, 255, 255, 0.0, 30.0, 0, 1), 0);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlTwinkleAnimation("", glowen, 10, 20, 7, 0, 0, 255, 0.0, 0.5, 100.0, 0), 0);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlRgbFadeAnimation("", glowen, 0, 5, 4, 0.0, 0.2, 100.0), 0);

  const standins::StandinDevice* device = standins::FindStandinDevice(kGlowenKind, 3);
  ASSERT_NE(device, nullptr);
  // Held by reference, so the checks after the empty request see the device's current state
  // without another lookup.
  const standins::LedControllerState& leds = device->Leds();
  EXPECT_EQ(leds.vbatModulation, 0.75);
  EXPECT_TRUE(leds.solid.set);
  EXPECT_EQ(leds.solid.endIndex, 30);
  EXPECT_EQ(leds.solid.green, 255);
  EXPECT_EQ(leds.slots[0].type, 1);
  // 30 frames a second is 33.3 ms a frame, kept as whole milliseconds.
  EXPECT_EQ(leds.slots[0].framePeriodMs, 33);
  EXPECT_EQ(leds.slots[0].direction, 1);
  EXPECT_EQ(leds.slots[7].type, 8);
  EXPECT_EQ(leds.slots[7].startIndex, 10);
  // The slot keeps 127 for the 255 sent, whereas the solid colour above keeps its 255 in full.
  EXPECT_EQ(leds.slots[7].blue, 127);
  EXPECT_EQ(leds.slots[7].twinkleCode, 4);
  EXPECT_EQ(leds.slots[4].type, 5);
  // The requested brightness of 0.2 is kept on a scale of 255: 0.2 x 255 = 51.
  EXPECT_EQ(leds.slots[4].brightness, 51);
  // The request is kept; the output follows it only in the Modulated output mode (On by default).
  EXPECT_EQ(Physics(DeviceType::Glowen, 3, "VBatModulation"), 1.0);

  // A slot beyond 7 reaches nothing; the empty request clears its slot only.
  EXPECT_EQ(c_kyvo_vireon6_RequestControlEmptyAnimation("", glowen, 8, 0.0), StatusCode::InvalidParamValue);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlEmptyAnimation("", glowen, 0, 0.0), 0);
  EXPECT_FALSE(leds.slots[0].running);
  EXPECT_TRUE(leds.slots[7].running);
  // Slot 4 animates LEDs 0 to 5, inside the 0 to 59 that slot 0 had; clearing goes by slot and not
  // by LED range.
  EXPECT_TRUE(leds.slots[4].running);
  EXPECT_TRUE(leds.solid.set);
}

}  // namespace
}  // namespace kyvo::test
