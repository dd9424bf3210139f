#include "diagnostics/config2/config_groups.h"

#include <cmath>

#include "diagnostics/config2/config_numeric.h"
#include "diagnostics/config2/ferrik_q_group.h"
#include "diagnostics/config2/glowen_group.h"
#include "diagnostics/config2/legacy_word_rules.h"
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
