// The legacy IMU on the bus: which frames are for it, the control and parameter requests it
// obeys, its fifteen status frames with their schedule, and its boot frame.
#include <algorithm>
#include <bit>

#include "imu_firmware.h"
#include "legacy_firmware/firmware_identity.h"

namespace kyvo::simdevices::ostrelimu {
namespace {

struct StatusRow {
  uint32_t arbId;
  uint8_t periodMs;
};

// Entry 0 (calibration status) gets its period from every timer pass; entry 1 is off.
constexpr std::array<StatusRow, kStatusEntries> kStatusTable = {{
    {0x15042340, 0},    // 0 calibration status
    {0x15042380, 0},    // 1 three angles and one raw word
    {0x15042000, 100},  // 2 general status
    {0x15042200, 10},   // 3 yaw, pitch, roll
    {0x15042140, 10},   // 4 fused heading status
    {0x15042280, 20},   // 5 accumulated gyro angles
    {0x15040CC0, 20},   // 6 raw word triple
    {0x15041C40, 100},  // 7 gyro triple
    {0x15041CC0, 100},  // 8 magnetometer triple
    {0x15041D40, 100},  // 9 accelerometer triple
    {0x15042040, 100},  // 10 compass
    {0x15042080, 100},  // 11 accelerometer tilt angles
    {0x15042240, 100},  // 12 quaternion
    {0x150422C0, 200},  // 13 eight status bytes
    {0x15042300, 160},  // 14 firmware version
}};

constexpr uint8_t kCalibrationStatusPeriod = 100;

void PutBE16(uint8_t* out, int32_t v) {
  out[0] = static_cast<uint8_t>((v >> 8) & 0xFF);
  out[1] = static_cast<uint8_t>(v & 0xFF);
}
void PutBE32(uint8_t* out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  out[0] = static_cast<uint8_t>(u >> 24);
  out[1] = static_cast<uint8_t>(u >> 16);
  out[2] = static_cast<uint8_t>(u >> 8);
  out[3] = static_cast<uint8_t>(u);
}
uint32_t GetBE32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 | static_cast<uint32_t>(in[2]) << 8 |
         in[3];
}

legacy::FirmwareIdentity& Identity() {
  static legacy::FirmwareIdentity identity(legacy::LegacyModel::OstrelIMU);
  return identity;
}

// A 20-bit angle spread over two and a half bytes: bits 12-19, bits 4-11, bits 0-3 high.
void Put20(uint8_t* out, int32_t v) {
  out[0] = static_cast<uint8_t>((v >> 12) & 0xFF);
  out[1] = static_cast<uint8_t>((v >> 4) & 0xFF);
  out[2] = static_cast<uint8_t>((v & 0x0F) << 4);
}

// The status entry a period write names, or -1.
int FindEntry(uint32_t targetId) {
  for (size_t i = 0; i < kStatusEntries; ++i) {
    if (kStatusTable[i].arbId == targetId) return static_cast<int>(i);
  }
  return -1;
}

bool IsImuParameter(uint16_t key) { return (key >= 160 && key <= 168) || (key >= 170 && key <= 180); }

}  // namespace

const uint8_t* IdentityRecord() {
  Identity().Write();
  return Identity().Record().data();
}
uint16_t VersionWord() { return *Identity().VersionWord(); }

uint32_t StatusArbId(size_t entry) { return entry < kStatusEntries ? kStatusTable[entry].arbId : 0; }

uint8_t ImuClassifyFrame(const SimDeviceState& s, const legacy::FwRxRecord& record) {
  return legacy::ClassifyFrame(record, kDeviceType, s.deviceNumber,
                               s.renumber.state == legacy::IdHandshake::kGranted, s.renumber.ClaimedNumber());
}

