// A late engine step replays the milliseconds it stands for. One simulated robot of devices that
// hear one another runs twice through the engine's clock seam: once stepped every millisecond, once
// in random late steps of 2 to 500 ms, with the same robot frames at the same times (many of them
// within the stalls) and the same physics inputs at the late run's step ends. Every device ends in
// the state it has on time. Then the three ways a late step used to leave the course on time: a
// follower numbered below its leader, a request sent during a stall, a legacy time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../bench/standin_config.h"
#include "capi/control_catalogue.h"
#include "capi/control_dispatch.h"
#include "capi/control_layouts.h"
#include "control_frames.h"
#include "ferrikb_plugin.h"
#include "gandelb_plugin.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "sim/sim_engine.h"
#include "standin_lookup.h"
#include "standins/request_fields.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test::late_step_replay {
namespace {

namespace capi = vireon6::capi;
namespace lf = legacy_frames;
using vireon::platform::DeviceType;
using vireon::platform::SimEngine;

constexpr int64_t kMs = 1'000'000;
constexpr int64_t kStartNs = 1000 * kMs;
// Robot frames come half a millisecond after a step: within the next millisecond.
constexpr int64_t kHalfMs = kMs / 2;

// What the parts of a late step cost, through the engine's clock seam: the clock moves on by
// cost(part) with every part the engine weighs (counted from 1), during the test's own steps.
using PartCost = int64_t (*)(int64_t part);
PartCost g_partCost = nullptr;

// The engine's clock: the test's time, which the kit's time source reads too, and during a step
// the time its parts cost.
class TestClock final : public vireon::platform::SimClock {
 public:
  int64_t NowNs() override {
    if (!stepping_) return g_steppedNowNs.load();
    // The step's first read is its time; each later one follows a part.
    if (reads_++ > 0 && g_partCost != nullptr) spentNs_ += g_partCost(reads_ - 1);
    return g_steppedNowNs.load() + spentNs_;
  }
  void SleepUntil(int64_t, const vireon::threading::ManualEvent&) override {}
  void Stepping(bool on) {
    stepping_ = on;
    reads_ = 0;
    spentNs_ = 0;
  }

