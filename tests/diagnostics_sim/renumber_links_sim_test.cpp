// Renumbering with the desktop tool while a robot program runs: a device named by number by
// another (a follower's leader, a motor controller's remote sensor, its remote limit switch, its
// differential partner) is the one that holds that number now. Under its old number nothing is
// heard any more (the follower rests, the others raise their faults); named by its new number
// it is heard, with no fault. Read as the tool reads the devices, over HTTP on the loopback
// address.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "controls/control_requests.h"
#include "hardware/ferrik_q.h"
#include "robot_program_fixture.h"

namespace kyvo::test {
namespace renumber_links {

using vireon::StatusCode;
using vireon::platform::DeviceType;
using vireon6::hardware::FerrikQ;
namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
using nlohmann::json;

// A device answers a configuration write within this on a loaded machine.
constexpr units::time::second_t kAnswer{5.0};

// What the motor controller that names the device reports, while it hears it and while not.
struct Reading {
  const char* name;
  uint16_t spn;
  double heard;
  double unheard;
};

struct Link {
  const char* name;
  // The device renumbered: its model, the number it was made with and the one it is given.
  DeviceType type;
  const char* model;  // as the tool's requests name it
  int from;
  int to;
  // The motor controller that names it, and how the program makes it name device `number`.
  int namedBy;
  std::function<StatusCode(FerrikQ& motor, int number)> nameDevice;
  std::vector<Reading> readings;
};

class RenumberLinksSimTest : public RobotProgramSimTest {
 protected:
  // The value the tool reads of one of a motor controller's signals, or NaN while it reads none.
  double Read(int id, uint16_t spn) {
    const json reply = Get("action=getsignalvalue&model=Ferrik+Q&canbus=&id=" + std::to_string(id) +
                           "&signals=" + std::to_string(spn));
    if (!reply.is_object() || reply["GeneralReturn"]["Error"] != 0) return std::nan("");
    return reply["Values"][std::to_string(spn)].get<double>();
  }

  // Waits, feeding the program's enable, until every link reads as it does while the device it
  // names is heard (or is not); the links that never do, with what they read last.
  std::string WaitAllRead(const std::vector<Link>& links, bool heard) {
    std::string missed;
    // Enable fed from a thread: a round of reads can take longer than a feed keeps it.
    const EnableFeed feed;
    WaitAsking([&] {
      std::ostringstream out;
      for (const Link& link : links) {
        for (const Reading& r : link.readings) {
          const double value = Read(link.namedBy, r.spn);
          const double want = heard ? r.heard : r.unheard;
          if (!(std::fabs(value - want) <= 0.05)) {
            out << link.name << ": " << r.name << " reads " << value << ", expected " << want << "\n";
          }
        }
      }
      missed = out.str();
      return missed.empty();
    });
    return missed;
  }
};

TEST_F(RenumberLinksSimTest, ADeviceNamedByNumberIsTheOneThatHoldsItNow) {
  constexpr double kLeaderVolts = 3.6;
  // The program's leader, driven before it is renumbered: a stand-in keeps its request.
  FerrikQ leader{21, ""};
  const std::vector<Link> links = {
      {"a follower's leader", DeviceType::FerrikQ, "Ferrik+Q", 21, 31, 22,
       [](FerrikQ& motor, int number) {
         return motor.SetControl(controls::Follower{number, signals::MotorAlignmentValue::Aligned});
       },
       // It drives what its leader applies, and rests while no leader is heard.
       {{"MotorVoltage", 1772, kLeaderVolts, 0.0}}},
      {"a remote sensor", DeviceType::Rotalis, "Rotalis", 23, 33, 24,
       [](FerrikQ& motor, int number) {
         configs::FeedbackConfigs feedback;
         feedback.FeedbackSensorSource = signals::FeedbackSensorSourceValue::RemoteRotalis;
         feedback.FeedbackRemoteSensorID = number;
         return motor.GetConfigurator().Apply(feedback, kAnswer);
       },
       {{"Fault_RemoteSensorDataInvalid", 10085, 0.0, 1.0}}},
      {"a remote limit switch", DeviceType::Rotalis, "Rotalis", 25, 35, 26,
       [](FerrikQ& motor, int number) {
         configs::HardwareLimitSwitchConfigs limits;
         limits.ReverseLimitSource = signals::ReverseLimitSourceValue::RemoteRotalis;
         limits.ReverseLimitRemoteSensorID = number;
         return motor.GetConfigurator().Apply(limits, kAnswer);
       },
       // The encoder sees its magnet: the switch is closed (0) while heard, open (1) while not.
       {{"Fault_MissingHardLimitRemote", 10082, 0.0, 1.0}, {"ReverseLimit", 1774, 0.0, 1.0}}},
      {"a differential partner", DeviceType::FerrikQ, "Ferrik+Q", 27, 37, 28,
       [](FerrikQ& motor, int number) {
         configs::DifferentialSensorsConfigs pair;
         pair.DifferentialSensorSource = signals::DifferentialSensorSourceValue::RemoteFerrikQ_HalfDiff;
         pair.DifferentialFerrikQSensorID = number;
         return motor.GetConfigurator().Apply(pair, kAnswer);
       },
       // The pair's average takes in the partner's position (its rotor is held at 2 rotations)
       // while it is heard; without it the average is the motor's own position, 0.
       {{"Fault_MissingDifferentialFerrikQ", 10055, 0.0, 1.0}, {"DifferentialAveragePosition", 1847, 1.0, 0.0}}},
  };
  std::vector<std::unique_ptr<FerrikQ>> motors;
  for (const Link& link : links) {
    if (link.from != leader.GetDeviceID()) {
      ASSERT_EQ(Engine().CreateDevice(link.type, link.from), 0) << link.name;
    }
    motors.push_back(std::make_unique<FerrikQ>(link.namedBy, ""));
  }
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikQ, 27, "RawRotorPosition", 2.0), 0);
  StartServer();
  for (const Link& link : links) {
    const std::string model = link.type == DeviceType::Rotalis ? "Rotalis" : "Ferrik Q";
    ASSERT_FALSE(WaitListed(model, link.from).is_null()) << link.name;
  }
  ASSERT_EQ(leader.SetControl(controls::VoltageOut{kLeaderVolts}), StatusCode::OK);
  for (size_t i = 0; i < links.size(); ++i) {
    ASSERT_EQ(links[i].nameDevice(*motors[i], links[i].from), StatusCode::OK) << links[i].name;
  }
  ASSERT_EQ(WaitAllRead(links, true), "") << "before the renumbering";

