#pragma once
// Configuration of the stand-in motor controllers of the simulation build, for benchmarks:
// what a robot program's configuration apply sends, straight on the simulated bus.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capi/config_transfer.h"
#include "sim/sim_engine.h"

namespace kyvo::bench {

// Writes `records` to FerrikQ `number` as a robot program's configuration apply does: one set
// request over ISO 15765-2 on classic frames (first frame, then consecutive frames; the device's
// flow control is sent as the first frame is taken). True when the device answered that it took
// them.
inline bool WriteConfiguration(kyvo::vireon::platform::SimEngine& engine, uint32_t number, const std::vector<_ConfigAllElement>& records) {
  const std::vector<uint8_t> request = kyvo::vireon6::networking::BuildConfigSetRequest(records, false);
  const uint32_t requestId = 0x02047C00u | number;
  const uint32_t replyId = 0x02047C40u | number;
  uint8_t frame[8];
  std::memset(frame, 0xAA, sizeof frame);
  frame[0] = static_cast<uint8_t>(0x10 | request.size() >> 8);
  frame[1] = static_cast<uint8_t>(request.size() & 0xFF);
  std::memcpy(frame + 2, request.data(), 6);
  (void)engine.SendFrame(requestId, frame, 8);
  uint8_t sequence = 1;
  for (size_t at = 6; at < request.size(); at += 7, sequence = (sequence + 1) & 0x0F) {
    std::memset(frame, 0xAA, sizeof frame);
    frame[0] = static_cast<uint8_t>(0x20 | sequence);
    std::memcpy(frame + 1, request.data() + at, std::min<size_t>(7, request.size() - at));
    (void)engine.SendFrame(requestId, frame, 8);
  }
  kyvo::vireon::platform::can::canframe_t frames[64];
  uint32_t received = 0;
  bool taken = false;
  while (engine.ReceiveFrames(frames, 64, &received, 0) == kyvo::vireon::StatusCode::OK && received > 0) {
    for (uint32_t i = 0; i < received; ++i) {
      // The answer: a single frame whose message starts with the set reply's code.
      if (frames[i].arbId == replyId && (frames[i].data[0] & 0xF0) == 0 && frames[i].data[1] == 0x05) taken = true;
    }
  }
  return taken;
}

}  // namespace kyvo::bench
