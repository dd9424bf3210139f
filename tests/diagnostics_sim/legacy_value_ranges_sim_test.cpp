// Legacy configuration uploads with values outside the range their group gives them, through the
// desktop tool's "setconfig" on the simulated legacy motor controller and follower, over HTTP on
// the loopback address. Such a value used to be written as another one (a deadband of -0.1 held
// as 0.1505, the byte of its word wrapped; a loop period of 1000 as 64) and answered -132; it is
// refused with -1002 before anything is written, and the answer names the value and its range.
// The ends of every range are taken; a number no document can hold is answered as unreadable.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "schema_documents.h"
#include "sim_server_fixture.h"

namespace kyvo::test {
namespace legacy_value_ranges {

using vireon::platform::DeviceType;
using nlohmann::json;

struct LegacyModel {
  DeviceType type;
  const char* model;
  const char* queryModel;
  bool hasCurrentLimit;
  // Numbers of their own, one for each test: the legacy plug-ins keep a device for the whole
  // program and refuse its number again (62 at most).
  int outsideNumber;
  int endsNumber;
  int tooLargeNumber;
  int heldOtherwiseNumber;
};

const LegacyModel kModels[] = {
    {DeviceType::FerrikB, "Ferrik B", "Ferrik+B", true, 54, 56, 58, 60},
    {DeviceType::GandelB, "Gandel B", "Gandel+B", false, 55, 57, 59, 61},
};

void PrintTo(const LegacyModel& m, std::ostream* out) { *out << m.model; }

// One value outside its range, the range the answer names, and the range's two ends, which
// are taken (for an enumeration its first and last value).
struct OutsideRow {
  const char* group;
  const char* key;
  json value;
  const char* range;
  double least;
  double most;
  bool currentLimitOnly = false;
};

const std::vector<OutsideRow>& OutsideRows() {
  static const std::vector<OutsideRow> rows = {
      // The deadband's word is kept in a byte as the word plus 1: -0.1 was held as 0.1505.
      {"Motor Output", "Neutral Deadband", -0.1, "0 to 0.248289", 0.0, 0.248289},
      {"Motor Output", "Neutral Deadband", 0.3, "0 to 0.248289", 0.0, 0.248289},
      {"Motor Output", "Neutral Deadband", 0.9, "0 to 0.248289", 0.0, 0.248289},
      {"Motor Output", "Neutral Mode", 7, "0 to 1", 0.0, 1.0},
      {"Motor Output", "Peak Reverse Output", 0.5, "-1 to 0", -1.0, 0.0},
      {"Motor Output", "Peak Forward Output", 1.9, "0 to 1", 0.0, 1.0},
      {"Motor Output", "Open Loop Ramp", 20.0, "0, or 0.001 to 10.23", 0.001, 10.23},
      {"Closed Loop", "Closed Loop Ramp", 0.0005, "0, or 0.001 to 10.23", 0.001, 10.23},
      {"Slot 0", "Loop Period Ms", 1000, "1 to 64", 1.0, 64.0},
      {"Slot 1", "Loop Period Ms", 0, "1 to 64", 1.0, 64.0},
      {"Slot 0", "kP", -1.0, "0 to 1023.9999998", 0.0, 1023.9999998},
      {"Slot 2", "kF", 600.0, "-511.9999998 to 511.9999998", -511.9999998, 511.9999998},
      {"Slot 3", "I Zone", 70000, "0 to 65535", 0.0, 65535.0},
      {"Closed Loop", "PID 0 Primary Sensor Coefficient", 0.0, "1.52588e-05 to 1", 1.52588e-05, 1.0},
      {"Hardware Limit Switches", "Limit Forward Device ID", 256, "0 to 255", 0.0, 255.0},
      {"Hardware Limit Switches", "Limit Reverse", -1, "0 to 15", 0.0, 15.0},
      {"Kinetra", "Curve Strength", 9, "0 to 8", 0.0, 8.0},
      {"Voltage Comp", "Voltage Compensation Saturation", 300.0, "0 to 255.996", 0.0, 255.996},
      {"Advanced Sensor and Meas", "Velocity Window", 3, "1, 2, 4, 8, 16, 32 or 64", 1.0, 64.0},
      {"Advanced Sensor and Meas", "Pulse Width Edges Per Rotation", 0, "1 to 256", 1.0, 256.0},
      {"Current Limit", "Peak Current Limit", 300, "1 to 255", 1.0, 255.0, true},
      // A number wider than 32 bits was cut to its low word: 2^32 + 1 was held as 1 (brake).
      {"Motor Output", "Neutral Mode", 4294967297LL, "0 to 1", 0.0, 1.0},
  };
  return rows;
}

class LegacyValueRangesSimTest : public DiagnosticsSimTest, public ::testing::WithParamInterface<LegacyModel> {
 protected:
  void StartAt(int number) {
    number_ = number;
    ASSERT_EQ(Engine().CreateDevice(GetParam().type, number_), 0);
    StartServer();
    ASSERT_FALSE(WaitListed(GetParam().model, number_).is_null());
  }
  std::string DeviceQuery() const { return std::string("model=") + GetParam().queryModel + "&canbus=&id=" + std::to_string(number_); }
  std::string Query(const std::string& action) const { return "action=" + action + "&" + DeviceQuery(); }
  json Held() { return HeldConfig(DeviceQuery()); }
  json Upload(const std::string& text) { return UploadConfig(DeviceQuery(), text); }
  static json& Value(json& document, const std::string& group, const std::string& key) {
    for (json& g : document["Configs"]) {
      if (g["Name"] == group) return g["Values"][key];
    }
    ADD_FAILURE() << "no group " << group << " in " << document.dump();
    static json none;
    return none = nullptr;
  }

