/*
 * Works out which block word a configuration number becomes, or that it has none, without writing
 * a block. FindKeyRule looks up the scale, rounding and word limits for a group type and key in a
 * list built on first use. WordOf applies such a rule to a number, and NumberOfWord turns a word
 * back into a number. The range check for uploads uses all three to accept values and to word its
 * messages.
 */
#include "diagnostics/config2/legacy_word_rules.h"

#include <cmath>
#include <vector>

#include "diagnostics/config2/legacy_block_values.h"

namespace kyvo::vireon::diagnostics::config2 {

namespace {

constexpr double kFixed22Scale = 4194304.0;  // 2^22
constexpr double kRampRateSeconds = 1023.0 / 100.0;  // the seconds of rate word 1

// The limits apply to the word after scaling, not to the number the user gives: a Forward value of
// 1.0 is word 1023, the top of its range.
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
    // The lower limit is the negated maximum, so the range is symmetric and the lowest int32 is
    // left out.
    case BlockCoding::SignedGain: return {kFixed22Scale, WordRounding::HalfAway, -kInt32Most, kInt32Most};
    case BlockCoding::Ramp: return {1.0, WordRounding::RampRate, 0.0, kUint32Most};
    case BlockCoding::Forward:
    case BlockCoding::Peak: return {1023.0, WordRounding::HalfUp, 0.0, 1023.0};
    // Rounding half away from zero mirrors the forward coding: 0.5 gives 512 there, and -0.5 gives
    // -512 here.
    case BlockCoding::Reverse: return {1023.0, WordRounding::HalfAway, -1023.0, 0.0};
    case BlockCoding::Deadband: return {1023.0, WordRounding::HalfAway, -1023.0, 1023.0};
  }
  return {1.0, WordRounding::Trunc, kInt32Least, kInt32Most};
}

// The views point at string literals from the tables and this code, so they stay valid for the
// whole run.
struct KeyRule {
  std::string_view type;
  std::string_view key;
  WordRule rule;
};

// Never destroyed: a static object first used while the program runs is destroyed at exit before
// the library's exit step has ended the diagnostics server's clients, which read these rules.
const std::vector<KeyRule>& KeyRules() {
  static const std::vector<KeyRule>* const rules = new std::vector<KeyRule>([] {
    std::vector<KeyRule> list;
    std::string_view type;
// A group row only sets the current type, and the value rows after it are filed under that type,
// so the order of rows in the tables matters.
#define KYVO_PARAM_GROUP(Class) type = #Class;
#define KYVO_PARAM_VALUE(field, key, offset, coding) list.push_back({type, key, RuleOf(BlockCoding::coding)});
#define KYVO_PARAM_GROUP_END
#include "diagnostics/config2/motor_controller_param_block_table.def"
#include "diagnostics/config2/ferrik_q_param_block_table.def"
#undef KYVO_PARAM_GROUP
#undef KYVO_PARAM_VALUE
#undef KYVO_PARAM_GROUP_END
    for (KeyRule& rule : list) {
      // The table can only supply the class name, while lookups use the type text of the JSON
      // group, so the name is replaced here.
      if (rule.type == "FerrikQ_IntegratedSensor_Group") rule.type = "IntegratedSensor";
    }
    // Degrees kept as 4096 counts a rotation, half a count added and cut toward zero.
    list.push_back({"IntegratedSensor", "Magnet Offset (deg)",
                    {4096.0 / 360.0, WordRounding::TruncPlusHalf, kInt32Least, kInt32Most}});
    // The scale is 2^27, so a coefficient of 1.0 is word 134217728 and the values that fit lie
    // below 32.
    list.push_back({"UnitCoeffGroup", "Sensor Coefficient", {134217728.0, WordRounding::Trunc, 0.0, kUint32Most}});
    list.push_back({"LED Control", "Maximum Brightness", RuleOf(BlockCoding::Fixed8)});
    return list;
  }());
  return *rules;
}

}  // namespace

const WordRule* FindKeyRule(std::string_view type, std::string_view key) {
  // The first match wins, so a rule appended by hand does not override a table row with the same
  // type and key. The returned pointer stays valid because the list is never changed or freed.
  for (const KeyRule& rule : KeyRules()) {
    if (rule.type == type && rule.key == key) return &rule.rule;
  }
  return nullptr;
}

std::optional<double> WordOf(const WordRule& rule, double value) {
  if (std::isnan(value)) return std::nullopt;
  double word = 0.0;
  const double x = value * rule.scale;
  switch (rule.rounding) {
    case WordRounding::Trunc: word = std::trunc(x); break;
    case WordRounding::HalfUp: word = std::floor(x + 0.5); break;
    case WordRounding::HalfAway: word = std::round(x); break;
    // Differs from HalfAway for negative numbers: an offset of -90 degrees is -1024 counts, and
    // adding a half before the cut gives -1023.
    case WordRounding::TruncPlusHalf: word = std::trunc(x + 0.5); break;
    case WordRounding::RampRate:
      // Seconds from neutral to full output as the rate word: 0 for no ramp; a ramp longer
      // than the slowest rate (word 1) is held as that rate.
      if (value == 0.0) return 0.0;
      if (!(value > 0.0)) return std::nullopt;
      // One second gives 1023 / 100 = 10.23, cut to word 10, which stands for 1.023 seconds.
      word = std::trunc(1023.0 / (value * 100.0));
      // A ramp of 20 seconds would give 0.51, cut to 0. That word means no ramp, so the number is
      // reported as having no word.
      if (word < 1.0) return std::nullopt;
      break;
  }
  // Tested after rounding, so a Forward value of 1.0004 still becomes 1023 and passes, while 1.001
  // becomes 1024 and is refused.
  if (!(word >= rule.least && word <= rule.most)) return std::nullopt;
  return word;
}

double NumberOfWord(const WordRule& rule, double word) {
  // Word 0 is answered separately to avoid dividing by zero; otherwise a larger word means a
  // shorter ramp.
  if (rule.rounding == WordRounding::RampRate) return word == 0.0 ? 0.0 : kRampRateSeconds / word;
  return word / rule.scale;
}

}  // namespace kyvo::vireon::diagnostics::config2
