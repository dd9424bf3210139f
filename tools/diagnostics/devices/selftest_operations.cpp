// The two self-test entries of the device back end: the legacy text report, built from the
// device's own status frames, and the self-test values of a current-generation device.
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/devices/operation_frame.h"
#include "diagnostics/selftest/legacy_selftest.h"
#include "diagnostics/selftest/selftest_values.h"

namespace kyvo::vireon::diagnostics {

StatusCode KyvoDeviceInterface::RunSelfTest(const DeviceDescriptor& device, std::string& report) {
  OperationFrame op(*this);
  if (!op.Entered()) return op.Status();
  StatusCode status = op.Find(device);
  if (status == StatusCode::OK) status = LegacySelfTest::BuildReport(device, *op.Record(), report, OperationStop());
  // Also after a failed lookup: the enumeration paces itself afresh after the report.
  ResetEnumerationPacing();
  return status;
}

StatusCode KyvoDeviceInterface::GetSelfTestElements(const DeviceDescriptor& device, SelfTestElements& elements) {
  return diagnostics::GetSelfTestElements(*this, device, elements);
}

}  // namespace kyvo::vireon::diagnostics
