// Writes the public header of one device class: its template (core_<model>.h.in) with the line
// @DEVICE_CLASS_OPERATIONS@ replaced by every getter, fault getter, SetControl overload and
// one-value write of the model, spelled out, each under a one-line comment.
//
//   device_class_header_gen <Model> <template> <output>
//
// Or writes a configurators' header (configs/device_configurators.h.in, sensor_configurators.h.in):
// each line @CONFIGURATOR_WRITES <Model>@ becomes that model's one-value writes (SetPosition,
// SetYaw, ClearStickyFaults, ClearStickyFault_<fault>), defined by name under a one-line comment.
//
//   device_class_header_gen --configurator-writes <template> <output>
//
// Or writes the header of the control requests (--control-requests, controls/control_requests.h;
// --compound-requests, controls/compound_requests.h), of the configuration groups
// (--config-groups, configs/config_groups.h) or of the gain slots (--slot-configs,
// configs/slot_configs.h): each class spelled out from its table, each field under a one-line
// comment (request_config_headers.cpp). Or the C header of the control-request exports
// (--control-exports, capi/control_exports.h): the lines @CONTROL_EXPORTS requests@ and
// @CONTROL_EXPORTS compounds@ become every export's prototype, each parameter named in the order
// the export takes it, under the comment of its field. Or the C header of every model's signal
// numbers (--c-signal-numbers, capi/signal_numbers.h): each line @MODEL_SIGNALS <Model>@ becomes
// that model's numbers as C constants named after its getters, with summary and units.
//
// The operations are the rows of the model table (hardware/core/<model>_table.def), read here
// by the preprocessor exactly as the class's definitions read them (device_class_defs.inc), so
// the declarations cannot drift from the table. The comments come from the kit's own texts: the
// signal text table (summary and units by signal number) and the desktop tool's control
// catalogue (a request's meaning). A row without a text stops the build, so the headers never
// carry an empty comment. The output is rewritten only when it changes.
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gen/gen_text.h"

