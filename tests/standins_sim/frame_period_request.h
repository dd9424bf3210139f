#pragma once
// Sets how often a stand-in FerrikQ sends one of its status frames, as a robot program does: a
// configuration set request over ISO 15765-2 (first frame, then consecutive frames) through the
// engine.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capi/config_transfer.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test {

// A fixture of stand-ins behind the engine that set their status frames' periods.
class FramePeriodTest : public SteppedEngineTest {
 protected:
  // Frame `frame` of FerrikQ `number` every `periodMs`: true when the device answered that it
  // took it. The answers are drained from the robot side.
  static bool SetFerrikQFramePeriod(uint32_t frame, uint32_t number, uint16_t periodMs) {
    namespace nw = vireon6::networking;
    constexpr uint32_t kFerrikQModel = 2;
    const std::vector<uint8_t> request =
        nw::BuildConfigSetRequest({{991, static_cast<int32_t>(frame | uint32_t{periodMs} << 16)}}, false);
    uint32_t requestId = 0, replyId = 0;
    if (!nw::ConfigArbIds(number | kFerrikQModel << 6, 0, false, requestId, replyId)) return false;
    uint8_t bytes[8];
    std::memset(bytes, 0xAA, sizeof bytes);
    bytes[0] = static_cast<uint8_t>(0x10 | request.size() >> 8);
    bytes[1] = static_cast<uint8_t>(request.size() & 0xFF);
    std::memcpy(bytes + 2, request.data(), 6);
    Engine().SendFrame(requestId, bytes, 8);
    uint8_t sequence = 1;
    for (size_t at = 6; at < request.size(); at += 7, sequence = (sequence + 1) & 0x0F) {
      std::memset(bytes, 0xAA, sizeof bytes);
      bytes[0] = static_cast<uint8_t>(0x20 | sequence);
      std::memcpy(bytes + 1, request.data() + at, std::min<size_t>(7, request.size() - at));
      Engine().SendFrame(requestId, bytes, 8);
    }
    const auto answers = Drain();
    return std::any_of(answers.begin(), answers.end(), [&](const vireon::platform::can::canframe_t& f) {
      return f.arbId == replyId && (f.data[0] & 0xF0) == 0 && f.data[1] == 0x05;
    });
  }
};

}  // namespace kyvo::test
