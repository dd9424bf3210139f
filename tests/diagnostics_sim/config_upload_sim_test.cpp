// A configuration upload of the desktop tool ("setconfigv2") beside a running robot program:
// it changes the values it names and leaves the others as the device holds them, as the
// program's apply of one group does; the program's whole-configuration apply still resets
// everything. Over HTTP on the loopback address.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "configs/device_configurations.h"
#include "configs/device_configurators.h"
#include "controls/control_requests.h"
#include "hardware/ferrik_q.h"
#include "robot_program_fixture.h"
#include "schema_documents.h"

namespace kyvo::test {
namespace config_upload {

using vireon::StatusCode;
using vireon6::hardware::FerrikQ;
namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
using nlohmann::json;

constexpr units::time::second_t kAnswer{5.0};
const std::string kDevice = "model=Ferrik+Q&canbus=&id=1";

// The values of `want` that the device does not hold as wanted, one line each.
std::string Differences(const std::map<uint16_t, double>& held, const std::map<uint16_t, double>& want) {
  std::ostringstream out;
  for (const auto& [spn, value] : want) {
    const auto it = held.find(spn);
    if (it == held.end()) {
      out << spn << " not held, expected " << value << "\n";
    } else if (std::fabs(it->second - value) > 1e-6) {
      out << spn << " holds " << it->second << ", expected " << value << "\n";
    }
  }
  return out.str();
}

class ConfigUploadSimTest : public RobotProgramSimTest {
 protected:
  std::map<uint16_t, double> Held() {
    const json reply = Operate("action=getconfigv2&" + kDevice);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    return reply.is_object() && reply.contains("Device") ? Values(reply["Device"]) : std::map<uint16_t, double>{};
  }
};

TEST_F(ConfigUploadSimTest, AnUploadChangesWhatItNamesAndLeavesTheRest) {
  FerrikQ motor{1, ""};
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 1).is_null());

  // The program's gains and profile limits, each applied as a group.
  configs::Slot0Configs gains;
  gains.kP = 4.0;
  gains.kD = 0.3;
  configs::KinetraConfigs profile;
  profile.KinetraCruiseVelocity = 10.0;
  profile.KinetraAcceleration = 20.0;
  ASSERT_EQ(motor.GetConfigurator().Apply(gains, kAnswer), StatusCode::OK);
  ASSERT_EQ(motor.GetConfigurator().Apply(profile, kAnswer), StatusCode::OK);
  std::map<uint16_t, double> expected{{1877, 4.0}, {1879, 0.3}, {1944, 10.0}, {1945, 20.0}};
  ASSERT_EQ(Differences(Held(), expected), "");

  // One upload after the other, each naming one group's values: each is answered 0, its
  // read-back holds what it named, and nothing else the device held is lost.
  const struct {
    const char* name;
    std::map<uint16_t, double> upload;
  } uploads[] = {
      {"the forward soft limit", {{1940, 1.0}, {1942, 3.5}}},
      {"a neutral mode (Brake)", {{1904, 1.0}}},
      {"a peak forward voltage", {{1912, 8.0}}},
  };
  for (const auto& u : uploads) {
    SCOPED_TRACE(u.name);
    const json reply = Operate("action=setconfigv2&" + kDevice, Upload(u.upload).dump());
    ASSERT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    EXPECT_EQ(Differences(Values(reply["Device"]), u.upload), "") << "the read-back";
    for (const auto& [spn, value] : u.upload) expected[spn] = value;
    EXPECT_EQ(Differences(Held(), expected), "");
  }

  // The program's profile request still runs on its limits and gains: to 2 rotations, short of
  // the uploaded soft limit.
  ASSERT_EQ(motor.SetControl(controls::KinetraVoltage{2.0}), StatusCode::OK);
  double position = 0.0;
  EXPECT_TRUE(WhileEnabled([&] {
    position = motor.GetPosition().GetValueAsDouble();
    return std::fabs(position - 2.0) < 0.05;
  })) << "at " << position;
  ASSERT_EQ(motor.SetControl(controls::NeutralOut{}), StatusCode::OK);

  // The program's whole configuration still replaces everything: the uploads' values and the
  // gains are back at the factory values it holds.
  const configs::FerrikQConfiguration whole;
  ASSERT_EQ(motor.GetConfigurator().Apply(whole, kAnswer), StatusCode::OK);
  EXPECT_EQ(Differences(Held(), {{1940, 0.0}, {1942, 0.0}, {1904, 0.0}, {1912, 16.0}, {1877, 0.0}, {1944, 0.0}}), "");
}

}  // namespace config_upload
}  // namespace kyvo::test
