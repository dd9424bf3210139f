// The spine of the legacy IMU's firmware: boot, start with the device number, and the fixed
// order of one pass.
#include <algorithm>

#include "imu_firmware.h"
#include "legacy_firmware/host_hooks.h"

namespace kyvo::simdevices::ostrelimu {
namespace {

constexpr int32_t kReadyState = 14;

// Copies the block only if its check passed and bytes 2 and 3 are 01 00. Otherwise it writes
// zeros, so nothing from an earlier load remains.
void LoadCalibrationBlock(SimDeviceState& s, bool valid, const uint8_t* block) {
  const bool versionOne = block != nullptr && block[2] == 0x01 && block[3] == 0x00;
  if (valid && versionOne) {
    std::copy(block, block + kCalibrationBlockSize, s.calibrationBlock.begin());
  } else {
    s.calibrationBlock.fill(0);
  }
}

// The record refers to the queue's head, so Pop waits until every handler has used it. A completed
// request is answered and released before the next frame is taken.
void HandleReceivedFrames(SimDeviceState& s) {
  while (s.rx.Count() != 0) {
    const legacy::FwRxRecord& record = s.rx.Head();
    const uint8_t kind = ImuClassifyFrame(s, record);
    if (kind != legacy::kFrameNotForUs) {
      // Clearing the low six bits removes the device number: 0x15042C05 becomes 0x15042C00,
      // kParamRead.
      if ((kind & legacy::kFrameOwnNumber) != 0) ImuHandleRequest(s, record.frame.arbId & ~0x3Fu, record);
      s.endpoints.OnFrame(record.frame, (record.flags & 0x01) != 0);
      if (kind == legacy::kFrameBroadcast) s.renumber.OnFrame(record.frame, s.tx, legacy::LegacyModel::OstrelIMU);
    }
    s.rx.Pop();
    if (s.endpoints.RequestComplete()) {
      ImuDiagnostics::Dispatch(s);
      s.endpoints.Release();
    }
  }
}

void PeriodicService(SimDeviceState& s) {
  if (s.renumber.TakeEvents()) ImuFirmware::SetUpEndpoints(s);
  if (s.renumber.ApplyCommit()) {
    s.deviceNumber = static_cast<uint16_t>(s.renumber.deviceId & 0x3F);
    ImuFirmware::SetUpEndpoints(s);
    ImuFirmware::SetDeviceNumber(s, s.deviceNumber);
  }
}

}  // namespace

namespace ImuFirmware {

// Only six bits are kept, so 70 becomes 6. The frame state is reset even when the number is
// unchanged.
void SetDeviceNumber(SimDeviceState& s, uint16_t number) {
  s.deviceNumber = static_cast<uint16_t>(number & 0x3F);
  ResetFrameState(s);
}

int32_t Boot(SimDeviceState& s) {
  (void)IdentityRecord();
  // No stored configuration exists on the host: the device number starts at 0, and the
  // handshake's first announce threshold is set for it.
  s.deviceNumber = 0;
  s.renumber.deviceId = 0;
  s.renumber.Init();
  ImuParameters::ResetMotionState(s);
  s.fused.Reset();
  // The calibration must be copied out of the transfer buffer before SetUpEndpoints hands that
  // same buffer to the diagnostic channels.
  s.storedBlockValid = legacy::host_hooks::CheckStoredBlock(s.transferBuffer.data(), s.transferBuffer.size());
  LoadCalibrationBlock(s, s.storedBlockValid, s.transferBuffer.data());
  SetUpEndpoints(s);
  SetDeviceNumber(s, s.deviceNumber);
  ImuDiagnostics::Init(s);
  legacy::PumpCan(s, s.tx, s.rx);
  legacy::PumpCan(s, s.tx, s.rx);
  ImuFaults::ClearAll(s);
  return 0;
}

void Start(SimDeviceState& s, uint16_t deviceNumber) {
  s.deviceNumber = static_cast<uint16_t>(deviceNumber & 0x3F);
  s.renumber.deviceId = s.deviceNumber;
  SetUpEndpoints(s);
  SetDeviceNumber(s, s.deviceNumber);
}

// Frames and the handshake step run on every call, even with dtMs 0; timers and number changes
// need elapsed time.
void Tick(SimDeviceState& s, uint16_t dtMs) {
  legacy::host_hooks::PassHook();
  s.stateCode = kReadyState;
  legacy::PumpCan(s, s.tx, s.rx);
  s.endpoints.ServiceStep(s.tx);
  HandleReceivedFrames(s);
  ImuStatusSchedules::SendPass(s);
  s.renumber.Step(s.tx, legacy::LegacyModel::OstrelIMU);
  if (dtMs == 0) return;

  legacy::PumpCan(s, s.tx, s.rx);
  s.endpoints.Advance(dtMs, s.tx);
  ImuDiagnostics::Countdowns(s, dtMs);
  // The parameter is signed: without the cap, 40000 ms would arrive as -25536.
  ImuStatusSchedules::TimerPass(s, static_cast<int16_t>(std::min<uint16_t>(dtMs, 0x7FFF)));
  // Within a pass a new number is adopted only here, after the received frames were handled under
  // the old one.
  PeriodicService(s);
  s.renumber.Timer(dtMs, s.tx, legacy::LegacyModel::OstrelIMU);
  for (uint16_t ms = 0; ms < dtMs; ++ms) MillisecondService(s);
}

// Runs once per elapsed millisecond, so a 2500 ms update from zero leaves uptimeSeconds at 2 and
// msCounter at 500.
void MillisecondService(SimDeviceState& s) {
  s.temperatureCalibration = -1;  // no calibration data is ever loaded
  if (++s.msCounter > 999) {
    s.msCounter = 0;
    ++s.uptimeSeconds;
  }
}

}  // namespace ImuFirmware

}  // namespace kyvo::simdevices::ostrelimu
