/*
 * Translates the encoder's settings between block words, typed fields and JSON values, with the
 * fields as the meeting point. A From call fills them and a To call on the same object writes them
 * out, so block to JSON is FromConfigBytes, then ToJson. RotalisGroup hands the whole block to
 * each of its four groups in turn, while for JSON it picks one group by type text. Units change
 * only on the block side: JSON and fields hold degrees, full unit names and a plain coefficient.
 */
#include "diagnostics/config2/rotalis_group.h"

#include <cstring>

#include "diagnostics/config2/config_numeric.h"
#include "diagnostics/config2/unit_names.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics::config2 {

namespace {

using nlohmann::json;

// Offsets are in bytes, four apart, starting after the tag in word 0. The last word begins at 48
// and ends at 52, which is kRotalisBlockSize; a further word would need a larger block size.
constexpr size_t kAbsoluteSensorRangeWord = 4;
constexpr size_t kSensorInitializationStrategyWord = 8;
constexpr size_t kSensorDirectionWord = 12;
constexpr size_t kMagnetOffsetWord = 16;
constexpr size_t kVelocityPeriodWord = 20;
constexpr size_t kVelocityWindowWord = 24;
constexpr size_t kRotalisCustomParam0Word = 28;
constexpr size_t kRotalisCustomParam1Word = 32;
constexpr size_t kUnitStringWord0 = 36;
constexpr size_t kUnitStringWord1 = 40;
constexpr size_t kSensorCoefficientWord = 44;
constexpr size_t kSensorTimeBaseWord = 48;

// One count is 360 / 4096 = 0.087890625 degrees, the finest step a stored magnet offset can have.
constexpr double kCountsPerRotation = 4096.0;
constexpr double kDegreesPerRotation = 360.0;
constexpr double kCoefficientScale = 134217728.0;  // 2^27
constexpr int32_t kUnitStringBytes = 8;

// Reading and writing share these keys, so what ToJson produces is found again by FromJson.
// Changing one makes documents with the former key fail with a missing key.
constexpr const char* kAbsoluteSensorRange = "Absolute Sensor Range";
constexpr const char* kSensorInitializationStrategy = "Sensor Initialization Strategy";
constexpr const char* kSensorDirection = "Sensor Direction";
constexpr const char* kMagnetOffset = "Magnet Offset (deg)";
constexpr const char* kUnitString = "Unit String";
constexpr const char* kSensorCoefficient = "Sensor Coefficient";
constexpr const char* kSensorTimeBase = "Sensor Time Base";
constexpr const char* kRotalisCustomParam0 = "Custom Param 0";
constexpr const char* kRotalisCustomParam1 = "Custom Param 1";
constexpr const char* kVelocityPeriod = "Velocity Period";
constexpr const char* kVelocityWindow = "Velocity Window";


// Runs a group's JSON steps; a JSON error (missing key, value of the wrong kind, "Values" that
// is not an object) is -700 and keeps what was assigned before it.
template <typename Steps>
int32_t JsonSteps(Steps steps) {
  // Only JSON exceptions become a status; another kind, such as std::bad_alloc, passes through to
  // the caller.
  try {
    steps();
    return StatusCode::OK;
  } catch (const json::exception&) {
    return StatusCode::InvalidJson;
  }
}

}  // namespace

int32_t Rotalis_IntegratedSensor_Group::FromConfigBytes(const ConfigByteArray& block) {
  absoluteSensorRange = ReadBlockSigned(block, kAbsoluteSensorRangeWord);
  sensorInitializationStrategy = ReadBlockSigned(block, kSensorInitializationStrategyWord);
  // Any nonzero word counts as true, and encoding writes true as 1, so a stored 5 becomes 1 after
  // a round trip.
  sensorDirection = ReadBlockWord(block, kSensorDirectionWord) != 0;
  // 1024 counts become 1024 * 360 / 4096 = 90 degrees. The constants are doubles, so the product
  // cannot overflow as an integer.
  magnetOffset = ReadBlockSigned(block, kMagnetOffsetWord) * kDegreesPerRotation / kCountsPerRotation;
  return StatusCode::OK;
}

