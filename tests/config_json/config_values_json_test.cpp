#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "config_block_support.h"
#include "diagnostics/schema/config_schema.h"
#include "diagnostics/schema/config_schema_json.h"

namespace {

using nlohmann::json;
using kyvo::vireon::StatusCode;
using kyvo::vireon::diagnostics::ConfigByteArray;
using kyvo::vireon::diagnostics::ConfigSchema;
using kyvo::vireon::diagnostics::GetConfigSchema;
using namespace config_json_test;

constexpr uint16_t kInverted = 1901;       // enumerated (InvertedValue)
constexpr uint16_t kDeadband = 1905;       // double, group "Motor Output"
constexpr uint16_t kStatorLimitEn = 1907;  // bool
constexpr uint16_t kRemoteSensorId = 1921; // int

uint32_t Bits(float value) { return std::bit_cast<uint32_t>(value); }

const json kUntouched = json{{"untouched", true}};

// The entries of a schema JSON array, keyed by signal number.
std::map<uint16_t, json> EntriesOf(const json& groups) {
  std::map<uint16_t, json> entries;
  for (const json& group : groups) {
    for (const json& entry : group.at("Configs")) entries.emplace(entry.at("SignalId").get<uint16_t>(), entry);
  }
  return entries;
}

json Upload(const json& device) { return json{{"Device", device}}; }

// One-entry upload of the schema entry `id` of the integrated motor controller with `value`.
json UploadOf(uint16_t id, double value, std::string type = {}) {
  ConfigSchema schema = *GetConfigSchema("ferrik q");
  for (auto& group : schema) {
    for (auto& entry : group.Configs) {
      if (entry.SignalId != id) continue;
      entry.Value = value;
      if (!type.empty()) entry.Type = type;
      ConfigSchema one{group};
      one[0].Configs = {entry};
      return Upload(one);
    }
  }
  ADD_FAILURE() << "no entry " << id;
  return {};
}

TEST(ValuesToJson, StatusAndWhatIsLeftInTheOutput) {
  {
    json out = kUntouched;
    ConfigByteArray block = BlockOfBytes({19, 0, 0});
    EXPECT_EQ(ConfigSchema::ValuesToJson("ferrik q", block, out), StatusCode::InvalidParamValue);
    EXPECT_EQ(out, kUntouched);
  }
  {
    json out = kUntouched;
    EXPECT_EQ(ConfigSchema::ValuesToJson("ferrik q", RecordBlock({}), out), StatusCode::OK);
    EXPECT_EQ(out, json::array());
  }
  {
    // A wrong format version still translates the records.
    json out = kUntouched;
    EXPECT_EQ(ConfigSchema::ValuesToJson("ferrik q", RecordBlock({{kInverted, 1}}, 18), out),
              StatusCode::FirmwareVersNotCompatible);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["Configs"][0]["Name"], "Inverted");
    EXPECT_EQ(out[0]["Configs"][0]["Value"], 1.0);
  }
  for (const uint8_t version : {19, 18}) {
    json out = kUntouched;
    EXPECT_EQ(ConfigSchema::ValuesToJson("ferrik z", RecordBlock({{kInverted, 1}}, version), out),
              StatusCode::InvalidDeviceModel);
    EXPECT_EQ(out, kUntouched);
  }
}

TEST(ValuesToJson, ModelTextIsLowerCasedAndOnlyRecordedEntriesRemain) {
  json out;
  ASSERT_EQ(ConfigSchema::ValuesToJson("Ferrik Q", RecordBlock({{kDeadband, Bits(0.125f)}, {9999, 5}}), out), 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["Name"], "Motor Output");
  ASSERT_EQ(out[0]["Configs"].size(), 1u);
  EXPECT_EQ(out[0]["Configs"][0]["SignalId"], kDeadband);
  EXPECT_EQ(out[0]["Configs"][0]["Value"], 0.125);
}

TEST(ValuesToJson, RecordsWithinTheLengthFirstOneWins) {
  // 15 bytes: one record and five bytes that do not make another.
  ConfigByteArray block = RecordBlock({{kInverted, 1}, {kRemoteSensorId, 7}});
  block.length = 15;
  json out;
  ASSERT_EQ(ConfigSchema::ValuesToJson("ferrik q", block, out), 0);
  auto entries = EntriesOf(out);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at(kInverted)["Value"], 1.0);

  ASSERT_EQ(ConfigSchema::ValuesToJson("ferrik q", RecordBlock({{kInverted, 0}, {kInverted, 1}}), out), 0);
  EXPECT_EQ(EntriesOf(out).at(kInverted)["Value"], 0.0);

  // A length beyond the array is read as the array's size, never past it.
  block = RecordBlock({{kInverted, 1}});
  block.length = 1u << 20;
  ASSERT_EQ(ConfigSchema::ValuesToJson("ferrik q", block, out), 0);
  EXPECT_EQ(EntriesOf(out).at(kInverted)["Value"], 1.0);
}

