/*
 * Takes control requests for devices, checks them on the caller's thread and has a periodic pass
 * send the accepted ones. ProcessRequest turns the texts into typed parameters, runs the request
 * once against a range check, and only then stores it under its device and control id. RunPass
 * ages each stored entry, sends the enabled ones through the hooks and drops those no longer
 * repeated. Both hold dataMutex_ while they touch devices_; storing wakes the worker, and a pass
 * that leaves nothing stored puts it to rest.
 */
#include "diagnostics/devices/control_worker.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "diagnostics/server/control_requests_by_name.h"
#include "diagnostics/tables/control_catalogue_json.h"
#include "platform/can/canbus_exports.h"
#include "platform/device_hash.h"
#include "platform/runtime_state.h"
#include "platform/status_code.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon::diagnostics {

namespace {

// The number the whole text spells, or none: "", "abc", "7x" and an integer beyond its type
// are no number (read from the start, they would drive a motor with 0 or 7). A double beyond
// the type reads as infinite, which no request takes.
template <typename T>
std::optional<T> ReadWholeNumber(std::string_view text) {
  T value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Stopping early means trailing text: "7x" stops at the x. An empty text passes this test but
  // carries an error, so it ends at the last return.
  if (stop != end) return std::nullopt;
  if (error == std::errc()) return value;
  if (error == std::errc::result_out_of_range && std::is_floating_point_v<T>) {
    return std::numeric_limits<T>::infinity();
  }
  return std::nullopt;
}

// SendControlRequestByName can also take a sink and its context; this wrapper has the
// four-parameter shape the hook needs.
int32_t SendControl(const char* network, uint32_t deviceHash, std::string_view controlName,
                    std::span<const ControlParameter> params) {
  return SendControlRequestByName(network, deviceHash, controlName, params);
}

void SendEnableFrame(const char* network) {
  static constexpr uint8_t kData[2] = {0x01, 0x00};
  int status = 0;
  platform::can::CANComm_SendMessage(Control::kEnableFrameId, kData, sizeof kData, &status, network, false);
}

}  // namespace

ControlParameter ParseControlParameter(const std::string& key, std::string_view text) {
  ControlParameter param;
  // "i_" passes this test and fails later, when its empty rest is read as a number.
  if (text.size() < 2 || text[1] != '_') return param;
  const std::string_view value = text.substr(2);
  switch (text[0]) {
    case 'i': {
      const std::optional<int32_t> number = ReadWholeNumber<int32_t>(value);
      if (!number) return param;
      param.kind = ControlParameter::Int;
      param.intValue = *number;
      break;
    }
    case 'u': {
      const std::optional<uint32_t> number = ReadWholeNumber<uint32_t>(value);
      if (!number) return param;
      param.kind = ControlParameter::UInt;
      param.uintValue = *number;
      break;
    }
    case 'f': {
      const std::optional<double> number = ReadWholeNumber<double>(value);
      if (!number) return param;
      param.kind = ControlParameter::Double;
      param.doubleValue = *number;
      break;
    }
    case 'b':
      if (value != "True" && value != "False") return param;
      param.kind = ControlParameter::Bool;
      param.boolValue = value == "True";
      break;
    default: return param;
  }
  // The name is set last, so each earlier return hands back a parameter with neither kind nor name
  // set.
  param.name = key;
  return param;
}

bool IsControlEnabledText(std::string_view text) {
  return (!text.empty() && (text[0] == 't' || text[0] == 'T')) || text == "1";
}

Control::Hooks Control::DefaultHooks() { return Hooks{&SendControl, &unmanaged::GetTransmitEnable, &SendEnableFrame}; }

Control::Control(Hooks hooks, bool startThread) : hooks_(hooks), dataMutex_(std::make_unique<pi_mutex>()) {
  if (startThread) worker_.Start([this] { RunPass(); }, true);
}

// The thread's callback reaches devices_ and dataMutex_ through this, so the thread has to end
// before the members are destroyed.
Control::~Control() { Stop(); }

void Control::Stop() { worker_.Stop(); }

