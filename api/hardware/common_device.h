#pragma once
// What every device object answers, whatever its model. Device classes reach it through
// several trait interfaces, so it is always a virtual base.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "controls/control_request.h"
#include "platform/status_code.h"
#include "signals/units_compat.h"

namespace kyvo::vireon6::hardware::traits {

class CommonDevice {
 public:
  virtual ~CommonDevice() = default;

  // The device number on its bus (0 to 63).
  virtual int GetDeviceID() const = 0;
  // "" is the default bus. Valid while the device lives.
  virtual std::string_view GetNetwork() const = 0;
  // The device hash that the tools library's exports take for this device.
  virtual uint32_t GetDeviceHash() const = 0;
  // The last request handed to the device (the object the device holds, not a copy).
  virtual std::shared_ptr<const controls::ControlRequest> GetAppliedControl() const = 0;
  virtual std::shared_ptr<controls::ControlRequest> GetAppliedControl() = 0;
  // True once for every new reception of the device's reset flags.
  virtual bool HasResetOccurred() = 0;
  // A function with its own copy of the reset signal, independent of HasResetOccurred.
  virtual std::function<bool()> GetResetOccurredChecker() const = 0;
  // True while the device was heard within maxLatency.
  virtual bool IsConnected(units::time::second_t maxLatency) = 0;
  // Gives every status frame whose frequency no signal chose the optimised frequency (0 Hz
  // stops it); the status of the configuration writes (see c_kyvo_vireon6_OptimizeUpdateFrequencies).
  virtual vireon::StatusCode OptimizeBusUtilization(units::frequency::hertz_t optimizedFrequency,
                                                    units::time::second_t timeout) = 0;
  // Forgets the chosen frequencies and writes every frame's default period back.
  virtual vireon::StatusCode ResetSignalFrequencies(units::time::second_t timeout) = 0;
};

}  // namespace kyvo::vireon6::hardware::traits