TEST(RawValues, DecodeAndEncodeByType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Decode {
    uint32_t raw;
    const char* type;
    double value;
  } decodes[] = {
      {0xFFFFFFFF, "InvertedValue", 4294967295.0}, {0xFFFFFFFF, "int", -1.0}, {2, "bool", 1.0}, {0, "bool", 0.0},
      {Bits(1.5f), "double", 1.5},                 {5, "", 5.0},             {Bits(1.5f), "Double", static_cast<double>(Bits(1.5f))},
  };
  for (const Decode& row : decodes) {
    EXPECT_EQ(ConfigSchema::DecodeRawValue(row.raw, row.type), row.value) << row.type << " " << row.raw;
  }
  struct Encode {
    double value;
    const char* type;
    uint32_t raw;
  } encodes[] = {
      {0.1, "double", Bits(0.1f)},
      {1e39, "double", Bits(std::numeric_limits<float>::infinity())},
      {-1e39, "double", Bits(-std::numeric_limits<float>::infinity())},
      {3.4028235e38, "double", Bits(std::numeric_limits<float>::max())},  // above the largest float, rounds to it
      {-1.9, "int", 0xFFFFFFFF},
      {3e10, "int", 2147483647},
      {-3e10, "int", 0x80000000},
      {nan, "int", 0},
      {-1.0, "bool", 0},
      {5e9, "bool", 0xFFFFFFFF},
      {nan, "bool", 0},
      {1.0, "bool", 1},
      {2.7, "InvertedValue", 2},
      {4294967295.0, "InvertedValue", 2147483647},
  };
  for (const Encode& row : encodes) {
    EXPECT_EQ(ConfigSchema::EncodeRawValue(row.value, row.type), row.raw) << row.type << " " << row.value;
  }
}

TEST(JsonToValues, OneEntryGivesTheTenByteBlock) {
  ConfigByteArray block = RecordBlock({});
  block.bytes[10] = 0xAB;  // beyond the new length: left as it was
  ASSERT_EQ(ConfigSchema::JsonToValues("", UploadOf(kInverted, 1.0), block), StatusCode::OK);
  EXPECT_EQ(BytesOf(block), (std::vector<uint8_t>{0x13, 0, 0, 0, 0x6D, 0x07, 1, 0, 0, 0}));
  EXPECT_EQ(block.bytes[10], 0xAB);
}

