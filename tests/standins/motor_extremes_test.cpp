// A stand-in motor controller fed the extremes of every entry: configuration values at and past
// their ranges (those it takes), control requests with their fields at their ends, physics inputs as far as a
// number goes. Whatever it takes or refuses, every signal its status frames carry and every
// value the simulation reads back stays a finite number, step after step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "capi/control_encoders.h"
#include "capi/default_frame_periods.h"
#include "standin_bus.h"

namespace kyvo::simdevices::standins::extremes {
namespace {

namespace capi = vireon6::capi;
using stepped::Bus;
using stepped::FloatRaw;
using Encode = std::function<int32_t(uint8_t*, uint8_t, uint8_t*)>;

// Comparisons with a NaN are false, so a range check written as "below the minimum or above the
// maximum" lets it through. That makes it a different test from an infinity, which such a check
// does catch.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kFloatMax = std::numeric_limits<float>::max();
// The smallest float above zero, about 1.4e-45. It passes a check against zero, yet 1 divided by
// it is about 7e44, past the largest float of about 3.4e38.
constexpr float kFloatTiny = std::numeric_limits<float>::denorm_min();
// Finite as a double but far past float's range, so a physics input of this size stops being a
// finite number wherever it is narrowed to float. Squaring it overflows a double as well.
constexpr double kHuge = 1e300;

// Every signal the model's status frames carry.
std::vector<const SpnTableRow*> ReportedSignals(const ModelTraits& traits) {
  // The pointers are borrowed from the frame layouts, so the list owns nothing. A signal carried
  // by two frames is listed twice, which costs a second look at it and changes no result.
  std::vector<const SpnTableRow*> out;
  for (const vireon6::networking::DefaultFramePeriodRow& row : vireon6::networking::DefaultFramePeriodRows()) {
    if (row.modelCode != traits.modelCode) continue;
    // A default-period row whose frame has no layout adds no signals.
    if (const StatusFrameLayout* layout = FindStatusFrameLayout(row.frameIndex)) {
      for (const StatusFrameLayout::Field& f : layout->fields) out.push_back(f.row);
    }
  }
  return out;
}

// The first reported signal or read-back physics value that is not a finite number, or "".
std::string NotFinite(const StandinDevice& d, const std::vector<const SpnTableRow*>& reported) {
  // Signals are looked at before physics values, so when both have gone bad the message names the
  // signal. It also carries the signal number and the value, printed as nan or inf.
  for (const SpnTableRow* row : reported) {
    const double v = d.Signals().Get(row->spn);
    if (!std::isfinite(v)) return std::string(row->name) + " (" + std::to_string(row->spn) + ") " + std::to_string(v);
  }
  for (const PhysicsName& p : d.Traits().physics) {
    double v = 0.0;
    // A result other than 0 means there is no value to judge, so a name that cannot be read back
    // is passed over and does not count as a failure.
    if (d.GetPhysicsValue(p.name, &v) == 0 && !std::isfinite(v)) return "physics " + std::string(p.name);
  }
  return "";
}

// A physics input a row gives, to the motor or to the encoder beside it.
struct Input {
  // True gives the value to the encoder, device 3; false gives it to the motor, device 1.
  bool encoder;
  const char* name;
  double value;
};

// One case of the table. The request name and the encoder function are handed to the bus
// separately, so a new row must keep the two in step. The configuration comes on top of the gains
// and profile that the test gives to all rows, so an empty list still means a motor with working
// loops.
struct Row {
  const char* name;
  int32_t kind;  // the motor's model: 4 (integrated) or 7 (external)
  std::vector<_ConfigAllElement> config;
  const char* request;
  Encode encode;
  std::vector<Input> inputs;  // given after 100 ms, and again after 200 ms
};

// The functions from here on bind a request's numbers and leave the buffer arguments open, which
// gives the bus one signature for all requests. They capture by value because the returned
// function is stored in a row and called long after these parameters are gone.
Encode VoltageOut(double volts) {
  return [volts](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeVoltageOut(d, c, l, true, false, false, false, false, false, volts, false);
  };
}
Encode DutyCycleOut(double duty) {
  return [duty](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDutyCycleOut(d, c, l, true, false, false, false, false, false, duty, false);
  };
}
// The duty-cycle bound and the deadband are parameters too, so a row can ask for full current with
// no duty cycle to drive it: -800 A, 0 and a deadband of 15.
Encode TorqueCurrent(double amperes, double maxDuty, double deadband) {
  return [=](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeTorqueCurrentFOC(d, c, l, false, false, false, false, false, false, amperes, maxDuty,
                                        deadband);
  };
}
// The acceleration goes in beside the velocity, so a row can put both at their ends in one
// request.
Encode VelocityVoltage(double velocity, double acceleration, int32_t slot) {
  return [=](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeVelocityVoltage(d, c, l, true, slot, false, false, false, false, velocity, acceleration, 10.0,
                                       false, false);
  };
}
Encode PositionVoltage(double position, double velocity, int32_t slot) {
  return [=](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodePositionVoltage(d, c, l, true, slot, false, false, false, false, position, velocity, 1.0,
                                       false, false);
  };
}
// The request carries a target but no profile limits. Those come from configuration values 1944 to
// 1946, which the test sets to 10, 20 and 100 before a row puts its own in their place.
Encode KinetraVoltage(double position) {
  return [=](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeKinetraVoltage(d, c, l, true, 0, false, false, false, false, position, 0.0, false, false);
  };
}
Encode KinetraVelocityVoltage(double velocity) {
  return [=](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeKinetraVelocityVoltage(d, c, l, true, 0, false, false, false, false, velocity, 0.0, 0.0, false,
                                              false);
  };
}
Encode KinetraExpoVoltage(double position) {
  return [=](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeKinetraExpoVoltage(d, c, l, true, 0, false, false, false, false, position, 0.0, false, false);
  };
}
// Cruise, acceleration and jerk travel in the request itself, so a row reaches their extremes
// without any configuration, and the range checks on configuration values play no part.
Encode DynamicKinetraVoltage(double position, double cruise, double acceleration, double jerk) {
  return [=](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDynamicKinetraVoltage(d, c, l, true, 0, false, false, false, false, position, cruise,
                                             acceleration, jerk, 0.0, false, false);
  };
}
// As with the other Dynamic request, the profile's constants are request fields: 1e-30 and 1e30 go
// in directly, with no configuration value involved.
Encode DynamicKinetraExpoVoltage(double position, double kV, double kA) {
  return [=](uint8_t* d, uint8_t c, uint8_t* l) {
    return capi::EncodeDynamicKinetraExpoVoltage(d, c, l, true, 0, false, false, false, false, position, kV, kA, 0.0,
                                                 0.0, false, false);
  };
}

// Each row gets a new motor and encoder, the common configuration, its own configuration, one
// request and 300 steps of 1 ms, with a check after each step. The test asserts finite numbers and
// nothing else: it does not say which values the device must take or refuse, nor what output
// should result.
TEST(MotorExtremes, EveryReportedSignalStaysFinite) {
  // The encoder beside the motor is device 3; feedback sources 1 (remote) and 5 (fused) take it.
  const std::vector<Row> rows = {
      {"configuration values that are no number or infinite",
       4,
       {{1877, FloatRaw(kNaN)}, {1878, FloatRaw(kInf)}, {1906, FloatRaw(-kInf)}, {1912, FloatRaw(kNaN)},
        {1918, FloatRaw(kInf)}, {1944, FloatRaw(kNaN)}, {1945, FloatRaw(kInf)}, {1947, FloatRaw(-kInf)}},
       "VelocityVoltage",
       VelocityVoltage(9999.0, 9999.0, 0),
       {}},
      {"zero ratios and no quadrature edges",
       7,
       {{1918, FloatRaw(0.0f)}, {1919, FloatRaw(0.0f)}, {2010, FloatRaw(0.0f)}, {2456, 0}, {2454, 7}},
       "PositionVoltage",
       PositionVoltage(1e6, 9999.0, 0),
       {{false, "RawQuadraturePosition", 1e6}, {false, "QuadratureVelocity", -1e6}}},
      {"peaks reversed: the reverse above the forward",
       4,
       {{1910, FloatRaw(-0.5f)}, {1911, FloatRaw(0.5f)}, {1912, FloatRaw(-5.0f)}, {1913, FloatRaw(5.0f)},
        {1914, FloatRaw(-10.0f)}, {1915, FloatRaw(10.0f)}},
       "DutyCycleOut",
       DutyCycleOut(-1.0),
       {}},
      {"ramps of no time and of ages",
       4,
       {{1922, FloatRaw(1e-30f)}, {1923, FloatRaw(kFloatTiny)}, {1924, FloatRaw(kFloatMax)},
        {1925, FloatRaw(kFloatMax)}, {1926, FloatRaw(1e-30f)}, {1927, FloatRaw(-1.0f)}},
       "VoltageOut",
       VoltageOut(12.0),
       {}},
      {"a profile without cruise velocity or jerk",
       4,
       {{1944, FloatRaw(0.0f)}, {1945, FloatRaw(20.0f)}, {1946, FloatRaw(0.0f)}},
       "KinetraVoltage",
       KinetraVoltage(1e6),
       {}},
      {"a profile with all but no acceleration",
       4,
       {{1944, FloatRaw(kFloatMax)}, {1945, FloatRaw(kFloatTiny)}, {1946, FloatRaw(kFloatMax)}},
       "KinetraVoltage",
       KinetraVoltage(-1e6),
       {}},
      {"a velocity profile to the fastest velocity", 4, {}, "KinetraVelocityVoltage",
       KinetraVelocityVoltage(9999.0), {}},
      {"a Dynamic profile with its limits at float's ends", 4, {}, "DynamicKinetraVoltage",
       DynamicKinetraVoltage(100.0, 1e30, 1e-30, 1e30), {}},
      {"a Dynamic profile with no limits", 4, {}, "DynamicKinetraVoltage", DynamicKinetraVoltage(100.0, 0.0, 0.0, 0.0),
       {}},
      {"an exponential profile with its constants past their ranges",
       4,
       {{1947, FloatRaw(kFloatTiny)}, {1948, FloatRaw(kFloatMax)}},
       "KinetraExpoVoltage",
       KinetraExpoVoltage(-1e6),
       {}},
      {"a Dynamic exponential profile at float's ends", 4, {}, "DynamicKinetraExpoVoltage",
       DynamicKinetraExpoVoltage(100.0, 1e-30, 1e30), {}},
      {"every gain at float's end, slot 3",
       4,
       {{1893, FloatRaw(kFloatMax)}, {1894, FloatRaw(kFloatMax)}, {1895, FloatRaw(kFloatMax)},
        {1896, FloatRaw(kFloatMax)}, {1897, FloatRaw(kFloatMax)}, {1898, FloatRaw(-kFloatMax)},
        {1899, FloatRaw(kFloatMax)}, {1900, 1}},
       "VelocityVoltage",
       VelocityVoltage(-9999.0, 9999.0, 3),
       {}},
      {"current limits of nothing and below",
       4,
       {{1906, FloatRaw(0.0f)}, {1908, FloatRaw(-10.0f)}, {1992, FloatRaw(-5.0f)}, {1993, FloatRaw(-1.0f)}},
       "TorqueCurrentFOC",
       TorqueCurrent(800.0, 1.0, 0.0),
       {}},
      {"a torque-current request with no duty cycle and the widest deadband", 4, {}, "TorqueCurrentFOC",
       TorqueCurrent(-800.0, 0.0, 15.0), {}},
      {"the rotor at a number's ends, no stator current limit",
       4,
       {{1907, 0}},
       "VelocityVoltage",
       VelocityVoltage(9999.0, 0.0, 0),
       {{false, "RotorVelocity", kHuge}, {false, "RawRotorPosition", -kHuge}, {false, "RotorAcceleration", kHuge}}},
      {"the supply at a number's ends",
       4,
       {{1907, 0}},
       "DutyCycleOut",
       DutyCycleOut(-1.0),
       {{false, "SupplyVoltage", kHuge}, {false, "AddRotorPosition", kHuge}}},
      {"the rotor far on, a tiny ratio",
       4,
       {{1918, FloatRaw(kFloatTiny)}},
       "PositionVoltage",
       PositionVoltage(-1e6, -9999.0, 1),
       {{false, "RawRotorPosition", kFloatMax}, {false, "RotorVelocity", -kFloatMax}}},
      {"a remote encoder at a number's ends",
       4,
       {{1920, 1}, {1921, 3}, {1918, FloatRaw(1e-30f)}},
       "PositionVoltage",
       PositionVoltage(5.0, 0.0, 0),
       {{true, "RawPosition", kHuge}, {true, "Velocity", -kHuge}}},
      {"a fused encoder, the rotor jumping",
       4,
       {{1920, 5}, {1921, 3}, {1919, FloatRaw(1e-30f)}},
       "KinetraVoltage",
       KinetraVoltage(5.0),
       {{false, "RawRotorPosition", kHuge}, {false, "RawRotorPosition", -kHuge}}},
      {"the external controller's data port at a number's ends",
       7,
       {{2454, 8}, {2366, 1}},  // its sensor, and a motor arranged (Tavik_JST) for the loops to drive
       "PositionVoltage",
       PositionVoltage(0.5, 0.0, 0),
       {{false, "PulseWidthPosition", kHuge}, {false, "PulseWidthVelocity", -kHuge}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, so no configuration, position or bad number carries over from the
    // row before. The traits pointer is dereferenced unchecked, so a row's model code must be one
    // that the lookup knows.
    StandinDevice motor(*FindModelTraits(row.kind), 1);
    // Its number has to be 3, because the rows with a remote or fused source name it through
    // configuration value 1921.
    StandinDevice encoder(*FindModelTraits(5), 3);
    // The bus holds pointers to both devices, so it is declared after them and is destroyed first.
    Bus bus{{&encoder, &motor}};
    // The list depends on the model alone, so it is built once per row and not in each of the 300
    // steps. It covers the motor; the encoder's own signals are not examined.
    const std::vector<const SpnTableRow*> reported = ReportedSignals(motor.Traits());
    // Loops with every gain and a configured profile, so every term and reference is computed.
    std::vector<_ConfigAllElement> config;
    for (uint16_t slot = 0; slot < 3; ++slot) {
      // The gain blocks start 8 apart and 7 values of each are written: 1877 to 1883, 1885 to 1891
      // and 1893 to 1899. The eighth value of a block is left alone.
      const auto base = static_cast<uint16_t>(1877 + 8 * slot);
      for (uint16_t gain = 0; gain < 7; ++gain) config.push_back({static_cast<uint16_t>(base + gain), FloatRaw(0.5f)});
    }
    // Sent ahead of the row's values, so a row that gives one of these again has the last word if
    // the device takes it.
    config.insert(config.end(), {{1944, FloatRaw(10.0f)}, {1945, FloatRaw(20.0f)}, {1946, FloatRaw(100.0f)}});
    stepped::Configure(motor, config);
    // The row's values one by one: the device takes those within their ranges and refuses the
    // others.
    for (const _ConfigAllElement& value : row.config) {
      // The result is dropped on purpose, since a refusal is as good an outcome as acceptance. One
      // value per message keeps a refusal from touching its neighbours.
      static_cast<void>(motor.HandleConfigMessage(vireon6::networking::BuildConfigSetRequest({value}, false)));
    }
    // Sent once the configuration is in place, so the first step already runs the request with the
    // row's values.
    bus.Send(motor, row.request, row.encode);
    // Checking after each single step catches a bad number that shows for one step and is gone by
    // the end, and tells when it first appeared.
    for (int ms = 1; ms <= 300; ++ms) {
      // The inputs go in before the step is run, so 99 steps precede the first round, and the
      // check of step 100 already sees its effect. The second round meets a model that has run 100
      // steps with the first.
      if (ms == 100 || ms == 200) {
        // Inputs are given in list order with no step between them. The fused-encoder row
        // therefore sets the rotor to 1e300 and then to -1e300 before a single step runs.
        for (const Input& in : row.inputs) {
          // A refused input is fine here as well, so the result is ignored. The conditional yields
          // a reference to one of the two devices, not a copy.
          static_cast<void>((in.encoder ? encoder : motor).SetPhysicsInput(in.name, in.value));
        }
      }
      bus.Run(1);
      if (const std::string bad = NotFinite(motor, reported); !bad.empty()) {
        // A non-fatal failure, so the rows that follow still run.
        ADD_FAILURE() << bad << " after " << ms << " ms";
        // Leaves the stepping loop of this row alone. A bad number tends to persist, and going on
        // would report it again at each remaining step.
        break;
      }
    }
  }
}

}  // namespace
}  // namespace kyvo::simdevices::standins::extremes
