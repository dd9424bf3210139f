// The configuration actions: read a device's configuration as JSON, and write one uploaded as
// JSON with a read-back that verifies what the device holds afterwards.
#include "diagnostics/server/config_actions.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capi/config_transfer.h"
#include "diagnostics/config2/config_byte_array.h"
#include "diagnostics/config2/config_groups.h"
#include "diagnostics/config2/legacy_value_ranges.h"
#include "diagnostics/config2/ostrel2_definitions.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/schema/config_schema.h"
#include "diagnostics/server/request_files.h"
#include "platform/string_util.h"

namespace kyvo::vireon::diagnostics {

namespace {

// A legacy upload reads what the device holds, changes what it names and writes the whole
// block back: two at once would each write the other's groups as read before the other wrote
// them, and a factory default between its read and its write would be undone. One runs at a
// time, from its read to its read-back, and a factory default waits for it.
std::mutex& LegacyUploadMutex() {
  static std::mutex mutex;
  return mutex;
}

using nlohmann::json;

// The parsed upload of a set action and where it came from.
struct Upload {
  json document;
  bool fromFile = false;
};

// The number of a document that no double holds, as the upload gives it (the parser stops at
// the first one).
std::string NumberTooLarge(std::string_view text) {
  struct FirstFailure : nlohmann::json_sax<json> {
    std::string token;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string& lastToken, const json::exception&) override {
      token = lastToken;
      return false;
    }
  } failure;
  json::sax_parse(text.begin(), text.end(), &failure, json::input_format_t::json, true, false);
  return failure.token.empty() ? std::string("beyond a double") : failure.token;
}

// Reads and parses the upload. 0 with the document; otherwise the status, with "Device" put
// as the reply needs it (not at all when there was nothing to parse). A named file that cannot
// be read gives way to a POST's payload; without one, the answer names the path that was tried
// rather than saying there was nothing to set.
StatusCode TakeUpload(ActionContext& context, const std::string& file, bool isPost, HttpRequestState& state,
                      Upload& upload) {
  std::string contents;
  std::string_view text;
  if (ReadRequestFile(file, kMaxConfigFileBytes, contents)) {
    text = contents;
    upload.fromFile = true;
  } else if (isPost && !state.body.empty()) {
    const StatusCode status = DecodePostPayload(state, text);
    if (status != StatusCode::OK) {
      context.Root()["Device"] = nullptr;
      return status;
    }
  } else if (!file.empty()) {
    context.Root()["Path"] = RequestFilePath(file);
    return StatusCode::InvalidFile;
  } else {
    return StatusCode::NoConfigs;
  }
  try {
    // Strict: no comments, valid UTF-8, one document and nothing after it.
    upload.document = json::parse(text.begin(), text.end(), nullptr, true, false);
    return StatusCode::OK;
  } catch (const json::parse_error&) {
    context.Root()["Device"] = nullptr;
    return StatusCode::InvalidJson;
  } catch (const json::out_of_range&) {
    // A number beyond a double (1e400) is well-formed text but no document can hold it.
    context.Root()["Device"] = nullptr;
    context.Root()["ConfigMessage"] = "The upload holds the number " + NumberTooLarge(text) +
                                      ", which no configuration value can hold; nothing was written.";
    return StatusCode::InvalidJson;
  } catch (...) {
    context.Root()["Device"] = nullptr;
    return StatusCode::GeneralError;
  }
}

// "Device" for an upload that was not applied: the upload itself, unless it came from a file
// and did not even read as a configuration document.
void EchoUpload(ActionContext& context, const Upload& upload, bool isConfigDocument) {
  context.Root()["Device"] = upload.fromFile && !isConfigDocument ? json(nullptr) : upload.document;
}

// The translations of one configuration form (legacy group trees or the schema).
struct ConfigForm {
  std::function<StatusCode(const json& upload, ConfigByteArray& block)> encode;
  std::function<StatusCode(const ConfigByteArray& block, json& document)> decode;
  std::function<bool(const json& upload, const json& readBack)> matches;
};

// The steps both set actions share: take the upload, encode it, write it with a read-back,
// decode what the device holds and compare it with the upload.
StatusCode ApplyUpload(ActionContext& context, const DeviceDescriptor& device, const std::string& file, bool isPost,
                       HttpRequestState& state, const ConfigForm& form) {
  if (context.BackEnd() == nullptr) return StatusCode::InvalidDeviceSpec;
  Upload upload;
  StatusCode status = TakeUpload(context, file, isPost, state, upload);
  if (status != StatusCode::OK) return status;
  ConfigByteArray block;
  status = form.encode(upload.document, block);
  if (status != StatusCode::OK) {
    EchoUpload(context, upload, false);
    return status;
  }
  ConfigByteArray readBack;
  status = context.BackEnd()->SaveConfigParameters(device, block, readBack);
  ForgetProgramConfigs(device);
  if (status != StatusCode::OK) {
    EchoUpload(context, upload, true);
    return status;
  }
  json result = nullptr;
  status = form.decode(readBack, result);
  if (status == StatusCode::OK && !form.matches(upload.document, result)) status = StatusCode::ConfigReadWriteMismatch;
  context.Root()["Device"] = std::move(result);
  return status;
}

// A current-generation device (four-part firmware version) keeps its configuration as
// records, which the group trees do not read: decoded through them, a fresh device's block
// showed values such as a "Neutral Mode" of 3998687, and an upload in the group form would be
// written as records of another layout. Only a device whose configuration the definitions
// document describes is served in the group form; the others are pointed to the schema actions.
bool ServedInGroupForm(const DeviceDescriptor& device) {
  return device.versionFormat != 4 || device.usesDefinitionsSchema != 0;
}

// The groups of a legacy document's "Configs", which may be a list or an object of groups.
std::vector<const json*> GroupsOf(const json& document) {
  std::vector<const json*> groups;
  const auto configs = document.find("Configs");
  if (configs == document.end() || !(configs->is_array() || configs->is_object())) return groups;
  for (const json& group : *configs) groups.push_back(&group);
  return groups;
}

// Whether every value the upload names is one of the device's groups holds. The tree passes
// over a key (or a group) it does not have and writes the rest: the read-back then lacked it,
// and the upload was answered -132 although its other values were written. Such an upload is
// refused before anything is written.
bool NamesOnlyHeldValues(const json& upload, const json& held) {
  if (!upload.is_object()) return true;  // not a document: the tree refuses it
  const std::vector<const json*> heldGroups = GroupsOf(held);
  for (const json* group : GroupsOf(upload)) {
    if (!group->is_object()) return true;  // malformed: the tree refuses it
    const json values = group->value("Values", json());
    if (!values.is_object() || values.empty()) continue;
    const json type = group->value("Type", json());
    const json* heldValues = nullptr;
    for (const json* candidate : heldGroups) {
      if (!candidate->is_object() || candidate->value("Type", json()) != type) continue;
      if (type == "SlotGroup" && candidate->value("Ordinal", json()) != group->value("Ordinal", json())) continue;
      // A held group without "Values" holds none of them.
      const auto found = candidate->find("Values");
      heldValues = found == candidate->end() ? nullptr : &*found;
      break;
    }
    if (heldValues == nullptr || !heldValues->is_object()) return false;
    for (auto value = values.begin(); value != values.end(); ++value) {
      if (!heldValues->contains(value.key())) return false;
    }
  }
  return true;
}

// An upload naming a group or value the device does not have, refused before anything is written.
StatusCode RefuseUnknownValues(json& root) {
  root["ConfigMessage"] = "The upload names a group or value this device does not have; nothing was written.";
  return StatusCode::InvalidParamValue;
}

StatusCode RefuseGroupForm(json& root) {
  root["ConfigMessage"] =
      "This device keeps its configuration in the current-generation form: read it with getconfigv2 and write it "
      "with setconfigv2.";
  return StatusCode::FeatureNotSupported;
}

}  // namespace

