// The services of firmware_services.h that are not built yet: each does nothing, so the boot
// and the tick run their order unchanged. A service that is built moves out of this file.
#include "firmware_services.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {

void ResetStatusState() {}
void PassChecks() {}

void MillisecondService(uint16_t) {}
void CountBootTicks() {}
void ResetFaultRecord() {}

void SelectCanControl() {}
void HandleFrame(uint32_t, const legacy::FwRxRecord&) {}
void HandleListenedFrame(int, const legacy::FwRxRecord&) {}
void RegisterPositionHook() {}

void InitAnalog() {}
void SampleQuadVelocity(uint16_t) {}
void SampleAnalogVelocity(uint16_t) {}
void AgeRemoteSensors() {}
void LoadRemoteSensors() {}
void PulseWidthAverage() {}

void AccumulateOutput() {}
void OutputStep() {}
void InitOutputRampAndLimiter() {}

void SetupIsoTpEndpoints() {}
void ServeEndpoint() {}
void EndpointReceive(const legacy::FwRxRecord&) {}
bool EndpointRequestComplete() { return false; }
void RunDiagnosticServices() {}
void ReleaseEndpointRequest() {}
void EndpointTimers(uint16_t) {}
void DiagnosticCountdowns() {}
void InitDiagnosticContext() {}
void ServePendingNumberRequest() {}

void InitProfileGenerator() {}

void InitLinkSettings() {}
void ResetImuReceiver() {}
void ImuReceiverStep() {}
void ImuReceiverTimeout() {}
void RefreshLinkSettings() {}

void ClearLedPatterns() {}
void StepLedPatterns() {}

void ClearServoPulse() {}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
