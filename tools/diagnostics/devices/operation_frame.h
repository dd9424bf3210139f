#pragma once
// The frame every one-device operation of the back end runs in: refuse at once while a
// firmware update runs, make a running enumeration pass give way, hold the device-list mutex
// for the whole operation, find the device's record and, for the operations that talk to
// the device, bind a transfer to it and check that it answers. Once the server stops
// (KyvoDeviceInterface::SetOperationStop), an operation that gets the mutex answers -800 without
// touching the device, and every reply wait of a bound transfer ends with -800, which the
// operation answers whatever it would have made of the missing reply (op.Answer).
//
//   OperationFrame op(backEnd);
//   if (!op.Entered()) return op.Status();                  // -100
//   if (op.Open(device, servicePeriod) != 0) return ...;   // -101, -102
//   return op.Answer(... exchanges on op.Task() ...);
#include <cstdint>
#include <mutex>
#include <optional>

#include "diagnostics/devices/dev_iso_task.h"
#include "diagnostics/devices/device_descriptor.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

class KyvoDeviceInterface;

class OperationFrame {
 public:
  // Busy check; then, unless the caller keeps a running enumeration going (the configuration
  // read's rate rule decides that itself), the yield request; then the device-list mutex.
  explicit OperationFrame(KyvoDeviceInterface& backEnd, bool raiseYieldRequest = true);
  OperationFrame(const OperationFrame&) = delete;
  OperationFrame& operator=(const OperationFrame&) = delete;

  // False when a firmware update runs (Status() -100) or the server stops (-800): nothing is
  // held then.
  bool Entered() const { return lock_.owns_lock(); }
  StatusCode Status() const { return status_; }

  // The record of the device's bus and key: 0, or -101 when it is gone.
  StatusCode Find(const DeviceDescriptor& device);
  // Find, a transfer bound to the record with that service period, then the presence check
  // of the transport: 0, -101 or -102. `idShared` tells whether several devices answer to
  // the device's key on its bus.
  StatusCode Open(const DeviceDescriptor& device, int32_t servicePeriodUs, bool* idShared = nullptr);
  // Find and a transfer, without the presence check.
  StatusCode Bind(const DeviceDescriptor& device, int32_t servicePeriodUs);
  // The presence check on the bound transfer: 0 or -102.
  StatusCode Prepare(bool* idShared = nullptr);

  // The operation's answer: -800 in place of a failure once a wait of the bound transfer was
  // given up at the server's stop (the device is not to blame for what was left undone), else
  // `status`.
  StatusCode Answer(StatusCode status) const;

  DeviceRecord* Record() const { return record_; }
  DevIsoTask& Task() { return *task_; }

 private:
  bool Stopping() const;

  KyvoDeviceInterface& backEnd_;
  std::unique_lock<std::recursive_mutex> lock_;
  StatusCode status_ = StatusCode::OK;
  DeviceRecord* record_ = nullptr;
  std::optional<DevIsoTask> task_;
};

}  // namespace kyvo::vireon::diagnostics
