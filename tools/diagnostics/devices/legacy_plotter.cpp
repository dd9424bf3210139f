// The legacy plotter: one stream session on the followed controller's frames, six frame
// kinds decoded into fixed channels, a bounded ring of records.
#include "diagnostics/devices/legacy_plotter.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>

#include "diagnostics/selftest/legacy_selftest.h"
#include "diagnostics/selftest/legacy_selftest_format.h"
#include "diagnostics/devices/worker_passes.h"
#include "platform/can/canbus_exports.h"

namespace kyvo::vireon::legacy::diagnostics {

namespace {

namespace vd = vireon::diagnostics;
using vd::legacy_selftest::SignExtend;

// The position of a name is its channel's bit in the mask; Decode relies on this order.
constexpr const char* kChannelNames[10] = {"MotorOutput", "SensorPos",     "SensorVel",     "Current",    "SensorPos1",
                                           "SensorVel1",  "CloseLoopErr0", "CloseLoopErr1", "ActTrajPos", "ActTrajVel"};

// Ordinals of all records of the process; used under a plotter's data mutex.
std::atomic<int32_t> gOrdinal{0};

uint32_t DeviceClass(uint32_t word) { return word >> 24; }

bool PayloadBit(const uint8_t* b, int n) { return ((b[n / 8] >> (n % 8)) & 1) != 0; }
// Bit n of the payload is a scale flag: when it is set, the sent number stands for eight times its
// value.
int64_t Times8(int64_t v, const uint8_t* b, int n) { return PayloadBit(b, n) ? v * 8 : v; }

}  // namespace

// A negative bound means no limit. Dropping one record is enough to make room, because SetBound
// has already trimmed the ring to its bound.
void LegacyPlotRing::Push(const LegacyPlotRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bound_ >= 0 && static_cast<int64_t>(records_.size()) >= bound_) {
    if (records_.empty()) return;  // bound 0 keeps nothing
    records_.pop_front();
  }
  records_.push_back(record);
}

void LegacyPlotRing::SetBound(int32_t bound) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bound == bound_) return;
  if (bound >= 0) {
    while (static_cast<int64_t>(records_.size()) > bound) records_.pop_front();
  }
  bound_ = bound;
}

int32_t LegacyPlotRing::Bound() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bound_;
}

void LegacyPlotRing::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.clear();
}

void LegacyPlotRing::WriteEmpty(nlohmann::json& reply) {
  reply["Points"] = nlohmann::json::array();
  reply["Count"] = 0u;
}

// Records stay in the ring, so successive replies can repeat them; Ordinal tells them apart. Count
// is taken under the same lock and matches Points.
void LegacyPlotRing::Write(nlohmann::json& reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  nlohmann::json points = nlohmann::json::array();
  for (const LegacyPlotRecord& r : records_) {
    nlohmann::json point = {{"Ordinal", r.ordinal}, {"Time", r.time}};
    for (int32_t i = 0; i < r.count; ++i) point[r.names[i]] = r.values[i];
    points.push_back(std::move(point));
  }
  reply["Points"] = std::move(points);
  reply["Count"] = static_cast<uint32_t>(records_.size());
}

Plotter::Plotter() { worker_ = std::thread([this] { WorkerMain(); }); }

// The worker is joined before the data mutex is taken. Holding it across the join would deadlock
// with a tick that is waiting for it. After the join no tick can reopen the session.
Plotter::~Plotter() {
  Stop();
  std::lock_guard<std::mutex> lock(dataMutex_);
  CloseSession();
}

void Plotter::Stop() {
  std::lock_guard<std::mutex> lock(stopMutex_);
  stopEvent_.Signal();
  if (worker_.joinable()) worker_.join();
}

