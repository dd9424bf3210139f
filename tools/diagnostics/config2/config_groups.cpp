#include "diagnostics/config2/config_groups.h"

#include <cmath>
#include <vector>

#include "diagnostics/config2/config_numeric.h"
#include "diagnostics/config2/ferrik_q_group.h"
#include "diagnostics/config2/glowen_group.h"
#include "diagnostics/config2/legacy_block_values.h"
#include "diagnostics/config2/motor_controller_group.h"
#include "diagnostics/config2/ostrel_imu_group.h"
#include "diagnostics/config2/rotalis_group.h"
#include "platform/status_code.h"
#include "platform/string_util.h"

namespace kyvo::vireon::diagnostics::config2 {

namespace {

using nlohmann::json;

struct DefaultGroupRow {
  const char* document;
  const char* type;
  const char* name;
  const char* description;
  int ordinal;
  int sort;
};

constexpr DefaultGroupRow kDefaultGroups[] = {
#define KYVO_DEFAULT_CONFIG_GROUP(document, type, name, description, ordinal, sort) \
  {document, type, name, description, ordinal, sort},
#include "diagnostics/config2/config_default_documents_table.def"
#undef KYVO_DEFAULT_CONFIG_GROUP
};

// Tried in this order; "ferrik q" before "gandel b" as the trees are.
constexpr const char* kDefaultDocuments[] = {"ferrik b", "ferrik q", "gandel b", "rotalis", "glowen"};

bool Contains(std::string_view text, std::string_view key) noexcept { return text.find(key) != std::string_view::npos; }

// The ordinal a tree dispatches on: a slot's 0..3, -1 for everything else.
int DispatchOrdinal(std::string_view type, const json& group) {
  if (type != "SlotGroup") return -1;
  const double ordinal = group.at("Ordinal").get<double>();
  for (int slot = 0; slot < 4; ++slot) {
    if (ordinal == slot) return slot;
  }
  return -1;
}

// How an uploaded number becomes its block word: scaled, rounded, and kept only within the
// word's range (a value beyond it is clamped by the encoding, so the device holds another one).
enum class WordRounding : uint8_t { Trunc, HalfUp, HalfAway, TruncPlusHalf, RampRate };

struct WordRule {
  double scale;
  WordRounding rounding;
  double least;
  double most;
};

constexpr double kInt32Least = -2147483648.0;
constexpr double kInt32Most = 2147483647.0;
constexpr double kUint32Most = 4294967295.0;
constexpr double kFixed22Scale = 4194304.0;  // 2^22

constexpr WordRule RuleOf(BlockCoding coding) {
  switch (coding) {
    case BlockCoding::Int:
    case BlockCoding::Signed: return {1.0, WordRounding::Trunc, kInt32Least, kInt32Most};
    case BlockCoding::Uint:
    case BlockCoding::Count:
    case BlockCoding::Flag:
    case BlockCoding::InverseFlag: return {1.0, WordRounding::Trunc, 0.0, kUint32Most};
    case BlockCoding::Fixed8: return {256.0, WordRounding::Trunc, 0.0, kUint32Most};
    case BlockCoding::Fixed16: return {65536.0, WordRounding::Trunc, 0.0, kUint32Most};
    case BlockCoding::Thousandths: return {1000.0, WordRounding::Trunc, 0.0, kUint32Most};
    case BlockCoding::Gain: return {kFixed22Scale, WordRounding::HalfUp, 0.0, kUint32Most};
    case BlockCoding::SignedGain: return {kFixed22Scale, WordRounding::HalfAway, -kInt32Most, kInt32Most};
    case BlockCoding::Ramp: return {1.0, WordRounding::RampRate, 0.0, kUint32Most};
    case BlockCoding::Forward:
    case BlockCoding::Peak: return {1023.0, WordRounding::HalfUp, 0.0, 1023.0};
    case BlockCoding::Reverse: return {1023.0, WordRounding::HalfAway, -1023.0, 0.0};
    case BlockCoding::Deadband: return {1023.0, WordRounding::HalfAway, -1023.0, 1023.0};
  }
  return {1.0, WordRounding::Trunc, kInt32Least, kInt32Most};
}

struct KeyRule {
  std::string_view type;
  std::string_view key;
  WordRule rule;
};

// Every numeric value of the legacy trees by its group's Type and its key: the motor
// controllers' block table, the integrated motor controller's own rows (its sensor group is
// shown as "IntegratedSensor"), and the other families' scaled values. A key not listed keeps
// its number as the word itself.
const std::vector<KeyRule>& KeyRules() {
  static const std::vector<KeyRule> rules = [] {
    std::vector<KeyRule> list;
    std::string_view type;
#define KYVO_PARAM_GROUP(Class) type = #Class;
#define KYVO_PARAM_VALUE(field, key, offset, coding) list.push_back({type, key, RuleOf(BlockCoding::coding)});
#define KYVO_PARAM_GROUP_END
#include "diagnostics/config2/motor_controller_param_block_table.def"
#include "diagnostics/config2/ferrik_q_param_block_table.def"
#undef KYVO_PARAM_GROUP
#undef KYVO_PARAM_VALUE
#undef KYVO_PARAM_GROUP_END
    for (KeyRule& rule : list) {
      if (rule.type == "FerrikQ_IntegratedSensor_Group") rule.type = "IntegratedSensor";
    }
    // Degrees kept as 4096 counts a rotation, half a count added and cut toward zero.
    list.push_back({"IntegratedSensor", "Magnet Offset (deg)",
                    {4096.0 / 360.0, WordRounding::TruncPlusHalf, kInt32Least, kInt32Most}});
    list.push_back({"UnitCoeffGroup", "Sensor Coefficient", {134217728.0, WordRounding::Trunc, 0.0, kUint32Most}});
    list.push_back({"LED Control", "Maximum Brightness", RuleOf(BlockCoding::Fixed8)});
    return list;
  }();
  return rules;
}

const WordRule* FindKeyRule(std::string_view type, std::string_view key) {
  for (const KeyRule& rule : KeyRules()) {
    if (rule.type == type && rule.key == key) return &rule.rule;
  }
  return nullptr;
}

// The word a number becomes, or nothing when the encoding would clamp it to another value.
std::optional<double> WordOf(const WordRule& rule, double value) {
  if (std::isnan(value)) return std::nullopt;
  double word = 0.0;
  const double x = value * rule.scale;
  switch (rule.rounding) {
    case WordRounding::Trunc: word = std::trunc(x); break;
    case WordRounding::HalfUp: word = std::floor(x + 0.5); break;
    case WordRounding::HalfAway: word = std::round(x); break;
    case WordRounding::TruncPlusHalf: word = std::trunc(x + 0.5); break;
    case WordRounding::RampRate:
      // Seconds from neutral to full output as the rate word: 0 for no ramp; a ramp longer
      // than the slowest rate (word 1) is held as that rate.
      if (value == 0.0) return 0.0;
      if (!(value > 0.0)) return std::nullopt;
      word = std::trunc(1023.0 / (value * 100.0));
      if (word < 1.0) return std::nullopt;
      break;
  }
  if (!(word >= rule.least && word <= rule.most)) return std::nullopt;
  return word;
}

// An uploaded number against the number read back: equal when it is that number in single
// precision, or when it becomes, unclamped, the same block word as the read-back value. A key
// without a listed coding is an integer word of the read-back value's kind, or a fraction that
// only its own number equals.
bool SameNumber(std::string_view type, std::string_view key, const json& readBack, const json& uploaded) {
  const double r = JsonNumberToDouble(readBack);
  const double u = JsonNumberToDouble(uploaded);
  if (std::isnan(r) || std::isnan(u)) return std::isnan(r) && std::isnan(u);
  // The very number the device shows is what it holds, also a word its encoding would not write
  // (a reverse peak above 0 written by another tool).
  if (ToSingle(r) == ToSingle(u)) return true;
  WordRule rule{1.0, WordRounding::Trunc, kInt32Least, kInt32Most};
  if (const WordRule* listed = FindKeyRule(type, key)) {
    rule = *listed;
  } else if (readBack.is_number_unsigned()) {
    rule.least = 0.0;
    rule.most = kUint32Most;
  } else if (!readBack.is_number_integer() && !readBack.is_boolean()) {
    return false;
  }
  const std::optional<double> a = WordOf(rule, r);
  const std::optional<double> b = WordOf(rule, u);
  return a && b && *a == *b;
}

bool SameValue(std::string_view type, std::string_view key, const json& readBack, const json& uploaded) {
  if (readBack.is_boolean()) return readBack == uploaded;
  if (readBack.is_string()) {
    return string_util::strcmp_nocase(readBack.get<std::string>().c_str(), uploaded.get<std::string>().c_str()) == 0;
  }
  return SameNumber(type, key, readBack, uploaded);
}

bool SameValues(std::string_view type, const json& readBack, const json& uploaded) {
  if (!readBack.is_object() || !uploaded.is_object() || readBack.size() != uploaded.size()) return false;
  for (auto a = readBack.begin(), b = uploaded.begin(); a != readBack.end(); ++a, ++b) {
    // Keys too: a value under another key is another setting, whatever its number.
    if (a.key() != b.key() || !SameValue(type, a.key(), a.value(), b.value())) return false;
  }
  return true;
}

// The same group: the same Type and, for a slot, the same Ordinal.
bool SameGroup(const json& readBack, const json& uploaded) {
  const json type = readBack.value("Type", json());
  if (type != uploaded.value("Type", json())) return false;
  if (type != "SlotGroup") return true;
  return readBack.at("Ordinal").get<double>() == uploaded.at("Ordinal").get<double>();
}

}  // namespace

ConfigTree ChooseConfigTree(std::string_view modelName) noexcept {
  if (Contains(modelName, "ferrik b")) return ConfigTree::MotorController;
  if (Contains(modelName, "ferrik q")) return ConfigTree::FerrikQ;
  if (Contains(modelName, "gandel b")) return ConfigTree::MotorController;
  if (Contains(modelName, "rotalis")) return ConfigTree::Rotalis;
  if (Contains(modelName, "ostrel")) return ConfigTree::OstrelIMU;
  if (Contains(modelName, "glowen")) return ConfigTree::Glowen;
  return ConfigTree::None;
}

std::unique_ptr<IConfigGroup> MakeConfigTree(ConfigTree tree) {
  switch (tree) {
    case ConfigTree::MotorController:
      return std::make_unique<MotorControllerGroup>();
    case ConfigTree::FerrikQ:
      return std::make_unique<FerrikQGroup>();
    case ConfigTree::Rotalis:
      return std::make_unique<RotalisGroup>();
    case ConfigTree::OstrelIMU:
      return std::make_unique<OstrelIMUGroup>();
    case ConfigTree::Glowen:
      return std::make_unique<GlowenGroup>();
    case ConfigTree::None:
      break;
  }
  return nullptr;
}

int32_t ConfigBytesToJson(const std::string& modelName, const ConfigByteArray& block, json& output) {
  const std::unique_ptr<IConfigGroup> tree = MakeConfigTree(ChooseConfigTree(modelName));
  if (!tree) return StatusCode::InvalidModel;
  if (const int32_t status = tree->FromConfigBytes(block); status != 0) return status;
  return tree->ToJson(modelName, output);
}

int32_t JsonToConfigBytes(const std::string& modelName, const json& document, ConfigByteArray& block) {
  const std::unique_ptr<IConfigGroup> tree = MakeConfigTree(ChooseConfigTree(modelName));
  if (!tree) return StatusCode::InvalidModel;
  if (const int32_t status = tree->FromJson(document); status != 0) return status;
  return tree->ToConfigBytes(block);
}

int32_t JsonToConfigBytes(const std::string& modelName, const ConfigByteArray& held, const json& document,
                          ConfigByteArray& block) {
  const std::unique_ptr<IConfigGroup> tree = MakeConfigTree(ChooseConfigTree(modelName));
  if (!tree) return StatusCode::InvalidModel;
  if (const int32_t status = tree->FromConfigBytes(held); status != 0) return status;
  ConfigByteArray asHeld;
  if (const int32_t status = tree->ToConfigBytes(asHeld); status != 0) return status;
  if (const int32_t status = tree->FromJson(document); status != 0) return status;
  ConfigByteArray edited;
  if (const int32_t status = tree->ToConfigBytes(edited); status != 0) return status;
  // A word the upload left as the device's value goes back as the device holds it, also where
  // the tree would write it otherwise (a word beyond its range, a ramp rate that shows as the
  // same seconds). Word 0 is the block's tag, which the tree writes.
  const uint32_t heldLength = held.ValidLength();
  for (uint32_t offset = 4; offset + 4 <= edited.ValidLength() && offset + 4 <= heldLength; offset += 4) {
    if (ReadBlockWord(edited, offset) == ReadBlockWord(asHeld, offset)) {
      WriteBlockWord(edited, offset, ReadBlockWord(held, offset));
    }
  }
  block = edited;
  return StatusCode::OK;
}

json DefaultConfigJson(const std::string& modelName) {
  json document = json::object();
  json& configs = document["Configs"] = json::array();
  for (const char* key : kDefaultDocuments) {
    if (!Contains(modelName, key)) continue;
    for (const DefaultGroupRow& row : kDefaultGroups) {
      if (std::string_view(row.document) != key) continue;
      configs.push_back(json{{"Name", row.name},
                             {"Type", row.type},
                             {"Description", row.description},
                             {"Ordinal", row.ordinal},
                             {"Sort", row.sort},
                             {"Values", json::object()}});
    }
    break;
  }
  return document;
}

void PruneEmptyConfigGroups(json& configs) {
  if (!configs.is_array()) return;
  for (auto it = configs.begin(); it != configs.end();) {
    if (!it->is_object()) return;
    const json& values = (*it)["Values"];
    if (values.is_null() || ((values.is_object() || values.is_array()) && values.empty())) {
      it = configs.erase(it);
    } else {
      ++it;
    }
  }
}

bool CompareConfigJson(const json& readBack, const json& uploaded) {
  try {
    json a = readBack;
    json b = uploaded;
    json& groupsA = a["Configs"];
    json& groupsB = b["Configs"];
    // An upload may give its groups as an object, as the tree reads them.
    if (groupsB.is_object()) {
      json list = json::array();
      for (json& group : groupsB) list.push_back(std::move(group));
      groupsB = std::move(list);
    }
    PruneEmptyConfigGroups(groupsA);
    PruneEmptyConfigGroups(groupsB);
    // No groups at all is an empty list, whichever way a document says it.
    if (groupsA.is_null()) groupsA = json::array();
    if (groupsB.is_null()) groupsB = json::array();
    if (!groupsA.is_array() || !groupsB.is_array()) return false;
    // Each group the upload names is checked against the device's group of that Type (and
    // slot); the groups it leaves out are the device's own.
    for (const json& group : groupsB) {
      if (!group.is_object()) return false;
      const json* held = nullptr;
      for (const json& candidate : groupsA) {
        if (candidate.is_object() && SameGroup(candidate, group)) {
          held = &candidate;
          break;
        }
      }
      if (held == nullptr) return false;
      const json type = group.value("Type", json());
      const std::string typeText = type.is_string() ? type.get<std::string>() : std::string();
      if (!SameValues(typeText, held->at("Values"), group.at("Values"))) return false;
    }
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

int32_t TreeToJson(const std::string& modelName, json& out, const ValuesWriter& write) {
  return TreeToJson(DefaultConfigJson(modelName), out, write);
}

int32_t TreeToJson(json document, json& out, const ValuesWriter& write) {
  try {
    for (json& group : document.at("Configs")) {
      const std::string type = group.at("Type").get<std::string>();
      const std::optional<int32_t> status = write(type, DispatchOrdinal(type, group), group.at("Values"));
      json& configs = out["Configs"];
      if (configs.is_null()) configs = json::array();
      configs.push_back(group);
      if (status && *status != 0) return *status;
    }
    return StatusCode::OK;
  } catch (const json::exception&) {
    return StatusCode::InvalidJson;
  }
}

int32_t TreeFromJson(const json& document, const std::function<ValuesReader(std::string_view, int)>& find) {
  try {
    const json& configs = document.at("Configs");
    if (configs.is_null()) return StatusCode::OK;
    if (!configs.is_array() && !configs.is_object()) return StatusCode::InvalidJson;
    for (const json& group : configs) {
      const std::string type = group.at("Type").get<std::string>();
      const ValuesReader read = find(type, DispatchOrdinal(type, group));
      if (!read) continue;
      if (const int32_t status = read(group.at("Values")); status != 0) return status;
    }
    return StatusCode::OK;
  } catch (const json::exception&) {
    return StatusCode::InvalidJson;
  }
}

double JsonNumberToDouble(const json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  return value.get<double>();
}

int32_t JsonToInt32(const json& value) {
  if (value.is_number_float()) return TruncToInt32(value.get<double>());
  return value.get<int32_t>();
}

uint32_t JsonToUint32(const json& value) {
  if (value.is_number_float()) return TruncToUint32(value.get<double>());
  return value.get<uint32_t>();
}

}  // namespace kyvo::vireon::diagnostics::config2
