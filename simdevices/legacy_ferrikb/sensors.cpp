// The legacy motor controller's sensors: the velocity rings of the quadrature and analog
// inputs, the analog start value, the remote sensors and remote limit ids decoded from other
// devices' status frames, the pulse-width averaging, and the feedback selection over them.
#include <algorithm>

#include "firmware_control.h"
#include "firmware_math.h"
#include "firmware_services.h"
#include "sensor_inputs.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb {
namespace {

using SimFirmware::Current;
using SimFirmware::DataWord;
using SimFirmware::SignExtend;

// Marks an age that is not running: no frame received yet for a sensor, or no stale read pending.
constexpr uint16_t kStale = 0xFFFF;
// The last age that still counts as fresh, compared with ages in milliseconds. Sensor ages stop at
// 120, one above it.
constexpr uint16_t kFreshPasses = 119;
// Wider than a 29-bit CAN identifier, so a listener set to it matches no frame.
constexpr uint32_t kNoId = 0xFFFFFFFFu;
constexpr uint32_t kRemoteLimitType2 = 0x020401C0;
constexpr uint32_t kRemoteLimitType3 = 0x03041440;

// How the eight data bytes yield the two values A and B. Signed24, High12 and Low12 fill A and
// leave B at 0.
enum class Decode : uint8_t { Scaled, Signed24, High12, Low12, SplitB, Wide, Narrow };

// The base id leaves the device number's bits clear; RemoteId adds them by OR.
struct RemoteKind {
  uint32_t baseId;
  Decode decode;
  uint8_t scaleA;  // data bit that scales A by 8 (0: none)
  uint8_t scaleB;
};

// Kinds 1 to 14.
constexpr RemoteKind kRemoteKinds[] = {
#define REMOTE_KIND(kind, baseId, decode, scaleA, scaleB) {baseId, Decode::decode, scaleA, scaleB},
#include "remote_sensor_table.def"
#undef REMOTE_KIND
};
// DecodeKind and RemoteId test the kind against a literal 14, so a longer table needs those two
// changed as well.
static_assert(std::size(kRemoteKinds) == 14);

constexpr bool DataBit(uint64_t word, unsigned bit) { return ((word >> bit) & 1u) != 0; }

int32_t Times8(int32_t v, bool scale) { return scale ? legacy::WrapMul(v, 8) : v; }

// Both results are cleared first, so a kind outside 1 to 14 yields zeros and not the previous
// values.
void DecodeKind(uint8_t kind, const uint8_t d[8], int32_t& a, int32_t& b) {
  a = b = 0;
  if (kind < 1 || kind > 14) return;
  const RemoteKind& k = kRemoteKinds[kind - 1];
  const uint64_t w = DataWord(d);
  // The first three bytes, high byte first: FF FF FE gives -2.
  const int32_t a24 = SignExtend(static_cast<uint32_t>(d[0]) << 16 | d[1] << 8 | d[2], 24);
  switch (k.decode) {
    case Decode::Scaled:
      a = Times8(a24, DataBit(w, k.scaleA));
      b = Times8(SignExtend(static_cast<uint32_t>(d[3]) << 8 | d[4], 16), DataBit(w, k.scaleB));
      break;
    case Decode::SplitB:
      a = Times8(a24, DataBit(w, k.scaleA));
      // B is spread over three places: five bits from bit 40, the whole of byte 6, and the top
      // three bits of the word, 16 bits together.
      b = Times8(SignExtend(static_cast<uint32_t>((w >> 40) & 0x1F) << 11 | static_cast<uint32_t>(d[6]) << 3 |
                                static_cast<uint32_t>(w >> 61),
                            16),
                 DataBit(w, k.scaleB));
      break;
    case Decode::Signed24: a = a24; break;
    // High12 and Low12 share byte 4. With bytes 3 to 5 at 12 34 56 (hex), High12 gives 0x123 = 291
    // and Low12 gives 0x456 = 1110.
    case Decode::High12: a = SignExtend(static_cast<uint32_t>(d[3]) << 4 | d[4] >> 4, 12); break;
    case Decode::Low12: a = SignExtend(static_cast<uint32_t>(d[4] & 0x0F) << 8 | d[5], 12); break;
    case Decode::Wide:
    case Decode::Narrow: {
      // Five, eight and six bits make the 19-bit B that Wide and Narrow have in common; the two
      // differ in A.
      const uint32_t b19 = static_cast<uint32_t>((w >> 24) & 0x1F) << 14 | static_cast<uint32_t>(d[4]) << 6 |
                           static_cast<uint32_t>((w >> 42) & 0x3F);
      b = SignExtend(b19, 19);
      // Wide extends the first 24 bits by three more to 27. Narrow takes byte 6 and the top four
      // bits of the word, 12 bits.
      a = k.decode == Decode::Wide
              ? SignExtend((static_cast<uint32_t>(d[0]) << 16 | d[1] << 8 | d[2]) << 3 | ((w >> 29) & 0x7), 27)
              : SignExtend(static_cast<uint32_t>(d[6]) << 4 | static_cast<uint32_t>(w >> 60), 12);
      break;
    }
  }
}

// Kinds outside the table give kNoId, which leaves the slot listening to nothing.
uint32_t RemoteId(uint32_t kind, uint32_t device) {
  return kind >= 1 && kind <= 14 ? kRemoteKinds[kind - 1].baseId | device : kNoId;
}

// Copies the kinds and device numbers of the parameters and listens by them.
void ApplyRemoteConfig(RemoteSensors& r) {
  for (size_t i = 0; i < 2; ++i) {
    r.configKinds[i] = SimFirmware::ParamU8(param_at::kRemoteSensorKind + i);
    r.configDevices[i] = SimFirmware::ParamU8(param_at::kRemoteSensorDevice + i);
    r.remoteSensorId[i] = RemoteId(r.configKinds[i], r.configDevices[i]);
  }
}

int32_t ReadRemote(size_t source, size_t value) {
  RemoteSensors& r = Current().remote;
  // Reading a sensor that is not fresh restarts the stale-use age, from which AgeRemoteSensors
  // raises the fault. The last decoded value is returned all the same.
  if ((r.remoteSensorFresh & (1u << source)) == 0) r.remoteStaleUseAge = 0;
  return r.remoteSensorValue[source * 2 + value];
}

// The ring holds one entry per millisecond, so a pass that comes 5 ms late writes the value five
// times and the time scale stays true. Writes stop at the ring size, since more would just
// overwrite the same value. index ends on the next slot to fill.
void Sample(std::array<int32_t, kVelocityRingSize>& ring, uint8_t& index, int32_t value, uint16_t dtMs) {
  const size_t writes = std::min<size_t>(dtMs, kVelocityRingSize);
  for (size_t i = 0; i < writes; ++i) {
    ring[index] = value;
    index = index + 1 == kVelocityRingSize ? 0 : static_cast<uint8_t>(index + 1);
  }
}

// Averages the newest window + period entries, walking backwards from the slot before index. Zero
// parameters count as 100 and 64, as in Get. If VelocityWindow leaves 64 as it is, that makes 164
// entries.
int32_t Measure(const std::array<int32_t, kVelocityRingSize>& ring, uint8_t index) {
  const uint8_t periodParam = SimFirmware::ParamU8(param_at::kVelMeasPeriod);
  const uint8_t windowParam = SimFirmware::ParamU8(param_at::kVelMeasWindow);
  const uint8_t period = periodParam == 0 ? 100 : periodParam;
  const uint8_t w = SimFirmware::VelocityWindow(period, windowParam == 0 ? 64 : windowParam);
  const auto n = static_cast<int16_t>(w + period);
  // Keeps the division below from a zero count.
  if (n <= 0) return 0;
  // 64 bits, because a sum of many 32-bit samples can exceed 32.
  int64_t sum = 0;
  size_t at = index;
  for (int16_t i = 0; i < n; ++i) {
    at = at == 0 ? kVelocityRingSize - 1 : at - 1;
    sum += ring[at];
  }
  return static_cast<int32_t>(sum / n);
}

// The library's substitute for the C library's generator: the analog input's start noise.
uint32_t g_noise = 1;
// The seed is fixed and the state is shared by the devices of the process, so start values repeat
// from run to run in order of use. The upper half is returned because the low bits of such a
// generator repeat after short cycles.
uint32_t Noise() {
  g_noise = g_noise * 1103515245u + 12345u;
  return g_noise >> 16;
}

}  // namespace