 private:
  bool stepping_ = false;
  int64_t reads_ = 0;
  int64_t spentNs_ = 0;
};

// The fields of a request's payload, with the output of an open-loop request.
struct Fields : simdevices::standins::stepped::RequestFields {
  double Output = 0.0;
};

template <template <capi::OutputKind> class Layout, capi::OutputKind K = capi::OutputKind::V>
void Request(uint32_t number, const char* name, const Fields& f) {
  const capi::ControlRequestInfo* info = capi::FindControlRequest(name);
  ASSERT_NE(info, nullptr) << name;
  uint8_t data[8] = {};
  ASSERT_EQ(Layout<K>::Fill(data, f), 0) << name;
  const uint32_t hash = number | 2u << 6;  // a FerrikQ
  ASSERT_EQ(SimEngine::GetInstance().SendFrame(capi::ControlArbitrationId(hash, info->controlId), data, 8), 0);
}

void Enable() {
  const uint8_t frame[8] = {0x35, 0x00, 0x80};
  (void)SimEngine::GetInstance().SendFrame(0x000401BF, frame, 8);
}

int32_t Raw(float f) { return std::bit_cast<int32_t>(f); }

// A configuration write to FerrikQ `number` as the program's apply sends it, answered at once.
std::function<void()> Configure(uint32_t number, std::vector<_ConfigAllElement> records) {
  return [number, records] {
    EXPECT_TRUE(bench::WriteConfiguration(SimEngine::GetInstance(), number, records)) << "FerrikQ " << number;
  };
}
constexpr uint16_t kSetPosition = 992;
constexpr uint16_t kSlot0KV = 1881;
constexpr uint16_t kClearStickyFaults = 1962;

std::function<void()> Destroy(uint32_t number) {
  return [number] { EXPECT_EQ(SimEngine::GetInstance().DestroyDevice(DeviceType::FerrikQ, number), 0); };
}
std::function<void()> Create(uint32_t number) {
  return [number] {
    EXPECT_EQ(SimEngine::GetInstance().CreateDevice(DeviceType::FerrikQ, static_cast<int32_t>(number)), 0);
  };
}

// The legacy devices' numbers in this run: the legacy plug-ins keep every device they made for
// the whole process, so each run takes numbers of its own.
uint32_t g_legacyLeader = 1;
uint32_t g_legacyFollower = 2;
void NextLegacyNumbers() {
  static uint32_t run = 0;
  g_legacyLeader = 1 + 2 * (run % 31);
  g_legacyFollower = g_legacyLeader + 1;
  ++run;
}

// The legacy motor controller at `duty` (of 1023), and the legacy follower following it.
void LegacyDuty(int16_t duty) {
  const lf::Data word = lf::DutyWord(duty);
  (void)SimEngine::GetInstance().SendFrame(lf::kNewerControl | g_legacyLeader, word.data(), 8);
}
void LegacyFollow() {
  lf::Data follow = lf::ControlWord(5);
  follow[0] = 0x02;
  follow[1] = 0x04;
  follow[2] = static_cast<uint8_t>(g_legacyLeader);
  (void)SimEngine::GetInstance().SendFrame(0x01040200u | g_legacyFollower, follow.data(), 8);
}

// The differential pair's leader, FerrikQ 5: an average of 2 rotations and a difference of 0.5.
void DifferentialPairRequest() {
  uint8_t d[64];
  uint8_t len = 0;
  ASSERT_EQ(capi::EncodeDifferentialPositionVoltage(d, 64, &len, true, 0, 1, false, false, false, 2.0, 0.5, false,
                                                    false, false),
            0);
  const capi::ControlRequestInfo* info = capi::FindControlRequest("DifferentialPositionVoltage");
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(SimEngine::GetInstance().SendFrame(capi::ControlArbitrationId(5u | 2u << 6, info->controlId), d, len), 0);
}

// What the robot program does, by the time it does it (ms after the start, fractions allowed).
struct Action {
  double atMs;
  std::function<void()> act;
};

// The robot: motor controllers that hear one another, a remote encoder and input module, a legacy
// motor controller and its legacy follower.
//   FerrikQ 1 follows FerrikQ 2 (numbered above it), which runs a motion profile to 5 rotations and
//     later back to -3;
//   FerrikQ 4 strictly follows FerrikQ 3 (numbered below it) on PositionVoltage 2, later -1;
//   FerrikQ 5 and 6 are a differential pair (5 leads on the half difference of their sensors);
//   FerrikQ 7 holds a position on a Rotalis 7 fused with its rotor;
//   FerrikQ 8 drives forward until the input module 8's S1 input, its remote forward limit, closes;
//   FerrikQ 9 follows FerrikQ 10, whose velocity loop is barely stable (20 rps, kP 2, kD 0.1);
//   FerrikQ 11 on VoltageOut, its voltage changed at random times;
//   a legacy motor controller on duty cycle, a legacy follower following it, the program's
//     legacy control frames pausing long enough for its time-out.
// The enable is fed every 20 ms but for a pause of 150 ms, in which it lapses.
// Configuration writes come at random times: FerrikQ 11's position is set, FerrikQ 10's kV changes,
// the sticky faults of FerrikQ 5 and 11 are cleared. FerrikQ 6, the pair's follower, is destroyed
// at a random time (within a stall); FerrikQ 10, a leader, just after a late step ends (between
// stalls). FerrikQ 12 is created within the longest stall, driven and followed by FerrikQ 13
// (created with it), and destroyed within the same stall.
constexpr uint32_t kMotors = 11;
constexpr int64_t kTotalMs = 4000;

std::vector<Action> Program(uint32_t seed, const std::vector<int64_t>& lateEnds) {
  std::vector<Action> program;
  const auto at = [&program](double ms, std::function<void()> act) { program.push_back({ms, std::move(act)}); };
  for (int64_t t = 0; t < kTotalMs; t += 20) {
    if (t < 1000 || t >= 1150) at(static_cast<double>(t) + 0.5, &Enable);
  }
  // Legacy frames every 10 ms but for a pause of 200 ms: the motor controller times out.
  for (int64_t t = 0; t < kTotalMs; t += 10) {
    if (t >= 2200 && t < 2400) continue;
    const int16_t duty = t < 1500 ? 512 : -300;
    at(static_cast<double>(t) + 0.25, [duty] {
      LegacyDuty(duty);
      LegacyFollow();
    });
  }
  at(0.5, [] {
    Fields f;
    f.LeaderID = 2;
    Request<capi::layouts::Follower>(1, "Follower", f);
    f.Position = 5.0;
    Request<capi::layouts::Kinetra>(2, "KinetraVoltage", f);
    f.Position = 2.0;
    Request<capi::layouts::Position>(3, "PositionVoltage", f);
    f.LeaderID = 3;
    Request<capi::layouts::StrictFollower>(4, "StrictFollower", f);
    f.LeaderID = 5;
    Request<capi::layouts::DifferentialFollower>(6, "DifferentialFollower", f);
    f.Position = 1.5;
    Request<capi::layouts::Position>(7, "PositionVoltage", f);
    f.Output = 0.3;
    Request<capi::layouts::OpenOutput, capi::OutputKind::DC>(8, "DutyCycleOut", f);
    f.LeaderID = 10;
    Request<capi::layouts::Follower>(9, "Follower", f);
    f.Velocity = 20.0;
    Request<capi::layouts::Velocity>(10, "VelocityVoltage", f);
  });
  at(0.6, DifferentialPairRequest);
  at(1800.5, [] {
    Fields f;
    f.Position = -3.0;
    Request<capi::layouts::Kinetra>(2, "KinetraVoltage", f);
    f.Position = -1.0;
    Request<capi::layouts::Position>(3, "PositionVoltage", f);
    f.Velocity = -10.0;
    Request<capi::layouts::Velocity>(10, "VelocityVoltage", f);
  });
  // FerrikQ 11's voltage changes at random times, within stalls or not.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> when(1.0, static_cast<double>(kTotalMs - 1));
  std::uniform_int_distribution<int> volts(-8, 8);
  for (int i = 0; i < 12; ++i) {
    const double ms = std::floor(when(random)) + 0.75;
    const double v = volts(random);
    at(ms, [v] {
      Fields f;
      f.Output = v;
      Request<capi::layouts::OpenOutput>(11, "VoltageOut", f);
    });
  }
  // Configuration writes at random times.
  std::uniform_real_distribution<float> position(-20.0f, 20.0f);
  for (int i = 0; i < 4; ++i) {
    at(std::floor(when(random)) + 0.3, Configure(11, {{kSetPosition, Raw(position(random))}}));
    // FerrikQ 10's, while it exists.
    at(std::floor(when(random)) * 0.6 + 0.3, Configure(10, {{kSlot0KV, Raw(0.02f * static_cast<float>(i + 1))}}));
    at(std::floor(when(random)) + 0.3, Configure(5, {{kClearStickyFaults, Raw(1.0f)}}));
    at(std::floor(when(random)) + 0.3, Configure(11, {{kClearStickyFaults, Raw(1.0f)}}));
  }
  // FerrikQ 6 goes within a stall (a random time), FerrikQ 10 just after a step (between stalls).
  at(std::floor(std::uniform_real_distribution<double>(2000.0, 3500.0)(random)) + 0.4, Destroy(6));
  const auto stepAfter = std::lower_bound(lateEnds.begin(), lateEnds.end(), 2500);
  at(static_cast<double>(stepAfter != lateEnds.end() ? *stepAfter : 2500) + 0.4, Destroy(10));
  // FerrikQ 12 and 13 come and go within the longest stall (of the late run; at the same times on
  // time).
  int64_t stallFrom = 0;
  int64_t stallTo = lateEnds.empty() ? 0 : lateEnds.front();
  for (size_t i = 1; i < lateEnds.size(); ++i) {
    if (lateEnds[i] - lateEnds[i - 1] > stallTo - stallFrom) {
      stallFrom = lateEnds[i - 1];
      stallTo = lateEnds[i];
    }
  }
  const int64_t third = (stallTo - stallFrom) / 3;
  at(static_cast<double>(stallFrom + 1) + 0.1, [] {
    Create(12)();
    Create(13)();
  });
  at(static_cast<double>(stallFrom + 1) + 0.2, [] {
    Fields f;
    f.Output = 5.0;
    Request<capi::layouts::OpenOutput>(12, "VoltageOut", f);
    f.LeaderID = 12;
    Request<capi::layouts::Follower>(13, "Follower", f);
  });
  // FerrikQ 2, the profile's leader, is destroyed and made again within the same stall, and set on
  // a profile anew.
  at(static_cast<double>(stallFrom + third / 2 + 1) + 0.45, Destroy(2));
  at(static_cast<double>(stallFrom + 2 * third + third / 2) + 0.45, [] {
    Create(2)();
    Configure(2, {{1877, Raw(2.0f)}, {1879, Raw(0.1f)}, {1944, Raw(4.0f)}, {1945, Raw(8.0f)}})();
    Fields f;
    f.Position = 3.0;
    Request<capi::layouts::Kinetra>(2, "KinetraVoltage", f);
  });
  at(static_cast<double>(stallFrom + third) + 0.6, Configure(12, {{kSetPosition, Raw(-1.0f)}}));
  at(static_cast<double>(stallFrom + 2 * third) + 0.7, Destroy(12));
  std::stable_sort(program.begin(), program.end(), [](const Action& a, const Action& b) { return a.atMs < b.atMs; });
  return program;
}

// The physics the test gives between steps (the late run's step ends, in both runs): the Rotalis
// follows FerrikQ 7's rotor, and the input module's S1 input closes for a second.
void Physics(int64_t ms) {
  SimEngine& engine = SimEngine::GetInstance();
  const auto* motor = simdevices::standins::FindStandinDevice(4, 7);
  ASSERT_NE(motor, nullptr);
  // FerrikQ 7's rotor position (signal 1786), on the encoder its mechanism turns.
  ASSERT_EQ(engine.SetPhysicsInput(DeviceType::Rotalis, 7, "RawPosition", motor->Signals().Get(1786)), 0);
  ASSERT_EQ(engine.SetPhysicsInput(DeviceType::Pindra, 8, "S1State", ms >= 1500 && ms < 2500 ? 1.0 : 2.0), 0);
}

// Every device's state: a stand-in's signals (but the stamps of its frames, which tell when a frame
// went out), a legacy device's output, frame ages, faults and control word.
using Snapshot = std::map<std::string, double>;
// A stand-in's signals but its frames' stamps, and whether it is enabled.
void AddStandin(Snapshot& s, int32_t kind, int32_t number) {
  constexpr uint16_t kSpns = 20000;
  static const std::vector<bool> stamp = [] {
    std::vector<bool> spns(kSpns);
    for (uint32_t frame = 0; frame < 4096; ++frame) {
      const uint16_t spn = vireon6::networking::FrameTimestampSpn(frame);
      if (spn < kSpns) spns[spn] = true;
    }
    return spns;
  }();
  const auto* d = simdevices::standins::FindStandinDevice(kind, number);
  if (d == nullptr) return;
  const std::string device = std::to_string(kind) + "/" + std::to_string(number);
  for (uint16_t spn = 1; spn < kSpns; ++spn) {
    if (stamp[spn]) continue;
    const double v = d->Signals().Get(spn);
    if (v != 0.0) s[device + " signal " + std::to_string(spn)] = v;
  }
  s[device + " enabled"] = d->Enabled() ? 1.0 : 0.0;
}
Snapshot Take() {
  Snapshot s;
  const auto standin = [&s](int32_t kind, int32_t number) { AddStandin(s, kind, number); };
  for (uint32_t n = 1; n <= kMotors + 2; ++n) standin(4, static_cast<int32_t>(n));
  standin(5, 7);
  standin(9, 8);
  const auto legacy = [&](const char* name, const simdevices::ferrikb::SimDeviceState* d) {
    if (d == nullptr) return;
    const std::string key = name;
    s[key + " applied output"] = d->output.appliedOutput;
    // The control word but the follow word's leader number (each run numbers its legacy devices).
    s[key + " control word"] = static_cast<double>(d->control.controlWord & ~uint64_t{0xFF0000});
    s[key + " control age"] = d->ages.controlAge;
    s[key + " enable age"] = d->ages.enableAge;
    s[key + " follower age"] = d->ages.followerAge;
    s[key + " time-outs"] = d->control.controlTimeoutCount;
    s[key + " faults"] = d->faults.faultFlags;
    s[key + " enable token"] = d->timed.enableToken;
  };
  legacy("legacy motor controller", simdevices::ferrikb::FindFerrikBDevice(g_legacyLeader));
  legacy("legacy follower", simdevices::gandelb::FindGandelBDevice(g_legacyFollower));
  return s;
}

// Steps of `stepMs` from `fromMs` to `toMs` (the last one shorter when it does not divide), after
// each step's end in `ends`.
void StepsOf(std::vector<int64_t>& ends, int64_t stepMs, int64_t fromMs, int64_t toMs) {
  for (int64_t t = fromMs; t < toMs;) {
    t = std::min(t + stepMs, toMs);
    ends.push_back(t);
  }
}

// A robot from a fresh engine: `create` makes and configures its devices, `program` is what the
// robot sends when (each at its time: within the stall of a late step); stepped at `stepEnds` (ms
// after the start, ascending). `sample` is taken after every step, with the step's end.
template <class Sample>
std::map<int64_t, Sample> Course(const std::function<void(SimEngine&)>& create, std::vector<Action> program,
                                 const std::vector<int64_t>& stepEnds, const std::function<Sample(int64_t)>& sample) {
  SimEngine& engine = SimEngine::GetInstance();
  engine.Clear();
  engine.SetThreadEnabled(false);
  TestClock clock;
  engine.SetClock(&clock);
  g_steppedNowNs = kStartNs;
  create(engine);
  engine.Step();
  std::stable_sort(program.begin(), program.end(), [](const Action& a, const Action& b) { return a.atMs < b.atMs; });
  size_t next = 0;
  std::map<int64_t, Sample> course;
  for (const int64_t end : stepEnds) {
    for (; next < program.size() && program[next].atMs < static_cast<double>(end); ++next) {
      g_steppedNowNs = kStartNs + static_cast<int64_t>(program[next].atMs * kMs);
      program[next].act();
    }
    g_steppedNowNs = kStartNs + end * kMs;
    clock.Stepping(true);
    engine.Step();
    clock.Stepping(false);
    course[end] = sample(end);
  }
  engine.Clear();
  return course;
}

// The robot from a fresh engine, stepped at `stepEnds` (ms after the start, ascending, the last
// kTotalMs), the physics given at `physicsAt`. Its state at the end, and the positions of FerrikQ 1
// to kMotors at every late-run step end.
struct RobotCourse {
  Snapshot end;
  std::map<int64_t, std::array<double, kMotors + 1>> positions;
};
RobotCourse RunRobot(const std::vector<int64_t>& stepEnds, const std::set<int64_t>& physicsAt, uint32_t seed,
                     const std::vector<int64_t>& lateEnds) {
  const auto create = [](SimEngine& engine) {
    const auto raw = [](float f) { return std::bit_cast<int32_t>(f); };
    // The remote sensors first: the motor controllers that name them hear them from the start.
    EXPECT_EQ(engine.CreateDevice(DeviceType::Rotalis, 7), 0);
    EXPECT_EQ(engine.CreateDevice(DeviceType::Pindra, 8), 0);
    for (uint32_t n = 1; n <= kMotors; ++n) {
      EXPECT_EQ(engine.CreateDevice(DeviceType::FerrikQ, static_cast<int32_t>(n)), 0);
      // Slot 0: kP 2, kD 0.1; slot 1 the same (the differential loop's).
      std::vector<_ConfigAllElement> records = {{1877, raw(2.0f)}, {1879, raw(0.1f)}, {1885, raw(2.0f)}, {1887, raw(0.1f)}};
      if (n == 2) {
        records.push_back({1944, raw(4.0f)});  // cruise 4 rps
        records.push_back({1945, raw(8.0f)});  // acceleration 8 rps/s
      }
      if (n == 5) {
        records.push_back({2007, 1});  // differential sensor: the half difference with FerrikQ 6
        records.push_back({2008, 6});
      }
      if (n == 7) {
        records.push_back({1920, 5});  // FusedRotalis 7
        records.push_back({1921, 7});
      }
      if (n == 8) {
        records.push_back({1932, 7});  // forward limit: the input module's S1, of input module 8
        records.push_back({1933, 8});
      }
      EXPECT_TRUE(bench::WriteConfiguration(engine, n, records)) << "FerrikQ " << n;
    }
    NextLegacyNumbers();
    EXPECT_EQ(engine.CreateDevice(DeviceType::FerrikB, static_cast<int32_t>(g_legacyLeader)), 0);
    EXPECT_EQ(engine.CreateDevice(DeviceType::GandelB, static_cast<int32_t>(g_legacyFollower)), 0);
    Physics(0);
  };
  RobotCourse course;
  (void)Course<bool>(create, Program(seed, lateEnds), stepEnds, [&](int64_t end) {
    if (physicsAt.contains(end)) {
      Physics(end);
      auto& p = course.positions[end];
      for (uint32_t n = 1; n <= kMotors; ++n) {
        p[n] = simdevices::standins::FindStandinDevice(4, static_cast<int32_t>(n))->Signals().Get(1790);
      }
    }
    if (end == stepEnds.back()) course.end = Take();
    return true;
  });
  return course;
}

class LateStepReplay : public SteppedEngineTest {};

// What the parts of the late steps cost: nothing (a part per millisecond), 20 us but the first and
// the 37th of a step, taken away for 130 ms (one dear part merges nothing: still a part per
// millisecond), or 5 ms each (parts of 10 ms, the longest; dearer ones leave the rest of a step that has spent
// half its time to one part, and no bound holds).
struct Costs {
  const char* what;
  PartCost cost;
  bool merged;
};
const Costs kCosts[] = {
    {"parts for free", nullptr, false},
    {"the first and the 37th part taken away for 130 ms", [](int64_t part) {
       return part == 1 || part == 37 ? 130 * kMs : 20'000;
     }, false},
    {"every part costing 5 ms", [](int64_t) { return 5 * kMs; }, true},
};
// Where parts merge, a device hears the others once a part (at most 10 ms), and a frame or input
// that came within a part takes effect at its start. The mechanisms that hear one another, FerrikQ
// 1 to 6 (followers of either number order, one of a leader made again within a stall, and a
// differential pair), stay within this many rotations of the 1 ms course at every step end (0.48
// at most over the seeds, the leaders moving up to 5 rotations). Not bound: FerrikQ 9 follows a
// velocity loop that oscillates faster than a part, and motors driven at up to 8 V take a request
// up to 9 ms early (1 to 2 rotations).
constexpr double kMergedBound = 0.75;
constexpr uint32_t kMergedBoundMotors = 6;

TEST_F(LateStepReplay, EveryDeviceEndsAsOnTimeWhateverTheEnginesLateSteps) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed * 7919u);
    std::uniform_int_distribution<int64_t> stepMs(2, 500);
    std::vector<int64_t> late;
    for (int64_t t = 0; t < kTotalMs;) {
      t = std::min(t + stepMs(random), kTotalMs);
      late.push_back(t);
    }
    const std::set<int64_t> physicsAt(late.begin(), late.end());
    std::vector<int64_t> onTime;
    for (int64_t t = 1; t <= kTotalMs; ++t) onTime.push_back(t);
    const RobotCourse expected = RunRobot(onTime, physicsAt, seed, late);
    ASSERT_FALSE(expected.end.empty());
    // The robot did what it was asked: the mechanisms moved, the lapse and the time-out happened.
    double farthest = 0.0;
    for (const auto& [ms, positions] : expected.positions) farthest = std::max(farthest, std::fabs(positions[2]));
    EXPECT_GT(farthest, 1.0) << "FerrikQ 2 ran its profile";
    EXPECT_GT(expected.end.at("legacy motor controller time-outs"), 0.0);
    EXPECT_EQ(expected.end.count("4/8 signal 10071"), 1u) << "FerrikQ 8's remote forward limit held it back";
    for (const Costs& costs : kCosts) {
      SCOPED_TRACE(costs.what);
      g_partCost = costs.cost;
      const RobotCourse got = RunRobot(late, physicsAt, seed, late);
      g_partCost = nullptr;
      // Positions at every step end: the same where parts stay 1 ms, within the bound where they merge.
      const double tolerance = costs.merged ? kMergedBound : 1e-9;
      for (const auto& [ms, positions] : expected.positions) {
        for (uint32_t n = 1; n <= (costs.merged ? kMergedBoundMotors : kMotors); ++n) {
          EXPECT_LE(std::fabs(got.positions.at(ms)[n] - positions[n]), tolerance)
              << "FerrikQ " << n << " at " << ms << " ms: " << got.positions.at(ms)[n] << ", on time " << positions[n];
        }
      }
      if (costs.merged) continue;
      // Every signal of every device at the end. A signal missing from one snapshot reads 0 there.
      std::set<std::string> keys;
      for (const auto& [key, value] : expected.end) keys.insert(key);
      for (const auto& [key, value] : got.end) keys.insert(key);
      const auto value = [](const Snapshot& s, const std::string& key) {
        const auto it = s.find(key);
        return it == s.end() ? 0.0 : it->second;
      };
      for (const std::string& key : keys) {
        const double on = value(expected.end, key);
        EXPECT_NEAR(value(got.end, key), on, 1e-9 * std::max(1.0, std::fabs(on))) << key;
      }
    }
  }
}