void ForgetProgramConfigs(const DeviceDescriptor& device) {
  const std::string bus(device.busName, strnlen(device.busName, sizeof device.busName));
  vireon6::networking::ForgetAppliedConfigs((device.key >> 24) & 0x1Fu, device.key & 0x3Fu, bus.c_str());
}

int32_t DeviceDescriptor::DecodeConfigJson(const std::string& model, const ConfigByteArray& block,
                                           json& output) const {
  const std::string lower = string_util::toLower(model);
  if (usesDefinitionsSchema != 0) return config2::Ostrel2DefinitionsToJson(lower, block, isV6Application != 0, output);
  return config2::ConfigBytesToJson(lower, block, output);
}

StatusCode ActionContext::GetConfig(const DeviceDescriptor& device, const std::string& model) {
  if (backEnd_ == nullptr) return StatusCode::InvalidDeviceSpec;
  if (!ServedInGroupForm(device)) {
    root_["Device"] = nullptr;
    return RefuseGroupForm(root_);
  }
  ConfigByteArray block;
  json result = nullptr;
  StatusCode status = backEnd_->GetConfigParameters(device, block);
  if (status == StatusCode::OK) status = device.DecodeConfigJson(model, block, result);
  root_["Device"] = std::move(result);
  return status;
}

StatusCode ActionContext::GetConfigV2(const DeviceDescriptor& device, const std::string& model) {
  if (backEnd_ == nullptr) return StatusCode::InvalidDeviceSpec;
  ConfigByteArray block;
  json result = nullptr;
  StatusCode status = backEnd_->GetConfigParameters(device, block);
  if (status == StatusCode::OK) status = ConfigSchema::ValuesToJson(model, block, result);
  root_["Device"] = std::move(result);
  root_["JsonVersion"] = 2;
  return status;
}

