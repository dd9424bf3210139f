#pragma once
// Firmware services that the boot and the tick call at their fixed places and that belong to
// the status frames, timed services, control, sensors, output stage, transport endpoint,
// diagnostic services, motion profile, attached-IMU link and LED patterns. Until a service is
// built, its routine here does nothing (pending_services.cpp), so the pass keeps its order and
// each service slots in where the pass already calls it.
#include <cstdint>

#include "sim_device_state.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {

// Status frames.
void ResetStatusState();  // the status part of ResetCanState: periods, setup count, records
void PassChecks();        // per-pass fault checks and one due status frame

// Timed services.
void MillisecondService(uint16_t dtMs);
void CountBootTicks();
void ResetFaultRecord();

// Control.
void SelectCanControl();
void HandleFrame(uint32_t baseId, const legacy::FwRxRecord& record);
void HandleListenedFrame(int position, const legacy::FwRxRecord& record);
void RegisterPositionHook();

// Sensors.
void InitAnalog();
void SampleQuadVelocity(uint16_t dtMs);
void SampleAnalogVelocity(uint16_t dtMs);
void AgeRemoteSensors();
void LoadRemoteSensors();
void PulseWidthAverage();

// Output stage.
void AccumulateOutput();
void OutputStep();
void InitOutputRampAndLimiter();

// Transport endpoint and diagnostic services.
void SetupIsoTpEndpoints();
void ServeEndpoint();
void EndpointReceive(const legacy::FwRxRecord& record);
bool EndpointRequestComplete();
void RunDiagnosticServices();
void ReleaseEndpointRequest();
void EndpointTimers(uint16_t dtMs);
void DiagnosticCountdowns();
void InitDiagnosticContext();
void ServePendingNumberRequest();

// Motion profile.
void InitProfileGenerator();

// Attached-IMU link.
void InitLinkSettings();
void ResetImuReceiver();
void ImuReceiverStep();
void ImuReceiverTimeout();
void RefreshLinkSettings();

// LED patterns.
void ClearLedPatterns();
void StepLedPatterns();

// Servo-pulse input (nothing feeds it in the simulation).
void ClearServoPulse();

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