// The reply carries the mask and samples in effect before this request; a new mask is applied only
// afterwards and shows in the next reply.
StatusCode Plotter::ProcessRequest(const vd::DeviceDescriptor& device, const vd::RequestParams& params,
                                   nlohmann::json& reply) {
  std::lock_guard<std::mutex> lock(dataMutex_);
  reply["Channels"] = channelMask_;
  const uint32_t classCode = DeviceClass(device.key);
  if (classCode != 1 && classCode != 2) {
    // Not a device this plotter follows: none of the samples it holds are this device's.
    LegacyPlotRing::WriteEmpty(reply);
    return StatusCode::FeatureNotSupported;
  }
  const auto key = static_cast<int32_t>((device.key & 0xFF00003Fu) | 0x40200u);
  const std::string bus(device.busName, strnlen(device.busName, sizeof device.busName));
  if (key != deviceKey_ || bus != busName_) {
    // The samples of the device followed so far are not this one's.
    CloseSession();
    ring_.Clear();
    errorFormat_ = -1;
    busName_ = bus;
    deviceKey_ = key;
    OpenSession();
  }
  ring_.Write(reply);
  // A missing or negative value keeps the current mask, while 0 is accepted and selects nothing.
  const int32_t mask = vd::GetIntParam(params, "Channels", -1);
  if (mask >= 0) {
    channelMask_ = static_cast<uint32_t>(mask);
    channelCount_ = std::popcount(channelMask_);
  }
  // The bound is 50 records for each selected channel: mask 0x0E has three bits and allows 150.
  ring_.SetBound(50 * channelCount_);
  idleTime_ = 0;
  activation_.Signal();
  return StatusCode::OK;
}

// The id drops the key's 0x200 bit, so key 0x02040205 opens on 0x02040005. After a failure
// session_ stays 0, and the next tick tries again.
void Plotter::OpenSession() {
  if (deviceKey_ == -1) return;
  const uint32_t id = (static_cast<uint32_t>(deviceKey_) & 0x1F00003Fu) | 0x40000u;
  int status = 0;
  uint32_t handle = 0;
  platform::can::CANComm_OpenStreamSession(&handle, id, kSessionMask, kSessionDepth, &status, busName_.c_str(),
                                           false);
  if (status != 0) {
    if (handle != 0) platform::can::CANComm_CloseStreamSession(handle, busName_.c_str(), false);
    handle = 0;
  }
  session_ = handle;
}

void Plotter::CloseSession() {
  if (session_ != 0) platform::can::CANComm_CloseStreamSession(session_, busName_.c_str(), false);
  session_ = 0;
}

void Plotter::WorkerMain() { vd::RunWorkerPasses(activation_, stopEvent_, [this] { TickOnce(); }); }

// The whole pass runs under the lock that ProcessRequest holds while it signals, so a request
// cannot fall between the idle test and the clearing of the activation. Samples survive the idle
// close, and the next request for the same device still gets them.
void Plotter::TickOnce() {
  std::lock_guard<std::mutex> lock(dataMutex_);
  if (session_ == 0 && deviceKey_ != -1) OpenSession();
  ReadAndDecode();
  const bool wasOver = idleTime_ > 0xFFFE;
  if (!wasOver) idleTime_ += 10;
  if (wasOver || idleTime_ > kIdleLimit) {
    CloseSession();
    activation_.Clear();
  }
}

void Plotter::ReadAndDecode() {
  if (session_ == 0) return;
  uint32_t count = 0;
  int status = 0;
  platform::can::CANComm_ReadStreamSession(session_, frames_.data(), 64, &count, &status, busName_.c_str(), false);
  // An invalid handle is replaced at once, but reading resumes only on the next tick.
  if (status == StatusCode::InvalidHandle) {
    CloseSession();
    OpenSession();
    return;
  }
  if (count > 64) count = 64;
  for (uint32_t i = 0; i < count; ++i) Decode(frames_[i]);
}

