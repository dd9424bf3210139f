/*
 * Packs a model text, device number and context into one 32-bit hash and splits it again. One
 * constant table backs the lookups: encoding searches it by text, the address check by code, and
 * the usage report by position. The C entry point reports before it encodes, so a call that
 * encoding then refuses has already been reported.
 */
#include "platform/device_hash.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/string_util.h"

namespace {

// Texts must be in lower case, because the lookup lower-cases only the caller's text.
struct ModelRow {
  std::string_view text;
  uint16_t code;
};

// In the order the texts are tried.
constexpr std::array<ModelRow, 7> kModels{{
    {"ferrik q", 0x002},
    {"rotalis", 0x105},
    {"ostrel 2", 0x215},
    {"ferrik qe", 0x302},
    {"farsel", 0x40A},
    {"pindra", 0x50B},
    {"glowen", 0x616},
}};

}  // namespace

namespace kyvo::vireon6::networking {

namespace {

using kyvo::vireon::StatusCode;

constexpr uint32_t kDeviceNumberMask = kDeviceHashNumberMask;
constexpr int kModelShift = kDeviceHashModelShift;
constexpr uint32_t kContextBit = kDeviceHashContextBit;
constexpr int kMaxDeviceNumber = 63;

// The text equals the model text, or has the model text followed by a blank somewhere in it.
bool Names(std::string_view text, std::string_view model) {
  if (text == model) return true;
  // The search resumes one character past each hit, since a later occurrence may have the blank
  // that an earlier one lacks.
  for (size_t at = text.find(model); at != std::string_view::npos; at = text.find(model, at + 1)) {
    const size_t after = at + model.size();
    // For "ferrik qe" the hit on "ferrik q" is followed by 'e', so that row is passed over. A
    // model text that ends a longer text, as in "my rotalis", does not count either.
    if (after < text.size() && text[after] == ' ') return true;
  }
  return false;
}

}  // namespace

bool ModelCodeFromName(const char* modelText, uint16_t* modelCode) {
  if (modelText == nullptr || modelCode == nullptr || *modelText == '\0') return false;
  const std::string lower = kyvo::vireon::string_util::toLower(modelText);
  // Table order decides, not position in the text: "rotalis ferrik q x" gives 0x002.
  for (const ModelRow& row : kModels) {
    if (Names(lower, row.text)) {
      *modelCode = row.code;
      return true;
    }
  }
  return false;
}

StatusCode EncodeDeviceHash(_Context context, int deviceNumber, const char* modelText, uint32_t* hash) {
  if (hash == nullptr) return StatusCode::InternalError;
  if (context != ContextRobotProgram && context != ContextDiagnostics) return StatusCode::InvalidContext;
  uint16_t model = 0;
  if (!ModelCodeFromName(modelText, &model)) return StatusCode::InternalError;
  if (deviceNumber < 0 || deviceNumber > kMaxDeviceNumber) return StatusCode::InvalidParamValue;
  // "rotalis" (0x105) with number 5 gives 0x4140 | 5 = 0x4145, and 0x404145 in the diagnostics
  // context.
  uint32_t value = (static_cast<uint32_t>(model) << kModelShift) | (static_cast<uint32_t>(deviceNumber) & kDeviceNumberMask);
  if (context == ContextDiagnostics) value |= kContextBit;
  *hash = value;
  return StatusCode::OK;
}

bool AddressesDevice(uint32_t hash) noexcept {
  // Tested on the raw word, because the split below drops these bits.
  if ((hash & kDeviceHashUnusedBits) != 0) return false;
  const uint16_t model = DeviceHashFieldsOf(hash).modelCode;
  return std::any_of(kModels.begin(), kModels.end(), [model](const ModelRow& row) { return row.code == model; });
}

int DecodeDeviceHash(uint32_t hash, uint32_t* deviceNumber, uint16_t* modelCode, int32_t* context) {
  if (deviceNumber == nullptr || modelCode == nullptr || context == nullptr) return -1;
  const DeviceHashFields fields = DeviceHashFieldsOf(hash);
  *deviceNumber = fields.deviceNumber;
  *modelCode = fields.modelCode;
  *context = fields.context;
  return 0;
}

}  // namespace kyvo::vireon6::networking

namespace kyvo::vireon::platform {

int FRC_Report(int /*resource*/, int /*instance*/, const std::string& /*context*/, int /*a*/, int /*b*/,
               const char* /*feature*/) {
  return 0;
}

int FRC_Report(const std::string& modelText, int instance, const std::string& context, int a, int b,
               const char* feature) {
  // No framework takes the reports, so a model's resource number is simply its position in
  // the model list, counted from 1; 0 for a text that is not a model text.
  int resource = 0;
  // The table's texts differ, so at most one row matches: "rotalis" gives 2, while "Rotalis" gives
  // 0 although it can be encoded.
  for (size_t i = 0; i < kModels.size(); ++i) {
    if (modelText == kModels[i].text) resource = static_cast<int>(i) + 1;
  }
  return FRC_Report(resource, instance, context, a, b, feature);
}

}  // namespace kyvo::vireon::platform

int32_t c_kyvo_vireon6_encode_device(int deviceNumber, const char* modelText, const char* networkName,
                                     uint32_t* hash) {
  using kyvo::vireon::StatusCode;
  // Must precede the std::string constructions below, which are undefined for a null pointer.
  if (modelText == nullptr || networkName == nullptr) return StatusCode::InvalidParamValue;
  try {
    // Unsigned arithmetic: the instance of device number INT_MAX must not overflow.
    const int instance = static_cast<int>(static_cast<unsigned>(deviceNumber) + 1u);
    kyvo::vireon::platform::FRC_Report(std::string(modelText), instance, std::string(networkName), 1, 0, nullptr);
    return kyvo::vireon6::networking::EncodeDeviceHash(kyvo::vireon6::networking::ContextRobotProgram,
                                                       deviceNumber, modelText, hash);
  } catch (...) {
    // Building the strings can throw, and no exception may cross into a C caller.
    return StatusCode::InternalError;
  }
}
