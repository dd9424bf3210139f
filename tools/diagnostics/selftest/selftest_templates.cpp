/*
 * Picks the self-test page for a device by matching its model text to a current model and copying
 * that model's constant page.
 */
#include "diagnostics/selftest/selftest_templates.h"

#include <cstring>

namespace kyvo::vireon::diagnostics {

namespace {

// The macro must be defined before the table is included, as each entry there expands into one
// page constant.
#define KYVO_SELFTEST_PAGE(Model, Html) constexpr std::string_view k##Model##Page = Html;
#include "diagnostics/selftest/selftest_pages_table.def"

}  // namespace

std::string_view SelfTestTemplate(CurrentModel model) {
  switch (model) {
    case CurrentModel::FerrikQ: return kFerrikQPage;
    case CurrentModel::Rotalis: return kRotalisPage;
    case CurrentModel::Ostrel2: return kOstrel2Page;
    case CurrentModel::FerrikQE: return kFerrikQEPage;
    case CurrentModel::Farsel: return kFarselPage;
    case CurrentModel::Pindra: return kPindraPage;
    case CurrentModel::Glowen: return kGlowenPage;
  }
  // Reached only by a value outside the listed models, which gets an empty page.
  return {};
}

StatusCode WriteSelfTestTemplate(const DeviceDescriptor& device, std::string& out) {
  // The bounded length covers a name that fills its array without a terminator.
  const std::string_view model(device.modelName, strnlen(device.modelName, sizeof device.modelName));
  const auto match = MatchModelText(model);
  if (!match) {
    out.clear();
    return StatusCode::InvalidHandle;
  }
  out.assign(SelfTestTemplate(*match));
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics
