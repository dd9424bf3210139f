// The back end's one-device operations against a scripted device: what each sends, how it
// reads the answers, and how the record and the caller's descriptor follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sstream>

#include "base64_text.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/devices/reply_flags.h"
#include "diagnostics/server/json_server.h"
#include "support/iso_tp_device.h"
#include "support/scripted_bus.h"
#include "support/temp_dir.h"

namespace kyvo::test {
namespace {

namespace diag = vireon::diagnostics;
namespace rf = diag::reply_flags;
using Bytes = std::vector<uint8_t>;

constexpr const char* kDeviceBus = "can0";
// A motor controller with device id 4 that answers under its own key: requests go to the key,
// replies come from the key's API index 1.
constexpr uint32_t kDeviceKey = 0x0204F404;

// A scripted bus that lists no bus, so the back end's worker leaves it alone.
class UnlistedBus : public ScriptedBus {
 public:
  std::vector<std::string> GetCANbusList() override { return {}; }
};

// A device that answers like a current-generation device unless a test scripts otherwise.
class ScriptedDevice {
 public:
  using Script = std::function<std::optional<std::optional<Bytes>>(const Bytes& message)>;

  ScriptedDevice(ScriptedBus& bus, uint32_t key)
      : iso_(key, key | 0x40, [&bus](uint32_t id, const Bytes& d) { bus.Deliver(MakeFrame(id, d)); },
             [this](const Bytes& m) { return Answer(m); }) {
    bus.responder = [this](const SentFrame& f) { iso_.OnFrame(f.arbId, f.data); };
  }

  // Consulted first: an engaged result is the answer (an empty inner one stays silent).
  Script script;
  bool silent = false;
  uint8_t statusFlags = 0x03;  // keeps a name, has configuration blocks
  uint8_t statusFeatures = 0x00;  // bit 1: offers the page self-test
  std::string name;
  Bytes block{19, 0, 0, 0, 0x7E, 0x07, 0, 0, 0, 0x40};

  const std::vector<Bytes>& Messages() const { return iso_.messages; }
  // The messages after the presence check.
  std::vector<Bytes> Exchange() const {
    std::vector<Bytes> out;
    for (const Bytes& m : iso_.messages) {
      if (m != Bytes{0xBB}) out.push_back(m);
    }
    return out;
  }

 private:
  std::optional<Bytes> Answer(const Bytes& m) {
    if (script) {
      if (auto scripted = script(m)) return *scripted;
    }
    if (silent || m.empty()) return std::nullopt;
    switch (m[0]) {
      case 0xBB: return Bytes{0xFB, 0x01, statusFlags, statusFeatures};
      case 0xBD: return Bytes{0xFD};
      case 0xC5:
        if (m.size() == 2 && m[1] == 0x02) {
          Bytes a{0x05, 0x02};
          a.insert(a.end(), block.begin(), block.end());
          return a;
        }
        return Bytes{0x05, m.at(1)};
      case 0xC3: {
        Bytes a{0x03};
        a.insert(a.end(), block.begin(), block.end());
        return a;
      }
      case 0xC4:
        block.assign(m.begin() + 1, m.end());
        return Bytes{0x04};
      case 0xC7:
        name.assign(m.begin() + 3, m.begin() + 3 + std::min<size_t>(m[2], m.size() - 3));
        return Bytes{0x07};
      case 0xC8: {
        Bytes a{0x08, 0x00, static_cast<uint8_t>(name.size())};
        a.insert(a.end(), name.begin(), name.end());
        return a;
      }
      default:
        return Bytes{0x7F, m[0], 0x11};
    }
  }

  IsoTpDevice iso_;
};

class DeviceOperationsTest : public ::testing::Test {
 protected:
  // A record as the enumeration leaves it: answered information and status, the model text,
  // four-part firmware version, configuration blocks and a custom name.
  diag::DeviceDescriptor AddDevice(uint32_t key, const char* model, uint32_t flags = rf::kConfigBlocks |
                                                                                      rf::kCustomName) {
    std::lock_guard<std::recursive_mutex> lock(backEnd_->DeviceListMutex());
    diag::DeviceRecord* record = backEnd_->FindOrCreateDeviceRecord(kDeviceBus, key, key);
    diag::DeviceDescriptor& d = record->descriptor;
    d.replyFlags = rf::kInformation | rf::kStatus | flags;
    d.versionFormat = 4;
    diag::CopyText(d.modelName, model);
    diag::SetDisplayName(*record);
    return d;
  }
  diag::DeviceRecord* Record(uint32_t key) {
    std::lock_guard<std::recursive_mutex> lock(backEnd_->DeviceListMutex());
    return diag::FindDeviceRecord(backEnd_->Store(), kDeviceBus, key);
  }
  // Raw frames sent to anything but the scripted device.
  std::vector<SentFrame> RawFrames() const {
    std::vector<SentFrame> out;
    std::copy_if(bus_.sent.begin(), bus_.sent.end(), std::back_inserter(out),
                 [](const SentFrame& f) { return (f.arbId & 0xFFFFFFC0u) != (kDeviceKey & 0xFFFFFFC0u); });
    return out;
  }