int32_t DeviceSensors::QuadraturePosition() const { return s_.quad.quadPosition; }
void DeviceSensors::SetQuadraturePosition(int32_t position) { s_.quad.quadPosition = position; }
// Measures on the selected instance, not on s_, so the wrapped state has to be the current one.
// The functions below wrap Current() for this reason.
int32_t DeviceSensors::QuadratureVelocity() const { return SimFirmware::MeasureQuadVelocity(); }
void DeviceSensors::ResetQuadratureTracking() { s_.quad.unusedWord = 0; }
int32_t DeviceSensors::AnalogPosition() const { return s_.analog.analogPosition; }
void DeviceSensors::SetAnalogPosition(int32_t position) { s_.analog.analogPosition = position; }
int32_t DeviceSensors::AnalogVelocity() const { return SimFirmware::MeasureAnalogVelocity(); }
int32_t DeviceSensors::PulseWidthPosition() const { return s_.pulseWidth.pwPosition; }
void DeviceSensors::SetPulseWidthPosition(int32_t position) { SimFirmware::SetPulseWidthPosition(position); }
int32_t DeviceSensors::PulseWidthVelocity() const { return s_.pulseWidth.pwVelocity; }
// Any sensor number but 0 means the second remote sensor. Although const, the read can restart the
// stale-use age.
int32_t DeviceSensors::RemotePosition(int sensor) const { return ReadRemote(sensor == 0 ? 0 : 1, 0); }
int32_t DeviceSensors::RemoteVelocity(int sensor) const { return ReadRemote(sensor == 0 ? 0 : 1, 1); }
// Asks for freshness without counting as a use, so a check does not lead to the stale fault.
bool DeviceSensors::RemoteValid(int sensor) const {
  return (s_.remote.remoteSensorFresh & (sensor == 0 ? 1u : 2u)) != 0;
}