// FerrikQ 1 and 2: their positions and velocities.
struct Pair {
  double position[3] = {};
  double velocity[3] = {};
};
Pair SamplePair(int64_t) {
  Pair p;
  for (int32_t n = 1; n <= 2; ++n) {
    const auto* d = simdevices::standins::FindStandinDevice(4, n);
    p.position[n] = d->Signals().Get(1790);
    p.velocity[n] = d->Signals().Get(1789);
  }
  return p;
}

// A follower numbered below its leader drives what its leader's output stage applied in the
// millisecond before, as on time, however late the engine steps: FerrikQ 1 follows FerrikQ 2. It
// used to end 0.1 rotations off with 21 ms steps (the engine's parts of unequal length paired the
// follower with the wrong millisecond of its leader), and a barely stable leader's loop ran once
// over a 2 ms part, taking another course.
TEST_F(LateStepReplay, AFollowerNumberedBelowItsLeaderKeepsTheCourseOnTime) {
  struct Leader {
    const char* what;
    const char* request;
    double target;
  } const leaders[] = {
      {"a motion profile to 5 rotations", "KinetraVoltage", 5.0},
      {"a barely stable velocity loop at 20 rps", "VelocityVoltage", 20.0},
  };
  struct Steps {
    const char* what;
    std::vector<int64_t> ends;
  };
  constexpr int64_t kCourseMs = 3000;
  std::vector<Steps> steps(5);
  steps[0].what = "every millisecond";
  StepsOf(steps[0].ends, 1, 0, kCourseMs);
  steps[1].what = "21 ms steps";
  StepsOf(steps[1].ends, 21, 0, kCourseMs);
  steps[2].what = "39 ms steps";
  StepsOf(steps[2].ends, 39, 0, kCourseMs);
  steps[3].what = "41 ms steps";
  StepsOf(steps[3].ends, 41, 0, kCourseMs);
  steps[4].what = "a 500 ms stall during the move, else on time";
  StepsOf(steps[4].ends, 1, 0, 400);
  steps[4].ends.push_back(900);
  StepsOf(steps[4].ends, 1, 900, kCourseMs);
  for (const Leader& leader : leaders) {
    for (const bool strict : {false, true}) {
      SCOPED_TRACE(testing::Message() << leader.what << (strict ? ", strictly followed" : ", followed"));
      const auto create = [&leader](SimEngine& engine) {
        const auto raw = [](float f) { return std::bit_cast<int32_t>(f); };
        for (uint32_t n = 1; n <= 2; ++n) {
          ASSERT_EQ(engine.CreateDevice(DeviceType::FerrikQ, static_cast<int32_t>(n)), 0);
          ASSERT_TRUE(bench::WriteConfiguration(
              engine, n, {{1877, raw(2.0f)}, {1879, raw(0.1f)}, {1944, raw(4.0f)}, {1945, raw(8.0f)}}));
        }
      };
      std::vector<Action> program;
      for (int64_t t = 0; t < kCourseMs; t += 20) program.push_back({static_cast<double>(t) + 0.5, &Enable});
      program.push_back({0.5, [&leader, strict] {
                           Fields f;
                           f.LeaderID = 2;
                           if (strict) {
                             Request<capi::layouts::StrictFollower>(1, "StrictFollower", f);
                           } else {
                             Request<capi::layouts::Follower>(1, "Follower", f);
                           }
                           f.Position = leader.target;
                           f.Velocity = leader.target;
                           if (std::string(leader.request) == "KinetraVoltage") {
                             Request<capi::layouts::Kinetra>(2, leader.request, f);
                           } else {
                             Request<capi::layouts::Velocity>(2, leader.request, f);
                           }
                         }});
      const std::map<int64_t, Pair> onTime = Course<Pair>(create, program, steps[0].ends, &SamplePair);
      ASSERT_EQ(onTime.size(), static_cast<size_t>(kCourseMs));
      // On time the follower, a millisecond behind its leader, ends where the leader does.
      EXPECT_NEAR(onTime.at(kCourseMs).position[1], onTime.at(kCourseMs).position[2], 0.01) << "on time";
      for (size_t i = 1; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].what);
        const std::map<int64_t, Pair> late = Course<Pair>(create, program, steps[i].ends, &SamplePair);
        for (const auto& [ms, p] : late) {
          for (int n = 1; n <= 2; ++n) {
            ASSERT_NEAR(p.position[n], onTime.at(ms).position[n], 1e-9) << "FerrikQ " << n << " at " << ms << " ms";
            ASSERT_NEAR(p.velocity[n], onTime.at(ms).velocity[n], 1e-9) << "FerrikQ " << n << " at " << ms << " ms";
          }
        }
      }
    }
  }
}

