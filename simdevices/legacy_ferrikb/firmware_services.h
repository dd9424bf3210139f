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

// Control: what the status frames and the millisecond service read of it, and its steps of
// the millisecond service.
uint8_t ControlMode();         // the control mode of `controlWord`
uint64_t ControlWord();
uint8_t ControlFlags();
int16_t ClosedLoopOutput();
uint8_t LoopSlot(int loop);    // the gain slot of loop 0 or 1
uint8_t ControlTimeoutCount();
// Terms A, B and C of the closed-loop record of loop 0 or 1.
void LoopTerms(int loop, int32_t terms[3]);
void InitLoopRecords();        // both records, at the CAN state reset
void ClearLoopRunning();       // the running bits of both records
// The enabled or not-enabled handling of a millisecond step, with the closed-loop step and
// the ageing of the control and enable frames.
void EnableStep(uint16_t dtMs);

// Control.
void SelectCanControl();
void HandleFrame(uint32_t baseId, const legacy::FwRxRecord& record);
void HandleListenedFrame(int position, const legacy::FwRxRecord& record);
void RegisterPositionHook();

// Feedback selection, sensors and the output stage: what the status frames read.
int32_t FeedbackPosition(int32_t* flag);
int32_t FeedbackVelocity(int32_t* flag);
int32_t AuxFeedbackPosition(int32_t* flag);
int32_t AuxFeedbackVelocity(int32_t* flag);
int32_t MeasureQuadVelocity();
int32_t MeasureAnalogVelocity();
int32_t AccumulatedRate();
bool CurrentLimiting();
void SetMeasuredCurrent(int32_t milliamps);
void SelectFeedback(uint16_t nibble);
void UpdateRemoteLimitIds();  // and the remote-sensor ids into `listenIds`
// The filter-window parameter of the bus-voltage filter (0: the whole window).
uint16_t BusVoltageWindowParam();

// Sensors.
void InitAnalog();
void SampleQuadVelocity(uint16_t dtMs);
void SampleAnalogVelocity(uint16_t dtMs);
void AgeRemoteSensors(uint16_t dtMs);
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
void DiagnosticCountdowns(uint16_t dtMs);
void InitDiagnosticContext();
void ServePendingNumberRequest();

// Motion profile and trajectory: the status payloads of entries 7, 8 and 15.
void InitProfileGenerator();
void RestartProfile();
// The profile generator's targets (control mode 7), its step in the closed loop, and its
// resynchronisation after the feedback position was set.
void SetProfileTarget(int32_t target);
void SetProfileTargetWithAux(int32_t target, int32_t auxTarget);
// Runs `count` milliseconds and gives the last one's position and velocity targets (sensor
// units; the velocity per 100 ms) and the auxiliary target.
void ProfileStep(uint16_t count, int32_t* position, int32_t* velocity, int32_t* aux);
void ResyncProfile();
uint16_t TrajectoryState();
bool ProfileAnnouncementDue();  // true once per pending announcement
void ProfileBufferStatus(uint8_t out[4]);
void ProfileStatus(int loop, uint8_t out[8]);
void TrajectoryStatus(int loop, uint8_t out[8]);
// While it holds, the raw measurement entry gets its service period.
bool RenumberServiceMarkerSet();
// A device-number change asked for through the diagnostic services is pending.
bool NumberChangePending();

// Attached-IMU link.
void InitLinkSettings();
void ResetImuReceiver();
void ImuReceiverStep();
void ImuReceiverTimeout();
void RefreshLinkSettings();
bool ImuLinkStatusDue();
void ImuLinkStatusPayload(uint8_t out[8]);
// Hands a secondary-channel request to the attached IMU; 1: the IMU did not take it.
int32_t ImuPassThrough(const uint8_t* request, uint16_t length, uint32_t responseId);

// LED patterns.
void ClearLedPatterns();
void StepLedPatterns();

// Servo-pulse input (nothing feeds it in the simulation).
void ClearServoPulse();

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
