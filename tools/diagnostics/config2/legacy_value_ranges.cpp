#include "diagnostics/config2/legacy_value_ranges.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <span>
#include <vector>

#include "diagnostics/config2/config_groups.h"
#include "diagnostics/config2/legacy_word_rules.h"

namespace kyvo::vireon::diagnostics::config2 {

namespace {

using nlohmann::json;

struct WordRangeRow {
  std::string_view type;
  std::string_view key;
  double least;
  double most;
  std::array<double, 8> words;  // an enumeration's words; none for a range
  size_t wordCount;
};

constexpr WordRangeRow kWordRanges[] = {
#define KYVO_WORD_RANGE(type, key, least, most) {type, key, least, most, {}, 0},
#define KYVO_WORD_VALUES(type, key, ...) \
  {type, key, 0, 0, {__VA_ARGS__}, std::initializer_list<double>{__VA_ARGS__}.size()},
#include "diagnostics/config2/legacy_value_ranges_table.def"
#undef KYVO_WORD_RANGE
#undef KYVO_WORD_VALUES
};

// What a value may be: the words of its coding between `least` and `most`, or only `words`.
struct ValueRange {
  WordRule rule;
  double least;
  double most;
  std::span<const double> words;
};

std::optional<ValueRange> RangeOf(ConfigTree tree, std::string_view type, std::string_view key) {
  const WordRule* rule = FindKeyRule(type, key);
  if (rule == nullptr) return std::nullopt;
  ValueRange range{*rule, rule->least, rule->most, {}};
  if (tree != ConfigTree::MotorController) return range;
  for (const WordRangeRow& row : kWordRanges) {
    if (row.type != type || row.key != key) continue;
    range.least = std::max(range.least, row.least);
    range.most = std::min(range.most, row.most);
    range.words = std::span<const double>(row.words.data(), row.wordCount);
    break;
  }
  return range;
}

bool Accepts(const ValueRange& range, double number) {
  const std::optional<double> word = WordOf(range.rule, number);
  if (!word) return false;
  if (!range.words.empty()) return std::find(range.words.begin(), range.words.end(), *word) != range.words.end();
  return *word >= range.least && *word <= range.most;
}

// A number as text, whatever the process's locale: a whole number in full, another one in the
// given significant digits (0: the shortest text that reads back as the same number).
std::string NumberText(double number, int digits = 0) {
  std::array<char, 64> text{};
  std::to_chars_result end{};
  if (std::fabs(number) < 9007199254740992.0 && number == std::trunc(number)) {
    end = std::to_chars(text.data(), text.data() + text.size(), static_cast<long long>(number));
  } else if (digits == 0) {
    end = std::to_chars(text.data(), text.data() + text.size(), number);
  } else {
    end = std::to_chars(text.data(), text.data() + text.size(), number, std::chars_format::general, digits);
  }
  return std::string(text.data(), end.ptr);
}

// An end of a range as the user reads it: six significant digits, or more where six would
// round it off the range (the largest gain, 1023.99999976, shown as 1024 would be refused), so
// every end shown is taken.
std::string EndText(const ValueRange& range, double end) {
  for (int digits = 6; digits <= 17; ++digits) {
    const std::string text = NumberText(end, digits);
    double shown = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), shown);
    if (Accepts(range, shown)) return text;
  }
  return NumberText(end);
}

std::string RangeText(const ValueRange& range) {
  if (!range.words.empty()) {
    std::string text;
    for (size_t i = 0; i < range.words.size(); ++i) {
      if (i > 0) text += i + 1 == range.words.size() ? " or " : ", ";
      text += NumberText(NumberOfWord(range.rule, range.words[i]));
    }
    return text;
  }
  if (range.rule.rounding == WordRounding::RampRate) {
    // Rate words run the other way: the slowest rate (word 1) is the longest ramp; word 0 is
    // no ramp at all.
    const double slowest = std::max(range.least, 1.0);
    std::string text = EndText(range, NumberOfWord(range.rule, range.most)) + " to " +
                       EndText(range, NumberOfWord(range.rule, slowest));
    return range.least <= 0.0 ? "0, or " + text : text;
  }
  return EndText(range, NumberOfWord(range.rule, range.least)) + " to " +
         EndText(range, NumberOfWord(range.rule, range.most));
}