// A control request the program sent while the engine was held back takes effect in the
// millisecond it came, not from the start of the stall: FerrikQ 1 on VoltageOut 0 V, the enable
// fed every 20 ms, VoltageOut 6 V 450 ms into a stall of 500 ms turns the motor 0.377 rotations by
// the stall's end, as on time (it turned about 18.8 rotations, from the stall's start).
TEST_F(LateStepReplay, ARequestSentDuringAStallTakesEffectWhenItCame) {
  const auto create = [](SimEngine& engine) { ASSERT_EQ(engine.CreateDevice(DeviceType::FerrikQ, 1), 0); };
  const auto volts = [](double v) {
    return [v] {
      Fields f;
      f.Output = v;
      Request<capi::layouts::OpenOutput>(1, "VoltageOut", f);
    };
  };
  std::vector<Action> program;
  for (int64_t t = 0; t < 1000; t += 20) program.push_back({static_cast<double>(t) + 0.5, &Enable});
  program.push_back({0.5, volts(0.0)});
  program.push_back({950.5, volts(6.0)});  // 450 ms into a stall from 500 ms
  const auto position = [](int64_t) { return simdevices::standins::FindStandinDevice(4, 1)->Signals().Get(1790); };
  std::vector<int64_t> everyMs;
  StepsOf(everyMs, 1, 0, 1000);
  const double onTime = Course<double>(create, program, everyMs, position).at(1000);
  EXPECT_NEAR(onTime, 0.377, 0.001) << "the motor turned for the stall's last 50 ms";
  for (const int64_t stallMs : {20, 50, 500}) {
    SCOPED_TRACE(testing::Message() << "steps of " << stallMs << " ms from 500 ms");
    std::vector<int64_t> ends;
    StepsOf(ends, 1, 0, 500);
    StepsOf(ends, stallMs, 500, 1000);
    EXPECT_NEAR(Course<double>(create, program, ends, position).at(1000), onTime, 1e-9);
  }
}