void ImuHandleRequest(SimDeviceState& s, uint32_t baseId, const legacy::FwRxRecord& record) {
  const legacy::FirmwareFrame& frame = record.frame;
  if (baseId == kControlFrame) {
    if (frame.length != 0) std::copy(frame.data.begin(), frame.data.begin() + 4, s.frames.controlWord.begin());
    return;
  }
  if (baseId != kParamRead && baseId != kParamWrite) return;
  const uint8_t* d = frame.data.data();
  const auto key = static_cast<uint16_t>(d[0] * 16 + (d[1] >> 4));
  const int entry = key == kKeyStatusPeriod ? FindEntry(GetBE32(d + 2) & ~0x3Fu) : -1;
  if (baseId == kParamWrite) {
    if (IsImuParameter(key)) {
      ImuParameters::Set(s, d);
    } else if (key == kKeyStatusPeriod && entry >= 0) {
      s.schedule.entries[static_cast<size_t>(entry)].periodMs = d[7] == 0 ? 1 : d[7];
    } else if (key == kKeyClearSticky) {
      ImuFaults::ClearSticky(s);
    }
  }
  uint8_t answer[8];
  std::copy(frame.data.begin(), frame.data.end(), answer);
  answer[2] = answer[3] = answer[4] = answer[5] = answer[7] = 0;
  if (key == kKeyStatusPeriod) {
    std::copy(d + 2, d + 6, answer + 2);
    answer[7] = entry >= 0 ? s.schedule.entries[static_cast<size_t>(entry)].periodMs : 0;
  } else if (key == kKeyClearSticky) {
    PutBE16(answer + 4, s.stickyFaults);
  } else if (IsImuParameter(key)) {
    PutBE32(answer + 2, ImuParameters::ReadBack(s, key));
  }
  // Lost when the queue is full.
  (void)s.tx.Queue(kParamAnswer + legacy::DeviceNumberOf(frame.arbId), answer, 8);
}

uint8_t BuildStatusPayload(const SimDeviceState& s, size_t entry, uint8_t* out) {
  std::fill(out, out + 8, uint8_t{0});
  switch (entry) {
    case 0:
      out[0] = static_cast<uint8_t>((s.calibrationMode & 0x0F) << 4);
      return 3;
    case 2:
      // Bytes 0-1: the temperature word, held at 0; byte 4 the compensation and biasing
      // counts, byte 6 a calibration byte, all 0 in this model.
      out[2] = static_cast<uint8_t>(s.stateCode & 0x1F);
      out[3] = static_cast<uint8_t>((s.calibrationBits & 0x01) | ((~s.calibrationBits >> 1) & 0x01) << 1);
      out[5] = static_cast<uint8_t>((s.temperatureCalibration & 0x03) | (s.settingsFlags & 0x04) |
                                    (s.calibrationMode & 0x0F) << 4);
      out[7] = static_cast<uint8_t>(std::min<uint16_t>(s.uptimeSeconds, 255));
      return 8;
    case 3: {
      const int32_t y = s.yaw.ToFrameUnits();
      const int32_t p = s.accumulatorB.ToFrameUnits();
      const int32_t r = s.accumulatorC.ToFrameUnits();
      out[0] = static_cast<uint8_t>((y >> 16) & 0xFF);
      out[1] = static_cast<uint8_t>((y >> 8) & 0xFF);
      out[2] = static_cast<uint8_t>(y & 0xFF);
      out[3] = static_cast<uint8_t>((p >> 4) & 0xFF);
      out[4] = static_cast<uint8_t>((p & 0x0F) << 4 | ((r >> 8) & 0x0F));
      out[5] = static_cast<uint8_t>(r & 0xFF);
      return 8;
    }
    case 4:
      Put20(out, AngleA20(s.fused.fusedHeading));
      out[2] = static_cast<uint8_t>(out[2] | (s.fused.fuseFlags & 0x0F));
      out[3] = static_cast<uint8_t>(std::min<uint16_t>(s.fused.goodCriteriaCnt, 15) | (s.fused.fusionStatus & 0x0F) << 4);
      out[4] = static_cast<uint8_t>(s.faults & 0xFF);
      out[5] = static_cast<uint8_t>(s.stickyFaults & 0xFF);
      return 8;
    case 5: {
      float angles[3];
      ImuParameters::AccumulatedAngles(s, angles);
      PutBE16(out, AngleA20(angles[0]));
      PutBE16(out + 2, AngleA20(angles[1]));
      Put20(out + 4, AngleA20(angles[2]));
      return 8;
    }
    case 10: {
      // The compass word of bytes 2-3 is held at 0.
      PutBE16(out, AngleA16(s.compassHeading));
      const int32_t k = AngleA20(s.compassHeading);
      out[5] = static_cast<uint8_t>((k >> 16) & 0x0F);
      PutBE16(out + 6, k);
      return 8;
    }
    case 14:
      if ((s.frames.controlWord[0] & 0x80) != 0) return 0;  // withheld while the control word asks
      out[0] = s.frames.versionWord[0];
      out[1] = s.frames.versionWord[1];
      out[2] = IdentityRecord()[14];
      out[3] = IdentityRecord()[15];
      return 4;
    default:
      // Entries 1, 6 to 9 and 11 to 13 carry sensor words (raw triples, tilt angles, the
      // quaternion, eight status words) that no sensor moves in this model: all 0.
      return 8;
  }
}

