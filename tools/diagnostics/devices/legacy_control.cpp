// The legacy control worker: the control frame's bit packing and check bit, and the 10 ms
// sending after each request.
#include "diagnostics/devices/legacy_control.h"

#include <cstring>

#include "diagnostics/devices/worker_passes.h"
#include "platform/can/canbus_exports.h"
#include "platform/runtime_state.h"
#include "platform/threading/sched_priority.h"

namespace kyvo::vireon::legacy::diagnostics {

namespace {

namespace vd = vireon::diagnostics;

constexpr int kCheckBit = 52;
constexpr uint64_t kCheckMask = 0x5AC3'96E1'0F2D'B487ull;
constexpr uint8_t kCheckTable[16] = {1, 0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1};

// A missing parameter counts as 0, and a value too wide loses its upper bits. Negative values keep
// their two's complement form, so -1 in 18 bits is 0x3FFFF. bits must stay below 32, or the shift
// is undefined.
uint64_t Field(const vd::RequestParams& params, const char* key, uint32_t bits) {
  return static_cast<uint32_t>(vd::GetIntParam(params, key, 0)) & ((1u << bits) - 1u);
}

}  // namespace

// Each request describes the whole state: a parameter left out is sent as 0, not as its previous
// value. With none given, only bit 51 is set. Bit 52 is left 0 for WithLegacyCheckBit.
uint64_t BuildLegacyControlFrame(const vd::RequestParams& params) {
  const uint64_t demand0 = Field(params, "demand0", 24);
  const uint64_t demand1 = Field(params, "demand1", 18);
  uint64_t frame = 0;
  // The highest byte goes first: demand0 0x123456 puts 0x12 in byte 0, 0x34 in byte 1 and 0x56 in
  // byte 2.
  frame |= ((demand0 >> 16) & 0xFF) | ((demand0 >> 8) & 0xFF) << 8 | (demand0 & 0xFF) << 16;
  // The 18 bits of demand1 are split: 0x2ABCD puts 0xAA in byte 3 and 0xF3 in byte 4, and its low
  // two bits, 1, go to bits 46 and 47 further down.
  frame |= ((demand1 >> 10) & 0xFF) << 24 | ((demand1 >> 2) & 0xFF) << 32;
  frame |= Field(params, "controlmode", 4) << 40;
  frame |= Field(params, "enablevoltagecompen", 1) << 44;
  frame |= (demand1 & 3) << 46;
  frame |= Field(params, "OverrideSensorPhase", 1) << 48;
  frame |= Field(params, "overrideinvert", 1) << 49;
  frame |= Field(params, "invertstrategy", 1) << 50;
  frame |= uint64_t{1} << 51;
  frame |= Field(params, "enableauxpid1", 1) << 53;
  frame |= Field(params, "enablearbfeedfwddem1", 1) << 54;
  frame |= Field(params, "profileslotselect0", 2) << 56;
  frame |= Field(params, "profileslotselect1", 2) << 58;
  frame |= Field(params, "encurrentlimit", 1) << 60;
  frame |= Field(params, "invertdirection", 1) << 62;
  frame |= Field(params, "sensorphase0", 1) << 63;
  return frame;
}

// Bit 52 is cleared first, so the result does not depend on its old value. The masked frame is
// then folded in halves down to a nibble that indexes the table. For a frame with only bit 51 set
// the folds give 0x55E62266, 0x7780 in the low half, 0xF7 and nibble 8, whose entry 0 leaves the
// bit clear.
uint64_t WithLegacyCheckBit(uint64_t frame) {
  frame &= ~(uint64_t{1} << kCheckBit);
  uint64_t folded = frame ^ kCheckMask;
  folded ^= folded >> 32;
  folded ^= folded >> 16;
  folded ^= folded >> 8;
  const uint8_t byte = static_cast<uint8_t>(folded);
  const uint8_t nibble = static_cast<uint8_t>((byte ^ (byte >> 4)) & 0x0F);
  return frame | static_cast<uint64_t>(kCheckTable[nibble]) << kCheckBit;
}

Control::Control() {
  worker_ = std::thread([this] { WorkerMain(); });
  // Refused without the privilege; the worker then keeps the default scheduling.
  runtime::SetThreadSchedPriority(worker_, runtime::GetRealtimeSchedPriorityMin(true), true);
}

Control::~Control() { Stop(); }

void Control::Stop() {
  std::lock_guard<std::mutex> lock(stopMutex_);
  stopEvent_.Signal();
  if (worker_.joinable()) worker_.join();
}

StatusCode Control::ProcessRequest(const vd::DeviceDescriptor& device, const vd::RequestParams& params) {
  const bool sendControl = vd::GetBoolParam(params, "controlen", false);
  const bool sendEnable = vd::GetBoolParam(params, "nonfrcroboten", false);
  const uint64_t frame = BuildLegacyControlFrame(params);
  const uint32_t classCode = device.key >> 24;
  if (classCode != 1 && classCode != 2) return StatusCode::FeatureNotSupported;

  std::lock_guard<kyvo::pi_mutex> lock(dataMutex_);
  busName_.assign(device.busName, strnlen(device.busName, sizeof device.busName));
  // The top byte and the low six bits of the key are kept: 0x01000007 gives 0x01040207.
  arbId_ = (device.key & 0xFF00003Fu) | 0x40200u;
  sendEnable_ = sendEnable;
  sendControl_ = sendControl;
  builtFrame_ = frame;
  // The check bit is recomputed only after a change. The first request always counts as one, since
  // a built frame has bit 51 set and lastFrame_ starts at 0.
  if (frame != lastFrame_) {
    lastFrame_ = frame;
    frameChanged_ = true;
  }
  idleTime_ = 0;
  activation_.Signal();
  return StatusCode::OK;
}

void Control::WorkerMain() { vd::RunWorkerPasses(activation_, stopEvent_, [this] { TickOnce(); }); }

void Control::TickOnce() {
  std::string bus;
  uint32_t arbId = 0;
  bool sendEnable = false;
  bool sendControl = false;
  uint32_t idle = 0;
  uint64_t sent = 0;
  {
    // State is copied under the lock and sent after its release, so client threads do not wait for
    // the bus.
    std::lock_guard<kyvo::pi_mutex> lock(dataMutex_);
    if (frameChanged_) {
      sentFrame_ = WithLegacyCheckBit(lastFrame_);
      frameChanged_ = false;
    }
    // The count goes up before the test: after a request, ticks see 10 to 90 and send, and the
    // tenth sees 100 and does not. The starting value 0xFFFF is already past the limit, so nothing
    // is sent before the first request.
    if (idleTime_ <= 0xFFFE) idleTime_ += 10;
    bus = busName_;
    arbId = arbId_;
    sendEnable = sendEnable_;
    sendControl = sendControl_;
    idle = idleTime_;
    sent = sentFrame_;
  }
  if (idle > kIdleLimit) {
    activation_.Clear();
    return;
  }
  int status = 0;
  if (sendControl) {
    uint8_t data[8];
    // Byte i takes bits 8i to 8i+7, which puts the check bit in bit 4 of byte 6.
    for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(sent >> (8 * i));
    platform::can::CANComm_SendMessage(arbId, data, 8, &status, bus.c_str(), false);
  }
  if (sendEnable && !unmanaged::GetTransmitEnable()) {
    const uint8_t enable[2] = {0x01, 0x00};
    platform::can::CANComm_SendMessage(kEnableFrameId, enable, 2, &status, bus.c_str(), false);
  }
}

}  // namespace kyvo::vireon::legacy::diagnostics