// A legacy motor controller whose program stops sending times out 100 ms after its last control
// frame, however late the engine steps: at duty 512 until 1000 ms, its output is 0 by 1150 ms. It
// used to count its time-outs per update, so that with 500 ms steps it drove on until 3000 ms.
TEST_F(LateStepReplay, ALegacyMotorControllerTimesOutWhenItWouldOnTime) {
  const auto create = [](SimEngine& engine) {
    NextLegacyNumbers();
    ASSERT_EQ(engine.CreateDevice(DeviceType::FerrikB, static_cast<int32_t>(g_legacyLeader)), 0);
  };
  std::vector<Action> program;
  for (int64_t t = 0; t < 1000; t += 10) {
    program.push_back({static_cast<double>(t) + 0.5, [] {
                         Enable();
                         LegacyDuty(512);
                       }});
  }
  const auto output = [](int64_t) {
    return static_cast<int>(simdevices::ferrikb::FindFerrikBDevice(g_legacyLeader)->output.appliedOutput);
  };
  for (const int64_t stepMs : {1, 21, 50, 150, 200, 500}) {
    SCOPED_TRACE(testing::Message() << "steps of " << stepMs << " ms");
    std::vector<int64_t> ends;
    StepsOf(ends, stepMs, 0, 1000);
    StepsOf(ends, stepMs, 1000, 1150);
    StepsOf(ends, stepMs, 1150, 3000);
    const std::map<int64_t, int> course = Course<int>(create, program, ends, output);
    EXPECT_EQ(course.at(1000), 512) << "driving while the program sends";
    EXPECT_EQ(course.at(1150), 0) << "timed out";
  }
}

