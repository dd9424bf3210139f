// What the stand-in motor controller's bridge reports it does for each request, and the music
// tone it plays: read with its own mode, the rotor coasting meanwhile.
#include <gtest/gtest.h>

#include "capi/control_catalogue.h"
#include "capi/control_encoders.h"
#include "control_reader.h"
#include "motor_output.h"

namespace kyvo::simdevices::standins {
namespace {

namespace capi = vireon6::capi;

TEST(BridgeState, AToneIsReadWithItsOwnModeOnTheModelThatPlaysOne) {
  uint8_t data[8];
  uint8_t len = 0;
  ASSERT_EQ(capi::EncodeMusicTone(data, 8, &len, 440.0), 0);
  AppliedControl out;
  ASSERT_TRUE(ReadControlFrame(40, data, len, capi::ControlModel::FerrikQ, out));
  EXPECT_EQ(out.request, OutputRequest::MusicTone);
  EXPECT_EQ(out.controlMode, 27);  // MusicTone
  AppliedControl untouched;
  EXPECT_FALSE(ReadControlFrame(40, data, len, capi::ControlModel::FerrikQE, untouched));
  EXPECT_EQ(untouched.controlMode, 1);
}

TEST(BridgeState, TheBridgeSaysWhatTheOutputStageDoes) {
  MotorConfig config = ReadMotorConfig({});
  struct Case {
    const char* name;
    Drive drive;
    bool foc;
    bool brakeNeutral;
    BridgeState bridge;
    OutputStatus status;
  };
  const Case cases[] = {
      {"a voltage, field-oriented", {OutputRequest::Voltage, 6.0}, true, false, BridgeState::FocEasy,
       OutputStatus::Motoring},
      {"a duty cycle against the rotation, trapezoidal", {OutputRequest::DutyCycle, -0.5}, false, false,
       BridgeState::Trapezoidal, OutputStatus::DiscordantMotoring},
      {"a torque current", {OutputRequest::TorqueCurrent, 10.0}, true, false, BridgeState::FocTorque,
       OutputStatus::Motoring},
      {"neutral, coast", {OutputRequest::Neutral, 0.0}, false, false, BridgeState::Coast, OutputStatus::Off},
      {"neutral, brake", {OutputRequest::Neutral, 0.0}, false, true, BridgeState::Brake, OutputStatus::StaticBraking},
      {"a zero voltage, brake", {OutputRequest::Voltage, 0.0}, true, true, BridgeState::Brake,
       OutputStatus::StaticBraking},
      {"static brake", {OutputRequest::StaticBrake, 0.0}, false, false, BridgeState::Brake,
       OutputStatus::StaticBraking},
      {"coast, brake configured", {OutputRequest::Coast, 0.0}, false, true, BridgeState::Coast, OutputStatus::Off},
      // A tone turns the rotor no way, whatever the neutral mode.
      {"a tone, brake configured", {OutputRequest::MusicTone, 0.0}, false, true, BridgeState::MusicTone,
       OutputStatus::Off},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config.brakeNeutral = c.brakeNeutral;
    OutputStageState state;
    // A rotor turning at 10 rps, so a short brakes it.
    const AppliedOutput out = ApplyOutput(c.drive, {}, LimitState{}, config, true, 12.0, 10.0, state, 0.001);
    EXPECT_EQ(BridgeOf(out, c.drive.request, c.foc), c.bridge);
    EXPECT_EQ(out.status, c.status);
    Rotor rotor{0.0, 10.0};
    StepRotor(rotor, out, 1.0, 0.001);
    if (c.bridge == BridgeState::MusicTone || c.bridge == BridgeState::Coast) {
      EXPECT_NEAR(rotor.acceleration, -10.0 / motor_model::kCoastTimeConstantS, 1e-3) << "the rotor coasts";
    }
  }
  // Disabled, the stage rests with the neutral mode: a tone no longer plays.
  config.brakeNeutral = false;
  OutputStageState state;
  const AppliedOutput off =
      ApplyOutput({OutputRequest::MusicTone, 0.0}, {}, LimitState{}, config, false, 12.0, 0.0, state, 0.001);
  EXPECT_EQ(BridgeOf(off, OutputRequest::MusicTone, false), BridgeState::Coast);
}

}  // namespace
}  // namespace kyvo::simdevices::standins
