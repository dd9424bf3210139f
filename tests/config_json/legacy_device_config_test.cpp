#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/motor_controller_group.h"
#include "platform/status_code.h"

namespace {

using nlohmann::json;
using kyvo::vireon::StatusCode;
using kyvo::vireon::diagnostics::ConfigByteArray;
using kyvo::vireon::diagnostics::ReadBlockWord;
using namespace kyvo::vireon::diagnostics::config2;

// Stand-in for a simulated legacy motor controller's configuration record services, as the
// diagnostic dispatcher calls them: the read answers the first min(capacity, 356) bytes of the
// 356-byte record; the write takes a leading service byte and then a record, refuses a short one
// (-1 empty, -2 up to 352 bytes) and one whose version byte is not 2 (-3), and otherwise
// overwrites the stored record with the bytes received.
class LegacyMotorControllerRecord {
 public:
  static constexpr size_t kRecordSize = 356;

  LegacyMotorControllerRecord() {
    // What such a device holds after a robot program configured it.
    Put(0, 2);                                 // version
    Put(1, 1);                                 // neutral mode: brake
    Put(8, 1023);                              // peak forward output
    Put(9, 512);                               // nominal forward output
    Put(10, static_cast<uint32_t>(-1023));     // peak reverse output
    Put(11, static_cast<uint32_t>(-256));      // nominal reverse output
    Put(12, 11 * 256);                         // compensation: 11 V
    Put(13, 100);                              // velocity measurement period
    Put(14, 64);                               // velocity measurement window
    Put(28, 40);                               // peak current limit
    Put(29, 10);                               // peak current duration
    Put(30, 30);                               // continuous current limit
    Put(31, 20);                               // open-loop ramp rate
    Put(34, 2097152);                          // slot 0 kP 0.5
    Put(37, static_cast<uint32_t>(-4194304));  // slot 0 kF -1.0
    Put(41, 1023);                             // slot 0 peak output
    Put(42, 1);                                // slot 0 loop period 1 ms
    Put(73, 0);                                // stop on a missing remote sensor
    Put(75, 800);                              // cruise velocity
    Put(76, 1600);                             // acceleration
  }

  int32_t ConfigRead(std::vector<uint8_t>& reply, size_t capacity) const {
    reply.assign(record_.begin(), record_.begin() + std::min(capacity, kRecordSize));
    return 0;
  }

  int32_t ConfigWrite(const std::vector<uint8_t>& request) {
    if (request.empty()) return -1;
    if (request.size() <= 352) return -2;
    std::array<uint8_t, kRecordSize> record = record_;
    std::copy(request.begin() + 1, request.begin() + std::min(request.size(), kRecordSize + 1), record.begin());
    if (record[0] != 2) return -3;
    record_ = record;
    return 0;
  }

  const std::array<uint8_t, kRecordSize>& Record() const { return record_; }