// The states of FerrikQ `numbers` (every signal but the frames' stamps, and the enable) after each
// late step of `lateEnds` (one of more than 1 ms), against their states at the same times on time,
// with the same program.
void ExpectTheCourseOnTime(const std::function<void(SimEngine&)>& create, const std::vector<Action>& program,
                           const std::vector<int64_t>& lateEnds, const std::vector<int32_t>& numbers,
                           const std::function<void(const std::map<int64_t, Snapshot>&)>& checkOnTime = nullptr) {
  std::set<int64_t> ends;
  for (size_t i = 0; i < lateEnds.size(); ++i) {
    if (lateEnds[i] - (i > 0 ? lateEnds[i - 1] : 0) > 1) ends.insert(lateEnds[i]);
  }
  const auto sample = [&](int64_t end) {
    Snapshot s;
    if (!ends.contains(end)) return s;
    for (const int32_t n : numbers) AddStandin(s, 4, n);
    return s;
  };
  std::vector<int64_t> everyMs;
  StepsOf(everyMs, 1, 0, lateEnds.back());
  const std::map<int64_t, Snapshot> onTime = Course<Snapshot>(create, program, everyMs, sample);
  if (checkOnTime) checkOnTime(onTime);
  const std::map<int64_t, Snapshot> late = Course<Snapshot>(create, program, lateEnds, sample);
  for (const auto& [ms, got] : late) {
    if (!ends.contains(ms)) continue;
    const Snapshot& expected = onTime.at(ms);
    std::set<std::string> keys;
    for (const auto& [key, value] : expected) keys.insert(key);
    for (const auto& [key, value] : got) keys.insert(key);
    int off = 0;
    for (const std::string& key : keys) {
      const auto value = [&key](const Snapshot& s) {
        const auto it = s.find(key);
        return it == s.end() ? 0.0 : it->second;
      };
      const double on = value(expected);
      if (std::fabs(value(got) - on) <= 1e-9 * std::max(1.0, std::fabs(on))) continue;
      ADD_FAILURE() << key << " at " << ms << " ms: " << value(got) << ", on time " << on;
      ++off;
    }
    if (off > 0) return;  // the later steps follow from it
  }
}

// Step ends: every millisecond until `stallFromMs`, one step to `stallToMs`, then steps of 20 ms
// until `totalMs`.
std::vector<int64_t> OneStall(int64_t stallFromMs, int64_t stallToMs, int64_t totalMs) {
  std::vector<int64_t> ends;
  StepsOf(ends, 1, 0, stallFromMs);
  ends.push_back(stallToMs);
  StepsOf(ends, 20, stallToMs, totalMs);
  return ends;
}

std::function<void()> Volts(uint32_t number, double v) {
  return [number, v] {
    Fields f;
    f.Output = v;
    Request<capi::layouts::OpenOutput>(number, "VoltageOut", f);
  };
}

std::vector<Action> EnabledEvery20Ms(int64_t totalMs) {
  std::vector<Action> program;
  for (int64_t t = 0; t < totalMs; t += 20) program.push_back({static_cast<double>(t) + 0.5, &Enable});
  return program;
}

