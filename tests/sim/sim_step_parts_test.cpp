// A late engine step comes in parts: every device is stepped through each part in turn (a part
// per millisecond while the parts cost at most half of the engine's clock they stand for, else
// the rest of the step in fewer, longer parts), each part after the delivery of what the devices sent
// in the part before, and the device models read which part of which step they run in.
#include <array>
#include <mutex>
#include <cstring>
#include <utility>
#include <vector>

#include "sim/sim_test_fixture.h"

namespace kyvo::test::step_parts {
namespace {

using kyvo::vireon::StatusCode;
using vireon::platform::SimStepPart;

// Every Update in the order the engine ran them: plug-in tag * 100 + device id, and its dt.
std::vector<std::pair<int, uint16_t>> g_updates;

template <int Tag>
void LogUpdate(EchoDevice& d, uint16_t dtMs) {
  g_updates.emplace_back(Tag * 100 + d.id, dtMs);
  const SimStepPart p = SimEngine::StepPartOf(dtMs);
  d.parts.push_back({p.stepMs, p.doneMs, p.ms});
}

class CostlyClock;

class SimStepParts : public SimTest {
 protected:
  // The parts (their lengths) of one late step of `dt` ms of a device, on `clock`.
  static std::vector<uint16_t> PartsOfALateStep(CostlyClock& clock, uint16_t dt);

  void SetUp() override {
    SimTest::SetUp();
    g_updates.clear();
    EchoPlugin<0>::S().onUpdate = &LogUpdate<0>;
    EchoPlugin<1>::S().onUpdate = &LogUpdate<1>;
  }
};

// `times` parts of `ms` milliseconds each, and two runs of parts one after the other.
std::vector<uint16_t> Repeat(uint16_t ms, size_t times) { return std::vector<uint16_t>(times, ms); }
std::vector<uint16_t> Join(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SimStepParts, EveryDeviceIsSteppedThroughEachPartOfALateStepInTurn) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 1), StatusCode::OK);
  // The engine's order: device kinds ascending, devices by number.
  const std::vector<int> order = {1, 2, 101};
  struct Case {
    int64_t advanceMs;
    uint16_t dt;
    std::vector<uint16_t> parts;
    const char* why;
  } const cases[] = {
      {0, 0, {0}, "the first step: one Update of 0"},
      {1, 1, {1}, "on time"},
      {3, 3, Repeat(1, 3), "3 ms late: a part per millisecond"},
      {20, 20, Repeat(1, 20), "20 ms: a part per millisecond"},
      {21, 21, Repeat(1, 21), "21 ms"},
      {500, 500, Repeat(1, 500), "500 ms"},
      {700, 500, Repeat(1, 500), "700 ms: capped at 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    g_updates.clear();
    for (const int id : {1, 2}) EchoPlugin<0>::Device(id)->parts.clear();
    StepAfter(c.advanceMs);
    ASSERT_EQ(g_updates.size(), c.parts.size() * order.size());
    uint16_t done = 0;
    for (size_t part = 0; part < c.parts.size(); ++part) {
      for (size_t i = 0; i < order.size(); ++i) {
        const auto& [device, dt] = g_updates[part * order.size() + i];
        ASSERT_EQ(device, order[i]) << "part " << part << ": every device in the engine's order";
        ASSERT_EQ(dt, c.parts[part]) << "part " << part;
      }
      const std::array<uint16_t, 3> published{c.dt, done, c.parts[part]};
      ASSERT_EQ(EchoPlugin<0>::Device(1)->parts.at(part), published) << "part " << part;
      done = static_cast<uint16_t>(done + c.parts[part]);
    }
    EXPECT_EQ(done, c.dt) << "the parts make the step";
  }
  // Outside the engine's step a device model's Update is a whole step.
  EXPECT_EQ(SimEngine::StepPartOf(7), (SimStepPart{7, 0, 7}));
}

// A clock whose time moves on by what each part a device runs costs, `costNs(part)` for the
// parts counted from 1: the parts of a step on a machine that cannot run them as fast as the time
// they stand for, that slows down or speeds up within the step, or takes the engine's processor
// away once.
class CostlyClock final : public vireon::platform::SimClock {
 public:
  using Cost = int64_t (*)(int64_t part);
  explicit CostlyClock(Cost costNs) : costNs_(costNs) {}
  // The step's time, from which the parts run.
  void Set(int64_t ns) {
    nowNs_ = ns;
    spentNs_ = 0;
    parts_ = 0;
  }
  void RunPart() { spentNs_ += costNs_(++parts_); }
  int64_t NowNs() override { return nowNs_ + spentNs_; }
  void SleepUntil(int64_t, const vireon::threading::ManualEvent&) override {}
  int64_t SpentNs() const { return spentNs_; }

