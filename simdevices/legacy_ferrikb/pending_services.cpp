// The services of firmware_services.h that are not built yet: each does nothing, so the boot
// and the tick run their order unchanged. A service that is built moves out of this file.
#include "firmware_services.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {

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
void SetProfileTarget(int32_t) {}
void SetProfileTargetWithAux(int32_t, int32_t) {}
void ProfileStep() {}
void ResyncProfile() {}
bool ProfileAnnouncementDue() { return false; }
void ProfileStatus(int, uint8_t*) {}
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
