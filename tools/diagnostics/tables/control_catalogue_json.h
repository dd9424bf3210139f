#pragma once
// The controls the desktop tool may drive on a device ("getcontrols") and, for a control it
// sends, the control id and the requests it excludes on that device. Both read the
// control-request table; the catalogue adds the help texts, ranges and defaults the desktop
// tool shows.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/tables/control_parameter.h"
#include "diagnostics/tables/model_words.h"
#include "platform/export.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

// The catalogue text of a model: a JSON object with one member per control, or "{}" for a
// model without controls. Built once, kept for the life of the program.
KYVO_EXPORT const std::string& ControlCatalogueText(CurrentModel model);

// True when the catalogue of the model the text names offers the control of that exact name.
KYVO_EXPORT bool ModelOffersControl(const char* modelText, std::string_view controlName);

// True when the value lies within the catalogue's "Min" and "Max" of that field of the control,
// is one of the values the catalogue lists for an enumeration field, and lies within 0..255 for
// a colour component (<Name>_Red, ...) the catalogue gives no range; any other field the
// catalogue gives no bound (a boolean, a position) takes any value on that side.
KYVO_EXPORT bool WithinCatalogueRange(std::string_view controlName, std::string_view field, double value);

// "getcontrols": sets "Controls" in the reply to the catalogue of the model the text names
// and returns 0; a text that names no current model gets "Controls": null and -135.
KYVO_EXPORT StatusCode GetControlsForModel(const char* modelText, nlohmann::json& reply);

// The control id of a catalogued control (an animation's is 176 + its integer "Slot" 0..7)
// written to `controlId`, and the exclusive group of the device's model that holds it. A name
// outside the catalogue, or an animation without a usable "Slot", gives id 0 and no group.
// The group points into a table that lives as long as the library.
KYVO_EXPORT std::span<const uint32_t> GetConflictingRequestsByName(uint32_t deviceHash, std::string_view controlName,
                                                                  std::span<const ControlParameter> params,
                                                                  int32_t& controlId);

}  // namespace kyvo::vireon::diagnostics
