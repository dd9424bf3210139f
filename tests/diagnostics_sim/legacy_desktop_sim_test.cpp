// The desktop tool on the simulated legacy motor controller, over HTTP on the loopback address:
// a configuration upload the device does not keep as sent is answered with an error and the
// device holds what the answer shows; an upload naming some groups leaves every other one as
// it was read; the text self-test shows the loop's integral accumulator under "iacc".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qfw_builder.h"
#include "schema_documents.h"
#include "sim/sim_engine.h"
#include "sim_server_fixture.h"

namespace kyvo::test {
namespace legacy_desktop {

using vireon::platform::DeviceType;
using nlohmann::json;

// Device numbers of their own: the legacy plug-in keeps a device for the whole program and
// refuses its number again.
constexpr int kUploadNumber = 40;
constexpr int kPartialNumber = 41;
constexpr int kSelfTestNumber = 42;
constexpr int kRefusalsNumber = 43;
constexpr int kConcurrentNumber = 44;
constexpr int kFactoryDuringUploadsNumber = 45;
constexpr int kFollowerFactoryDuringUploadsNumber = 46;
constexpr int kUnknownKeysNumber = 47;
constexpr int kPlotNumbers[2] = {48, 49};
constexpr uint8_t kFerrikBProduct = 9;

std::string DeviceQuery(const std::string& model, int number) {
  std::string query = "model=" + model + "&canbus=&id=" + std::to_string(number);
  std::replace(query.begin(), query.end(), ' ', '+');
  return query;
}

json& GroupNamed(json& document, const std::string& name) {
  for (json& group : document["Configs"]) {
    if (group["Name"] == name) return group;
  }
  ADD_FAILURE() << "no group " << name << " in " << document.dump();
  static json none;
  return none = json::object();
}

// The number after `label` in the self-test text, or nothing when the text has no such label.
std::optional<long> NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

class LegacyDesktopSimTest : public DiagnosticsSimTest {
 protected:
  void StartWith(int number, DeviceType type = DeviceType::FerrikB, const std::string& model = "Ferrik B") {
    number_ = number;
    model_ = model;
    ASSERT_EQ(Engine().CreateDevice(type, number), 0);
    StartServer();
    ASSERT_FALSE(WaitListed(model, number).is_null());
  }
  std::string Query(const std::string& action) { return "action=" + action + "&" + DeviceQuery(model_, number_); }
  // What the device holds ("Device" of getconfig), and an upload to it.
  json Held() { return HeldConfig(DeviceQuery(model_, number_)); }
  json Upload(const json& document) { return UploadConfig(DeviceQuery(model_, number_), document.dump()); }
  std::string SelfTest() { return Get(Query("selftest")).value("SelfTest", std::string()); }
  // Sends one control request (with the enable frame) every 20 ms until it goes out of scope: a
  // self-test takes longer than the device keeps driving after the last request.
  class Driving {
   public:
    Driving(LegacyDesktopSimTest& test, const std::string& fields)
        : thread_([this, &test, request = test.Query("control") + fields + "&controlen=true&nonfrcroboten=true"] {
            while (!stop_.load()) {
              test.Get(request);
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
          }) {}
    ~Driving() {
      stop_.store(true);
      thread_.join();
    }

   private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

  // Drives the motor in percent output until the self-test shows `shown` as its output.
  bool Drives(int demand, const std::string& shown) {
    Driving driving(*this, "&controlmode=0&demand0=" + std::to_string(demand));
    std::string text;
    const bool seen = WaitAsking(
        [&] {
          text = SelfTest();
          return text.find("Output:" + shown + "%") != std::string::npos;
        },
        kListLimit);
    EXPECT_TRUE(seen) << "demand " << demand << ":\n" << text;
    return seen;
  }

  int number_ = 0;
  std::string model_;
};

// Values the device would hold as another value (a reverse peak above 0, a negative gain, a
// forward peak above 1) are refused with -1002 and nothing is written (they used to be written
// as another value and answered -132; legacy_value_ranges_sim_test.cpp has every range); an
// upload it keeps is answered 0.
TEST_F(LegacyDesktopSimTest, AnUploadTheDeviceDoesNotKeepIsAnError) {
  ASSERT_NO_FATAL_FAILURE(StartWith(kUploadNumber));
  const json original = Held();
  ASSERT_TRUE(original.contains("Configs")) << original.dump();

  const struct {
    const char* group;
    const char* key;
    double value;
  } refused[] = {
      {"Motor Output", "Peak Reverse Output", 0.5},
      {"Slot 0", "kP", -1.0},
      {"Motor Output", "Peak Forward Output", 1.9},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.key);
    json document = original;
    GroupNamed(document, c.group)["Values"][c.key] = c.value;
    const json reply = Upload(document);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], -1002) << reply.dump();
    EXPECT_TRUE(reply.contains("ConfigMessage")) << reply.dump();
    EXPECT_EQ(Held(), original) << "nothing was written";
  }

