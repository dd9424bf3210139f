#pragma once
// How a number of a legacy configuration document becomes the 32-bit word of the block that
// holds it: scaled, rounded, and kept only within the word's range. The read-back comparison
// asks whether two numbers become the same word, and the upload check whether a number becomes
// a word the device keeps; both take the rule of a value from here, by its group's Type and its
// key, so each value's coding is written once (in the block tables).
#include <cstdint>
#include <optional>
#include <string_view>

namespace kyvo::vireon::diagnostics::config2 {

enum class WordRounding : uint8_t { Trunc, HalfUp, HalfAway, TruncPlusHalf, RampRate };

struct WordRule {
  double scale;
  WordRounding rounding;
  // The words the encoding writes as they are; a number beyond them is clamped to another one.
  double least;
  double most;
};

inline constexpr double kInt32Least = -2147483648.0;
inline constexpr double kInt32Most = 2147483647.0;
inline constexpr double kUint32Most = 4294967295.0;

// The rule of a numeric value of the legacy trees by its group's Type and its key: the motor
// controllers' block table, the integrated motor controller's own rows (its sensor group shown
// as "IntegratedSensor"), and the other families' scaled values. Null for a key not listed,
// whose number is the word itself.
const WordRule* FindKeyRule(std::string_view type, std::string_view key);

// The word a number becomes, or nothing when the encoding would clamp it to another value (or
// it is not a number).
std::optional<double> WordOf(const WordRule& rule, double value);

// The number a word shows as, before any rounding of the shown text: the word over the scale;
// for a ramp rate, the seconds at which the rate is exactly that word.
double NumberOfWord(const WordRule& rule, double word);

}  // namespace kyvo::vireon::diagnostics::config2
