#pragma once
// The legacy motor controller's firmware model: its routines work on the block selected last
// (SelectInstance), as the firmware works on its one RAM. Everything runs on the simulation
// engine's thread, one entry point at a time, so the selection needs no lock.
#include <cstdint>

#include "sim_device_state.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {

// Device type byte of the legacy motor controller's arbitration ids.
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
