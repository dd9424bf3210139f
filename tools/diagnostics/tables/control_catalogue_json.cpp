/*
 * Builds a JSON help catalogue of the controls each model offers, and checks control names, values
 * and slots against the same tables. Help texts, parameter ranges and enumeration values are
 * expanded from .def tables at compile time, while fields, model bits and control ids come from
 * the control-request table, looked up by name. ControlCatalogueText renders the text once per
 * model, and GetControlsForModel parses it back into a reply. The checks read the tables directly,
 * so they need no catalogue built first. A control counts as catalogued only if both tables hold
 * its name.
 */
#include "diagnostics/tables/control_catalogue_json.h"

#include <array>
#include <charconv>
#include <system_error>

#include "capi/control_catalogue.h"
#include "capi/control_dispatch.h"

namespace kyvo::vireon::diagnostics {

namespace {

using nlohmann::json;
using vireon6::capi::ControlFieldInfo;
using vireon6::capi::ControlFieldKind;
using vireon6::capi::ControlModel;
using vireon6::capi::ControlRequestInfo;

struct ControlText {
  std::string_view name;
  bool requiresHavrel;
  std::string_view summary;
  const char* description;  // null: the control has no longer text
};

// Stands for a null description in the texts table; ControlEntry turns it into a JSON null.
#define KYVO_NO_DESCRIPTION nullptr
constexpr ControlText kControlTexts[] = {
#define KYVO_CATALOGUE_CONTROL(Name, Havrel, Summary, Description) {#Name, Havrel, Summary, Description},
#include "diagnostics/tables/control_catalogue_texts_table.def"
};
#undef KYVO_NO_DESCRIPTION

// An empty bound or default means none is given. The numbers stay text, so the catalogue shows
// them as the table spells them and WithinCatalogueRange parses them on demand.
struct ParamRange {
  std::string_view name;
  std::string_view controls;  // blank-separated names, or "*"
  std::string_view min, max, defaultText, dialsetMin, dialsetMax;
};

// The params table is included three times in this file, each time with a different row macro
// defined, so ranges, help texts and enumeration values share one .def.
constexpr ParamRange kParamRanges[] = {
#define KYVO_CATALOGUE_PARAM(Name, Controls, Min, Max, Default, DialsetMin, DialsetMax) \
  {#Name, Controls, Min, Max, Default, DialsetMin, DialsetMax},
#include "diagnostics/tables/control_catalogue_params_table.def"
};

struct ParamText {
  std::string_view name;
  std::string_view controls;  // blank-separated names, or "*"
  std::string_view description;
};

constexpr ParamText kParamTexts[] = {
#define KYVO_CATALOGUE_PARAM_TEXT(Name, Controls, Description) {#Name, Controls, Description},
#include "diagnostics/tables/control_catalogue_params_table.def"
};

struct EnumValue {
  std::string_view type, name;
  int32_t value;
  std::string_view comment;
};

constexpr EnumValue kEnumValues[] = {
#define KYVO_CATALOGUE_ENUM(Type, ValueName, Value, Comment) {#Type, #ValueName, Value, Comment},
#include "diagnostics/tables/control_catalogue_params_table.def"
};

// Compares whole names, not substrings: with "Foo Bar" the first pass tests "Foo", drops four
// characters and then tests "Bar", while "Ba" matches nothing.
bool ListsControl(std::string_view controls, std::string_view control) {
  if (controls == "*") return true;
  while (!controls.empty()) {
    const size_t blank = controls.find(' ');
    if (controls.substr(0, blank) == control) return true;
    if (blank == std::string_view::npos) break;
    controls.remove_prefix(blank + 1);
  }
  return false;
}

// The first matching row wins, so a row for particular controls must stand before a "*" row of the
// same field.
const ParamRange* RangeOf(std::string_view field, std::string_view control) {
  for (const ParamRange& row : kParamRanges) {
    if (row.name == field && ListsControl(row.controls, control)) return &row;
  }
  return nullptr;
}

std::string_view DescriptionOf(std::string_view field, std::string_view control) {
  for (const ParamText& row : kParamTexts) {
    if (row.name == field && ListsControl(row.controls, control)) return row.description;
  }
  return {};
}

std::string_view TypeOf(const ControlFieldInfo& field) {
  switch (field.kind) {
    case ControlFieldKind::F64: return "double";
    case ControlFieldKind::BOOL: return "bool";
    case ControlFieldKind::I32: return "int";
    case ControlFieldKind::ENUM: return field.enumType;
    case ControlFieldKind::COLOR: return "RGBWColor";
  }
  return {};
}

void PutIfGiven(json& object, const char* member, std::string_view text) {
  if (!text.empty()) object[member] = std::string(text);
}

json ParameterObject(const ControlFieldInfo& field, std::string_view control) {
  json param = json::object();
  param["Name"] = std::string(field.name);
  // The suffix may start with a blank that separates it from a number; the catalogue gives the
  // bare unit, so " V" becomes "V".
  std::string_view units = field.suffix;
  if (!units.empty() && units.front() == ' ') units.remove_prefix(1);
  param["Units"] = std::string(units);
  param["Type"] = std::string(TypeOf(field));
  param["Description"] = std::string(DescriptionOf(field.name, control));
  // Without a range row, or with an empty text in it, the member is left out rather than set to an
  // empty string.
  if (const ParamRange* range = RangeOf(field.name, control)) {
    PutIfGiven(param, "Min", range->min);
    PutIfGiven(param, "Max", range->max);
    PutIfGiven(param, "Default", range->defaultText);
    PutIfGiven(param, "DialsetMin", range->dialsetMin);
    PutIfGiven(param, "DialsetMax", range->dialsetMax);
  }
  // Only enumerations and colours get a "CType": one unnamed int for an enumeration, four named
  // ints for a colour.
  if (field.kind == ControlFieldKind::ENUM) {
    json values = json::array();
    for (const EnumValue& value : kEnumValues) {
      if (value.type != field.enumType) continue;
      values.push_back({{"Name", std::string(value.name)}, {"Value", value.value}, {"Comment", std::string(value.comment)}});
    }
    param["EnumValues"] = std::move(values);
    param["CType"] = json::array({{{"Name", ""}, {"Type", "int"}}});
  } else if (field.kind == ControlFieldKind::COLOR) {
    json ctype = json::array();
    for (const char* component : {"Red", "Green", "Blue", "White"}) ctype.push_back({{"Name", component}, {"Type", "int"}});
    param["CType"] = std::move(ctype);
  }
  return param;
}

json ControlEntry(const ControlRequestInfo& request, const ControlText& text) {
  json entry = json::object();
  entry["Summary"] = std::string(text.summary);
  // The null case is chosen explicitly because a JSON string cannot be built from a null pointer.
  entry["Description"] = text.description == nullptr ? json(nullptr) : json(text.description);
  entry["RequiresHavrel"] = text.requiresHavrel;
  json params = json::array();
  for (const ControlFieldInfo& field : request.fields) params.push_back(ParameterObject(field, request.name));
  entry["ConstructorParams"] = std::move(params);
  return entry;
}

std::string BuildCatalogue(uint8_t modelBit) {
  json catalogue = json::object();
  for (const ControlText& text : kControlTexts) {
    const ControlRequestInfo* request = vireon6::capi::FindControlRequest(text.name);
    // A help text without a request row is skipped, as is a control whose model mask lacks this
    // bit. The JSON object sorts its members by name, so table order does not show in the result.
    if (request == nullptr || (request->models & modelBit) == 0) continue;
    catalogue[std::string(text.name)] = ControlEntry(*request, text);
  }
  return catalogue.dump();
}

// The catalogued control of that exact name, with its row of the request table.
const ControlRequestInfo* CataloguedControl(std::string_view name) {
  // Searching the help texts first keeps out names that only the request table knows.
  for (const ControlText& text : kControlTexts) {
    if (text.name == name) return vireon6::capi::FindControlRequest(name);
  }
  return nullptr;
}

// The model's bit of the control-request table; 0 for a model without controls.
uint8_t ControlModelBit(CurrentModel model) {
  switch (model) {
    case CurrentModel::FerrikQ: return ControlModel::FerrikQ;
    case CurrentModel::FerrikQE: return ControlModel::FerrikQE;
    case CurrentModel::Glowen: return ControlModel::Glowen;
    default: return 0;
  }
}

}  // namespace

const std::string& ControlCatalogueText(CurrentModel model) {
  // Never destroyed: the diagnostics server's clients read them until the library's exit step
  // has ended them, after the static objects first used while the program ran are gone.
  static const auto* const kFerrikQ = new std::string(BuildCatalogue(ControlModel::FerrikQ));
  static const auto* const kFerrikQE = new std::string(BuildCatalogue(ControlModel::FerrikQE));
  static const auto* const kGlowen = new std::string(BuildCatalogue(ControlModel::Glowen));
  static const auto* const kNone = new std::string("{}");
  // The first call builds all the texts above, whichever model it asks for; later calls only pick
  // one. Models whose bit is 0 share the "{}" text.
  switch (ControlModelBit(model)) {
    case ControlModel::FerrikQ: return *kFerrikQ;
    case ControlModel::FerrikQE: return *kFerrikQE;
    case ControlModel::Glowen: return *kGlowen;
    default: return *kNone;
  }
}

bool ModelOffersControl(const char* modelText, std::string_view controlName) {
  // A null text must not reach MatchModelText, whose string_view parameter cannot be made from a
  // null pointer.
  const auto model = modelText == nullptr ? std::nullopt : MatchModelText(modelText);
  if (!model) return false;
  const ControlRequestInfo* request = CataloguedControl(controlName);
  return request != nullptr && (request->models & ControlModelBit(*model)) != 0;
}

namespace {

// The field of the control a key names: the field itself, or the colour a component key
// (<Name>_Red, _Green, _Blue, _White) belongs to, with `component` set.
const ControlFieldInfo* FieldOfKey(std::string_view controlName, std::string_view key, bool& component) {
  component = false;
  const ControlRequestInfo* request = vireon6::capi::FindControlRequest(controlName);
  if (request == nullptr) return nullptr;
  for (const ControlFieldInfo& field : request->fields) {
    if (field.name == key) return &field;
    // For a colour field "Tint", "Tint_Red" passes (8 > 5, and '_' at index 4), but "Tint_" does
    // not (5 > 5 fails). The length test comes first so that the index stays inside the key.
    if (field.kind == ControlFieldKind::COLOR && key.size() > field.name.size() + 1 &&
        key.substr(0, field.name.size()) == field.name && key[field.name.size()] == '_') {
      component = true;
      return &field;
    }
  }
  return nullptr;
}

bool IsEnumValue(std::string_view enumType, double value) {
  for (const EnumValue& row : kEnumValues) {
    // The int32 is widened to double without loss, so a fraction such as 1.5 equals no row.
    if (row.type == enumType && row.value == value) return true;
  }
  return false;
}

}  // namespace

bool WithinCatalogueRange(std::string_view controlName, std::string_view field, double value) {
  bool component = false;
  if (const ControlFieldInfo* info = FieldOfKey(controlName, field, component)) {
    // An enumeration takes only the values the catalogue lists for it (the device would read
    // any other number as one of them); a colour component is one byte of the colour.
    if (!component && info->kind == ControlFieldKind::ENUM && !IsEnumValue(info->enumType, value)) return false;
    // The byte limit is only a fallback: a range row under the full component key replaces it.
    if (component && RangeOf(field, controlName) == nullptr && (value < 0 || value > 255)) return false;
  }
  // Enumeration values that passed above are still held to a range row if one exists. An unknown
  // field or control without a row is accepted.
  const ParamRange* range = RangeOf(field, controlName);
  if (range == nullptr) return true;
  // Reports false for an empty or unparsable text, which leaves that side open. Both limits are
  // inclusive: with "0" and "10", 10 passes and 10.5 does not.
  const auto bound = [](std::string_view text, double& out) {
    return !text.empty() && std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc();
  };
  double limit = 0.0;
  if (bound(range->min, limit) && value < limit) return false;
  if (bound(range->max, limit) && value > limit) return false;
  return true;
}

StatusCode GetControlsForModel(const char* modelText, nlohmann::json& reply) {
  const auto model = modelText == nullptr ? std::nullopt : MatchModelText(modelText);
  if (!model) {
    reply["Controls"] = nullptr;
    return StatusCode::InvalidModel;
  }
  // Parsing yields a fresh JSON value for each reply, so callers may change it without touching
  // the shared text.
  reply["Controls"] = json::parse(ControlCatalogueText(*model));
  return StatusCode::OK;
}

std::span<const uint32_t> GetConflictingRequestsByName(uint32_t deviceHash, std::string_view controlName,
                                                       std::span<const ControlParameter> params, int32_t& controlId) {
  // Cleared first and set only after every check, so each early return leaves the id at 0.
  controlId = 0;
  const ControlRequestInfo* request = CataloguedControl(controlName);
  if (request == nullptr) return {};
  int32_t id = static_cast<int32_t>(request->controlId);
  if (request->slotAddressed) {
    const ControlParameter* slot = nullptr;
    for (const ControlParameter& param : params) {
      // The kind is tested because intValue stays 0 by default in a parameter of another kind,
      // which would pass for slot 0.
      if (param.kind == ControlParameter::Int && param.name == "Slot") {
        slot = &param;
        break;
      }
    }
    if (slot == nullptr || slot->intValue < 0 || slot->intValue > 7) return {};
    // Each slot has its own id: base 176 with slot 3 gives 179, and that id selects the group.
    id += slot->intValue;
  }
  controlId = id;
  return c_kyvo_vireon6_GetConflictingRequests(deviceHash, static_cast<uint32_t>(id));
}

}  // namespace kyvo::vireon::diagnostics
