/*
 * Moves the LED controller's settings between three forms: plain fields, the byte block and the
 * JSON tree. GlowenGroup passes the work to two sub-groups, which read and write separate words
 * and separate keys. The public fields carry the values between steps, so turning JSON into a
 * block takes FromJson and then ToConfigBytes, and the way back takes FromConfigBytes and then
 * ToJson. The length and the tag are set by GlowenGroup alone, so a block filled only through a
 * sub-group lacks both.
 */
#include "diagnostics/config2/glowen_group.h"

#include <cstring>

#include "diagnostics/config2/config_numeric.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics::config2 {

namespace {

using nlohmann::json;

// These are byte offsets, not word indexes: kLedStripTypeWord is 12, the first byte of word 3.
constexpr size_t kTagWord = 0;
constexpr size_t kCustomParam0Word = 4;
constexpr size_t kCustomParam1Word = 8;
constexpr size_t kLedStripTypeWord = 12;
constexpr size_t kMaximumBrightnessWord = 16;
constexpr size_t kDisableLedsWhenLosWord = 20;
constexpr size_t kDisableStatusLedWord = 24;
constexpr size_t kVbatOutputBehaviorWord = 28;
constexpr size_t kV5EnabledWord = 32;
constexpr uint32_t kBlockTag = 1;
constexpr double kBrightnessScale = 256.0;  // 8 fraction bits

// FromJson and ToJson share these keys, so a document saved under an old spelling fails with
// InvalidJson after a rename. The word rules spell "Maximum Brightness" themselves and must be
// changed along with it.
constexpr const char* kLedStripType = "LED Strip Type";
constexpr const char* kMaximumBrightness = "Maximum Brightness";
constexpr const char* kDisableLedsWhenLos = "Disable LEDs When LOS";
constexpr const char* kDisableStatusLed = "Disable Status LED When Active";
constexpr const char* kVbatOutputBehavior = "VBat Output Behavior";
constexpr const char* kV5Enabled = "V5 Enabled";
constexpr const char* kCustomParam0 = "Custom Param 0";
constexpr const char* kCustomParam1 = "Custom Param 1";

constexpr const char* kLedControlType = "LED Control";
constexpr const char* kCustomParamsType = "Custom Params";

// Writes exactly 1 or 0, while the readers take any nonzero word as true: a word of 2 reads as
// true and is written back as 1.
void PutFlag(ConfigByteArray& block, size_t offset, bool flag) { WriteBlockWord(block, offset, flag ? 1u : 0u); }

// Reads a group's values in their fixed order; a failure keeps what was assigned before it.
template <typename Read>
int32_t ReadValues(Read read) {
  // at() throws on a missing key and get() on a value of the wrong kind, both as types derived
  // from json::exception. Exceptions of other types pass on to the caller.
  try {
    read();
    return StatusCode::OK;
  } catch (const json::exception&) {
    return StatusCode::InvalidJson;
  }
}

}  // namespace

int32_t Glowen_LED_Control_Group::FromConfigBytes(const ConfigByteArray& block) {
  ledStripType = ReadBlockSigned(block, kLedStripTypeWord);
  // The double divisor keeps the fraction: word 384 gives 1.5.
  maximumBrightness = ReadBlockWord(block, kMaximumBrightnessWord) / kBrightnessScale;
  disableLedsWhenLos = ReadBlockWord(block, kDisableLedsWhenLosWord) != 0;
  disableStatusLedWhenActive = ReadBlockWord(block, kDisableStatusLedWord) != 0;
  vbatOutputBehavior = ReadBlockSigned(block, kVbatOutputBehaviorWord);
  v5Enabled = ReadBlockWord(block, kV5EnabledWord) != 0;
  return StatusCode::OK;
}

int32_t Glowen_LED_Control_Group::ToConfigBytes(ConfigByteArray& block) {
  WriteBlockSigned(block, kLedStripTypeWord, ledStripType);
  // Anything finer than 1/256 is cut off: 0.3 * 256 is 76.8, stored as 76, which reads back as
  // 0.296875.
  WriteBlockWord(block, kMaximumBrightnessWord, TruncToUint32(maximumBrightness * kBrightnessScale));
  PutFlag(block, kDisableLedsWhenLosWord, disableLedsWhenLos);
  PutFlag(block, kDisableStatusLedWord, disableStatusLedWhenActive);
  WriteBlockSigned(block, kVbatOutputBehaviorWord, vbatOutputBehavior);
  PutFlag(block, kV5EnabledWord, v5Enabled);
  return StatusCode::OK;
}

