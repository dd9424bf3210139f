// The stamps of the status frames stand-in devices make up in a late engine step, on a machine whose
// clock moves on while the engine catches up: every read of the clock costs time. A frame is never
// stamped after the engine's time of the part it was made in (the step's time at most), and never
// earlier than the frame of its id before it. Stamped with the clock read at the send, the last
// frames of a 500 ms step ran 2.1 ms ahead of the step's time with 30 motors at 150 ns a read, and
// the next frame of the same id came stamped 1.3 ms earlier than them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "capi/control_catalogue.h"
#include "capi/control_dispatch.h"
#include "capi/control_layouts.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "sim/sim_engine.h"
#include "standin_lookup.h"
#include "standins/request_fields.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test::late_step_stamps {
namespace {

namespace capi = vireon6::capi;
namespace nw = vireon6::networking;

// The time of the engine and of the kit's time source alike: every read moves it on by the charge.
std::atomic<int64_t> g_timeNs{0};
std::atomic<int64_t> g_chargeNs{0};
int64_t ChargedNow() { return g_timeNs.fetch_add(g_chargeNs.load()) + g_chargeNs.load(); }

// The engine's clock: the charged time; the first read once armed is the step's time.
class ChargedClock final : public vireon::platform::SimClock {
 public:
  int64_t NowNs() override {
    const int64_t t = ChargedNow();
    if (armed_) {
      stepNs_ = t;
      armed_ = false;
    }
    return t;
  }
  void SleepUntil(int64_t, const vireon::threading::ManualEvent&) override {}
  void Arm() { armed_ = true; }
  int64_t StepNs() const { return stepNs_; }

 private:
  bool armed_ = false;
  int64_t stepNs_ = 0;
};

class LateStepStamps : public SteppedEngineTest {
 protected:
  void TearDown() override {
    Engine().SetClock(nullptr);
    SteppedEngineTest::TearDown();
  }
};

TEST_F(LateStepStamps, AFrameIsNeverStampedAfterItsPartNorBeforeTheFrameOfItsIdBeforeIt) {
  constexpr uint32_t kMotors = 30;
  ChargedClock clock;
  Engine().SetClock(&clock);
  g_chargeNs = 0;
  g_timeNs = 1000 * kMs;
  vireon6::utils::SetTimeSource(&ChargedNow);
  // The stamp signal of each frame id the motors send.
  const uint32_t modelCode = simdevices::standins::FindModelTraits(4)->modelCode;
  std::map<uint32_t, nw::SpnFrameTimestamp> stamped;
  for (uint32_t n = 1; n <= kMotors; ++n) {
    ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, static_cast<int32_t>(n)), 0);
    for (const nw::SpnFrameTimestamp& s : nw::SpnFrameTimestamps()) {
      stamped[nw::FrameArbitrationId(s.frameIndex, modelCode, n)] = s;
    }
  }
  const capi::ControlRequestInfo* voltageOut = capi::FindControlRequest("VoltageOut");
  ASSERT_NE(voltageOut, nullptr);
  const auto drive = [&] {
    const uint8_t enable[8] = {0x35, 0x00, 0x80};
    (void)Engine().SendFrame(0x000401BF, enable, 8);
    for (uint32_t n = 1; n <= kMotors; ++n) {
      struct : simdevices::standins::stepped::RequestFields {
        double Output = 3.0;
      } f;
      uint8_t data[8] = {};
      ASSERT_EQ(capi::layouts::OpenOutput<capi::OutputKind::V>::Fill(data, f), 0);
      (void)Engine().SendFrame(capi::ControlArbitrationId(n | 2u << 6, voltageOut->controlId), data, 8);
    }
  };
  std::map<uint32_t, int64_t> lastStamp;
  size_t checked = 0;
  // One step `stepMs` after the time now (which the step before moved on as it caught up); then
  // every stamped frame it sent is checked.
  const auto step = [&](int64_t stepMs) {
    g_timeNs += stepMs * kMs;
    clock.Arm();
    Engine().Step();
    const int64_t stepNs = clock.StepNs();
    for (const vireon::platform::can::canframe_t& f : Drain()) {
      const auto it = stamped.find(f.arbId);
      if (it == stamped.end()) continue;
      const nw::FrameDecoder decoder(nw::FrameDecoder::kFdFrameFlag | f.arbId, f.data, f.len);
      const int64_t stampNs =
          std::llround(decoder.DecodeSignal(it->second.frameIndex, it->second.spn, nullptr, nullptr) * 1e9);
      ++checked;
      EXPECT_LE(stampNs, stepNs) << "frame " << it->second.frameIndex << " stamped " << (stampNs - stepNs) / 1000
                                 << " us after the step's time";
      const auto last = lastStamp.find(f.arbId);
      if (last != lastStamp.end()) {
        EXPECT_GE(stampNs, last->second) << "frame " << it->second.frameIndex << " stamped "
                                         << (last->second - stampNs) / 1000 << " us before the one before it";
      }
      lastStamp[f.arbId] = stampNs;
    }
  };
  drive();
  for (int t = 0; t < 100; ++t) step(1);
  for (const int64_t chargeNs : {150, 1000}) {
    SCOPED_TRACE(testing::Message() << chargeNs << " ns a read of the clock");
    g_chargeNs = chargeNs;
    for (int round = 0; round < 3; ++round) {
      drive();
      step(500);
      // The engine's thread steps again at the next whole millisecond: a step over the time the
      // late one took to catch up.
      step(1);
      for (int i = 0; i < 10; ++i) {
        drive();
        step(20);
      }
    }
    g_chargeNs = 0;
  }
  EXPECT_GT(checked, 1000u) << "the motors sent stamped frames";
}

}  // namespace
}  // namespace kyvo::test::late_step_stamps
