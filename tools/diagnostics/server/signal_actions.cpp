/*
 * Turns the text parameters of a diagnostics request into signal reads, signal writes and one
 * calibration frame for a device, and puts what it finds into the reply object. Reads and writes
 * by signal number share one path: the descriptor gives a device hash and a bus name, the
 * parameters are parsed strictly, and the call's status goes back to the caller. The model lists
 * need no bus, since they map the descriptor's model text to a code and look up tables. No state
 * is kept here between requests.
 */
#include "diagnostics/server/signal_actions.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capi/config_text.h"
#include "capi/config_transfer.h"
#include "capi/update_frequencies.h"
#include "diagnostics/selftest/selftest_values.h"
#include "diagnostics/server/config_actions.h"
#include "diagnostics/tables/model_words.h"
#include "diagnostics/tables/signal_texts.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/signal_read.h"
#include "platform/device_hash.h"

namespace kyvo::vireon::diagnostics {

namespace {

namespace nw = vireon6::networking;
using nlohmann::json;

// The diagnostics server's own context for configuration writes.
constexpr int32_t kDiagnosticsContext = 1;
constexpr double kWriteTimeoutSeconds = 0.1;

// Device type 21, manufacturer 4, API field 161; the device number goes into bits 0 to 5.
constexpr uint32_t kMountPoseCalibrationId = 0x15042840;
constexpr uint8_t kMountPoseCalibrationData[8] = {0x01, 0, 0, 0, 0, 0, 0, 0};

// Signals of the self-test values that "deviceinformation" reports.
constexpr uint16_t kSpnFrcLock = 830;
// The LED signals are one unbroken run, colours 833 to 836 and times 837 to 840, in the order of
// kLedMembers. A signal minus 833 is therefore its index there: 838 gives 5, "LED1 Off Time".
// Changing a number or the order of the names breaks that mapping.
constexpr uint16_t kSpnLed1OnColor = 833;
constexpr uint16_t kSpnLed1OnTime = 837;
constexpr uint16_t kSpnLed2OffTime = 840;
constexpr const char* kLedMembers[] = {"LED1 On Color", "LED1 Off Color", "LED2 On Color", "LED2 Off Color",
                                       "LED1 On Time",  "LED1 Off Time",  "LED2 On Time",  "LED2 Off Time"};

// The device's hash in the robot program's context; only the device number of the key counts.
uint32_t DeviceHash(const DeviceDescriptor& device) {
  // The encoder's result is ignored, so a hash it does not write stays 0 and goes to the callers
  // as such.
  uint32_t hash = 0;
  (void)nw::EncodeDeviceHash(nw::ContextRobotProgram, static_cast<int>(device.key & 0x3F), device.modelName, &hash);
  return hash;
}

json SignalEntry(std::string_view name, int32_t spn) {
  return {{"Name", name}, {"Id", spn}, {"Units", GetSignalUnits(spn)}, {"Summary", GetSignalSummary(spn)}};
}

json SignalList(const std::vector<int32_t>& spns) {
  json list = json::array();
  for (const int32_t spn : spns) list.push_back(SignalEntry(GetSignalName(spn), spn));
  return list;
}

uint16_t ModelCodeOf(const DeviceDescriptor& device) {
  // The lookup's result is not checked: a model text that sets no code leaves 0, and the signal
  // lists are then asked for model code 0.
  uint16_t code = 0;
  const std::string model = DescriptorText(device.modelName);
  ModelCodeFromModelText(model.c_str(), code);
  return code;
}

// Leading decimal digits of a token as a signal number.
std::optional<uint16_t> ParseSpn(std::string_view text) {
  // Parsed wider than the result, so a number that is too large is refused and not wrapped:
  // "70000" fails where a plain cast would give 4464. Parsing stops at the first non-digit, so
  // "830abc" reads as 830, while an empty token, a leading space or a sign fails.
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc{} || end == text.data() || value > UINT16_MAX) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The signal number and the number a write takes.
StatusCode ParseSignalAndNumber(const RequestParams& params, const char* numberName, uint16_t& spn, double& value) {
  // The signal is judged first; when it fails, the number is not looked at and value keeps what
  // the caller put there.
  const StatusCode s = ParseSignalParam(params, "signal", spn);
  return s != StatusCode::OK ? s : ParseNumberParam(params, numberName, value);
}

// A later error wins over everything; a later warning replaces a warning but not an error.
void MergeStatus(int32_t& status, int32_t result) {
  // Folds one result into a running status where negative is an error and positive a warning. The
  // results 5, -3, 7 in turn leave -3, since the warning 7 cannot hide the error; a following -4
  // would replace it.
  if (result == 0) return;
  if (result > 0 && status < 0) return;
  status = result;
}

}  // namespace

// An absent parameter and an unreadable one give different statuses, and spn is written only on
// success.
StatusCode ParseSignalParam(const RequestParams& params, const char* name, uint16_t& spn) {
  const auto it = params.find(name);
  if (it == params.end()) return StatusCode::InvalidParamValue;
  const std::optional<uint16_t> parsed = ParseSpn(it->second);
  if (!parsed) return StatusCode::CouldNotCast;
  spn = *parsed;
  return StatusCode::OK;
}

StatusCode ParseNumberParam(const RequestParams& params, const char* name, double& value) {
  const auto it = params.find(name);
  if (it == params.end()) return StatusCode::InvalidParamValue;
  const std::string& text = it->second;
  double parsed = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", so the finite check keeps them from reaching a device
  // write. A number out of double's range fails through ec, and text after the number is ignored:
  // "2.5x" reads as 2.5.
  if (ec != std::errc{} || end == text.data() || !std::isfinite(parsed)) return StatusCode::CouldNotCast;
  value = parsed;
  return StatusCode::OK;
}

StatusCode GetModelSignals(ActionContext& context, const DeviceDescriptor& device) {
  context.Root()["Signals"] = SignalList(GetModelSignalSpns(ModelCodeOf(device)));
  return StatusCode::OK;
}

StatusCode GetModelSetters(ActionContext& context, const DeviceDescriptor& device) {
  context.Root()["Signals"] = SignalList(GetModelSetterSpns(ModelCodeOf(device)));
  return StatusCode::OK;
}

StatusCode GetCommonSignals(ActionContext& context) {
  // A null JSON value becomes an object at its first keyed assignment; with no models the reply
  // holds null.
  json result = nullptr;
  for (const auto& [model, list] : GetCommonSignalsByModel()) {
    json entries = json::array();
    for (const auto& [name, spn] : list) entries.push_back(SignalEntry(name, spn));
    result[model] = std::move(entries);
  }
  context.Root()["Signals"] = std::move(result);
  return StatusCode::OK;
}

StatusCode GetSignalValues(ActionContext& context, const DeviceDescriptor& device, const RequestParams& params) {
  const uint32_t hash = DeviceHash(device);
  const auto it = params.find("signals");
  if (it == params.end()) return StatusCode::InvalidParamValue;
  const std::string bus = DescriptorText(device.busName);
  json values = nullptr;
  int32_t status = 0;
  const std::string& list = it->second;
  size_t start = 0;
  // Walks the comma-separated list. An empty token between two commas is kept and fails to parse,
  // but a trailing comma adds none: "830,,833," gives "830", "" and "833".
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string token = list.substr(start, comma - start);
    start = comma + 1;
    // Fresh for each token, so a token that cannot be parsed reports the initial value and not the
    // previous signal's.
    nw::SignalValue answer{};
    const std::optional<uint16_t> spn = ParseSpn(token);
    if (!spn) {
      // Not a signal number: nothing is read for it.
      MergeStatus(status, StatusCode::CouldNotCast);
    } else {
      const nw::SignalRef request{hash, *spn};
      // One signal per call, so a failing one only affects the merged status and the rest of the
      // list is still read.
      MergeStatus(status, c_kyvo_vireon6_get_signal(1, &request, &answer, bus.c_str(), false, 0.0));
    }
    // Keyed by the token exactly as sent, so the client finds its own spelling again; a repeated
    // token overwrites its earlier entry.
    values[token] = answer.value;
  }
  context.Root()["Values"] = std::move(values);
  return StatusCode(status);
}

