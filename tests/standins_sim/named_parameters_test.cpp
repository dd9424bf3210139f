// The control exports called from C by the names and in the order their header gives the
// parameters (named_parameters.c): each field arrives at the stand-in device as the field of
// that name.
#include <gtest/gtest.h>

#include "capi/control_dispatch.h"
#include "named_parameters.h"
#include "platform/can/network_state_manager.h"
#include "standin_lookup.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test {
namespace {

namespace capi = vireon6::capi;
namespace standins = kyvo::simdevices::standins;

class NamedParameters : public SteppedEngineTest {
 protected:
  void TearDown() override {
    vireon::platform::can::NetworkStateManager::DisposeInstance();
    SteppedEngineTest::TearDown();
  }
  static uint32_t Hash(uint32_t number, uint16_t model) { return number | uint32_t{model} << 6; }
};

TEST_F(NamedParameters, EachFieldArrivesWhereItsNameSays) {
  constexpr int32_t kFerrikQKind = 4;
  constexpr int32_t kGlowenKind = 10;
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Glowen, 3), 0);

  // The flags: each one as its name says, the output as a duty cycle of 0.25.
  ASSERT_EQ(NamedDutyCycleOut(Hash(1, capi::kModelFerrikQ)), 0);
  const standins::StandinDevice* motor = standins::FindStandinDevice(kFerrikQKind, 1);
  ASSERT_NE(motor, nullptr);
  const standins::AppliedControl& duty = motor->Control();
  EXPECT_EQ(duty.request, standins::OutputRequest::DutyCycle);
  EXPECT_NEAR(duty.output, 0.25, 1e-4);
  EXPECT_FALSE(duty.foc) << "EnableFOC";
  EXPECT_TRUE(duty.flags.overrideNeutral) << "OverrideBrakeDurNeutral";
  EXPECT_FALSE(duty.flags.limitForwardMotion) << "LimitForwardMotion";
  EXPECT_TRUE(duty.flags.limitReverseMotion) << "LimitReverseMotion";
  EXPECT_FALSE(duty.flags.ignoreHardwareLimits) << "IgnoreHardwareLimits";
  EXPECT_TRUE(duty.flags.ignoreSoftwareLimits) << "IgnoreSoftwareLimits";

  // The enumeration: Opposed, following device 1.
  ASSERT_EQ(NamedFollower(Hash(2, capi::kModelFerrikQ), 1), 0);
  const standins::StandinDevice* follower = standins::FindStandinDevice(kFerrikQKind, 2);
  ASSERT_NE(follower, nullptr);
  EXPECT_EQ(follower->Control().follows, standins::Follows::Output);
  EXPECT_EQ(follower->Control().leader, 1) << "LeaderID";
  EXPECT_TRUE(follower->Control().opposed) << "MotorAlignment";
  EXPECT_FALSE(follower->Control().strict);

  // The LED animation in its slot, each component and number in its place (the frame carries
  // 7-bit red, green and blue and 5-bit white, and the frame rate as a period).
  ASSERT_EQ(NamedLarsonAnimation(Hash(3, capi::kModelGlowen)), 0);
  const standins::StandinDevice* glowen = standins::FindStandinDevice(kGlowenKind, 3);
  ASSERT_NE(glowen, nullptr);
  const standins::LedAnimation& larson = glowen->Leds().slots[2];
  EXPECT_TRUE(larson.running) << "Slot";
  EXPECT_EQ(larson.type, 3);
  EXPECT_EQ(larson.startIndex, 8) << "LEDStartIndex";
  EXPECT_EQ(larson.endIndex, 40) << "LEDEndIndex";
  EXPECT_EQ(larson.red, 127) << "ColorRed";
  EXPECT_EQ(larson.green, 0) << "ColorGreen";
  EXPECT_EQ(larson.blue, 32) << "ColorBlue";
  EXPECT_EQ(larson.white, 31) << "ColorWhite";
  EXPECT_EQ(larson.size, 5) << "Size";
  EXPECT_EQ(larson.bounceMode, 1) << "BounceMode";
  EXPECT_EQ(larson.framePeriodMs, 40) << "FrameRate";
  for (uint32_t slot : {0u, 1u, 3u, 4u, 5u, 6u, 7u}) EXPECT_FALSE(glowen->Leds().slots[slot].running) << slot;
}

}  // namespace
}  // namespace kyvo::test
