#include "feedback_sensor.h"

#include <cmath>

namespace kyvo::simdevices::standins {

Axis MeasureMechanism(const MotorConfig& config, const Axis& rotor, double positionOffset) {
  double ratio = config.sensorToMechanismRatio;
  if (!std::isfinite(ratio) || ratio == 0.0) ratio = 1.0;
  return {rotor.position / ratio + positionOffset, rotor.velocity / ratio};
}

}  // namespace kyvo::simdevices::standins