StatusCode SetGenericSignal(ActionContext&, const DeviceDescriptor& device, const RequestParams& params) {
  const uint32_t hash = DeviceHash(device);
  uint16_t spn = 0;
  double value = 0.0;
  if (const StatusCode s = ParseSignalAndNumber(params, "value", spn, value); s != StatusCode::OK) return s;
  char* text = nullptr;
  const int32_t serialized = c_kyvo_vireon6_serialize_double(spn, &text, value);
  // The serializer hands over a buffer that must be freed here on both paths; freeing null does
  // nothing. A missing text without an error status still counts as a failure, as strlen below
  // needs a real string.
  if (serialized < 0 || text == nullptr) {
    std::free(text);
    return StatusCode(serialized < 0 ? serialized : StatusCode::CouldNotSerialize);
  }
  const std::string bus = DescriptorText(device.busName);
  const int32_t status = c_kyvo_vireon6_set_configs(kDiagnosticsContext, bus.c_str(), hash, text,
                                                    static_cast<uint32_t>(std::strlen(text)), false, true, false,
                                                    kWriteTimeoutSeconds);
  std::free(text);
  // Runs whatever the write returned, so a failed write drops them as well.
  ForgetProgramConfigs(device);
  return StatusCode(status);
}

StatusCode GetDeviceInformation(ActionContext& context, const DeviceDescriptor& device) {
  json& root = context.Root();
  // Set before the first return, so the reply has this member even when there is no back end.
  root["DeviceDetails"] = nullptr;
  if (context.BackEnd() == nullptr) return StatusCode::InvalidDeviceSpec;
  SelfTestElements elements;
  // The status is not acted on here: the elements that did arrive are still decoded, and the
  // status is returned at the end.
  const StatusCode status = GetSelfTestElements(*context.BackEnd(), device, elements);

  const std::string bus = DescriptorText(device.busName);
  const int32_t type = platform::can::CANbus_GetNetworkType(bus.c_str());
  nw::SpnDescriptor colour, time;
  nw::SignalValue colourInfo{}, timeInfo{};
  nw::SpnValueToText colourText = nullptr, timeText = nullptr;
  (void)nw::LookupSpnDescriptorWithText(kSpnLed1OnColor, type, &colour, &colourInfo, &colourText);
  (void)nw::LookupSpnDescriptorWithText(kSpnLed1OnTime, type, &time, &timeInfo, &timeText);
  // The lookups may leave no text function, and calling a null one would crash; colours then fall
  // back to integer text and times to real text.
  if (colourText == nullptr) colourText = nw::SpnIntegerValueToText;
  if (timeText == nullptr) timeText = nw::SpnRealValueToText;

  json details = nullptr;
  for (const _ConfigAllElement& e : elements) {
    const auto raw = static_cast<uint32_t>(e.value);
    if (e.spn == kSpnFrcLock) {
      details["Frc Lock"] = raw != 0;
    } else if (e.spn >= kSpnLed1OnColor && e.spn < kSpnLed1OnTime) {
      details[kLedMembers[e.spn - kSpnLed1OnColor]] = colourText(static_cast<double>(raw));
    } else if (e.spn >= kSpnLed1OnTime && e.spn <= kSpnLed2OffTime) {
      // The descriptor of signal 837 serves the four times. With a scale of 0.1, a raw 20 would be
      // written as the text for 2.0.
      details[kLedMembers[e.spn - kSpnLed1OnColor]] = timeText(static_cast<double>(raw) * time.scale);
    }
  }
  root["DeviceDetails"] = std::move(details);
  return status;
}