TEST(JsonToValues, RefusedUploadsLeaveTheBlockAlone) {
  json noSignalName = UploadOf(kInverted, 1.0);
  noSignalName["Device"][0]["Configs"][0].erase("SignalName");
  json wrappedId = UploadOf(kInverted, 1.0);
  wrappedId["Device"][0]["Configs"][0]["SignalId"] = 67437;  // would wrap onto 1901
  json nonFinite = UploadOf(kDeadband, 0.0);
  nonFinite["Device"][0]["Configs"][0]["Value"] = nullptr;  // how a non-finite value dumps
  struct Case {
    const char* what;
    json document;
    int32_t status;
  } cases[] = {
      {"empty Device", Upload(json::array()), StatusCode::InvalidParamValue},
      {"group without entries", Upload(json::array({json::parse(R"({"Name":"","Summary":"","Description":"",
         "Ordinal":0,"Configs":[]})")})), StatusCode::InvalidParamValue},
      {"no Device", json{{"Devices", json::array()}}, StatusCode::InvalidJson},
      {"not an object", json::array(), StatusCode::InvalidJson},
      {"entry without SignalName", noSignalName, StatusCode::InvalidJson},
      {"16-bit SignalId out of range", wrappedId, StatusCode::InvalidJson},
      {"null Value", nonFinite, StatusCode::InvalidJson},
  };
  for (const Case& c : cases) {
    ConfigByteArray block = RecordBlock({{1, 2}});
    const auto before = BytesOf(block);
    EXPECT_EQ(ConfigSchema::JsonToValues("", c.document, block), c.status) << c.what;
    EXPECT_EQ(BytesOf(block), before) << c.what;
  }
}

// An entry typed otherwise than the model's schema types its number would be written as the
// other type's bits (a current limit of 60 typed "int" became 8.4e-44 A): every mistyped
// entry, whatever kind of value it is, is refused before anything is written, and the same
// entry under its schema type is taken. A number the schema does not know keeps its type.
TEST(JsonToValues, AnEntryTypedOtherwiseThanTheSchemaIsRefused) {
  const struct {
    uint16_t id;
    const char* kind;
    double value;
  } entries[] = {
      {kDeadband, "double", 0.25}, {kRemoteSensorId, "int", 3.0}, {kInverted, "InvertedValue", 1.0},
      {kStatorLimitEn, "bool", 1.0}};
  const char* types[] = {"double", "int", "bool", "InvertedValue", "NeutralModeValue"};
  for (const auto& e : entries) {
    for (const char* type : types) {
      SCOPED_TRACE(std::string(e.kind) + " typed " + type);
      ConfigByteArray block = RecordBlock({{1, 2}});
      const auto before = BytesOf(block);
      const StatusCode status = ConfigSchema::JsonToValues("Ferrik Q", UploadOf(e.id, e.value, type), block);
      if (std::string(type) == e.kind) {
        EXPECT_EQ(status, StatusCode::OK);
        EXPECT_EQ(RecordsOf(block).size(), 1u);
      } else {
        EXPECT_EQ(status, StatusCode::InvalidParamValue);
        EXPECT_EQ(BytesOf(block), before);
      }
    }
  }
  json unknown = UploadOf(kDeadband, 60.0, "int");
  unknown["Device"][0]["Configs"][0]["SignalId"] = 1781;  // a status signal: no entry of the schema
  ConfigByteArray block;
  ASSERT_EQ(ConfigSchema::JsonToValues("ferrik q", unknown, block), StatusCode::OK);
  EXPECT_EQ(RecordsOf(block), (std::vector<std::pair<uint16_t, uint32_t>>{{1781, 60}}));
}

// A block holds 682 records; more would drop settings unseen, so the upload is refused.
TEST(JsonToValues, MoreRecordsThanABlockHoldsIsAnError) {
  json upload = UploadOf(kInverted, 1.0);
  json& entries = upload["Device"][0]["Configs"];
  const json entry = entries[0];
  while (entries.size() < 682) entries.push_back(entry);
  ConfigByteArray block;
  ASSERT_EQ(ConfigSchema::JsonToValues("", upload, block), StatusCode::OK);
  EXPECT_EQ(block.length, 4096u);
  EXPECT_EQ(RecordsOf(block).size(), 682u);

  while (entries.size() < 700) entries.push_back(entry);
  ConfigByteArray untouched = RecordBlock({{1, 2}});
  EXPECT_EQ(ConfigSchema::JsonToValues("", upload, untouched), StatusCode::InvalidParamValue);
  EXPECT_EQ(RecordsOf(untouched), (std::vector<std::pair<uint16_t, uint32_t>>{{1, 2}}));
}

// The writing action: upload -> block -> device -> read-back block -> JSON -> comparison.
bool WriteAndCompare(const json& upload, uint32_t deviceRaw) {
  ConfigByteArray block;
  EXPECT_EQ(ConfigSchema::JsonToValues("", upload, block), 0);
  const uint16_t id = upload["Device"][0]["Configs"][0]["SignalId"];
  json readBack;
  EXPECT_EQ(ConfigSchema::ValuesToJson("ferrik q", RecordBlock({{id, deviceRaw}}), readBack), 0);
  return ConfigSchema::JsonValuesMatch(upload, readBack);
}

TEST(JsonValuesMatch, ReadBackComparison) {
  // An integer uploaded as 2.7 is written as 2 and still matches its read-back.
  EXPECT_TRUE(WriteAndCompare(UploadOf(kRemoteSensorId, 2.7), 2));
  EXPECT_FALSE(WriteAndCompare(UploadOf(kRemoteSensorId, 2.0), 3));
  EXPECT_FALSE(WriteAndCompare(UploadOf(kDeadband, 0.5), Bits(2.0f)));
  EXPECT_TRUE(WriteAndCompare(UploadOf(kDeadband, 0.1), Bits(0.1f)));
  // A double entry is compared to the last place: 0.25 against 0.24 used to pass within 1.0.
  EXPECT_FALSE(WriteAndCompare(UploadOf(kDeadband, 0.25), Bits(0.24f)));
  EXPECT_TRUE(WriteAndCompare(UploadOf(kDeadband, 0.25), Bits(std::nextafter(0.25f, 1.0f))));
  EXPECT_FALSE(WriteAndCompare(UploadOf(kDeadband, 0.25), Bits(std::nextafter(std::nextafter(0.25f, 1.0f), 1.0f))));
  EXPECT_TRUE(WriteAndCompare(UploadOf(kStatorLimitEn, 1.0), 1));
  EXPECT_FALSE(WriteAndCompare(UploadOf(kStatorLimitEn, 0.0), 1));
  EXPECT_TRUE(WriteAndCompare(UploadOf(kInverted, 1.0), 1));
  EXPECT_FALSE(WriteAndCompare(UploadOf(kInverted, 1.0), 0));
}

TEST(JsonValuesMatch, MissingEntriesNaNAndMalformedDocuments) {
  json readBack;
  ASSERT_EQ(ConfigSchema::ValuesToJson("ferrik q", RecordBlock({{kInverted, 1}, {kDeadband, 0}}), readBack), 0);
  EXPECT_TRUE(ConfigSchema::JsonValuesMatch(UploadOf(kInverted, 1.0), readBack));  // read-back may hold more
  EXPECT_FALSE(ConfigSchema::JsonValuesMatch(UploadOf(kRemoteSensorId, 0.0), readBack));
  EXPECT_TRUE(ConfigSchema::JsonValuesMatch(Upload(json::array()), readBack));
  EXPECT_FALSE(ConfigSchema::JsonValuesMatch(json::object(), readBack));
  EXPECT_FALSE(ConfigSchema::JsonValuesMatch(UploadOf(kInverted, 1.0), json{{"Device", readBack}}));

  // A NaN on one side only is a difference (a NaN difference used to count as a match).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  json nanReadBack = readBack;
  for (json& entry : nanReadBack[0]["Configs"]) entry["Value"] = nan;
  EXPECT_FALSE(ConfigSchema::JsonValuesMatch(UploadOf(kDeadband, 0.0), nanReadBack));
  EXPECT_FALSE(ConfigSchema::JsonValuesMatch(UploadOf(kInverted, 1.0), nanReadBack));
  EXPECT_TRUE(ConfigSchema::JsonValuesMatch(UploadOf(kDeadband, nan), nanReadBack));
  EXPECT_FALSE(ConfigSchema::JsonValuesMatch(UploadOf(kDeadband, nan), readBack));
}

// A non-finite single-precision value has no JSON number: it is written as null, and an upload
// that carries it back is refused as malformed rather than guessed at.
TEST(ValuesToJson, NonFiniteDoubleDumpsAsNullAndIsNotUploadable) {
  json out;
  ASSERT_EQ(ConfigSchema::ValuesToJson("ferrik q", RecordBlock({{kDeadband, 0x7F800000}}), out), 0);
  const json wire = json::parse(out.dump());
  EXPECT_TRUE(wire[0]["Configs"][0]["Value"].is_null());
  ConfigByteArray block;
  EXPECT_EQ(ConfigSchema::JsonToValues("", Upload(wire), block), StatusCode::InvalidJson);
}

// A valid raw word of an entry: what the device can hold and the schema can show again.
uint32_t RandomValidRaw(const kyvo::vireon::diagnostics::ConfigSchemaEntry& entry, std::mt19937& random) {
  if (entry.Type == "bool") return random() & 1u;
  if (entry.Type == "int") return static_cast<uint32_t>(random());
  if (entry.Type == "double") {
    for (;;) {
      const auto bits = static_cast<uint32_t>(random());
      if (std::isfinite(std::bit_cast<float>(bits))) return bits;
    }
  }
  return entry.EnumValues.at(random() % entry.EnumValues.size()).Value;
}

TEST(ConfigValuesProperty, RandomBlocksThroughJsonReproduceEveryRawValue) {
  std::mt19937 random(46);
  for (const char* model : {"ferrik q", "rotalis", "ostrel 2", "ferrik qe", "farsel", "pindra", "glowen"}) {
    const ConfigSchema schema = *GetConfigSchema(model);
    for (int round = 0; round < 40; ++round) {
      std::vector<std::pair<uint16_t, uint32_t>> records;
      for (const auto& group : schema) {
        for (const auto& entry : group.Configs) records.emplace_back(entry.SignalId, RandomValidRaw(entry, random));
      }
      std::shuffle(records.begin(), records.end(), random);
      const std::map<uint16_t, uint32_t> expected(records.begin(), records.end());

      json out;
      ASSERT_EQ(ConfigSchema::ValuesToJson(model, RecordBlock(records), out), 0) << model;
      const json upload = Upload(json::parse(out.dump()));  // as the desktop tool sends it back
      ConfigByteArray block;
      ASSERT_EQ(ConfigSchema::JsonToValues(model, upload, block), 0) << model;
      const auto written = RecordsOf(block);
      ASSERT_EQ(written.size(), expected.size()) << model;
      for (const auto& [id, raw] : written) {
        EXPECT_EQ(raw, expected.at(id)) << model << " signal " << id << " round " << round;
      }
      json readBack;
      ASSERT_EQ(ConfigSchema::ValuesToJson(model, block, readBack), 0);
      EXPECT_TRUE(ConfigSchema::JsonValuesMatch(upload, readBack)) << model;
    }
  }
}

}  // namespace
