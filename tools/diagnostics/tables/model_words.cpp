/*
 * Maps a device's free model text to a model and its numeric code through one ordered table, which
 * is searched by word in MatchModelText and by model in ModelCode.
 */
#include "diagnostics/tables/model_words.h"

#include <string>

#include "platform/string_util.h"

namespace kyvo::vireon::diagnostics {

namespace {

struct ModelWord {
  std::string_view word;
  CurrentModel model;
  uint16_t code;
};

// In the order they are tried.
constexpr ModelWord kModelWords[] = {
    {"ferrik q", CurrentModel::FerrikQ, 2},    {"rotalis", CurrentModel::Rotalis, 261},
    {"ostrel 2", CurrentModel::Ostrel2, 533},  {"ferrik qe", CurrentModel::FerrikQE, 770},
    {"farsel", CurrentModel::Farsel, 1034},    {"pindra", CurrentModel::Pindra, 1291},
    {"glowen", CurrentModel::Glowen, 1558},
};

// The added blank keeps "ferrik q" from matching "ferrik qe". A word at the end of a longer text
// does not count: "glowen x" matches, "x glowen" does not.
bool HoldsWord(const std::string& text, std::string_view word) {
  if (text == word) return true;
  std::string withBlank(word);
  withBlank += ' ';
  return text.find(withBlank) != std::string::npos;
}

}  // namespace

uint16_t ModelCode(CurrentModel model) {
  for (const ModelWord& row : kModelWords) {
    if (row.model == model) return row.code;
  }
  return 0;
}

std::optional<CurrentModel> MatchModelText(std::string_view modelText) {
  // The table words are lower case, so the text must be too.
  const std::string lower = string_util::toLower(modelText);
  for (const ModelWord& row : kModelWords) {
    if (HoldsWord(lower, row.word)) return row.model;
  }
  return std::nullopt;
}

void ModelCodeFromModelText(const char* modelText, uint16_t& code) {
  if (modelText == nullptr) return;
  if (const auto model = MatchModelText(modelText)) code = ModelCode(*model);
}

}  // namespace kyvo::vireon::diagnostics