  json kept = original;
  GroupNamed(kept, "Motor Output")["Values"]["Peak Reverse Output"] = -0.75;
  GroupNamed(kept, "Motor Output")["Values"]["Peak Forward Output"] = 0.5;
  GroupNamed(kept, "Slot 0")["Values"]["kP"] = 0.25;
  const json reply = Upload(kept);
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  json held = Held();
  EXPECT_EQ(reply["Device"], held);
  EXPECT_EQ(GroupNamed(held, "Motor Output")["Values"]["Peak Forward Output"], 512.0 / 1023.0);
  EXPECT_EQ(GroupNamed(held, "Motor Output")["Values"]["Peak Reverse Output"], -767.0 / 1023.0);
  EXPECT_EQ(GroupNamed(held, "Slot 0")["Values"]["kP"], 0.25);
}

// An upload naming one group changes that group only, and one naming none changes nothing: the
// motor still drives at full output both ways.
TEST_F(LegacyDesktopSimTest, AnUploadLeavesTheGroupsItDoesNotName) {
  ASSERT_NO_FATAL_FAILURE(StartWith(kPartialNumber));
  const json before = Held();
  ASSERT_TRUE(before.contains("Configs")) << before.dump();

  json slot0 = before;
  GroupNamed(slot0, "Slot 0")["Values"]["kP"] = 0.5;
  GroupNamed(slot0, "Slot 0")["Values"]["kD"] = 2.0;
  const json oneGroup = {{"Configs", {GroupNamed(slot0, "Slot 0")}}};
  json reply = Upload(oneGroup);
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  EXPECT_EQ(Held(), slot0);

  for (const json& none : {json{{"Configs", json::array()}}, json{{"Configs", nullptr}}}) {
    SCOPED_TRACE(none.dump());
    reply = Upload(none);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    EXPECT_EQ(Held(), slot0);
  }

  EXPECT_TRUE(Drives(1023, "100.00"));
  EXPECT_TRUE(Drives(-1023, "-100.00"));
}

// Two desktop tools uploading at once, each its own group: every upload answered 0 keeps what it
// names, so the device ends holding each one's last upload (an upload reads what the device
// holds and writes it back with its own groups changed: another's write in between is not lost).
TEST_F(LegacyDesktopSimTest, ConcurrentUploadsOfOtherGroupsKeepEachOthersChanges) {
  ASSERT_NO_FATAL_FAILURE(StartWith(kConcurrentNumber));
  json before = Held();
  ASSERT_TRUE(before.contains("Configs")) << before.dump();
  constexpr int kUploads = 8;
  const json slot0 = GroupNamed(before, "Slot 0");
  const json slot1 = GroupNamed(before, "Slot 1");
  const auto uploads = [&](const json& group, std::atomic<int>& answeredOk) {
    json document = {{"Configs", {group}}};
    for (int i = 1; i <= kUploads; ++i) {
      document["Configs"][0]["Values"]["kP"] = 0.125 * i;
      const json reply = Upload(document);
      if (reply["GeneralReturn"]["Error"] == 0) {
        ++answeredOk;
      } else {
        ADD_FAILURE() << "upload " << i << " of " << group["Name"] << ": " << reply.dump();
      }
    }
  };
  std::atomic<int> slot0Ok{0};
  std::atomic<int> slot1Ok{0};
  std::thread other([&] { uploads(slot1, slot1Ok); });
  uploads(slot0, slot0Ok);
  other.join();
  EXPECT_EQ(slot0Ok.load(), kUploads);
  EXPECT_EQ(slot1Ok.load(), kUploads);
  json held = Held();
  EXPECT_EQ(GroupNamed(held, "Slot 0")["Values"]["kP"], 0.125 * kUploads);
  EXPECT_EQ(GroupNamed(held, "Slot 1")["Values"]["kP"], 0.125 * kUploads);
}

// A factory default while another desktop tool uploads: an upload reads what the device holds
// and writes it back with its own group changed, so one whose read came before the factory
// default wrote the old values of the other groups back over it (a third of the rounds on the
// motor controller, some on the follower). Each round sets slot 1's kP, then restores the factory
// defaults at a different moment while slot 0 is uploaded over and over: once the factory
// default has answered, slot 1 holds its factory kP whatever the uploads did. Every request
// is answered (a factory default waiting for an upload never blocks it for good).
TEST_F(LegacyDesktopSimTest, AFactoryDefaultAmongUploadsIsNotUndone) {
  const struct {
    DeviceType type;
    const char* model;
    int number;
  } devices[] = {{DeviceType::FerrikB, "Ferrik B", kFactoryDuringUploadsNumber},
                 {DeviceType::GandelB, "Gandel B", kFollowerFactoryDuringUploadsNumber}};
  // The follower first: a motor controller created after it still answers as one.
  ASSERT_EQ(Engine().CreateDevice(devices[1].type, devices[1].number), 0);
  ASSERT_NO_FATAL_FAILURE(StartWith(devices[0].number, devices[0].type, devices[0].model));
  constexpr int kRounds = 12;
  for (const auto& device : devices) {
    SCOPED_TRACE(device.model);
    number_ = device.number;
    model_ = device.model;
    ASSERT_FALSE(WaitListed(model_, number_).is_null());
    json factory = Held();
    ASSERT_TRUE(factory.contains("Configs")) << factory.dump();
    const json factoryKp = GroupNamed(factory, "Slot 1")["Values"]["kP"];
    json set = factory;
    GroupNamed(set, "Slot 1")["Values"]["kP"] = 2.5;
    const json slot1 = {{"Configs", {GroupNamed(set, "Slot 1")}}};
    // A request a loaded machine let time out now and then is asked again: the rounds are about
    // what an answered factory default leaves, not about every answer coming in time.
    const auto answered = [&](const std::function<json()>& ask) { return AskedAgainUntil(ask, Answered0); };
    int undone = 0;
    int defaults = 0;  // rounds whose factory default was answered 0
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      json reply = answered([&] { return Upload(slot1); });
      ASSERT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
      std::atomic<bool> defaulted{false};
      std::thread uploads([&] {
        json document = {{"Configs", {GroupNamed(set, "Slot 0")}}};
        for (int i = 1; !defaulted.load() || i <= 2; ++i) {
          document["Configs"][0]["Values"]["kP"] = 0.125 * (i % 8);
          static_cast<void>(Upload(document));
          // As a desktop tool uploads: one after another, not a flood of reads that each wait
          // behind the device list's enumeration on a loaded machine.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
      // Somewhere within the uploads' read, write and read-back, a different moment each round.
      std::this_thread::sleep_for(std::chrono::milliseconds(25 * round));
      reply = Get(Query("factorydef"));
      defaulted.store(true);
      uploads.join();
      if (!reply.is_object() || reply["GeneralReturn"]["Error"] != 0) continue;
      ++defaults;
      json held = answered([&] { return Get(Query("getconfig")); });
      ASSERT_EQ(held["GeneralReturn"]["Error"], 0) << held.dump();
      if (GroupNamed(held["Device"], "Slot 1")["Values"]["kP"] != factoryKp) ++undone;
    }
    EXPECT_GE(defaults, kRounds / 2) << "too few factory defaults answered to tell";
    EXPECT_EQ(undone, 0) << "the factory default was undone in " << undone << " of " << defaults << " rounds";
  }
}

// An upload naming a value or a group the device does not have is refused before anything is
// written (the tree used to pass over it, write the rest and answer -132 as if nothing had been
// kept); "Configs" given as an object of groups is written as a list of them and answered 0.
TEST_F(LegacyDesktopSimTest, AnUploadSaysWhatHappenedToIt) {
  ASSERT_NO_FATAL_FAILURE(StartWith(kUnknownKeysNumber));
  json before = Held();
  ASSERT_TRUE(before.contains("Configs")) << before.dump();
  const json slot0 = GroupNamed(before, "Slot 0");

  json unknownKey = slot0;
  unknownKey["Values"]["kP"] = 0.5;
  unknownKey["Values"]["kQ"] = 1.0;
  json unknownGroup = slot0;
  unknownGroup["Type"] = "NoSuchGroup";
  unknownGroup["Values"]["kP"] = 0.5;
  json otherSlot = slot0;
  otherSlot["Ordinal"] = 9;
  otherSlot["Values"]["kP"] = 0.5;
  json changed = slot0;
  changed["Values"]["kP"] = 0.5;
  for (const json& refused : {json{{"Configs", {unknownKey}}}, json{{"Configs", {changed, unknownGroup}}},
                              json{{"Configs", {otherSlot}}}}) {
    SCOPED_TRACE(refused.dump());
    const json reply = Upload(refused);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], -1002) << reply.dump();
    EXPECT_TRUE(reply.contains("ConfigMessage")) << reply.dump();
    EXPECT_EQ(Held(), before) << "nothing was written";
  }

  const json reply = Upload({{"Configs", {{"slot", changed}}}});
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  json held = Held();
  EXPECT_EQ(GroupNamed(held, "Slot 0")["Values"]["kP"], 0.5);
  EXPECT_EQ(reply["Device"], held);
}

// The plotter answers only samples of the device a plot names: after plotting one legacy motor
// controller driven at half output, the first plot of another, idle one used to answer the
// first one's samples under the second's number, and a plot of a current-generation motor
// controller repeated the legacy records it still held.
TEST_F(LegacyDesktopSimTest, APlotAnswersOnlySamplesOfTheDeviceItNames) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, kPlotNumbers[1]), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), 0);
  ASSERT_NO_FATAL_FAILURE(StartWith(kPlotNumbers[0]));
  ASSERT_FALSE(WaitListed("Ferrik B", kPlotNumbers[1]).is_null());
  ASSERT_FALSE(WaitListed("Ferrik Q", 1).is_null());
  const auto plot = [&](const std::string& model, int number) {
    return Get("action=plot&" + DeviceQuery(model, number) + "&Channels=1");
  };
  // MotorOutput of every sample, or what the answer holds instead.
  const auto outputs = [](const json& reply) {
    std::vector<double> values;
    for (const json& point : reply.value("Points", json::array())) values.push_back(point.value("MotorOutput", -9.0));
    return values;
  };
  json reply;
  {
    Driving driving(*this, "&controlmode=0&demand0=512");
    ASSERT_TRUE(WaitAsking([&] {
      reply = plot("Ferrik B", kPlotNumbers[0]);
      const std::vector<double> values = outputs(reply);
      return values.size() >= 20 && values.back() > 0.4;
    })) << reply.dump();
  }
  for (int poll = 0; poll < 3; ++poll) {
    reply = plot("Ferrik B", kPlotNumbers[1]);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    for (const double value : outputs(reply)) EXPECT_EQ(value, 0.0) << "a sample of the other device: " << reply.dump();
  }
  ASSERT_TRUE(WaitAsking([&] { return outputs(plot("Ferrik B", kPlotNumbers[1])).size() >= 5; }));
  for (int poll = 0; poll < 3; ++poll) {
    reply = plot("Ferrik Q", 1);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    EXPECT_EQ(reply["Count"], 0) << reply.dump();
    EXPECT_EQ(reply["Points"], json::array()) << reply.dump();
  }
}

