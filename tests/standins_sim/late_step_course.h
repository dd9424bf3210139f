#pragma once
// The course of stand-in motor controllers that hear one another, stepped by the simulation
// engine at a step length of choice: what a loaded machine does to a robot program's mechanisms
// when it holds the engine's thread back. Three mechanisms run at once, each holding a position
// with PositionVoltage loops (slot gains kP 2, kD 0.1):
//   - a differential pair: leader FerrikQ 1, its differential sensor the half difference of its
//     own and FerrikQ 2's (RemoteFerrikQ_HalfDiff), asked DifferentialPositionVoltage(2.0, 0.5);
//     FerrikQ 2 on DifferentialFollower(1, Aligned): the leader goes to 2.5, the follower to 1.5;
//   - a plain follower: FerrikQ 3 asked PositionVoltage(2.0), FerrikQ 4 on Follower(3, Aligned);
//   - a single motor: FerrikQ 5 asked PositionVoltage(2.0).
// The engine is stepped on the calling thread (its own thread off), the time source moved by the
// caller's clock; the robot's enable frame comes every 20 ms, at its time, within a late step's
// stall as a program's feed does. Used by the tests of late steps and by the benchmark program that
// prints how far late steps lead from the 1 ms course.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../../bench/standin_config.h"
#include "capi/control_catalogue.h"
#include "capi/control_dispatch.h"
#include "capi/control_encoders.h"
#include "capi/control_layouts.h"
#include "sim/sim_engine.h"
#include "standin_lookup.h"
#include "standins/request_fields.h"

