/*
 * Turns the names and numbers the simulation passes into what the firmware models use. Both
 * by-name calls resolve the name first and then search the model's table, where the first entry
 * with that name wins. The two conversions check the range before casting, since casting an
 * out-of-range double to an integer is undefined.
 */
#include "legacy_framework/physics_names.h"

#include <cmath>
#include <limits>

namespace kyvo::simdevices::legacy {
namespace {

struct Alias {
  std::string_view key;
  std::string_view shortName;
};

// Shared by the legacy plug-ins; each answers only the short names of its own model.
constexpr Alias kAliases[] = {
#define LEGACY_PHYSICS_ALIAS(key, shortName) {key, shortName},
#include "legacy_framework/legacy_alias_table.def"
#undef LEGACY_PHYSICS_ALIAS
};

}  // namespace

std::string_view ResolvePhysicsName(std::string_view name) noexcept {
  std::string_view key = name;
  const size_t slash = name.find('/');
  if (slash != std::string_view::npos && slash + 1 < name.size()) {
    key = name.substr(slash + 1);
  } else if (name.size() > 1) {
    const size_t bracket = name.find(']', 1);
    if (bracket != std::string_view::npos) key = name.substr(bracket + 1);
  }
  // The key serves only this lookup. When no alias matches, the caller gets the name back with its
  // device label: "Dev[3]/Speed" yields the key "Speed", but without an alias stays
  // "Dev[3]/Speed".
  for (const Alias& alias : kAliases) {
    if (alias.key == key) return alias.shortName;
  }
  return name;
}

int32_t RoundToInt32(double x) noexcept {
  if (std::isnan(x)) return 0;
  // For example 2.5 becomes 3 and -2.5 becomes -3; infinities pass through and are caught by the
  // limits below.
  const double r = std::round(x);  // halves away from zero
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

uint32_t TruncateToUint32(double x) noexcept {
  if (std::isnan(x) || x <= 0.0) return 0;
  if (x >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(x);
}

namespace {
constexpr int32_t kSimPhysicsTypeNotSupported = 1201;
}  // namespace

int32_t GetPhysicsByName(std::span<const PhysicsGetter> getters, int32_t& lastError, std::string_view name,
                         double* value) {
  // Cleared before the getter runs, so an error recorded here during the read is what the call
  // returns.
  lastError = 0;
  const std::string_view shortName = ResolvePhysicsName(name);
  for (const PhysicsGetter& g : getters) {
    if (g.name == shortName) {
      *value = g.read();
      return lastError;
    }
  }
  return lastError = kSimPhysicsTypeNotSupported;
}

int32_t SetPhysicsByName(std::span<const PhysicsSetter> setters, std::string_view name, double value) {
  const std::string_view shortName = ResolvePhysicsName(name);
  for (const PhysicsSetter& s : setters) {
    if (s.name == shortName) {
      s.apply(value);
      return 0;
    }
  }
  return kSimPhysicsTypeNotSupported;
}

}  // namespace kyvo::simdevices::legacy
