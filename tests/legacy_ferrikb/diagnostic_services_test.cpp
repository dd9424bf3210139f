// The legacy motor controller's diagnostic services, asked by the kit's own ISO 15765-2
// transport over the simulated bus (the engine runs on its thread, as in a robot program),
// and the transport endpoint's channels and busy rule seen through raw frames.
#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_groups.h"
#include "diagnostics/config2/motor_controller_group.h"
#include "firmware_control.h"
#include "legacy_device_fixture.h"
#include "platform/can/iso15765.h"
#include "platform/can/network_state_manager.h"
#include "platform/status_code.h"
#include "sim/sim_engine.h"
#include "sim_firmware.h"
#include "support/threaded_engine_fixture.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

namespace can = vireon::platform::can;
namespace fw = simdevices::ferrikb::SimFirmware;
using DiagBytes = std::vector<uint8_t>;

constexpr uint32_t kDiagDevice = 5;
constexpr uint32_t kMainRequest = 0x0204FC00 | kDiagDevice;
constexpr uint32_t kMainAnswer = 0x0204FC40 | kDiagDevice;
constexpr uint32_t kSecondaryRequest = 0x0204F400 | kDiagDevice;
constexpr uint32_t kSecondaryAnswer = 0x0204F440 | kDiagDevice;

class FerrikBDiagnosticsTest : public ThreadedEngineTest {
 protected:
  void SetUp() override {
    ThreadedEngineTest::SetUp();
    ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, static_cast<int32_t>(kDiagDevice)), 0);
  }

  // One request and its answer (empty when none came within the time-out).
  DiagBytes Ask(const DiagBytes& request, uint32_t requestId = kMainRequest, uint32_t answerId = kMainAnswer) {
    answer_.clear();
    task_.Transport() = can::Iso15765("", rx_.data(), rx_.size(), 0, answerId, requestId, 0, answerId, 0x1FFFFFFF);
    if (task_.Send(request.data(), static_cast<uint32_t>(request.size()), false) != 0) return {};
    if (task_.WaitForRx(10000) != 0) return {};
    return answer_;
  }
  // The same, asked again while no answer comes: a transfer of a whole record gives up when
  // either side's thread is starved past the transport's time-outs, as on a loaded machine, and
  // a busy one starves them again and again. Asked until an answer comes or a minute has passed,
  // far beyond any load: only a device that never answers ends it empty. Only for requests that
  // can be repeated without changing what they do.
  DiagBytes AskAgainIfLost(const DiagBytes& request) {
    return AskedAgainUntil([&] { return Ask(request); }, [](const DiagBytes& answer) { return !answer.empty(); });
  }
  // Stops the engine's thread, so the device's state can be read.
  static simdevices::ferrikb::SimDeviceState& Stopped() {
    Engine().SetThreadEnabled(false);
    auto* device = simdevices::ferrikb::FindFerrikBDevice(kDiagDevice);
    fw::SelectInstance(device);
    return *device;
  }

  std::vector<uint8_t> rx_ = std::vector<uint8_t>(4095);
  DiagBytes answer_;
  can::IsoTask task_{100, [this](const char*, uint32_t, uint8_t* d, uint64_t n) { answer_.assign(d, d + n); }};
};

TEST_F(FerrikBDiagnosticsTest, ShortServicesAnswerByteExactly) {
  struct Case {
    DiagBytes request;
    DiagBytes answer;
  };
  const Case cases[] = {
      {{0xB5}, {0xF5, 0x01}},
      {{0xB8}, {0xF8}},
      {{0xBB}, {0xFB, 0x01, 0x6B, 0x00, 0x00, 0x00}},
      {{0x11}, {0x51}},
      {{0xBC}, {0xFC}},
      {{0xB9}, {0xF9}},
      {{0xBD}, {0x7F, 0xBD, 0x0A}},
      {{0xBD, 0x02}, {0x7F, 0xBD, 0x11}},
      {{0xBD, 0x04}, {0x7F, 0xBD, 0x03}},
      {{0xBD, 0x03, 0x0A}, {0x7F, 0xBD, 0x05}},
      {{0xBD, 0x03, 0x3F, 0x2D}, {0x7F, 0xBD, 0x01}},
      {{0xBF, 0x00}, {0x7F, 0xBF, 0xF6}},
      {{0xC1, 0x00}, {0x7F, 0xC1, 0xF6}},
      {{0xC2, 0x01, 0x02}, {0x02}},
      {{0xC7, 0x00}, {0x7F, 0xC7, 0xF6}},
      {{0xC4, 0x02}, {0x7F, 0xC4, 0xFE}},  // a record write too short for a record
      {{0xC5, 0x09}, {0x7F, 0xC5, 0x03}},
      {{0x22}, {0x7F, 0x22, 0x11}},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(c.request), c.answer) << std::hex << int(c.request[0]);
}

