// The self-test page of every stand-in model as the desktop tool fills it: every signal its
// template shows has a value in "decoratedselftest", and the values are what the device holds
// (a fault it holds shows as set, a configuration value as the program applied it, or its
// factory value until then). Over HTTP on the loopback address, beside a running robot program.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "configs/device_configurators.h"
#include "controls/control_requests.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "hardware/glowen.h"
#include "robot_program_fixture.h"
#include "standin_lookup.h"

namespace kyvo::test {
namespace selftest_values {

using vireon::StatusCode;
using vireon::platform::DeviceType;
using vireon6::hardware::FerrikQ;
using vireon6::hardware::FerrikQE;
namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
using nlohmann::json;

constexpr units::time::second_t kAnswer{5.0};

struct Model {
  DeviceType type;
  int id;
  const char* text;   // as the device list shows it
  const char* query;  // as a request names it
};
const Model kModels[] = {
    {DeviceType::FerrikQ, 1, "Ferrik Q", "Ferrik+Q"}, {DeviceType::Rotalis, 2, "Rotalis", "Rotalis"},
    {DeviceType::Ostrel2, 3, "Ostrel 2", "Ostrel+2"}, {DeviceType::FerrikQE, 4, "Ferrik QE", "Ferrik+QE"},
    {DeviceType::Farsel, 5, "Farsel", "Farsel"},       {DeviceType::Pindra, 6, "Pindra", "Pindra"},
    {DeviceType::Glowen, 7, "Glowen", "Glowen"},
};

// The signal numbers a page's placeholders name.
std::set<std::string> PageSignals(const std::string& page) {
  std::set<std::string> out;
  const std::regex placeholder("<!--\\[([0-9]+)\\]-->");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), placeholder); it != std::sregex_iterator(); ++it) {
    out.insert((*it)[1]);
  }
  return out;
}

class SelfTestValuesSimTest : public RobotProgramSimTest {
 protected:
  static std::string Device(const std::string& action, const Model& m) {
    return "action=" + action + "&model=" + m.query + "&canbus=&id=" + std::to_string(m.id);
  }
  // The self-test values of a device ("SelfTest" of the reply), or null; `lastReply_` keeps
  // the reply.
  json SelfTest(const Model& m) {
    lastReply_ = Get(Device("decoratedselftest", m));
    if (!lastReply_.is_object() || lastReply_["GeneralReturn"]["Error"] != 0) return nullptr;
    return lastReply_["SelfTest"];
  }
  json lastReply_;

