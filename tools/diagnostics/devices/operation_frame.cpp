/*
 * Every step records its result in status_ and returns it, so a failed step ends the chain:
 * construction takes the mutex, Find sets record_, Bind builds task_ on that record, and Prepare
 * needs task_.
 */
#include "diagnostics/devices/operation_frame.h"

#include "diagnostics/devices/kyvo_device_interface.h"

namespace kyvo::vireon::diagnostics {

OperationFrame::OperationFrame(KyvoDeviceInterface& backEnd, bool raiseYieldRequest) : backEnd_(backEnd) {
  // Checked before the mutex is touched, so a caller is refused at once rather than queued.
  if (backEnd.BusyFlag().load() != 0) {
    status_ = StatusCode::TaskIsBusy;
    return;
  }
  // Raised before blocking on the mutex; set afterwards, it could not shorten this wait.
  if (raiseYieldRequest) backEnd.YieldRequest().store(true);
  lock_ = std::unique_lock<std::recursive_mutex>(backEnd.DeviceListMutex());
  // Requests queued behind one another on the mutex while the server stops end one by one at once.
  if (Stopping()) {
    // Giving up ownership is what makes Entered() false, so Find and the steps built on it stop
    // here too.
    lock_.unlock();
    status_ = StatusCode::AppIsTerminating;
  }
}

bool OperationFrame::Stopping() const {
  const threading::ManualEvent* stop = backEnd_.OperationStop();
  return stop != nullptr && stop->WaitForSignal(0);
}

StatusCode OperationFrame::Find(const DeviceDescriptor& device) {
  if (!Entered()) return status_;
  record_ = FindDeviceRecord(backEnd_.Store(), device.busName, device.key);
  return status_ = record_ != nullptr ? StatusCode::OK : StatusCode::InvalidDeviceSpec;
}

StatusCode OperationFrame::Bind(const DeviceDescriptor& device, int32_t servicePeriodUs) {
  if (Find(device) != StatusCode::OK) return status_;
  task_.emplace(backEnd_.MakeTask(servicePeriodUs), record_);
  task_->SetCancel(backEnd_.OperationStop());
  return status_;
}

StatusCode OperationFrame::Prepare(bool* idShared) {
  // Without a bound transfer, the status of the last step is passed through.
  if (!task_) return status_;
  return status_ = backEnd_.PrepareDeviceTransport(*task_, idShared);
}

StatusCode OperationFrame::Answer(StatusCode status) const {
  // Success is kept even if a wait was given up.
  if (status != StatusCode::OK && task_ && task_->GaveUp()) return StatusCode::AppIsTerminating;
  return status;
}

StatusCode OperationFrame::Open(const DeviceDescriptor& device, int32_t servicePeriodUs, bool* idShared) {
  if (Bind(device, servicePeriodUs) != StatusCode::OK) return status_;
  return Prepare(idShared);
}

}  // namespace kyvo::vireon::diagnostics
