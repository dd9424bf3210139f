#pragma once
// Value names of every enumerated signal by signal number, for a caller that holds only a
// signal number and a raw value: every signal whose descriptor prints its values through a
// value enumeration has a row. Internal to the tools library.
//
//   GetSignalValueName(1799, 3);   // "DutyCycleOut"
//   GetSignalValueName(1799, 38);  // "" (never "Invalid Value")
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace kyvo::vireon6::signals {

// Named numbers of one signal's enumeration and their names (static text). Unnamed
// numbers have no entry.
using ValueNameMap = std::unordered_map<int32_t, std::string_view>;

// The signal's value-name map, or the shared empty map for a signal without value names.
// The first call builds the table (once, whichever threads arrive together); afterwards
// it is read-only and lives until the process ends.
const ValueNameMap& GetSignalValueNames(int32_t signal);

// True when the signal's map is not empty.
bool HasSignalValueNames(int32_t signal);

// The name of the value in the signal's map, or an empty view (of static text) when the
// signal or the value has no name.
std::string_view GetSignalValueName(int32_t signal, int32_t value);

}  // namespace kyvo::vireon6::signals
