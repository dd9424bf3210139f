#include "diagnostics/server/table_actions.h"

#include <cstring>
#include <string>

#include "diagnostics/selftest/selftest_templates.h"
#include "diagnostics/tables/control_catalogue_json.h"

namespace kyvo::vireon::diagnostics {

StatusCode GetControlsAction(ActionContext& context, const DeviceDescriptor& device) {
  const std::string model(device.modelName, strnlen(device.modelName, sizeof device.modelName));
  return GetControlsForModel(model.c_str(), context.Root());
}

StatusCode SelfTestTemplateAction(ActionContext& context, const DeviceDescriptor& device) {
  // The page is read from constant tables: no device operation, so neither the back end's
  // busy flag nor its device-list mutex is needed.
  std::string page;
  const StatusCode status = WriteSelfTestTemplate(device, page);
  context.Root()["SelfTestTemplate"] = std::move(page);
  return status;
}

}  // namespace kyvo::vireon::diagnostics