int32_t Control::ProcessRequest(const DeviceDescriptor& device, const RequestParams& params) {
  if (device.supportsConfigs == 0) return StatusCode::FeatureNotSupported;
  uint32_t hash = 0;
  const StatusCode encoded = vireon6::networking::EncodeDeviceHash(
      vireon6::networking::ContextDiagnostics, static_cast<int>(device.key & 0x3F), device.modelName, &hash);
  if (encoded != StatusCode::OK) return encoded;
  const auto mode = params.find("controlmode");
  if (mode == params.end()) return StatusCode::FeatureNotSupported;

  std::vector<ControlParameter> list;
  list.reserve(params.size());
  // Every parameter goes through the parser, "controlmode" and "controlen" too; a text without a
  // type prefix stays in the list as an unnamed, invalid entry.
  for (const auto& [key, text] : params) {
    list.push_back(ParseControlParameter(key, text));
    // Nothing that is not a finite number ever reaches a motor's fields.
    if (list.back().kind == ControlParameter::Double && !std::isfinite(list.back().doubleValue)) {
      return StatusCode::InvalidParamValue;
    }
  }
  // A control the device does not have, or one whose fields are incomplete, mistyped or
  // outside the catalogue's range, is refused now: stored, it would fail on every pass without
  // a word (or drive the device with what was never asked for) while the request that asked
  // for it was told it succeeded.
  if (!ModelOffersControl(device.modelName, mode->second)) return StatusCode::InvalidParamValue;
  const ControlValuesSink accept = [](void*, const char*, uint32_t, std::string_view control,
                                      std::span<const double> values) -> int32_t {
    const std::span<const ControlKey> keys = ControlKeys(control);
    // Value k belongs to key k, and the shorter of the two lists ends the check.
    for (size_t k = 0; k < values.size() && k < keys.size(); ++k) {
      if (!WithinCatalogueRange(control, keys[k].name, values[k])) return StatusCode::InvalidParamValue;
    }
    return StatusCode::OK;
  };
  // The same call the pass makes later, here with the sink taking the values. Whatever status it
  // fails with, the caller gets InvalidParamValue.
  if (SendControlRequestByName(device.busName, hash, mode->second, list, accept, nullptr) != StatusCode::OK) {
    return StatusCode::InvalidParamValue;
  }
  const auto enabled = params.find("controlen");
  // A request without "controlen" counts as disabled. It is still stored and still removes the
  // controls it excludes, but no pass sends it.
  const bool enable = enabled != params.end() && IsControlEnabledText(enabled->second);

  std::lock_guard<pi_mutex> lock(*dataMutex_);
  int32_t controlId = 0;
  const std::span<const uint32_t> group = GetConflictingRequestsByName(hash, mode->second, list, controlId);
  // Tested before devices_ is indexed, because indexing would leave a device without controls
  // behind.
  if (controlId == 0) return StatusCode::InvalidParamValue;
  Controls& controls = devices_[DeviceKey(hash, DescriptorText(device.busName))];
  for (const uint32_t other : group) {
    // The group may contain the control's own id; that entry is kept and overwritten below.
    if (static_cast<int32_t>(other) != controlId) controls.erase(static_cast<int32_t>(other));
  }
  Entry& entry = controls[controlId];
  entry.controlName = mode->second;
  entry.params = std::move(list);
  entry.enabled = enable;
  // A new entry starts at 0xFFFF, which is above kMaxIdle, so without this reset the next pass
  // would drop it unsent.
  entry.idle = 0;
  // Called under the lock, so a pass cannot find the map empty and deactivate the worker after
  // this entry was stored.
  worker_.Activate();
  return StatusCode::OK;
}

void Control::RunPass() {
  std::lock_guard<pi_mutex> lock(*dataMutex_);
  for (auto device = devices_.begin(); device != devices_.end();) {
    const auto& [hash, bus] = device->first;
    Controls& controls = device->second;
    for (auto it = controls.begin(); it != controls.end();) {
      Entry& entry = it->second;
      // Stored at 0, an entry reaches 10 on the first pass and 90 on the ninth, both sent; the
      // tenth makes it 100, above 99, and erases it. The bound keeps the counter from wrapping.
      if (entry.idle <= 0xFFFE) entry.idle += 10;
      if (entry.idle > kMaxIdle) {
        it = controls.erase(it);
        continue;
      }
      if (entry.enabled) {
        hooks_.sendControl(bus.c_str(), hash, entry.controlName, entry.params);
        if (!hooks_.transmitEnabled()) hooks_.sendEnableFrame(bus.c_str());
      }
      ++it;
    }
    // Devices left without controls go too, otherwise the test for an empty map below would not
    // see that the work is done.
    device = controls.empty() ? devices_.erase(device) : std::next(device);
  }
  if (devices_.empty()) worker_.Deactivate();
}

size_t Control::DeviceCount() {
  std::lock_guard<pi_mutex> lock(*dataMutex_);
  return devices_.size();
}

std::vector<int32_t> Control::StoredControls(const std::string& bus, uint32_t deviceHash) {
  std::lock_guard<pi_mutex> lock(*dataMutex_);
  std::vector<int32_t> ids;
  // Uses find, since indexing would add the device that was only asked about.
  const auto device = devices_.find(DeviceKey(deviceHash, bus));
  if (device != devices_.end()) {
    for (const auto& [id, entry] : device->second) ids.push_back(id);
  }
  return ids;
}

}  // namespace kyvo::vireon::diagnostics
