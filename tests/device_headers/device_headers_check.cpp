// Checks the device class headers in an include folder (the build's generated folder, or an
// installed prefix's include/KYVO_Vireon6): every getter, fault getter, SetControl overload and
// one-value write that a model table gives the device class is declared there by name, on a
// line of its own, right under a one-line comment; a signal getter's comment holds the signal's
// summary from the kit's signal text table. Likewise every one-value write a model table gives
// the model's configurator (configs/device_configurators.h or sensor_configurators.h, within
// that configurator's class), under a comment holding the written signal's summary. A table of
// request and configuration fields holds what each one's comment must say for its own class (a
// position request's Velocity is a feedforward, a velocity request's its target; a motor
// request's Slot a gain slot, an animation's an animation slot), and no comment of a written
// header says its units twice.
//
//   device_headers_check <include folder>
//
// The expected declarations come from the model tables themselves, so a row added to a table
// is checked without touching this file. Each missing or uncommented declaration is printed
// with its model; the exit status is the number of failures (capped at 100).
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Expected {
  std::string declaration;  // from the return type to the closing parenthesis
  std::string summary;      // what the comment above must hold; empty: any text
};

std::string SignalSummary(int spn) {
  static const std::map<int, std::string_view> kSummaries = {
#define KYVO_SIGNAL_TEXT(number, name, units, summary) {number, summary},
#include "diagnostics/tables/signal_texts_table.def"
  };
  const auto it = kSummaries.find(spn);
  if (it == kSummaries.end()) return "(no summary for " + std::to_string(spn) + ")";
  // The header's comment is one line: the table's double spaces become single ones and the
  // summary is compared without its final full stop.
  std::string summary(it->second);
  for (std::size_t at; (at = summary.find("  ")) != std::string::npos;) summary.erase(at, 1);
  if (!summary.empty() && summary.back() == '.') summary.pop_back();
  return summary;
}

std::string Getter(std::string_view type, std::string_view name) {
  return "StatusSignal<" + std::string(type) + ">& Get" + std::string(name) + "(bool refresh = true)";
}

void Writes(std::vector<Expected>& out, const std::string& name, const std::string& parameter) {
  out.push_back({"vireon::StatusCode " + name + "(" + (parameter.empty() ? "" : parameter + ", ") +
                     "units::time::second_t timeout)",
                 ""});
  out.push_back({"vireon::StatusCode " + name + "(" + parameter + ")", ""});
}

void Fault(std::vector<Expected>& out, const std::string& name, int spn, bool clear) {
  out.push_back({Getter("bool", "Fault_" + name), SignalSummary(spn)});
  out.push_back({Getter("bool", "StickyFault_" + name), SignalSummary(spn + 1)});
  if (clear) Writes(out, "ClearStickyFault_" + name, "");
}

void ConfiguratorWrite(std::vector<Expected>& out, const std::string& name, const std::string& parameter,
                       const std::string& summary) {
  out.push_back({"vireon::StatusCode " + name + "(" + (parameter.empty() ? "" : parameter + ", ") +
                     "units::time::second_t timeout)",
                 summary});
}

void Control(std::vector<Expected>& out, const std::string& request) {
  out.push_back({"vireon::StatusCode SetControl(const controls::" + request + "& request)", ""});
}

// Every model's expected declarations by header (below the include folder; "<header>:<class>"
// where only that class's body counts), in table order. The motor controllers carry the
// one-value writes themselves; the other models' device classes reach theirs through their
// configurators. Every tabled model's configurator carries its one-value writes.
std::map<std::string, std::vector<Expected>> ExpectedByHeader() {
  std::map<std::string, std::vector<Expected>> all;
  std::vector<Expected>* out = nullptr;
  bool forwards = false;
  out = &all["hardware/core/core_ferrik_q.h"], forwards = true;
#include "expected_rows.inc"
#include "hardware/core/ferrik_q_table.def"
  out = &all["hardware/core/core_ferrik_qe.h"], forwards = true;
#include "expected_rows.inc"
#include "hardware/core/ferrik_qe_table.def"
  out = &all["hardware/core/core_ostrel2.h"], forwards = false;
#include "expected_rows.inc"
#include "hardware/core/ostrel2_table.def"
  out = &all["hardware/core/core_rotalis.h"], forwards = false;
#include "expected_rows.inc"
#include "hardware/core/rotalis_table.def"
  out = &all["hardware/core/core_pindra.h"], forwards = false;
#include "expected_rows.inc"
#include "hardware/core/pindra_table.def"
  out = &all["hardware/core/core_glowen.h"], forwards = false;
#include "expected_rows.inc"
#include "hardware/core/glowen_table.def"
  out = &all["hardware/core/core_farsel.h"], forwards = false;
#include "expected_rows.inc"
#include "hardware/core/farsel_table.def"
  out = &all["configs/device_configurators.h:FerrikQConfigurator"];
#include "expected_configurator_rows.inc"
#include "hardware/core/ferrik_q_table.def"
  out = &all["configs/device_configurators.h:FerrikQEConfigurator"];
#include "expected_configurator_rows.inc"
#include "hardware/core/ferrik_qe_table.def"
  out = &all["configs/device_configurators.h:Ostrel2Configurator"];
#include "expected_configurator_rows.inc"
#include "hardware/core/ostrel2_table.def"
  out = &all["configs/device_configurators.h:RotalisConfigurator"];
#include "expected_configurator_rows.inc"
#include "hardware/core/rotalis_table.def"
  out = &all["configs/device_configurators.h:GlowenConfigurator"];
#include "expected_configurator_rows.inc"
#include "hardware/core/glowen_table.def"
  out = &all["configs/sensor_configurators.h:PindraConfigurator"];
#include "expected_configurator_rows.inc"
#include "hardware/core/pindra_table.def"
  out = &all["configs/sensor_configurators.h:FarselConfigurator"];
#include "expected_configurator_rows.inc"
#include "hardware/core/farsel_table.def"
  return all;
}

