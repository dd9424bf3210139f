// What a stand-in motor controller reports of the request it runs (the field-oriented twin
// of its control mode when the request turns FOC on), and the device timestamp its status
// frames carry (the simulated time).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "capi/control_catalogue.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "platform/time_source.h"
#include "control_reader.h"
#include "standin_device.h"

namespace kyvo::simdevices::standins {
namespace {

namespace nw = vireon6::networking;
namespace capi = vireon6::capi;

// An eight-byte control word of the request with only the EnableFOC bit (bit 9) as asked.
std::vector<uint8_t> Payload(const capi::ControlRequestInfo& info, bool foc) {
  std::vector<uint8_t> data(info.payloadLength < 8 ? 8 : info.payloadLength, 0);
  if (foc) data[1] = 0x02;
  return data;
}

TEST(FocControlMode, RequestsWithFocOnReportTheFocTwinOfTheirMode) {
  struct Case {
    const char* request;
    int32_t withoutFoc;
    int32_t withFoc;
  };
  const std::vector<Case> cases = {
      {"DutyCycleOut", 3, 7},
      {"VoltageOut", 11, 15},
      {"PositionDutyCycle", 4, 8},
      {"VelocityDutyCycle", 5, 9},
      {"PositionVoltage", 12, 16},
      {"VelocityVoltage", 13, 17},
      {"KinetraVelocityVoltage", 30, 31},
      {"KinetraExpoDutyCycle", 33, 34},
      {"VelocityTorqueCurrentFOC", 21, 21},  // torque current is field-oriented already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const capi::ControlRequestInfo* info = capi::FindControlRequest(c.request);
    ASSERT_NE(info, nullptr);
    for (const bool foc : {false, true}) {
      const std::vector<uint8_t> data = Payload(*info, foc);
      AppliedControl applied;
      ASSERT_TRUE(ReadControlFrame(info->controlId, data.data(), static_cast<uint32_t>(data.size()),
                                   capi::ControlModel::FerrikQ, applied));
      EXPECT_EQ(applied.controlMode, foc ? c.withFoc : c.withoutFoc) << (foc ? "FOC on" : "FOC off");
    }
  }
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> g_frames;
int32_t Capture(uint32_t id, uint32_t length, const void* data, uint32_t) {
  const auto* p = static_cast<const uint8_t*>(data);
  g_frames.emplace_back(id, std::vector<uint8_t>(p, p + length));
  return 0;
}

std::atomic<int64_t> g_nowNs{0};
int64_t FakeNow() { return g_nowNs.load(); }

// Every status frame with a device timestamp carries the simulated time of its send, the
// time base its receive stamp is on too (a reader trusts a device stamp only near that one).
TEST(DeviceTimestamp, StatusFramesCarryTheSimulatedTime) {
  vireon6::utils::SetTimeSource(&FakeNow);
  for (const int32_t kind : {4, 5, 6, 7, 8, 9, 10}) {
    SCOPED_TRACE(kind);
    g_frames.clear();
    g_nowNs = 5'000'000'000'000;  // 5000 s
    StandinDevice d(*FindModelTraits(kind), 1);
    d.Start();
    for (int t = 0; t < 2000; ++t) {
      g_nowNs += 1'000'000;
      d.Update(1, &Capture);
    }
    size_t checked = 0;
    for (const nw::SpnFrameTimestamp& stamp : nw::SpnFrameTimestamps()) {
      const uint32_t id = nw::FrameArbitrationId(stamp.frameIndex, d.Traits().modelCode, d.DeviceNumber());
      for (auto it = g_frames.rbegin(); it != g_frames.rend(); ++it) {
        if (it->first != id) continue;
        const nw::FrameDecoder decoder(nw::FrameDecoder::kFdFrameFlag | id, it->second.data(), it->second.size());
        const double seconds = decoder.DecodeSignal(stamp.frameIndex, stamp.spn, nullptr, nullptr);
        EXPECT_GT(seconds, 5001.5) << "frame " << stamp.frameIndex;
        EXPECT_LE(seconds, 5002.0 + 0.001) << "frame " << stamp.frameIndex;
        ++checked;
        break;
      }
    }
    if (kind != 10) {
      EXPECT_GT(checked, 0u) << "a device of this kind sends a frame with a timestamp";
    }
  }
  vireon6::utils::SetTimeSource(nullptr);
}

struct TimedFrame {
  uint32_t id;
  std::vector<uint8_t> data;
  int64_t atNs;  // the time at the send
};
std::vector<TimedFrame> g_timedFrames;
int32_t CaptureWithTime(uint32_t id, uint32_t length, const void* data, uint32_t) {
  const auto* p = static_cast<const uint8_t*>(data);
  g_timedFrames.push_back({id, std::vector<uint8_t>(p, p + length), g_nowNs.load()});
  return 0;
}

// A device stamp is the tick of the device's clock that the send falls in: never a later
// one, or a reader that waits for a frame stamped after some time (an input it set) would
// take a frame sent before that time, with the values from before, for one sent after it.
// The sends fall at places all across a tick.
TEST(DeviceTimestamp, AStampIsTheTickTheSendFallsInNeverALaterOne) {
  vireon6::utils::SetTimeSource(&FakeNow);
  for (const int32_t kind : {4, 5, 6, 7, 8, 9}) {
    SCOPED_TRACE(kind);
    g_timedFrames.clear();
    g_nowNs = 5'000'000'000'000 + 123'457;  // 5000 s, 0.48 of a tick in
    StandinDevice d(*FindModelTraits(kind), 1);
    d.Start();
    for (int t = 0; t < 500; ++t) {
      g_nowNs += 1'000'000;
      d.Update(1, &CaptureWithTime);
    }
    size_t checked = 0;
    for (const nw::SpnFrameTimestamp& stamp : nw::SpnFrameTimestamps()) {
      const nw::SpnTableRow* row = nw::FindSpnTableRow(stamp.spn);
      if (row == nullptr) {
        ADD_FAILURE() << "no row for the stamp of frame " << stamp.frameIndex;
        continue;
      }
      const auto tickNs = static_cast<int64_t>(std::llround(row->scale * 1e9));
      const uint32_t id = nw::FrameArbitrationId(stamp.frameIndex, d.Traits().modelCode, d.DeviceNumber());
      for (const TimedFrame& sent : g_timedFrames) {
        if (sent.id != id) continue;
        const nw::FrameDecoder decoder(nw::FrameDecoder::kFdFrameFlag | id, sent.data.data(), sent.data.size());
        const auto stampNs =
            std::llround(decoder.DecodeSignal(stamp.frameIndex, stamp.spn, nullptr, nullptr) * 1e9);
        ++checked;
        if (stampNs <= sent.atNs && stampNs > sent.atNs - tickNs) continue;
        ADD_FAILURE() << "frame " << stamp.frameIndex << " sent at " << sent.atNs << " ns is stamped " << stampNs
                      << " ns (ticks of " << tickNs << " ns)";
        break;  // one per frame: the rest go the same way
      }
    }
    EXPECT_GT(checked, 0u) << "a device of this kind sends a frame with a timestamp";
  }
  vireon6::utils::SetTimeSource(nullptr);
}

// A late engine step runs in parts, and the frames its last 20 ms owe go out in the part each
// fell due in, with that part's values, all at the step's end on the machine's clock: each is
// stamped with the time its values stand for (the part's end), as it would have been on time,
// not with the time of the send, or a reader would take a value up to 20 ms old for the latest.
TEST(DeviceTimestamp, AFrameMadeUpInAPartOfALateStepIsStampedAtThePartsEnd) {
  vireon6::utils::SetTimeSource(&FakeNow);
  for (const int32_t kind : {4, 5, 6, 8}) {
    SCOPED_TRACE(kind);
    g_nowNs = 5'000'000'000'000;
    StandinDevice d(*FindModelTraits(kind), 1);
    d.Start();
    for (int t = 0; t < 200; ++t) {
      g_nowNs += 1'000'000;
      d.Update(1, &CaptureWithTime);
    }
    // A 50 ms step: the clock is read once, at its end, and every part runs then. `atNs` of a
    // captured frame is set to the end of the part that sent it.
    constexpr uint16_t kStepMs = 50;
    const int64_t stepEndNs = g_nowNs.load() + int64_t{kStepMs} * 1'000'000;
    std::vector<TimedFrame> late;
    for (uint16_t done = 0; done < kStepMs; ++done) {
      g_timedFrames.clear();
      g_nowNs = stepEndNs;
      d.Update(StandinDevice::StepPart{kStepMs, done, 1}, &CaptureWithTime);
      for (TimedFrame& f : g_timedFrames) {
        f.atNs = stepEndNs - int64_t{kStepMs - done - 1} * 1'000'000;
        late.push_back(f);
      }
    }
    size_t checked = 0;
    for (const nw::SpnFrameTimestamp& stamp : nw::SpnFrameTimestamps()) {
      const nw::SpnTableRow* row = nw::FindSpnTableRow(stamp.spn);
      ASSERT_NE(row, nullptr);
      const auto tickNs = static_cast<int64_t>(std::llround(row->scale * 1e9));
      const uint32_t id = nw::FrameArbitrationId(stamp.frameIndex, d.Traits().modelCode, d.DeviceNumber());
      for (const TimedFrame& sent : late) {
        if (sent.id != id) continue;
        const nw::FrameDecoder decoder(nw::FrameDecoder::kFdFrameFlag | id, sent.data.data(), sent.data.size());
        const auto stampNs =
            std::llround(decoder.DecodeSignal(stamp.frameIndex, stamp.spn, nullptr, nullptr) * 1e9);
        ++checked;
        EXPECT_GE(sent.atNs, stepEndNs - 20'000'000) << "frame " << stamp.frameIndex << ": before the last 20 ms";
        if (stampNs <= sent.atNs && stampNs > sent.atNs - tickNs) continue;
        ADD_FAILURE() << "frame " << stamp.frameIndex << " of the part ending " << (stepEndNs - sent.atNs) / 1000
                      << " us before the step's end is stamped " << (stepEndNs - stampNs) / 1000
                      << " us before it";
        break;
      }
    }
    EXPECT_GT(checked, 1u) << "the late step sends frames with timestamps";
  }
  vireon6::utils::SetTimeSource(nullptr);
}

}  // namespace
}  // namespace kyvo::simdevices::standins

namespace kyvo::simdevices::standins {
namespace {

// DifferentialControlMode of a single request is the request's own mode while its five-bit
// field holds it; a mode beyond the field reads as the mode of the same loop and output within
// it, never as another loop's (the field's largest, 31, a profiled voltage velocity).
TEST(DifferentialControlModeOfASingleRequest, ReadsTheRequestsOwnLoopAndOutput) {
  constexpr uint16_t kControlMode = 1799;
  constexpr uint16_t kDifferentialControlMode = 1838;
  const struct {
    const char* request;
    bool foc;
    int32_t mode;      // ControlMode
    int32_t reported;  // DifferentialControlMode
  } cases[] = {
      {"DutyCycleOut", false, 3, 3},
      {"KinetraVelocityVoltage", true, 31, 31},
      {"KinetraVelocityTorqueCurrentFOC", false, 32, 21},
      {"KinetraExpoDutyCycle", false, 33, 6},
      {"KinetraExpoDutyCycle", true, 34, 10},
      {"KinetraExpoVoltage", false, 35, 14},
      {"KinetraExpoVoltage", true, 36, 18},
      {"KinetraExpoTorqueCurrentFOC", false, 37, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request) + (c.foc ? " FOC" : ""));
    const capi::ControlRequestInfo* info = capi::FindControlRequest(c.request);
    ASSERT_NE(info, nullptr);
    StandinDevice d(*FindModelTraits(4), 1);
    const uint8_t enable[8] = {0x35, 0x00, 0x80};
    const std::vector<uint8_t> data = Payload(*info, c.foc);
    const uint32_t id = 2u << 24 | 0x40000u | (112u + info->controlId) << 6 | 1u;
    g_frames.clear();
    for (int t = 0; t < 30; ++t) {
      if (t % 20 == 0) {
        d.RobotFrame(StandinDevice::kEnableFrameId, 8, enable, &Capture);
        d.RobotFrame(id, static_cast<uint32_t>(data.size()), data.data(), &Capture);
      }
      d.Update(1, &Capture);
    }
    // As the program reads them: from the status frames that carry them.
    const auto read = [&](uint16_t spn) {
      const nw::SpnTableRow* row = nw::FindSpnTableRow(spn);
      const uint32_t frame = row->canFd.frameIndex;
      const uint32_t frameId = nw::FrameArbitrationId(frame, d.Traits().modelCode, d.DeviceNumber());
      for (auto it = g_frames.rbegin(); it != g_frames.rend(); ++it) {
        if (it->first != frameId) continue;
        const nw::FrameDecoder decoder(nw::FrameDecoder::kFdFrameFlag | frameId, it->second.data(), it->second.size());
        return decoder.DecodeSignal(frame, spn, nullptr, nullptr);
      }
      ADD_FAILURE() << "frame " << frame << " never sent";
      return -1.0;
    };
    EXPECT_EQ(read(kControlMode), c.mode);
    EXPECT_EQ(read(kDifferentialControlMode), c.reported);
  }
}

}  // namespace
}  // namespace kyvo::simdevices::standins