int32_t Rotalis_IntegratedSensor_Group::ToConfigBytes(ConfigByteArray& block) {
  WriteBlockSigned(block, kAbsoluteSensorRangeWord, absoluteSensorRange);
  WriteBlockSigned(block, kSensorInitializationStrategyWord, sensorInitializationStrategy);
  WriteBlockWord(block, kSensorDirectionWord, sensorDirection ? 1u : 0u);
  // Kept as the device tool rounds: half a count added, then cut toward zero (-1 deg -> -10).
  WriteBlockSigned(block, kMagnetOffsetWord, TruncToInt32(magnetOffset * kCountsPerRotation / kDegreesPerRotation + 0.5));
  return StatusCode::OK;
}

int32_t Rotalis_IntegratedSensor_Group::FromJson(const json& values) {
  // The assignments run in order: if the direction is missing, range and strategy are already new
  // while direction and offset keep their earlier values. A caller should not use the fields after
  // an error as if they were one consistent set.
  return JsonSteps([&] {
    absoluteSensorRange = JsonToInt32(values.at(kAbsoluteSensorRange));
    sensorInitializationStrategy = JsonToInt32(values.at(kSensorInitializationStrategy));
    // get<bool>() does not convert numbers, so 1 in place of true raises a type error and ends the
    // read.
    sensorDirection = values.at(kSensorDirection).get<bool>();
    magnetOffset = JsonNumberToDouble(values.at(kMagnetOffset));
  });
}

int32_t Rotalis_IntegratedSensor_Group::ToJson(json& values) const {
  return JsonSteps([&] {
    values[kAbsoluteSensorRange] = absoluteSensorRange;
    values[kSensorInitializationStrategy] = sensorInitializationStrategy;
    values[kSensorDirection] = sensorDirection;
    values[kMagnetOffset] = magnetOffset;
  });
}

int32_t Rotalis_UnitCoeff_Group::FromConfigBytes(const ConfigByteArray& block) {
  // The text is unpacked first, because the lookup needs the complete key: "______03" becomes
  // "rotations". A text that is no key is kept as it is.
  unitString = TranslateUnitName(
      UnpackUnitText(ReadBlockWord(block, kUnitStringWord0), ReadBlockWord(block, kUnitStringWord1)), kUnitStringBytes);
  // The word is read unsigned and divided as a double: 201326592 / 2^27 = 1.5. The largest word
  // gives just under 32.
  sensorCoefficient = ReadBlockWord(block, kSensorCoefficientWord) / kCoefficientScale;
  sensorTimeBase = ReadBlockSigned(block, kSensorTimeBaseWord);
  return StatusCode::OK;
}

int32_t Rotalis_UnitCoeff_Group::ToConfigBytes(ConfigByteArray& block) {
  uint32_t word0 = 0;
  uint32_t word1 = 0;
  // Names are shortened here and not in FromJson, so unitString can hold more than the block does.
  // "rotations" has nine bytes and is stored as "______03"; a long name outside the table loses
  // its tail and reads back cut.
  PackUnitText(ShortenUnitName(unitString, kUnitStringBytes), word0, word1);
  WriteBlockWord(block, kUnitStringWord0, word0);
  WriteBlockWord(block, kUnitStringWord1, word1);
  // Unlike the magnet offset, no half is added before the conversion. 1.5 gives exactly 201326592.
  WriteBlockWord(block, kSensorCoefficientWord, TruncToUint32(sensorCoefficient * kCoefficientScale));
  WriteBlockSigned(block, kSensorTimeBaseWord, sensorTimeBase);
  return StatusCode::OK;
}

int32_t Rotalis_UnitCoeff_Group::FromJson(const json& values) {
  return JsonSteps([&] {
    unitString = values.at(kUnitString).get<std::string>();
    sensorCoefficient = JsonNumberToDouble(values.at(kSensorCoefficient));
    sensorTimeBase = JsonToInt32(values.at(kSensorTimeBase));
  });
}

int32_t Rotalis_UnitCoeff_Group::ToJson(json& values) const {
  return JsonSteps([&] {
    values[kUnitString] = unitString;
    values[kSensorCoefficient] = sensorCoefficient;
    values[kSensorTimeBase] = sensorTimeBase;
  });
}

int32_t Rotalis_CustomParams_Group::FromConfigBytes(const ConfigByteArray& block) {
  // Both words are read as signed, so 0xFFFFFFFF shows up in JSON as -1.
  customParam0 = ReadBlockSigned(block, kRotalisCustomParam0Word);
  customParam1 = ReadBlockSigned(block, kRotalisCustomParam1Word);
  return StatusCode::OK;
}