  UnlistedBus bus_;
  std::unique_ptr<diag::KyvoDeviceInterface> backEnd_ = std::make_unique<diag::KyvoDeviceInterface>();
  ScriptedDevice device_{bus_, kDeviceKey};
};

TEST_F(DeviceOperationsTest, EveryOperationRefusesAtOnceWhileAFirmwareUpdateRuns) {
  diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  backEnd_->BusyFlag().store(1);
  diag::ConfigByteArray block, readBack;
  block.length = 10;
  const std::vector<std::pair<const char*, std::function<int32_t()>>> operations = {
      {"blink", [&] { return backEnd_->BlinkDevice(d); }},
      {"setid", [&] { return backEnd_->AssignDeviceID(d, 5); }},
      {"setname", [&] { return backEnd_->SaveDeviceName(d, "x"); }},
      {"factorydef", [&] { return backEnd_->FactoryDefault(d); }},
      {"entercal", [&] { return backEnd_->EnterCalibration(d); }},
      {"write", [&] { return backEnd_->SaveConfigParameters(d, block, readBack); }},
      {"read", [&] { return backEnd_->GetConfigParameters(d, readBack); }},
  };
  for (const auto& [name, run] : operations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(), -100);
    EXPECT_FALSE(backEnd_->YieldRequest().load()) << "a refused operation asks nothing of the enumeration";
  }
  EXPECT_TRUE(bus_.sent.empty());
}

TEST_F(DeviceOperationsTest, AGoneDeviceIsInvalidAndASilentOneIsNotPresent) {
  diag::DeviceDescriptor gone = AddDevice(kDeviceKey, "Ferrik Q");
  gone.key = kDeviceKey + 1;
  diag::DeviceDescriptor silent = AddDevice(kDeviceKey, "Ferrik Q");
  device_.silent = true;
  diag::ConfigByteArray block, readBack;
  block.length = 10;
  struct Row {
    const char* name;
    std::function<int32_t(diag::DeviceDescriptor&)> run;
    int32_t whenSilent;
  };
  const std::vector<Row> rows = {
      {"blink", [&](diag::DeviceDescriptor& d) { return backEnd_->BlinkDevice(d); }, -102},
      {"setid", [&](diag::DeviceDescriptor& d) { return backEnd_->AssignDeviceID(d, 5); }, -102},
      {"setname", [&](diag::DeviceDescriptor& d) { return backEnd_->SaveDeviceName(d, "x"); }, -102},
      {"factorydef", [&](diag::DeviceDescriptor& d) { return backEnd_->FactoryDefault(d); }, -102},
      {"write", [&](diag::DeviceDescriptor& d) { return backEnd_->SaveConfigParameters(d, block, readBack); }, -102},
      {"read", [&](diag::DeviceDescriptor& d) { return backEnd_->GetConfigParameters(d, readBack); }, -102},
      // Calibration opens no transfer: its answer depends on the model text alone.
      {"entercal", [&](diag::DeviceDescriptor& d) { return backEnd_->EnterCalibration(d); }, -125},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.run(gone), -101);
    EXPECT_EQ(row.run(silent), row.whenSilent);
  }
}

