#include "capi/default_frame_periods.h"

#include <map>

namespace kyvo::vireon6::networking {

namespace {

constexpr DefaultFramePeriodRow kFramePeriodRows[] = {
#define KYVO_FRAME_PERIOD(model, frame, period) {model, frame, period},
#include "capi/default_frame_periods_table.def"
#undef KYVO_FRAME_PERIOD
};

using ModelMap = std::map<_device_hash_t, FramePeriodMap>;

ModelMap BuildTable() {
  ModelMap table;
  for (const DefaultFramePeriodRow& row : kFramePeriodRows) table[row.modelCode][row.frameIndex] = row.periodMs;
  return table;
}

// Never destroyed: robot threads, which no exit step stops, and the library's own threads until
// its exit step has stopped them, read it while the process's static objects are destroyed.
const ModelMap& Table() {
  static const ModelMap* const table = new ModelMap(BuildTable());
  return *table;
}

// Built while the library loads, before any export can run; a static initialiser that asks
// earlier still gets the complete table.
[[maybe_unused]] const bool g_built = (Table(), true);

}  // namespace

std::span<const DefaultFramePeriodRow> DefaultFramePeriodRows() noexcept { return kFramePeriodRows; }

const FramePeriodMap& GetDefaultFramePeriods(_device_hash_t modelCode) noexcept {
  static const FramePeriodMap* const kEmpty = new FramePeriodMap();  // never destroyed, as the table
  const auto it = Table().find(modelCode);
  return it == Table().end() ? *kEmpty : it->second;
}

uint16_t GetDefaultFramePeriod(_device_hash_t modelCode, uint32_t frameIndex) noexcept {
  const FramePeriodMap& frames = GetDefaultFramePeriods(modelCode);
  const auto it = frames.find(frameIndex);
  return it == frames.end() ? 0 : it->second;
}

}  // namespace kyvo::vireon6::networking