namespace {

using namespace kyvo_gen;

enum class Kind {
  kSignal,
  kFault,
  kFaultWithoutClear,
  kMappedSignal,
  kControl,
  kCompoundControl,
  kPositionWrite,
  kYawWrite,
  kClearAll,
};

struct Row {
  Kind kind;
  std::string_view trait;  // "None" where the model implements no trait interface
  std::string_view name;
  int spn;
  std::string_view type;
  std::vector<int> alternatives;
  std::string_view average;       // compound requests: the average request's class
  std::string_view differential;  // compound requests: Position, Velocity or Open
};

struct Model {
  std::string_view name;
  std::vector<Row> rows;
};

const std::vector<Model>& Models() {
  static const std::vector<Model> kModels = {
      {"FerrikQ",
       {
#include "gen/table_rows.inc"
#include "hardware/core/ferrik_q_table.def"
       }},
      {"FerrikQE",
       {
#include "gen/table_rows.inc"
#include "hardware/core/ferrik_qe_table.def"
       }},
      {"Ostrel2",
       {
#include "gen/table_rows.inc"
#include "hardware/core/ostrel2_table.def"
       }},
      {"Rotalis",
       {
#include "gen/table_rows.inc"
#include "hardware/core/rotalis_table.def"
       }},
      {"Pindra",
       {
#include "gen/table_rows.inc"
#include "hardware/core/pindra_table.def"
       }},
      {"Glowen",
       {
#include "gen/table_rows.inc"
#include "hardware/core/glowen_table.def"
       }},
      {"Farsel",
       {
#include "gen/table_rows.inc"
#include "hardware/core/farsel_table.def"
       }},
  };
  return kModels;
}

// Compound class name -> its differential request's class.
const std::map<std::string, std::string_view>& CompoundDifferentials() {
  static const std::map<std::string, std::string_view> kDifferentials = {
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models) \
  {"Diff_" #Average "_" #Kind, #Differential},
#include "capi/control_requests_table.def"
  };
  return kDifferentials;
}

const SignalText& TextOf(std::string_view model, int spn) {
  const auto it = SignalTexts().find(spn);
  if (it == SignalTexts().end()) Fail(std::string(model) + ": no signal text for " + std::to_string(spn));
  return it->second;
}

// A signal's summary and units as one sentence; the units are not repeated where the summary
// ends with them.
std::string SignalComment(std::string_view model, int spn) {
  const SignalText& text = TextOf(model, spn);
  return WithUnits(Summary(text.summary), text.units) + ".";
}

// A closed-loop signal: each alternative's summary, without the parts all of them share, and
// its units.
std::string MappedComment(std::string_view model, const Row& row) {
  std::string comment;
  for (const int spn : row.alternatives) {
    const SignalText& text = TextOf(model, spn);
    std::string summary = Summary(text.summary);
    if (!text.units.empty() && EndsWith(summary, ", in " + std::string(text.units))) {
      summary.resize(summary.size() - text.units.size() - 5);
    }
    const std::string reported = " reported by the device";
    if (EndsWith(summary, reported)) summary.resize(summary.size() - reported.size());
    if (!text.units.empty()) summary += " (" + std::string(text.units) + ")";
    comment += comment.empty() ? summary : "; or " + LowerFirst(summary);
  }
  return comment + ", whichever the active control uses.";
}

// A section heading as comment lines of at most 100 columns.
std::string Heading(std::string_view text) {
  std::string out;
  std::string line = "  //";
  std::istringstream words{std::string(text)};
  for (std::string word; words >> word;) {
    if (line.size() + 1 + word.size() > 100) {
      out += line + "\n";
      line = "  //";
    }
    line += " " + word;
  }
  return out + line + "\n";
}

std::string RequestComment(std::string_view model, const Row& row) {
  if (row.kind == Kind::kCompoundControl) {
    const auto it = CompoundDifferentials().find(std::string(row.name));
    if (it == CompoundDifferentials().end()) Fail(std::string(model) + ": no compound request " + std::string(row.name));
    return "Drives a differential mechanism with one frame: " + std::string(row.average) + " on the average axis, " +
           std::string(it->second) + " on the difference axis.";
  }
  if (row.name == "EmptyControl") {
    return "Asks for nothing: stops the periodic control frames that earlier requests left running.";
  }
  const auto it = RequestSummaries().find(row.name);
  if (it == RequestSummaries().end()) Fail(std::string(model) + ": no control summary for " + std::string(row.name));
  return std::string(it->second);
}

// One one-value write of a model table's row: what it does, its name, its value parameter (none
// for a clear), the signal number it writes and the value it sends.
struct Write {
  std::string comment;
  std::string name;
  std::string parameter;
  int spn;
  std::string value;
};

std::optional<Write> WriteOf(std::string_view model, const Row& row) {
  switch (row.kind) {
    case Kind::kFault:
      // Every fault has three signal numbers in a row: the live fault, its sticky flag, the clear.
      return Write{Summary(TextOf(model, row.spn + 2).summary) + ".", "ClearStickyFault_" + std::string(row.name), "",
                   row.spn + 2, "0.0"};
    case Kind::kPositionWrite:
      return Write{SignalComment(model, row.spn), "SetPosition", "units::angle::turn_t newValue", row.spn,
                   "newValue.value()"};
    case Kind::kYawWrite:
      return Write{SignalComment(model, row.spn), "SetYaw", "units::angle::degree_t newValue", row.spn,
                   "newValue.value()"};
    case Kind::kClearAll:
      return Write{"Clears every sticky fault of the device.", "ClearStickyFaults", "", row.spn, "0.0"};
    default:
      return std::nullopt;
  }
}

std::string WithTimeout(const std::string& parameter) {
  return (parameter.empty() ? "" : parameter + ", ") + "units::time::second_t timeout";
}

const char* const kWaitsForTimeout = " Waits up to `timeout` for the device to confirm.";

class Writer {
 public:
  Writer(std::string_view model, bool overrides) : model_(model), override_(overrides ? " override" : "") {}

  void Section(Kind kind, std::string_view heading) {
    if (section_ == kind) return;
    section_ = kind;
    out_ << "\n" << Heading(heading);
  }
  void Declare(const std::string& comment, const std::string& declaration) {
    out_ << "  // " << comment << "\n  " << declaration << override_ << ";\n";
  }