  // What the page shows of a motor controller held at its forward soft limit and its stator
  // current limit, with a neutral mode applied and the other values at their factory values.
  template <typename D>
  void ExpectHeldFaultsShown(const Model& m) {
    SCOPED_TRACE(m.text);
    D motor{m.id, ""};
    auto& configurator = motor.GetConfigurator();
    configs::SoftwareLimitSwitchConfigs soft;
    soft.ForwardSoftLimitEnable = true;
    soft.ForwardSoftLimitThreshold = -1.0;  // the mechanism, at 0, is past it
    ASSERT_EQ(configurator.Apply(soft, kAnswer), StatusCode::OK);
    configs::MotorOutputConfigs output;
    output.NeutralMode = signals::NeutralModeValue::Brake;
    ASSERT_EQ(configurator.Apply(output, kAnswer), StatusCode::OK);
    if constexpr (std::is_same_v<D, FerrikQE>) {
      // It drives its motor only once its arrangement names one, as on the robot.
      configs::CommutationConfigs commutation;
      commutation.MotorArrangement = signals::MotorArrangementValue::Tavik_JST;
      ASSERT_EQ(configurator.Apply(commutation, kAnswer), StatusCode::OK);
    }
    // A rotor held still draws 400 A at 12 V, beyond the factory stator limit of 120 A.
    ASSERT_EQ(Engine().SetPhysicsInput(m.type, static_cast<uint32_t>(m.id), "RotorVelocity", 0.0), 0);
    ASSERT_EQ(motor.SetControl(controls::VoltageOut{-12.0}), StatusCode::OK);

    const struct {
      const char* name;
      const char* spn;
      std::string text;  // the value's text on the page
    } shown[] = {
        {"Fault_ForwardSoftLimit", "10076", "True"},
        {"StickyFault_ForwardSoftLimit", "10077", "True"},
        {"Fault_StatorCurrLimit", "10091", "True"},
        {"StickyFault_StatorCurrLimit", "10092", "True"},
        {"NeutralMode", "1904", "Brake"},
        {"PeakForwardDutyCycle, at its factory value", "1910", "1"},
        {"SensorToMechanismRatio, at its factory value", "1918", "1"},
    };
    json values;
    std::string missed;
    // Enable fed from a thread: one page can take longer than a feed keeps the motor enabled.
    const EnableFeed feed;
    const bool all = WaitAsking([&] {
      if ((values = SelfTest(m)).is_null()) return false;
      std::ostringstream out;
      for (const auto& s : shown) {
        const std::string text = values.contains(s.spn) ? values[s.spn]["Value"].template get<std::string>() : "(none)";
        // Numbers as the tool writes them ("1.000000"), flags and enumerations as their value text.
        const bool same = text == s.text || (text.find_first_not_of("0123456789.-") == std::string::npos &&
                                            !text.empty() && std::stod(text) == std::stod(s.text));
        if (!same) out << s.name << " shows " << text << ", expected " << s.text << "\n";
      }
      missed = out.str();
      return missed.empty();
    });
    EXPECT_TRUE(all) << missed;
    // The program reads the same faults.
    EXPECT_TRUE(WhileEnabled([&] {
      return motor.GetFault_ForwardSoftLimit().GetValue() && motor.GetFault_StatorCurrLimit().GetValue();
    }));
  }
};

TEST_F(SelfTestValuesSimTest, EverySignalAModelsPageShowsHasAValue) {
  // One distance sensor per number here, the stand-ins' own plug-in.
  vireon::platform::SetSimLibraryExport(DeviceType::Farsel, nullptr);
  for (const Model& m : kModels) ASSERT_EQ(Engine().CreateDevice(m.type, m.id), 0) << m.text;
  StartServer();
  for (const Model& m : kModels) {
    SCOPED_TRACE(m.text);
    ASSERT_FALSE(WaitListed(m.text, m.id).is_null());
    const json page = Get(Device("decoratedselftesttemplate", m));
    ASSERT_EQ(page["GeneralReturn"]["Error"], 0) << page.dump();
    const std::set<std::string> shown = PageSignals(page["SelfTestTemplate"].get<std::string>());
    ASSERT_GT(shown.size(), 20u);
    json values;
    // A self-test answer the loaded machine lost is asked for again.
    ASSERT_TRUE(WaitAsking([&] { return !(values = SelfTest(m)).is_null(); })) << lastReply_.dump();
    std::ostringstream missing;
    for (const std::string& spn : shown) {
      if (!values.contains(spn)) missing << spn << " ";
    }
    EXPECT_EQ(missing.str(), "") << "shown on the page without a value, of " << shown.size();
  }
}

TEST_F(SelfTestValuesSimTest, AFaultAMotorControllerHoldsShowsOnItsPage) {
  const Model q{DeviceType::FerrikQ, 16, "Ferrik Q", "Ferrik+Q"};
  const Model qe{DeviceType::FerrikQE, 17, "Ferrik QE", "Ferrik+QE"};
  ASSERT_EQ(Engine().CreateDevice(q.type, q.id), 0);
  ASSERT_EQ(Engine().CreateDevice(qe.type, qe.id), 0);
  StartServer();
  ASSERT_FALSE(WaitListed(q.text, q.id).is_null());
  ASSERT_FALSE(WaitListed(qe.text, qe.id).is_null());
  ExpectHeldFaultsShown<FerrikQ>(q);
  ExpectHeldFaultsShown<FerrikQE>(qe);
}