TEST_F(DeviceOperationsTest, BlinkSendsTheIdCommandThenTheBlinkOfItsDeviceType) {
  struct Row {
    uint32_t key;
    const char* model;
    uint8_t decorated;
    Bytes isoBlink;        // the blink message after the id command, or empty
    uint32_t rawId;        // the raw blink frame instead, or 0
    Bytes raw;
  };
  const std::vector<Row> rows = {
      {kDeviceKey, "Ferrik Q", 0, {0xC5, 0x00}, 0, {}},
      {0x1504F404, "Ostrel 2", 0, {0xC5, 0x00}, 0, {}},  // by its model text
      {0x1504F404, "Ostrel", 1, {0xC5, 0x00}, 0, {}},    // it offers the page self-test
      {0x1504F404, "Ostrel", 0, {}, 0x15042844, {0x80}},
      {0x0904F404, "Pneumatics", 0, {}, 0x09041C44, {0x00, 0x00, 0x00, 0x80}},
      {0x0804F404, "Power", 0, {}, 0x08041C04, {0x80}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    bus_.sent.clear();
    ScriptedDevice device(bus_, row.key);
    device.statusFeatures = static_cast<uint8_t>(row.decorated << 1);
    diag::DeviceDescriptor d = AddDevice(row.key, row.model);
    EXPECT_EQ(backEnd_->BlinkDevice(d), 0);
    std::vector<Bytes> expected{{0xBD, 0x00, 0x04, 0x03}};
    if (!row.isoBlink.empty()) expected.push_back(row.isoBlink);
    EXPECT_EQ(device.Exchange(), expected);
    std::vector<SentFrame> raw;
    std::copy_if(bus_.sent.begin(), bus_.sent.end(), std::back_inserter(raw),
                 [&](const SentFrame& f) { return (f.arbId & ~0x3Fu) != (row.key & ~0x3Fu); });
    ASSERT_EQ(raw.size(), row.rawId != 0 ? 1u : 0u);
    if (row.rawId != 0) {
      EXPECT_EQ(raw[0].arbId, row.rawId);
      EXPECT_EQ(raw[0].data, row.raw);
    }
  }
}

TEST_F(DeviceOperationsTest, BlinkStopsWhenTheIdCommandIsRefusedAndReportsAnUnansweredBlink) {
  // The status answer's bit 5: the id command asks for its other form.
  device_.statusFlags = 0x23;
  diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  device_.script = [](const Bytes& m) -> std::optional<std::optional<Bytes>> {
    if (m[0] == 0xBD) return std::optional<Bytes>(Bytes{0x7F, 0xBD, 0x11});
    return std::nullopt;
  };
  EXPECT_EQ(backEnd_->BlinkDevice(d), -109);
  EXPECT_EQ(device_.Exchange(), (std::vector<Bytes>{{0xBD, 0x03, 0x04, 0x03}}));

  device_.script = [](const Bytes& m) -> std::optional<std::optional<Bytes>> {
    if (m[0] == 0xC5) return std::optional<Bytes>();
    return std::nullopt;
  };
  EXPECT_EQ(backEnd_->BlinkDevice(d), -143);
}

// The scripted device answers under its own key, so once its record has moved it can confirm
// nothing; a device reached by its dynamic id (the simulation tests) confirms and the
// caller's descriptor follows. Here: what happens up to the confirmation.
std::optional<std::optional<Bytes>> NoConfirmation(const Bytes& m) {
  if (m == Bytes{0xBD, 0x02}) return std::optional<Bytes>();
  return std::nullopt;
}

TEST_F(DeviceOperationsTest, RenumberingMovesTheRecordBeforeTheConfirmation) {
  diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  diag::DeviceRecord* record = Record(kDeviceKey);
  backEnd_->Store().stMin = 5;
  device_.script = NoConfirmation;
  EXPECT_EQ(backEnd_->AssignDeviceID(d, 62), -110);
  EXPECT_EQ(device_.Exchange(), (std::vector<Bytes>{{0xBD, 0x00, 62, 0xFF}, {0xBD, 0x02}}));
  EXPECT_EQ(Record(kDeviceKey), nullptr);
  EXPECT_EQ(Record(0x0204F43E), record) << "the same record, with everything it holds";
  EXPECT_EQ(d.key, kDeviceKey) << "the caller's copy changes only on success";
  EXPECT_EQ(backEnd_->Store().stMin, 0) << "the enumeration's pacing starts afresh";
}

TEST_F(DeviceOperationsTest, RenumberingRefusals) {
  // 63 and above: nothing is sent, not even the presence check; the pacing still restarts.
  diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  for (unsigned id : {63u, 64u, 4294967295u}) {
    backEnd_->Store().stMin = 5;
    EXPECT_EQ(backEnd_->AssignDeviceID(d, id), -109);
    EXPECT_EQ(backEnd_->Store().stMin, 0);
  }
  EXPECT_TRUE(device_.Messages().empty());

  // A device reached through another device keeps its number.
  {
    std::lock_guard<std::recursive_mutex> lock(backEnd_->DeviceListMutex());
    Record(kDeviceKey)->descriptor.replyFlags |= rf::kReachedThroughOther;
  }
  EXPECT_EQ(backEnd_->AssignDeviceID(d, 5), -115);
  EXPECT_TRUE(device_.Messages().empty());
}

TEST_F(DeviceOperationsTest, TheSetCommandIsTriedTwice) {
  diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  int sets = 0;
  device_.script = [&](const Bytes& m) -> std::optional<std::optional<Bytes>> {
    if (m.size() == 4 && m[0] == 0xBD && ++sets == 1) return std::optional<Bytes>();  // the first is lost
    return NoConfirmation(m);
  };
  EXPECT_EQ(backEnd_->AssignDeviceID(d, 7), -110);
  EXPECT_EQ(sets, 2);
  EXPECT_NE(Record(0x0204F407), nullptr);

  // Neither acknowledged: nothing has changed and nothing is confirmed.
  d = AddDevice(kDeviceKey, "Ferrik Q");
  device_.script = [](const Bytes& m) -> std::optional<std::optional<Bytes>> {
    if (m[0] == 0xBD) return std::optional<Bytes>();
    return std::nullopt;
  };
  EXPECT_EQ(backEnd_->AssignDeviceID(d, 9), -109);
  EXPECT_NE(Record(kDeviceKey), nullptr);
  EXPECT_EQ(Record(0x0204F409), nullptr);
  EXPECT_EQ(device_.Exchange().back(), (Bytes{0xBD, 0x00, 9, 0xFF}));
}

TEST_F(DeviceOperationsTest, RenumberingOntoAnotherDevicesIdReplacesItsRecord) {
  diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  AddDevice(0x0204F409, "Ferrik Q");
  diag::DeviceRecord* moving = Record(kDeviceKey);
  device_.script = NoConfirmation;
  (void)backEnd_->AssignDeviceID(d, 9);
  EXPECT_EQ(Record(0x0204F409), moving);
  EXPECT_EQ(backEnd_->Store().deviceMaps[kDeviceBus].size(), 1u);
}

TEST_F(DeviceOperationsTest, NamesAreSentCutToTheirLimitAndReadBack) {
  diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  const std::string longName(200, 'n');
  ASSERT_EQ(backEnd_->SaveDeviceName(d, longName.c_str()), 0);
  ASSERT_EQ(device_.Exchange().size(), 2u);
  const Bytes sent = device_.Exchange()[0];
  ASSERT_EQ(sent.size(), 200u);
  EXPECT_EQ((Bytes{sent[0], sent[1], sent[2]}), (Bytes{0xC7, 0x00, 197}));
  EXPECT_EQ(device_.Exchange()[1], Bytes{0xC8}) << "a device that keeps its name is asked for it";
  // The record's name text holds at most 129 bytes of what the device reports.
  EXPECT_EQ(std::string(d.displayName), std::string(63, 'n'));

  ASSERT_EQ(backEnd_->SaveDeviceName(d, "Arm"), 0);
  EXPECT_STREQ(d.displayName, "Arm");
  ASSERT_EQ(backEnd_->SaveDeviceName(d, ""), 0);
  EXPECT_EQ(device_.Exchange()[4], (Bytes{0xC7, 0x00, 0x02, 0x00, 0x00}));
  EXPECT_STREQ(d.displayName, "Ferrik Q (Device ID 4)");

  device_.script = [](const Bytes& m) -> std::optional<std::optional<Bytes>> {
    if (m[0] == 0xC7) return std::optional<Bytes>();
    return std::nullopt;
  };
  EXPECT_EQ(backEnd_->SaveDeviceName(d, "Lift"), -113);
  EXPECT_STREQ(d.displayName, "Ferrik Q (Device ID 4)");
}

TEST_F(DeviceOperationsTest, FactoryDefault) {
  diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  EXPECT_EQ(backEnd_->FactoryDefault(d), 0);
  EXPECT_EQ(device_.Exchange(), (std::vector<Bytes>{{0xC5, 0x01}}));
  device_.script = [](const Bytes& m) -> std::optional<std::optional<Bytes>> {
    if (m[0] == 0xC5) return std::optional<Bytes>(Bytes{0x7F, 0xC5, 0x22});
    return std::nullopt;
  };
  EXPECT_EQ(backEnd_->FactoryDefault(d), -130);
}

TEST_F(DeviceOperationsTest, CalibrationFrameByModelText) {
  struct Row {
    const char* model;
    int32_t status;
    uint32_t id;
  };
  const std::vector<Row> rows = {
      {"Ostrel", 0, 0x15042C84},
      {"Ostrel 2", 0, 0x15042C84},
      {"Ostrel Over Ribbon", 0, 0x02042C84},
      {"Ferrik Q", -125, 0},
      {"Ostre", -125, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    bus_.sent.clear();
    const diag::DeviceDescriptor d = AddDevice(kDeviceKey, row.model);
    EXPECT_EQ(backEnd_->EnterCalibration(d), row.status);
    const std::vector<SentFrame> raw = RawFrames();
    ASSERT_EQ(raw.size(), row.id != 0 ? 1u : 0u);
    if (row.id != 0) {
      EXPECT_EQ(raw[0].arbId, row.id);
      EXPECT_EQ(raw[0].data, (Bytes{0x0A, 0x50, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    }
  }
  bus_.failNextSends = 1;
  EXPECT_EQ(backEnd_->EnterCalibration(AddDevice(kDeviceKey, "Ostrel")), -123);
}

class ConfigBlockTest : public DeviceOperationsTest {
 protected:
  static diag::ConfigByteArray Block(const Bytes& bytes) {
    diag::ConfigByteArray block;
    std::copy(bytes.begin(), bytes.end(), block.bytes);
    block.length = static_cast<uint32_t>(bytes.size());
    return block;
  }
  static Bytes BytesOf(const diag::ConfigByteArray& block) { return Bytes(block.bytes, block.bytes + block.length); }
};

TEST_F(ConfigBlockTest, AWriteIsReadBackFromTheDevice) {
  const diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  const Bytes written{19, 0, 0, 0, 0x10, 0x00, 1, 0, 0, 0};
  diag::ConfigByteArray readBack;
  backEnd_->Store().stMin = 5;
  ASSERT_EQ(backEnd_->SaveConfigParameters(d, Block(written), readBack), 0);
  Bytes message{0xC4};
  message.insert(message.end(), written.begin(), written.end());
  EXPECT_EQ(device_.Exchange(), (std::vector<Bytes>{message, {0xC5, 0x02}}));
  EXPECT_EQ(BytesOf(readBack), written);
  EXPECT_EQ(backEnd_->Store().stMin, 0);
}

TEST_F(ConfigBlockTest, WriteRefusals) {
  diag::ConfigByteArray readBack;
  // Without configuration blocks nothing is sent, after the pacing restarted.
  const diag::DeviceDescriptor plain = AddDevice(kDeviceKey, "Ferrik Q", 0);
  backEnd_->Store().stMin = 5;
  EXPECT_EQ(backEnd_->SaveConfigParameters(plain, Block({19, 0, 0, 0}), readBack), -125);
  EXPECT_EQ(backEnd_->Store().stMin, 0);
  EXPECT_TRUE(device_.Messages().empty());

  // A block that does not fit one message with its command byte is refused unsent.
  const diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  diag::ConfigByteArray big;
  big.length = 4095;
  EXPECT_EQ(backEnd_->SaveConfigParameters(d, big, readBack), -1002);
  EXPECT_TRUE(device_.Messages().empty());

  // Negative answers by their code; an unanswered write.
  struct Row {
    std::optional<Bytes> answer;
    int32_t status;
  };
  const std::vector<Row> rows = {
      {Bytes{0x7F, 0xC4, 239}, -10028},
      {Bytes{0x7F, 0xC4, 238}, -10042},
      {Bytes{0x7F, 0xC4, 1}, -133},
      {std::nullopt, -133},
  };
  for (const Row& row : rows) {
    device_.script = [&](const Bytes& m) -> std::optional<std::optional<Bytes>> {
      if (m[0] == 0xC4) return row.answer;
      return std::nullopt;
    };
    EXPECT_EQ(backEnd_->SaveConfigParameters(d, Block({19, 0, 0, 0}), readBack), row.status);
    EXPECT_EQ(readBack.length, 0u);
  }
}

TEST_F(ConfigBlockTest, AWriteWhoseReadBackNeverComesIsNotReportedAsDone) {
  // Whatever the record held before says nothing about the write: without a fresh block
  // the write is unverified and reported so (-136, ConfigNotReadBack), not as success, nor as
  // a device without configurations (-128): the device acknowledged it and may well hold it.
  const diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  diag::ConfigByteArray readBack;
  ASSERT_EQ(backEnd_->GetConfigParameters(d, readBack), 0);
  device_.script = [](const Bytes& m) -> std::optional<std::optional<Bytes>> {
    if (m == Bytes{0xC5, 0x02}) return std::optional<Bytes>();
    return std::nullopt;
  };
  EXPECT_EQ(backEnd_->SaveConfigParameters(d, Block({19, 0, 0, 0}), readBack), -136);
  EXPECT_EQ(readBack.length, 0u);
  EXPECT_EQ(device_.block, (Bytes{19, 0, 0, 0})) << "the device holds the write";
}

TEST_F(ConfigBlockTest, ReadsAskTheDeviceInItsFormatOrGiveWhatIsStored) {
  diag::ConfigByteArray block;
  const diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  ASSERT_EQ(backEnd_->GetConfigParameters(d, block), 0);
  EXPECT_EQ(BytesOf(block), device_.block);
  EXPECT_EQ(device_.Exchange(), (std::vector<Bytes>{{0xC5, 0x02}}));

  // Two-part firmware versions read with the older message; a failed read leaves the
  // caller's block empty.
  {
    std::lock_guard<std::recursive_mutex> lock(backEnd_->DeviceListMutex());
    Record(kDeviceKey)->descriptor.versionFormat = 2;
  }
  device_.script = [](const Bytes& m) -> std::optional<std::optional<Bytes>> {
    if (m[0] == 0xC3) return std::optional<Bytes>();
    return std::nullopt;
  };
  block.length = 7;
  EXPECT_EQ(backEnd_->GetConfigParameters(d, block), -128);
  EXPECT_EQ(block.length, 0u);
  EXPECT_EQ(device_.Exchange().back(), Bytes{0xC3});

  // A device without configuration blocks is not asked: what the record holds, or -128.
  {
    std::lock_guard<std::recursive_mutex> lock(backEnd_->DeviceListMutex());
    Record(kDeviceKey)->descriptor.replyFlags &= ~rf::kConfigBlocks;
  }
  const size_t asked = device_.Exchange().size();
  EXPECT_EQ(backEnd_->GetConfigParameters(d, block), 0);
  EXPECT_EQ(BytesOf(block), device_.block);
  {
    std::lock_guard<std::recursive_mutex> lock(backEnd_->DeviceListMutex());
    Record(kDeviceKey)->configBlock->length = 0;
  }
  EXPECT_EQ(backEnd_->GetConfigParameters(d, block), -128);
  EXPECT_EQ(device_.Exchange().size(), asked) << "only the presence checks";
}

TEST_F(ConfigBlockTest, TwoReadsWithinASecondMakeWayTheThirdWaitsItsTurn) {
  const diag::DeviceDescriptor d = AddDevice(kDeviceKey, "Ferrik Q");
  diag::ConfigByteArray block;
  std::vector<bool> yielded;
  for (int i = 0; i < 3; ++i) {
    backEnd_->YieldRequest().store(false);
    ASSERT_EQ(backEnd_->GetConfigParameters(d, block), 0);
    yielded.push_back(backEnd_->YieldRequest().load());
  }
  EXPECT_EQ(yielded, (std::vector<bool>{true, true, false}));
}

// The configuration actions through the request handler, on the scripted device.
class ConfigActionsTest : public ConfigBlockTest {
 protected:
  using json = nlohmann::json;

  json Ask(const std::string& bytes) {
    diag::HttpRequestState state;
    std::stringstream body;
    bool send = false;
    server_.HandleRequest(bytes.data(), static_cast<uint32_t>(bytes.size()), body, send, state);
    return send ? json::parse(body.str()) : json{};
  }
  json Get(const std::string& query) { return Ask("GET /?" + query + " HTTP/1.1\r\n\r\n"); }
  // A POST whose payload is the base64 text given.
  json Post(const std::string& query, const std::string& base64, size_t decodedSize) {
    return Ask("POST /?" + query + " HTTP/1.1\r\nContent-Length: " + std::to_string(base64.size()) +
               "\r\nX-Decoded-Size: " + std::to_string(decodedSize) + "\r\n\r\n$@$" + base64 + "$@$");
  }

  diag::JsonServer server_{backEnd_.get()};
};

TEST_F(ConfigActionsTest, LegacyDocumentsRoundTrip) {
  // A legacy motor controller's parameter block: a few non-zero words.
  device_.block.assign(256, 0);
  device_.block[0] = 0x10;
  device_.block[8] = 0x7F;
  device_.block[40] = 0x01;
  diag::DeviceDescriptor legacy = AddDevice(kDeviceKey, "Ferrik B");
  {
    std::lock_guard<std::recursive_mutex> lock(backEnd_->DeviceListMutex());
    legacy.versionFormat = Record(kDeviceKey)->descriptor.versionFormat = 2;  // a two-part firmware version
  }
  server_.SetDeviceList({legacy}, -1.0);
  const std::string query = "model=Ferrik+B&canbus=can0&id=4";
  const json got = Get("action=getconfig&" + query);
  ASSERT_EQ(got["GeneralReturn"]["Error"], 0) << got.dump();
  ASSERT_TRUE(got["Device"].contains("Configs")) << got.dump();

  // Written back as uploaded, read back and compared.
  const std::string document = got["Device"].dump();
  const json set = Post("action=setconfig&" + query, Base64(document), document.size());
  EXPECT_EQ(set["GeneralReturn"]["Error"], 0) << set.dump();
  EXPECT_TRUE(set["Device"].contains("Configs")) << "the read-back, which matched the upload";
  const std::vector<Bytes> exchange = device_.Exchange();
  ASSERT_GE(exchange.size(), 2u);
  EXPECT_EQ(exchange[exchange.size() - 2][0], 0xC4);
  EXPECT_EQ(exchange.back(), (Bytes{0xC3}));

  // The schema actions know no such model; the version is answered all the same.
  const json v2 = Get("action=getconfigv2&" + query);
  EXPECT_EQ(v2["GeneralReturn"]["Error"], -10041);
  EXPECT_TRUE(v2["Device"].is_null());
  EXPECT_EQ(v2["JsonVersion"], 2);
}

// A current-generation device keeps records, which the group trees do not read: "getconfig"
// and "setconfig" are refused with a pointer to the schema actions, and the device is neither
// read nor written. A device described by the definitions document is served in the group form.
TEST_F(ConfigActionsTest, GroupFormActionsPointCurrentGenerationDevicesToTheSchemaActions) {
  device_.block = {19, 0, 0, 0, 0x6D, 0x07, 0x00, 0x00, 0x80, 0x3F};
  server_.SetDeviceList({AddDevice(kDeviceKey, "Ferrik Q")}, -1.0);
  const std::string query = "model=Ferrik+Q&canbus=can0&id=4";
  const json got = Get("action=getconfig&" + query);
  EXPECT_EQ(got["GeneralReturn"]["Error"], -125) << got.dump();
  EXPECT_TRUE(got.contains("Device") && got["Device"].is_null()) << got.dump();
  EXPECT_NE(got.value("ConfigMessage", "").find("getconfigv2"), std::string::npos) << got.dump();
  const std::string document = R"({"Configs":[]})";
  const json set = Post("action=setconfig&" + query, Base64(document), document.size());
  EXPECT_EQ(set["GeneralReturn"]["Error"], -125) << set.dump();
  EXPECT_FALSE(set.contains("Device")) << set.dump();
  EXPECT_NE(set.value("ConfigMessage", "").find("setconfigv2"), std::string::npos) << set.dump();
  EXPECT_TRUE(device_.Exchange().empty()) << "neither read nor written";
  EXPECT_EQ(Get("action=getconfigv2&" + query)["GeneralReturn"]["Error"], 0);

  diag::DeviceDescriptor described = AddDevice(kDeviceKey, "Ferrik Q");
  described.usesDefinitionsSchema = 1;
  server_.SetDeviceList({described}, -1.0);
  const json served = Get("action=getconfig&" + query);
  EXPECT_NE(served["GeneralReturn"]["Error"], -125) << served.dump();
  EXPECT_FALSE(served.contains("ConfigMessage")) << served.dump();
}

// The IMU whose configuration a definitions document describes: an upload that names a value or
// a group the definitions do not have is refused before anything is written (its known values
// used to be written and the upload answered -132); one of known values only is written and
// read back.
TEST_F(ConfigActionsTest, ADefinitionsUploadNamingAnUnknownValueWritesNothing) {
  // Every defined record: the compass on, the three poses, the sensitivities and the params.
  device_.block = {19, 0, 0, 0};
  const auto add = [this](uint16_t number, uint32_t raw) {
    for (int i = 0; i < 2; ++i) device_.block.push_back(static_cast<uint8_t>(number >> (8 * i)));
    for (int i = 0; i < 4; ++i) device_.block.push_back(static_cast<uint8_t>(raw >> (8 * i)));
  };
  for (uint16_t number : {800, 818, 820, 831, 832}) add(number, 1);
  for (uint16_t number : {824, 825, 826, 828, 829, 830}) add(number, 0x3F800000);  // 1.0
  diag::DeviceDescriptor described = AddDevice(kDeviceKey, "Ostrel 2");
  described.usesDefinitionsSchema = 1;
  server_.SetDeviceList({described}, -1.0);
  const std::string query = "model=Ostrel+2&canbus=can0&id=4";
  const json got = Get("action=getconfig&" + query);
  ASSERT_EQ(got["GeneralReturn"]["Error"], 0) << got.dump();
  ASSERT_EQ(got["Device"]["Configs"].size(), 4u) << got.dump();
  const Bytes held = device_.block;

  const auto upload = [&](const json& document) {
    const std::string text = document.dump();
    return Post("action=setconfig&" + query, Base64(text), text.size());
  };
  const auto written = [this] {
    const std::vector<Bytes> exchange = device_.Exchange();
    return std::count_if(exchange.begin(), exchange.end(), [](const Bytes& m) { return !m.empty() && m[0] == 0xC4; });
  };
  json unknownValue = got["Device"];
  unknownValue["Configs"][1]["Values"]["Yaw Pose"] = 90.0;
  unknownValue["Configs"][1]["Values"]["Heading Pose"] = 1.0;
  json unknownGroup = got["Device"];
  unknownGroup["Configs"][1]["Values"]["Yaw Pose"] = 90.0;
  unknownGroup["Configs"].push_back(json{{"Name", "Other Params"}, {"Values", {{"Custom Param 0", 2}}}});
  for (const json& refused : {unknownValue, unknownGroup}) {
    SCOPED_TRACE(refused.dump());
    const json reply = upload(refused);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], -1002) << reply.dump();
    EXPECT_TRUE(reply.contains("ConfigMessage")) << reply.dump();
    EXPECT_EQ(written(), 0) << "nothing was written";
    EXPECT_EQ(device_.block, held);
  }

  json known = got["Device"];
  known["Configs"][1]["Values"]["Yaw Pose"] = 90.0;
  known["Configs"][3]["Values"]["Custom Param 1"] = 7;
  const json reply = upload(known);
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  EXPECT_FALSE(reply.contains("ConfigMessage")) << reply.dump();
  EXPECT_EQ(written(), 1);
  EXPECT_EQ(reply["Device"], known);
  const json after = Get("action=getconfig&" + query);
  EXPECT_EQ(after["Device"], known);

  // A device that takes the write but keeps its yaw pose: the read-back says so.
  device_.script = [this, held](const Bytes& m) -> std::optional<std::optional<Bytes>> {
    if (m[0] != 0xC4) return std::nullopt;
    device_.block = held;
    return std::optional<Bytes>(Bytes{0x04});
  };
  json yaw{{"Configs", {{{"Name", "Mounting Orientation"}, {"Values", {{"Yaw Pose", 45.0}}}}}}};
  const json kept = upload(yaw);
  EXPECT_EQ(kept["GeneralReturn"]["Error"], -132) << kept.dump();
  EXPECT_EQ(kept["Device"]["Configs"][1]["Values"]["Yaw Pose"], 1.0) << kept.dump();
}

// A "file" that names nothing readable is reported with the path tried, not as an upload the
// device had no configuration for; only a request that names no file has nothing to set.
TEST_F(ConfigActionsTest, AFileThatCannotBeReadIsNamed) {
  diag::DeviceDescriptor legacy = AddDevice(kDeviceKey, "Ferrik B");
  legacy.versionFormat = 2;
  server_.SetDeviceList({legacy, AddDevice(kDeviceKey + 1, "Ferrik Q")}, -1.0);
  TempDir directory("kyvo-config-files");
  const std::string missing = (directory.path() / "missing.json").string();
  for (const char* query : {"action=setconfig&model=Ferrik+B&canbus=can0&id=4",
                            "action=setconfigv2&model=Ferrik+Q&canbus=can0&id=5"}) {
    SCOPED_TRACE(query);
    const json reply = Get(std::string(query) + "&file=" + missing);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], -10034) << reply.dump();
    EXPECT_EQ(reply["GeneralReturn"]["ErrorMessage"], "Could not open or read the given file.");
    EXPECT_EQ(reply["Path"], missing);
    EXPECT_FALSE(reply.contains("Device"));
    const json none = Get(std::string(query) + "&file=");
    EXPECT_EQ(none["GeneralReturn"]["Error"], -128) << none.dump();
    EXPECT_FALSE(none.contains("Path"));
  }
  EXPECT_TRUE(device_.Exchange().empty());
}

TEST_F(ConfigActionsTest, AReadBackThatDiffersIsReportedWithWhatTheDeviceHolds) {
  server_.SetDeviceList({AddDevice(kDeviceKey, "Ferrik Q")}, -1.0);
  const std::string query = "model=Ferrik+Q&canbus=can0&id=4";
  // The device takes the write but keeps its sensor-to-mechanism ratio (1918) at 1.0.
  device_.script = [this](const Bytes& m) -> std::optional<std::optional<Bytes>> {
    if (m[0] != 0xC4) return std::nullopt;
    device_.block = {19, 0, 0, 0, 0x7E, 0x07, 0x00, 0x00, 0x80, 0x3F};
    return std::optional<Bytes>(Bytes{0x04});
  };
  const json upload = Get("action=getconfigv2&" + query);  // 1918 = 2.0 as the device starts
  ASSERT_EQ(upload["GeneralReturn"]["Error"], 0) << upload.dump();
  json document{{"Device", upload["Device"]}};
  document["Device"][0]["Configs"][0]["Value"] = 0.125;
  const std::string text = document.dump();
  const json set = Post("action=setconfigv2&" + query, Base64(text), text.size());
  EXPECT_EQ(set["GeneralReturn"]["Error"], -132) << set.dump();
  EXPECT_EQ(set["Device"][0]["Configs"][0]["Value"], 1.0);

  // Without a file or a payload there is nothing to apply.
  const json none = Get("action=setconfigv2&" + query + "&file=");
  EXPECT_EQ(none["GeneralReturn"]["Error"], -128);
  EXPECT_FALSE(none.contains("Device"));
}

// An upload the device acknowledged whose read-back does not come: the device may well hold it,
// so the answer says the write was acknowledged and not verified (-136, ConfigNotReadBack), never
// that the device has no configuration (-128), and "Device" echoes the upload. Both set actions;
// the same upload with its read-back answers 0 as before.
TEST_F(ConfigActionsTest, AnAcknowledgedUploadWhoseReadBackDoesNotComeIsAnsweredUnverified) {
  struct Row {
    const char* what;
    const char* model;
    int versionFormat;
    const char* get;
    const char* set;
    Bytes readCommand;
    Bytes block;
  };
  Bytes legacyBlock(256, 0);
  legacyBlock[0] = 0x10;
  legacyBlock[40] = 0x01;
  const Row rows[] = {
      {"current generation, setconfigv2", "Ferrik Q", 4, "getconfigv2", "setconfigv2", {0xC5, 0x02},
       {19, 0, 0, 0, 0x7E, 0x07, 0, 0, 0, 0x40}},
      {"legacy, setconfig", "Ferrik B", 2, "getconfig", "setconfig", {0xC3}, legacyBlock},
  };
  const std::string description = vireon::StatusCode(-136).GetDescription();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    device_.script = nullptr;
    device_.block = row.block;
    diag::DeviceDescriptor d = AddDevice(kDeviceKey, row.model);
    {
      std::lock_guard<std::recursive_mutex> lock(backEnd_->DeviceListMutex());
      d.versionFormat = Record(kDeviceKey)->descriptor.versionFormat = row.versionFormat;
    }
    server_.SetDeviceList({d}, -1.0);
    std::string query = std::string("model=") + row.model + "&canbus=can0&id=4";
    std::replace(query.begin(), query.end(), ' ', '+');
    const json got = Get(std::string("action=") + row.get + "&" + query);
    ASSERT_EQ(got["GeneralReturn"]["Error"], 0) << got.dump();
    const json upload = row.versionFormat == 4 ? json{{"Device", got["Device"]}} : got["Device"];
    const std::string text = upload.dump();

    // The device takes the write and acknowledges it; the read that follows it is not answered.
    bool written = false;
    device_.script = [&](const Bytes& m) -> std::optional<std::optional<Bytes>> {
      if (m[0] == 0xC4) written = true;
      if (written && m == row.readCommand) return std::optional<Bytes>();
      return std::nullopt;
    };
    const size_t before = device_.Exchange().size();
    const json kept = Post(std::string("action=") + row.set + "&" + query, Base64(text), text.size());
    EXPECT_EQ(kept["GeneralReturn"]["Error"], -136) << kept.dump();
    EXPECT_EQ(kept["GeneralReturn"]["ErrorMessage"], description);
    EXPECT_EQ(kept["Device"], upload) << "the upload, echoed";
    ASSERT_TRUE(written);
    const std::vector<Bytes> exchange = device_.Exchange();
    ASSERT_GE(exchange.size(), before + 2);
    EXPECT_EQ(exchange[exchange.size() - 2][0], 0xC4) << "written";
    EXPECT_EQ(exchange.back(), row.readCommand) << "then asked for the read-back";

    // The device holds the write; with its read-back the same upload answers 0.
    device_.script = nullptr;
    const json read = Post(std::string("action=") + row.set + "&" + query, Base64(text), text.size());
    EXPECT_EQ(read["GeneralReturn"]["Error"], 0) << read.dump();
  }
}

}  // namespace
}  // namespace kyvo::test
