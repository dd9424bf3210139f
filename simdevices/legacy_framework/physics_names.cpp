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
  for (const Alias& alias : kAliases) {
    if (alias.key == key) return alias.shortName;
  }
  return name;
}

int32_t RoundToInt32(double x) noexcept {
  if (std::isnan(x)) return 0;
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

}  // namespace kyvo::simdevices::legacy
