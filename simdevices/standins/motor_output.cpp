#include "motor_output.h"

#include <algorithm>
#include <cmath>

namespace kyvo::simdevices::standins {

using namespace motor_model;

namespace {

// `x` within [lo, hi]; hi wins should a configuration give lo above hi.
double Within(double x, double lo, double hi) noexcept { return std::min(std::max(x, lo), hi); }

size_t KindIndex(OutputRequest kind) noexcept {
  switch (kind) {
    case OutputRequest::DutyCycle: return static_cast<size_t>(OutputKindIndex::DutyCycle);
    case OutputRequest::Voltage: return static_cast<size_t>(OutputKindIndex::Voltage);
    default: return static_cast<size_t>(OutputKindIndex::TorqueCurrent);
  }
}

// A request's output within the peaks of its kind.
double ClampToPeaks(OutputRequest kind, double output, const MotorConfig& c) noexcept {
  switch (kind) {
    case OutputRequest::DutyCycle:
      return Within(output, std::max(c.peakReverseDutyCycle, -1.0), std::min(c.peakForwardDutyCycle, 1.0));
    case OutputRequest::Voltage: return Within(output, c.peakReverseVoltage, c.peakForwardVoltage);
    default: return Within(output, c.peakReverseTorqueCurrent, c.peakForwardTorqueCurrent);
  }
}

// The output a ramp moves from `state`'s towards `target` in `dt`, `period` seconds taking it from
// zero to full output. A ramp of another kind than the last one starts from what the bridge
// applied last, in the new kind's unit; after neutral output it starts from zero.
double Ramp(OutputRequest kind, double target, double period, double supply, OutputStageState& s, double dt) {
  if (s.rampKind != kind) {
    double start = 0.0;
    if (s.rampKind != OutputRequest::Neutral) {
      if (kind == OutputRequest::DutyCycle) start = supply > 0.0 ? s.lastVolts / supply : 0.0;
      if (kind == OutputRequest::Voltage) start = s.lastVolts;
      if (kind == OutputRequest::TorqueCurrent) start = s.lastCurrent;
    }
    s.rampKind = kind;
    s.ramped = start;
  }
  if (!(period > 0.0)) {
    s.ramped = target;
    return target;
  }
  double full = kRampFullAmperes;
  if (kind == OutputRequest::DutyCycle) full = kRampFullDutyCycle;
  if (kind == OutputRequest::Voltage) full = kRampFullVolts;
  const double step = full / period * dt;
  s.ramped += Within(target - s.ramped, -step, step);
  return s.ramped;
}

// Neutral output: the windings shorted (the back-EMF drives its current through them, within the
// stator current limit, which brakes the rotor) or the bridge off (the rotor coasts).
AppliedOutput NeutralOutput(bool brake, double backEmf, double supply, const MotorConfig& config) noexcept {
  AppliedOutput out;
  if (brake) {
    out.braking = true;
    out.status = OutputStatus::StaticBraking;
    out.statorCurrent = -backEmf / kResistanceOhm;
    const LimitedVoltage limited = LimitBrakingCurrent(backEmf, supply, config);
    if (limited.statorLimited) {
      out.volts = limited.volts;
      out.statorLimited = true;
      out.brakeLimit = std::max(config.statorCurrentLimit, 0.0);
      out.statorCurrent = (limited.volts - backEmf) / kResistanceOhm;
      out.supplyCurrent = supply > 0.0 ? limited.volts * out.statorCurrent / supply : 0.0;
      out.dutyCycle = supply > 0.0 ? limited.volts / supply : 0.0;
    }
  }
  return out;
}

// Neutral output that ends what the stage was driving: a later output ramps from zero.
AppliedOutput Rest(bool brake, double backEmf, double supply, const MotorConfig& config, OutputStageState& s) noexcept {
  s.rampKind = OutputRequest::Neutral;
  s.ramped = 0.0;
  s.lastVolts = 0.0;
  s.lastCurrent = 0.0;
  s.supplyLimit = SupplyLimitState{};
  return NeutralOutput(brake, backEmf, supply, config);
}

// `velocity` moved on by `t` seconds of dv/dt = forcing - rate v, solved exactly; the distance
// it covers.
double Settle(double& velocity, double forcing, double rate, double t) noexcept {
  const double settled = forcing / rate;
  const double decay = std::exp(-rate * t);
  const double distance = settled * t + (velocity - settled) * (1.0 - decay) / rate;
  velocity = settled + (velocity - settled) * decay;
  return distance;
}

}  // namespace

DriveOptions OptionsOf(const AppliedControl& control, bool closedLoop) noexcept {
  return {closedLoop, control.flags.overrideNeutral, control.maxAbsDutyCycle, control.torqueDeadband};
}

AppliedOutput ApplyOutput(const Drive& drive, const DriveOptions& options, const LimitState& limits,
                          const MotorConfig& config, bool enabled, double supply, double rotorVelocity,
                          OutputStageState& state, double dt) {
  const double backEmf = rotorVelocity / kKvRpsPerVolt;
  if (!enabled) return Rest(config.brakeNeutral, backEmf, supply, config, state);
  switch (drive.request) {
    case OutputRequest::DutyCycle:
    case OutputRequest::Voltage:
    case OutputRequest::TorqueCurrent:
      break;
    case OutputRequest::Coast:
      return Rest(false, backEmf, supply, config, state);
    case OutputRequest::StaticBrake:
      return Rest(true, backEmf, supply, config, state);
    case OutputRequest::MusicTone: {
      // The tone's alternating current turns the rotor no way; it neither drives nor brakes it.
      AppliedOutput tone = Rest(false, backEmf, supply, config, state);
      tone.tone = true;
      return tone;
    }
    default:
      return Rest(config.brakeNeutral, backEmf, supply, config, state);
  }
  const OutputRequest kind = drive.request;
  const bool torque = kind == OutputRequest::TorqueCurrent;
  const double period =
      (options.closedLoop ? config.closedLoopRampPeriod : config.openLoopRampPeriod)[KindIndex(kind)];
  const double output = Ramp(kind, ClampToPeaks(kind, drive.output, config), period, supply, state, dt);

  // A zero output (within the deadbands) is neutral, with the neutral mode or the one the request
  // overrides it with; so is an output in a direction the limits hold back.
  const bool brakeAtNeutral = options.overrideNeutral ? !torque : config.brakeNeutral;
  double measure = output;
  double deadband = config.dutyCycleNeutralDeadband;
  if (kind == OutputRequest::Voltage) measure = supply > 0.0 ? output / supply : 0.0;
  if (torque) deadband = std::max(config.torqueNeutralDeadband, options.torqueDeadband);
  if (measure == 0.0 || std::fabs(measure) < deadband) {
    // The ramp goes on from where it is.
    state.lastVolts = 0.0;
    state.lastCurrent = 0.0;
    state.supplyLimit = SupplyLimitState{};
    return NeutralOutput(brakeAtNeutral, backEmf, supply, config);
  }
  if (HoldsBack(limits, output)) return Rest(brakeAtNeutral, backEmf, supply, config, state);

  double volts = 0.0;
  if (kind == OutputRequest::DutyCycle) volts = output * supply;
  if (kind == OutputRequest::Voltage) volts = Within(output, -supply, supply);
  if (torque) {
    // The torque-current loop applies what drives the current against the back-EMF, within its
    // duty-cycle bound.
    const double bound = Within(options.maxAbsDutyCycle, 0.0, 1.0) * supply;
    volts = Within(output * kResistanceOhm + backEmf, -bound, bound);
  }
  const LimitedVoltage limited = LimitCurrents(volts, backEmf, supply, config, state.supplyLimit, dt);
  AppliedOutput out;
  out.output = output;
  out.driving = true;
  out.volts = limited.volts;
  out.statorLimited = limited.statorLimited;
  out.supplyLimited = limited.supplyLimited;
  out.statorCurrent = (out.volts - backEmf) / kResistanceOhm;
  out.supplyCurrent = supply > 0.0 ? out.volts * out.statorCurrent / supply : 0.0;
  out.dutyCycle = supply > 0.0 ? out.volts / supply : 0.0;
  if (kind == OutputRequest::DutyCycle && !limited.statorLimited && !limited.supplyLimited) out.dutyCycle = output;
  // Driving against the rotation, or slower than it turns (the current flows back to the supply).
  if (out.volts * rotorVelocity < 0.0) {
    out.status = OutputStatus::DiscordantMotoring;
  } else if (out.volts * out.statorCurrent < 0.0) {
    out.status = OutputStatus::RegenBraking;
  } else {
    out.status = OutputStatus::Motoring;
  }
  state.lastVolts = out.volts;
  state.lastCurrent = out.statorCurrent;
  return out;
}

BridgeState BridgeOf(const AppliedOutput& out, OutputRequest kind, bool foc) noexcept {
  if (out.braking) return BridgeState::Brake;
  if (out.tone) return BridgeState::MusicTone;
  if (!out.driving) return BridgeState::Coast;
  if (kind == OutputRequest::TorqueCurrent) return BridgeState::FocTorque;
  return foc ? BridgeState::FocEasy : BridgeState::Trapezoidal;
}

void GiveRotorVelocity(Rotor& rotor, double velocity, int64_t nowNs) noexcept {
  if (!rotor.velocityGiven) {
    if (!rotor.accelerationGiven) rotor.acceleration = 0.0;
    rotor.sampledVelocity = velocity;
    rotor.sampledNs = nowNs;
  } else if (nowNs - rotor.sampledNs >= kAccelerationSampleNs) {
    if (!rotor.accelerationGiven) {
      rotor.acceleration =
          (velocity - rotor.sampledVelocity) / (static_cast<double>(nowNs - rotor.sampledNs) * 1e-9);
    }
    rotor.sampledVelocity = velocity;
    rotor.sampledNs = nowNs;
  }
  rotor.velocityGiven = true;
  rotor.external = true;
  rotor.velocity = velocity;
}

double LimitDifference(double difference, OutputRequest kind, const MotorConfig& config) noexcept {
  double peak = 0.0;
  switch (kind) {
    case OutputRequest::DutyCycle: peak = config.peakDifferentialDutyCycle; break;
    case OutputRequest::Voltage: peak = config.peakDifferentialVoltage; break;
    case OutputRequest::TorqueCurrent: peak = config.peakDifferentialTorqueCurrent; break;
    default: return difference;
  }
  peak = std::max(peak, 0.0);
  return Within(difference, -peak, peak);
}

void StepRotor(Rotor& rotor, const AppliedOutput& out, double polarity, double dt) {
  if (rotor.external || !(dt > 0.0)) return;
  // dv/dt = forcing - rate v, in the direction of the mounting: friction always; the windings,
  // driven or shorted, pull the speed towards the free speed of the applied voltage. Solved
  // exactly over the step, so a long step settles and never overshoots.
  const double friction = 1.0 / kCoastTimeConstantS;
  const bool windings = out.driving || out.braking;
  const double rate = friction + (windings ? 1.0 / kElectricalTimeConstantS : 0.0);
  double forcing = windings ? polarity * out.volts * kKvRpsPerVolt / kElectricalTimeConstantS : 0.0;
  double velocity = rotor.velocity;
  double distance = 0.0;
  double left = dt;
  if (out.braking && out.statorLimited) {
    // Shorted windings held to the stator current limit, in the motor's own direction: while the
    // back-EMF exceeds the supply by more than the limit drives through the windings, the bridge
    // applies the whole supply against it (out.volts) and the current follows the back-EMF; then
    // the limit's torque against the rotation until the back-EMF drives no more than the limit
    // through the short; then the short itself (0 V), however long the step.
    double own = polarity * velocity;
    const double sign = own < 0.0 ? -1.0 : 1.0;
    const double limit = std::max(out.brakeLimit, 0.0);
    // Where the bridge's voltage, held to the supply, lets the limit hold the current.
    const double edge = (out.volts + sign * limit * kResistanceOhm) * kKvRpsPerVolt;
    // How long `own` takes to come to `to` on its way to `settled` at `r` (all of `left` when it
    // does not get there within it).
    const auto reach = [&left](double from, double to, double settled, double r) {
      const double ratio = (to - settled) / (from - settled);
      if (ratio >= 1.0) return 0.0;
      if (ratio > 0.0) return std::min(-std::log(ratio) / r, left);
      return left;
    };
    if (sign * (own - edge) > 0.0) {
      const double supplyForcing = out.volts * kKvRpsPerVolt / kElectricalTimeConstantS;
      const double t = reach(own, edge, supplyForcing / rate, rate);
      distance += polarity * Settle(own, supplyForcing, rate, t);
      left -= t;
    }
    const double held = -sign * limit * kKtNmPerAmpere / kInertiaKgM2 / (2.0 * std::numbers::pi);
    const double within = sign * limit * kResistanceOhm * kKvRpsPerVolt;
    // (A current held at 0 never lets the short take over.)
    const double t = left > 0.0 ? reach(own, within, held / friction, friction) : 0.0;
    distance += polarity * Settle(own, held, friction, t);
    left -= t;
    velocity = polarity * own;
    forcing = 0.0;
  }
  if (left > 0.0) distance += Settle(velocity, forcing, rate, left);
  rotor.position += distance;
  rotor.acceleration = (velocity - rotor.velocity) / dt;
  rotor.velocity = velocity;
}

}  // namespace kyvo::simdevices::standins
