#pragma once
// Default frame periods of every device model: at which period (whole milliseconds, 0 = not
// sent) a device sends each of its status frames until a frame-period write changes it. Built
// once when the library loads, never changed afterwards and never destroyed, so any thread reads
// it without a lock, also while the process exits. The update-frequency exports and the stand-in
// device models both read this one table.
#include <cstdint>
#include <span>
#include <unordered_map>

namespace kyvo::vireon6::networking {

using _device_hash_t = uint32_t;

// One row of the table, in table order.
struct DefaultFramePeriodRow {
  uint16_t modelCode;
  uint16_t frameIndex;
  uint16_t periodMs;
};

using FramePeriodMap = std::unordered_map<uint32_t, uint16_t>;

// Every row, grouped by model.
std::span<const DefaultFramePeriodRow> DefaultFramePeriodRows() noexcept;

// The frame map of a model (keyed by the model part of the device hash), or an empty map for
// a model the table lacks.
const FramePeriodMap& GetDefaultFramePeriods(_device_hash_t modelCode) noexcept;

// The default period of one frame of a model; 0 when the model or the frame is missing.
uint16_t GetDefaultFramePeriod(_device_hash_t modelCode, uint32_t frameIndex) noexcept;

}  // namespace kyvo::vireon6::networking
