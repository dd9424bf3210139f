// The services of firmware_services.h that are not built yet: each does nothing, so the boot
// and the tick run their order unchanged. A service that is built moves out of this file.
#include "firmware_services.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {

uint8_t ControlMode() { return 0; }
uint64_t ControlWord() { return 0; }
uint8_t ControlFlags() { return 0; }
int16_t ClosedLoopOutput() { return 0; }
uint8_t LoopSlot(int) { return 0; }
uint8_t ControlTimeoutCount() { return 0; }
void LoopTerms(int, int32_t terms[3]) { terms[0] = terms[1] = terms[2] = 0; }
void InitLoopRecords() {}
void ClearLoopRunning() {}
void EnableStep(uint16_t) {}

void SelectCanControl() {}
void HandleFrame(uint32_t, const legacy::FwRxRecord&) {}
void HandleListenedFrame(int, const legacy::FwRxRecord&) {}
void RegisterPositionHook() {}

int32_t FeedbackPosition(int32_t*) { return 0; }
int32_t FeedbackVelocity(int32_t*) { return 0; }
int32_t AuxFeedbackPosition(int32_t*) { return 0; }
int32_t AuxFeedbackVelocity(int32_t*) { return 0; }
int32_t MeasureQuadVelocity() { return 0; }
int32_t MeasureAnalogVelocity() { return 0; }
int32_t AccumulatedRate() { return 0; }
bool CurrentLimiting() { return false; }
void SetMeasuredCurrent(int32_t) {}
void SelectFeedback(uint16_t) {}
void UpdateRemoteLimitIds() {}
uint16_t BusVoltageWindowParam() { return 0; }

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
void RestartProfile() {}
uint16_t TrajectoryState() { return 0; }
bool ProfileAnnouncementDue() { return false; }
void ProfileStatus(int, uint8_t*) {}
void TrajectoryStatus(int, uint8_t*) {}
bool RenumberServiceMarkerSet() { return false; }
bool NumberChangePending() { return false; }

void InitLinkSettings() {}
void ResetImuReceiver() {}
void ImuReceiverStep() {}
void ImuReceiverTimeout() {}
void RefreshLinkSettings() {}
bool ImuLinkStatusDue() { return false; }
void ImuLinkStatusPayload(uint8_t*) {}

void ClearServoPulse() {}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
