#pragma once
// What the header generators share: the kit's text tables as the generator reads them, the
// rules that turn a table text into a one-line comment, and the template expansion.
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace kyvo_gen {

[[noreturn]] inline void Fail(const std::string& what) {
  std::cerr << "device_class_header_gen: " << what << '\n';
  std::exit(1);
}

struct SignalText {
  std::string_view name;
  std::string_view units;
  std::string_view summary;
};

inline const std::map<int, SignalText>& SignalTexts() {
  static const std::map<int, SignalText> kTexts = {
#define KYVO_SIGNAL_TEXT(number, name, units, summary) {number, SignalText{name, units, summary}},
#include "diagnostics/tables/signal_texts_table.def"
  };
  return kTexts;
}

inline const std::map<std::string_view, std::string_view>& RequestSummaries() {
  static const std::map<std::string_view, std::string_view> kSummaries = {
#define KYVO_NO_DESCRIPTION ""
#define KYVO_CATALOGUE_CONTROL(Name, RequiresHavrel, Summary, Description) {#Name, Summary},
#include "diagnostics/tables/control_catalogue_texts_table.def"
#undef KYVO_NO_DESCRIPTION
  };
  return kSummaries;
}

inline std::string WithoutFinalStop(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

inline std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// A summary as one line of a comment: without the table's double spaces between sentences and
// without its final full stop.
inline std::string Summary(std::string_view text) {
  std::string summary = WithoutFinalStop(text);
  for (std::size_t at; (at = summary.find("  ")) != std::string::npos;) summary.erase(at, 1);
  return summary;
}

inline bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A signal's units after its summary: ", in <units>", but a fraction is said as one.
inline std::string UnitsClause(std::string_view units) {
  if (units.empty()) return "";
  if (units == "fractional" || units == "frac") return ", as a fraction";
  return ", in " + std::string(units);
}

// A unit as a sentence spells it out ("A" -> "amperes"); a unit without a longer form as it is.
inline std::string_view SpelledUnits(std::string_view units) {
  static const std::map<std::string_view, std::string_view> kSpelled = {
      {"A", "amperes"}, {"V", "volts"}, {"deg", "degrees"}, {"Hz", "hertz"}, {"m", "meters"},
      {"kOhm", "kilo-ohms"}, {"K", "kelvin"}, {"\u2103", "degrees Celsius"},
      {"rot per sec", "rotations per second"}, {"rot per sec\u00b2", "rotations per second squared"},
      {"rot per sec\u00b3", "rotations per second cubed"}, {"V/rps", "volts per rotation per second"},
      {"V/rps\u00b2", "volts per rotation per second squared"}, {"RPM/V", "RPM per volt"},
      {"deg per rotation", "degrees per rotation"}};
  const auto it = kSpelled.find(units);
  return it == kSpelled.end() ? units : it->second;
}

// Whether `text` holds `word` followed by the end or by a mark, not by more of a longer unit
// ("rotations" is not said by "rotations per second").
inline bool HoldsUnitAt(std::string_view text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  const std::string_view rest = text.substr(word.size());
  return rest.empty() || (!std::isalnum(static_cast<unsigned char>(rest[0])) && !rest.starts_with(" per") &&
                          !rest.starts_with(" squared") && !rest.starts_with(" cubed"));
}

// Whether a text already says its units: "in <units>" or "in <one word> <units>" ("in mechanism
// rotations"), in the short form or spelled out, or a fraction as one.
inline bool SaysUnits(std::string_view text, std::string_view units) {
  if (units.empty()) return true;
  if (units == "fractional" || units == "frac") return text.find("as a fraction") != std::string_view::npos;
  for (std::size_t at = 0; (at = text.find("in ", at)) != std::string_view::npos; at += 3) {
    if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1]))) continue;
    std::string_view rest = text.substr(at + 3);
    for (int words = 0; words < 2; ++words) {
      if (HoldsUnitAt(rest, units) || HoldsUnitAt(rest, SpelledUnits(units))) return true;
      const std::size_t blank = rest.find(' ');
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
  }
  return false;
}

// A signal's summary with its units said once: after the summary unless it says them already,
// and before `note` (a closing remark in parentheses), which follows the units.
inline std::string WithUnits(std::string summary, std::string_view units, std::string_view note = "") {
  const std::string trailing = ", in " + std::string(units);
  if (!note.empty() && !units.empty() && EndsWith(summary, trailing)) summary.resize(summary.size() - trailing.size());
  if (!SaysUnits(summary, units)) summary += UnitsClause(units);
  return summary + std::string(note);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The template with each marker line `<prefix><Model>@` replaced by `expand(model)`; at least one
// marker must be there.
template <typename Expand>
inline std::string Expanded(const std::string& templatePath, std::string text, const std::string& prefix, Expand expand) {
  std::size_t markers = 0;
  for (std::size_t at = 0; (at = text.find(prefix, at)) != std::string::npos;) {
    const std::size_t end = text.find("@\n", at + prefix.size());
    if ((at != 0 && text[at - 1] != '\n') || end == std::string::npos || text.find('\n', at) < end) {
      Fail(templatePath + ": a marker " + prefix + "...@ must be a line of its own");
    }
    const std::string replacement = expand(text.substr(at + prefix.size(), end - at - prefix.size()));
    text.replace(at, end + 2 - at, replacement);
    at += replacement.size();
    ++markers;
  }
  if (markers == 0) Fail(templatePath + " holds no line " + prefix + "...@");
  return text;
}


// The request and configuration classes (request_config_headers.cpp).
std::string ControlRequestClasses();
std::string CompoundRequestClasses();
// The C declarations of the requests' exports (capi/control_exports.h).
std::string ControlRequestExports();
std::string CompoundRequestExports();
std::string ConfigGroupClasses();
// The gain slot fields of one slot ("0", "1", "2") or of the generic group ("any").
std::string SlotFieldMembers(const std::string& slot);

}  // namespace kyvo_gen
