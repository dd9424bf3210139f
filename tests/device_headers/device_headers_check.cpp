// Checks the device class headers in an include folder (the build's generated folder, or an
// installed prefix's include/KYVO_Vireon6): every getter, fault getter, SetControl overload and
// one-value write that a model table gives the device class is declared there by name, on a
// line of its own, right under a one-line comment; a signal getter's comment holds the signal's
// summary from the kit's signal text table. Likewise every one-value write a model table gives
// the model's configurator (configs/device_configurators.h or sensor_configurators.h, within
// that configurator's class), under a comment holding the written signal's summary.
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
    {"configs/device_configurators.h",
     "// Sets the yaw of the device, in deg. Waits up to `timeout` for the device to confirm.",
     "vireon::StatusCode SetYaw(units::angle::degree_t newValue, units::time::second_t timeout) {"},
};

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