// Whole lines a reader relies on: the declaration and the comment right above it.
struct SpotCheck {
  const char* header;
  const char* comment;
  const char* declaration;
};
const SpotCheck kSpotChecks[] = {
    {"hardware/core/core_ferrik_q.h", "// The supply voltage reported by the device, in V.",
     "StatusSignal<units::voltage::volt_t>& GetSupplyVoltage(bool refresh = true) override;"},
    {"hardware/core/core_ostrel2.h", "// The yaw reported by the device, in deg.",
     "StatusSignal<units::angle::degree_t>& GetYaw(bool refresh = true);"},
    {"hardware/core/core_ferrik_q.h",
     "// The closed-loop position reference (rotations); or the closed-loop velocity reference (rotations per "
     "second), whichever the active control uses.",
     "StatusSignal<double>& GetClosedLoopReference(bool refresh = true) override;"},
    {"hardware/core/core_ferrik_q.h", "// Clears every sticky fault of the device. Waits up to 0.1 s.",
     "vireon::StatusCode ClearStickyFaults() override;"},
    {"configs/device_configurators.h",
     "// Clear sticky fault: Hardware fault occurred. Waits up to `timeout` for the device to confirm.",
     "vireon::StatusCode ClearStickyFault_Hardware(units::time::second_t timeout) {"},
    {"capi/signal_numbers.h", "/* Clears every sticky fault of the device. */",
     "KYVO_SIGNAL_FERRIK_Q_ClearStickyFaults = 1962,"},
    {"capi/signal_numbers.h", "/* Sets the mechanism position of the device in mechanism rotations. */",
     "KYVO_SIGNAL_FERRIK_Q_SetPosition = 992,"},
    {"configs/device_configurators.h",
     "// Sets the yaw of the device, in deg. Waits up to `timeout` for the device to confirm.",
     "vireon::StatusCode SetYaw(units::angle::degree_t newValue, units::time::second_t timeout) {"},
};

