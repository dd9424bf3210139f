// A late engine step comes in parts: every device is stepped through each part in turn (up to
// 20 ms one part per millisecond, a longer step 20 near-equal parts), each part after the
// delivery of what the devices sent in the part before, and the device models read which part
// of which step they run in.
#include <array>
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

class SimStepParts : public SimTest {
 protected:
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
      {20, 20, Repeat(1, 20), "20 ms: still a part per millisecond"},
      {21, 21, Join({2}, Repeat(1, 19)), "21 ms: 20 parts, the longer first"},
      {50, 50, Join(Repeat(3, 10), Repeat(2, 10)), "50 ms"},
      {500, 500, Repeat(25, 20), "500 ms"},
      {700, 500, Repeat(25, 20), "700 ms: capped at 500, in 20 parts"},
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