TEST_F(FerrikBDiagnosticsTest, KeepAliveIdentityAndTheConfigurationRecordOverSegmentedTransfers) {
  EXPECT_EQ(Ask({0x3E}), (DiagBytes{0x7E, 0x02, 0x04, 0xFC, 0x45, 0xFF}));
  const DiagBytes identity = AskAgainIfLost({0xB0});
  ASSERT_EQ(identity.size(), 23u);
  EXPECT_EQ(DiagBytes(identity.begin(), identity.begin() + 3), (DiagBytes{0xF0, 0x16, 0x00}));
  // 0x03 and the 356-byte record: a first frame, flow control and 51 consecutive frames.
  const DiagBytes record = AskAgainIfLost({0xC3});
  ASSERT_EQ(record.size(), 357u);
  EXPECT_EQ(record[0], 0x03);
  EXPECT_EQ(record[1], fw::kConfigRecordVersion);

  // A long request: the two texts, stored and read back.
  DiagBytes text = {0xC7, 0x00, 0x0A};
  for (char c : std::string("left drive")) text.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(AskAgainIfLost(text), (DiagBytes{0x07}));
  DiagBytes expected = {0x08, 0x00, 0x0A};
  expected.insert(expected.end(), text.begin() + 3, text.end());
  EXPECT_EQ(AskAgainIfLost({0xC8}), expected);
  EXPECT_EQ(Ask({0xCA}), (DiagBytes{0x0A, 0x00, 0x00}));

  simdevices::ferrikb::SimDeviceState& s = Stopped();
  EXPECT_EQ(std::equal(identity.begin() + 3, identity.end(), fw::BuildRecord()), true);
  uint8_t own[fw::kConfigRecordSize];
  fw::ReadConfigRecord(own);
  EXPECT_TRUE(std::equal(record.begin() + 1, record.end(), own));
  // A one-byte keep-alive selected the compact layout of the loop status entries.
  EXPECT_EQ(fw::StatusFrameFormat(), 1);
  EXPECT_EQ(s.deviceNumber, kDiagDevice);
}

TEST_F(FerrikBDiagnosticsTest, ATwoByteKeepAliveSelectsTheNormalLayoutAgain) {
  EXPECT_EQ(Ask({0x3E}).size(), 6u);
  EXPECT_EQ(Ask({0x3E, 0x00}).size(), 6u);
  Stopped();
  EXPECT_EQ(fw::StatusFrameFormat(), 2);
}

TEST_F(FerrikBDiagnosticsTest, ANumberChangeIsAnsweredAndChangesNothing) {
  EXPECT_EQ(Ask({0xBD, 0x03, 0x0A, 0x2D}), (DiagBytes{0xFD}));
  simdevices::ferrikb::SimDeviceState& s = Stopped();
  EXPECT_EQ(s.diagnostics.pendingNumberRequest, 10u);
  EXPECT_GT(s.diagnostics.pendingNumberDelay, 29000);  // 30 s at most, counting down
  EXPECT_LE(s.diagnostics.pendingNumberDelay, 30000);
  EXPECT_TRUE(fw::NumberChangePending());
  EXPECT_EQ(s.deviceNumber, kDiagDevice);
  EXPECT_EQ(s.isoTp.endpoint.Filter(0).match, 0xFC00u | kDiagDevice);
  // The delay counts milliseconds, however the engine's updates cut them (a late step's merged
  // part): it used to count updates, so that 20 ms updates kept the request pending for 10 min.
  const uint16_t left = s.diagnostics.pendingNumberDelay;
  fw::Tick(20);
  EXPECT_EQ(s.diagnostics.pendingNumberDelay, left - 20);
  for (int i = 0; i < left / 500 + 1; ++i) fw::Tick(500);
  EXPECT_FALSE(fw::NumberChangePending());
  // So does the delay of a reset's answer.
  s.diagnostics.resetCountdown = 100;
  fw::Tick(60);
  EXPECT_EQ(s.diagnostics.resetCountdown, 40);
  fw::Tick(60);
  EXPECT_EQ(s.diagnostics.resetCountdown, 0);
}