// Fields whose comment must say what this class means by the field (a field of one name means
// different things to different requests): the comment lines right above the declaration, inside
// the class, must hold every `holds` text and none of the `lacks` texts.
struct FieldCheck {
  const char* header;
  const char* cls;
  const char* declaration;
  std::vector<std::string> holds;
  std::vector<std::string> lacks;
};
const std::vector<FieldCheck>& FieldChecks() {
  static const std::vector<FieldCheck> kChecks = {
      {"controls/control_requests.h", "PositionVoltage", "double Position;",
       {"The position to drive to, in rotations. Required."}, {}},
      {"controls/control_requests.h", "PositionVoltage", "double Velocity;",
       {"velocity feedforward", "in rotations per second", "Default 0.0."}, {"velocity to drive at;"}},
      {"controls/control_requests.h", "PositionVoltage", "int32_t Slot;",
       {"gain slot", "; 0 to 2. Default 0."}, {"animation", "LED"}},
      {"controls/control_requests.h", "VelocityVoltage", "double Velocity;",
       {"The velocity to drive at, in rotations per second. Required."}, {"feedforward", "position request"}},
      {"controls/control_requests.h", "VelocityVoltage", "double Acceleration;",
       {"acceleration feedforward", "in rotations per second\u00b2", "Default 0.0."}, {"profile, its limit"}},
      {"controls/control_requests.h", "VelocityVoltage", "int32_t Slot;", {"gain slot", "; 0 to 2."}, {"animation"}},
      {"controls/control_requests.h", "DynamicKinetraVoltage", "double Velocity;",
       {"cruise velocity", "in rotations per second; 0 to 9999. Required."}, {"feedforward"}},
      {"controls/control_requests.h", "DutyCycleOut", "double Output;",
       {"The output to apply, as a fraction of the supply voltage; -1.0 to 1.0. Required."}, {}},
      {"controls/control_requests.h", "LarsonAnimation", "int32_t Slot;",
       {"animation slot", "; 0 to 7. Default 0."}, {"gain", "closed loop"}},
      {"controls/control_requests.h", "EmptyAnimation", "int32_t Slot;",
       {"The animation slot to clear; 0 to 7. Required."}, {"gain"}},
      {"controls/compound_requests.h", "Diff_PositionVoltage_Velocity", "PositionVoltage AverageRequest;",
       {"average axis", "its Position is that of the mechanism's average"}, {}},
      {"controls/compound_requests.h", "Diff_PositionVoltage_Velocity", "VelocityVoltage DifferentialRequest;",
       {"difference axis", "its Velocity is that of the difference"}, {}},
      {"configs/config_groups.h", "DigitalInputsConfigs", "signals::S1FloatStateValue S1FloatState{0};",
       {"Values: FloatDetect (0, \"Float Detect\"), PullHigh (1"}, {"Values: Float Detect"}},
      {"configs/config_groups.h", "MotorOutputConfigs", "double ControlTimesyncFreqHz = 0;",
       {"Range 50 to 500. Default 0: a value of 0 Hz means timesync is never used"}, {}},
      {"configs/slot_configs.h", "Slot0Configs", "double kP = 0;",
       {"Proportional gain. Units: output per unit of error"}, {"The units for this gain"}},
  };
  return kChecks;
}

// The headers the generator writes, whose every comment says its units once.
const char* const kWrittenHeaders[] = {
    "controls/control_requests.h", "controls/compound_requests.h", "configs/config_groups.h",
    "configs/slot_configs.h", "configs/device_configurators.h", "configs/sensor_configurators.h",
    "capi/signal_numbers.h", "hardware/core/core_ferrik_q.h", "hardware/core/core_ferrik_qe.h",
    "hardware/core/core_ostrel2.h", "hardware/core/core_rotalis.h", "hardware/core/core_pindra.h",
    "hardware/core/core_glowen.h", "hardware/core/core_farsel.h"};

// Units as a sentence spells them, so that "in amperes ... Units: A" is seen as said twice.
const std::map<std::string, std::string> kSpelledUnits = {
    {"A", "amperes"}, {"V", "volts"}, {"deg", "degrees"}, {"Hz", "hertz"}, {"m", "meters"}};

// What a comment says twice of its units, or empty: the same ", in <units>" twice, "Units: <u>"
// after the text already said them ("in <u>", "in <one word> <u>", spelled out), or "Units:"
// after the text spoke of its units.
std::string RepeatedUnits(const std::string& comment) {
  const auto unitAt = [&](std::size_t at) {
    const std::size_t end = comment.find_first_of(".;:(,", at);
    std::string unit = comment.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!unit.empty() && unit.back() == ' ') unit.pop_back();
    return unit;
  };
  std::map<std::string, int> said;
  for (std::size_t at = 0; (at = comment.find(", in ", at)) != std::string::npos; at += 5) {
    if (++said[unitAt(at + 5)] == 2) return "\", in " + unitAt(at + 5) + "\" twice";
  }
  const std::size_t units = comment.find(" Units: ");
  if (units == std::string::npos) return "";
  const std::string before = comment.substr(0, units);
  const std::string unit = unitAt(units + 8);
  if (before.find(" unit") != std::string::npos || before.find("The unit") != std::string::npos) {
    return "Units: " + unit + " after the text spoke of units";
  }
  std::vector<std::string> forms{unit};
  if (const auto spelled = kSpelledUnits.find(unit); spelled != kSpelledUnits.end()) forms.push_back(spelled->second);
  for (const std::string& form : forms) {
    for (std::size_t at = 0; (at = before.find("in ", at)) != std::string::npos; at += 3) {
      std::string rest = before.substr(at + 3);
      for (int words = 0; words < 2; ++words) {
        if (rest.rfind(form, 0) == 0 && (rest.size() == form.size() || std::string(".,;: ").find(rest[form.size()]) !=
                                                                            std::string::npos)) {
          if (rest.compare(form.size(), 4, " per") != 0) return "Units: " + unit + " after \"in " + form + "\"";
        }
        const std::size_t blank = rest.find(' ');
        if (blank == std::string::npos) break;
        rest.erase(0, blank + 1);
      }
    }
  }
  return "";
}

