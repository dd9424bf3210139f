#pragma once
// The state block of one simulated legacy motor controller: the framework's header and the
// whole working memory of its firmware model. Each block of fields belongs to one service of
// the firmware; services still to come add their fields here, in their own block. Created
// zero-filled (apart from the framework's header) and addressed by the firmware only through
// the selected block (SimFirmware::Current).
#include <array>
#include <cstddef>
#include <cstdint>

#include "legacy_firmware/closed_loop.h"
#include "legacy_firmware/firmware_frames.h"
#include "legacy_firmware/id_handshake.h"
#include "legacy_firmware/motion_profile_buffer.h"
#include "legacy_firmware/moving_average.h"
#include "legacy_firmware/sensor_select.h"
#include "legacy_firmware/transfer_endpoint.h"
#include "legacy_framework/firmware_can.h"
#include "legacy_framework/sim_device_header.h"
#include "firmware_variant.h"

namespace kyvo::simdevices::ferrikb {

// Bits of `inputPins`: a limit pin reads 1 while open.
inline constexpr uint8_t kPinForwardLimit = 0x01;
inline constexpr uint8_t kPinReverseLimit = 0x02;
inline constexpr uint8_t kPinImuAttached = 0x04;

// Milliseconds since the last frame of each kind; 255 is "none lately". Control owns them;
// the CAN layer sets the enable age from enable frames.
struct FrameAges {
  uint8_t controlAge = 0;
  uint8_t newControlAge = 0;
  uint8_t enableAge = 0;
  uint8_t followerAge = 0;
};

inline constexpr size_t kVelocityRingSize = 164;

struct QuadratureInput {
  int32_t quadPosition = 0;
  int32_t unusedWord = 0;
  int32_t quadRawPosition = 0;
  uint16_t writtenWord = 0;
  int32_t quadVelocitySample = 0;
  int32_t quadVelocityMeasured = 0;
  std::array<int32_t, kVelocityRingSize> quadVelocityRing{};
  uint8_t quadVelocityRingIndex = 0;
};

struct AnalogInput {
  uint32_t lastValue = 0;
  int32_t analogPosition = 0;  // ADC counts, 0..1023 for 0..3.3 V
  int32_t analogVelocitySample = 0;
  int32_t analogVelocityMeasured = 0;
  std::array<int32_t, kVelocityRingSize> analogVelocityRing{};
  uint8_t analogVelocityRingIndex = 0;
};

// The 33-value running median of the pulse-width velocity: a list sorted by value through
// `links`, whose nodes are overwritten oldest first.
struct RunningMedian {
  static constexpr size_t kSize = 33;
  static constexpr uint8_t kEnd = 255;

  std::array<int32_t, kSize> values{};
  uint16_t writeIndex = 0;
  std::array<uint8_t, kSize> links{};
  uint8_t head = 0;
  uint8_t medianIndex = 0;

  void Init();
  void Insert(int32_t value);
  int32_t Median() const { return values[medianIndex]; }
};

struct PulseWidthMeasurement {
  int32_t pwRawPosition = 0;  // the last position taken while connected
  int32_t pwPosition = 0;     // 4096 per rotation
  int32_t pwVelocity = 0;
  std::array<int32_t, 64> pwVelocityWindow{};
  uint8_t pwVelocityIndex = 0;
  int64_t pwVelocitySum = 0;
  RunningMedian pwMedian;
};

// The output words of the motor output stage.
struct OutputWords {
  static constexpr uint8_t kBrakeMode = 0x01;
  static constexpr uint8_t kInvert = 0x02;