  // Both forms of a one-value write: with a time-out, and the one that waits 0.1 s.
  void DeclareWrite(const Write& write) {
    Declare(write.comment + kWaitsForTimeout,
            "vireon::StatusCode " + write.name + "(" + WithTimeout(write.parameter) + ")");
    Declare(write.comment + " Waits up to 0.1 s.", "vireon::StatusCode " + write.name + "(" + write.parameter + ")");
  }

  std::string Text() const { return out_.str(); }

 private:
  std::string_view model_;
  std::string override_;
  std::optional<Kind> section_;
  std::ostringstream out_;
};

std::string Getter(std::string_view type, std::string_view name) {
  return "StatusSignal<" + std::string(type) + ">& Get" + std::string(name) + "(bool refresh = true)";
}

// The declarations in table order, grouped as the table groups them, then the configurator and
// simulation-state members every device class has.
std::string Operations(const Model& model) {
  // A model whose rows name trait interfaces implements them: its operations override theirs, and
  // it carries the one-value writes those interfaces declare (its configurator carries them out).
  bool implementsTraits = false;
  for (const Row& row : model.rows) implementsTraits = implementsTraits || (!row.trait.empty() && row.trait != "None");
  Writer w(model.name, implementsTraits);

  for (const Row& row : model.rows) {
    const std::string name(row.name);
    switch (row.kind) {
      case Kind::kSignal:
        w.Section(row.kind, "Status signals, each with its summary and units. A getter returns the device's signal of "
                            "that name; with `refresh` it reads the latest value first.");
        w.Declare(SignalComment(model.name, row.spn), Getter(row.type, row.name));
        break;
      case Kind::kFault:
      case Kind::kFaultWithoutClear: {
        w.Section(Kind::kFault, "Faults: GetFault_<name> is true while the fault is active, GetStickyFault_<name> "
                                "from then until it is cleared.");
        const std::string summary = Summary(TextOf(model.name, row.spn).summary);
        w.Declare("Fault: " + summary + ".", Getter("bool", "Fault_" + name));
        w.Declare("Sticky fault: " + summary + ".", Getter("bool", "StickyFault_" + name));
        if (row.kind == Kind::kFault && implementsTraits) {
          w.DeclareWrite(*WriteOf(model.name, row));
        }
        break;
      }
      case Kind::kMappedSignal:
        w.Section(row.kind, "Closed-loop signals, whose meaning and units follow the output of the active control.");
        w.Declare(MappedComment(model.name, row), Getter(row.type, row.name));
        break;
      case Kind::kControl:
      case Kind::kCompoundControl:
        w.Section(Kind::kControl, "The control requests the device accepts: each sends its request (periodically at "
                                  "its UpdateFreqHz, once at 0) and returns the status of the send.");
        w.Declare(RequestComment(model.name, row),
                  "vireon::StatusCode SetControl(const controls::" +
                      std::string(row.kind == Kind::kCompoundControl ? "compound::" : "") + name + "& request)");
        break;
      case Kind::kPositionWrite:
        if (!implementsTraits) break;
        w.Section(row.kind, "One-value writes, which the configurator carries out; each returns the status of its "
                            "transfer.");
        w.DeclareWrite(*WriteOf(model.name, row));
        break;
      case Kind::kClearAll:
        if (!implementsTraits) break;
        w.Section(Kind::kPositionWrite, "One-value writes, which the configurator carries out; each returns the status "
                                        "of its transfer.");
        w.DeclareWrite(*WriteOf(model.name, row));
        break;
      case Kind::kYawWrite:
        // Only the configurator carries the yaw write.
        break;
    }
  }

  // Where the device class does not carry the one-value writes, its configurator does.
  std::string writes;
  if (!implementsTraits) {
    std::vector<std::string> names;
    bool faults = false;
    for (const Row& row : model.rows) {
      if (row.kind == Kind::kPositionWrite || row.kind == Kind::kYawWrite || row.kind == Kind::kClearAll) {
        names.emplace_back(row.name);
      }
      faults = faults || row.kind == Kind::kFault;
    }
    if (faults) names.emplace_back("ClearStickyFault_<fault>");
    for (std::size_t i = 0; i < names.size(); ++i) {
      writes += (i == 0 ? " and its one-value writes, such as " : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
  }
  std::string text = w.Text();
  const std::string m(model.name);
  text += "\n public:\n"
          "  using Configurator = configs::" + m + "Configurator;\n"
          "  using SimState = sim::" + m + "SimState;\n"
          "\n"
          "  // The device's path to its configuration" + writes + ".\n"
          "  Configurator& GetConfigurator() noexcept { return configurator_; }\n"
          "  const Configurator& GetConfigurator() const noexcept { return configurator_; }\n"
          "\n"
          "  // The simulation state, empty until one is made for the device; it lives as long as the device.\n"
          "  using SimStatePtr = std::unique_ptr<SimState, void (*)(SimState*)>;\n"
          "  SimStatePtr& GetSimStateOwner() noexcept { return simState_; }\n"
          "\n"
          " private:\n"
          "  Configurator configurator_;\n"
          "  SimStatePtr simState_{nullptr, nullptr};";
  return text;
}

// A configurator's one-value writes, in table order: the form with a time-out, defined in place.
// (Device classes that carry the writes themselves add the forms that wait 0.1 s.)
std::string ConfiguratorWrites(const Model& model) {
  std::string text =
      "\n  // One-value writes, each from a row of the model table; each returns the status of its transfer.\n";
  for (const Row& row : model.rows) {
    const std::optional<Write> write = WriteOf(model.name, row);
    if (!write) continue;
    text += "  // " + write->comment + kWaitsForTimeout + "\n  vireon::StatusCode " + write->name + "(" +
            WithTimeout(write->parameter) + ") {\n    return WriteOneValue(" + std::to_string(write->spn) + ", " +
            write->value + ", timeout);\n  }\n";
  }
  return text;
}

// Units by signal number, from the signal descriptor table.
const std::map<int, std::string_view>& DescriptorUnits() {
  static const std::map<int, std::string_view> kUnits = {
#define KYVO_SPN(number, name, units, text, can20, canfd, scale, offset, range) {number, units},
#include "kyvo/vireon6/networking/spn_descriptor_table.def"
#undef KYVO_SPN
  };
  return kUnits;
}

// The name of a model in C constants: FerrikQ -> FERRIK_Q, Ostrel2 -> OSTREL2.
std::string UpperName(std::string_view model) {
  std::string out;
  for (std::size_t i = 0; i < model.size(); ++i) {
    const char c = model[i];
    if (i > 0 && std::isupper(static_cast<unsigned char>(c)) && std::islower(static_cast<unsigned char>(model[i - 1]))) {
      out += '_';
    }
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// One model's signal numbers as C enumeration constants KYVO_SIGNAL_<MODEL>_<name>, named as the
// device class's getters and one-value writes are, each with its summary and its units from the
// descriptor table.
std::string CSignalNumbers(const Model& model) {
  const std::string prefix = "KYVO_SIGNAL_" + UpperName(model.name) + "_";
  std::string text = "/* " + std::string(model.name) + " */\nenum {\n";
  const auto constant = [&](const std::string& name, int spn, const std::string& summary, const std::string& note = "") {
    const auto units = DescriptorUnits().find(spn);
    if (units == DescriptorUnits().end()) Fail(std::string(model.name) + ": no descriptor for " + std::to_string(spn));
    text += "  /* " + WithUnits(summary, units->second, note) + ". */\n  " + prefix + name + " = " +
            std::to_string(spn) + ",\n";
  };
  const auto summary = [&](int spn) { return Summary(TextOf(model.name, spn).summary); };
  for (const Row& row : model.rows) {
    const std::string name(row.name);
    switch (row.kind) {
      case Kind::kSignal:
      case Kind::kPositionWrite:
      case Kind::kYawWrite:
      case Kind::kClearAll:
        constant(name, row.spn, summary(row.spn));
        break;
      case Kind::kFault:
      case Kind::kFaultWithoutClear:
        constant("Fault_" + name, row.spn, "Fault: " + summary(row.spn));
        constant("StickyFault_" + name, row.spn + 1, "Sticky fault: " + summary(row.spn));
        if (row.kind == Kind::kFault) constant("ClearStickyFault_" + name, row.spn + 2, summary(row.spn + 2));
        break;
      case Kind::kMappedSignal:
        // Each alternative by its own name: which one the device fills follows the active control.
        for (const int spn : row.alternatives) {
          constant(std::string(TextOf(model.name, spn).name), spn, summary(spn),
                   " (" + name + " while the active control uses it)");
        }
        break;
      case Kind::kControl:
      case Kind::kCompoundControl:
        break;
    }
  }
  return text + "};\n";
}

const Model& FindModel(std::string_view name) {
  for (const Model& m : Models()) {
    if (m.name == name) return m;
  }
  Fail("no model table for " + std::string(name));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    Fail("usage: device_class_header_gen <Model> <template> <output>\n"
         "       device_class_header_gen --configurator-writes|--control-requests|--compound-requests|--control-exports|\n"
         "                               --config-groups|--slot-configs|\n"
         "                               --c-signal-numbers <template> <output>");
  }
  const std::string_view mode = argv[1];
  const std::string templatePath = argv[2];
  const std::string outputPath = argv[3];

  std::string text;
  std::string sources = "the model table";
  // The modes that replace marker lines of a template: the marker's start, what a marker line
  // becomes (given the text after the start), and the tables the output comes from.
  struct TemplateMode {
    std::string_view mode;
    std::string marker;
    std::string (*expand)(const std::string& argument);
    std::string sources;
  };
  const TemplateMode kTemplateModes[] = {
      {"--control-requests", "@CONTROL_REQUEST_CLASSES", [](const std::string&) { return ControlRequestClasses(); },
       "the control-request table"},
      {"--compound-requests", "@COMPOUND_REQUEST_CLASSES",
       [](const std::string&) { return CompoundRequestClasses(); }, "the control-request table"},
      {"--control-exports", "@CONTROL_EXPORTS ",
       [](const std::string& which) {
         if (which == "requests") return ControlRequestExports();
         if (which == "compounds") return CompoundRequestExports();
         Fail("@CONTROL_EXPORTS takes requests or compounds, not " + which);
       },
       "the control-request table"},
      {"--config-groups", "@CONFIG_GROUP_CLASSES", [](const std::string&) { return ConfigGroupClasses(); },
       "the configuration group table"},
      {"--slot-configs", "@SLOT_FIELDS ", [](const std::string& slot) { return SlotFieldMembers(slot); },
       "the gain slot table"},
      {"--c-signal-numbers", "@MODEL_SIGNALS ",
       [](const std::string& model) { return CSignalNumbers(FindModel(model)); }, "the model tables"},
      {"--configurator-writes", "@CONFIGURATOR_WRITES ",
       [](const std::string& model) { return ConfiguratorWrites(FindModel(model)); }, "the model tables"},
  };
  const TemplateMode* templateMode = nullptr;
  for (const TemplateMode& m : kTemplateModes) {
    if (m.mode == mode) templateMode = &m;
  }
  if (templateMode != nullptr) {
    text = Expanded(templatePath, ReadFile(templatePath), templateMode->marker, templateMode->expand);
    sources = templateMode->sources;
  } else {
    const Model& model = FindModel(mode);
    const std::string marker = "@DEVICE_CLASS_OPERATIONS@\n";
    text = ReadFile(templatePath);
    const std::size_t at = text.find(marker);
    if (at == std::string::npos || text.find(marker, at + 1) != std::string::npos) {
      Fail(templatePath + " must hold the line @DEVICE_CLASS_OPERATIONS@ exactly once");
    }
    text.replace(at, marker.size(), Operations(model).substr(1) + "\n");
  }

  // Said right below #pragma once: where the file comes from.
  const std::string pragma = "#pragma once\n";
  if (text.rfind(pragma, 0) != 0) Fail(templatePath + " must begin with #pragma once");
  const std::size_t slash = templatePath.find_last_of('/');
  text.insert(pragma.size(), "// Generated by device_class_header_gen from " +
                                 templatePath.substr(slash == std::string::npos ? 0 : slash + 1) +
                                 " and " + sources + "; change those, not this file.\n");

  std::ifstream existing(outputPath, std::ios::binary);
  if (existing) {
    std::ostringstream old;
    old << existing.rdbuf();
    if (old.str() == text) return 0;
  }
  std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) Fail("cannot write " + outputPath);
  return 0;
}
