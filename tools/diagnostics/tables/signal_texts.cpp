#include "diagnostics/tables/signal_texts.h"

#include <map>

namespace kyvo::vireon::diagnostics {

namespace {

constexpr std::string_view kInvalidValue = "Invalid Value";

using SpnMap = std::map<uint16_t, std::vector<int32_t>>;

// The lists below are never destroyed: a static object first used while the program runs is
// destroyed at exit before the library's exit step has ended the diagnostics server's clients,
// which read them.
const std::vector<int32_t>& ListOf(const SpnMap& map, uint16_t modelCode) {
  static const auto* const kEmpty = new std::vector<int32_t>();
  const auto it = map.find(modelCode);
  return it == map.end() ? *kEmpty : it->second;
}

}  // namespace

std::string_view GetSignalName(int32_t spn) {
  switch (spn) {
#define KYVO_SIGNAL_TEXT(number, name, units, summary) \
  case number:                                         \
    return name;
#include "diagnostics/tables/signal_texts_table.def"
    default:
      return kInvalidValue;
  }
}

std::string_view GetSignalUnits(int32_t spn) {
  switch (spn) {
#define KYVO_SIGNAL_TEXT(number, name, units, summary) \
  case number:                                         \
    return units;
#include "diagnostics/tables/signal_texts_table.def"
    default:
      return {};
  }
}

std::string_view GetSignalSummary(int32_t spn) {
  switch (spn) {
#define KYVO_SIGNAL_TEXT(number, name, units, summary) \
  case number:                                         \
    return summary;
#include "diagnostics/tables/signal_texts_table.def"
    default:
      return kInvalidValue;
  }
}

const std::vector<int32_t>& GetModelSignalSpns(uint16_t modelCode) {
  static const SpnMap* const kLists = new SpnMap{
#define KYVO_MODEL_SIGNALS(code, Model, ...) {code, {__VA_ARGS__}},
#include "diagnostics/tables/model_signals_table.def"
  };
  return ListOf(*kLists, modelCode);
}

const std::vector<int32_t>& GetModelSetterSpns(uint16_t modelCode) {
  // SetPosition (rotations) of the motor controllers and the encoder, SetYaw (degrees) of the
  // IMU, SetQuadraturePosition (rotations) of the input device.
  static const SpnMap* const kLists =
      new SpnMap{{2, {992}}, {261, {994}}, {533, {996}}, {770, {992}}, {1291, {2616}}};
  return ListOf(*kLists, modelCode);
}

const std::unordered_map<std::string, CommonSignalList>& GetCommonSignalsByModel() {
  static const auto* const kCommon = [] {
    auto* map = new std::unordered_map<std::string, CommonSignalList>();
#define KYVO_COMMON_SIGNAL(model, spn, display) (*map)[model].emplace_back(display, spn);
#include "diagnostics/tables/common_signals_table.def"
    return map;
  }();
  return *kCommon;
}

}  // namespace kyvo::vireon::diagnostics