  int16_t outputDemand = 0;
  int16_t outputValue = 0;
  int16_t outputRequest = 0;
  uint16_t rampAmount = 0;
  int32_t supplyCurrentMa = 0;
  uint16_t fwdRemoteAge = 0;
  uint16_t revRemoteAge = 0;
  uint16_t phaseCounter = 0;
  uint16_t limitFlags = 0;
  int16_t bridgeDuty = 0;
  int16_t appliedOutput = 0;  // after inversion
  uint32_t driveRegion = 0;
  uint32_t bridgeState = 0;
  uint8_t deadbandSetting = 0;
  uint8_t outputFlags = 0;
  int16_t deadbandThreshold = 0;
  int16_t fullThreshold = 0;
};

// The latest ADC samples of each channel.
struct AdcSamples {
  static constexpr size_t kSamples = 32;
  std::array<uint16_t, kSamples> adcSupplyCurrent{};  // channel 1
  std::array<uint16_t, kSamples> adcStatorCurrent{};  // no channel number
  std::array<uint16_t, kSamples> adcBusVoltage{};     // channel 6, 411 per 12 V
  std::array<uint16_t, kSamples> adcTemperature{};    // channel 7
  std::array<uint16_t, kSamples> adcChannel8{};       // channel 8
};

// The stored settings block: device number, neutral mode and two texts.
struct SettingsBlock {
  static constexpr size_t kTextSize = 128;
  uint16_t settingsMagic = 0;
  uint16_t storedDeviceNumber = 0;
  uint16_t neutralModeMarker = 0;
  std::array<uint8_t, 16> reserved0{};
  uint16_t firstTextLength = 0;
  std::array<uint8_t, kTextSize> firstText{};
  uint16_t secondTextLength = 0;
  std::array<uint8_t, kTextSize> secondText{};
  std::array<uint8_t, 1252> reserved1{};
  uint16_t settingsChecksum = 0;
};
static_assert(sizeof(SettingsBlock) == 1536);
static_assert(offsetof(SettingsBlock, firstTextLength) == 22 && offsetof(SettingsBlock, firstText) == 24);
static_assert(offsetof(SettingsBlock, secondTextLength) == 152 && offsetof(SettingsBlock, secondText) == 154);
static_assert(offsetof(SettingsBlock, settingsChecksum) == 1534);

inline constexpr size_t kParamBlockSize = 224;

// The parameter block the parameter services edit; byte 0 carries the page header and bytes
// 222-223 the page checksum when it is saved.
struct ParamBlock {
  std::array<uint8_t, kParamBlockSize> bytes{};
};

// The state machine that saves the parameter block into flash pages.
struct ParamStore {
  // paramStoreFlags bits
  static constexpr uint8_t kLoaded = 0x01;
  static constexpr uint8_t kReady = 0x02;
  static constexpr uint8_t kLoopResetRequest = 0x04;
  static constexpr uint8_t kRestoreDefaultsRequest = 0x08;

  uint16_t paramStoreState = 0;
  uint16_t paramStoreTimer = 0;
  uint16_t paramSinceSave = 0;
  uint16_t paramSinceStep = 0;
  uint16_t paramSinceFaultRecord = 0;
  uint16_t paramSinceReload = 0;
  uint16_t paramHeader = 0;
  ParamBlock paramLiveBlock;
  uint16_t paramStoreOffset = 0;
  uint16_t paramStoreEnd = 0;
  uint16_t paramPageIndex = 0;
  ParamBlock paramSavedBlock;
  uint16_t paramWritePointer = 0;  // offset into paramSavedBlock of the next chunk
  uint8_t paramScanIndex = 0;
  uint16_t faultRecordSaved = 0;
  uint16_t faultRecordPending = 0;
  uint16_t faultRecordWriting = 0;
  uint16_t paramWriteCount = 0;
  uint8_t paramPageWrites = 0;
  uint8_t paramDirty = 0;
  uint8_t paramStoreFlags = 0;
};

// Per status entry: the milliseconds counted and the period (0: not sent).
struct StatusPeriod {
  uint8_t counter = 0;
  uint8_t period = 0;
};

inline constexpr size_t kStatusEntries = 16;

// The periodic status frames: which entries are due, their periods, and the words the CAN
// state reset sets up for them.
struct StatusFrames {
  // statusFlagsB bits
  static constexpr uint8_t kStartupSent = 0x01;
  static constexpr uint8_t kParamReplyLost = 0x04;
  static constexpr uint8_t kPositionScaled = 0x10;
  static constexpr uint8_t kVelocityScaled = 0x20;
  static constexpr uint8_t kVoltageCompensation = 0x40;

  uint16_t statusDueMask = 0;
  std::array<StatusPeriod, kStatusEntries> statusPeriod{};
  int32_t statusFrameCount = 0;
  uint16_t versionWord = 0;  // the firmware version word, byte-swapped
  uint16_t resetCause = 0;
  // The library-wide setup count as this device's last CAN state reset left it: the start-up
  // frame, built later, carries this device's own setup even after other devices were set up.
  uint32_t setupCount = 0;
  // Which routine writes the profile status entries of loop 0 and loop 1 (entries 8 and
  // 15): 0 none, 1 the profile generator, 2 the trajectory executer.
  std::array<int32_t, 2> profileStatusSource{};
  uint8_t statusFlagsB = 0;
};

// Fault bits of `faultFlags` and `stickyFaults`.
inline constexpr uint8_t kFaultUndervoltage = 2;
inline constexpr uint8_t kFaultForwardLimit = 3;
inline constexpr uint8_t kFaultReverseLimit = 4;
inline constexpr uint8_t kFaultForwardSoftLimit = 5;
inline constexpr uint8_t kFaultReverseSoftLimit = 6;
inline constexpr uint8_t kFaultOutOfPhase = 8;
inline constexpr uint8_t kFaultRemoteLimitMissing = 11;
inline constexpr uint8_t kFaultStaleRemoteSensor = 12;
inline constexpr uint8_t kFaultInvalidFeedback = 13;
inline constexpr uint8_t kFaultSoftLimitSensorMissing = 14;

struct FaultRecord {
  uint16_t stickyFaults = 0;
  uint16_t faultFlags = 0;
  uint16_t bootTicks = 0;  // passes with elapsed time since boot, saturating
};

// The measurement words and counters of the millisecond service; the CAN state reset clears
// them.
struct TimedMeasurements {
  static constexpr size_t kBusVoltageWindow = 32;
  static constexpr size_t kSupplyCurrentSamples = 64;
  // `enableToken` while the device is enabled.
  static constexpr uint32_t kEnabledMarker = 0x454E4142;

