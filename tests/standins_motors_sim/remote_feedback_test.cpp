// What a stand-in motor controller makes of its feedback when a remote sensor's data can no
// longer be trusted (the sensor is not on the bus, stops sending, or is an encoder that sees no
// magnet): read through the device classes while the simulation states move the encoder.
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>

#include "configs/device_configurators.h"
#include "controls/control_requests.h"
#include "hardware/ferrik_q.h"
#include "hardware/rotalis.h"
// Before the test support, whose enable feed it declares.
#include "platform/runtime_state.h"
#include "motor_test_support.h"
#include "sim/sim_states.h"

// The test program is compiled as one translation unit: its own namespace keeps this file's
// names apart from its neighbours'.
namespace kyvo::test::remote_feedback {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
namespace hw = vireon6::hardware;
namespace sim = vireon6::sim;
using namespace units::literals;

// FeedbackSensorSource: the encoder read as it reports, fused with the rotor, synchronised once.
constexpr int kRemote = 1;
constexpr int kFused = 5;
constexpr int kSynced = 6;

class RemoteFeedback : public StandinMotors {};

enum class Loss { NeverOnTheBus, StopsSending, MagnetInvalid };

TEST_F(RemoteFeedback, LostRemoteDataRaisesTheFaultAndRestsOnlyALoopOnTheRemoteItself) {
  struct Case {
    const char* name;
    int source;
    Loss loss;
  };
  const Case cases[] = {
      {"remote, never on the bus", kRemote, Loss::NeverOnTheBus},
      {"remote, stops sending", kRemote, Loss::StopsSending},
      {"remote, no magnet", kRemote, Loss::MagnetInvalid},
      {"fused, never on the bus", kFused, Loss::NeverOnTheBus},
      {"fused, stops sending", kFused, Loss::StopsSending},
      {"fused, no magnet", kFused, Loss::MagnetInvalid},
      {"synced, never on the bus", kSynced, Loss::NeverOnTheBus},
      {"synced, stops sending", kSynced, Loss::StopsSending},
      {"synced, no magnet", kSynced, Loss::MagnetInvalid},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const int motorNumber = 1 + static_cast<int>(i);
    const int encoderNumber = 20 + static_cast<int>(i);
    Start(kFerrikQKind, motorNumber, "ferrik q");
    hw::FerrikQ motor{motorNumber, ""};
    // No device of any kind has the number of an encoder never on the bus (a device object would
    // bring its simulated twin).
    std::optional<hw::Rotalis> encoder;
    std::optional<sim::RotalisSimState> encoderState;
    if (c.loss != Loss::NeverOnTheBus) {
      Start(kRotalisKind, encoderNumber, "rotalis");
      encoder.emplace(encoderNumber, "");
      encoderState.emplace(*encoder, sim::ChassisReference::Aligned);
      ASSERT_EQ(encoderState->SetRawPosition(0.3_tr), StatusCode::OK);
    }
    // The fault flags every 10 ms, not every 250 ms: a read then never finds them stale.
    ASSERT_EQ(motor.GetFault_RemoteSensorDataInvalid(false).SetUpdateFrequency(100_Hz, kAnswer), StatusCode::OK);
    ASSERT_EQ(motor.GetStickyFault_RemoteSensorDataInvalid(false).SetUpdateFrequency(100_Hz, kAnswer),
              StatusCode::OK);
    configs::FeedbackConfigs feedback;
    feedback.FeedbackSensorSource = signals::FeedbackSensorSourceValue{c.source};
    feedback.FeedbackRemoteSensorID = encoderNumber;
    ASSERT_EQ(motor.GetConfigurator().Apply(feedback, kAnswer), StatusCode::OK);
    configs::Slot0Configs gains;
    gains.kP = 10.0;
    ASSERT_EQ(motor.GetConfigurator().Apply(gains, kAnswer), StatusCode::OK);
    const auto position = [&] { return motor.GetPosition().GetValue().value(); };
    const auto volts = [&] { return motor.GetMotorVoltage().GetValue().value(); };
    // Where the mechanism starts: the encoder's 0.3, or nothing heard (the rotor at 0).
    const double start = c.loss == Loss::NeverOnTheBus ? 0.0 : 0.3;
    ASSERT_TRUE(Reaches(position, start, 1e-3));

    // The encoder's data is lost; an encoder without its magnet still reports a position (which
    // moves here), one not to be trusted.
    if (c.loss == Loss::StopsSending) {
      ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kRotalisKind, encoderNumber), 0);
    } else if (c.loss == Loss::MagnetInvalid) {
      ASSERT_EQ(encoderState->SetMagnetHealth(signals::MagnetHealthValue{0}), StatusCode::OK);
      ASSERT_EQ(encoderState->SetRawPosition(0.45_tr), StatusCode::OK);
    }
    EXPECT_TRUE(WaitUntil([&] {
      return motor.GetFault_RemoteSensorDataInvalid().GetValue() &&
             motor.GetStickyFault_RemoteSensorDataInvalid().GetValue();
    })) << "fault " << motor.GetFault_RemoteSensorDataInvalid().GetValue();

    // A closed loop: on the remote source it rests, the position held where the encoder was last
    // valid and the rotor still; on a fused or synchronised one it goes on with the rotor and
    // reaches its target.
    const double rotor = motor.GetRotorPosition().GetValue().value();
    ASSERT_EQ(motor.SetControl(controls::PositionVoltage{0.5}), StatusCode::OK);
    if (c.source == kRemote) {
      // What must not happen: a stretch of time that a loaded machine only lengthens.
      EnabledFor(0.3);
      EXPECT_EQ(volts(), 0.0);
      EXPECT_EQ(motor.GetClosedLoopOutput().GetValue(), 0.0);
      EXPECT_NEAR(motor.GetRotorPosition().GetValue().value(), rotor, 1e-3);
      EXPECT_NEAR(position(), start, 1e-3);
    } else {
      EXPECT_TRUE(Reaches(position, 0.5, 0.01));
    }
    // An open-loop request drives as asked, whatever the sensor.
    ASSERT_EQ(motor.SetControl(controls::VoltageOut{2.0}), StatusCode::OK);
    EXPECT_TRUE(Reaches(volts, 2.0, 0.01));
    ASSERT_EQ(motor.SetControl(controls::NeutralOut{}), StatusCode::OK);

    // The magnet seen again: the fault goes, the sticky fault stays, and a remote source reads
    // the encoder again.
    if (c.loss == Loss::MagnetInvalid) {
      ASSERT_EQ(encoderState->SetMagnetHealth(signals::MagnetHealthValue{3}), StatusCode::OK);
      EXPECT_TRUE(WaitUntil([&] { return !motor.GetFault_RemoteSensorDataInvalid().GetValue(); }));
      EXPECT_TRUE(motor.GetStickyFault_RemoteSensorDataInvalid().GetValue());
      if (c.source == kRemote) {
        EXPECT_TRUE(Reaches(position, 0.45, 1e-3));
      }
    }
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

}  // namespace
}  // namespace kyvo::test::remote_feedback
