// Two devices that answer one number (a motor controller of each model given it, or a program's
// object made after the desktop tool renumbered a device to its number: in the simulation build
// that object's device starts beside the renumbered one), as two devices given one number on a
// real bus: the tool lists the number once and says that two devices share it, each with a
// dynamic id of its own; the program's requests to that number reach both, so a follower of it
// drives; the devices nobody touched keep answering the tool. Over HTTP on the loopback address.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "controls/control_requests.h"
#include "hardware/ferrik_q.h"
#include "robot_program_fixture.h"
#include "standin_lookup.h"

namespace kyvo::test {
namespace shared_number {

using vireon::StatusCode;
using vireon6::hardware::FerrikQ;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
using nlohmann::json;

// Simulation device kinds of the two motor controller models.
constexpr int32_t kFerrikQKind = 4;
constexpr int32_t kFerrikQEKind = 7;

class SharedNumberSimTest : public RobotProgramSimTest {
 protected:
  // A motor controller's applied voltage as the tool reads it, or NaN while it reads none.
  double AppliedVolts(int id) {
    const json reply = Get("action=getsignalvalue&model=Ferrik+Q&canbus=&id=" + std::to_string(id) + "&signals=1772");
    if (!reply.is_object() || reply["GeneralReturn"]["Error"] != 0) return std::nan("");
    return reply["Values"]["1772"].get<double>();
  }
  // What is wrong with the listing of motor controller number `id` as `count` devices that
  // share it (each with a dynamic id of its own), or empty.
  std::string NotListedAsShared(int id, int count) {
    const std::string shared = "There are " + std::to_string(count) + " devices with this Device ID. ";
    std::vector<json> listed;
    const json reply = GetDevices();
    if (reply.is_object() && reply.contains("DeviceArray")) {
      for (const json& d : reply["DeviceArray"]) {
        if (d["ID"] == id && d.value("Model", std::string()).rfind("Ferrik Q", 0) == 0) listed.push_back(d);
      }
    }
    const std::string number = "number " + std::to_string(id);
    if (listed.size() != 1) return number + " listed " + std::to_string(listed.size()) + " times";
    if (listed[0].value("SoftStatus", std::string()).rfind(shared, 0) != 0) {
      return number + " listed as " + listed[0].dump();
    }
    return "";
  }
  // Every device drops its dynamic id and asks for a new one, as after the server's discovery
  // request; true once the stand-ins of `devices` (kind, id it was made with) all hold one again,
  // each its own.
  static bool RediscoveredApart(std::initializer_list<std::pair<int32_t, int32_t>> devices) {
    if (Engine().SendFrame(0x0004F9BF, nullptr, 0) != 0) return false;
    return WaitUntil([&] {
      std::set<int32_t> ids;
      Engine().ReadDevicesLocked([&] {
        for (const auto& [kind, id] : devices) {
          const simdevices::standins::StandinDevice* d = simdevices::standins::FindStandinDevice(kind, id);
          if (d != nullptr && d->DynamicId() >= 0) ids.insert(d->DynamicId());
        }
      });
      return ids.size() == devices.size();
    });
  }
  // The self-test page's answer of a motor controller.
  json SelfTestAnswer(int id) {
    const json reply = Get("action=decoratedselftest&model=Ferrik+Q&canbus=&id=" + std::to_string(id));
    return reply.is_object() ? reply["GeneralReturn"]["Error"] : json(nullptr);
  }
};

TEST_F(SharedNumberSimTest, ARenumberedDeviceAndTheObjectForItsNumberAreListedOnceBothDriveOthersAnswer) {
  constexpr double kVolts = 3.6;
  FerrikQ leader{41, ""};
  FerrikQ follower{42, ""};
  FerrikQ untouched{44, ""};
  StartServer();
  for (const int id : {41, 42, 44}) ASSERT_FALSE(WaitListed("Ferrik Q", id).is_null()) << id;
  ASSERT_EQ(leader.SetControl(controls::VoltageOut{kVolts}), StatusCode::OK);
  ASSERT_EQ(follower.SetControl(controls::Follower{41, signals::MotorAlignmentValue::Aligned}), StatusCode::OK);
  const EnableFeed feed;
  ASSERT_TRUE(WaitAsking([&] { return std::fabs(AppliedVolts(42) - kVolts) <= 0.05; })) << "before the renumbering";

  const json renumbered = Operate("action=setid&model=Ferrik+Q&canbus=&id=41&newid=47");
  ASSERT_EQ(renumbered["GeneralReturn"]["Error"], 0) << renumbered.dump();
  FerrikQ moved{47, ""};
  ASSERT_EQ(moved.SetControl(controls::VoltageOut{kVolts}), StatusCode::OK);
  ASSERT_EQ(follower.SetControl(controls::Follower{47, signals::MotorAlignmentValue::Aligned}), StatusCode::OK);

  // The tool's listing: one entry for the number, saying that two devices answer it (each has
  // a dynamic id of its own). The follower of 47 drives with what the program asked of 47.
  std::string missed;
  const bool held = WaitAsking([&] {
    std::ostringstream out;
    const std::string listing = NotListedAsShared(47, 2);
    if (!listing.empty()) out << listing << "\n";
    const double volts = AppliedVolts(42);
    if (!(std::fabs(volts - kVolts) <= 0.05)) out << "the follower of 47 applies " << volts << " V\n";
    missed = out.str();
    return missed.empty();
  });
  EXPECT_TRUE(held) << missed;
  // They ask for their dynamic ids again at the same moment (same device type and number), and
  // still each gets one of its own.
  EXPECT_TRUE(RediscoveredApart({{kFerrikQKind, 41}, {kFerrikQKind, 47}}));
  EXPECT_TRUE(WaitAsking([&] { return (missed = NotListedAsShared(47, 2)).empty(); })) << missed;

  // Every device answers its self-test page; each page is an operation that makes the listing's
  // walk over the devices give way, so one is asked at a time.
  for (const int id : {42, 44, 47}) {
    json answer;
    EXPECT_TRUE(WaitAsking([&] { return (answer = SelfTestAnswer(id)) == 0; })) << id << " answers " << answer.dump();
  }
}

// A motor controller of each model given one number: one device type, so the tool lists the
// number once, as two devices that share it.
TEST_F(SharedNumberSimTest, TwoModelsOfOneDeviceTypeWithOneNumberAreListedAsTwoDevices) {
  ASSERT_EQ(Engine().CreateDevice(vireon::platform::DeviceType::FerrikQ, 1), 0);
  ASSERT_EQ(Engine().CreateDevice(vireon::platform::DeviceType::FerrikQE, 1), 0);
  StartServer();
  std::string missed;
  EXPECT_TRUE(WaitAsking([&] { return (missed = NotListedAsShared(1, 2)).empty(); }, kListLimit)) << missed;
  EXPECT_TRUE(RediscoveredApart({{kFerrikQKind, 1}, {kFerrikQEKind, 1}}));
  EXPECT_TRUE(WaitAsking([&] { return (missed = NotListedAsShared(1, 2)).empty(); }, kListLimit)) << missed;
}

}  // namespace shared_number
}  // namespace kyvo::test