namespace kyvo::test::late_steps {

constexpr uint32_t kMotors = 5;
constexpr uint16_t kFerrikQModel = 2;
constexpr double kTarget = 2.0;
constexpr double kDifferentialTarget = 0.5;

// The mechanisms and the device numbers of their motor controllers.
enum class Mechanism { DifferentialPair, Follower, SingleMotor };
struct MechanismMotors {
  Mechanism mechanism;
  const char* name;
  std::vector<uint32_t> numbers;
  std::vector<double> targets;  // each motor's position at rest
};
inline const std::array<MechanismMotors, 3>& Mechanisms() {
  static const std::array<MechanismMotors, 3> mechanisms = {{
      {Mechanism::DifferentialPair, "differential pair", {1, 2}, {kTarget + kDifferentialTarget, kTarget - kDifferentialTarget}},
      {Mechanism::Follower, "follower", {3, 4}, {kTarget, kTarget}},
      {Mechanism::SingleMotor, "single motor", {5}, {kTarget}},
  }};
  return mechanisms;
}

// Position and velocity of FerrikQ 1 to 5 at the end of a step, at `ms` after the start.
struct Sample {
  int64_t ms = 0;
  std::array<double, kMotors + 1> position{};
  std::array<double, kMotors + 1> velocity{};
};

inline uint32_t Hash(uint32_t number) { return number | uint32_t{kFerrikQModel} << 6; }

// Sends a control request's frame to FerrikQ `number`.
template <class Encode>
bool Request(vireon::platform::SimEngine& engine, uint32_t number, const char* request, Encode&& encode) {
  const vireon6::capi::ControlRequestInfo* info = vireon6::capi::FindControlRequest(request);
  uint8_t data[64];
  uint8_t length = 0;
  if (info == nullptr || encode(data, static_cast<uint8_t>(sizeof data), &length) != 0) return false;
  return engine.SendFrame(vireon6::capi::ControlArbitrationId(Hash(number), info->controlId), data, length) == 0;
}

// Creates and configures the motor controllers and asks what each mechanism holds. False when a
// device did not take its configuration or a request.
inline bool StartMechanisms(vireon::platform::SimEngine& engine) {
  const auto raw = [](float f) { return std::bit_cast<int32_t>(f); };
  for (uint32_t n = 1; n <= kMotors; ++n) {
    if (engine.CreateDevice(vireon::platform::DeviceType::FerrikQ, static_cast<int32_t>(n)) != 0) return false;
    // Slots 0 and 1: kP 2, kD 0.1.
    std::vector<_ConfigAllElement> records = {
        {1877, raw(2.0f)}, {1879, raw(0.1f)}, {1885, raw(2.0f)}, {1887, raw(0.1f)}};
    if (n == 1) {
      records.push_back({2007, 1});  // the differential sensor source: RemoteFerrikQ_HalfDiff
      records.push_back({2008, 2});  // of FerrikQ 2
    }
    if (!bench::WriteConfiguration(engine, n, records)) return false;
  }
  namespace capi = vireon6::capi;
  const auto position = [](uint8_t* d, uint8_t capacity, uint8_t* length) {
    if (capacity < 8) return -1;
    simdevices::standins::stepped::RequestFields f;
    f.Position = kTarget;
    capi::layouts::Position<capi::OutputKind::V>::Fill(d, f);
    *length = 8;
    return 0;
  };
  return Request(engine, 1, "DifferentialPositionVoltage",
                 [](uint8_t* d, uint8_t c, uint8_t* l) {
                   return capi::EncodeDifferentialPositionVoltage(d, c, l, true, 0, 1, false, false, false, kTarget,
                                                                  kDifferentialTarget, false, false, false);
                 }) &&
         Request(engine, 2, "DifferentialFollower",
                 [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeDifferentialFollower(d, c, l, 1, 0); }) &&
         Request(engine, 3, "PositionVoltage", position) &&
         Request(engine, 4, "Follower",
                 [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeFollower(d, c, l, 3, 0); }) &&
         Request(engine, 5, "PositionVoltage", position);
}

// The mechanisms for `totalMs` in steps of `stepMs` from a fresh engine: a sample after every
// step. Empty when the devices could not be started.
inline std::vector<Sample> RunCourse(std::atomic<int64_t>& nowNs, uint16_t stepMs, int64_t totalMs) {
  constexpr int64_t kMs = 1'000'000;
  constexpr uint32_t kEnableFrame = 0x000401BF;
  const uint8_t enable[8] = {0x35, 0x00, 0x80};
  vireon::platform::SimEngine& engine = vireon::platform::SimEngine::GetInstance();
  engine.Clear();
  engine.SetThreadEnabled(false);
  constexpr int64_t kStartNs = 1000 * kMs;
  constexpr int64_t kFeedMs = 20;
  nowNs = kStartNs;
  if (!StartMechanisms(engine)) return {};
  engine.Step();  // the first step: no time has passed
  std::vector<Sample> course;
  for (int64_t at = stepMs; at <= totalMs; at += stepMs) {
    // The feeds that come before this step, half a millisecond after the whole milliseconds of
    // the feed period.
    for (int64_t feed = (at - stepMs + kFeedMs - 1) / kFeedMs * kFeedMs; feed < at; feed += kFeedMs) {
      nowNs = kStartNs + feed * kMs + kMs / 2;
      (void)engine.SendFrame(kEnableFrame, enable, 8);
    }
    nowNs = kStartNs + at * kMs;
    engine.Step();
    Sample& s = course.emplace_back();
    s.ms = at;
    for (uint32_t n = 1; n <= kMotors; ++n) {
      const simdevices::standins::StandinDevice* d = simdevices::standins::FindStandinDevice(4, static_cast<int32_t>(n));
      s.position[n] = d->Signals().Get(1790);
      s.velocity[n] = d->Signals().Get(1789);
    }
  }
  engine.Clear();
  return course;
}

// How far `late` lies from `everyMs` (a course in 1 ms steps) at the end of each of its steps:
// the largest difference of a position (rotations) and of a velocity (rotations per second) of
// the mechanism's motors.
struct Distance {
  double position = 0.0;
  double velocity = 0.0;
};
inline Distance LargestDistance(const std::vector<Sample>& everyMs, const std::vector<Sample>& late,
                                const MechanismMotors& m) {
  Distance d;
  for (const Sample& s : late) {
    const auto on = std::lower_bound(everyMs.begin(), everyMs.end(), s.ms,
                                     [](const Sample& e, int64_t ms) { return e.ms < ms; });
    if (on == everyMs.end() || on->ms != s.ms) continue;
    for (const uint32_t n : m.numbers) {
      d.position = std::max(d.position, std::fabs(s.position[n] - on->position[n]));
      d.velocity = std::max(d.velocity, std::fabs(s.velocity[n] - on->velocity[n]));
    }
  }
  return d;
}

}  // namespace kyvo::test::late_steps
