#include "motor_output.h"

#include <algorithm>
#include <cmath>

namespace kyvo::simdevices::standins {

using namespace motor_model;

AppliedOutput ApplyOutput(const Drive& request, bool brake, const LimitState& limits, const MotorConfig&,
                          bool enabled, double supply, double rotorVelocity, OutputStageState&, double) {
  AppliedOutput out;
  if (!enabled) return out;
  // The limits: a direction they hold back drives nothing.
  const Drive drive = HoldsBack(limits, request.output) ? Drive{} : request;
  switch (drive.request) {
    case OutputRequest::DutyCycle:
      out.dutyCycle = std::clamp(drive.output, -1.0, 1.0);
      out.volts = out.dutyCycle * supply;
      out.driving = true;
      break;
    case OutputRequest::Voltage:
      out.volts = std::clamp(drive.output, -supply, supply);
      out.driving = true;
      break;
    case OutputRequest::TorqueCurrent:
      out.volts = std::clamp(drive.output * kResistanceOhm + rotorVelocity / kKvRpsPerVolt, -supply, supply);
      out.driving = true;
      break;
    default:
      break;
  }
  if (drive.request != OutputRequest::DutyCycle && supply > 0.0) out.dutyCycle = out.volts / supply;
  out.braking = brake;
  if (out.driving) {
    out.statorCurrent =
        std::clamp((out.volts - rotorVelocity / kKvRpsPerVolt) / kResistanceOhm, -kMaxCurrentA, kMaxCurrentA);
    out.supplyCurrent = supply > 0.0 ? out.volts * out.statorCurrent / supply : 0.0;
  }
  return out;
}

void StepRotor(Rotor& rotor, const AppliedOutput& out, double polarity, double dt) {
  if (rotor.external) return;
  // First-order rotor: its speed approaches the free speed of the applied voltage.
  const double target = out.driving ? polarity * out.volts * kKvRpsPerVolt : 0.0;
  const double tau = out.driving ? kDrivenTimeConstantS : (out.braking ? kBrakeTimeConstantS : kCoastTimeConstantS);
  const double next = target + (rotor.velocity - target) * std::exp(-dt / tau);
  rotor.acceleration = dt > 0.0 ? (next - rotor.velocity) / dt : 0.0;
  rotor.position += 0.5 * (rotor.velocity + next) * dt;
  rotor.velocity = next;
}

}  // namespace kyvo::simdevices::standins
