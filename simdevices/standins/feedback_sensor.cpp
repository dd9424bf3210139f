#include "feedback_sensor.h"

#include <algorithm>
#include <cmath>

#include "sensor_models.h"

namespace kyvo::simdevices::standins {

namespace {

// Simulation device kinds of the remote sensors.
constexpr int32_t kKindRotalis = 5;
constexpr int32_t kKindOstrel2 = 6;
constexpr int32_t kKindFerrikQE = 7;
constexpr int32_t kKindPindra = 9;

// The signals read from them: the encoder's position (moved by its position writes), absolute
// position and velocity; the inertial unit's angles and its turn rates about the world's axes,
// in degrees; the input module's pulse-width and quadrature inputs.
constexpr uint16_t kRotalisVelocity = 1952;
constexpr uint16_t kRotalisPosition = 1953;
constexpr uint16_t kRotalisAbsolutePosition = 1954;
constexpr uint16_t kRotalisMagnetHealth = 1959;  // 0 Magnet_Invalid: its position is not to be trusted
constexpr uint16_t kOstrel2Yaw = 949;
constexpr uint16_t kOstrel2Pitch = 950;
constexpr uint16_t kOstrel2Roll = 951;
constexpr uint16_t kOstrel2RateX = 967;
constexpr uint16_t kOstrel2RateY = 968;
constexpr uint16_t kOstrel2RateZ = 969;
constexpr double kDegreesPerRotation = 360.0;
constexpr uint16_t kPindraPwm1Position = 2434;
constexpr uint16_t kPindraPwm1Velocity = 2436;
constexpr uint16_t kPindraPwm2Position = 2438;
constexpr uint16_t kPindraPwm2Velocity = 2595;
constexpr uint16_t kPindraQuadraturePosition = 2427;
constexpr uint16_t kPindraQuadratureVelocity = 2605;

// The external controller's data port: the raw quadrature signals count rotations of 4096 edges
// (the edges the simulation passes, divided by 4096), the raw pulse-width ones the sensor's
// angle as it sees it.
constexpr uint16_t kRawQuadraturePosition = 2633;
constexpr uint16_t kRawQuadratureVelocity = 2634;
constexpr uint16_t kRawPulseWidthPosition = 2635;
constexpr uint16_t kRawPulseWidthVelocity = 2636;
constexpr double kRawQuadratureEdges = 4096.0;

// FeedbackSensorSourceValue and ExternalFeedbackSensorSourceValue share their numbers.
enum SourceValue : int32_t {
  kRotorSensor = 0,
  kRemoteRotalis = 1,
  kRemoteOstrel2Yaw = 2,
  kRemoteOstrel2Pitch = 3,
  kRemoteOstrel2Roll = 4,
  kFusedRotalis = 5,
  kSyncRotalis = 6,
  kQuadrature = 7,  // the external controller's only
  kPulseWidth = 8,  // the external controller's only
  kRemotePindraPwm1 = 9,
  kRemotePindraPwm2 = 10,
  kRemotePindraQuadrature = 11,
  kFusedPindraPwm1 = 12,
  kFusedPindraPwm2 = 13,
  kFusedPindraQuadrature = 14,
  kSyncPindraPwm1 = 15,
  kSyncPindraPwm2 = 16,
};

// DifferentialSensorSourceValue: the partner motor controller, then the remote sensors.
enum DifferentialValue : int32_t {
  kDifferentialPartner = 1,
  kDifferentialOstrel2Yaw = 2,
  kDifferentialOstrel2Pitch = 3,
  kDifferentialOstrel2Roll = 4,
  kDifferentialRotalis = 5,
  kDifferentialPindraPwm1 = 6,
  kDifferentialPindraPwm2 = 7,
  kDifferentialPindraQuadrature = 8,
};

FeedbackSource RemoteSource(FeedbackKind kind, int32_t device, int32_t number, uint16_t position, uint16_t velocity,
                      bool absolute, double unitsPerRotation = 1.0) {
  // The encoder tells whether it sees its magnet; the other remotes tell nothing of their data.
  const uint16_t health = device == kKindRotalis ? kRotalisMagnetHealth : 0;
  return {kind, device, number, position, velocity, health, unitsPerRotation, absolute};
}

// A ratio the device can divide by.
double DivisorOf(double ratio) { return std::isfinite(ratio) && ratio != 0.0 ? ratio : 1.0; }

}  // namespace

namespace {

// The sensor a feedback source value names, remote ones at device number `id`; `external`: the
// data-port inputs of the external model are there.
FeedbackSource SourceOfValue(int32_t source, int32_t id, bool external) noexcept {
  using K = FeedbackKind;
  switch (source) {
    case kRemoteRotalis:
      return RemoteSource(K::Remote, kKindRotalis, id, kRotalisPosition, kRotalisVelocity, false);
    case kFusedRotalis:
      return RemoteSource(K::Fused, kKindRotalis, id, kRotalisAbsolutePosition, kRotalisVelocity, true);
    case kSyncRotalis:
      return RemoteSource(K::Synced, kKindRotalis, id, kRotalisAbsolutePosition, kRotalisVelocity, true);
    case kRemoteOstrel2Yaw:
      return RemoteSource(K::Remote, kKindOstrel2, id, kOstrel2Yaw, kOstrel2RateZ, false, kDegreesPerRotation);
    case kRemoteOstrel2Pitch:
      return RemoteSource(K::Remote, kKindOstrel2, id, kOstrel2Pitch, kOstrel2RateY, false, kDegreesPerRotation);
    case kRemoteOstrel2Roll:
      return RemoteSource(K::Remote, kKindOstrel2, id, kOstrel2Roll, kOstrel2RateX, false, kDegreesPerRotation);
    case kRemotePindraPwm1:
      return RemoteSource(K::Remote, kKindPindra, id, kPindraPwm1Position, kPindraPwm1Velocity, true);
    case kRemotePindraPwm2:
      return RemoteSource(K::Remote, kKindPindra, id, kPindraPwm2Position, kPindraPwm2Velocity, true);
    case kRemotePindraQuadrature:
      return RemoteSource(K::Remote, kKindPindra, id, kPindraQuadraturePosition, kPindraQuadratureVelocity, false);
    case kFusedPindraPwm1:
      return RemoteSource(K::Fused, kKindPindra, id, kPindraPwm1Position, kPindraPwm1Velocity, true);
    case kFusedPindraPwm2:
      return RemoteSource(K::Fused, kKindPindra, id, kPindraPwm2Position, kPindraPwm2Velocity, true);
    case kFusedPindraQuadrature:
      return RemoteSource(K::Fused, kKindPindra, id, kPindraQuadraturePosition, kPindraQuadratureVelocity, false);
    case kSyncPindraPwm1:
      return RemoteSource(K::Synced, kKindPindra, id, kPindraPwm1Position, kPindraPwm1Velocity, true);
    case kSyncPindraPwm2:
      return RemoteSource(K::Synced, kKindPindra, id, kPindraPwm2Position, kPindraPwm2Velocity, true);
    case kQuadrature:
      return external ? FeedbackSource{K::Quadrature} : FeedbackSource{};
    case kPulseWidth:
      return external ? FeedbackSource{K::PulseWidth} : FeedbackSource{};
    default:
      return {};
  }
}

}  // namespace

FeedbackSource FeedbackSourceOf(int32_t deviceKind, const MotorConfig& config) noexcept {
  const bool external = deviceKind == kKindFerrikQE;
  const int32_t source = external ? config.externalFeedbackSensorSource : config.feedbackSensorSource;
  return SourceOfValue(source, config.feedbackRemoteSensorId, external);
}

FeedbackSource DifferentialSourceOf(const MotorConfig& config) noexcept {
  // Each remote differential source reads its sensor as the feedback source of that sensor does.
  int32_t same = -1;
  switch (config.differentialSensorSource) {
    case kDifferentialRotalis: same = kRemoteRotalis; break;
    case kDifferentialOstrel2Yaw: same = kRemoteOstrel2Yaw; break;
    case kDifferentialOstrel2Pitch: same = kRemoteOstrel2Pitch; break;
    case kDifferentialOstrel2Roll: same = kRemoteOstrel2Roll; break;
    case kDifferentialPindraPwm1: same = kRemotePindraPwm1; break;
    case kDifferentialPindraPwm2: same = kRemotePindraPwm2; break;
    case kDifferentialPindraQuadrature: same = kRemotePindraQuadrature; break;
    default: return {};
  }
  return SourceOfValue(same, config.differentialRemoteSensorId, false);
}

bool RemoteDataValid(const FeedbackSource& source, const SignalStore* remote) noexcept {
  return remote != nullptr && source.remoteNumber >= 0 &&
         (source.healthSpn == 0 || remote->Get(source.healthSpn) != 0.0);
}

Axis MeasureRemote(const FeedbackSource& source, const SignalStore* remote, Axis& held) noexcept {
  if (RemoteDataValid(source, remote)) {
    held = {remote->Get(source.positionSpn) / source.unitsPerRotation,
            remote->Get(source.velocitySpn) / source.unitsPerRotation};
  } else {
    held.velocity = 0.0;
  }
  return held;
}

FeedbackReading MeasureFeedback(const FeedbackSource& source, const MotorConfig& config, const RotorMotion& rotor,
                                const SignalStore* remote, const SignalStore& own, double positionOffset,
                                FeedbackState& state, double dt) {
  const double toMechanism = DivisorOf(config.sensorToMechanismRatio);
  const double rotorToSensor = DivisorOf(config.rotorToSensorRatio);
  // The rotor sensor's offset places the zero on a rotor turn, before either ratio.
  const double rotorSensor = rotor.position + config.feedbackRotorOffset;
  if (!state.started || state.source != source) {
    // A new source: the rotor's motion counts from here, and no remote position is taken yet.
    state = FeedbackState{};
    state.source = source;
    state.started = true;
    state.rotor = rotor.position;
    state.sensor = rotorSensor / rotorToSensor;
  }
  const bool valid = RemoteDataValid(source, remote);
  FeedbackReading out;
  out.remoteInvalid = source.remoteNumber >= 0 && !valid;
  Axis sensor;
  double sensorAcceleration = 0.0;
  bool rotorCarries = false;
  switch (source.kind) {
    case FeedbackKind::Rotor:
      // The rotor to sensor ratio relates the rotor to a remote sensor only.
      sensor = {rotorSensor, rotor.velocity};
      sensorAcceleration = rotor.acceleration;
      rotorCarries = true;
      break;
    case FeedbackKind::Remote:
      // As the remote reports it; while its data is invalid, where it was last valid, not
      // moving: a position nothing measures.
      sensor = MeasureRemote(source, remote, state.held);
      out.held = out.remoteInvalid;
      break;
    case FeedbackKind::Fused:
    case FeedbackKind::Synced: {
      // The rotor's motion moves the position by the rotor to sensor ratio; the remote's
      // position is taken as the position the first time its data is valid. A fused source
      // keeps taking it while it is valid: an absolute one (within one rotation) on the rotation
      // the rotor's motion reached, a relative one whole. A synchronised one goes on with the
      // rotor alone, and so does a fused one while the remote's data is invalid.
      state.sensor += (rotor.position - state.rotor) / rotorToSensor;
      if (valid) {
        const double reading = remote->Get(source.positionSpn) / source.unitsPerRotation;
        if (!state.seeded || (source.kind == FeedbackKind::Fused && !source.absolute)) {
          state.sensor = reading;
        } else if (source.kind == FeedbackKind::Fused) {
          const double off = reading - state.sensor;
          state.sensor += off - std::round(off);
        }
        state.seeded = true;
      }
      sensor = {state.sensor, rotor.velocity / rotorToSensor};
      sensorAcceleration = rotor.acceleration / rotorToSensor;
      rotorCarries = true;
      break;
    }
    case FeedbackKind::Quadrature: {
      // Edges counted at the configured edges per rotation; an opposed sensor counts down.
      const double phase = config.sensorPhase != 0 ? -1.0 : 1.0;
      const double edgesPerRotation =
          config.quadratureEdgesPerRotation > 0 ? config.quadratureEdgesPerRotation : kRawQuadratureEdges;
      const double perRotation = kRawQuadratureEdges / edgesPerRotation;
      sensor = {phase * own.Get(kRawQuadraturePosition) * perRotation,
                phase * own.Get(kRawQuadratureVelocity) * perRotation};
      break;
    }
    case FeedbackKind::PulseWidth: {
      // An absolute angle: in the sensor's phase, plus the offset, within the rotation that
      // ends at the discontinuity point.
      const double phase = config.sensorPhase != 0 ? -1.0 : 1.0;
      const double discontinuity = std::clamp(config.absoluteSensorDiscontinuityPoint, 0.0, 1.0);
      sensor = {WithinOneRotation(phase * own.Get(kRawPulseWidthPosition) + config.absoluteSensorOffset,
                                  discontinuity),
                phase * own.Get(kRawPulseWidthVelocity)};
      break;
    }
  }
  state.rotor = rotor.position;
  out.mechanism = {sensor.position / toMechanism + positionOffset, sensor.velocity / toMechanism};
  if (rotorCarries) {
    state.acceleration = sensorAcceleration / toMechanism;
  } else if (dt > 0.0) {
    // A sensor that reports no acceleration: its velocity's change over the step.
    state.acceleration = (out.mechanism.velocity - state.velocity) / dt;
  }
  if (dt > 0.0 || rotorCarries) state.velocity = out.mechanism.velocity;
  out.acceleration = state.acceleration;
  return out;
}

void PlaceRotor(FeedbackState& state, double rotorPosition) noexcept { state.rotor = rotorPosition; }

}  // namespace kyvo::simdevices::standins