// A self-test request goes to the device's dynamic id, on the alternate configuration id of the
// diagnostics context. A device the engine destroyed keeps its number but is off the bus: it
// answers nothing, and the self-test is the device's own.
TEST_F(SelfTestValuesSimTest, ADestroyedDeviceAnswersNoRequestOfTheOthers) {
  const Model qe{DeviceType::FerrikQE, 18, "Ferrik QE", "Ferrik+QE"};
  ASSERT_EQ(Engine().CreateDevice(qe.type, qe.id), 0);
  StartServer();
  ASSERT_FALSE(WaitListed(qe.text, qe.id).is_null());
  int32_t dynamicId = -1;
  Engine().ReadDevicesLocked([&] { dynamicId = simdevices::standins::FindStandinDevice(7, qe.id)->DynamicId(); });
  ASSERT_GE(dynamicId, 0);
  ASSERT_NE(dynamicId, qe.id);
  // A motor controller of the same frame type, numbered as that dynamic id, unplugged.
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, dynamicId), 0);
  ASSERT_EQ(Engine().DestroyDevice(DeviceType::FerrikQ, static_cast<uint32_t>(dynamicId)), 0);
  json values;
  EXPECT_TRUE(WaitAsking([&] { return !(values = SelfTest(qe)).is_null(); })) << lastReply_.dump();
}

// The LED controller's page shows what a program told it: its lamps red after a solid colour,
// the slot running a rainbow on the strip, a twinkle emptied again.
TEST_F(SelfTestValuesSimTest, TheLedControllersPageShowsItsLampsAndSlots) {
  const Model m{DeviceType::Glowen, 9, "Glowen", "Glowen"};
  ASSERT_EQ(Engine().CreateDevice(m.type, m.id), 0);
  StartServer();
  ASSERT_FALSE(WaitListed(m.text, m.id).is_null());
  vireon6::hardware::Glowen leds{m.id, ""};
  FeedEnable();
  ASSERT_EQ(leds.SetControl(controls::SolidColor(0, 7, signals::RGBWColor{255, 0, 0, 0})), StatusCode::OK);
  ASSERT_EQ(leds.SetControl(controls::RainbowAnimation(8, 20, 0)), StatusCode::OK);
  ASSERT_EQ(leds.SetControl(controls::TwinkleAnimation(10, 30, 1, signals::RGBWColor{0, 255, 0, 0}, 1.0)),
            StatusCode::OK);
  ASSERT_EQ(leds.SetControl(controls::EmptyAnimation(1)), StatusCode::OK);
  const struct {
    const char* spn;
    std::string text;
  } shown[] = {
      {"2659", "255"},  {"2666", "255"},   {"2667", std::to_string(4 | 8 << 5 | 20 << 14)},
      {"2675", "Rainbow"}, {"2668", "0"}, {"2676", "Empty"},
  };
  json values;
  std::string missed;
  const EnableFeed feed;  // one page can take longer than a feed keeps the controller enabled
  EXPECT_TRUE(WaitAsking([&] {
    if ((values = SelfTest(m)).is_null()) return false;
    std::ostringstream out;
    for (const auto& s : shown) {
      const std::string text = values.contains(s.spn) ? values[s.spn]["Value"].get<std::string>() : "(none)";
      if (text != s.text) out << s.spn << " shows " << text << ", expected " << s.text << "\n";
    }
    missed = out.str();
    return missed.empty();
  })) << missed;
}