StatusCode SetSignalUpdateFrequency(ActionContext&, const DeviceDescriptor& device, const RequestParams& params) {
  const uint32_t hash = DeviceHash(device);
  uint16_t spn = 0;
  double frequency = 0.0;
  if (const StatusCode s = ParseSignalAndNumber(params, "frequencyhz", spn, frequency); s != StatusCode::OK) {
    return s;
  }
  const std::string bus = DescriptorText(device.busName);
  return StatusCode(c_kyvo_vireon6_SetUpdateFrequency(0, bus.c_str(), hash, spn, frequency, kWriteTimeoutSeconds));
}

StatusCode ForceResetUpdateFrequencies(ActionContext&, const DeviceDescriptor& device,
                                       const std::function<bool()>& ended) {
  const uint32_t hash = DeviceHash(device);
  const std::string bus = DescriptorText(device.busName);
  // The caller's end check is passed down, so the reset can be broken off partway and not only
  // before it starts.
  return vireon6::networking::ResetUpdateFrequenciesUnless(bus.c_str(), hash, kWriteTimeoutSeconds, ended);
}

StatusCode SendMountPoseCalibration(const DeviceDescriptor& device) {
  // The found device's number and its bus name as listed: an id cannot reach other bits of
  // the frame id, and the frame goes to the bus the device is on.
  const std::string bus = DescriptorText(device.busName);
  // The base id has bits 0 to 5 clear, so the OR simply inserts the number: device 5 sends on
  // 0x15042845.
  const StatusCode sent =
      platform::can::CANbus_SendFrame(kMountPoseCalibrationId | (device.key & 0x3F), kMountPoseCalibrationData,
                                      sizeof kMountPoseCalibrationData, bus.c_str(), true);
  // Any other send status is reported as this single one, so the bus's own code does not reach the
  // client.
  return sent == StatusCode::OK ? StatusCode::OK : StatusCode::CouldNotSendCanFrame;
}

}  // namespace kyvo::vireon::diagnostics
