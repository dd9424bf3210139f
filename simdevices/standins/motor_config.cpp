#include "motor_config.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "never_destroyed.h"

namespace kyvo::simdevices::standins {

namespace {

// Every configuration value's factory value, type and range, from the configuration schema. A
// schema row lists one signal number, or a series of alike values with one number each (0 fills
// the rest).
struct FactoryRows {
  uint16_t ids[3];
  FactoryConfig config;
  std::string_view type;  // double, int, bool or the name of a value enumeration
  double minimum;
  double maximum;
};

#define KYVO_SCHEMA_IDS(...) {__VA_ARGS__}
#define KYVO_SCHEMA_KEYS(...) 0
#define KYVO_SCHEMA_RANGE(lo, hi) lo, hi
#define KYVO_SCHEMA_UNBOUNDED std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max()
constexpr FactoryRows kFactoryRows[] = {
#define KYVO_SCHEMA_ENTRY(id, name, key, type, units, range, def, ordinal, summary, description) \
  {{id}, {def, std::string_view(#type) == "double"}, #type, range},
#define KYVO_SCHEMA_SERIES(ids, name, keys, type, units, range, def, ordinal, summary, description) \
  {ids, {def, std::string_view(#type) == "double"}, #type, range},
#include "diagnostics/schema/config_schema_entries_table.def"
#undef KYVO_SCHEMA_SERIES
#undef KYVO_SCHEMA_ENTRY
};
#undef KYVO_SCHEMA_UNBOUNDED
#undef KYVO_SCHEMA_RANGE
#undef KYVO_SCHEMA_KEYS

// The named values of the enumerated configuration values.
struct NamedConfigValue {
  std::string_view type;
  uint16_t value;
};
constexpr NamedConfigValue kNamedConfigValues[] = {
#define KYVO_SCHEMA_ENUM_VALUE(type, value, name, comment) {#type, value},
#include "diagnostics/schema/config_schema_enum_values_table.def"
#undef KYVO_SCHEMA_ENUM_VALUE
};

// The configuration values of each model: the signal numbers of its schema groups, in order.
namespace config_group {
enum Key : uint8_t {
#define KYVO_SCHEMA_GROUP(key, name, ordinal, summary, description, ids) key,
#include "diagnostics/schema/config_schema_groups_table.def"
#undef KYVO_SCHEMA_GROUP
};
#define KYVO_SCHEMA_GROUP(key, name, ordinal, summary, description, ids) constexpr uint16_t k##key[] = ids;
#include "diagnostics/schema/config_schema_groups_table.def"
#undef KYVO_SCHEMA_GROUP
constexpr std::span<const uint16_t> kIds[] = {
#define KYVO_SCHEMA_GROUP(key, name, ordinal, summary, description, ids) k##key,
#include "diagnostics/schema/config_schema_groups_table.def"
#undef KYVO_SCHEMA_GROUP
};
#define KYVO_SCHEMA_GROUPS(...) {__VA_ARGS__}
#define KYVO_SCHEMA_MODEL(model, key, groups) constexpr Key k##model[] = groups;
#include "diagnostics/schema/config_schema_models_table.def"
#undef KYVO_SCHEMA_MODEL
#undef KYVO_SCHEMA_GROUPS
}  // namespace config_group
#undef KYVO_SCHEMA_IDS

// The groups of simulation device kind `kind` (4..10), empty for another.
std::span<const config_group::Key> ConfigGroupsOf(int32_t kind) {
  switch (kind) {
    case 4: return config_group::kFerrikQ;
    case 5: return config_group::kRotalis;
    case 6: return config_group::kOstrel2;
    case 7: return config_group::kFerrikQE;
    case 8: return config_group::kFarsel;
    case 9: return config_group::kPindra;
    case 10: return config_group::kGlowen;
    default: return {};
  }
}

const FactoryRows* FindFactoryRow(uint16_t spn) noexcept {
  for (const FactoryRows& row : kFactoryRows) {
    for (const uint16_t id : row.ids) {
      if (id != 0 && id == spn) return &row;
    }
  }
  return nullptr;
}

class Reader {
 public:
  explicit Reader(const std::map<uint16_t, int32_t>& written) : written_(written) {}

  double Real(uint16_t spn) const {
    const auto it = written_.find(spn);
    if (it == written_.end()) return FactoryValue(spn);
    const double v = std::bit_cast<float>(it->second);
    return std::isfinite(v) ? v : FactoryValue(spn);
  }
  int32_t Int(uint16_t spn) const {
    const auto it = written_.find(spn);
    return it == written_.end() ? static_cast<int32_t>(FactoryValue(spn)) : it->second;
  }
  bool Flag(uint16_t spn) const { return Int(spn) != 0; }

 private:
  const std::map<uint16_t, int32_t>& written_;
};

HardLimitConfig ReadHardLimit(const Reader& r, uint16_t first) {
  HardLimitConfig h;
  h.type = r.Int(first);
  h.autosetPositionEnable = r.Flag(static_cast<uint16_t>(first + 1));
  h.autosetPositionValue = r.Real(static_cast<uint16_t>(first + 2));
  h.enable = r.Flag(static_cast<uint16_t>(first + 3));
  h.source = r.Int(static_cast<uint16_t>(first + 4));
  h.remoteSensorId = r.Int(static_cast<uint16_t>(first + 5));
  return h;
}

}  // namespace

const FactoryConfig* FindFactoryConfig(uint16_t spn) noexcept {
  const FactoryRows* row = FindFactoryRow(spn);
  return row != nullptr ? &row->config : nullptr;
}

std::span<const uint16_t> ModelConfigs(int32_t kind) {
  // Built once: a value listed by two groups of a model counts once. Never destroyed: devices
  // answer configuration messages on the threads that send them (the diagnostics server's
  // clients, the update-frequency manager, robot threads) and are stepped by the engine while
  // the process's static objects are destroyed at exit.
  using Models = std::array<std::vector<uint16_t>, 11>;
  static NeverDestroyed<Models> kModels([] {
    Models models;
    for (int32_t k = 0; k < static_cast<int32_t>(models.size()); ++k) {
      std::vector<uint16_t>& ids = models[static_cast<size_t>(k)];
      for (const config_group::Key group : ConfigGroupsOf(k)) {
        for (const uint16_t id : config_group::kIds[group]) {
          if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
      }
    }
    return models;
  }());
  const Models& models = kModels.Get();
  if (kind < 0 || kind >= static_cast<int32_t>(models.size())) return {};
  return models[static_cast<size_t>(kind)];
}

bool IsModelConfig(int32_t kind, uint16_t spn) {
  const std::span<const uint16_t> ids = ModelConfigs(kind);
  return std::find(ids.begin(), ids.end(), spn) != ids.end();
}

bool IsDeviceSetting(uint16_t spn) noexcept {
  constexpr uint16_t kLock = 830, kFirstLed = 833, kLastLed = 840;
  return spn == kLock || (spn >= kFirstLed && spn <= kLastLed);
}

int32_t FactoryRaw(uint16_t spn) noexcept {
  const FactoryConfig* config = FindFactoryConfig(spn);
  if (config == nullptr) return 0;
  if (config->real) return std::bit_cast<int32_t>(static_cast<float>(config->value));
  return static_cast<int32_t>(config->value);
}

bool ConfigValueTaken(uint16_t spn, int32_t raw) noexcept {
  const FactoryRows* row = FindFactoryRow(spn);
  if (row == nullptr || raw == FactoryRaw(spn)) return true;
  if (row->config.real) {
    // The range as the device's single-precision arithmetic holds it, so that a bound given in
    // decimal (0.1) takes the same bound written by a program; NaN is outside every range.
    const float value = std::bit_cast<float>(raw);
    const auto bound = [](double b) {
      constexpr double kFloatMax = std::numeric_limits<float>::max();
      return static_cast<float>(std::clamp(b, -kFloatMax, kFloatMax));
    };
    return value >= bound(row->minimum) && value <= bound(row->maximum);
  }
  if (row->type == "bool") return raw == 0 || raw == 1;
  if (raw < row->minimum || raw > row->maximum) return false;
  // An integer, or an enumeration whose range the schema gives (a number within it that names
  // nothing selects nothing); any other enumeration takes its named values only.
  const bool bounded = row->minimum != std::numeric_limits<double>::lowest();
  if (row->type == "int" || bounded) return true;
  return std::any_of(std::begin(kNamedConfigValues), std::end(kNamedConfigValues),
                     [&](const NamedConfigValue& v) { return v.type == row->type && v.value == raw; });
}

double FactoryValue(uint16_t spn) noexcept {
  const FactoryConfig* config = FindFactoryConfig(spn);
  return config != nullptr ? config->value : 0.0;
}

int32_t ArrangedMotor(const MotorConfig& config) noexcept {
  // The two enumerations number the motors apart: the arrangement names a motor, the connected
  // motor names it again (a brushed motor by the terminals its leads take).
  constexpr int32_t kUnknown = 0;
  switch (config.motorArrangement) {
    case 1: return 4;   // Tavik_JST
    case 2:             // Brushed_DC: Brushed_AB, Brushed_AC, Brushed_BC
      return config.brushedMotorWiring >= 0 && config.brushedMotorWiring <= 2 ? 5 + config.brushedMotorWiring
                                                                                : kUnknown;
    case 5: return 8;   // Nerel_JST
    case 6: return 9;   // Nerel550_JST
    case 7: return 10;  // Sirrah_JST
    case 8: return 11;  // Custom Brushless
    default: return kUnknown;  // Disabled, or a number no motor has
  }
}

MotorConfig ReadMotorConfig(const std::map<uint16_t, int32_t>& written) {
  const Reader r(written);
  MotorConfig c;
  c.inverted = r.Int(1901) == 1;
  c.brakeNeutral = r.Int(1904) == 1;
  c.dutyCycleNeutralDeadband = r.Real(1905);
  c.peakForwardDutyCycle = r.Real(1910);
  c.peakReverseDutyCycle = r.Real(1911);

  c.statorCurrentLimit = r.Real(1906);
  c.statorCurrentLimitEnable = r.Flag(1907);
  c.supplyCurrentLimit = r.Real(1908);
  c.supplyCurrentLimitEnable = r.Flag(1909);
  c.supplyCurrentLowerLimit = r.Real(1992);
  c.supplyCurrentLowerTime = r.Real(1993);

  c.supplyVoltageTimeConstant = r.Real(1902);
  c.peakForwardVoltage = r.Real(1912);
  c.peakReverseVoltage = r.Real(1913);
  c.peakForwardTorqueCurrent = r.Real(1914);
  c.peakReverseTorqueCurrent = r.Real(1915);
  c.torqueNeutralDeadband = r.Real(1916);

  c.openLoopRampPeriod = {r.Real(1922), r.Real(1923), r.Real(1924)};
  c.closedLoopRampPeriod = {r.Real(1925), r.Real(1926), r.Real(1927)};

  c.feedbackRotorOffset = r.Real(1917);
  c.sensorToMechanismRatio = r.Real(1918);
  c.rotorToSensorRatio = r.Real(1919);
  c.feedbackSensorSource = r.Int(1920);
  c.feedbackRemoteSensorId = r.Int(1921);
  c.velocityFilterTimeConstant = r.Real(2168);
  c.externalFeedbackSensorSource = r.Int(2454);
  c.absoluteSensorOffset = r.Real(2453);
  c.sensorPhase = r.Int(2455);
  c.quadratureEdgesPerRotation = r.Int(2456);
  c.absoluteSensorDiscontinuityPoint = r.Real(2457);

  c.differentialSensorSource = r.Int(2007);
  c.differentialFerrikQSensorId = r.Int(2008);
  c.differentialRemoteSensorId = r.Int(2009);
  c.sensorToDifferentialRatio = r.Real(2010);
  c.peakDifferentialDutyCycle = r.Real(1949);
  c.peakDifferentialVoltage = r.Real(1950);
  c.peakDifferentialTorqueCurrent = r.Real(1951);

  c.forwardLimit = ReadHardLimit(r, 1928);
  c.reverseLimit = ReadHardLimit(r, 1934);
  c.forwardSoftLimitEnable = r.Flag(1940);
  c.reverseSoftLimitEnable = r.Flag(1941);
  c.forwardSoftLimitThreshold = r.Real(1942);
  c.reverseSoftLimitThreshold = r.Real(1943);

  c.kinetraCruiseVelocity = r.Real(1944);
  c.kinetraAcceleration = r.Real(1945);
  c.kinetraJerk = r.Real(1946);
  c.kinetraExpoKv = r.Real(1947);
  c.kinetraExpoKa = r.Real(1948);

  c.motorArrangement = r.Int(2366);
  c.brushedMotorWiring = r.Int(2626);
  c.allowMusicDurDisable = r.Flag(2050);

  c.continuousWrap = r.Flag(1985);
  c.differentialContinuousWrap = r.Flag(1986);

  // kP, kI, kD, kS, kV, kA, kG and the gravity type of slot n from 1877 + 8n; the sign of kS and
  // the arm offset from their own series.
  constexpr std::pair<uint16_t, uint16_t> kSignAndArm[3] = {{2114, 2685}, {2115, 2686}, {2116, 2687}};
  for (size_t n = 0; n < c.slots.size(); ++n) {
    const auto base = static_cast<uint16_t>(1877 + 8 * n);
    SlotGains& g = c.slots[n];
    g.kP = r.Real(base);
    g.kI = r.Real(static_cast<uint16_t>(base + 1));
    g.kD = r.Real(static_cast<uint16_t>(base + 2));
    g.kS = r.Real(static_cast<uint16_t>(base + 3));
    g.kV = r.Real(static_cast<uint16_t>(base + 4));
    g.kA = r.Real(static_cast<uint16_t>(base + 5));
    g.kG = r.Real(static_cast<uint16_t>(base + 6));
    g.gravityType = r.Int(static_cast<uint16_t>(base + 7));
    g.staticFeedforwardSign = r.Int(kSignAndArm[n].first);
    g.gravityArmPositionOffset = r.Real(kSignAndArm[n].second);
  }
  return c;
}

}  // namespace kyvo::simdevices::standins
