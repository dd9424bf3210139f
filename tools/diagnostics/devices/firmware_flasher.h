#pragma once
// The flashing sequence of one firmware update: restart the device into its bootloader (and
// find it again under its new dynamic address), check the file's application version against
// the device's minimum, erase, send every sector, validate, start the new application and
// check that it runs. It runs inside KyvoDeviceInterface::UpdateFirmware, which holds the
// device-list mutex and has checked the whole file.
#include <cstdint>

#include "diagnostics/devices/dev_iso_task.h"
#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/devices/qfw_file.h"
#include "platform/status_code.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::diagnostics {

class KyvoDeviceInterface;

// Models that need the raw bootloader frames around the update (quiet mode).
bool IsRotalisRevH(const DeviceDescriptor& device);
bool IsEarlyOstrel2(const DeviceDescriptor& device);

class FirmwareFlasher {
 public:
  // How long a restarted device may take to come back, and the rediscovery after the update.
  static constexpr int kReattachMs = 3000;
  static constexpr int kRediscoverMs = 10000;

  // Both borrowed. The cancel event ends every wait of the update (an answer, a restart, the
  // rediscovery, a pause) at once; the update then answers -800.
  FirmwareFlasher(KyvoDeviceInterface& backEnd, const threading::ManualEvent& cancel)
      : backEnd_(backEnd), cancel_(cancel) {}

  StatusCode Run(const DeviceDescriptor& caller, DevIsoTask& task, QfwFile& file);
  StatusCode Flash(const DeviceDescriptor& caller, DevIsoTask& task, QfwFile& file, bool skipReattach);
  StatusCode WaitForReattach(const DeviceDescriptor& caller, DevIsoTask& task, bool skip);

 private:
  bool Cancelled() const { return cancel_.WaitForSignal(0); }
  StatusCode FlashSteps(const DeviceDescriptor& caller, DevIsoTask& task, QfwFile& file, bool skipReattach);

  KyvoDeviceInterface& backEnd_;
  const threading::ManualEvent& cancel_;
};

}  // namespace kyvo::vireon::diagnostics