StatusCode SetConfig(ActionContext& context, const DeviceDescriptor& device, const std::string& file,
                     const std::string& model, bool isPost, HttpRequestState& state) {
  if (context.BackEnd() == nullptr) return StatusCode::InvalidDeviceSpec;
  if (!ServedInGroupForm(device)) return RefuseGroupForm(context.Root());
  const std::string lower = string_util::toLower(model);
  const json* definitions = config2::LookupConfigDefinitions(lower.data(), lower.size(), device.isV6Application != 0);
  const ConfigForm form{
      [&](const json& upload, ConfigByteArray& block) -> StatusCode {
        if (device.usesDefinitionsSchema != 0) {
          if (definitions != nullptr && !config2::NamesOnlyDefinedValues(*definitions, upload)) {
            return RefuseUnknownValues(context.Root());
          }
          return config2::Ostrel2DefinitionsFromJson(lower, upload, device.isV6Application != 0, block);
        }
        // The upload changes what it names: the tree starts from what the device holds.
        ConfigByteArray held;
        if (const StatusCode read = context.BackEnd()->GetConfigParameters(device, held); read != StatusCode::OK) {
          return read;
        }
        json heldDocument = nullptr;
        if (device.DecodeConfigJson(model, held, heldDocument) != StatusCode::OK) {
          heldDocument = nullptr;
        } else if (!NamesOnlyHeldValues(upload, heldDocument)) {
          return RefuseUnknownValues(context.Root());
        }
        const StatusCode encoded = config2::JsonToConfigBytes(lower, held, upload, block);
        if (encoded != StatusCode::OK) return encoded;
        // The encoding clamps what its word cannot hold, and the device cuts what its parameter
        // cannot: either would leave it holding a value nobody asked for.
        if (const std::optional<std::string> outside = config2::FindValueOutsideRange(lower, upload, heldDocument)) {
          context.Root()["ConfigMessage"] = *outside;
          return StatusCode::InvalidParamValue;
        }
        return StatusCode::OK;
      },
      [&](const ConfigByteArray& block, json& out) -> StatusCode { return device.DecodeConfigJson(model, block, out); },
      [&](const json& upload, const json& readBack) {
        // The definitions' groups share one empty Type, by which the group trees pair groups:
        // their values are paired by group and value name instead.
        if (device.usesDefinitionsSchema != 0) {
          return definitions != nullptr && config2::DefinitionsJsonMatches(*definitions, readBack, upload);
        }
        return config2::CompareConfigJson(readBack, upload);
      },
  };
  const std::lock_guard lock(LegacyUploadMutex());
  return ApplyUpload(context, device, file, isPost, state, form);
}

StatusCode FactoryDefault(ActionContext& context, const DeviceDescriptor& device) {
  if (context.BackEnd() == nullptr) return StatusCode::InvalidDeviceSpec;
  const std::lock_guard lock(LegacyUploadMutex());
  const StatusCode status = context.BackEnd()->FactoryDefault(device);
  ForgetProgramConfigs(device);
  return status;
}

StatusCode SetConfigV2(ActionContext& context, const DeviceDescriptor& device, const std::string& file,
                       const std::string& model, bool isPost, HttpRequestState& state) {
  const ConfigForm form{
      [&](const json& upload, ConfigByteArray& block) { return ConfigSchema::JsonToValues(model, upload, block); },
      [&](const ConfigByteArray& block, json& out) { return ConfigSchema::ValuesToJson(model, block, out); },
      [](const json& upload, const json& readBack) { return ConfigSchema::JsonValuesMatch(upload, readBack); },
  };
  return ApplyUpload(context, device, file, isPost, state, form);
}

}  // namespace kyvo::vireon::diagnostics