  legacy::MovingAverage busVoltageFilter;
  std::array<int16_t, kBusVoltageWindow> busVoltageSamples{};
  std::array<uint16_t, kSupplyCurrentSamples> supplyCurrentRing{};
  uint8_t supplyCurrentRingIndex = 0;
  uint16_t supplyCurrentSum = 0;
  uint16_t setupMs = 0;
  uint16_t busVoltageByte = 0;  // 0.05 V steps above 4 V
  uint16_t busVoltage256 = 0;   // volts x 256
  int16_t supplyCurrent8 = 0;   // 0.125 A steps
  uint16_t undervoltageMs = 0;
  uint16_t windowMs = 0;
  uint16_t busVoltageRaw = 0;  // the filtered raw word
  uint16_t feedbackSelectCopy = 0;
  uint16_t faultClearMs = 0;
  uint32_t enableToken = 0;
  // The milliseconds the current firmware pass stands for: one on time, more for an update the
  // simulation took late in one piece. The time-outs and millisecond counters grow by it.
  uint16_t passMs = 1;
};

// A colour pattern of one status LED: colour A for `onTime` ticks, colour B for `offTime`.
struct LedPattern {
  uint16_t onTime = 0;
  uint16_t offTime = 0;
  uint16_t ledCounter = 0;
  uint16_t period = 0;
  uint16_t phaseOffset = 0;
  uint16_t toggleCount = 0;
  uint8_t colours = 0;  // bits 0-1 shown, 2-3 colour A, 4-5 colour B

  uint8_t Shown() const { return colours & 0x03; }
};

// Spreads a signed total over a number of steps so that one cycle of steps adds up to it
// exactly.
struct StepDistributor {
  uint32_t magnitude = 0;
  uint16_t steps = 0;
  uint16_t quotient = 0;
  uint16_t remainder = 0;
  uint16_t interval = 0;
  uint16_t phase = 0;
  uint16_t stepIndex = 0;
  uint32_t given = 0;
  uint16_t negative = 0;
};

// The transport endpoint and its receive area (at boot also the calibration record's scratch).
struct IsoTpEndpoint {
  static constexpr size_t kRequestSize = 1537;
  std::array<uint8_t, kRequestSize> rxBuffer{};
  legacy::TransferEndpoint endpoint;
};

// The diagnostic services: every answer is built in `responseArea`, which the answer being
// sent keeps until its transfer ends; answers that could not be sent anyway (the endpoint is
// still busy) are built in `busyArea` so they never overwrite it.
struct DiagnosticContext {
  static constexpr size_t kResponseAreaSize = 1928;
  std::array<uint8_t, kResponseAreaSize> responseArea{};
  std::array<uint8_t, kResponseAreaSize> busyArea{};
  std::array<uint8_t, 3> secondaryAnswer{};
  uint16_t resetCountdown = 0;
  uint32_t resetKind = 0;
  uint32_t pendingNumberRequest = 0;
  uint16_t pendingNumberDelay = 0;
  uint32_t activeMatch = 0;
  uint32_t activeMask = 0;
  uint32_t responseId = 0;
};

// The auxiliary target carried along a profile move: from the start to the end value while
// the position goes from the start to the end position (progress 0..8192).
struct AuxRange {
  int32_t startValue = 0;
  int32_t endValue = 0;
  int32_t startPosition = 0;
  int32_t endPosition = 0;
  uint16_t progress = 0;
  int32_t value = 0;
};

// The trapezoidal motion-profile generator of control mode 7; positions and velocities in
// sixteenths of a sensor unit, velocities per 10 ms update.
struct ProfileGenerator {
  static constexpr size_t kSmoothingCapacity = 64;
  // profileFlags bits
  static constexpr uint8_t kAccelerating = 0x01;
  static constexpr uint8_t kFilterAtTarget = 0x02;

