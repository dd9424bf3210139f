#pragma once
// Physics names of the legacy plug-ins: the long names the simulation's state classes pass
// (often behind a device label) reduced to the short names the firmware models answer, and
// the value conversions every legacy model uses.
#include <cstdint>
#include <span>
#include <string_view>

namespace kyvo::simdevices::legacy {

// The short name to match: the key is the text after the first '/' (when something follows
// it), else after the first ']' at index 1 or later, else the whole name; a key that is a
// legacy alias becomes its short name, any other name stays whole.
std::string_view ResolvePhysicsName(std::string_view name) noexcept;

// Nearest integer, halves away from zero. NaN gives 0 and values beyond the range saturate, so
// no input makes the conversion undefined.
int32_t RoundToInt32(double x) noexcept;
// Cut toward zero to an unsigned value; negative values and NaN give 0, values beyond the
// range saturate.
uint32_t TruncateToUint32(double x) noexcept;

// A model's table of named physics values; the entries act on the selected device.
struct PhysicsGetter {
  std::string_view name;
  double (*read)();
};
struct PhysicsSetter {
  std::string_view name;
  void (*apply)(double value);
};

// Reads the value `name` (resolved first) names: 0 and the value, or 1201 with `*value` left
// alone. The result is recorded in `lastError` either way.
int32_t GetPhysicsByName(std::span<const PhysicsGetter> getters, int32_t& lastError, std::string_view name,
                         double* value);
// Applies `value` to the input `name` (resolved first) names: 0, or 1201 when there is none.
int32_t SetPhysicsByName(std::span<const PhysicsSetter> setters, std::string_view name, double value);

}  // namespace kyvo::simdevices::legacy