// The slot a group fills (0..3), -1 for a group of another type, nothing for a slot ordinal
// the tree passes over.
std::optional<int> SlotOf(const json& group, std::string_view type) {
  if (type != "SlotGroup") return -1;
  const auto ordinal = group.find("Ordinal");
  if (ordinal == group.end() || !ordinal->is_number()) return std::nullopt;
  const double number = ordinal->get<double>();
  for (int slot = 0; slot < 4; ++slot) {
    if (number == slot) return slot;
  }
  return std::nullopt;
}

std::vector<const json*> GroupsIn(const json& document) {
  std::vector<const json*> groups;
  if (!document.is_object()) return groups;
  const auto configs = document.find("Configs");
  if (configs == document.end() || !(configs->is_array() || configs->is_object())) return groups;
  for (const json& group : *configs) {
    if (group.is_object()) groups.push_back(&group);
  }
  return groups;
}

// The value the held document shows under the group's type (and slot) and key; null when none.
const json* HeldValue(const json& held, std::string_view type, int slot, const std::string& key) {
  for (const json* group : GroupsIn(held)) {
    const auto heldType = group->find("Type");
    if (heldType == group->end() || !heldType->is_string() || heldType->get<std::string>() != type) continue;
    if (SlotOf(*group, type) != slot) continue;
    const auto values = group->find("Values");
    if (values == group->end() || !values->is_object()) return nullptr;
    const auto value = values->find(key);
    return value == values->end() ? nullptr : &*value;
  }
  return nullptr;
}

bool AsHeld(const ValueRange& range, const json* held, double number) {
  if (held == nullptr || !(held->is_number() || held->is_boolean())) return false;
  const double shown = JsonNumberToDouble(*held);
  if (shown == number) return true;
  const std::optional<double> a = WordOf(range.rule, shown);
  const std::optional<double> b = WordOf(range.rule, number);
  return a && b && *a == *b;
}

std::string GroupLabel(const json& group, std::string_view type, int slot) {
  const auto name = group.find("Name");
  if (name != group.end() && name->is_string()) return name->get<std::string>();
  std::string label(type);
  if (slot >= 0) label += " " + std::to_string(slot);
  return label;
}

}  // namespace

std::optional<std::string> FindValueOutsideRange(std::string_view lowerModel, const json& upload, const json& held) {
  const ConfigTree tree = ChooseConfigTree(lowerModel);
  if (tree != ConfigTree::MotorController && tree != ConfigTree::FerrikQ) return std::nullopt;
  for (const json* group : GroupsIn(upload)) {
    const auto typeMember = group->find("Type");
    if (typeMember == group->end() || !typeMember->is_string()) continue;
    const std::string type = typeMember->get<std::string>();
    const std::optional<int> slot = SlotOf(*group, type);
    const auto values = group->find("Values");
    if (!slot || values == group->end() || !values->is_object()) continue;
    for (auto value = values->begin(); value != values->end(); ++value) {
      if (!value->is_number() && !value->is_boolean()) continue;
      const std::optional<ValueRange> range = RangeOf(tree, type, value.key());
      if (!range) continue;
      const double number = JsonNumberToDouble(*value);
      if (Accepts(*range, number) || AsHeld(*range, HeldValue(held, type, *slot, value.key()), number)) continue;
      const std::string label = GroupLabel(*group, type, *slot);
      const std::string kind = range->words.empty() ? "outside its range " : "none of its values ";
      return "The upload gives \"" + value.key() + "\" in \"" + label + "\" the value " + value->dump() + ", " + kind +
             RangeText(*range) + "; nothing was written.";
    }
  }
  return std::nullopt;
}

}  // namespace kyvo::vireon::diagnostics::config2
