// The request and configuration classes as device_class_header_gen writes them into their public
// headers: each class spelled out by name, each field on a line of its own with its type and
// default, under a one-line comment with its meaning, units and range. The fields come from the
// tables the bodies are expanded from (the control-request table, the configuration group table,
// the gain slot table), read here by the preprocessor, so the declarations cannot drift from
// them; the comments from the kit's texts (the desktop tool's control catalogue, the
// configuration schema).
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "gen/gen_text.h"

namespace kyvo_gen {

namespace {

// ---- Control requests --------------------------------------------------------------------------

struct RequestField {
  std::string_view name;
  std::string_view kind;    // F64, BOOL, I32, ENUM(<Class>) or COLOR
  std::string_view suffix;  // the unit text of the request's ToString
  std::string_view rule;    // REQ or DEF(<literal>)
};

struct Request {
  std::string_view name;
  std::string_view freqRule;
  std::string_view models;  // MODEL(a) | MODEL(b)
  std::vector<RequestField> fields;
};

const std::vector<Request>& Requests() {
  static const std::vector<Request> kRequests = {
#define KYVO_GEN_FIELD(Name, Kind, Suffix, Default) RequestField{#Name, #Kind, Suffix, #Default},
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models) \
  Request{#Name, #FreqRule, #Models, {KYVO_CRF_##Name(KYVO_GEN_FIELD)}},
#include "capi/control_requests_table.def"
#undef KYVO_GEN_FIELD
  };
  return kRequests;
}

struct CatalogueParam {
  std::string_view name;
  std::string_view controls;  // blank-separated control names, or "*"
  std::string_view min;
  std::string_view max;
};

const std::vector<CatalogueParam>& CatalogueParams() {
  static const std::vector<CatalogueParam> kParams = {
#define KYVO_CATALOGUE_PARAM(Name, Controls, Min, Max, Default, DialsetMin, DialsetMax) {#Name, Controls, Min, Max},
#include "diagnostics/tables/control_catalogue_params_table.def"
  };
  return kParams;
}

struct CatalogueParamText {
  std::string_view name;
  std::string_view controls;  // blank-separated control names, or "*"
  std::string_view description;
};

const std::vector<CatalogueParamText>& CatalogueParamTexts() {
  static const std::vector<CatalogueParamText> kTexts = {
#define KYVO_CATALOGUE_PARAM_TEXT(Name, Controls, Description) {#Name, Controls, Description},
#include "diagnostics/tables/control_catalogue_params_table.def"
  };
  return kTexts;
}

struct EnumValue {
  std::string_view type;
  std::string_view name;
  int value;
};

const std::vector<EnumValue>& CatalogueEnums() {
  static const std::vector<EnumValue> kValues = {
#define KYVO_CATALOGUE_ENUM(Type, ValueName, Value, Comment) {#Type, #ValueName, Value},
#include "diagnostics/tables/control_catalogue_params_table.def"
  };
  return kValues;
}

bool HoldsWord(std::string_view list, std::string_view word) {
  std::istringstream words{std::string(list)};
  for (std::string w; words >> w;) {
    if (w == "*" || w == word) return true;
  }
  return false;
}

// The catalogue's row for a field of a request (its range, or its meaning): the first of the
// field's name that names the request (or every request).
template <typename Row>
const Row* RowOf(const std::vector<Row>& rows, std::string_view request, std::string_view field) {
  for (const Row& row : rows) {
    if (row.name == field && HoldsWord(row.controls, request)) return &row;
  }
  return nullptr;
}

// Inside the parentheses of `text` (ENUM(X) -> X, DEF(1.0) -> 1.0).
std::string_view Inner(std::string_view text) {
  const std::size_t open = text.find('(');
  return text.substr(open + 1, text.size() - open - 2);
}

std::string Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

// A unit text as a comment says it.
std::string UnitPhrase(std::string_view suffix) {
  const std::string unit = Trimmed(suffix);
  if (unit.empty()) return "";
  if (unit == "fractional") return ", as a fraction of the supply voltage";
  if (unit == "Volts") return ", in volts";
  if (unit == "A") return ", in amperes";
  return ", in " + unit;
}

std::string EnumValues(std::string_view type, std::string_view def, std::string* defaultName) {
  std::string list;
  std::vector<const EnumValue*> values;
  for (const EnumValue& v : CatalogueEnums()) {
    if (v.type == type) values.push_back(&v);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + std::string(values[i]->name) + " (" +
            std::to_string(values[i]->value) + ")";
    if (std::to_string(values[i]->value) == def) *defaultName = values[i]->name;
  }
  return list;
}

std::string MemberType(std::string_view kind) {
  if (kind == "F64") return "double";
  if (kind == "BOOL") return "bool";
  if (kind == "I32") return "int32_t";
  if (kind == "COLOR") return "signals::RGBWColor";
  if (kind.starts_with("ENUM(")) return "signals::" + std::string(Inner(kind));
  Fail("unknown field kind " + std::string(kind));
}

// The field's default as the constructor's parameter gives it.
std::string DefaultArgument(const RequestField& f) {
  const std::string value(Inner(f.rule));
  if (f.kind == "F64" || f.kind == "BOOL" || f.kind == "I32") return value;
  return MemberType(f.kind) + "{" + value + "}";
}

// A field's comment as the request uses it: its meaning to that request with the units after the
// meaning's first clause (before its first colon or semicolon), its enumeration's values, its range and its default.
std::string FieldComment(const Request& request, const RequestField& f) {
  const CatalogueParamText* text = RowOf(CatalogueParamTexts(), request.name, f.name);
  if (text == nullptr) Fail(std::string(request.name) + ": no text for the field " + std::string(f.name));
  std::string comment = Summary(text->description);
  comment.insert(std::min({comment.find("; "), comment.find(": "), comment.size()}), UnitPhrase(f.suffix));
  std::string defaultText = f.rule == "REQ" ? "" : std::string(Inner(f.rule));
  if (f.kind.starts_with("ENUM(")) {
    std::string name;
    comment += ": " + EnumValues(Inner(f.kind), defaultText, &name);
    if (!name.empty()) defaultText = name;
  } else if (f.kind == "COLOR" && !defaultText.empty()) {
    defaultText = "off (every component 0)";
  }
  if (const CatalogueParam* p = RowOf(CatalogueParams(), request.name, f.name);
      p != nullptr && !p->min.empty() && !p->max.empty()) {
    comment += "; " + std::string(p->min) + " to " + std::string(p->max);
  }
  return comment + (f.rule == "REQ" ? ". Required." : ". Default " + defaultText + ".");
}

std::string ModelList(std::string_view models) {
  std::vector<std::string> names;
  for (std::size_t at = 0; (at = models.find("MODEL(", at)) != std::string_view::npos;) {
    const std::size_t end = models.find(')', at);
    names.emplace_back(models.substr(at + 6, end - at - 6));
    at = end;
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return list;
}

// Wraps `words` after `lead` at 100 columns, continuing under `indent`.
std::string Wrapped(const std::string& lead, const std::vector<std::string>& words, const std::string& indent,
                    const std::string& end) {
  std::string out;
  std::string line = lead;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string word = words[i] + (i + 1 == words.size() ? end : ",");
    if (line.size() > lead.size() && line.size() + 1 + word.size() > 100) {
      out += line + "\n";
      line = indent + word;
    } else {
      line += (line.size() == lead.size() ? "" : " ") + word;
    }
  }
  return out + line;
}

std::string RequestClass(const Request& r) {
  const std::string name(r.name);
  const auto summary = RequestSummaries().find(r.name);
  if (summary == RequestSummaries().end()) Fail("no control summary for " + name);
  std::string text = "// " + name + ": " + LowerFirst(Summary(summary->second)) + ".\n// Accepted by " +
                     ModelList(r.models) + (r.freqRule == "FREQ_FIELD" ? "" : "; always sent once") + ".\nclass " +
                     name + " final : public ControlRequest {\n public:\n";
  std::vector<std::string> parameters;
  std::vector<std::string> initialisers{"ControlRequest()"};
  for (const RequestField& f : r.fields) {
    parameters.push_back(MemberType(f.kind) + " " + std::string(f.name) + "_" +
                         (f.rule == "REQ" ? "" : " = " + DefaultArgument(f)));
    initialisers.push_back(std::string(f.name) + "(" + std::string(f.name) + "_)");
  }
  const std::string lead = "  explicit " + name + "(";
  text += Wrapped(lead, parameters, std::string(lead.size(), ' '), ")") + "\n";
  text += Wrapped("      : ", initialisers, "        ", " {}") + "\n";
  text += "  " + name + "(const " + name + "&) = default;\n  " + name + "& operator=(const " + name +
          "&) = default;\n\n";
  for (const RequestField& f : r.fields) {
    text += "  // " + FieldComment(r, f) + "\n  " + MemberType(f.kind) + " " + std::string(f.name) + ";\n";
  }
  if (r.freqRule == "FREQ_FIELD") {
    text += "  // How often the request is sent, in hertz; 0 sends it once. Default 100.\n"
            "  double UpdateFreqHz = kDefaultUpdateFreqHz;\n";
  }
  text += "\n"
          "  vireon::StatusCode SendRequest(const char* network, uint32_t deviceHash,\n"
          "                                 std::shared_ptr<ControlRequest>& appliedControl) const override;\n"
          "  std::string_view GetName() const override { return \"" + name + "\"; }\n"
          "  std::map<std::string, std::string> GetControlInfo() const override;\n"
          "  std::string ToString() const override;\n"
          "  // Writes the printed fields, in order, as text lines or map entries (the text forms of this\n"
          "  // request and of the compound requests that hold one).\n"
          "  void WriteFields(detail::FieldWriter& writer) const;\n"
          "};\n";
  return text;
}

struct Compound {
  std::string_view average;
  std::string_view kind;
  std::string_view differential;
  std::string_view models;
};

const std::vector<Compound>& Compounds() {
  static const std::vector<Compound> kCompounds = {
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models) \
  Compound{#Average, #Kind, #Differential, #Models},
#include "capi/control_requests_table.def"
  };
  return kCompounds;
}

// The target field of a request (Output, Position or Velocity): its first field.
std::string TargetOf(std::string_view requestName) {
  for (const Request& r : Requests()) {
    if (r.name == requestName && !r.fields.empty()) return std::string(r.fields.front().name);
  }
  Fail("no request " + std::string(requestName));
}

std::string CompoundClass(const Compound& c) {
  const std::string name = "Diff_" + std::string(c.average) + "_" + std::string(c.kind);
  const std::string average(c.average);
  const std::string differential(c.differential);
  return "// " + name + ": drives a differential mechanism with one frame, " + average +
         " on the average axis and " + differential + " on the difference axis.\n// Accepted by " +
         ModelList(c.models) + ".\nclass " + name + " final : public ControlRequest {\n public:\n"
         "  // Copies both requests whole; the compound is sent at the average request's frequency.\n"
         "  " + name + "(const " + average + "& averageRequest, const " + differential + "& differentialRequest)\n"
         "      : ControlRequest(),\n"
         "        AverageRequest(averageRequest),\n"
         "        DifferentialRequest(differentialRequest),\n"
         "        UpdateFreqHz(averageRequest.UpdateFreqHz) {}\n"
         "  " + name + "(const " + name + "&) = default;\n"
         "  " + name + "& operator=(const " + name + "&) = default;\n\n"
         "  // The request of the average axis: its " + TargetOf(c.average) +
         " is that of the mechanism's average (the mean of its two sides); its own UpdateFreqHz is "
         "carried, never sent.\n"
         "  " + average + " AverageRequest;\n"
         "  // The request of the difference axis: its " + TargetOf(c.differential) +
         " is that of the difference between the mechanism's two sides; its own UpdateFreqHz is "
         "carried, never sent.\n"
         "  " + differential + " DifferentialRequest;\n"
         "  // How often the compound is sent, in hertz; 0 sends it once. Starts as the average request's.\n"
         "  double UpdateFreqHz;\n\n"
         "  vireon::StatusCode SendRequest(const char* network, uint32_t deviceHash,\n"
         "                                 std::shared_ptr<ControlRequest>& appliedControl) const override;\n"
         "  std::string_view GetName() const override { return \"" + name + "\"; }\n"
         "  std::map<std::string, std::string> GetControlInfo() const override;\n"
         "  std::string ToString() const override;\n"
         "};\n";
}

// ---- The C exports of the requests ---------------------------------------------------------------

// One parameter of an export: its C type, its name and the comment above it.
struct CParameter {
  std::string type;
  std::string name;
  std::string comment;
};

// A field's comment for a C caller: the C++ request's, with "Required." left out (every parameter
// is) and its default said as the C++ request's.
std::string CFieldComment(const Request& request, const RequestField& f) {
  std::string comment = FieldComment(request, f);
  const std::string required = " Required.";
  const std::size_t defaultAt = comment.rfind(" Default ");
  if (EndsWith(comment, required)) {
    comment.resize(comment.size() - required.size());
  } else if (defaultAt != std::string::npos) {
    comment.replace(defaultAt, std::string(" Default ").size(), " C++ default: ");
  }
  return comment;
}

// The export's parameters after the network name and the device hash, in the order the export
// takes them: its first six integer-class fields (bool, int32_t, an enumeration as int32_t, a
// colour as four int32_t), UpdateFreqHz, every floating field, then the remaining integer-class
// fields. `prefix` names a compound's side (AverageRequest_), `lead` starts each comment.
void AddFieldParameters(const Request& r, const std::string& prefix, const std::string& lead,
                        std::vector<CParameter>& integers, std::vector<CParameter>& floats) {
  for (const RequestField& f : r.fields) {
    const std::string name = prefix + std::string(f.name);
    const std::string comment = lead + (lead.empty() ? CFieldComment(r, f) : LowerFirst(CFieldComment(r, f)));
    if (f.kind == "F64") {
      floats.push_back({"double", name, comment});
    } else if (f.kind == "BOOL") {
      integers.push_back({"bool", name, comment});
    } else if (f.kind == "COLOR") {
      // The C++ request's colour is one field of four components 0 to 255, all 0 by default.
      const char* const components[] = {"Red", "Green", "Blue", "White"};
      for (const char* c : components) {
        integers.push_back({"int32_t", name + c, lead + c + " component of the colour, 0 to 255. C++ default: 0."});
      }
    } else {
      integers.push_back({"int32_t", name, comment});
    }
  }
}

const Request& RequestNamed(std::string_view name) {
  for (const Request& r : Requests()) {
    if (r.name == name) return r;
  }
  Fail("no request " + std::string(name));
}

// `text` as a C comment whose lines start at `indent` and end by column 100.
std::string CComment(const std::string& indent, const std::string& text) {
  std::istringstream words(text);
  std::string out;
  std::string line = indent + "/*";
  for (std::string word; words >> word;) {
    if (line.size() > indent.size() + 3 && line.size() + 1 + word.size() > 100) {
      out += line + "\n";
      line = indent + "  ";
    }
    line += " " + word;
  }
  if (line.size() + 3 > 100) {
    out += line + "\n";
    line = indent + " ";
  }
  return out + line + " */\n";
}

std::string ExportDeclaration(const std::string& name, const std::string& heading,
                              const std::vector<CParameter>& integers, const std::string& frequencyComment,
                              const std::vector<CParameter>& floats) {
  std::vector<CParameter> parameters;
  const std::size_t head = std::min<std::size_t>(6, integers.size());
  parameters.insert(parameters.end(), integers.begin(), integers.begin() + static_cast<std::ptrdiff_t>(head));
  parameters.push_back({"double", "UpdateFreqHz", frequencyComment});
  parameters.insert(parameters.end(), floats.begin(), floats.end());
  parameters.insert(parameters.end(), integers.begin() + static_cast<std::ptrdiff_t>(head), integers.end());
  std::string text = heading + "KYVO_EXPORT int32_t c_kyvo_vireon6_RequestControl" + name +
                     "(\n    const char* network, uint32_t deviceHash";
  for (const CParameter& p : parameters) {
    text += ",\n" + CComment("    ", p.comment) + "    " + p.type + " " + p.name;
  }
  return text + ");\n";
}

const char* const kFrequencyComment =
    "How often the request is sent, in hertz: 0 sends it once; any other value sends it at that rate, "
    "held to 20 to 1000 Hz";

std::string RequestExport(const Request& r) {
  const std::string name(r.name);
  const auto summary = RequestSummaries().find(r.name);
  if (summary == RequestSummaries().end()) Fail("no control summary for " + name);
  std::vector<CParameter> integers;
  std::vector<CParameter> floats;
  AddFieldParameters(r, "", "", integers, floats);
  const std::string frequency = std::string(kFrequencyComment) +
                                (r.freqRule == "FREQ_FIELD" ? ". C++ default: 100."
                                                            : ". The C++ request always sends it once (0).");
  return ExportDeclaration(name,
                           CComment("", name + ": " + LowerFirst(Summary(summary->second)) + ". Accepted by " +
                                            ModelList(r.models) + ". The C++ request is controls::" + name + "."),
                           integers, frequency, floats);
}

std::string CompoundExport(const Compound& c) {
  const std::string name = "Diff_" + std::string(c.average) + "_" + std::string(c.kind);
  std::vector<CParameter> integers;
  std::vector<CParameter> floats;
  AddFieldParameters(RequestNamed(c.average), "AverageRequest_", "Average axis: ", integers, floats);
  AddFieldParameters(RequestNamed(c.differential), "DifferentialRequest_", "Difference axis: ", integers, floats);
  return ExportDeclaration(name,
                           CComment("", name + ": drives a differential mechanism with one frame, " +
                                            std::string(c.average) + " on the average axis and " +
                                            std::string(c.differential) + " on the difference axis. Accepted by " +
                                            ModelList(c.models) + ". The C++ request is controls::compound::" +
                                            name + "."),
                           integers, std::string(kFrequencyComment) + ".", floats);
}

// ---- Configuration groups ----------------------------------------------------------------------

struct SchemaEntry {
  std::string_view units;
  std::string_view min;
  std::string_view max;
  std::string_view summary;
  std::string_view description;
};

void AddEntry(std::map<int, SchemaEntry>& entries, std::initializer_list<int> numbers, std::string_view units,
              std::string_view min, std::string_view max, std::string_view summary, std::string_view description) {
  for (const int n : numbers) entries[n] = SchemaEntry{units, min, max, summary, description};
}

const std::map<int, SchemaEntry>& SchemaEntries() {
  static const std::map<int, SchemaEntry> kEntries = [] {
    std::map<int, SchemaEntry> entries;
#define KYVO_SCHEMA_IDS(...) {__VA_ARGS__}
#define KYVO_SCHEMA_KEYS(...) 0
#define KYVO_SCHEMA_RANGE(lo, hi) #lo, #hi
#define KYVO_SCHEMA_UNBOUNDED "", ""
#define KYVO_SCHEMA_ENTRY(number, Name, Key, Type, Units, range, def, ordinal, Summary, Description) \
  AddEntry(entries, {number}, Units, range, Summary, Description);
#define KYVO_SCHEMA_SERIES(numbers, Name, keys, Type, Units, range, def, ordinal, Summary, Description) \
  AddEntry(entries, numbers, Units, range, Summary, Description);
#include "diagnostics/schema/config_schema_entries_table.def"
#undef KYVO_SCHEMA_SERIES
#undef KYVO_SCHEMA_ENTRY
#undef KYVO_SCHEMA_UNBOUNDED
#undef KYVO_SCHEMA_RANGE
#undef KYVO_SCHEMA_KEYS
#undef KYVO_SCHEMA_IDS
    return entries;
  }();
  return kEntries;
}

const std::vector<EnumValue>& SchemaEnums() {
  static const std::vector<EnumValue> kValues = {
#define KYVO_SCHEMA_ENUM_VALUE(Type, number, Name, Comment) {#Type, Name, number},
#include "diagnostics/schema/config_schema_enum_values_table.def"
#undef KYVO_SCHEMA_ENUM_VALUE
  };
  return kValues;
}

struct ConfigField {
  std::string_view name;
  std::string_view type;  // double, int32_t, bool or the enumeration class
  int spn;
  std::string_view units;
  std::string_view def;
};

struct ConfigGroup {
  std::string_view name;
  std::string_view setters;
  std::vector<ConfigField> fields;
};

const std::vector<ConfigGroup>& ConfigGroups() {
  static const std::vector<ConfigGroup> kGroups = [] {
    std::vector<ConfigGroup> groups;
#define KYVO_CONFIG_GROUP_BEGIN(Name, Setters) groups.push_back(ConfigGroup{#Name, #Setters, {}});
#define KYVO_CONFIG_REAL(Field, spn, unit, def) groups.back().fields.push_back({#Field, "double", spn, unit, #def});
#define KYVO_CONFIG_INT(Field, spn, def) groups.back().fields.push_back({#Field, "int32_t", spn, "", #def});
#define KYVO_CONFIG_FLAG(Field, spn, def) groups.back().fields.push_back({#Field, "bool", spn, "", #def});
#define KYVO_CONFIG_ENUM(Field, Class, spn, def) groups.back().fields.push_back({#Field, #Class, spn, "", #def});
#define KYVO_CONFIG_GROUP_END(Name)
#include "configs/config_groups_table.def"
#include "configs/config_groups_table_undef.h"
    return groups;
  }();
  return kGroups;
}

struct RemoteSource {
  std::string_view name;
  std::string_view device;
  int number;
};

const std::vector<RemoteSource>& RemoteSources(std::string_view setters) {
#define KYVO_GEN_SOURCE(name, Device, number, extra) RemoteSource{#name, #Device, number},
#include "configs/remote_sensor_sources.def"
  static const std::vector<RemoteSource> kFeedback = {KYVO_REMOTE_FEEDBACK_SOURCES(KYVO_GEN_SOURCE, 0)};
  static const std::vector<RemoteSource> kLimit = {KYVO_REMOTE_LIMIT_SOURCES(KYVO_GEN_SOURCE, 0)};
  static const std::vector<RemoteSource> kNone;
#undef KYVO_GEN_SOURCE
  if (setters == "Feedback") return kFeedback;
  if (setters == "LimitSwitch") return kLimit;
  return kNone;
}

// The identifier a program writes for a number of a value enumeration (FloatDetect, where the
// schema shows "Float Detect"), from the value enumeration table the classes are declared from.
std::string EnumIdentifier(std::string_view type, int number) {
  struct ValueList {
    std::string_view classes;  // "(A, B)"
    std::vector<EnumValue> values;
  };
  static const std::vector<ValueList> kLists = {
#define KYVO_VALUE(Identifier, number, text) EnumValue{"", #Identifier, number},
#define KYVO_VALUE_LIST(Classes, rows) ValueList{#Classes, {rows}},
#include "kyvo/vireon6/networking/value_enums_table.def"
#undef KYVO_VALUE_LIST
#undef KYVO_VALUE
  };
  for (const ValueList& list : kLists) {
    std::istringstream classes{std::string(list.classes.substr(1, list.classes.size() - 2))};
    for (std::string cls; std::getline(classes >> std::ws, cls, ',');) {
      if (Trimmed(cls) != type) continue;
      for (const EnumValue& v : list.values) {
        if (v.value == number) return std::string(v.name);
      }
    }
  }
  Fail(std::string(type) + " has no identifier for " + std::to_string(number));
}

// The summary without what it says of units, where the comment gives them after it: sentences
// and clauses that only tell that the units depend on something ("The units for this gain
// depend on the control mode: ...", "...; the unit is the control mode's output unit").
std::string WithoutUnitTalk(const std::string& summary) {
  std::string out;
  std::istringstream sentences(summary);
  for (std::string sentence; std::getline(sentences >> std::ws, sentence, '.');) {
    if (sentence.starts_with("The units ") || sentence.starts_with("The unit ")) continue;
    if (const std::size_t clause = sentence.find("; the unit"); clause != std::string::npos) sentence.resize(clause);
    out += (out.empty() ? "" : " ") + sentence + ".";
  }
  return out;
}

// The sentence of the entry's description that tells what the default means where it lies
// outside the range ("A value of 0 Hz means ..."); the build stops where there is none.
std::string DefaultOutsideRange(std::string_view group, const ConfigField& f, const SchemaEntry& entry) {
  const std::string description(entry.description);
  const std::string lead = "A value of " + std::string(f.def);
  const std::size_t at = description.find(lead);
  const std::size_t end = at == std::string::npos ? at : description.find('.', at);
  if (end == std::string::npos) {
    Fail(std::string(group) + "." + std::string(f.name) + ": the default lies outside the range and no text says why");
  }
  return description.substr(at, end + 1 - at);
}

// A configuration field's comment: the schema's summary, its enumeration's values by identifier,
// its units (once) and its range, with what the default means where it lies outside the range.
std::string ConfigComment(std::string_view group, const ConfigField& f, std::string_view units) {
  const auto entry = SchemaEntries().find(f.spn);
  if (entry == SchemaEntries().end()) {
    Fail(std::string(group) + "." + std::string(f.name) + ": no schema entry for " + std::to_string(f.spn));
  }
  const std::string unit = Trimmed(units.empty() ? entry->second.units : units);
  std::string summary = Summary(entry->second.summary) + ".";
  if (!unit.empty()) summary = WithoutUnitTalk(summary);
  std::string comment = summary;
  if (f.type != "double" && f.type != "int32_t" && f.type != "bool") {
    std::string values;
    for (const EnumValue& v : SchemaEnums()) {
      if (v.type != f.type) continue;
      const std::string identifier = EnumIdentifier(f.type, v.value);
      values += (values.empty() ? "" : ", ") + identifier + " (" + std::to_string(v.value) +
                (identifier == v.name ? "" : ", \"" + std::string(v.name) + "\"") + ")";
    }
    if (!values.empty()) comment += " Values: " + values + ".";
  }
  if (!SaysUnits(summary, unit)) comment += " Units: " + unit + ".";
  if (!entry->second.min.empty()) {
    comment += " Range " + std::string(entry->second.min) + " to " + std::string(entry->second.max) + ".";
    const double def = std::strtod(std::string(f.def).c_str(), nullptr);
    if (def < std::strtod(std::string(entry->second.min).c_str(), nullptr) ||
        def > std::strtod(std::string(entry->second.max).c_str(), nullptr)) {
      comment += " Default " + std::string(f.def) + ": " + LowerFirst(DefaultOutsideRange(group, f, entry->second));
    }
  }
  return comment + " Signal " + std::to_string(f.spn) + ".";
}

std::string Member(const ConfigField& f) {
  const bool enumeration = f.type != "double" && f.type != "int32_t" && f.type != "bool";
  return enumeration ? "signals::" + std::string(f.type) + " " + std::string(f.name) + "{" + std::string(f.def) + "};"
                     : std::string(f.type) + " " + std::string(f.name) + " = " + std::string(f.def) + ";";
}

const char* const kGroupOperations =
    "  std::string Serialize() const override;\n"
    "  std::string ToString() const override;\n"
    "  vireon::StatusCode Deserialize(const std::string& text) override;\n";

std::string GroupClass(const ConfigGroup& g) {
  const std::string cls = std::string(g.name) + "Configs";
  std::string text = "class " + cls + " final : public ParentConfiguration {\n public:\n" + kGroupOperations;
  const std::vector<RemoteSource>& sources = RemoteSources(g.setters);
  if (!sources.empty()) {
    text += "\n  // Remote sensors: each setter takes `device` as the group's remote sensor, writing the source\n"
            "  // it names (with its number) and the device's number, and returns the group.\n";
  }
  for (const RemoteSource& s : sources) {
    const std::string parameter = "(const hardware::" + std::string(s.device) + "& device);";
    const std::string number = " (" + std::to_string(s.number) + ")";
    if (g.setters == "Feedback") {
      text += "  // Source " + std::string(s.name) + number + ".\n  " + cls + "& With" + std::string(s.name) + parameter + "\n";
    } else {
      text += "  // Forward or reverse limit source " + std::string(s.name) + number + ".\n  " + cls +
              "& WithForwardLimit" + std::string(s.name) + parameter + "\n  " + cls + "& WithReverseLimit" +
              std::string(s.name) + parameter + "\n";
    }
  }
  text += "\n";
  for (const ConfigField& f : g.fields) {
    text += "  // " + ConfigComment(g.name, f, f.units) + "\n  " + Member(f) + "\n";
  }
  return text + "};\n";
}

// ---- Gain slots ----------------------------------------------------------------------------------

struct SlotField {
  ConfigField field;
  std::string_view units;  // the units the header gives (the dump prints the gains bare)
  std::array<int, 3> spns;  // the field's signal number in slot 0, 1 and 2
};

const std::vector<SlotField>& SlotFields() {
  static const std::vector<SlotField> kFields = {
#define KYVO_SLOT_REAL(Field, unit, units, spn0, spn1, spn2, def) \
  {{#Field, "double", spn0, unit, #def}, units, {spn0, spn1, spn2}},
#define KYVO_SLOT_ENUM(Field, Class, spn0, spn1, spn2, def) {{#Field, #Class, spn0, "", #def}, "", {spn0, spn1, spn2}},
#include "configs/slot_fields_table.def"
#undef KYVO_SLOT_ENUM
#undef KYVO_SLOT_REAL
  };
  return kFields;
}

}  // namespace

namespace {

// Each item's text, one blank line between two.
template <typename Items, typename Text>
std::string Joined(const Items& items, Text text) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : "\n") + text(item);
  return out;
}

}  // namespace

std::string ControlRequestClasses() { return Joined(Requests(), RequestClass); }

std::string CompoundRequestClasses() { return Joined(Compounds(), CompoundClass); }

std::string ControlRequestExports() { return Joined(Requests(), RequestExport); }

std::string CompoundRequestExports() { return Joined(Compounds(), CompoundExport); }

std::string ConfigGroupClasses() { return Joined(ConfigGroups(), GroupClass); }

std::string SlotFieldMembers(const std::string& slot) {
  // A per-slot group's comment gives the field's number in its slot (what a configuration text
  // or a C program names it by); the generic group's gives all three.
  const int only = slot == "0" ? 0 : slot == "1" ? 1 : slot == "2" ? 2 : -1;
  if (only < 0 && slot != "any") Fail("@SLOT_FIELDS takes 0, 1, 2 or any, not " + slot);
  std::string text;
  for (const SlotField& s : SlotFields()) {
    // The schema's entry is slot 0's; its number is replaced by the slot's own.
    std::string comment = ConfigComment("Slot", s.field, s.units);
    comment.resize(comment.rfind(" Signal "));
    if (only >= 0) {
      comment += " Signal " + std::to_string(s.spns[only]) + ".";
    } else {
      comment += " Signal " + std::to_string(s.spns[0]) + " in slot 0, " + std::to_string(s.spns[1]) + " in slot 1, " +
                 std::to_string(s.spns[2]) + " in slot 2.";
    }
    text += "  // " + comment + "\n  " + Member(s.field) + "\n";
  }
  return text;
}

}  // namespace kyvo_gen