std::string Trimmed(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = line.find_last_not_of(" \t\r");
  return std::string(line.substr(first, last - first + 1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: device_headers_check <include folder>\n";
    return 100;
  }
  int failures = 0;
  std::size_t checked = 0;
  const auto fail = [&](const std::string& header, const std::string& what) {
    std::cerr << header << ": " << what << '\n';
    ++failures;
  };
  for (const SpotCheck& spot : kSpotChecks) {
    std::ifstream in(std::string(argv[1]) + "/" + spot.header);
    std::string previous;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
      line = Trimmed(line);
      found = found || (line == spot.declaration && previous == spot.comment);
      previous = line;
    }
    ++checked;
    if (!found) fail(spot.header, std::string("no line ") + spot.declaration + " under " + spot.comment);
  }
  const auto readLines = [&](const std::string& header) {
    std::vector<std::string> lines;
    std::ifstream in(std::string(argv[1]) + "/" + header);
    for (std::string line; std::getline(in, line);) lines.push_back(Trimmed(line));
    if (lines.empty()) fail(header, "cannot be read");
    return lines;
  };
  for (const FieldCheck& check : FieldChecks()) {
    ++checked;
    const std::vector<std::string> lines = readLines(check.header);
    const std::string opening = std::string("class ") + check.cls + " ";
    auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(opening, 0) == 0; });
    at = std::find_if(at, lines.end(), [&](const std::string& l) { return l == check.declaration || l == "};"; });
    if (at == lines.end() || *at != check.declaration) {
      fail(check.header, std::string("no ") + check.declaration + " in class " + check.cls);
      continue;
    }
    std::string comment;
    for (auto above = at; above != lines.begin() && (above - 1)->rfind("// ", 0) == 0; --above) {
      comment = (above - 1)->substr(3) + (comment.empty() ? "" : " ") + comment;
    }
    for (const std::string& text : check.holds) {
      if (comment.find(text) == std::string::npos) {
        fail(check.header, std::string(check.cls) + "::" + check.declaration + ": the comment lacks \"" + text + "\": " + comment);
      }
    }
    for (const std::string& text : check.lacks) {
      if (comment.find(text) != std::string::npos) {
        fail(check.header, std::string(check.cls) + "::" + check.declaration + ": the comment says \"" + text + "\": " + comment);
      }
    }
  }
  for (const char* header : kWrittenHeaders) {
    for (const std::string& line : readLines(header)) {
      const bool c = line.rfind("/* ", 0) == 0 && line.size() > 6 && line.compare(line.size() - 3, 3, " */") == 0;
      if (line.rfind("// ", 0) != 0 && !c) continue;
      ++checked;
      const std::string comment = c ? line.substr(3, line.size() - 6) : line.substr(3);
      if (const std::string twice = RepeatedUnits(comment); !twice.empty()) fail(header, twice + ": " + comment);
      if (comment.find("occured") != std::string::npos) fail(header, "\"occured\": " + comment);
    }
  }
  for (const auto& [header, expected] : ExpectedByHeader()) {
    const std::size_t colon = header.find(':');
    const std::string file = header.substr(0, colon);
    std::ifstream in(std::string(argv[1]) + "/" + file);
    if (!in) {
      fail(header, "cannot be read");
      continue;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(Trimmed(line));
    if (colon != std::string::npos) {
      // Only the class's body: from its "class <name> " line to the first "};" after it.
      const std::string opening = "class " + header.substr(colon + 1) + " ";
      const auto begin = std::find_if(lines.begin(), lines.end(),
                                      [&](const std::string& line) { return line.rfind(opening, 0) == 0; });
      if (begin == lines.end()) {
        fail(header, "no class " + header.substr(colon + 1));
        continue;
      }
      lines.erase(std::find(begin, lines.end(), "};"), lines.end());
      lines.erase(lines.begin(), begin);
    }

    for (const Expected& e : expected) {
      ++checked;
      // A declaration ends with ";" or " override;", a definition in the class body with " {".
      const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line == e.declaration + ";" || line == e.declaration + " override;" || line == e.declaration + " {";
      });
      if (it == lines.end()) {
        fail(header, "no declaration " + e.declaration);
        continue;
      }
      const std::string& comment = it == lines.begin() ? std::string{} : *(it - 1);
      if (comment.rfind("// ", 0) != 0 || comment.size() < 8) {
        fail(header, "no comment above " + e.declaration);
      } else if (!e.summary.empty() && comment.find(e.summary) == std::string::npos) {
        fail(header, "the comment above " + e.declaration + " lacks the summary \"" + e.summary + "\": " + comment);
      }
    }
  }
  std::cout << checked << " declarations checked in " << argv[1] << ", " << failures << " failures\n";
  return std::min(failures, 100);
}
