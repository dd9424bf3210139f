// A stand-in device through a firmware update, as the robot program beside it sees it: in its
// bootloader it drives nothing, takes none of the program's frames and sends no status frame
// (a follower of it rests); it comes back through a start that sends its reset flags first,
// keeping its configuration, its number and its name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "capi/control_encoders.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "model_traits.h"
#include "standin_bus.h"
#include "standin_device.h"

namespace kyvo::simdevices::standins {
namespace bootloader {

namespace capi = vireon6::capi;
namespace nw = vireon6::networking;

constexpr int32_t kFerrikQKind = 4;
constexpr uint32_t kResetFlagsFrame = 2;
constexpr uint16_t kStatorCurrentLimit = 1906;

struct Sent {
  uint32_t id;
  std::vector<uint8_t> data;
  uint32_t flags;
};
std::vector<Sent> g_frames;
int32_t Record(uint32_t id, uint32_t length, const void* data, uint32_t flags) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_frames.push_back({id, std::vector<uint8_t>(bytes, bytes + length), flags});
  return 0;
}

// A status frame of device `number` (of the motor controllers' device type): the CAN FD frames a
// device sends; its dynamic-id and diagnostic frames are classic ones.
bool IsStatusFrameOf(const Sent& f, uint32_t number) {
  return (f.flags & 1u) != 0 && (f.id & 0x3Fu) == number && ((f.id >> 24) & 0x1Fu) == 2u;
}

class BootloaderTest : public ::testing::Test {
 protected:
  BootloaderTest()
      : leader_(*FindModelTraits(kFerrikQKind), 5), follower_(*FindModelTraits(kFerrikQKind), 6) {
    g_frames.clear();
  }

  // Steps every device `ms` times 1 ms with the enable frame every 40 ms, recording what they send.
  void Run(int ms) {
    const uint8_t enable[8] = {0x35, 0x00, 0x80};
    for (int t = 0; t < ms; ++t) {
      for (StandinDevice* d : bus_.devices) {
        if (t % 40 == 0) d->RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Record);
        d->Update(1, &Record);
      }
    }
  }
  void SendDuty(double duty) {
    bus_.Send(leader_, "DutyCycleOut", [duty](uint8_t* data, uint8_t capacity, uint8_t* length) {
      return capi::EncodeDutyCycleOut(data, capacity, length, false, false, false, false, false, false, duty, false);
    });
  }
  void Follow(uint32_t leader) {
    bus_.Send(follower_, "Follower", [leader](uint8_t* data, uint8_t capacity, uint8_t* length) {
      return capi::EncodeFollower(data, capacity, length, static_cast<int32_t>(leader), 0);
    });
  }
  std::vector<uint8_t> Boot(std::vector<uint8_t> request) { return leader_.HandleBootloaderMessage(request); }
  // The configuration value the device answers a read with, raw.
  static int32_t ConfigValue(StandinDevice& d, uint16_t spn) {
    const std::vector<uint8_t> answer = d.HandleConfigMessage({0xC5, 0x02});
    for (size_t at = 6; at + 6 <= answer.size(); at += 6) {
      if ((answer[at] | answer[at + 1] << 8) != spn) continue;
      return static_cast<int32_t>(answer[at + 2] | answer[at + 3] << 8 | answer[at + 4] << 16 |
                                  static_cast<uint32_t>(answer[at + 5]) << 24);
    }
    ADD_FAILURE() << "no value " << spn;
    return 0;
  }

  StandinDevice leader_;
  StandinDevice follower_;
  stepped::Bus bus_{{&leader_, &follower_}};
};

TEST_F(BootloaderTest, InItsBootloaderADeviceIsSilentAndComesBackThroughAStartKeepingWhatItStores) {
  // The program's device: renumbered, named and configured by the desktop tool, driven at 0.2
  // and followed.
  ASSERT_EQ(leader_.HandleIdentityMessage({0xBD, 0x00, 7, 0xFF}), (std::vector<uint8_t>{0xFD}));
  ASSERT_EQ(leader_.HandleIdentityMessage({0xC7, 0x00, 0x03, 'a', 'r', 'm'}), (std::vector<uint8_t>{0x07}));
  stepped::Configure(leader_, {{kStatorCurrentLimit, stepped::FloatRaw(37.0f)}});
  SendDuty(0.2);
  Follow(7);
  Run(300);
  ASSERT_NEAR(leader_.Signals().Get(motor::kMotorVoltage), 2.4, 0.01);
  ASSERT_NEAR(follower_.Signals().Get(motor::kMotorVoltage), 2.4, 0.01);
  const uint32_t restarts = leader_.Restarts();

  ASSERT_EQ(Boot({0xB9}), (std::vector<uint8_t>{0xF9}));
  ASSERT_TRUE(leader_.InBootloader());
  g_frames.clear();
  SendDuty(0.2);  // the program keeps sending its request, and enable
  Run(300);
  SendDuty(0.2);
  Run(1);
  for (const Sent& f : g_frames) EXPECT_FALSE(IsStatusFrameOf(f, 7)) << std::hex << f.id;
  EXPECT_FALSE(leader_.Enabled());
  EXPECT_EQ(leader_.Control().request, OutputRequest::Neutral);
  EXPECT_EQ(leader_.Signals().Get(motor::kMotorVoltage), 0.0) << "it drives nothing";
  EXPECT_EQ(follower_.Signals().Get(motor::kMotorVoltage), 0.0) << "its follower rests";

  // Flashed and started: its reset flags go out before any other status frame.
  ASSERT_EQ(Boot({0xB7}), (std::vector<uint8_t>{0xF7}));
  ASSERT_EQ(Boot({0xB1, 0x00, 0x00, 0x40, 0x00, 0xAB, 0xCD}), (std::vector<uint8_t>{0xF1}));
  ASSERT_EQ(Boot({0xB5}).at(1), 1) << "a valid application";
  ASSERT_EQ(Boot({0xB8}), (std::vector<uint8_t>{0xF8}));
  EXPECT_TRUE(leader_.InBootloader()) << "the answer goes out before the start";
  g_frames.clear();
  Run(1);
  EXPECT_FALSE(leader_.InBootloader());
  EXPECT_EQ(leader_.Restarts(), restarts + 2);
  const auto firstStatus = std::find_if(g_frames.begin(), g_frames.end(), [](const Sent& f) { return IsStatusFrameOf(f, 7); });
  ASSERT_NE(firstStatus, g_frames.end());
  EXPECT_EQ(firstStatus->id, nw::FrameArbitrationId(kResetFlagsFrame, leader_.Traits().modelCode, 7));
  const nw::FrameDecoder decoder(nw::FrameDecoder::kFdFrameFlag | firstStatus->id, firstStatus->data.data(),
                                 firstStatus->data.size());
  EXPECT_EQ(decoder.DecodeSignal(kResetFlagsFrame, kSpnResetFlags, nullptr, nullptr), StandinDevice::kPowerOnReset);

  EXPECT_EQ(leader_.DeviceNumber(), 7u);
  EXPECT_EQ(leader_.Name(), "arm");
  EXPECT_EQ(ConfigValue(leader_, kStatorCurrentLimit), stepped::FloatRaw(37.0f));
  // The program's next request drives it again, and its follower with it.
  SendDuty(0.2);
  Run(300);
  EXPECT_NEAR(leader_.Signals().Get(motor::kMotorVoltage), 2.4, 0.01);
  EXPECT_NEAR(follower_.Signals().Get(motor::kMotorVoltage), 2.4, 0.01);
}