 private:
  void Put(size_t word, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) record_[4 * word + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  std::array<uint8_t, kRecordSize> record_{};
};

constexpr uint8_t kConfigWriteService = 0xC4;
constexpr size_t kReplyCapacity = 1899;

// The diagnostics back end's read of a device's block.
ConfigByteArray ReadDeviceBlock(const LegacyMotorControllerRecord& device) {
  std::vector<uint8_t> reply;
  EXPECT_EQ(device.ConfigRead(reply, kReplyCapacity), 0);
  ConfigByteArray block;
  std::memcpy(block.bytes, reply.data(), reply.size());
  block.length = static_cast<uint32_t>(reply.size());
  return block;
}

int32_t WriteDeviceBlock(LegacyMotorControllerRecord& device, const ConfigByteArray& block) {
  std::vector<uint8_t> request = {kConfigWriteService};
  request.insert(request.end(), block.bytes, block.bytes + block.length);
  return device.ConfigWrite(request);
}

json& ValuesOf(json& document, const std::string& type, int ordinal = 0) {
  for (json& group : document["Configs"]) {
    if (group["Type"] == type && group["Ordinal"] == ordinal) return group["Values"];
  }
  throw std::runtime_error("no group " + type);
}

TEST(LegacyMotorControllerDevice, BlockTranslatesToTheDocumentAndBack) {
  LegacyMotorControllerRecord device;
  const ConfigByteArray block = ReadDeviceBlock(device);
  ASSERT_EQ(block.length, 356u);

  json document;
  ASSERT_EQ(ConfigBytesToJson("ferrik b", block, document), StatusCode::OK);
  EXPECT_EQ(ValuesOf(document, "MotorOutputGroup")["Peak Reverse Output"], -1.0);
  // A ramp shows in whole milliseconds: 1023 / (20 * 100) s.
  EXPECT_DOUBLE_EQ(ValuesOf(document, "MotorOutputGroup")["Open Loop Ramp"].get<double>(), 0.511);
  EXPECT_EQ(ValuesOf(document, "VoltageCompGroup")["Voltage Compensation Saturation"], 11.0);
  EXPECT_EQ(ValuesOf(document, "SlotGroup", 0)["kF"], -1.0);
  EXPECT_EQ(ValuesOf(document, "CurrentLimitGroup")["Continuous Current Limit"], 30.0);

  // The unchanged document writes the device's own record back, byte for byte.
  const auto before = device.Record();
  ConfigByteArray unchanged;
  ASSERT_EQ(JsonToConfigBytes("ferrik b", document, unchanged), StatusCode::OK);
  ASSERT_EQ(WriteDeviceBlock(device, unchanged), 0);
  EXPECT_EQ(device.Record(), before);

  // An edited document, as the configuration write action runs it: upload, write, read back,
  // compare.
  json edited = document;
  ValuesOf(edited, "SlotGroup", 2)["kP"] = 1.25;
  ValuesOf(edited, "MotorOutputGroup")["Nominal Forward Output"] = 0.25;
  ValuesOf(edited, "MotionProfileGroup")["Trajectory Interpolation Enable"] = false;
  ConfigByteArray upload;
  ASSERT_EQ(JsonToConfigBytes("ferrik b", edited, upload), StatusCode::OK);
  ASSERT_EQ(WriteDeviceBlock(device, upload), 0);
  json readBack;
  ASSERT_EQ(ConfigBytesToJson("ferrik b", ReadDeviceBlock(device), readBack), StatusCode::OK);
  EXPECT_TRUE(CompareConfigJson(readBack, edited));
  EXPECT_FALSE(CompareConfigJson(readBack, document));
  EXPECT_EQ(ValuesOf(readBack, "SlotGroup", 2)["kP"], 1.25);
  EXPECT_EQ(ReadBlockWord(ReadDeviceBlock(device), 0x138), 1u);

  // The self-test report's decode of the same block.
  MotorControllerGroup report;
  ASSERT_EQ(report.FromConfigBytes(ReadDeviceBlock(device)), StatusCode::OK);
  EXPECT_EQ(report.motorOutput.peakForwardOutput, 1.0);
  EXPECT_EQ(report.motorOutput.nominalForwardOutput, 256.0 / 1023.0);
  EXPECT_EQ(report.motorOutput.peakReverseOutput, -1.0);
  EXPECT_EQ(report.motorOutput.nominalReverseOutput, -256.0 / 1023.0);
}

TEST(LegacyMotorControllerDevice, GandelDocumentKeepsCurrentLimitWordsAtZero) {
  // The "gandel b" document has no current-limit group, so its upload writes those words as 0.
  LegacyMotorControllerRecord device;
  json document;
  ASSERT_EQ(ConfigBytesToJson("gandel b", ReadDeviceBlock(device), document), StatusCode::OK);
  ConfigByteArray upload;
  ASSERT_EQ(JsonToConfigBytes("gandel b", document, upload), StatusCode::OK);
  ASSERT_EQ(WriteDeviceBlock(device, upload), 0);
  json readBack;
  ASSERT_EQ(ConfigBytesToJson("gandel b", ReadDeviceBlock(device), readBack), StatusCode::OK);
  EXPECT_TRUE(CompareConfigJson(readBack, document));
  EXPECT_EQ(ReadBlockWord(ReadDeviceBlock(device), 0x070), 0u);
}

}  // namespace