 private:
  const Cost costNs_;
  int64_t nowNs_ = 0;
  int64_t spentNs_ = 0;
  int64_t parts_ = 0;
};

CostlyClock* g_costlyClock = nullptr;

void CostlyUpdate(EchoDevice& d, uint16_t dtMs) {
  LogUpdate<0>(d, dtMs);
  g_costlyClock->RunPart();
}

std::vector<uint16_t> SimStepParts::PartsOfALateStep(CostlyClock& clock, uint16_t dt) {
  SimEngine& engine = Engine();
  engine.Clear();
  engine.SetThreadEnabled(false);
  EchoPlugin<0>::ResetState();
  EchoPlugin<0>::S().onUpdate = &CostlyUpdate;
  g_costlyClock = &clock;
  engine.SetClock(&clock);
  clock.Set(g_simNowNs);
  EXPECT_EQ(engine.CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  engine.Step();  // the first step: no time has passed
  EchoPlugin<0>::Device(1)->parts.clear();
  clock.Set(g_simNowNs + dt * kMs);
  engine.Step();
  std::vector<uint16_t> parts;
  uint16_t done = 0;
  for (const auto& [stepMs, doneMs, ms] : EchoPlugin<0>::Device(1)->parts) {
    EXPECT_EQ(stepMs, dt);
    EXPECT_EQ(doneMs, done) << "part " << parts.size();
    parts.push_back(ms);
    done = static_cast<uint16_t>(done + ms);
  }
  EXPECT_EQ(done, dt);
  engine.Clear();  // back to the engine's own clock
  EchoPlugin<0>::S().onUpdate = &LogUpdate<0>;
  g_costlyClock = nullptr;
  return parts;
}

TEST_F(SimStepParts, PartsAreAsLongAsMakesWhatTheyCostNowHalfTheTimeTheyStandFor) {
  constexpr int64_t kUs = kMs / 1000;
  struct Case {
    CostlyClock::Cost costNs;  // of the clock's time, per part
    uint16_t dt;
    std::vector<uint16_t> parts;
    const char* why;
  } const cases[] = {
      {[](int64_t) { return kMs / 2; }, 500, Repeat(1, 500),
       "half a millisecond a part: the engine catches up, a part per millisecond"},
      {[](int64_t) { return kMs / 4; }, 500, Repeat(1, 500), "a quarter of a millisecond a part"},
      // Parts that cost what they stand for would leave the engine as far behind as it was, the
      // engine lock held for the whole stall each time. A part weighs the less of what it and the
      // one before cost: the second part is 1 ms as well.
      {[](int64_t) { return kMs; }, 500, Join({1, 1}, Repeat(2, 249)), "a millisecond a part: 2 ms parts"},
      {[](int64_t) { return kMs * 3 / 4; }, 500, Join({1, 1}, Repeat(2, 249)), "three quarters of a millisecond"},
      {[](int64_t) { return 2 * kMs; }, 500, Join({1, 1}, Join(Repeat(4, 124), {2})), "2 ms a part: 4 ms parts"},
      // A part is at most 10 ms (devices that hear one another do so once a part) while parts
      // cost at most half their time; dearer ones leave the rest of a step that has spent half its
      // time to one part, or the engine lock would be held for ten times the stall.
      {[](int64_t) { return 5 * kMs; }, 500, Join({1, 1}, Join(Repeat(10, 49), {8})), "5 ms a part: 10 ms parts"},
      {[](int64_t) { return 100 * kMs; }, 500, {1, 1, 10, 488}, "100 ms a part: half the step spent after 3 parts"},
      {[](int64_t) { return 400 * kMs; }, 500, {1, 1, 498}, "400 ms a part: a dear part is weighed with the one before"},
      {[](int64_t) { return 100 * kMs; }, 2, {1, 1}, "a 2 ms step has nothing to merge"},
      // The machine takes the engine's processor away once: one dear part merges nothing.
      {[](int64_t part) { return part == 1 ? 130 * kMs : 20 * kUs; }, 500, Repeat(1, 500),
       "20 us a part, the first taking 130 ms"},
      {[](int64_t part) { return part == 200 ? 50 * kMs : 20 * kUs; }, 500, Repeat(1, 500),
       "20 us a part, the 200th taking 50 ms"},
      // A machine dear for a while and then fast again: the parts follow what they cost now.
      {[](int64_t part) { return part <= 20 ? 3 * kMs : 20 * kUs; }, 500,
       Join(Join({1, 1}, Repeat(6, 19)), Repeat(1, 384)), "3 ms for 20 parts, then 20 us"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CostlyClock clock(c.costNs);
    EXPECT_EQ(PartsOfALateStep(clock, c.dt), c.parts);
  }
}

// A machine that slows down within the step makes its parts longer from then on: 100 parts at a
// quarter of a millisecond, then 5 ms a part, cost half the step's time and the part that showed it.
TEST_F(SimStepParts, AMachineThatSlowsDownWithinTheStepStillCatchesUp) {
  CostlyClock clock([](int64_t part) { return part <= 100 ? kMs / 4 : 5 * kMs; });
  const std::vector<uint16_t> parts = PartsOfALateStep(clock, 500);
  EXPECT_LE(clock.SpentNs(), 255 * kMs) << parts.size() << " parts";
  EXPECT_EQ(std::vector<uint16_t>(parts.begin(), parts.begin() + 100), Repeat(1, 100)) << "cheap parts first";
}

// Robot frames that came while the engine was behind take effect in the part of the late step
// that holds their millisecond: a plug-in that reads its frames at its device's next update (a
// legacy kind) is offered each just before that part, in the order they came; a plug-in that
// takes frames at once gets them at once, told the millisecond since the last step they came in.
std::vector<std::pair<uint16_t, size_t>> g_framesAtPart;  // a part's end, the frames seen by then
std::vector<uint16_t> g_arrivals;

TEST_F(SimStepParts, RobotFramesThatCameWhileTheEngineWasBehindReachThePartTheyCameIn) {
  EchoPlugin<2>::ResetState();
  vireon::platform::SetSimLibraryExport(DeviceType::FerrikB, &EchoPlugin<2>::Init);
  EchoPlugin<2>::S().onUpdate = [](EchoDevice&, uint16_t dtMs) {
    const SimStepPart p = SimEngine::StepPartOf(dtMs);
    std::lock_guard lock(EchoPlugin<2>::S().robotFramesMutex);
    g_framesAtPart.emplace_back(static_cast<uint16_t>(p.doneMs + p.ms), EchoPlugin<2>::S().robotFrames.size());
  };
  EchoPlugin<0>::S().onRobotFrame = [](uint32_t) { g_arrivals.push_back(SimEngine::ArrivalMsOf()); };
  g_framesAtPart.clear();
  g_arrivals.clear();
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 1), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  Engine().Step();  // the first step
  const uint8_t data[8] = {};
  // Within the next step's first millisecond: offered at once to both.
  g_simNowNs += kMs / 2;
  ASSERT_EQ(Engine().SendFrame(EchoRequestId(1), data, 8), StatusCode::OK);
  EXPECT_EQ(EchoPlugin<2>::S().robotFrames.size(), 1u) << "on time: at once";
  // The engine held back: frames 5.2 and 12.9 ms after the last step.
  g_simNowNs += 4 * kMs + kMs * 7 / 10;
  ASSERT_EQ(Engine().SendFrame(EchoRequestId(1), data, 8), StatusCode::OK);
  g_simNowNs += 7 * kMs + kMs * 7 / 10;
  ASSERT_EQ(Engine().SendFrame(EchoRequestId(1), data, 8), StatusCode::OK);
  EXPECT_EQ(EchoPlugin<2>::S().robotFrames.size(), 1u) << "held for their parts";
  EXPECT_EQ(EchoPlugin<0>::S().robotFrames.size(), 3u) << "a plug-in that takes frames at once";
  EXPECT_EQ(g_arrivals, (std::vector<uint16_t>{0, 5, 12}));
  g_framesAtPart.clear();
  g_simNowNs = 1000 * kMs + 20 * kMs;
  Engine().Step();
  ASSERT_EQ(g_framesAtPart.size(), 20u);
  for (const auto& [endMs, frames] : g_framesAtPart) {
    const size_t expected = endMs <= 5 ? 1 : (endMs <= 12 ? 2 : 3);
    EXPECT_EQ(frames, expected) << "at the end of millisecond " << endMs;
  }
  // A frame that came at or after the step's end is taken in its last part.
  g_simNowNs += 3 * kMs;
  ASSERT_EQ(Engine().SendFrame(EchoRequestId(1), data, 8), StatusCode::OK);
  g_simNowNs += 2 * kMs;
  ASSERT_EQ(Engine().SendFrame(EchoRequestId(1), data, 8), StatusCode::OK);
  g_framesAtPart.clear();
  g_simNowNs -= 2 * kMs;  // the step reads the clock before the last frame's time
  Engine().Step();
  ASSERT_EQ(g_framesAtPart.size(), 3u);
  EXPECT_EQ(g_framesAtPart.back(), (std::pair<uint16_t, size_t>{3, 5}));
  Engine().Clear();
  vireon::platform::SetSimLibraryExport(DeviceType::FerrikB, nullptr);
}

// A physics input set while the engine was behind, for a plug-in that takes its frames at its
// device's next update (a legacy kind), is held by the engine for the part of the late step that
// holds its millisecond: answered 0 at once (the plug-in's verdict comes too late to be heard),
// handed over just before that part. A value read meanwhile is the device's at the last step, and
// the read steps nothing.
std::vector<std::pair<uint16_t, double>> g_valueAtPart;  // a part's end, the device's value then

TEST_F(SimStepParts, APhysicsInputSetWhileTheEngineWasBehindReachesThePartItCameIn) {
  EchoPlugin<2>::ResetState();
  vireon::platform::SetSimLibraryExport(DeviceType::FerrikB, &EchoPlugin<2>::Init);
  EchoPlugin<2>::S().onUpdate = [](EchoDevice& d, uint16_t dtMs) {
    const SimStepPart p = SimEngine::StepPartOf(dtMs);
    g_valueAtPart.emplace_back(static_cast<uint16_t>(p.doneMs + p.ms), d.value);
  };
  g_valueAtPart.clear();
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 1), StatusCode::OK);
  Engine().Step();  // the first step
  EXPECT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikB, 1, "Value", 1.0), StatusCode::OK);
  EXPECT_EQ(EchoPlugin<2>::Device(1)->value, 1.0) << "on time: at once";
  g_simNowNs += 5 * kMs + kMs / 5;
  EXPECT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikB, 1, "Value", 2.0), StatusCode::OK);
  g_simNowNs += 2 * kMs;
  EXPECT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikB, 1, "Other", 3.0), StatusCode::OK) << "held: answered 0";
  const uint32_t updates = EchoPlugin<2>::Device(1)->updates;
  double read = 0.0;
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikB, 1, "Value", &read), StatusCode::OK);
  EXPECT_EQ(read, 1.0) << "the value at the engine's last step";
  EXPECT_EQ(EchoPlugin<2>::Device(1)->updates, updates) << "the read ran no step";
  g_valueAtPart.clear();
  g_simNowNs = 1000 * kMs + 20 * kMs;
  Engine().Step();
  ASSERT_EQ(g_valueAtPart.size(), 20u);
  for (const auto& [endMs, value] : g_valueAtPart) {
    EXPECT_EQ(value, endMs <= 5 ? 1.0 : 2.0) << "at the end of millisecond " << endMs;
  }
  Engine().Clear();
  vireon::platform::SetSimLibraryExport(DeviceType::FerrikB, nullptr);
}

// What a device sends in one part reaches the devices that want it at the next part, so each
// hears the others' progress through a late step as it would through steps on time.
TEST_F(SimStepParts, WhatADeviceSendsInAPartReachesTheOthersAtTheNextPart) {
  EchoPlugin<0>::S().wanted[1] = {EchoStatusId(2)};
  EchoPlugin<0>::S().wanted[2] = {EchoStatusId(1)};
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), StatusCode::OK);
  Engine().Step();  // the first step: each device's first update
  StepAfter(3);
  for (const int id : {1, 2}) {
    SCOPED_TRACE(id);
    std::vector<uint32_t> heard;
    for (const EchoFrame& f : EchoPlugin<0>::Device(id)->deviceFrames) {
      uint32_t updates = 0;
      std::memcpy(&updates, f.data.data() + 2, sizeof(updates));
      heard.push_back(updates);
    }
    EXPECT_EQ(heard, (std::vector<uint32_t>{1, 2, 3})) << "the other's frame of each part before";
  }
}

}  // namespace
}  // namespace kyvo::test::step_parts