// Many devices of each model on one bus, as a robot has them (a swerve's four encoders and
// more): the self-test request to a device's dynamic id reaches the devices of its type whose
// number is that id too. None of them takes it for a request of its own, and every page loads
// with the values of the device it names.
TEST_F(SelfTestValuesSimTest, EveryPageOfManyDevicesOfEachModelLoadsWithItsOwnValues) {
  vireon::platform::SetSimLibraryExport(DeviceType::Farsel, nullptr);
  struct OnBus {
    Model model;
    const char* input;  // a physics input the page shows
    const char* spn;    // under this number
  };
  std::vector<OnBus> devices;
  const auto add = [&](DeviceType type, const char* text, const char* query, std::initializer_list<int> ids,
                       const char* input, const char* spn) {
    for (const int id : ids) devices.push_back({{type, id, text, query}, input, spn});
  };
  add(DeviceType::Rotalis, "Rotalis", "Rotalis", {6, 7, 8, 9, 10, 11, 12}, "SupplyVoltage", "1958");
  add(DeviceType::FerrikQ, "Ferrik Q", "Ferrik+Q", {1, 2, 3}, "SupplyVoltage", "1781");
  add(DeviceType::FerrikQE, "Ferrik QE", "Ferrik+QE", {4, 5, 13}, "SupplyVoltage", "1781");
  add(DeviceType::Ostrel2, "Ostrel 2", "Ostrel+2", {1, 2, 3}, "RawYaw", "949");
  add(DeviceType::Farsel, "Farsel", "Farsel", {1, 2, 3}, "SupplyVoltage", "2139");
  add(DeviceType::Pindra, "Pindra", "Pindra", {1, 2, 3}, "SupplyVoltage", "2441");
  add(DeviceType::Glowen, "Glowen", "Glowen", {1, 2, 3}, "SupplyVoltage", "2647");
  // Each device's own value: a supply of 8 V plus half a volt per device number, a yaw of ten
  // degrees per number.
  const auto own = [](const OnBus& d) {
    return d.model.type == DeviceType::Ostrel2 ? 10.0 * d.model.id : 8.0 + 0.5 * d.model.id;
  };
  for (const OnBus& d : devices) {
    ASSERT_EQ(Engine().CreateDevice(d.model.type, d.model.id), 0) << d.model.text << " " << d.model.id;
    ASSERT_EQ(Engine().SetPhysicsInput(d.model.type, static_cast<uint32_t>(d.model.id), d.input, own(d)), 0);
  }
  StartServer();
  for (const OnBus& d : devices) ASSERT_FALSE(WaitListed(d.model.text, d.model.id).is_null()) << d.model.text;

  // The bus gives out dynamic ids that are other devices' numbers: the case this is about.
  int collisions = 0;
  Engine().ReadDevicesLocked([&] {
    for (const OnBus& target : devices) {
      const auto* t = simdevices::standins::FindStandinDevice(static_cast<int32_t>(target.model.type), target.model.id);
      if (t == nullptr) continue;
      for (const OnBus& other : devices) {
        const auto* o = simdevices::standins::FindStandinDevice(static_cast<int32_t>(other.model.type), other.model.id);
        if (o != nullptr && o != t && o->Traits().modelCode % 256 == t->Traits().modelCode % 256 &&
            static_cast<int32_t>(o->DeviceNumber()) == t->DynamicId()) {
          ++collisions;
        }
      }
    }
  });
  EXPECT_GT(collisions, 0) << "no device numbered as another's dynamic id";

  for (const OnBus& d : devices) {
    SCOPED_TRACE(std::string(d.model.text) + " " + std::to_string(d.model.id));
    json values;
    std::string shown;
    // A self-test answer the loaded machine lost is asked for again.
    EXPECT_TRUE(WaitAsking([&] {
      if ((values = SelfTest(d.model)).is_null() || !values.contains(d.spn)) return false;
      shown = values[d.spn]["Value"].get<std::string>();
      return std::abs(std::stod(shown) - own(d)) < 1e-3;
    })) << "shows " << shown << ", expected " << own(d) << "; " << lastReply_.dump().substr(0, 300);
  }
}

}  // namespace selftest_values
}  // namespace kyvo::test