void ResetFrameState(SimDeviceState& s) {
  ImuFrameState& f = s.frames;
  const uint32_t marker = f.bootMarker;
  const uint32_t count = f.bootCount;
  f = ImuFrameState{};
  s.schedule.pending = 0;
  if (marker == ImuFrameState::kBootMarker) {
    f.bootMarker = marker;
    f.bootCount = count + 1;
  } else {
    f.bootMarker = ImuFrameState::kBootMarker;
    f.bootCount = 0;
  }
  const uint16_t version = VersionWord();
  f.versionWord = {static_cast<uint8_t>(version & 0xFF), static_cast<uint8_t>(version >> 8)};
}

namespace ImuStatusSchedules {

void Init(ImuStatusSchedule& schedule) {
  schedule = ImuStatusSchedule{};
  for (size_t i = 0; i < kStatusEntries; ++i) schedule.entries[i].periodMs = kStatusTable[i].periodMs;
}

void SendPass(SimDeviceState& s) {
  s.faults = static_cast<uint16_t>(s.faults & ~1u);  // no sensor fault condition holds here
  if (s.schedule.pending == 0) return;
  const auto entry = static_cast<size_t>(std::countr_zero(s.schedule.pending));
  if (s.tx.TxFull()) return;
  const auto bit = static_cast<uint16_t>(1u << entry);
  uint8_t payload[8];
  const uint8_t length = std::min<uint8_t>(BuildStatusPayload(s, entry, payload), 8);
  if (length != 0) (void)s.tx.Queue(kStatusTable[entry].arbId + (s.deviceNumber & 0x3Fu), payload, length);
  s.schedule.pending = static_cast<uint16_t>(s.schedule.pending & ~bit);
}

void TimerPass(SimDeviceState& s, int16_t dtMs) {
  for (size_t i = 0; i < kStatusEntries; ++i) {
    ImuStatusEntry& e = s.schedule.entries[i];
    if (e.periodMs == 0) continue;
    if (e.counter < e.periodMs) {
      // Held at 255 rather than wrapped, so a period close to 255 still comes due.
      e.counter = static_cast<uint8_t>(std::clamp<int32_t>(e.counter + dtMs, 0, 255));
    } else {
      e.counter = 1;
      s.schedule.pending = static_cast<uint16_t>(s.schedule.pending | 1u << i);
    }
  }
  if (!s.frames.bootSent && !s.tx.TxFull()) {
    uint8_t data[8] = {};
    const uint16_t word = static_cast<uint16_t>((s.storedBlockValid ? 0x8000 : 0) | (s.frames.bootCount % 128));
    PutBE16(data, word);
    data[4] = s.frames.versionWord[0];
    data[5] = s.frames.versionWord[1];
    (void)s.tx.Queue(kBootFrame + (s.deviceNumber & 0x3Fu), data, 8);
    s.frames.bootSent = true;
  }
  s.schedule.entries[0].periodMs = (s.calibrationBits & 0x01) != 0 ? kCalibrationStatusPeriod : 0;
}

}  // namespace ImuStatusSchedules

namespace ImuFaults {
void Set(SimDeviceState& s, uint8_t bit) {
  if (bit > 15) return;
  s.faults = static_cast<uint16_t>(s.faults | 1u << bit);
  if (bit != 0) s.stickyFaults = static_cast<uint16_t>(s.stickyFaults | 1u << bit);
}
void ClearSticky(SimDeviceState& s) { s.stickyFaults = 0; }
void ClearAll(SimDeviceState& s) { s.faults = s.stickyFaults = s.faultWordC = s.faultWordD = 0; }
}  // namespace ImuFaults

}  // namespace kyvo::simdevices::ostrelimu