// A position error held constant (no proportional gain, so the motor does not move) with kI 0:
// the accumulator grows by the error every millisecond and shows under "iacc"; the measurement
// does not change, so the derivative stays 0.
TEST_F(LegacyDesktopSimTest, TheTextSelfTestShowsTheIntegralUnderIacc) {
  ASSERT_NO_FATAL_FAILURE(StartWith(kSelfTestNumber));
  json document = Held();
  GroupNamed(document, "Slot 0")["Values"]["kP"] = 0.0;
  GroupNamed(document, "Slot 0")["Values"]["kI"] = 0.0;
  ASSERT_EQ(Upload(document)["GeneralReturn"]["Error"], 0);

  Driving holding(*this, "&controlmode=1&demand0=-234");
  long first = 0;
  std::string text;
  // Each term is sent every 160 ms; the accumulator is seen once it has grown twice over.
  const bool grows = WaitAsking(
      [&] {
        text = SelfTest();
        const std::optional<long> integral = NumberAfter(text, "iacc: ");
        const std::optional<long> derivative = NumberAfter(text, "derr: ");
        const std::optional<long> error = NumberAfter(text, "Err: ");
        if (!integral || !derivative || !error) return false;
        EXPECT_EQ(*derivative, 0) << text;
        if (*error != -234) return false;
        if (first == 0) {
          first = *integral;
          return false;
        }
        return *integral <= first - 2 * 234;
      },
      kListLimit);
  EXPECT_TRUE(grows) << "first " << first << "\n" << text;
  EXPECT_LT(first, 0) << text;
}