TEST_F(FerrikBDiagnosticsTest, TheSecondaryChannelRefusesEveryRequest) {
  EXPECT_EQ(Ask({0x3E}, kSecondaryRequest, kSecondaryAnswer), (DiagBytes{0x7F, 0x3E, 0x20}));
  EXPECT_EQ(Ask({0xC3, 1, 2, 3, 4, 5, 6, 7}, kSecondaryRequest, kSecondaryAnswer), (DiagBytes{0x7F, 0xC3, 0x20}));
  EXPECT_EQ(Stopped().link.linkResponseId, kSecondaryAnswer);
}

// The configuration record as the diagnostics back end moves it: read with 0xC3, translated
// to the document and back, written with 0xC4.
class FerrikBRecordTest : public FerrikBDiagnosticsTest {
 protected:
  using ConfigByteArray = vireon::diagnostics::ConfigByteArray;
  using json = nlohmann::json;

  ConfigByteArray ReadBlock() {
    const DiagBytes answer = AskAgainIfLost({0xC3});
    ConfigByteArray block;
    EXPECT_EQ(answer.size(), fw::kConfigRecordSize + 1);
    if (answer.empty() || answer[0] != 0x03) return block;
    std::copy(answer.begin() + 1, answer.end(), block.bytes);
    block.length = static_cast<uint32_t>(answer.size() - 1);
    return block;
  }
  DiagBytes WriteBlock(const uint8_t* bytes, size_t length) {
    DiagBytes request = {0xC4};
    request.insert(request.end(), bytes, bytes + length);
    return AskAgainIfLost(request);
  }
  static json& ValuesOf(json& document, const std::string& type, int ordinal = 0) {
    for (json& group : document["Configs"]) {
      if (group["Type"] == type && group["Ordinal"] == ordinal) return group["Values"];
    }
    throw std::runtime_error("no group " + type);
  }
  // What such a device holds after a robot program configured it.
  void Configure() {
    uint8_t record[fw::kConfigRecordSize] = {};
    const auto put = [&record](size_t word, uint32_t value) {
      for (size_t i = 0; i < 4; ++i) record[4 * word + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, 2);                                 // version
    put(1, 1);                                 // neutral mode: brake
    put(8, 1023);                              // peak forward output
    put(9, 512);                               // nominal forward output
    put(10, static_cast<uint32_t>(-1023));     // peak reverse output
    put(11, static_cast<uint32_t>(-256));      // nominal reverse output
    put(12, 11 * 256);                         // compensation: 11 V
    put(13, 100);                              // velocity measurement period
    put(14, 64);                               // velocity measurement window
    put(28, 40);                               // peak current limit
    put(29, 10);                               // peak current duration
    put(30, 30);                               // continuous current limit
    put(31, 20);                               // open-loop ramp rate
    put(34, 2097152);                          // slot 0 kP 0.5
    put(37, static_cast<uint32_t>(-4194304));  // slot 0 kF -1.0
    put(41, 1023);                             // slot 0 peak output
    put(42, 1);                                // slot 0 loop period 1 ms
    put(75, 800);                              // cruise velocity
    put(76, 1600);                             // acceleration
    ASSERT_EQ(WriteBlock(record, sizeof record), (DiagBytes{0x04}));
  }
};

TEST_F(FerrikBRecordTest, BlockTranslatesToTheDocumentAndBack) {
  using vireon::StatusCode;
  namespace config2 = vireon::diagnostics::config2;
  Configure();
  const ConfigByteArray block = ReadBlock();
  ASSERT_EQ(block.length, 356u);

  json document;
  ASSERT_EQ(config2::ConfigBytesToJson("ferrik b", block, document), StatusCode::OK);
  EXPECT_EQ(ValuesOf(document, "MotorOutputGroup")["Peak Reverse Output"], -1.0);
  // A ramp shows in whole milliseconds: 1023 / (20 * 100) s.
  EXPECT_DOUBLE_EQ(ValuesOf(document, "MotorOutputGroup")["Open Loop Ramp"].get<double>(), 0.511);
  EXPECT_EQ(ValuesOf(document, "VoltageCompGroup")["Voltage Compensation Saturation"], 11.0);
  EXPECT_EQ(ValuesOf(document, "SlotGroup", 0)["kF"], -1.0);
  EXPECT_EQ(ValuesOf(document, "CurrentLimitGroup")["Continuous Current Limit"], 30.0);

  // The unchanged document writes the device's own record back, byte for byte.
  ConfigByteArray unchanged;
  ASSERT_EQ(config2::JsonToConfigBytes("ferrik b", document, unchanged), StatusCode::OK);
  ASSERT_EQ(WriteBlock(unchanged.bytes, unchanged.length), (DiagBytes{0x04}));
  const ConfigByteArray again = ReadBlock();
  EXPECT_TRUE(std::equal(block.bytes, block.bytes + block.length, again.bytes));

  // An edited document, as the configuration write action runs it: upload, write, read back,
  // compare.
  json edited = document;
  ValuesOf(edited, "SlotGroup", 2)["kP"] = 1.25;
  ValuesOf(edited, "MotorOutputGroup")["Nominal Forward Output"] = 0.25;
  ValuesOf(edited, "MotionProfileGroup")["Trajectory Interpolation Enable"] = false;
  ConfigByteArray upload;
  ASSERT_EQ(config2::JsonToConfigBytes("ferrik b", edited, upload), StatusCode::OK);
  ASSERT_EQ(WriteBlock(upload.bytes, upload.length), (DiagBytes{0x04}));
  json readBack;
  ASSERT_EQ(config2::ConfigBytesToJson("ferrik b", ReadBlock(), readBack), StatusCode::OK);
  EXPECT_TRUE(config2::CompareConfigJson(readBack, edited));
  EXPECT_FALSE(config2::CompareConfigJson(readBack, document));
  EXPECT_EQ(ValuesOf(readBack, "SlotGroup", 2)["kP"], 1.25);
  EXPECT_EQ(vireon::diagnostics::ReadBlockWord(ReadBlock(), 0x138), 1u);

  // The self-test report's decode of the same block.
  config2::MotorControllerGroup report;
  ASSERT_EQ(report.FromConfigBytes(ReadBlock()), StatusCode::OK);
  EXPECT_EQ(report.motorOutput.peakForwardOutput, 1.0);
  EXPECT_EQ(report.motorOutput.nominalForwardOutput, 256.0 / 1023.0);
  EXPECT_EQ(report.motorOutput.peakReverseOutput, -1.0);
  EXPECT_EQ(report.motorOutput.nominalReverseOutput, -256.0 / 1023.0);
}

TEST_F(FerrikBRecordTest, GandelDocumentKeepsCurrentLimitWordsAtZero) {
  using vireon::StatusCode;
  namespace config2 = vireon::diagnostics::config2;
  Configure();
  // The "gandel b" document has no current-limit group, so its upload writes those words as 0.
  json document;
  ASSERT_EQ(config2::ConfigBytesToJson("gandel b", ReadBlock(), document), StatusCode::OK);
  ConfigByteArray upload;
  ASSERT_EQ(config2::JsonToConfigBytes("gandel b", document, upload), StatusCode::OK);
  ASSERT_EQ(WriteBlock(upload.bytes, upload.length), (DiagBytes{0x04}));
  json readBack;
  ASSERT_EQ(config2::ConfigBytesToJson("gandel b", ReadBlock(), readBack), StatusCode::OK);
  EXPECT_TRUE(config2::CompareConfigJson(readBack, document));
  EXPECT_EQ(vireon::diagnostics::ReadBlockWord(upload, 0x070), 0u);
  // The device keeps a peak current limit of 0 as its least value.
  EXPECT_EQ(vireon::diagnostics::ReadBlockWord(ReadBlock(), 0x070), 1u);
}

// Raw frames through the exported table.
class FerrikBEndpointTest : public LegacyDeviceTest {
 protected:
  static std::vector<DiagBytes> SentWith(uint32_t arbId) {
    std::vector<DiagBytes> out;
    for (const SentFrame& f : sent) {
      if (f.arbId == arbId) out.push_back(f.data);
    }
    return out;
  }
  void Frame(uint32_t arbId, DiagBytes data) {
    data.resize(8, 0xAA);
    api.RobotFrameIn(arbId, 8, data.data());
  }
};

TEST_F(FerrikBEndpointTest, ChannelsOfTheDeviceNumberAndTheBroadcastNumber) {
  const auto& e = S().isoTp.endpoint;
  ASSERT_EQ(e.FilterCount(), 4);
  const uint32_t expected[4][2] = {
      {0xFC00 | kN, 0x0204FC40 | kN}, {0xFC3F, 0x0204FC40 | kN}, {0xF400 | kN, 0x0204F440 | kN}, {0xF43F, 0x0204F440 | kN}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e.Filter(i).match, expected[i][0]);
    EXPECT_EQ(e.Filter(i).mask, 0xFFFFu);
    EXPECT_EQ(e.Filter(i).responseId, expected[i][1]);
  }
  // The broadcast number reaches the service; the answer names the device.
  Frame(0x0204FC3F, {0x01, 0xB8});
  Passes(2);
  EXPECT_EQ(SentWith(0x0204FC40 | kN), (std::vector<DiagBytes>{{0x01, 0xF8, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}));
}

TEST_F(FerrikBEndpointTest, ARequestWhileAnAnswerIsGoingOutIsNotAnsweredAndLeavesItIntact) {
  const uint32_t answerId = 0x0204FC40 | kN;
  Frame(0x0204FC00 | kN, {0x01, 0xC3});
  Passes(2);
  ASSERT_EQ(SentWith(answerId).size(), 1u);
  const DiagBytes first = SentWith(answerId)[0];
  EXPECT_EQ(first[0], 0x11);  // 357 bytes
  EXPECT_EQ(first[1], 0x65);
  // A second request before the flow control: no answer, and the record keeps going out.
  Frame(0x0204FC00 | kN, {0x01, 0xC0});
  Passes(2);
  EXPECT_EQ(SentWith(answerId).size(), 1u);
  Frame(0x0204FC00 | kN, {0x30, 0x00, 0x00});
  Passes(60);
  const auto frames = SentWith(answerId);
  ASSERT_EQ(frames.size(), 52u);
  uint8_t own[simdevices::ferrikb::SimFirmware::kConfigRecordSize];
  Select(h);
  simdevices::ferrikb::SimFirmware::ReadConfigRecord(own);
  DiagBytes record(first.begin() + 3, first.end());
  for (size_t i = 1; i < frames.size(); ++i) record.insert(record.end(), frames[i].begin() + 1, frames[i].end());
  record.resize(sizeof own);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), own));
}

