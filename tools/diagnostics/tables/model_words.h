#pragma once
// Which current-generation model a device's model text names. The diagnostics actions that
// depend on the model (signal lists, control catalogue, self-test page) all read the model
// text the same way: lower-cased, and a model word counts only as a whole word at its end
// (followed by a blank, or ending the text), tried in a fixed order.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/export.h"

namespace kyvo::vireon::diagnostics {

enum class CurrentModel : uint8_t { FerrikQ, Rotalis, Ostrel2, FerrikQE, Farsel, Pindra, Glowen };

// The 16-bit model code; its low byte is the device type of the model's arbitration ids.
KYVO_EXPORT uint16_t ModelCode(CurrentModel model);

// The first model word, in the order "ferrik q", "rotalis", "ostrel 2", "ferrik qe",
// "farsel", "pindra", "glowen", that the lower-cased text equals or holds followed by a
// blank; none when no word fits. "Ferrik QE" therefore is no "ferrik q".
KYVO_EXPORT std::optional<CurrentModel> MatchModelText(std::string_view modelText);

// Writes the model code of the model the text names; leaves `code` as it is when the text
// names none (callers start it at 0). A null text names nothing.
KYVO_EXPORT void ModelCodeFromModelText(const char* modelText, uint16_t& code);

}  // namespace kyvo::vireon::diagnostics
