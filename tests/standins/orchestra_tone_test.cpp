// The music player's tone frames at the stand-in motor controllers: the frame goes to every
// motor controller of the device type and names the devices its tones are for; a device it names
// plays as a MusicTone request makes it play, until the tones stop.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "capi/control_encoders.h"
#include "capi/control_catalogue.h"
#include "control_reader.h"
#include "model_traits.h"
#include "standin_bus.h"
#include "standin_device.h"

namespace kyvo::simdevices::standins {
namespace orchestra_tone {

namespace capi = vireon6::capi;

constexpr int32_t kFerrikQKind = 4;
constexpr int32_t kFerrikQEKind = 7;
constexpr uint16_t kControlMode = 1799;
constexpr uint16_t kBridgeOutput = 1963;
constexpr double kModeMusicTone = 27;
constexpr double kModeNeutralOut = 1;
constexpr double kModeDutyCycle = 3;  // DutyCycleOut
constexpr double kBridgeMusicTone = 8;
constexpr double kBridgeCoast = 0;

// A tone frame's payload as the player packs it: up to three (device number, tone) slots.
std::array<uint8_t, 8> ToneFrame(const std::vector<std::pair<uint32_t, uint32_t>>& tones) {
  constexpr unsigned kSlot[] = {4, 24, 44};
  uint64_t word = uint64_t{tones.size()} << 2;
  for (size_t i = 0; i < tones.size(); ++i) {
    word |= uint64_t{tones[i].first & 0x3F} << kSlot[i];
    word |= uint64_t{tones[i].second & 0x3FFF} << (kSlot[i] + 6);
  }
  std::array<uint8_t, 8> bytes{};
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  return bytes;
}

TEST(OrchestraTone, AToneFrameIsForTheDevicesItNamesOnTheModelThatPlaysTones) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> tones;
    uint32_t number;
    uint8_t model;
    bool plays;
  };
  const Case cases[] = {
      {"the only tone", {{9, 440}}, 9, capi::ControlModel::FerrikQ, true},
      {"the second of two", {{3, 440}, {9, 660}}, 9, capi::ControlModel::FerrikQ, true},
      {"the third of three", {{3, 440}, {4, 660}, {9, 880}}, 9, capi::ControlModel::FerrikQ, true},
      // A silent track still plays to its devices: tone 0 is silence, not the end of the music.
      {"a silent tone", {{9, 0}}, 9, capi::ControlModel::FerrikQ, true},
      {"other devices only", {{3, 440}, {4, 660}, {5, 880}}, 9, capi::ControlModel::FerrikQ, false},
      {"the external-motor controller, which plays no tones", {{9, 440}}, 9, capi::ControlModel::FerrikQE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::array<uint8_t, 8> frame = ToneFrame(c.tones);
    AppliedControl out;
    out.controlMode = -5;  // untouched unless taken
    EXPECT_EQ(ReadToneFrame(frame.data(), 8, c.number, c.model, out), c.plays);
    EXPECT_EQ(out.controlMode, c.plays ? kModeMusicTone : -5);
    if (c.plays) {
      EXPECT_EQ(out.request, OutputRequest::MusicTone);
    }
  }
  // A device named in a slot beyond the frame's tone count is not named; nor is a short frame.
  std::array<uint8_t, 8> beyond = ToneFrame({{3, 440}, {9, 660}});
  beyond[0] = static_cast<uint8_t>((beyond[0] & ~0x0Cu) | 1u << 2);
  AppliedControl out;
  EXPECT_FALSE(ReadToneFrame(beyond.data(), 8, 9, capi::ControlModel::FerrikQ, out));
  EXPECT_FALSE(ReadToneFrame(ToneFrame({{9, 440}}).data(), 7, 9, capi::ControlModel::FerrikQ, out));
  EXPECT_FALSE(ReadToneFrame(nullptr, 8, 9, capi::ControlModel::FerrikQ, out));
}

class OrchestraToneDevice : public ::testing::Test {
 protected:
  OrchestraToneDevice() : q_(*FindModelTraits(kFerrikQKind), 9), other_(*FindModelTraits(kFerrikQKind), 10) {}