TEST_F(FerrikBEndpointTest, AnAnswerWithoutFlowControlFailsAfterItsWait) {
  Frame(0x0204FC00 | kN, {0x01, 0xC3});
  Passes(1);
  EXPECT_EQ(S().isoTp.endpoint.TxStatus(), 1);
  // Flow control on the secondary channel answers on another id: it is not taken.
  Frame(0x0204F400 | kN, {0x30, 0x00, 0x00});
  Passes(100);
  EXPECT_EQ(S().isoTp.endpoint.TxStatus(), 2);
  EXPECT_EQ(SentWith(0x0204FC40 | kN).size(), 1u);
}

TEST_F(FerrikBEndpointTest, RequestLengthLimitAndConsecutiveFrameOrder) {
  const uint32_t request = 0x0204FC00 | kN;
  const uint32_t answer = 0x0204FC40 | kN;
  const DiagBytes flowControl = {0x30, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  Frame(request, {0x16, 0x02, 0xC7});  // 1538 bytes: no room, no flow control
  Passes(2);
  EXPECT_TRUE(SentWith(answer).empty());
  EXPECT_EQ(S().isoTp.endpoint.RxState(), 0);
  Frame(request, {0x16, 0x01, 0xC7});  // 1537 bytes fit
  Passes(2);
  EXPECT_EQ(SentWith(answer), (std::vector<DiagBytes>{flowControl}));
  Passes(500);  // no consecutive frame: the reception is dropped
  EXPECT_EQ(S().isoTp.endpoint.RxState(), 0);

  // A request of 20 bytes: a repeated consecutive frame is ignored, a skipped one drops it.
  sent.clear();
  Frame(request, {0x10, 0x14, 0xB8, 1, 2, 3, 4, 5});
  Passes(2);
  ASSERT_EQ(SentWith(answer).size(), 1u);
  Frame(request, {0x21, 6, 7, 8, 9, 10, 11, 12});
  Frame(request, {0x21, 6, 7, 8, 9, 10, 11, 12});
  Frame(request, {0x22, 13, 14, 15, 16, 17, 18, 19});
  Passes(2);
  EXPECT_EQ(SentWith(answer).back()[0], 0x01) << "answered";
  EXPECT_EQ(SentWith(answer).back()[1], 0xF8);
  sent.clear();
  Frame(request, {0x10, 0x14, 0xB8, 1, 2, 3, 4, 5});
  Passes(2);
  Frame(request, {0x21, 6, 7, 8, 9, 10, 11, 12});
  Frame(request, {0x23, 13, 14, 15, 16, 17, 18, 19});
  Passes(2);
  EXPECT_EQ(SentWith(answer).size(), 1u) << "only the flow control";
  EXPECT_EQ(S().isoTp.endpoint.RxState(), 0);
}

TEST_F(FerrikBEndpointTest, TheSeparationTimeOfTheFlowControlSpacesTheConsecutiveFrames) {
  const uint32_t answer = 0x0204FC40 | kN;
  struct Case {
    uint8_t stMin;
    int gapMs;
  };
  for (const Case c : {Case{0xF5, 1}, Case{0x80, 128}}) {
    sent.clear();
    Frame(0x0204FC00 | kN, {0x01, 0xC3});
    Passes(2);
    Frame(0x0204FC00 | kN, {0x30, 0x00, c.stMin});
    std::vector<int> at;
    for (int ms = 0; ms < 3 * c.gapMs + 3; ++ms) {
      Passes(1);
      if (SentWith(answer).size() > at.size() + 1) at.push_back(ms);
    }
    ASSERT_GE(at.size(), 3u) << int(c.stMin);
    EXPECT_EQ(at[1] - at[0], c.gapMs) << int(c.stMin);
    EXPECT_EQ(at[2] - at[1], c.gapMs) << int(c.stMin);
    Passes(60 * c.gapMs);  // the rest of the record goes out
  }
}

TEST_F(FerrikBEndpointTest, BlockReadsAnswerWithWhatTheAnswerAreaHolds) {
  const uint32_t answer = 0x0204FC40 | kN;
  Frame(0x0204FC00 | kN, {0x01, 0xC0});
  Passes(2);
  // 1537 bytes: 0x00 (0xC0 + 0x40), then a block of zeros before any other answer.
  EXPECT_EQ(SentWith(answer), (std::vector<DiagBytes>{{0x16, 0x01, 0x00, 0, 0, 0, 0, 0}}));
  sent.clear();
  Passes(200);  // the flow control never comes
  Frame(0x0204FC00 | kN, {0x01, 0xBE});
  Passes(2);
  EXPECT_EQ(SentWith(answer), (std::vector<DiagBytes>{{0x16, 0x01, 0xFE, 0, 0, 0, 0, 0}}));
}

}  // namespace
}  // namespace kyvo::test
