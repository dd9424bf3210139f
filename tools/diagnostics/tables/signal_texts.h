#pragma once
// The names, units and summaries of signals that the diagnostics server shows, and the
// signals it offers per device model. Everything here is read-only data: the texts live as
// long as the program, so callers may keep the views.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/export.h"

namespace kyvo::vireon::diagnostics {

// Name of a signal number; "Invalid Value" for a number without one.
KYVO_EXPORT std::string_view GetSignalName(int32_t spn);
// Units of a signal number; empty when it has none.
KYVO_EXPORT std::string_view GetSignalUnits(int32_t spn);
// Documentation text of a named signal number; "Invalid Value" for any other number.
KYVO_EXPORT std::string_view GetSignalSummary(int32_t spn);

// Signals shown for a model code, in display order; empty for an unknown code.
KYVO_EXPORT const std::vector<int32_t>& GetModelSignalSpns(uint16_t modelCode);
// Signals offered for writing ("setgenericsignal") for a model code; empty when none.
KYVO_EXPORT const std::vector<int32_t>& GetModelSetterSpns(uint16_t modelCode);

// Common signals to plot per model display name: {display name, signal number} in order.
using CommonSignalList = std::vector<std::pair<std::string, int32_t>>;
KYVO_EXPORT const std::unordered_map<std::string, CommonSignalList>& GetCommonSignalsByModel();

}  // namespace kyvo::vireon::diagnostics
