#pragma once
// The legacy motor controller's firmware model: its routines work on the block selected last
// (SelectInstance), as the firmware works on its one RAM. Everything runs on the simulation
// engine's thread, one entry point at a time, so the selection needs no lock.
#include <cstdint>

#include "sim_device_state.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {

// Device type byte of the legacy motor controller's arbitration ids (the selected device's:
// Variant().deviceType).
inline constexpr uint8_t kDeviceType = 0x02;

// ---- Lifecycle and tick
void SelectInstance(SimDeviceState* block);
SimDeviceState& Current();
// Initialises the selected device (once, from the host's Start); returns 0.
int32_t Boot();
// Starts the selected device with its device number, right after Boot.
void Start(uint16_t deviceNumber);
// One pass of the program with the milliseconds since the previous one.
void Tick(uint16_t dtMs);
// The per-tick device-number service.
void IdentityService();
// The plug-in's firmware version word (22) and 20-byte build record, shared by its devices.
uint16_t FirmwareVersionWord();
const uint8_t* BuildRecord();
// Upper bound of the boot's wait for the parameter store; the store is ready after 35 steps.
inline constexpr int kBootStorePolls = 300;

// ---- CAN layer
void PumpCan();
bool TxFull();
legacy::FirmwareFrame& TxSlot();
void TxCommit();
uint16_t RxCount();
const legacy::FwRxRecord& RxHead();
void RxPop();
uint8_t ClassifyFrame(const legacy::FwRxRecord& record);
void RouteFrame(const legacy::FwRxRecord& record, uint8_t kind);
// The transmit device number and the CAN state that depends on it.
void SetTxDeviceNumber(uint16_t number);
void ResetCanState();
// The enable broadcasts the device obeys.
inline constexpr uint32_t kEnableFrame = 0x000401BF;
inline constexpr uint32_t kLegacyEnableFrame = 0x0004007F;

// ---- Status frames
void CountStatusPeriods(uint16_t dtMs);
void SendDueStatusFrame();
// Queues the start-up frame; returns 1.
int32_t SendStartupFrame();
// Base arbitration id and default period of status entry `entry` (below the selected
// build's entry count).
uint32_t StatusBaseId(size_t entry);
uint8_t StatusDefaultPeriod(size_t entry);
// The status entry whose frame is `id` (device type and number aside), or -1.
int StatusEntryOf(uint32_t id);
// Gives the entry of frame `id` the period `period` when its period is 0.
void DefaultStatusPeriod(uint32_t id, uint8_t period);
// The period defaults that profile and trajectory control give their status entries: entry 7
// 50 ms and entry 8 160 ms where they are 0, and entry 15 160 ms too when `loop1` is set.
void ApplyProfileStatusPeriods(bool loop1);
// The payload layout of status entries 11 and 12; 0xFF at load, 1 for the compact layout.
uint8_t StatusFrameFormat();
void SetStatusFrameFormat(uint8_t format);
// The library-wide count of CAN state set-ups since the plug-in was loaded (0 for the first).
uint32_t SetupCount();
// The 3-byte position and 2-byte velocity encodings of the status payloads, big-endian;
// each returns its scaled flag and records it in `statusFlagsB` (bit 4, bit 5).
bool Position24(int32_t position, uint8_t* out);
bool Velocity16(int32_t velocity, uint8_t* out);
// Terms A, B and C of a closed-loop record into the 8 bytes of status entry 11 or 12, in the
// layout `format` selects.
void EncodeLoopTerms(uint8_t format, const int32_t terms[3], uint8_t* out);
// Builds the payload of status entry `entry` into `out` (8 bytes, zeroed first); returns the
// length to send (0: nothing).
uint8_t BuildStatusPayload(size_t entry, uint8_t* out);
// Millisecond-service steps of the status frames.
void AnnounceProfilePoint();
void ApplyServicePeriods();

// ---- Timed services
void SetFault(uint8_t fault);
void ClearStickyFaults();
void MeasureBusAndCurrent();
// Pushes a bus-voltage sample into the filter (with its configured window) and keeps the
// average as the filtered raw word; returns it.
int16_t FilterBusVoltage(uint16_t sample);
// Passes of the millisecond service after a status reset during which the bus voltage
// settles.
inline constexpr uint16_t kVoltageSettlePasses = 500;
void SelectIndicators();
void StepDistributorInit(StepDistributor& record, int32_t total, uint16_t steps);
int32_t StepDistributorNext(StepDistributor& record);
// Fault bits 11 to 14 are ignored until this many passes with elapsed time since boot.
inline constexpr uint16_t kRemoteFaultGuardPasses = 270;

// ---- LED patterns
void SetLedPattern(uint8_t led, uint8_t colourA, uint8_t colourB, uint16_t onTime, uint16_t offTime);
void SetLedPhase(uint8_t led, uint16_t offset);
void SetLedCounter(uint8_t led, uint16_t value);
uint16_t BlinkTicks(uint16_t x);

// ---- Stored settings and parameter pages
void LoadSettings();
void StoreSettings();
void SetStoredDeviceNumber(uint16_t number);
void AdoptDeviceNumber(uint16_t number);
// which: 0 the first text, 1 the second. StoreText returns the length kept.
uint16_t StoreText(int which, const uint8_t* bytes, uint32_t length);
uint16_t ReadText(int which, uint8_t* destination, uint32_t room);
bool CheckCalibrationRecord(const uint8_t* area, uint32_t length);
void InitParamStore();
void ParamStoreStep();
void ParamStoreCounters();
void RestoreParamDefaults(uint8_t clearAll);
void SetFaultRecordPending(uint16_t word);
uint16_t SavedFaultRecord();
// True while the store saves or has a change to save (the status frames' busy bit).
bool ParamStoreBusy();
bool BrakeModeStored();
inline constexpr uint16_t kSettingsMagic = 0xFACE;
inline constexpr uint16_t kNeutralBrake = 0xBBBB;
inline constexpr uint16_t kNeutralCoast = 0xCCCC;
// The plug-in's emulated parameter flash (shared by its devices).
inline constexpr size_t kFlashSize = 512;
const uint8_t* FlashImage();

// ---- ADC samples and current conversion
void DefaultAdcSamples();
void SetSupplyCurrentSamples(uint16_t value);
void SetStatorCurrentSamples(uint16_t value);
void SetBusVoltageSamples(uint16_t value);
uint16_t AdcSample(uint8_t channel);
uint16_t StatorCurrentSample();
int32_t CurrentFromSample(uint16_t sample);
void LoadCurrentCalibration(bool valid, const uint8_t* record);
// The plug-in's current-sense calibration flag (shared by its devices).
bool CalibrationValid();

// ---- Sensor input words (the physics inputs write them)
void SetQuadPosition(int32_t value);
void SetQuadRawPosition(int32_t value);
void SetQuadVelocity(int32_t value);
void ClearQuad();
void SetAnalogPosition(int32_t value);
void SetAnalogVelocity(int32_t value);
void InitPulseWidthMeasurement();
void SetPulseWidthPosition(int32_t position);
void SetPulseWidthVelocity(int32_t velocity);

// ---- Output words and limit pins
// forward: true for the forward pin. A pin reads 1 while open.
void SetLimitPin(bool forward, uint8_t level);
uint8_t LimitPin(bool forward);
void InitOutputWords();
// The output before inversion.
int16_t AppliedOutput();

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