TEST_F(BootloaderTest, APowerOnStartsTheApplicationItHoldsAndStaysInTheBootloaderWithoutOne) {
  ASSERT_EQ(Boot({0xB9}), (std::vector<uint8_t>{0xF9}));
  leader_.Start();
  EXPECT_FALSE(leader_.InBootloader()) << "the application it held runs";

  ASSERT_EQ(Boot({0xB9}), (std::vector<uint8_t>{0xF9}));
  ASSERT_EQ(Boot({0xB7}), (std::vector<uint8_t>{0xF7}));  // erased, nothing written
  leader_.Start();
  EXPECT_TRUE(leader_.InBootloader());
  g_frames.clear();
  leader_.SendStartFrame(&Record);
  Run(100);
  for (const Sent& f : g_frames) EXPECT_FALSE(IsStatusFrameOf(f, 5)) << std::hex << f.id;
  EXPECT_EQ(Boot({0xBB}), (std::vector<uint8_t>{0xFB, 0x00})) << "the bootloader answers";
}

// The update restarts the firmware, not the world: what the simulation gave the device's inputs
// (a magnet's angle, a target's distance, the battery, a turning rotor) reads the same after it.
TEST(FirmwareUpdateOfTheWorld, WhatTheSimulationGaveTheInputsStaysGiven) {
  struct Case {
    int32_t kind;
    const char* input;
    double value;
    uint16_t spn;
  };
  const Case cases[] = {
      {5, "RawPosition", 0.3, 1954},   // Rotalis: absolute position from the magnet
      {8, "Distance", 1.25, 2140},     // Farsel: the target's distance
      {8, "SupplyVoltage", 9.0, 2139}, // Farsel: the battery
  };
  const auto drop = [](uint32_t, uint32_t, const void*, uint32_t) -> int32_t { return 0; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    StandinDevice d(*FindModelTraits(c.kind), 3);
    ASSERT_EQ(d.SetPhysicsInput(c.input, c.value), 0);
    for (int i = 0; i < 20; ++i) d.Update(1, drop);
    const double before = d.Signals().Get(c.spn);
    ASSERT_EQ(d.HandleBootloaderMessage({0xB9}), (std::vector<uint8_t>{0xF9}));
    ASSERT_EQ(d.HandleBootloaderMessage({0xB7}), (std::vector<uint8_t>{0xF7}));
    ASSERT_EQ(d.HandleBootloaderMessage({0xB1, 0x00, 0x00, 0x40, 0x00, 0xAB, 0xCD}), (std::vector<uint8_t>{0xF1}));
    ASSERT_EQ(d.HandleBootloaderMessage({0xB5}).at(1), 1);
    ASSERT_EQ(d.HandleBootloaderMessage({0xB8}), (std::vector<uint8_t>{0xF8}));
    for (int i = 0; i < 20; ++i) d.Update(1, drop);
    ASSERT_FALSE(d.InBootloader());
    EXPECT_NEAR(d.Signals().Get(c.spn), before, 1e-6) << "after a firmware update";
  }
  // A rotor the simulation turns keeps turning through the restart.
  StandinDevice motor(*FindModelTraits(kFerrikQKind), 3);
  ASSERT_EQ(motor.SetPhysicsInput("RotorVelocity", 20.0), 0);
  for (int i = 0; i < 20; ++i) motor.Update(1, drop);
  ASSERT_EQ(motor.HandleBootloaderMessage({0xB9}), (std::vector<uint8_t>{0xF9}));
  ASSERT_EQ(motor.HandleBootloaderMessage({0xB8}), (std::vector<uint8_t>{0xF8}));
  for (int i = 0; i < 20; ++i) motor.Update(1, drop);
  ASSERT_FALSE(motor.InBootloader());
  EXPECT_NEAR(motor.Signals().Get(motor::kRotorVelocity), 20.0, 0.5);
}

}  // namespace bootloader
}  // namespace kyvo::simdevices::standins