// A configuration write the program sent while the engine was held back takes effect in the
// millisecond it came, as a request does: FerrikQ 1 in a 500 ms stall from 500 ms, then 20 ms steps.
// A position set 400 ms into the stall read 34.2 rotations 300 ms later against 14.6 on time (it
// was taken at the stall's start); a kV write changed the speed from the stall's start; a
// sticky-fault clear sent after a current-limit fault had ended was taken while the fault still
// held, and the sticky fault stayed.
TEST_F(LateStepReplay, AConfigurationWriteSentDuringAStallTakesEffectWhenItCame) {
  constexpr int64_t kTotalCourseMs = 1300;
  struct Case {
    const char* what;
    std::vector<_ConfigAllElement> configuration;  // written as the device is created
    std::vector<Action> program;
    std::function<void(const std::map<int64_t, Snapshot>&)> onTime;  // what the course on time shows
  };
  const auto at = [](const std::map<int64_t, Snapshot>& c, int64_t ms, const std::string& key) {
    const auto it = c.at(ms).find(key);
    return it == c.at(ms).end() ? 0.0 : it->second;
  };
  Fields velocity;
  velocity.Velocity = 8.0;
  const Case cases[] = {
      {"a position set 400 ms into the stall, the motor on 6 V",
       {},
       {{0.5, Volts(1, 6.0)}, {900.5, Configure(1, {{kSetPosition, Raw(0.0f)}})}},
       [&](const std::map<int64_t, Snapshot>& c) {
         EXPECT_GT(at(c, 1000, "4/1 signal 1790"), 0.5) << "turned since the set";
         EXPECT_LT(at(c, 1000, "4/1 signal 1790"), 10.0) << "set to 0 100 ms ago";
       }},
      {"a kV write 400 ms into the stall, the motor on a velocity loop",
       {{1877, Raw(0.5f)}, {kSlot0KV, Raw(0.1f)}},
       {{0.5, [velocity] { Request<capi::layouts::Velocity>(1, "VelocityVoltage", velocity); }},
        {900.5, Configure(1, {{kSlot0KV, Raw(0.12f)}})}},
       [&](const std::map<int64_t, Snapshot>& c) {
         EXPECT_NE(at(c, 1000, "4/1 signal 1789"), at(c, 900, "4/1 signal 1789")) << "the speed changed";
       }},
      {"a sticky-fault clear 350 ms after a current-limit fault ended",
       {{1906, Raw(20.0f)}, {1907, 1}},  // stator current limit 20 A
       {{0.5, Volts(1, 12.0)}, {600.5, Volts(1, 0.0)}, {950.5, Configure(1, {{kClearStickyFaults, Raw(1.0f)}})}},
       [&](const std::map<int64_t, Snapshot>& c) {
         EXPECT_EQ(at(c, 500, "4/1 signal 10092"), 1.0) << "the stator current was limited";
         EXPECT_EQ(at(c, 900, "4/1 signal 10091"), 0.0) << "the fault ended";
         EXPECT_EQ(at(c, 1000, "4/1 signal 10092"), 0.0) << "the clear took";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Action> program = EnabledEvery20Ms(kTotalCourseMs);
    program.insert(program.end(), c.program.begin(), c.program.end());
    const auto create = [&c](SimEngine& engine) {
      ASSERT_EQ(engine.CreateDevice(DeviceType::FerrikQ, 1), 0);
      if (!c.configuration.empty()) {
        ASSERT_TRUE(bench::WriteConfiguration(engine, 1, c.configuration));
      }
    };
    ExpectTheCourseOnTime(create, program, OneStall(500, 1000, kTotalCourseMs), {1}, nullptr);
    // Steps of 100 ms, and the course on time as the case shows it.
    std::vector<int64_t> withChecks;
    StepsOf(withChecks, 100, 0, kTotalCourseMs);
    ExpectTheCourseOnTime(create, program, withChecks, {1}, c.onTime);
  }
}

// A physics input the program sets while the engine is held back takes effect when it was set,
// after the frames the program sent before it: it is held for the part of the late step that holds
// its millisecond. Before, an input set 210 ms into a 500 ms stall acted from the stall's start.
TEST_F(LateStepReplay, APhysicsInputSetDuringAStallTakesEffectWhenItCame) {
  constexpr int64_t kTotalCourseMs = 1300;
  const auto input = [](const char* name, double value) {
    return [name, value] { ASSERT_EQ(SimEngine::GetInstance().SetPhysicsInput(DeviceType::FerrikQ, 1, name, value), 0); };
  };
  const auto at = [](const std::map<int64_t, Snapshot>& c, int64_t ms, const std::string& key) {
    const auto it = c.at(ms).find(key);
    return it == c.at(ms).end() ? 0.0 : it->second;
  };
  struct Case {
    const char* what;
    std::vector<Action> program;
    std::function<void(const std::map<int64_t, Snapshot>&)> onTime;  // what the course on time shows
  };
  const Case cases[] = {
      {"the supply voltage dropped to 6 V 210 ms into the stall, the motor asked for 12 V",
       {{0.5, Volts(1, 12.0)}, {710.5, input("SupplyVoltage", 6.0)}},
       [&](const std::map<int64_t, Snapshot>& c) {
         EXPECT_LT(at(c, 1000, "4/1 signal 1789"), 60.0) << "held to the supply's 6 V";
       }},
      {"the forward limit switch closed 210 ms into the stall, the motor on 6 V",
       {{0.5, Volts(1, 6.0)}, {710.5, input("ForwardLimit", 1.0)}},
       [&](const std::map<int64_t, Snapshot>& c) {
         EXPECT_LT(at(c, 1000, "4/1 signal 1789"), at(c, 600, "4/1 signal 1789")) << "stopped driving";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Action> program = EnabledEvery20Ms(kTotalCourseMs);
    program.insert(program.end(), c.program.begin(), c.program.end());
    const auto create = [](SimEngine& engine) { ASSERT_EQ(engine.CreateDevice(DeviceType::FerrikQ, 1), 0); };
    ExpectTheCourseOnTime(create, program, OneStall(500, 1000, kTotalCourseMs), {1}, nullptr);
    std::vector<int64_t> withChecks;
    StepsOf(withChecks, 100, 0, kTotalCourseMs);
    ExpectTheCourseOnTime(create, program, withChecks, {1}, c.onTime);
  }

  // A read 400 ms into the stall, after a request of 6 V (from 3 V) 200 ms into it, answers the
  // device's value at the engine's last step, the stall's start, and runs none of the step the
  // engine owes: the device has not moved.
  double read = 0.0;
  double movedBy = 0.0;
  std::vector<Action> program = EnabledEvery20Ms(kTotalCourseMs);
  program.push_back({0.5, Volts(1, 3.0)});
  program.push_back({700.5, Volts(1, 6.0)});
  program.push_back({900.5, [&read, &movedBy] {
                       const auto position = [] {
                         return simdevices::standins::FindStandinDevice(4, 1)->Signals().Get(1790);
                       };
                       const double before = position();
                       ASSERT_EQ(SimEngine::GetInstance().GetPhysicsValue(DeviceType::FerrikQ, 1, "MotorVoltage", &read), 0);
                       movedBy = position() - before;
                     }});
  // An input held for its part is still checked and answered at once.
  std::vector<int32_t> answers;
  program.push_back({905.5, [&answers] {
                       SimEngine& engine = SimEngine::GetInstance();
                       answers.push_back(engine.SetPhysicsInput(DeviceType::FerrikQ, 1, "SupplyVoltage", std::nan("")));
                       answers.push_back(engine.SetPhysicsInput(DeviceType::FerrikQ, 1, "NoSuchInput", 1.0));
                       answers.push_back(engine.SetPhysicsInput(DeviceType::FerrikQ, 1, "SupplyVoltage", 11.0));
                     }});
  const auto create = [](SimEngine& engine) { ASSERT_EQ(engine.CreateDevice(DeviceType::FerrikQ, 1), 0); };
  const auto none = [](int64_t) { return true; };
  (void)Course<bool>(create, program, OneStall(500, 1000, kTotalCourseMs), none);
  EXPECT_NEAR(read, 3.0, 1e-3) << "read during the stall: the value of its start";
  EXPECT_EQ(answers, (std::vector<int32_t>{vireon::StatusCode::InvalidParamValue,
                                            vireon::StatusCode::SimPhysicsTypeNotSupported, 0}));
  EXPECT_EQ(movedBy, 0.0) << "the read stepped the device";
}

// A device goes in the millisecond it was destroyed, and a leader's or partner's silence is counted
// in milliseconds, however the engine's steps cut them. FerrikQ 3 follows FerrikQ 1 (on 4 V), whose
// destruction stopped it 100 ms later on time but after 396 ms in steps of 20 ms, 1957 ms in steps
// of 100 ms and not within 3 s in steps of 500 ms; FerrikQ 1 destroyed 200.5 ms into a 500 ms step
// ended at 13.18 rotations against 19.70 on time (it went at the step's start).
TEST_F(LateStepReplay, ADeviceThatComesOrGoesDuringAStallDoesSoInItsMillisecond) {
  constexpr int64_t kCourseMs = 1500;
  struct Case {
    const char* what;
    std::vector<int32_t> created;
    std::vector<Action> program;
    std::vector<int32_t> watched;  // the devices compared, those created during a stall among them
  };
  Fields followsOne;
  followsOne.LeaderID = 1;
  Fields followsTwo;
  followsTwo.LeaderID = 2;
  // `follower` follows `leader`, on `volts` until destroyed 60 ms into the stall; made again 300 ms
  // into it, driven at 4 V.
  const auto leaderMadeAgain = [](const char* what, int32_t leader, int32_t follower, double volts) {
    Fields follows;
    follows.LeaderID = leader;
    const auto number = static_cast<uint32_t>(leader);
    const std::vector<int32_t> both = {std::min(leader, follower), std::max(leader, follower)};
    return Case{what,
                both,
                {{0.5, Volts(number, volts)},
                 {0.6, [follows, follower] {
                    Request<capi::layouts::Follower>(static_cast<uint32_t>(follower), "Follower", follows);
                  }},
                 {560.5, Destroy(number)},
                 {800.5, Create(number)},
                 {800.6, Volts(number, 4.0)}},
                both};
  };
  Fields followsFive;
  followsFive.LeaderID = 5;
  const Case cases[] = {
      {"a leader destroyed",
       {1, 3},
       {{0.5, Volts(1, 4.0)},
        {0.6, [followsOne] { Request<capi::layouts::Follower>(3, "Follower", followsOne); }},
        {700.5, Destroy(1)}},
       {1, 3}},
      {"a differential partner destroyed",
       {5, 6},
       {{0.5, DifferentialPairRequest},
        {0.6, [followsFive] { Request<capi::layouts::DifferentialFollower>(6, "DifferentialFollower", followsFive); }},
        {700.5, Destroy(6)}},
       {5, 6}},
      {"a leader created, driven, followed and destroyed within one stall",
       {3},
       {{600.5, Create(2)},
        {610.5, Volts(2, 5.0)},
        {610.6, [followsTwo] { Request<capi::layouts::Follower>(3, "Follower", followsTwo); }},
        {750.5, Configure(2, {{kSetPosition, Raw(2.0f)}})},
        {850.5, Destroy(2)}},
       {2, 3}},
      // Made again, the device first runs its milliseconds up to its removal: a leader made again
      // within the stall left its follower 0.25 rotation off the course on time.
      leaderMadeAgain("a leader destroyed and made again within one stall, driven anew", 1, 3, 4.0),
      leaderMadeAgain("a leader numbered above its follower destroyed and made again within one stall", 4, 3, -4.0),
      {"a differential partner destroyed and made again within one stall",
       {5, 6},
       {{0.5, DifferentialPairRequest},
        {0.6, [followsFive] { Request<capi::layouts::DifferentialFollower>(6, "DifferentialFollower", followsFive); }},
        {560.5, Destroy(6)},
        {800.5, Create(6)},
        {800.6, [followsFive] { Request<capi::layouts::DifferentialFollower>(6, "DifferentialFollower", followsFive); }}},
       {5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Action> program = EnabledEvery20Ms(kCourseMs);
    program.insert(program.end(), c.program.begin(), c.program.end());
    const auto create = [&c](SimEngine& engine) {
      // FerrikQ 2 starts from its power-on state in each run, as its plug-in keeps it.
      ASSERT_EQ(engine.CreateDevice(DeviceType::FerrikQ, 2), 0);
      ASSERT_EQ(engine.DestroyDevice(DeviceType::FerrikQ, 2), 0);
      for (const int32_t n : c.created) {
        ASSERT_EQ(engine.CreateDevice(DeviceType::FerrikQ, n), 0);
        std::vector<_ConfigAllElement> records = {{1877, Raw(2.0f)}, {1879, Raw(0.1f)}, {1885, Raw(2.0f)}, {1887, Raw(0.1f)}};
        if (n == 5) {
          records.push_back({2007, 1});  // differential sensor: the half difference with FerrikQ 6
          records.push_back({2008, 6});
        }
        ASSERT_TRUE(bench::WriteConfiguration(engine, static_cast<uint32_t>(n), records));
      }
    };
    const std::vector<int32_t>& watched = c.watched;
    for (const int64_t stepMs : {20, 37, 100, 500}) {
      SCOPED_TRACE(testing::Message() << "steps of " << stepMs << " ms");
      std::vector<int64_t> ends;
      StepsOf(ends, stepMs, 0, kCourseMs);
      ExpectTheCourseOnTime(create, program, ends, watched);
    }
    SCOPED_TRACE("a 500 ms stall from 500 ms");
    ExpectTheCourseOnTime(create, program, OneStall(500, 1000, kCourseMs), watched);
  }
}

}  // namespace
}  // namespace kyvo::test::late_step_replay