  int number_ = 0;
};

TEST_P(LegacyValueRangesSimTest, AValueOutsideItsRangeIsRefusedAndNothingIsWritten) {
  ASSERT_NO_FATAL_FAILURE(StartAt(GetParam().outsideNumber));
  const json original = Held();
  ASSERT_TRUE(original.contains("Configs")) << original.dump();
  for (const OutsideRow& row : OutsideRows()) {
    if (row.currentLimitOnly && !GetParam().hasCurrentLimit) continue;
    SCOPED_TRACE(std::string(row.group) + " / " + row.key + " = " + row.value.dump());
    json document = original;
    Value(document, row.group, row.key) = row.value;
    const json reply = Upload(document.dump());
    EXPECT_EQ(reply["GeneralReturn"]["Error"], -1002) << reply.dump();
    const std::string message = reply.value("ConfigMessage", "");
    EXPECT_NE(message.find(std::string("\"") + row.key + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(" " + row.value.dump() + ","), std::string::npos) << message;
    EXPECT_NE(message.find(std::string(row.range) + ";"), std::string::npos) << message;
    EXPECT_EQ(Held(), original) << "nothing was written";
  }
}

// Every range's ends, as the answers name them, are taken and held: first all the lower ends at
// once, then all the upper ones.
TEST_P(LegacyValueRangesSimTest, TheEndsOfEveryRangeAreTaken) {
  ASSERT_NO_FATAL_FAILURE(StartAt(GetParam().endsNumber));
  const json original = Held();
  ASSERT_TRUE(original.contains("Configs")) << original.dump();
  for (const bool upper : {false, true}) {
    SCOPED_TRACE(upper ? "upper ends" : "lower ends");
    json document = original;
    for (const OutsideRow& row : OutsideRows()) {
      if (row.currentLimitOnly && !GetParam().hasCurrentLimit) continue;
      Value(document, row.group, row.key) = upper ? row.most : row.least;
    }
    const json reply = Upload(document.dump());
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    EXPECT_FALSE(reply.contains("ConfigMessage")) << reply.dump();
    json held = Held();
    EXPECT_EQ(reply["Device"], held);
    if (upper) {
      EXPECT_EQ(Value(held, "Motor Output", "Neutral Deadband"), 254.0 / 1023.0);
      EXPECT_EQ(Value(held, "Slot 0", "Loop Period Ms"), 64);
    } else {
      EXPECT_EQ(Value(held, "Motor Output", "Neutral Deadband"), 0.0);
      EXPECT_EQ(Value(held, "Slot 0", "Loop Period Ms"), 1);
    }
  }
}

// A number beyond what a double holds (kP 1e400) is answered as a document that cannot be read,
// with a message that names it, and nothing is written; it used to be answered -1100, "General
// Error Occurred.", with nothing to say what (the schema upload alike).
TEST_P(LegacyValueRangesSimTest, ANumberNoDocumentCanHoldIsNamed) {
  ASSERT_NO_FATAL_FAILURE(StartAt(GetParam().tooLargeNumber));
  const json original = Held();
  ASSERT_TRUE(original.contains("Configs")) << original.dump();
  json document = original;
  Value(document, "Slot 0", "kP") = 0.125;
  std::string text = document.dump();
  const size_t at = text.find("\"kP\":0.125");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 10, "\"kP\":1e400");
  const json reply = Upload(text);
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -700) << reply.dump();
  EXPECT_TRUE(reply.contains("Device") && reply["Device"].is_null()) << reply.dump();
  EXPECT_NE(reply.value("ConfigMessage", "").find("1e400"), std::string::npos) << reply.dump();
  EXPECT_EQ(Held(), original) << "nothing was written";
  // The schema upload reads its text the same way.
  const json v2 = Ask(Post(Query("setconfigv2"), text));
  EXPECT_EQ(v2["GeneralReturn"]["Error"], -700) << v2.dump();
  EXPECT_NE(v2.value("ConfigMessage", "").find("1e400"), std::string::npos) << v2.dump();
}

// Each value within its range, the device may still hold one otherwise because of another: a
// velocity period of 150 leaves room for a window of 16 at most. That is answered -132 with what
// the device then holds.
TEST_P(LegacyValueRangesSimTest, AValueHeldOtherwiseBecauseOfAnotherIsAMismatch) {
  ASSERT_NO_FATAL_FAILURE(StartAt(GetParam().heldOtherwiseNumber));
  const json original = Held();
  ASSERT_TRUE(original.contains("Configs")) << original.dump();
  json document = original;
  Value(document, "Advanced Sensor and Meas", "Velocity Period") = 150;
  Value(document, "Advanced Sensor and Meas", "Velocity Window") = 64;
  const json reply = Upload(document.dump());
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -132) << reply.dump();
  json held = Held();
  EXPECT_EQ(reply["Device"], held);
  EXPECT_EQ(Value(held, "Advanced Sensor and Meas", "Velocity Period"), 150);
  EXPECT_EQ(Value(held, "Advanced Sensor and Meas", "Velocity Window"), 16);
}

INSTANTIATE_TEST_SUITE_P(BothLegacyMotorModels, LegacyValueRangesSimTest, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<LegacyModel>& info) {
                           return std::string(info.param.queryModel).replace(6, 1, "");
                         });

}  // namespace legacy_value_ranges
}  // namespace kyvo::test
