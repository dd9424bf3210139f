// Fuzz target over ISO 15765-2 reassembly: the input is a receive buffer size, then a
// sequence of steps. A step delivers one frame from the bus (classic or CAN FD length, any
// pattern of single, first with either length form, consecutive and flow-control frames,
// from the awaited id or another), starts a request (so flow control matters), or lets the
// 1 ms timer run. The receive buffer has exactly the size chosen, so a write past it is caught;
// every completed reply must fit it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/iso15765.h"
#include "quiet_bus.h"

namespace {

using namespace kyvo::vireon::platform::can;

constexpr uint32_t kRequestId = 0x0204FC01;
constexpr uint32_t kReplyId = 0x0204FC41;
constexpr uint32_t kSecondReplyId = 0x0204FC42;
constexpr uint8_t kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};

// A bus whose only traffic is the frames the input queues.
class ScriptBus final : public kyvo::fuzz::QuietBus {
 public:
  std::deque<canframe_t> pending;
  void CANComm_OpenStreamSession(uint32_t* handle, uint32_t, uint32_t, uint32_t, int* status, const char*,
                                 bool) override {
    *handle = 1;
    *status = 0;
  }
  void CANComm_ReadStreamSession(uint32_t, canframe_t* frames, uint32_t maxFrames, uint32_t* count, int* status,
                                 const char*, bool) override {
    uint32_t n = 0;
    while (n < maxFrames && !pending.empty()) {
      frames[n++] = pending.front();
      pending.pop_front();
    }
    *count = n;
    *status = 0;
  }
};

ScriptBus& Bus() {
  static ScriptBus* bus = [] {
    auto* b = new ScriptBus;
    InstallDispatcher(b);
    return b;
  }();
  return *bus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ScriptBus& bus = Bus();
  bus.pending.clear();
  const size_t capacity = ((data[0] << 8) | data[1]) % 5000;
  std::vector<uint8_t> rx(capacity);
  Iso15765 iso("can0", capacity == 0 ? nullptr : rx.data(), capacity, kSecondReplyId, kReplyId, kRequestId, 0,
               kReplyId, 0x1FFFFFF0);
  bool replied = false;
  IsoReplyCallback onReply = [&](const char*, uint32_t, uint8_t* buffer, uint64_t length) {
    if (length > capacity) __builtin_trap();
    if (length > 0 && buffer != rx.data()) __builtin_trap();
    if (length > 0) (void)std::vector<uint8_t>(buffer, buffer + length);  // the whole reply is readable
    replied = true;
  };
  const uint8_t request[40] = {};
  size_t at = 2;
  while (at < size) {
    const uint8_t step = data[at++];
    switch (step >> 6) {
      case 0:
      case 1: {  // a frame: its length, and which id sent it
        canframe_t f;
        f.len = kLengths[step & 0x0F];
        f.kind = f.len > 8 ? 1 : 0;
        const uint8_t who = (step >> 4) & 0x03;
        f.arbId = who == 0 || who == 1 ? kReplyId : who == 2 ? kSecondReplyId : 0x0204FC00 | (step & 0x3F);
        const size_t n = std::min<size_t>(f.len, size - at);
        std::memcpy(f.data, data + at, n);
        at += n;
        bus.pending.push_back(f);
        iso.Service(onReply);
        break;
      }
      case 2:  // a request of up to 40 bytes, some to any responder
        (void)iso.Transmit(request, step & 0x1F, (step & 0x20) != 0);
        iso.Service(onReply);
        break;
      default:  // the timer runs a while
        for (int i = 0; i < ((step & 0x3F) + 1) * 16; ++i) iso.Tick();
        iso.Service(onReply);
        break;
    }
  }
  (void)replied;
  return 0;
}
