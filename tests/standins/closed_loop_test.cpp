// The stand-in motor controller's closed loop: position and velocity requests in their
// duty-cycle, voltage and torque-current kinds, and motion profiles to their final target, run
// with the gains of the slot the request names until the rotor settles; and the loop step
// itself: the bounds of each loop's output, its wrap and its integrator at the bound.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "capi/control_catalogue.h"
#include "capi/control_layouts.h"
#include "standin_bus.h"

namespace kyvo::simdevices::standins {
namespace {

namespace layouts = vireon6::capi::layouts;
using vireon6::capi::OutputKind;

using Fields = stepped::RequestFields;
using Fill = std::function<void(uint8_t*, const Fields&)>;
template <class Layout>
Fill FillWith() {
  return [](uint8_t* data, const Fields& f) { Layout::Fill(data, f); };
}

struct Gains {
  float kP = 0, kI = 0, kD = 0, kS = 0, kV = 0;
};

struct Case {
  const char* request;
  Fill fill;
  int32_t slot;
  Gains gains;
  double target;  // rotations (position loops) or rotations per second (velocity loops)
  bool velocity;
};

void Enable(StandinDevice& d) {
  const uint8_t frame[8] = {0x35, 0x00, 0x80};
  d.RobotFrame(StandinDevice::kEnableFrameId, 8, frame, nullptr);
}

TEST(StandinClosedLoop, TheRotorSettlesOnTheTargetWithTheSlotsGains) {
  // Gains for the stand-in's motor (8.33 rotations per second per volt, 0.1 s time constant,
  // 12 V supply): critically damped or near it in each output kind. The velocity loops hold their
  // speed against friction with an integral term.
  const Gains posV{2.0f, 0, 0.1f, 0, 0};
  const Gains posDc{0.2f, 0, 0.01f, 0, 0};
  const Gains posTc{40.0f, 0, 4.0f, 0, 0};
  const Gains velV{0.5f, 1.0f, 0, 0, 0.12f};
  const Gains velDc{0.05f, 0.1f, 0, 0, 0.01f};
  const Gains velTc{2.0f, 10.0f, 0, 0, 0};
  const std::vector<Case> cases = {
      {"PositionVoltage", FillWith<layouts::Position<OutputKind::V>>(), 0, posV, 3.0, false},
      {"PositionDutyCycle", FillWith<layouts::Position<OutputKind::DC>>(), 1, posDc, -2.5, false},
      {"PositionTorqueCurrentFOC", FillWith<layouts::Position<OutputKind::TC>>(), 2, posTc, 1.5, false},
      {"VelocityVoltage", FillWith<layouts::Velocity<OutputKind::V>>(), 0, velV, 20.0, true},
      {"VelocityDutyCycle", FillWith<layouts::Velocity<OutputKind::DC>>(), 2, velDc, -15.0, true},
      {"VelocityTorqueCurrentFOC", FillWith<layouts::Velocity<OutputKind::TC>>(), 1, velTc, 10.0, true},
      {"KinetraVoltage", FillWith<layouts::Kinetra<OutputKind::V>>(), 1, posV, 4.0, false},
      {"KinetraExpoDutyCycle", FillWith<layouts::Kinetra<OutputKind::DC>>(), 0, posDc, 2.0, false},
      {"KinetraVelocityVoltage", FillWith<layouts::KinetraVelocity<OutputKind::V>>(), 2, velV, 12.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    StandinDevice d(*FindModelTraits(4), 1);
    d.Start();
    // The other slots hold no gains, which would not move the rotor, so the named slot must be
    // used.
    std::vector<_ConfigAllElement> gains;
    for (int32_t slot = 0; slot < 3; ++slot) {
      const Gains g = slot == c.slot ? c.gains : Gains{};
      const auto base = static_cast<uint16_t>(1877 + 8 * slot);
      for (const auto& [offset, value] : {std::pair{0, g.kP}, {1, g.kI}, {2, g.kD}, {3, g.kS}, {4, g.kV}}) {
        gains.push_back({static_cast<uint16_t>(base + offset), stepped::FloatRaw(value)});
      }
    }
    // A motion profile's cruise velocity and acceleration (the factory's 0 would not move).
    gains.push_back({1944, stepped::FloatRaw(10.0f)});
    gains.push_back({1945, stepped::FloatRaw(20.0f)});
    stepped::Configure(d, gains);

    const auto* info = vireon6::capi::FindControlRequest(c.request);
    ASSERT_NE(info, nullptr);
    Fields f;
    (c.velocity ? f.Velocity : f.Position) = c.target;
    f.Slot = c.slot;
    uint8_t data[8] = {};
    c.fill(data, f);
    const uint32_t id = (d.Traits().modelCode & 0xFFu) << 24 | 0x40000u | (uint32_t{info->controlId} + 112u) << 6 | 1u;
    d.RobotFrame(id, 8, data, nullptr);
    ASSERT_EQ(d.Control().request, OutputRequest::ClosedLoop);
    ASSERT_EQ(d.Control().loop.slot, c.slot);

    for (int ms = 0; ms < 3000; ++ms) {
      if (ms % 40 == 0) Enable(d);
      d.Update(1, nullptr);
    }
    if (c.velocity) {
      EXPECT_NEAR(d.Signals().Get(1789), c.target, 0.1);
    } else {
      EXPECT_NEAR(d.Signals().Get(1790), c.target, 0.01);
      EXPECT_NEAR(d.Signals().Get(1789), 0.0, 0.05) << "at rest on the target";
    }
  }
}

// A step the engine takes late (a loaded machine holds its thread back) covers many milliseconds;
// the device still runs its loop and its motor every millisecond, so a move stepped in 20 ms steps
// goes exactly as one stepped every millisecond (one 20 ms step of the loop lagged and overshot).
// A longer step runs them 20 times over equal parts of it: a move stepped 200 ms at a time still
// comes to its target without ringing.
TEST(StandinClosedLoop, ALateStepRunsTheLoopEveryMillisecondItCovers) {
  struct Row {
    const char* request;
    int stepMs;
    bool exact;  // every step's position and velocity those of the device stepped every millisecond
  };
  for (const Row& row : {Row{"PositionVoltage", 20, true}, Row{"KinetraVoltage", 20, true},
                         Row{"PositionVoltage", 200, false}, Row{"KinetraVoltage", 200, false}}) {
    SCOPED_TRACE(testing::Message() << row.request << " in steps of " << row.stepMs << " ms");
    std::vector<std::unique_ptr<StandinDevice>> devices;
    const auto* info = vireon6::capi::FindControlRequest(row.request);
    ASSERT_NE(info, nullptr);
    for (uint32_t number : {3u, 4u}) {
      devices.push_back(std::make_unique<StandinDevice>(*FindModelTraits(4), number));
      StandinDevice& d = *devices.back();
      d.Start();
      stepped::Configure(d, {{1877, stepped::FloatRaw(2.0f)},
                             {1879, stepped::FloatRaw(0.1f)},
                             {1944, stepped::FloatRaw(10.0f)},
                             {1945, stepped::FloatRaw(20.0f)}});
      Fields f;
      f.Position = 3.0;
      uint8_t data[8] = {};
      if (std::string(row.request) == "PositionVoltage") {
        layouts::Position<OutputKind::V>::Fill(data, f);
      } else {
        layouts::Kinetra<OutputKind::V>::Fill(data, f);
      }
      d.RobotFrame((d.Traits().modelCode & 0xFFu) << 24 | 0x40000u | (uint32_t{info->controlId} + 112u) << 6 | number,
                   8, data, nullptr);
    }
    StandinDevice& everyMs = *devices[0];
    StandinDevice& late = *devices[1];
    double highest = 0.0;
    double highestEveryMs = 0.0;
    for (int at = 0; at < 2000; at += row.stepMs) {
      Enable(late);
      late.Update(static_cast<uint16_t>(row.stepMs), nullptr);
      for (int ms = 0; ms < row.stepMs; ++ms) {
        if ((at + ms) % 40 == 0) Enable(everyMs);
        everyMs.Update(1, nullptr);
        highestEveryMs = std::max(highestEveryMs, everyMs.Signals().Get(1790));
      }
      highest = std::max(highest, late.Signals().Get(1790));
      if (row.exact) {
        ASSERT_NEAR(late.Signals().Get(1790), everyMs.Signals().Get(1790), 1e-9) << "at " << at + row.stepMs << " ms";
        ASSERT_NEAR(late.Signals().Get(1789), everyMs.Signals().Get(1789), 1e-9) << "at " << at + row.stepMs << " ms";
      }
    }
    EXPECT_NEAR(late.Signals().Get(1790), 3.0, 0.01);
    EXPECT_LT(highest, highestEveryMs + 0.02) << "no further past the target than stepped every millisecond";
  }
}

// A motor controller whose feedback reports no acceleration of its own (the external
// controller's quadrature input) gives the change of its velocity over a step, a late step too.
TEST(StandinClosedLoop, ALateStepGivesTheAccelerationOverTheWholeStep) {
  StandinDevice d(*FindModelTraits(7), 5);
  d.Start();
  stepped::Configure(d, {{2454, 7}});  // the quadrature input
  ASSERT_EQ(d.SetPhysicsInput("QuadratureVelocity", 4096.0), 0);
  for (int ms = 0; ms < 5; ++ms) d.Update(1, nullptr);
  const double before = d.Signals().Get(1789);
  ASSERT_NE(before, 0.0);
  ASSERT_EQ(d.SetPhysicsInput("QuadratureVelocity", 3 * 4096.0), 0);
  d.Update(20, nullptr);
  const double after = d.Signals().Get(1789);
  ASSERT_NE(after, before);
  EXPECT_NEAR(d.Signals().Get(1791), (after - before) / 0.020, 1e-6 * std::fabs(after - before) / 0.020);
}

TEST(StandinClosedLoop, WithoutEnableTheLoopDrivesNothing) {
  StandinDevice d(*FindModelTraits(4), 2);
  d.Start();
  stepped::Configure(d, {{1877, stepped::FloatRaw(2.0f)}});
  Fields f;
  f.Position = 3.0;
  uint8_t data[8] = {};
  layouts::Position<OutputKind::V>::Fill(data, f);
  const auto* info = vireon6::capi::FindControlRequest("PositionVoltage");
  d.RobotFrame((d.Traits().modelCode & 0xFFu) << 24 | 0x40000u | (uint32_t{info->controlId} + 112u) << 6 | 2u, 8, data, nullptr);
  ASSERT_EQ(d.Control().request, OutputRequest::ClosedLoop);
  for (int ms = 0; ms < 300; ++ms) d.Update(1, nullptr);
  EXPECT_EQ(d.Signals().Get(1772), 0.0);
  EXPECT_EQ(d.Signals().Get(1790), 0.0);
}

// A position loop on the voltage output, for the loop's own tests.
ClosedLoop PositionVolts(double target) {
  ClosedLoop r;
  r.kind = LoopKind::Position;
  r.target = target;
  r.output = OutputRequest::Voltage;
  return r;
}

TEST(StandinClosedLoop, EachLoopIsBoundByWhatItsOutputCanApply) {
  struct Row {
    const char* name;
    OutputRequest output;
    LoopAxis axis;
    std::function<void(MotorConfig&)> configure;
    double supply;
    double low, high;
  };
  const auto none = [](MotorConfig&) {};
  // The single loop's peaks, set where a row reads the differential loop's bounds.
  const auto singlePeaks = [](MotorConfig& c) {
    c.peakForwardDutyCycle = 0.3;
    c.peakReverseDutyCycle = -0.4;
    c.peakForwardVoltage = 4.0;
    c.peakReverseVoltage = -6.0;
    c.peakForwardTorqueCurrent = 40.0;
    c.peakReverseTorqueCurrent = -30.0;
  };
  const std::vector<Row> rows = {
      {"duty cycle, factory", OutputRequest::DutyCycle, LoopAxis::Single, none, 12.0, -1.0, 1.0},
      {"duty cycle, peaks", OutputRequest::DutyCycle, LoopAxis::Single, singlePeaks, 12.0, -0.4, 0.3},
      {"volts, the supply", OutputRequest::Voltage, LoopAxis::Single, none, 12.0, -12.0, 12.0},
      {"volts, peaks", OutputRequest::Voltage, LoopAxis::Single, singlePeaks, 12.0, -6.0, 4.0},
      {"volts, a supply below the peaks", OutputRequest::Voltage, LoopAxis::Single, singlePeaks, 5.0, -5.0, 4.0},
      {"volts, no supply", OutputRequest::Voltage, LoopAxis::Single, none, 0.0, 0.0, 0.0},
      // The torque current is the stator current: the single loop applies no more than its limit.
      {"amperes, the factory stator current limit", OutputRequest::TorqueCurrent, LoopAxis::Single, none, 12.0,
       -120.0, 120.0},
      {"amperes, the stator current limit off", OutputRequest::TorqueCurrent, LoopAxis::Single,
       [](MotorConfig& c) { c.statorCurrentLimitEnable = false; }, 12.0, -800.0, 800.0},
      {"amperes, peaks", OutputRequest::TorqueCurrent, LoopAxis::Single, singlePeaks, 12.0, -30.0, 40.0},
      {"amperes, a stator current limit within the peaks", OutputRequest::TorqueCurrent, LoopAxis::Single,
       [&](MotorConfig& c) { singlePeaks(c); c.statorCurrentLimit = 25.0; }, 12.0, -25.0, 25.0},
      {"differential duty cycle", OutputRequest::DutyCycle, LoopAxis::Differential,
       [&](MotorConfig& c) { singlePeaks(c); c.peakDifferentialDutyCycle = 0.2; }, 12.0, -0.2, 0.2},
      {"differential volts", OutputRequest::Voltage, LoopAxis::Differential,
       [&](MotorConfig& c) { singlePeaks(c); c.peakDifferentialVoltage = 3.0; }, 12.0, -3.0, 3.0},
      {"differential volts, a low supply", OutputRequest::Voltage, LoopAxis::Differential, none, 2.0, -2.0, 2.0},
      {"differential amperes", OutputRequest::TorqueCurrent, LoopAxis::Differential,
       [&](MotorConfig& c) { singlePeaks(c); c.peakDifferentialTorqueCurrent = 50.0; }, 12.0, -50.0, 50.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MotorConfig config;
    row.configure(config);
    const OutputBounds b = LoopOutputBounds(row.output, config, row.supply, row.axis);
    EXPECT_DOUBLE_EQ(b.low, row.low);
    EXPECT_DOUBLE_EQ(b.high, row.high);
  }
}

TEST(StandinClosedLoop, EachLoopWrapsByItsOwnOption) {
  struct Row {
    const char* name;
    bool wrap, differentialWrap;
    LoopAxis axis;
    double error;
  };
  // Target 0.1 from 0.9: +0.2 the short way round, -0.8 the long way.
  const std::vector<Row> rows = {
      {"single loop, wrapped", true, false, LoopAxis::Single, 0.2},
      {"single loop, the differential option", false, true, LoopAxis::Single, -0.8},
      {"differential loop, wrapped", false, true, LoopAxis::Differential, 0.2},
      {"differential loop, the single option", true, false, LoopAxis::Differential, -0.8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MotorConfig config;
    config.continuousWrap = row.wrap;
    config.differentialContinuousWrap = row.differentialWrap;
    config.slots[0].kP = 1.0;
    LoopState state;
    const LoopTerms t = ClosedLoopStep(PositionVolts(0.1), Axis{0.9, 0.0}, config, row.axis, 12.0, state, 0.001);
    EXPECT_NEAR(t.error, row.error, 1e-12);
    EXPECT_NEAR(t.proportional, row.error, 1e-12);
  }
}

TEST(StandinClosedLoop, AWrappedErrorCrossingHalfATurnKeepsItsDerivative) {
  MotorConfig config;
  config.continuousWrap = true;
  config.slots[0].kD = 1.0;
  LoopState state;
  const ClosedLoop r = PositionVolts(0.0);
  // The mechanism moves 0.02 rotations in 1 ms past half a turn from the target: the error
  // jumps from -0.49 to +0.49, yet it changed by -0.02.
  ClosedLoopStep(r, Axis{0.49, 0.0}, config, LoopAxis::Single, 12.0, state, 0.001);
  const LoopTerms t = ClosedLoopStep(r, Axis{0.51, 0.0}, config, LoopAxis::Single, 12.0, state, 0.001);
  EXPECT_NEAR(t.error, 0.49, 1e-9);
  EXPECT_NEAR(t.derivative, -20.0, 1e-6);
}

TEST(StandinClosedLoop, TheIntegratorStopsAtTheBoundAndUnwindsAtOnce) {
  struct Row {
    const char* name;
    LoopAxis axis;
    double target;
    double bound;
  };
  // kI 100 on an error of 1 would integrate 100 V in a second; each loop stops at its bound.
  const std::vector<Row> rows = {
      {"single loop, the forward peak", LoopAxis::Single, 1.0, 4.0},
      {"single loop, the reverse peak", LoopAxis::Single, -1.0, -6.0},
      {"differential loop, its peak", LoopAxis::Differential, 1.0, 3.0},
      {"differential loop, its peak reversed", LoopAxis::Differential, -1.0, -3.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MotorConfig config;
    config.peakForwardVoltage = 4.0;
    config.peakReverseVoltage = -6.0;
    config.peakDifferentialVoltage = 3.0;
    config.slots[0].kI = 100.0;
    config.slots[0].kG = 0.5;  // a term the integrator's share leaves room for
    LoopState state;
    LoopTerms t;
    // Steps of every length the engine gives, the last ones long.
    for (int ms = 0; ms < 1000; ++ms) {
      t = ClosedLoopStep(PositionVolts(row.target), Axis{}, config, row.axis, 12.0, state, 0.001);
    }
    for (int i = 0; i < 3; ++i) {
      t = ClosedLoopStep(PositionVolts(row.target), Axis{}, config, row.axis, 12.0, state, 0.5);
    }
    EXPECT_DOUBLE_EQ(t.output, row.bound);
    EXPECT_NEAR(t.integrated + t.feedForward, row.bound, 1e-9) << "the integrator meets the bound";
    // The error turns: the output leaves the bound in the next step.
    t = ClosedLoopStep(PositionVolts(0.0), Axis{row.target, 0.0}, config, row.axis, 12.0, state, 0.001);
    EXPECT_NEAR(t.output, row.bound - 0.1 * row.target, 1e-9);
  }
}

// A direction a limit holds back leaves the output no room that way: each loop (the differential
// one drives the motor's output in its own direction too) unwinds what it integrated the other
// way until its output comes to 0, gathers nothing past it, and integrates freely the other way.
TEST(StandinClosedLoop, TheIntegratorGathersNothingInADirectionALimitHoldsBack) {
  struct Row {
    const char* name;
    LoopAxis axis;
    HeldDirections held;
    double target;  // pushes into the held direction
    double kP;
    double integrated;  // where it stops
  };
  const std::vector<Row> rows = {
      {"single loop, held forward", LoopAxis::Single, {.forward = true}, 1.0, 0.0, 0.0},
      {"single loop, held in reverse", LoopAxis::Single, {.reverse = true}, -1.0, 0.0, 0.0},
      {"differential loop, held forward", LoopAxis::Differential, {.forward = true}, 1.0, 0.0, 0.0},
      {"differential loop, held in reverse", LoopAxis::Differential, {.reverse = true}, -1.0, 0.0, 0.0},
      // The proportional term alone pushes into the limit: the integrator stops where it cancels it.
      {"single loop, kP into the limit", LoopAxis::Single, {.forward = true}, 1.0, 2.0, -2.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MotorConfig config;
    config.slots[0].kP = row.kP;
    config.slots[0].kI = 10.0;
    LoopState state;
    LoopTerms t;
    // Half a second the free way: 5 V gathered per rotation of error.
    for (int ms = 0; ms < 500; ++ms) {
      t = ClosedLoopStep(PositionVolts(-row.target), Axis{}, config, row.axis, 12.0, state, 0.001, row.held);
    }
    EXPECT_NEAR(t.integrated, -5.0 * row.target, 1e-9) << "the free direction integrates";
    // A second pushing into the limit, twice what unwinds it.
    for (int ms = 0; ms < 1000; ++ms) {
      t = ClosedLoopStep(PositionVolts(row.target), Axis{}, config, row.axis, 12.0, state, 0.001, row.held);
    }
    EXPECT_NEAR(t.integrated, row.integrated * row.target, 1e-9);
    EXPECT_NEAR(t.output, 0.0, 1e-9);
    // Free again: it integrates on from there.
    t = ClosedLoopStep(PositionVolts(row.target), Axis{}, config, row.axis, 12.0, state, 0.001);
    EXPECT_NEAR(t.integrated, (row.integrated + 0.01) * row.target, 1e-9);
  }
}

// A request of another output kind runs another loop, whatever its kind and slot: what the
// integrator held in one output's unit means nothing in the other's.
TEST(StandinClosedLoop, ALoopOfAnotherOutputKindStartsAfresh) {
  struct Row {
    const char* name;
    OutputRequest from, to;
    double bound;  // where the first loop's integrator stops
  };
  const std::vector<Row> rows = {
      {"volts, then duty cycle", OutputRequest::Voltage, OutputRequest::DutyCycle, 12.0},
      {"duty cycle, then amperes", OutputRequest::DutyCycle, OutputRequest::TorqueCurrent, 1.0},
      {"amperes, then volts", OutputRequest::TorqueCurrent, OutputRequest::Voltage, 120.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MotorConfig config;
    config.slots[0].kI = 10.0;
    LoopState state;
    ClosedLoop r = PositionVolts(1.0);
    r.output = row.from;
    LoopTerms t;
    for (int ms = 0; ms < 20000; ++ms) t = ClosedLoopStep(r, Axis{}, config, LoopAxis::Single, 12.0, state, 0.001);
    ASSERT_DOUBLE_EQ(t.integrated, row.bound);
    r.output = row.to;
    t = ClosedLoopStep(r, Axis{}, config, LoopAxis::Single, 12.0, state, 0.001);
    EXPECT_NEAR(t.integrated, 10.0 * 1.0 * 0.001, 1e-12) << "one step's integral";
  }
}

}  // namespace
}  // namespace kyvo::simdevices::standins
