#pragma once
// Where a stand-in motor controller's mechanism is, as its feedback sensor reports it: the
// position and velocity its closed loops, limits and status signals use. The sensor is the
// rotor's own, another device's on the bus as that device reports it (an encoder, an inertial
// unit's angle, an input module's pulse-width or quadrature input), the rotor fused with or
// synchronised to such a device's position, or a sensor on the external controller's data port.
#include <cstdint>

#include "closed_loop.h"
#include "motor_config.h"
#include "status_frames.h"

namespace kyvo::simdevices::standins {

enum class FeedbackKind : uint8_t {
  Rotor,       // the rotor (the commutation sensor of the external controller)
  Remote,      // another device's position and velocity as it reports them
  Fused,       // the rotor's motion, kept on another device's position
  Synced,      // the rotor's motion from another device's position taken once
  Quadrature,  // the data port's quadrature input
  PulseWidth,  // the data port's pulse-width input
};

// What a feedback sensor source names: the kind of sensor and, for one on another device, that
// device (simulation device kind and number) and the signals read from it.
struct FeedbackSource {
  FeedbackKind kind = FeedbackKind::Rotor;
  int32_t remoteKind = 0;
  int32_t remoteNumber = -1;  // -1: the source takes no other device
  uint16_t positionSpn = 0;
  uint16_t velocitySpn = 0;
  // The remote's health signal, which reads 0 while the remote's own data is invalid (an
  // encoder that sees no magnet); 0: the remote tells none.
  uint16_t healthSpn = 0;
  double unitsPerRotation = 1.0;  // what the remote's signals count per rotation (360 degrees)
  bool absolute = false;          // the remote's position is within one rotation
  bool operator==(const FeedbackSource&) const = default;
};

// The source `config` chooses on a motor controller of simulation device kind `deviceKind`:
// FeedbackSensorSource on the integrated one, ExternalFeedbackSensorSource on the external one.
// A value the model does not know is the rotor.
FeedbackSource FeedbackSourceOf(int32_t deviceKind, const MotorConfig& config) noexcept;

// The remote sensor a differential sensor source (DifferentialSensorSource, on either model)
// names with DifferentialRemoteSensorID: an encoder's position, an inertial unit's yaw, pitch or
// roll, an input module's pulse-width or quadrature input, read as the feedback sources read
// them. Disabled and the partner motor controller, which the pair's own sensors measure, name
// none (remoteNumber -1).
FeedbackSource DifferentialSourceOf(const MotorConfig& config) noexcept;

// The remote's data counts while the remote is heard (`remote`: its signals while it is heard,
// else null) and does not say it is invalid (an encoder that sees no magnet).
bool RemoteDataValid(const FeedbackSource& source, const SignalStore* remote) noexcept;

// A remote sensor's position and velocity in its rotations, as `remote` (its signals while it is
// heard, else null) reports them; while its data is not valid, `held`, where it was last valid,
// not moving. `held` keeps the last valid reading.
Axis MeasureRemote(const FeedbackSource& source, const SignalStore* remote, Axis& held) noexcept;

// The rotor, in the motor's own direction.
struct RotorMotion {
  double position = 0.0;
  double velocity = 0.0;
  double acceleration = 0.0;
};

// What the sensor keeps between measurements: the source it measured for (another starts
// afresh), the rotor's position then, a fused or synchronised position in sensor rotations and
// whether another device's position has been taken into it, the last remote reading (held while
// the remote's data is invalid), and the mechanism's last velocity and acceleration.
struct FeedbackState {
  FeedbackSource source;
  bool started = false;
  bool seeded = false;
  double rotor = 0.0;
  double sensor = 0.0;
  Axis held;
  double velocity = 0.0;
  double acceleration = 0.0;
};

// Where the mechanism is; whether the data of the remote device the source takes is invalid (the
// remote is not heard, or says its data is invalid), and whether the position is therefore held
// where the remote was last valid rather than measured (a remote source's; a fused or
// synchronised one goes on with the rotor).
struct FeedbackReading {
  Axis mechanism;
  double acceleration = 0.0;
  bool remoteInvalid = false;
  bool held = false;
};

// One measurement of the mechanism by `source` under `config`: the rotor `rotor`, the signals of
// the remote device while it is heard (null when it is not; its data is valid while its health
// signal, if it has one, is not 0), the device's own signals (the data port's inputs) and
// `positionOffset`, what position writes added. `dt`, the time since the last measurement that
// took time, is 0 for another look within the same step (the acceleration of a sensor that
// reports none is the change of its velocity over the steps).
FeedbackReading MeasureFeedback(const FeedbackSource& source, const MotorConfig& config, const RotorMotion& rotor,
                                const SignalStore* remote, const SignalStore& own, double positionOffset,
                                FeedbackState& state, double dt);

// The rotor's position given anew rather than moved to (the simulation's first word on where the
// rotor is, `rotorPosition` in the motor's own direction): a fused or synchronised position
// counts the rotor's motion from there, not the jump to it.
void PlaceRotor(FeedbackState& state, double rotorPosition) noexcept;

}  // namespace kyvo::simdevices::standins