int32_t Glowen_LED_Control_Group::FromJson(const json& values) {
  // All six keys are required. When only "V5 Enabled" is missing, the result is InvalidJson, but
  // the other five fields already hold the new values.
  return ReadValues([&] {
    ledStripType = JsonToInt32(values.at(kLedStripType));
    maximumBrightness = values.at(kMaximumBrightness).get<double>();
    disableLedsWhenLos = values.at(kDisableLedsWhenLos).get<bool>();
    disableStatusLedWhenActive = values.at(kDisableStatusLed).get<bool>();
    vbatOutputBehavior = JsonToInt32(values.at(kVbatOutputBehavior));
    v5Enabled = values.at(kV5Enabled).get<bool>();
  });
}

int32_t Glowen_LED_Control_Group::ToJson(json& values) const {
  // operator[] turns a null value into an object and replaces a key that is already there; it
  // throws when values is an array or a plain value, so pass null or an object.
  values[kLedStripType] = ledStripType;
  values[kMaximumBrightness] = maximumBrightness;
  values[kDisableLedsWhenLos] = disableLedsWhenLos;
  values[kDisableStatusLed] = disableStatusLedWhenActive;
  values[kVbatOutputBehavior] = vbatOutputBehavior;
  values[kV5Enabled] = v5Enabled;
  return StatusCode::OK;
}

int32_t Glowen_CustomParams_Group::FromConfigBytes(const ConfigByteArray& block) {
  customParam0 = ReadBlockSigned(block, kCustomParam0Word);
  customParam1 = ReadBlockSigned(block, kCustomParam1Word);
  return StatusCode::OK;
}

int32_t Glowen_CustomParams_Group::ToConfigBytes(ConfigByteArray& block) {
  WriteBlockSigned(block, kCustomParam0Word, customParam0);
  WriteBlockSigned(block, kCustomParam1Word, customParam1);
  return StatusCode::OK;
}

int32_t Glowen_CustomParams_Group::FromJson(const json& values) {
  return ReadValues([&] {
    customParam0 = JsonToInt32(values.at(kCustomParam0));
    customParam1 = JsonToInt32(values.at(kCustomParam1));
  });
}

int32_t Glowen_CustomParams_Group::ToJson(json& values) const {
  values[kCustomParam0] = customParam0;
  values[kCustomParam1] = customParam1;
  return StatusCode::OK;
}

int32_t GlowenGroup::FromJson(const json& document) {
  // Chooses a reader by the group's type text; the slot argument is ignored because each type has
  // one group here. The readers capture this, so they must not outlive the GlowenGroup.
  return TreeFromJson(document, [this](std::string_view type, int) -> ValuesReader {
    if (type == kLedControlType) return [this](const json& values) { return ledControl.FromJson(values); };
    if (type == kCustomParamsType) return [this](const json& values) { return customParams.FromJson(values); };
    // An empty reader stands for a type this tree has no fields for.
    return {};
  });
}

int32_t GlowenGroup::ToJson(const std::string& modelName, json& out) {
  return TreeToJson(modelName, out, [this](std::string_view type, int, json& values) -> std::optional<int32_t> {
    if (type == kLedControlType) return ledControl.ToJson(values);
    if (type == kCustomParamsType) return customParams.ToJson(values);
    // nullopt means the type is unknown here, which keeps that case apart from a status returned
    // by a sub-group.
    return std::nullopt;
  });
}

int32_t GlowenGroup::FromConfigBytes(const ConfigByteArray& block) {
  // The sub-group statuses are dropped because both methods can only return OK; if one gains a
  // failure, it has to be passed on here.
  ledControl.FromConfigBytes(block);
  customParams.FromConfigBytes(block);
  return StatusCode::OK;
}

int32_t GlowenGroup::ToConfigBytes(ConfigByteArray& block) {
  block.length = kGlowenBlockSize;
  // Must run before the sub-groups write, or it would wipe their values. It clears 32 bytes, from
  // byte 4 to byte 35, and leaves word 0 to the tag write below.
  std::memset(block.bytes + 4, 0, kGlowenBlockSize - 4);
  WriteBlockWord(block, kTagWord, kBlockTag);
  ledControl.ToConfigBytes(block);
  customParams.ToConfigBytes(block);
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics::config2