  int32_t profileTarget = 0;
  int32_t planPosition = 0;
  int32_t smoothPosition = 0;
  int32_t planVelocity = 0;
  int32_t smoothVelocity = 0;
  int32_t auxOutput = 0;
  int32_t profileAccel = 0;
  int32_t cruiseLimit = 0;
  int32_t profileCruise = 0;
  int32_t positionOut = 0;
  int32_t velocityOut = 0;
  uint16_t updateCounter = 0;
  uint16_t stopTime = 0;
  uint8_t stopDistance = 0;
  uint8_t profileFlags = 0;
  StepDistributor accelGenerator;
  legacy::MovingAverage smoothingFilter;
  std::array<int16_t, kSmoothingCapacity> smoothingSamples{};
  AuxRange auxRange;
};

// The serial link to an attached IMU as the status frame reports it.
struct LinkSettings {
  uint32_t linkResponseId = 0;  // the answer id of the last request handed to the IMU
  uint32_t linkState = 0;       // 5 while an IMU is attached
  uint8_t linkVersion = 0;
  uint8_t linkMode = 0;
  std::array<uint8_t, 2> linkOptions{};
  uint32_t linkBitRate = 0;
  uint16_t linkWordA = 0;
  uint16_t linkWordB = 0;
};

// Control: the last accepted control word and what it set up, and the two closed loops.
struct ControlState {
  uint16_t loopSlot0 = 0;
  uint16_t loopSlot1 = 0;
  legacy::ClosedLoop loopRecord0;
  legacy::ClosedLoop loopRecord1;
  uint64_t controlWord = 0;  // data byte k in bits 8k+7..8k
  uint8_t controlFlags = 0;
  uint8_t neutralSelect = 0;
  int16_t auxDemand = 0;
  int16_t dutyDemand = 0;
  uint8_t controlTimeoutCount = 0;
  int16_t closedLoopOutput = 0;
  int8_t leaderInvert = 0;
};

// The output stage's ramp generator and current limiter.
struct CurrentLimiter {
  int16_t limiterRequest = 0;
  int32_t limiterCurrent = 0;
  int32_t limitedOutput = 0;
  int32_t limiterThreshold = 0;
  int32_t limiterTarget = 0;
  int32_t limiterReleaseStep = 0;
  uint16_t limiterOverCount = 0;
  int32_t limiting = 0;
  uint32_t limiterEnable = 0;
  legacy::ClosedLoop regulator;
  legacy::ClosedLoopGains regulatorGains;
};

struct OutputStage {
  StepDistributor rampGenerator;
  CurrentLimiter limiter;
};

// The two remote sensors: other devices' status frames decoded into two values each.
struct RemoteSensors {
  std::array<uint32_t, 2> configKinds{};
  std::array<uint16_t, 2> configDevices{};
  std::array<uint32_t, 2> remoteSensorId{0xFFFFFFFFu, 0xFFFFFFFFu};
  std::array<int32_t, 4> remoteSensorValue{};  // 0A, 0B, 1A, 1B
  std::array<uint16_t, 2> remoteSensorAge{};
  uint16_t remoteStaleUseAge = 0;
  uint8_t remoteSensorFresh = 0;  // bit 0 source 0, bit 1 source 1
};

struct SimDeviceState : legacy::SimDeviceHeader {
  // The firmware build the device runs (null: the motor controller's).
  const FirmwareVariant* variant = nullptr;
  uint8_t inputPins = 0;

  // CAN layer.
  legacy::FirmwareReceiveRing rx;
  legacy::FirmwareTransmitQueue tx;
  uint8_t txDeviceNumber = 0;  // OR-ed into transmitted ids
  // The renumbering exchange: its state 6 (kGranted) means a new number is confirmed, its
  // claimed number is the pending device number, its commit marker asks the tick to adopt it.
  legacy::IdHandshake renumber;
  FrameAges ages;
  uint8_t zeroIdFrameCount = 0;

  // Feedback selection and the motion-profile point buffer.
  legacy::SensorSelect sensorSelect;
  legacy::MotionProfileBuffer profilePoints;

  // Sensor inputs and the output stage's words.
  QuadratureInput quad;
  AnalogInput analog;
  PulseWidthMeasurement pulseWidth;
  OutputWords output;

  // Measurements and storage.
  AdcSamples adc;
  SettingsBlock settings;
  ParamStore paramStore;

  IsoTpEndpoint isoTp;
  DiagnosticContext diagnostics;

  // Status frames, fault record, millisecond-service measurements and LED patterns.
  StatusFrames status;
  FaultRecord faults;
  TimedMeasurements timed;
  std::array<LedPattern, 2> leds{};

  // Control, the output stage's ramp and limiter, and the remote sensors.
  ControlState control;
  OutputStage outputStage;
  RemoteSensors remote;

  ProfileGenerator profile;
  LinkSettings link;
};

}  // namespace kyvo::simdevices::ferrikb