namespace SimFirmware {

// dtMs must be the time since the previous call, or the ring no longer covers the span Measure
// assumes.
void SampleQuadVelocity(uint16_t dtMs) {
  QuadratureInput& q = Current().quad;
  Sample(q.quadVelocityRing, q.quadVelocityRingIndex, q.quadVelocitySample, dtMs);
}

void SampleAnalogVelocity(uint16_t dtMs) {
  AnalogInput& a = Current().analog;
  Sample(a.analogVelocityRing, a.analogVelocityRingIndex, a.analogVelocitySample, dtMs);
}

int32_t MeasureQuadVelocity() {
  QuadratureInput& q = Current().quad;
  return q.quadVelocityMeasured = Measure(q.quadVelocityRing, q.quadVelocityRingIndex);
}

// The result is also stored, and the AnalogVel physics value reports that stored figure without
// measuring anew.
int32_t MeasureAnalogVelocity() {
  AnalogInput& a = Current().analog;
  return a.analogVelocityMeasured = Measure(a.analogVelocityRing, a.analogVelocityRingIndex);
}

void InitAnalog() {
  Current().analog = AnalogInput{};
  // Starts between 98 and 101: the mask leaves 0 to 3 of the noise.
  SetAnalogPosition(98 + static_cast<int32_t>(Noise() & 3u));
}

// The reset has to precede ApplyRemoteConfig, or it would wipe the ids just set. Both sensors
// start as not fresh, and no stale read is pending.
void LoadRemoteSensors() {
  RemoteSensors& r = Current().remote;
  r = RemoteSensors{};
  r.remoteSensorAge = {kStale, kStale};
  r.remoteStaleUseAge = kStale;
  ApplyRemoteConfig(r);
}

void AgeRemoteSensors(uint16_t dtMs) {
  RemoteSensors& r = Current().remote;
  // Ages in milliseconds, so a late update taken in one piece times a silent sensor out as on time.
  for (size_t i = 0; i < 2; ++i) {
    const auto bit = static_cast<uint8_t>(1u << i);
    // The bit is decided on the age before dtMs is added. With passes of 20 ms after a frame the
    // age reaches 120 on the sixth, which still sets the bit; the seventh clears it.
    if (r.remoteSensorAge[i] <= kFreshPasses) {
      r.remoteSensorAge[i] = static_cast<uint16_t>(std::min<uint32_t>(r.remoteSensorAge[i] + dtMs, kFreshPasses + 1));
      r.remoteSensorFresh |= bit;
    } else {
      r.remoteSensorFresh &= static_cast<uint8_t>(~bit);
    }
  }
  // Stops at kStale, which also means that no stale read is pending.
  if (r.remoteStaleUseAge != kStale) {
    r.remoteStaleUseAge = static_cast<uint16_t>(std::min<uint32_t>(r.remoteStaleUseAge + dtMs, kStale));
  }
  // Compares the parameters with the copies in use, so a change made by any route takes effect on
  // the next pass. One difference reloads both slots, hence the break.
  for (size_t i = 0; i < 2; ++i) {
    if (r.configKinds[i] != ParamU8(param_at::kRemoteSensorKind + i) ||
        r.configDevices[i] != ParamU8(param_at::kRemoteSensorDevice + i)) {
      ApplyRemoteConfig(r);
      break;
    }
  }
  // The fault lasts while the latest stale read is at most 119 ms old, and is cleared on later
  // passes.
  if (r.remoteStaleUseAge <= kFreshPasses) {
    SetFault(kFaultStaleRemoteSensor);
  } else {
    Current().faults.faultFlags &= static_cast<uint16_t>(~(1u << kFaultStaleRemoteSensor));
  }
}

void DecodeRemoteSensor(uint32_t arbId, const uint8_t data[8]) {
  RemoteSensors& r = Current().remote;
  for (size_t i = 0; i < 2; ++i) {
    // Carries on after a match, since both slots may name the same frame with their own values to
    // fill.
    if (arbId != r.remoteSensorId[i]) continue;
    DecodeKind(static_cast<uint8_t>(ParamU8(param_at::kRemoteSensorKind + i)), data, r.remoteSensorValue[i * 2],
               r.remoteSensorValue[i * 2 + 1]);
    // The fresh bit is not set here; it follows on the next AgeRemoteSensors pass.
    r.remoteSensorAge[i] = 0;
  }
}

int32_t RemoteSensorValue0A() { return ReadRemote(0, 0); }
int32_t RemoteSensorValue0B() { return ReadRemote(0, 1); }
int32_t RemoteSensorValue1A() { return ReadRemote(1, 0); }
int32_t RemoteSensorValue1B() { return ReadRemote(1, 1); }

// Fills entries 1 and 2 with the forward and reverse limit frames and 3 and 4 with the remote
// sensors. The sensor ids are copied as they stand, so this has to run again after
// ApplyRemoteConfig changes them.
void UpdateRemoteLimitIds() {
  SimDeviceState& s = Current();
  const uint8_t sources = ParamU8(param_at::kLimitSources);
  // Source kinds other than 1 and 2 name no remote frame and give kNoId.
  const auto limitId = [](uint8_t kind, uint8_t device) {
    if (kind == 1) return kRemoteLimitType2 | device;
    if (kind == 2) return kRemoteLimitType3 | device;
    return kNoId;
  };
  s.listenIds[1] = limitId(sources & 0x0F, ParamU8(param_at::kRemoteLimitDevice));
  s.listenIds[2] = limitId(sources >> 4, ParamU8(param_at::kRemoteLimitDevice + 1));
  s.listenIds[3] = s.remote.remoteSensorId[0];
  s.listenIds[4] = s.remote.remoteSensorId[1];
}

// A listened frame's remote-limit inputs: position 3 tests the reverse input first.
void ReceiveRemoteLimits(int position, const legacy::FwRxRecord& record) {
  const SimDeviceState& s = Current();
  const uint32_t id = record.frame.arbId;
  const uint8_t* d = record.frame.data.data();
  const uint32_t type = legacy::DeviceTypeOf(id);
  // The two device types keep their limit bits in different places: type 2 in bits 7 and 6 of byte
  // 3, type 3 in bits 4 and 3 of byte 6, forward first.
  const auto level = [&](bool forward) {
    if (type == 2) return (d[3] & (forward ? 0x80 : 0x40)) != 0;
    if (type == 3) return (d[6] & (forward ? 0x10 : 0x08)) != 0;
    return false;
  };
  // Forward and reverse may come from the same device, so each direction is compared with its own
  // id and one frame can set both.
  const auto test = [&](bool forward) {
    if (id == s.listenIds[forward ? 1 : 2]) SetRemoteLimit(forward, level(forward));
  };
  if (position == 3) {
    test(false);
    test(true);
  } else {
    test(true);
    test(false);
  }
}

// Takes over the raw position and smooths the velocity with a running sum. pwVelocity is both the
// input sample and, at the end, the averaged result.
void PulseWidthAverage() {
  PulseWidthMeasurement& pw = Current().pulseWidth;
  pw.pwPosition = pw.pwRawPosition;
  int32_t& oldest = pw.pwVelocityWindow[pw.pwVelocityIndex];
  // The slot's old entry must leave the sum before the new one overwrites it, so that the sum
  // stays equal to the window's content without adding it up again.
  pw.pwVelocitySum += static_cast<int64_t>(pw.pwVelocity) - oldest;
  oldest = pw.pwVelocity;
  pw.pwVelocityIndex = static_cast<uint8_t>((pw.pwVelocityIndex + 1) % pw.pwVelocityWindow.size());
  // Rounded towards minus infinity.
  const int64_t sum = pw.pwVelocitySum;
  // Integer division truncates towards zero, so negative sums are rounded up in magnitude: -64
  // gives -1 and -65 gives -2. The divisor is fixed while the index wraps at the window's own
  // size, so the two have to change together.
  pw.pwVelocity = static_cast<int32_t>(sum >= 0 ? sum / 64 : -((-sum + 63) / 64));
}

// ---- Feedback selection over the sensors above.

int32_t FeedbackPosition(int32_t* flag) {
  SimDeviceState& s = Current();
  DeviceSensors in(s);
  return s.sensorSelect.PrimaryPosition(in, flag);
}

int32_t FeedbackVelocity(int32_t* flag) {
  SimDeviceState& s = Current();
  DeviceSensors in(s);
  return s.sensorSelect.PrimaryVelocity(in, flag);
}

int32_t AuxFeedbackPosition(int32_t* flag) {
  SimDeviceState& s = Current();
  DeviceSensors in(s);
  return s.sensorSelect.AuxPosition(in, flag);
}

int32_t AuxFeedbackVelocity(int32_t* flag) {
  SimDeviceState& s = Current();
  DeviceSensors in(s);
  return s.sensorSelect.AuxVelocity(in, flag);
}

void SetFeedbackPosition(int32_t value) {
  SimDeviceState& s = Current();
  DeviceSensors in(s);
  s.sensorSelect.SetPrimaryPosition(in, value);
}

// Just the low nibble counts; the rest of the argument is ignored.
void SelectFeedback(uint16_t nibble) {
  SimDeviceState& s = Current();
  DeviceSensors in(s);
  s.sensorSelect.SetPrimarySensor(in, static_cast<uint8_t>(nibble & 0x0F));
}

// Boot, after the parameters are ready: the stored selection and the position-change hook,
// with the selection's offsets cleared.
void RegisterPositionHook() {
  legacy::SensorSelect& sel = Current().sensorSelect;
  sel.analogOffset = 0;
  sel.pulseWidthOffset = 0;
  sel.statusByte = 0;
  sel.positionChanged = [](void*, int32_t position) { SensorPositionChanged(position); };
  sel.positionChangedContext = nullptr;
  SyncStoredParams();
  SelectFeedback(sel.selection & 0x0F);
}

// The virtual sensor integrates the applied output; the tachometer rate goes out in status
// entry 14.
void AccumulateOutput() {
  SimDeviceState& s = Current();
  // Built afresh on each pass from the enable state, the applied output and the bridge state, so
  // the virtual sensor keeps no view of the drive between passes.
  legacy::MotorDrive drive;
  drive.outputEnabled = Enabled();
  drive.signedOutput = AppliedOutput();
  drive.bridgeState = static_cast<int32_t>(s.output.bridgeState);
  s.sensorSelect.VirtualSensorPass(drive);
}

int32_t AccumulatedRate() { return Current().sensorSelect.TachVelocity(); }

}  // namespace SimFirmware
}  // namespace kyvo::simdevices::ferrikb
