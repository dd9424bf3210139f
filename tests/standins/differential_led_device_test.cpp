// Stand-in devices stepped by the test: two motor controllers of a differential mechanism, and
// the LED controller keeping what each of its slots was told.
#include <gtest/gtest.h>

#include <vector>

#include "capi/control_encoders.h"
#include "standin_bus.h"

namespace kyvo::simdevices::standins {
namespace {

namespace capi = vireon6::capi;
using stepped::Bus;

double MotorVolts(const StandinDevice& d) { return d.Signals().Get(motor::kMotorVoltage); }

// Turns the current limits off: the volts asked for are applied at once, whatever current a
// motor starting or reversing would draw.
void WithoutCurrentLimits(StandinDevice& d) { stepped::Configure(d, {{1907, 0}, {1909, 0}}); }

TEST(DifferentialDevices, LeaderDrivesAveragePlusDifferenceFollowerAverageLessDifference) {
  StandinDevice leader(*FindModelTraits(4), 1);
  StandinDevice follower(*FindModelTraits(4), 2);
  Bus bus{{&leader, &follower}};
  WithoutCurrentLimits(leader);
  WithoutCurrentLimits(follower);
  bus.Send(follower, 23, [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeDifferentialFollower(d, c, l, 1, 0); });
  // Average 0.5, difference 0.25 of a 12 V supply.
  bus.Send(leader, 36, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDiff_DutyCycleOut_Open(d, c, l, false, false, false, false, false, false, 0.5, 0.25, false,
                                              false, false, false, false, false, false, false);
  });
  bus.Run(100);
  EXPECT_NEAR(MotorVolts(leader), 9.0, 0.01);
  EXPECT_NEAR(MotorVolts(follower), 3.0, 0.01);
  EXPECT_EQ(follower.Control().leader, 1);
  EXPECT_EQ(follower.Signals().Get(motor::kControlMode), 23) << "it runs as a follower";

  // Opposed: the follower turns the other way. A new leader frame is followed at once.
  bus.Send(follower, 23, [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeDifferentialFollower(d, c, l, 1, 1); });
  bus.Send(leader, 37, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDiff_VoltageOut_Open(d, c, l, false, false, false, false, false, false, 4.0, -2.0, false,
                                            false, false, false, false, false, false, false);
  });
  bus.Run(10);
  EXPECT_NEAR(MotorVolts(leader), 2.0, 0.01);
  EXPECT_NEAR(MotorVolts(follower), -6.0, 0.01);

  // A single request on the leader has no difference: both drive the same.
  bus.Send(leader, 6, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeVoltageOut(d, c, l, false, false, false, false, false, false, 5.0, false);
  });
  bus.Run(10);
  EXPECT_NEAR(MotorVolts(leader), 5.0, 0.01);
  EXPECT_NEAR(MotorVolts(follower), -5.0, 0.01);

  // A plain request ends the following; the leader's frames no longer move the follower.
  bus.Send(follower, 3, [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeNeutralOut(d, c, l, false); });
  bus.Send(leader, 6, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeVoltageOut(d, c, l, false, false, false, false, false, false, 7.0, false);
  });
  bus.Run(10);
  EXPECT_EQ(follower.Control().leader, -1);
  EXPECT_EQ(MotorVolts(follower), 0.0);
}

TEST(DifferentialDevices, FollowerOfASilentLeaderRests) {
  StandinDevice follower(*FindModelTraits(7), 2);
  Bus bus{{&follower}};
  stepped::Configure(follower, {{2366, 1}});  // a motor arranged (Tavik_JST): it could drive
  bus.Send(follower, 23, [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeDifferentialStrictFollower(d, c, l, 9); });
  bus.Run(50);
  EXPECT_EQ(follower.Control().leader, 9);
  EXPECT_EQ(MotorVolts(follower), 0.0);
}

TEST(LedControllerDevice, KeepsWhatEachRequestSetPerSlot) {
  StandinDevice glowen(*FindModelTraits(10), 4);
  Bus bus{{&glowen}};
  bus.Send(glowen, 174, [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeModulateVBatOut(d, c, l, 0.5); });
  bus.Send(glowen, 175, [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeSolidColor(d, c, l, 0, 7, 255, 128, 0, 300); });
  bus.Send(glowen, 176 + 2, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeLarsonAnimation(d, c, l, 8, 40, 2, 255, 0, 64, 25.0, 255, 5, 1);
  });
  bus.Send(glowen, 176 + 5, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeFireAnimation(d, c, l, 0, 60, 5, 1, 0.5, 0.6, 0.3, 60.0);
  });
  const LedControllerState& leds = glowen.Leds();
  EXPECT_EQ(leds.vbatModulation, 0.5);
  // The request is kept; the output follows it only in the Modulated output mode (On by default).
  EXPECT_EQ(glowen.Signals().Get(glowen::kVBatModulation), 1.0);
  double v = 0;
  EXPECT_EQ(glowen.GetPhysicsValue("VBatModulation", &v), 0);
  EXPECT_EQ(v, 1.0);
  EXPECT_TRUE(leds.solid.set);
  EXPECT_EQ(leds.solid.endIndex, 7);
  EXPECT_EQ(leds.solid.red, 255);
  EXPECT_EQ(leds.solid.green, 128);
  EXPECT_EQ(leds.solid.white, 255);

  const LedAnimation& larson = leds.slots[2];
  EXPECT_TRUE(larson.running);
  EXPECT_EQ(larson.type, 3);
  EXPECT_EQ(larson.startIndex, 8);
  EXPECT_EQ(larson.endIndex, 40);
  EXPECT_EQ(larson.framePeriodMs, 40);
  EXPECT_EQ(larson.red, 127);
  EXPECT_EQ(larson.blue, 32);
  EXPECT_EQ(larson.white, 31);
  EXPECT_EQ(larson.size, 5);
  EXPECT_EQ(larson.bounceMode, 1);
  const LedAnimation& fire = leds.slots[5];
  EXPECT_EQ(fire.type, 2);
  EXPECT_EQ(fire.brightness, 128);
  EXPECT_EQ(fire.sparking, 153);
  EXPECT_EQ(fire.cooling, 77);
  EXPECT_EQ(fire.direction, 1);
  EXPECT_EQ(fire.framePeriodMs, 17);
  for (uint32_t slot : {0u, 1u, 3u, 4u, 6u, 7u}) EXPECT_FALSE(leds.slots[slot].running) << slot;

  // The empty request clears its own slot only.
  bus.Send(glowen, 176 + 2, [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeEmptyAnimation(d, c, l, 2); });
  EXPECT_FALSE(leds.slots[2].running);
  EXPECT_TRUE(leds.slots[5].running);
  EXPECT_TRUE(leds.solid.set);
  // Motor requests mean nothing to it.
  bus.Send(glowen, 5, [](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDutyCycleOut(d, c, l, false, false, false, false, false, false, 0.5, false);
  });
  EXPECT_EQ(glowen.Control().request, OutputRequest::Neutral);
  glowen.Start();
  EXPECT_FALSE(glowen.Leds().slots[5].running) << "a restart forgets the slots";
  EXPECT_EQ(glowen.Leds().vbatModulation, 0.0);
}

}  // namespace
}  // namespace kyvo::simdevices::standins
