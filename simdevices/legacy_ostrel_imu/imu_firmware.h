#pragma once
// The legacy IMU's firmware model: boot, start and the firmware pass, the CAN frames it
// answers and sends, its heading operations and parameter commands, and its diagnostic
// service. Every routine works on the device block it is given; the engine's thread calls
// them one at a time.
#include <cstdint>

#include "imu_state.h"

namespace kyvo::simdevices::ostrelimu {

// ---- Boot and pass
namespace ImuFirmware {
int32_t Boot(SimDeviceState& s);
void Start(SimDeviceState& s, uint16_t deviceNumber);
void Tick(SimDeviceState& s, uint16_t dtMs);
void MillisecondService(SimDeviceState& s);
// Stores the 6-bit number used in frame ids and resets the frame state for it.
void SetDeviceNumber(SimDeviceState& s, uint16_t number);
void SetUpEndpoints(SimDeviceState& s);
}  // namespace ImuFirmware

// ---- CAN frames
inline constexpr uint32_t kBootFrame = 0x15042100;
inline constexpr uint32_t kControlFrame = 0x15042800;
inline constexpr uint32_t kParamRead = 0x15042C00;
inline constexpr uint32_t kParamWrite = 0x15042C80;
inline constexpr uint32_t kParamAnswer = 0x15042C40;
inline constexpr uint16_t kKeyStatusPeriod = 300;
inline constexpr uint16_t kKeyClearSticky = 390;

uint8_t ImuClassifyFrame(const SimDeviceState& s, const legacy::FwRxRecord& record);
void ImuHandleRequest(SimDeviceState& s, uint32_t baseId, const legacy::FwRxRecord& record);
// Base id (without device number) of status entry i.
uint32_t StatusArbId(size_t entry);
// The payload of status entry i into out (8 bytes, zeroed first); the length to send.
uint8_t BuildStatusPayload(const SimDeviceState& s, size_t entry, uint8_t* out);
namespace ImuStatusSchedules {
void Init(ImuStatusSchedule& schedule);
void SendPass(SimDeviceState& s);
void TimerPass(SimDeviceState& s, int16_t dtMs);
}  // namespace ImuStatusSchedules
void ResetFrameState(SimDeviceState& s);
namespace ImuFaults {
void Set(SimDeviceState& s, uint8_t bit);
void ClearSticky(SimDeviceState& s);
void ClearAll(SimDeviceState& s);
}  // namespace ImuFaults
// The plug-in's version word and identity record (constant).
const uint8_t* IdentityRecord();
uint16_t VersionWord();

// ---- Headings and parameters
// Angles in frame units, cut toward zero and saturating (NaN gives 0): 32768 and 8192 per
// 360 degrees.
int32_t AngleA16(float degrees);
int32_t AngleA20(float degrees);
// A double narrowed to float without leaving the float range.
float NarrowToFloat(double value);
namespace ImuHeadings {
void ApplyYaw(SimDeviceState& s, int32_t op, float value);
void ApplyFusedHeading(SimDeviceState& s, int32_t op, float value);
float GetRawHeading(const SimDeviceState& s);
void SetRawHeading(SimDeviceState& s, float v);
}  // namespace ImuHeadings
namespace ImuParameters {
void Set(SimDeviceState& s, const uint8_t data[8]);
int32_t ReadBack(const SimDeviceState& s, uint16_t id);
void AccumulatedAngles(const SimDeviceState& s, float out[3]);
void ResetMotionState(SimDeviceState& s);
}  // namespace ImuParameters
inline constexpr std::array<uint16_t, kTuningWords> kTuningDefaults = {250, 250, 250, 1, 100, 500, 200, 40, 10};

// ---- Diagnostic service
namespace ImuDiagnostics {
void Init(SimDeviceState& s);
void Dispatch(SimDeviceState& s);
void Countdowns(SimDeviceState& s, uint16_t dtMs);
}  // namespace ImuDiagnostics

}  // namespace kyvo::simdevices::ostrelimu