// What the legacy firmware cannot do is answered as such: it refuses the renumbering
// sub-function (the number is kept), has no device details or page self-test, and takes no
// firmware update in the simulation; a file with no sectors is refused before the device is
// touched.
TEST_F(LegacyDesktopSimTest, WhatTheLegacyFirmwareRefuses) {
  ASSERT_NO_FATAL_FAILURE(StartWith(kRefusalsNumber));
  json reply = Operate(Query("setid") + "&newid=44");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -109) << reply.dump();
  EXPECT_FALSE(Find(GetDevices(), "Ferrik B", kRefusalsNumber).is_null());
  EXPECT_TRUE(Find(GetDevices(), "Ferrik B", 44).is_null());
  for (const auto& [action, member] : {std::pair{"deviceinformation", "DeviceDetails"},
                                       std::pair{"decoratedselftest", "SelfTest"}}) {
    reply = Get(Query(action));
    EXPECT_EQ(reply["GeneralReturn"]["Error"], -10018) << reply.dump();
    EXPECT_TRUE(reply.contains(member) && reply[member].is_null()) << reply.dump();
  }

  const QfwLayout layout{.product = kFerrikBProduct, .sectors = 2};
  const std::string file = MakeQfw(layout);
  reply = Ask(Post(Query("fieldupgrade"), file.substr(0, QfwHeaderSize(layout))));
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -203) << reply.dump();
  EXPECT_EQ(Get(Query("progress"))["GeneralReturn"]["Error"], -126);
  // A whole file is answered once the wait for the device's restart into its bootloader is over.
  reply = Operate(Query("fieldupgrade"), file);
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -301) << reply.dump();
  EXPECT_EQ(Get(Query("progress"))["GeneralReturn"]["Error"], -126);
  EXPECT_FALSE(Find(GetDevices(), "Ferrik B", kRefusalsNumber).is_null());
}

}  // namespace legacy_desktop
}  // namespace kyvo::test
