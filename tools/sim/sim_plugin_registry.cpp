// Refers weakly to the plug-in exports, so a plug-in that was not linked leaves its slot
// null instead of failing the link.
#define KYVO_SIM_EXPORT_LINKAGE __attribute__((weak))
#include "sim/sim_plugin_registry.h"

#include <array>
#include <atomic>

namespace kyvo::vireon::platform {

namespace {

std::array<SimInitLibraryFn, kSimDeviceKindCount> LinkedExports() {
  std::array<SimInitLibraryFn, kSimDeviceKindCount> table{};
#define KYVO_SIM_PLUGIN(kind, enumerator, library, exportName, frameTiming) table[kind] = &::exportName;
#include "sim/sim_plugin_table.def"
#undef KYVO_SIM_PLUGIN
  return table;
}

std::array<std::atomic<SimInitLibraryFn>, kSimDeviceKindCount> g_replaced{};

bool InRange(DeviceType type) {
  const auto kind = static_cast<uint32_t>(type);
  return kind < static_cast<uint32_t>(kSimDeviceKindCount);
}

}  // namespace

SimInitLibraryFn GetSimLibraryExport(DeviceType type) noexcept {
  if (!InRange(type)) return nullptr;
  const auto kind = static_cast<size_t>(type);
  const SimInitLibraryFn replaced = g_replaced[kind].load(std::memory_order_acquire);
  if (replaced != nullptr) return replaced;
  // Weak references: the address is null when the plug-in is not linked.
  static const std::array<SimInitLibraryFn, kSimDeviceKindCount> linked = LinkedExports();
  return linked[kind];
}

SimFrameTiming GetSimFrameTiming(DeviceType type) noexcept {
  static constexpr std::array<SimFrameTiming, kSimDeviceKindCount> kTiming = [] {
    std::array<SimFrameTiming, kSimDeviceKindCount> table{};
#define KYVO_SIM_PLUGIN(kind, enumerator, library, exportName, frameTiming) table[kind] = SimFrameTiming::frameTiming;
#include "sim/sim_plugin_table.def"
#undef KYVO_SIM_PLUGIN
    return table;
  }();
  return InRange(type) ? kTiming[static_cast<size_t>(type)] : SimFrameTiming::AtOnce;
}

bool SetSimLibraryExport(DeviceType type, SimInitLibraryFn fn) noexcept {
  if (!InRange(type)) return false;
  g_replaced[static_cast<size_t>(type)].store(fn, std::memory_order_release);
  return true;
}

}  // namespace kyvo::vireon::platform