  // Every motor controller takes the frame; steps `ms`, the frame going out every 10 ms as the
  // player sends it.
  void Play(int ms, uint32_t number = 9) {
    const std::array<uint8_t, 8> frame = ToneFrame({{number, 440}});
    for (int t = 0; t < ms; t += 10) {
      for (StandinDevice* d : bus_.devices) {
        d->RobotFrame(StandinDevice::kToneFrameId, 8, frame.data(), &stepped::Accept);
      }
      bus_.Run(10);
    }
  }
  void SendDuty(StandinDevice& d, double duty) {
    bus_.Send(d, "DutyCycleOut", [duty](uint8_t* data, uint8_t capacity, uint8_t* length) {
      return capi::EncodeDutyCycleOut(data, capacity, length, false, false, false, false, false, false, duty, false);
    });
  }
  bool PlaysTone(const StandinDevice& d) const {
    return d.Signals().Get(kControlMode) == kModeMusicTone && d.Signals().Get(kBridgeOutput) == kBridgeMusicTone;
  }

  StandinDevice q_;
  StandinDevice other_;
  stepped::Bus bus_{{&q_, &other_}};
};

TEST_F(OrchestraToneDevice, ADeviceTheTonesNamePlaysUntilTheyStopThenRestsInNeutral) {
  bus_.Run(50);
  Play(300);
  EXPECT_TRUE(PlaysTone(q_));
  EXPECT_EQ(q_.Signals().Get(motor::kMotorVoltage), 0.0) << "a tone turns the rotor no way";
  EXPECT_EQ(other_.Signals().Get(kControlMode), kModeNeutralOut) << "a device the tones do not name";

  // The music paused or stopped: no more tones.
  bus_.Run(static_cast<int>(StandinDevice::kToneTimeoutMs) + 20);
  EXPECT_EQ(q_.Control().request, OutputRequest::Neutral);
  EXPECT_EQ(q_.Signals().Get(kControlMode), kModeNeutralOut);
  EXPECT_EQ(q_.Signals().Get(kBridgeOutput), kBridgeCoast);
}

TEST_F(OrchestraToneDevice, TheProgramsOwnRequestAfterTheTonesIsKeptWhenTheyStop) {
  bus_.Run(50);
  Play(100);
  ASSERT_TRUE(PlaysTone(q_));
  SendDuty(q_, 0.2);
  bus_.Run(static_cast<int>(StandinDevice::kToneTimeoutMs) + 100);
  EXPECT_EQ(q_.Signals().Get(kControlMode), kModeDutyCycle);
  EXPECT_NEAR(q_.Signals().Get(motor::kMotorVoltage), 0.2 * 12.0, 0.01);
}

TEST_F(OrchestraToneDevice, WhileDisabledATonePlaysOnlyWhereTheConfigurationAllowsIt) {
  const std::array<uint8_t, 8> frame = ToneFrame({{9, 440}});
  const auto playDisabled = [&](int ms) {
    for (int t = 0; t < ms; t += 10) {
      q_.RobotFrame(StandinDevice::kToneFrameId, 8, frame.data(), &stepped::Accept);
      for (int step = 0; step < 10; ++step) q_.Update(1, &stepped::Accept);
    }
  };
  playDisabled(100);
  EXPECT_EQ(q_.Signals().Get(kControlMode), 0.0) << "DisabledOutput";
  EXPECT_EQ(q_.Signals().Get(kBridgeOutput), kBridgeCoast);
  stepped::Configure(q_, {{2050, 1}});  // AllowMusicDurDisable
  playDisabled(100);
  EXPECT_TRUE(PlaysTone(q_));
  EXPECT_EQ(q_.Signals().Get(motor::kRobotEnable), 0.0) << "the robot is still disabled";
}

}  // namespace orchestra_tone
}  // namespace kyvo::simdevices::standins