int32_t Rotalis_CustomParams_Group::ToConfigBytes(ConfigByteArray& block) {
  WriteBlockSigned(block, kRotalisCustomParam0Word, customParam0);
  WriteBlockSigned(block, kRotalisCustomParam1Word, customParam1);
  return StatusCode::OK;
}

int32_t Rotalis_CustomParams_Group::FromJson(const json& values) {
  return JsonSteps([&] {
    customParam0 = JsonToInt32(values.at(kRotalisCustomParam0));
    customParam1 = JsonToInt32(values.at(kRotalisCustomParam1));
  });
}

int32_t Rotalis_CustomParams_Group::ToJson(json& values) const {
  return JsonSteps([&] {
    values[kRotalisCustomParam0] = customParam0;
    values[kRotalisCustomParam1] = customParam1;
  });
}

int32_t Rotalis_AdvancedSensorMeas_Group::FromConfigBytes(const ConfigByteArray& block) {
  // The codes are carried as raw unsigned words in both directions, with no scaling.
  velocityPeriod = ReadBlockWord(block, kVelocityPeriodWord);
  velocityWindow = ReadBlockWord(block, kVelocityWindowWord);
  return StatusCode::OK;
}

int32_t Rotalis_AdvancedSensorMeas_Group::ToConfigBytes(ConfigByteArray& block) {
  WriteBlockWord(block, kVelocityPeriodWord, velocityPeriod);
  WriteBlockWord(block, kVelocityWindowWord, velocityWindow);
  return StatusCode::OK;
}

int32_t Rotalis_AdvancedSensorMeas_Group::FromJson(const json& values) {
  return JsonSteps([&] {
    velocityPeriod = JsonToUint32(values.at(kVelocityPeriod));
    velocityWindow = JsonToUint32(values.at(kVelocityWindow));
  });
}

int32_t Rotalis_AdvancedSensorMeas_Group::ToJson(json& values) const {
  return JsonSteps([&] {
    values[kVelocityPeriod] = velocityPeriod;
    values[kVelocityWindow] = velocityWindow;
  });
}

int32_t RotalisGroup::FromJson(const json& document) {
  // The type text alone selects the group; the int argument is ignored. The returned readers hold
  // this object's pointer and write straight into its members, so they must not outlive it.
  return TreeFromJson(document, [this](std::string_view type, int) -> ValuesReader {
    if (type == "IntegratedSensor") return [this](const json& values) { return integratedSensor.FromJson(values); };
    if (type == "UnitCoeffGroup") return [this](const json& values) { return unitCoeff.FromJson(values); };
    if (type == "CustomParams") return [this](const json& values) { return customParams.FromJson(values); };
    if (type == "AdvancedSensorMeas") return [this](const json& values) { return advancedSensorMeas.FromJson(values); };
    return {};
  });
}

int32_t RotalisGroup::ToJson(const std::string& modelName, json& out) {
  return TreeToJson(modelName, out, [this](std::string_view type, int, json& values) -> std::optional<int32_t> {
    if (type == "IntegratedSensor") return integratedSensor.ToJson(values);
    if (type == "UnitCoeffGroup") return unitCoeff.ToJson(values);
    if (type == "CustomParams") return customParams.ToJson(values);
    if (type == "AdvancedSensorMeas") return advancedSensorMeas.ToJson(values);
    // An empty optional says that the type is not one of this tree's groups, which differs from a
    // group that returned an error status.
    return std::nullopt;
  });
}

int32_t RotalisGroup::FromConfigBytes(const ConfigByteArray& block) {
  // The groups read separate words, so their order does not matter, and their block readers return
  // nothing but OK, so no result is collected.
  integratedSensor.FromConfigBytes(block);
  unitCoeff.FromConfigBytes(block);
  customParams.FromConfigBytes(block);
  advancedSensorMeas.FromConfigBytes(block);
  return StatusCode::OK;
}

int32_t RotalisGroup::ToConfigBytes(ConfigByteArray& block) {
  block.length = kRotalisBlockSize;
  // Clears bytes 4 to 51 and has to run before the groups write there. Word 0 is left out because
  // the tag overwrites it next.
  std::memset(block.bytes + 4, 0, kRotalisBlockSize - 4);
  WriteBlockWord(block, 0, kRotalisBlockTag);
  integratedSensor.ToConfigBytes(block);
  unitCoeff.ToConfigBytes(block);
  customParams.ToConfigBytes(block);
  advancedSensorMeas.ToConfigBytes(block);
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics::config2
