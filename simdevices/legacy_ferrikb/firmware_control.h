#pragma once
// Control, output stage, sensors, pulse-width measurement and parameters of the legacy motor
// controller's firmware model: the routines the other services and the tests call directly.
// All of them work on the selected block (SimFirmware::Current).
#include <cstddef>
#include <cstdint>

#include "legacy_firmware/closed_loop.h"
#include "legacy_framework/firmware_can.h"
#include "sim_device_state.h"

namespace kyvo::simdevices::ferrikb {

// Where each stored parameter lives in the parameter block (`paramLiveBlock`), in block
// order. Byte 0 carries the page header when the block is saved; multi-byte fields are
// little-endian. A stored 0 reads as the parameter's default.
namespace param_at {
inline constexpr size_t kConfigFlags = 4;
inline constexpr size_t kGainRecords = 8;  // four records of 32 bytes
inline constexpr size_t kGainRecordSize = 32;
inline constexpr size_t kGainP = 0, kGainI = 4, kGainD = 8, kGainF = 12, kGainIntegralLimit = 16;
inline constexpr size_t kGainAllowableError = 20, kGainIntegralZone = 22, kGainPeakPeriod = 30;
inline constexpr size_t kReversePeak = 136;     // i16, the reverse peak output minus 1
inline constexpr size_t kReverseNominal = 138;  // i16
inline constexpr size_t kDeadband = 140;        // u8, the neutral deadband plus 1
inline constexpr size_t kForwardPeakNominal = 141;  // two 12-bit fields in three bytes
inline constexpr size_t kOpenLoopRamp = 144;
inline constexpr size_t kClosedLoopRamp = 146;
inline constexpr size_t kCompensationVoltage = 148;  // volts x 256
inline constexpr size_t kBusFilterWindow = 150;
inline constexpr size_t kTrajectoryBaseDuration = 151;  // parameter 120
inline constexpr size_t kLoopOption = 152;
inline constexpr size_t kRemoteSensorKind = 153;    // two bytes
inline constexpr size_t kRemoteSensorDevice = 155;  // two bytes
inline constexpr size_t kSumDiffSources = 157;      // two bytes of two nibbles
inline constexpr size_t kFeedbackSelect = 159;
inline constexpr size_t kCustomValues = 160;  // two 32-bit words
inline constexpr size_t kProfile410 = 168;
inline constexpr size_t kProfile411 = 172;
inline constexpr size_t kForwardSoftLimit = 176;
inline constexpr size_t kReverseSoftLimit = 180;
inline constexpr size_t kVelMeasPeriod = 184;
inline constexpr size_t kVelMeasWindow = 185;
inline constexpr size_t kPeakCurrentDuration = 186;  // u16 ms, parameter 361
inline constexpr size_t kContinuousCurrent = 188;    // u8 A, parameter 360
inline constexpr size_t kPeakCurrent = 189;          // u8 A, parameter 362
inline constexpr size_t kLimitSources = 190;  // forward low nibble, reverse high nibble
inline constexpr size_t kLimitKinds = 191;    // forward low nibble, reverse high nibble
inline constexpr size_t kRemoteLimitDevice = 192;  // forward, reverse
inline constexpr size_t kParam430 = 194;
inline constexpr size_t kParam431 = 195;
inline constexpr size_t kFeedbackCoefficients = 196;  // two u16
inline constexpr size_t kProfile412 = 200;
}  // namespace param_at

// The control modes that the profile status frames follow (control word bits 40..43), and
// the period those frames default to while such a mode runs.
inline constexpr uint8_t kModeTrajectory = 6;
inline constexpr uint8_t kModeProfile = 7;
inline constexpr uint8_t kModeTrajectoryTwoLoops = 10;
inline constexpr uint8_t kProfileStatusPeriod = 160;

// Bits of the loop option byte.
inline constexpr uint8_t kOptionAuxPolarity = 0x01;

namespace SimFirmware {

// ---- Stored parameter block
uint8_t ParamU8(size_t at);
uint16_t ParamU16(size_t at);
uint32_t ParamU32(size_t at);
void SetParamU8(size_t at, uint8_t value);
void SetParamU16(size_t at, uint16_t value);
void SetParamU32(size_t at, uint32_t value);
uint32_t ConfigFlags();
void SetConfigFlag(unsigned bit, bool on);
// Copies the stored option word, feedback selection and coefficients into the feedback
// selection's working words; run after every change of the stored parameters.
void SyncStoredParams();

// ---- Parameters
// The 8 data bytes of a parameter frame.
struct ParamRequest {
  uint8_t bytes[8] = {};
  uint16_t Number() const { return static_cast<uint16_t>(bytes[0] << 4 | bytes[1] >> 4); }
  uint8_t Ordinal() const { return bytes[1] & 0x0F; }
  uint32_t Value() const;
  void SetValue(uint32_t value);
};
void ParamGet(const ParamRequest& request, uint32_t& value);
// The value ParamGet gives for a number and ordinal (0 for an unlisted one).
uint32_t ParamValue(uint16_t number, uint8_t ordinal);
void ParamSet(const ParamRequest& request);
void ParamReadFrame(const ParamRequest& request, ParamRequest& reply);
void ParamWriteFrame(const ParamRequest& request);
inline constexpr size_t kConfigRecordSize = 356;
inline constexpr uint32_t kConfigRecordVersion = 2;
void ReadConfigRecord(uint8_t record[kConfigRecordSize]);
void WriteConfigRecord(const uint8_t record[kConfigRecordSize]);
int32_t ConfigRead(const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t& replyLength,
                   uint32_t replyCapacity);
int32_t ConfigWrite(const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t& replyLength,
                    uint32_t replyCapacity);
int32_t ConfigService(const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t& replyLength,
                      uint32_t replyCapacity);

// ---- Control
inline constexpr uint32_t kOlderControlFrame = 0x02040080;
inline constexpr uint32_t kNewerControlFrame = 0x02040200;
inline constexpr uint32_t kProfilePointFrame0 = 0x02040140;
inline constexpr uint32_t kProfilePointFrame1 = 0x02040240;
inline constexpr uint32_t kParamReadFrame = 0x02041800;
inline constexpr uint32_t kParamWriteFrame = 0x02041880;
inline constexpr uint32_t kParamReplyFrame = 0x02041840;
void ApplyControlWord(const uint8_t data[8], uint8_t flags, uint8_t neutral);
int32_t ClosedLoopStep(uint16_t dtMs);
int16_t ShapeOutput(int16_t out);
// Voltage compensation of a finished output, as the control word asks for it.
int32_t CompensateVoltage(int32_t out);
void SetLoopSlot0(uint16_t slot);
void SetLoopSlot1(uint16_t slot);
legacy::ClosedLoopGains GainRecord(uint16_t slot);
void SensorPositionChanged(int32_t position);
bool Enabled();

// ---- Output stage
void SetOutputDemand(int16_t value);
void SetNeutral(uint8_t flag);
void SetOutputMode(bool limitOverride, uint16_t rampAmount, uint8_t neutralSelect, bool softLimitOverride,
                   bool currentLimitEnable);
// x in the units of busVoltage256 (volts x 256); the 32-bit value is taken whole.
int16_t VoltageToDuty(int32_t x);
void SetRemoteLimit(bool forward, bool level);
void OutputControl(bool periodic);
int32_t CurrentLimit(int32_t out, int32_t milliamps, bool periodic);
void DriveOutput(int16_t out);

// ---- Sensors
void SetFeedbackPosition(int32_t value);
int32_t RemoteSensorValue0A();
int32_t RemoteSensorValue0B();
int32_t RemoteSensorValue1A();
int32_t RemoteSensorValue1B();
void DecodeRemoteSensor(uint32_t arbId, const uint8_t data[8]);
// The remote limit inputs of a frame heard at listen position 1, 2 or 3.
void ReceiveRemoteLimits(int position, const legacy::FwRxRecord& record);

}  // namespace SimFirmware
}  // namespace kyvo::simdevices::ferrikb