// A frame passes through four steps: its kind gives the marker position and channels, the payload
// is descrambled if marked, the fields are read, and a record is stored if a channel is wanted.
// The channel bits of one kind must be adjacent, because the naming loop at the end counts up from
// the lowest.
void Plotter::Decode(const platform::can::canframe_t& frame) {
  const uint32_t api = frame.arbId & 0xFFC0u;
  int markerBit = -1;
  uint32_t channels = 0;  // mask bits of the frame's channels
  switch (api) {
    case 0x01C0: markerBit = 61; channels = 1u << 0; break;
    case 0x1440: markerBit = 56; channels = 0x0Eu; break;
    case 0x1640: markerBit = 62; channels = 0x300u; break;
    case 0x16C0: markerBit = 62; channels = 0x30u; break;
    case 0x1700: markerBit = 56; channels = 1u << 6; break;
    case 0x1740: markerBit = 56; channels = 1u << 7; break;
    default: return;
  }
  const bool errorFrame = api == 0x1700 || api == 0x1740;
  if (errorFrame && errorFormat_ == -1) return;  // the layout is not known yet
  std::array<uint8_t, 8> b{};
  for (int i = 0; i < 8; ++i) b[i] = frame.data[i];
  // Closed-loop error frames are scrambled only in their packed layout.
  if (!errorFrame || errorFormat_ == 0) {
    // The marker is two bits wide: position 61 means bits 5 and 6 of byte 7. Values 0 and 3 leave
    // the payload as received. Descrambling works on the copy and must come before the fields
    // below are read.
    const uint32_t marker = (b[markerBit / 8] >> (markerBit % 8)) & 3u;
    if (marker == 1 || marker == 2) {
      vd::DescramblePayload(b.data(), marker, vd::scramble_keys::kMotorController,
                            static_cast<int32_t>(frame.arbId & 0x3Fu));
    }
  }
  // The fields arrive with the highest byte first and are signed: FF FF FE gives -2.
  const int32_t s24 = SignExtend((b[0] << 16) | (b[1] << 8) | b[2], 24);
  const int32_t s16 = SignExtend((b[3] << 8) | b[4], 16);
  double values[3] = {};
  int count = 0;
  switch (api) {
    case 0x01C0:
      // Eleven signed bits scaled by 1023: low bits 4 in byte 3 and 0x01 in byte 4 make 0x401,
      // which is -1023 and gives -1.0.
      values[0] = SignExtend((b[3] & 7u) * 256u + b[4], 11) / 1023.0;
      count = 1;
      break;
    case 0x1440:
      values[0] = static_cast<double>(Times8(s24, b.data(), 60));
      values[1] = static_cast<double>(Times8(s16, b.data(), 59));
      // Ten unsigned bits in eighths: 0x0A and 0x40 make 41, or 5.125.
      values[2] = (4.0 * b[5] + (b[6] >> 6)) / 8.0;
      count = 3;
      break;
    case 0x1640:
      values[0] = static_cast<double>(Times8(s24, b.data(), 57));
      // The scaled value is cut back to 16 bits, so 5000 with the flag set becomes 40000 and then
      // -25536.
      values[1] = static_cast<int16_t>(static_cast<uint16_t>(Times8(s16, b.data(), 56)));  // wraps
      count = 2;
      break;
    case 0x16C0:
      values[0] = static_cast<double>(Times8(s24, b.data(), 47));
      values[1] = static_cast<double>(Times8(s16, b.data(), 46));
      count = 2;
      // This frame tells how the closed-loop error frames are laid out, so it must be decoded even
      // when its own channels are not selected. That is why the mask is tested only after the
      // switch.
      errorFormat_ = PayloadBit(b.data(), 60) ? 0 : 1;
      break;
    default:  // closed-loop errors
      // Layout 1 is a plain 24-bit number. The packed layout has 22 bits and a scale flag at bit
      // 29: 3F FF FF is -1, or -8 with the flag set.
      values[0] = errorFormat_ == 1
                      ? s24
                      : static_cast<double>(Times8(SignExtend(((b[0] & 0x3Fu) << 16) | (b[1] << 8) | b[2], 22),
                                                   b.data(), 29));
      count = 1;
      break;
  }
  // One selected channel keeps the whole frame: mask 0x02 still stores all three values of a
  // 0x1440 frame. Frames dropped here use up no ordinal.
  if ((channels & channelMask_) == 0) return;
  LegacyPlotRecord record;
  record.ordinal = gOrdinal.fetch_add(1);
  record.time = static_cast<double>(frame.rxTimestampUs) * 0.000001;
  record.count = count;
  // The lowest set bit is the first name's index: 0x30 starts at 4 and names SensorPos1, then
  // SensorVel1.
  int bit = std::countr_zero(channels);
  for (int i = 0; i < count; ++i, ++bit) {
    record.names[i] = kChannelNames[bit];
    record.values[i] = values[i];
  }
  ring_.Push(record);
}

}  // namespace kyvo::vireon::legacy::diagnostics
