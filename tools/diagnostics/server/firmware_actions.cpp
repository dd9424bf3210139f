// The firmware update actions: "fieldupgrade" flashes a device with an uploaded firmware file
// and answers when the update has ended; "progress", asked on another connection meanwhile,
// reports how far it is.
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/server/action_context.h"
#include "diagnostics/server/request_files.h"

namespace kyvo::vireon::diagnostics {

namespace {

// Largest firmware file read from the controller's file system; the largest payload a POST
// may carry is bounded by the request parser.
constexpr uint64_t kMaxFirmwareFileBytes = 16u * 1024u * 1024u;

}  // namespace

StatusCode ActionContext::GetProgress() {
  int32_t percent = 0;
  bool busy = false;
  if (backEnd_ != nullptr) backEnd_->GetFirmwareUpdateProgress(percent, busy);
  root_["Progress"] = percent;
  return busy ? StatusCode::OK : StatusCode::NotUpdating;
}

StatusCode ActionContext::FieldUpgrade(const DeviceDescriptor& device, const std::string& file,
                                       const threading::ManualEvent& cancel, bool isPost, HttpRequestState& state) {
  if (backEnd_ == nullptr) return StatusCode::InvalidDeviceSpec;
  int32_t percent = 0;
  bool busy = false;
  backEnd_->GetFirmwareUpdateProgress(percent, busy);
  if (busy) {
    root_["UpdateMessage"] = "Already Firmware Updating";
    root_["Path"] = "";
    root_["Size"] = "";
    return StatusCode::TaskIsBusy;
  }
  const std::string path = RequestFilePath(file);
  std::string contents;
  std::string text;
  StatusCode status = StatusCode::OK;
  if (ReadRequestFile(file, kMaxFirmwareFileBytes, contents)) {
    status = backEnd_->UpdateFirmware(device, reinterpret_cast<const uint8_t*>(contents.data()), contents.size(),
                                      text, cancel);
    root_["UpdateMessage"] = text;
    root_["Path"] = path;
    root_["Size"] = static_cast<int64_t>(contents.size());
    return status;
  }
  if (isPost && state.contentLength != 0) {
    if (state.body.empty()) {
      root_["UpdateMessage"] = "More than one file was uploaded";
      root_["Path"] = path;
      root_["Size"] = state.contentLength;
      return StatusCode::MoreThanOneFile;
    }
    // Only a payload whose decoded length is the announced one is flashed: a truncated upload
    // would put part of a file on the device.
    std::string_view payload;
    status = DecodePostPayload(state, payload);
    if (status == StatusCode::OK) {
      status = backEnd_->UpdateFirmware(device, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), text,
                                        cancel);
    }
    root_["UpdateMessage"] = text;
    root_["Path"] = path;
    root_["Size"] = state.contentLength;
    return status;
  }
  root_["UpdateMessage"] = "No QFW to flash";
  root_["Path"] = path;
  root_["Size"] = 0;
  return StatusCode::NoQfwFile;
}

}  // namespace kyvo::vireon::diagnostics
