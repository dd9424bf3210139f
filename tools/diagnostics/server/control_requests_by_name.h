#pragma once
// "controlv2" sends a control request named by text, its fields given as typed parameters:
// one table, generated from the control-request table, maps each request name to the keys of
// its fields (in field order) and to its export. Every key is required; the values are
// passed to the export in field order with an update frequency of 0 (one frame, now).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "diagnostics/tables/control_parameter.h"
#include "platform/export.h"

namespace kyvo::vireon::diagnostics {

// One key of a control: the parameter name and the kind its value must have (Int, Double
// or Bool). A colour field gives four Int keys: <Name>_Red, _Green, _Blue, _White.
struct ControlKey {
  std::string_view name;
  int32_t kind;
};

// Largest number of keys of one control.
inline constexpr size_t kMaxControlKeys = 16;

// The keys of a control, in the order their values reach the export; empty for a name that
// is not a control request (names match exactly, letter case included).
KYVO_EXPORT std::span<const ControlKey> ControlKeys(std::string_view controlName);
// Every control name the dispatcher serves, in table order.
KYVO_EXPORT std::span<const std::string_view> ControlNames();

// Where a complete set of values goes: the control's export by default; tests record them.
// `values` holds one value per key in key order (booleans as 0 or 1, integers exactly).
using ControlValuesSink = int32_t (*)(void* context, const char* network, uint32_t deviceHash,
                                      std::string_view controlName, std::span<const double> values);

// -117 for a name outside the table (nothing read, nothing sent); -1002 for an empty
// parameter list or when a key is absent or has another kind; else the export's status.
// Parameters that are no key of the control are ignored. Allocates nothing.
KYVO_EXPORT int32_t SendControlRequestByName(const char* network, uint32_t deviceHash, std::string_view controlName,
                                             std::span<const ControlParameter> params);
KYVO_EXPORT int32_t SendControlRequestByName(const char* network, uint32_t deviceHash, std::string_view controlName,
                                             std::span<const ControlParameter> params, ControlValuesSink sink,
                                             void* context);

}  // namespace kyvo::vireon::diagnostics
