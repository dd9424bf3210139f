// Every status signal and fault of every stand-in model has a row in the coverage table
// (signal_coverage_table.def), and README.md's list of what each model derives says what the
// table says: a getter the table keeps constant is named in the model's "Not modelled:" text
// (or, kept for a stated reason, its phrase is in the model's item), and a getter that text
// names is one the stand-in keeps constant; and what the table keeps constant stays so while each
// model is swept through what a program does with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "capi/control_encoders.h"
#include "standin_bus.h"

namespace kyvo::simdevices::standins::coverage {
namespace {

// The getters of a model table with the signal numbers each reads: each signal by its name, each
// closed-loop getter by its name with its alternatives, each fault as Fault_<Name> with its
// sticky fault.
struct Getter {
  std::string_view name;
  std::array<uint16_t, 3> spns;  // 0 past the getter's last
  bool operator==(std::string_view other) const { return name == other; }
};
#include "coverage_getter_rows.inc"
constexpr Getter kFerrikQGetters[] = {
#include "hardware/core/ferrik_q_table.def"
};
#include "coverage_getter_rows.inc"
constexpr Getter kFerrikQEGetters[] = {
#include "hardware/core/ferrik_qe_table.def"
};
#include "coverage_getter_rows.inc"
constexpr Getter kRotalisGetters[] = {
#include "hardware/core/rotalis_table.def"
};
#include "coverage_getter_rows.inc"
constexpr Getter kOstrel2Getters[] = {
#include "hardware/core/ostrel2_table.def"
};
#include "coverage_getter_rows.inc"
constexpr Getter kPindraGetters[] = {
#include "hardware/core/pindra_table.def"
};
#include "coverage_getter_rows.inc"
constexpr Getter kGlowenGetters[] = {
#include "hardware/core/glowen_table.def"
};
#include "coverage_getter_rows.inc"
constexpr Getter kFarselGetters[] = {
#include "hardware/core/farsel_table.def"
};
#undef KYVO_COVERAGE_LIST

struct ModelGetters {
  std::string_view model;
  int32_t kind;  // the stand-in's simulation device kind
  std::span<const Getter> getters;
};
constexpr ModelGetters kModels[] = {
    {"FerrikQ", 4, kFerrikQGetters}, {"FerrikQE", 7, kFerrikQEGetters}, {"Rotalis", 5, kRotalisGetters},
    {"Ostrel2", 6, kOstrel2Getters}, {"Pindra", 9, kPindraGetters},     {"Glowen", 10, kGlowenGetters},
    {"Farsel", 8, kFarselGetters},
};

enum class Coverage { Derived, Fixed, NotModelled };

std::ostream& operator<<(std::ostream& os, Coverage c) {
  return os << (c == Coverage::Derived ? "derived" : c == Coverage::Fixed ? "fixed" : "not modelled");
}

struct CoverageRow {
  std::string_view model;
  std::string_view getter;
  Coverage coverage;
  std::string_view phrase;
};

constexpr CoverageRow kCoverage[] = {
#define KYVO_SIGNAL_DERIVED(Model, Getter) {#Model, #Getter, Coverage::Derived, ""},
#define KYVO_SIGNAL_FIXED(Model, Getter, phrase) {#Model, #Getter, Coverage::Fixed, phrase},
#define KYVO_SIGNAL_NOT_MODELLED(Model, Getter, phrase) {#Model, #Getter, Coverage::NotModelled, phrase},
#include "signal_coverage_table.def"
};

const CoverageRow* FindRow(std::string_view model, std::string_view getter) {
  for (const CoverageRow& r : kCoverage) {
    if (r.model == model && r.getter == getter) return &r;
  }
  return nullptr;
}

const ModelGetters* FindModel(std::string_view model) {
  for (const ModelGetters& m : kModels) {
    if (m.model == model) return &m;
  }
  return nullptr;
}

TEST(SignalCoverage, EveryGetterOfEveryModelHasExactlyOneRow) {
  for (const ModelGetters& m : kModels) {
    for (const Getter& getter : m.getters) {
      const auto rows = std::count_if(std::begin(kCoverage), std::end(kCoverage), [&](const CoverageRow& r) {
        return r.model == m.model && r.getter == getter.name;
      });
      EXPECT_EQ(rows, 1) << m.model << " " << getter.name
                         << ": each status signal and fault has one row in signal_coverage_table.def";
    }
  }
  for (const CoverageRow& r : kCoverage) {
    const ModelGetters* m = FindModel(r.model);
    ASSERT_NE(m, nullptr) << "row of an unknown model " << r.model;
    EXPECT_NE(std::find(m->getters.begin(), m->getters.end(), r.getter), m->getters.end())
        << r.model << " " << r.getter << ": the model's table has no such getter";
    EXPECT_EQ(r.coverage == Coverage::Derived, r.phrase.empty())
        << r.model << " " << r.getter << ": a constant getter names the README's reason, a derived one none";
  }
}

// README.md's list of what each model derives: the paragraph that opens it, and per model the
// whole text of the model's item and the text of its "Not modelled:" part, whitespace folded.
struct ReadmeList {
  std::string opening;
  std::map<std::string, std::string, std::less<>> item;
  std::map<std::string, std::string, std::less<>> notModelled;
};

std::string Folded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool StartsWith(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

constexpr std::string_view kListOpens = "What each model derives, and what it does not model:";
constexpr std::string_view kOpeningStarts = "**The current-generation devices**";
constexpr std::string_view kNotModelled = "Not modelled:";

// The list's items: each line from one starting "- " to the next, up to the first blank line.
// A model's item is the one whose text before its first colon names the model in backticks; its
// "Not modelled:" part runs to the end of the item, or of the sub-item ("  - ") that holds it.
// Where `phrase` first stands in `text` from `from` on, its spaces matching any run of white
// space (a line break included): {start, end}, or {npos, npos}.
std::pair<size_t, size_t> FindWrapped(const std::string& text, std::string_view phrase, size_t from = 0) {
  std::string pattern;
  for (char c : phrase) {
    if (c == ' ') {
      pattern += "\\s+";
    } else {
      if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
  }
  std::smatch match;
  if (from > text.size() || !std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), match,
                                               std::regex(pattern))) {
    return {std::string::npos, std::string::npos};
  }
  const size_t start = from + static_cast<size_t>(match.position(0));
  return {start, start + static_cast<size_t>(match.length(0))};
}

ReadmeList ReadList(const std::string& readme) {
  ReadmeList list;
  const size_t opens = FindWrapped(readme, kListOpens).second;
  if (opens == std::string::npos) return list;
  // The paragraph that opens the list: from the last line before it that starts it.
  size_t opening = std::string::npos;
  for (size_t at = FindWrapped(readme, kOpeningStarts).first; at < opens;
       at = FindWrapped(readme, kOpeningStarts, at + 1).first) {
    opening = at;
  }
  if (opening == std::string::npos) return list;
  list.opening = Folded(std::string_view(readme).substr(opening, opens - opening));

  std::vector<std::vector<std::string>> items;
  std::istringstream in(readme.substr(opens));
  std::string line;
  std::getline(in, line);  // the rest of the opening line
  while (std::getline(in, line)) {
    if (line.empty() && items.empty()) continue;
    if (line.empty()) break;
    if (StartsWith(line, "- ")) items.emplace_back();
    if (items.empty()) break;
    items.back().push_back(line);
  }
  for (const std::vector<std::string>& lines : items) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    const std::string head = text.substr(0, text.find(':'));
    std::string notModelled;
    for (size_t i = 0; i < lines.size(); ++i) {
      const size_t at = lines[i].find(kNotModelled);
      if (at == std::string::npos) continue;
      std::string part = lines[i].substr(at);
      for (size_t j = i + 1; j < lines.size() && !StartsWith(lines[j], "  - "); ++j) part += "\n" + lines[j];
      notModelled += part + "\n";
    }
    for (const ModelGetters& m : kModels) {
      if (head.find("`" + std::string(m.model) + "`") == std::string::npos) continue;
      list.item[std::string(m.model)] = Folded(text);
      list.notModelled[std::string(m.model)] = Folded(notModelled);
    }
  }
  return list;
}

std::string ReadReadme() {
  std::ifstream file(KYVO_README_PATH);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The getter a backticked name stands for: `X`, `GetX`, `Fault_X`, `StickyFault_X` and their
// Get forms name the rows X and Fault_X.
std::string GetterOf(std::string name) {
  if (StartsWith(name, "Get")) name.erase(0, 3);
  if (StartsWith(name, "StickyFault_")) name.erase(0, 6);
  return name;
}

std::vector<std::string> BacktickedNames(std::string_view text) {
  std::vector<std::string> names;
  for (size_t open = text.find('`'); open != std::string_view::npos;) {
    const size_t close = text.find('`', open + 1);
    if (close == std::string_view::npos) break;
    names.emplace_back(text.substr(open + 1, close - open - 1));
    open = text.find('`', close + 1);
  }
  return names;
}

TEST(SignalCoverage, ReadmeListsWhatTheTableKeepsConstant) {
  const std::string readme = ReadReadme();
  ASSERT_FALSE(readme.empty()) << KYVO_README_PATH;
  const ReadmeList list = ReadList(readme);
  ASSERT_FALSE(list.opening.empty()) << "README.md opens the stand-ins' list with \"" << kListOpens << "\"";
  for (const ModelGetters& m : kModels) {
    ASSERT_TRUE(list.item.contains(m.model)) << "README.md's list has no item for `" << m.model << "`";
    EXPECT_FALSE(list.notModelled.at(std::string(m.model)).empty())
        << "the README's item for `" << m.model << "` says what it does not model";
  }
  for (const CoverageRow& r : kCoverage) {
    const std::string model(r.model);
    const std::string phrase = Folded(r.phrase);
    if (r.coverage == Coverage::NotModelled) {
      EXPECT_NE(list.notModelled.at(model).find(phrase), std::string::npos)
          << r.model << " " << r.getter << " stays constant: the README's \"Not modelled:\" text of `" << r.model
          << "` says so with \"" << phrase << "\"";
    } else if (r.coverage == Coverage::Fixed) {
      EXPECT_TRUE(list.item.at(model).find(phrase) != std::string::npos ||
                  list.opening.find(phrase) != std::string::npos)
          << r.model << " " << r.getter << " keeps one value: the README's item of `" << r.model
          << "` gives the reason, \"" << phrase << "\"";
    }
  }
}

TEST(SignalCoverage, ReadmeNamesNoDerivedGetterAsNotModelled) {
  const ReadmeList list = ReadList(ReadReadme());
  for (const ModelGetters& m : kModels) {
    const auto text = list.notModelled.find(m.model);
    ASSERT_NE(text, list.notModelled.end()) << m.model;
    for (const std::string& name : BacktickedNames(text->second)) {
      const std::string getter = GetterOf(name);
      if (std::find(m.getters.begin(), m.getters.end(), getter) == m.getters.end()) continue;
      const CoverageRow* row = FindRow(m.model, getter);
      ASSERT_NE(row, nullptr) << m.model << " " << getter;
      EXPECT_EQ(row->coverage, Coverage::NotModelled)
          << "the README's \"Not modelled:\" text of `" << m.model << "` names `" << name
          << "`, which signal_coverage_table.def says the stand-in "
          << (row->coverage == Coverage::Derived ? "derives" : "keeps at a value the README states elsewhere");
    }
  }
}

// What the stand-in keeps constant stays so whatever a program does with the device: each model
// swept through what a program does with it (disabled, then enabled driving both ways, braking,
// coasting, a tone, inverted with brake as neutral, and, a motor driving, each physics input it
// takes at values from -1 to 100: a 5 V and a 30 V supply, a 4 V and a 6 V rail, 100 °C among
// them). A getter that moves is one the stand-in derives: its row and the README say so.
constexpr double kSweptInputs[] = {0.0, 0.5, 1.0, -1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 12.0, 30.0, 100.0, 25.0};

using Encode = std::function<int32_t(uint8_t*, uint8_t, uint8_t*)>;
struct SweptRequest {
  const char* request;
  Encode encode;
  int32_t kind = 0;  // 0: every motor controller, else only this simulation kind
};

std::vector<SweptRequest> SweptRequests() {
  namespace capi = vireon6::capi;
  const auto volts = [](double v) -> Encode {
    return [v](uint8_t* d, uint8_t c, uint8_t* l) {
      return capi::EncodeVoltageOut(d, c, l, true, false, false, false, false, false, v, false);
    };
  };
  return {
      {"VoltageOut", volts(6.0)},
      {"VoltageOut", volts(-6.0)},
      {"DutyCycleOut",
       [](uint8_t* d, uint8_t c, uint8_t* l) {
         return capi::EncodeDutyCycleOut(d, c, l, true, false, false, false, false, false, 0.8, false);
       }},
      {"TorqueCurrentFOC",
       [](uint8_t* d, uint8_t c, uint8_t* l) {
         return capi::EncodeTorqueCurrentFOC(d, c, l, false, false, false, false, false, false, 50.0, 1.0, 0.0);
       }},
      {"StaticBrake", [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeStaticBrake(d, c, l, false); }},
      {"VoltageOut", volts(12.0)},
      {"CoastOut", [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeCoastOut(d, c, l, false); }},
      {"MusicTone", [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeMusicTone(d, c, l, 440.0); }, 4},
      {"NeutralOut", [](uint8_t* d, uint8_t c, uint8_t* l) { return capi::EncodeNeutralOut(d, c, l, false); }},
  };
}

TEST(SignalCoverage, WhatTheTableKeepsConstantStaysSoThroughASweep) {
  for (const ModelGetters& m : kModels) {
    SCOPED_TRACE(m.model);
    const ModelTraits* traits = FindModelTraits(m.kind);
    ASSERT_NE(traits, nullptr);
    StandinDevice device(*traits, 1);
    stepped::Bus bus{{&device}};
    std::map<uint16_t, std::set<double>> seen;
    const auto sample = [&] {
      for (const Getter& g : m.getters) {
        for (uint16_t spn : g.spns) {
          if (spn != 0) seen[spn].insert(device.Signals().Get(spn));
        }
      }
    };
    const auto run = [&](int ms) {
      for (int t = 0; t < ms; t += 10) {
        bus.Run(10);
        sample();
      }
    };
    sample();
    for (int t = 0; t < 200; ++t) device.Update(1, &stepped::Accept);  // never enabled
    sample();
    if (traits->motor) {
      if (traits->selectsMotor) stepped::Configure(device, {{2366, 1}});  // a motor arranged (Tavik_JST)
      for (bool invertedBraking : {false, true}) {
        if (invertedBraking) stepped::Configure(device, {{1901, 1}, {1904, 1}});  // Clockwise_Positive, Brake
        for (const SweptRequest& r : SweptRequests()) {
          if (r.kind != 0 && r.kind != m.kind) continue;
          bus.Send(device, r.request, r.encode);
          run(300);
        }
      }
      bus.Send(device, "VoltageOut", SweptRequests().front().encode);  // driving while the world moves
    }
    for (const PhysicsName& p : traits->physics) {
      for (double value : kSweptInputs) {
        if (!p.accepts.Takes(value)) continue;
        ASSERT_EQ(device.SetPhysicsInput(p.name, value), 0) << p.name << " " << value;
        run(50);
      }
      // Back to what the device runs on, for the inputs swept after it.
      if (p.name == "SupplyVoltage") {
        ASSERT_EQ(device.SetPhysicsInput(p.name, 12.0), 0);
      }
      if (p.name == "FiveVRail") {
        ASSERT_EQ(device.SetPhysicsInput(p.name, 5.0), 0);
      }
    }
    for (const Getter& g : m.getters) {
      const CoverageRow* row = FindRow(m.model, g.name);
      if (row == nullptr || row->coverage == Coverage::Derived) continue;
      for (uint16_t spn : g.spns) {
        if (spn == 0) continue;
        std::string values;
        for (double v : seen[spn]) values += " " + std::to_string(v);
        EXPECT_EQ(seen[spn].size(), 1u) << g.name << " (" << spn << ") is " << row->coverage
                                        << " in signal_coverage_table.def, yet took" << values;
      }
    }
  }
}

// The reading itself: a list opened by a wrapped line, whose items name their models and hold
// their "Not modelled:" part in a sub-item of their own or at their end.
TEST(SignalCoverage, ReadsEachModelsItemAndNotModelledPart) {
  const std::string readme = "**The legacy devices** come later.\n" + std::string(kOpeningStarts) +
                             " keep values. Every device reports X. What each model derives, and what it\n"
                             "does not model:\n\n"
                             "- Motor controllers (`FerrikQ`, `FerrikQE`), each under\n"
                             "  `simdevices/`:\n"
                             "  - Motor: `GetMotorKV`.\n"
                             "  - Not modelled: heat (`DeviceTemp`),\n"
                             "    `Fault_Hardware`.\n"
                             "  - Followers: `Fault_Undervoltage`.\n"
                             "- `Rotalis`: position. Not modelled: `Fault_BadMagnet`\n"
                             "  and more.\n"
                             "\n"
                             "- `Glowen`: after the list. Not modelled: x.\n";
  const ReadmeList list = ReadList(readme);
  EXPECT_EQ(list.opening, std::string(kOpeningStarts) + " keep values. Every device reports X. " +
                              std::string(kListOpens));
  EXPECT_EQ(list.notModelled.at("FerrikQ"), "Not modelled: heat (`DeviceTemp`), `Fault_Hardware`.");
  EXPECT_EQ(list.notModelled.at("FerrikQE"), list.notModelled.at("FerrikQ"));
  EXPECT_NE(list.item.at("FerrikQE").find("`GetMotorKV`"), std::string::npos);
  EXPECT_EQ(list.notModelled.at("Rotalis"), "Not modelled: `Fault_BadMagnet` and more.");
  EXPECT_FALSE(list.item.contains("Glowen")) << "the list ends at its first blank line";
  EXPECT_EQ(BacktickedNames(list.notModelled.at("FerrikQ")), (std::vector<std::string>{"DeviceTemp", "Fault_Hardware"}));
  EXPECT_EQ(GetterOf("GetStickyFault_BadMagnet"), "Fault_BadMagnet");
  EXPECT_EQ(GetterOf("GetMotorKV"), "MotorKV");
}

}  // namespace
}  // namespace kyvo::simdevices::standins::coverage
