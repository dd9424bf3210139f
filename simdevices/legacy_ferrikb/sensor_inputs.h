#pragma once
// The legacy motor controller's sensor models as the feedback selection reads and sets them:
// the quadrature, analog and pulse-width inputs and the two remote sensors of one state
// block. Reading a velocity measures it over its sample ring; reading a remote value marks a
// stale read.
#include "legacy_firmware/sensor_select.h"
#include "sim_device_state.h"

namespace kyvo::simdevices::ferrikb {

class DeviceSensors final : public legacy::SensorInputs {
 public:
  explicit DeviceSensors(SimDeviceState& state) : s_(state) {}

  int32_t QuadraturePosition() const override;
  void SetQuadraturePosition(int32_t position) override;
  int32_t QuadratureVelocity() const override;
  void ResetQuadratureTracking() override;
  int32_t AnalogPosition() const override;
  void SetAnalogPosition(int32_t position) override;
  int32_t AnalogVelocity() const override;
  int32_t PulseWidthPosition() const override;
  void SetPulseWidthPosition(int32_t position) override;
  int32_t PulseWidthVelocity() const override;
  int32_t RemotePosition(int sensor) const override;
  int32_t RemoteVelocity(int sensor) const override;
  bool RemoteValid(int sensor) const override;

 private:
  SimDeviceState& s_;
};

}  // namespace kyvo::simdevices::ferrikb