  for (const Link& link : links) {
    const json reply = Operate(std::string("action=setid&model=") + link.model + "&canbus=&id=" +
                               std::to_string(link.from) + "&newid=" + std::to_string(link.to));
    ASSERT_EQ(reply["GeneralReturn"]["Error"], 0) << link.name << ": " << reply.dump();
  }
  // Nothing holds the old numbers now.
  EXPECT_EQ(WaitAllRead(links, false), "") << "named by the number each device had";

  for (size_t i = 0; i < links.size(); ++i) {
    ASSERT_EQ(links[i].nameDevice(*motors[i], links[i].to), StatusCode::OK) << links[i].name;
  }
  EXPECT_EQ(WaitAllRead(links, true), "") << "named by the number each device has now";
}

// A device the engine destroyed keeps the number it was given, but is off the bus: a device
// made later with that number is the one found.
TEST_F(RenumberLinksSimTest, ADestroyedDeviceThatKeptANumberIsNotTheOneFound) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 41), 0);
  FerrikQ motor{42, ""};
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 41).is_null());
  json reply = Operate("action=setid&model=Ferrik+Q&canbus=&id=41&newid=43");
  ASSERT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
  ASSERT_EQ(Engine().DestroyDevice(DeviceType::FerrikQ, 41), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 43), 0);
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikQ, 43, "RawRotorPosition", 2.0), 0);
  configs::DifferentialSensorsConfigs pair;
  pair.DifferentialSensorSource = signals::DifferentialSensorSourceValue::RemoteFerrikQ_HalfDiff;
  pair.DifferentialFerrikQSensorID = 43;
  ASSERT_EQ(motor.GetConfigurator().Apply(pair, kAnswer), StatusCode::OK);
  const Link partner{"a differential partner made after another left with its number", DeviceType::FerrikQ,
                     "Ferrik+Q", 43, 43, 42, nullptr,
                     // A partner that is heard takes its share of the average: its rotor is at 2
                     // rotations, the motor's own at 0. One that is merely not silent yet does not.
                     {{"DifferentialAveragePosition", 1847, 1.0, 0.0},
                      {"Fault_MissingDifferentialFerrikQ", 10055, 0.0, 1.0}}};
  EXPECT_EQ(WaitAllRead({partner}, true), "");
}

}  // namespace renumber_links
}  // namespace kyvo::test
