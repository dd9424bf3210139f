// The configuration values a stand-in keeps and answers: a value outside its range is refused
// alike whichever way it comes (the program's apply, the desktop tool's upload, its one-value
// write), and a configuration read answers every value the device holds, factory values
// included, so a program's refresh reads what the device runs on. Over HTTP on the loopback
// address, beside a running robot program.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configs/device_configurators.h"
#include "configs/sensor_configurators.h"
#include "hardware/ferrik_q.h"
#include "hardware/rotalis.h"
#include "platform/device_hash.h"
#include "robot_program_fixture.h"
#include "schema_documents.h"

namespace kyvo::test {
namespace config_records {

using vireon::StatusCode;
using vireon6::hardware::FerrikQ;
using vireon6::hardware::Rotalis;
namespace configs = vireon6::configs;
namespace signals = vireon6::signals;
using nlohmann::json;

constexpr units::time::second_t kAnswer{5.0};
const std::string kQ = "model=Ferrik+Q&canbus=&id=1";
const std::string kEncoder = "model=Rotalis&canbus=&id=2";

class ConfigRecordsSimTest : public RobotProgramSimTest {
 protected:
  // A read a loaded machine let time out (the device answers within a window), or asked while
  // the server, held back on a starved machine, had not heard the device lately, is asked again.
  std::map<uint16_t, double> Held(const std::string& device) {
    json reply;
    WaitAsking([&] {
      reply = Get("action=getconfigv2&" + device);
      return reply.is_object() && reply["GeneralReturn"]["Error"] == 0;
    });
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    return reply.is_object() && reply.contains("Device") ? Values(reply["Device"]) : std::map<uint16_t, double>{};
  }
};

// A value outside its configuration's range, each way it can reach the device: every way is
// refused, and the device keeps what it held (its factory value here).
TEST_F(ConfigRecordsSimTest, AValueOutsideItsRangeIsRefusedEveryWay) {
  FerrikQ motor{1, ""};
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 1).is_null());
  auto& configurator = motor.GetConfigurator();

  const struct {
    const char* name;
    uint16_t spn;
    double value;
    double factory;
    const char* text;                   // the value in a request
    std::function<StatusCode()> apply;  // the program's apply of the value
  } cases[] = {
      {"kP -5", 1877, -5.0, 0.0, "-5",
       [&] {
         configs::Slot0Configs gains;
         gains.kP = -5.0;
         return configurator.Apply(gains, kAnswer);
       }},
      {"StatorCurrentLimit -40", 1906, -40.0, 120.0, "-40",
       [&] {
         configs::CurrentLimitsConfigs limits;
         limits.StatorCurrentLimit = -40.0;
         return configurator.Apply(limits, kAnswer);
       }},
      {"StatorCurrentLimit 1e30", 1906, 1e30, 120.0, "1e30",
       [&] {
         configs::CurrentLimitsConfigs limits;
         limits.StatorCurrentLimit = 1e30;
         return configurator.Apply(limits, kAnswer);
       }},
      {"kP NaN", 1877, std::nan(""), 0.0, "nan",
       [&] {
         configs::Slot0Configs gains;
         gains.kP = std::nan("");
         return configurator.Apply(gains, kAnswer);
       }},
      {"StatorCurrentLimit inf", 1906, HUGE_VAL, 120.0, "inf",
       [&] {
         configs::CurrentLimitsConfigs limits;
         limits.StatorCurrentLimit = HUGE_VAL;
         return configurator.Apply(limits, kAnswer);
       }},
      {"NeutralMode 7", 1904, 7.0, 0.0, "7",
       [&] {
         configs::MotorOutputConfigs output;
         output.NeutralMode = signals::NeutralModeValue{7};
         return configurator.Apply(output, kAnswer);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.apply(), StatusCode::OK) << "the program's apply";
    EXPECT_EQ(Held(kQ)[c.spn], c.factory) << "after the program's apply";

    const json upload = Operate("action=setconfigv2&" + kQ, Upload({{c.spn, c.value}}).dump());
    ASSERT_TRUE(upload.is_object());
    EXPECT_NE(upload["GeneralReturn"]["Error"], 0) << "the upload: " << upload.dump();
    EXPECT_EQ(Held(kQ)[c.spn], c.factory) << "after the upload";

    const json one = Get("action=setgenericsignal&" + kQ + "&signal=" + std::to_string(c.spn) + "&value=" + c.text);
    ASSERT_TRUE(one.is_object());
    EXPECT_NE(one["GeneralReturn"]["Error"], 0) << "the one-value write: " << one.dump();
    EXPECT_EQ(Held(kQ)[c.spn], c.factory) << "after the one-value write";
  }
  // A value within range still goes every way.
  configs::CurrentLimitsConfigs limits;
  limits.StatorCurrentLimit = 60.0;
  EXPECT_EQ(configurator.Apply(limits, kAnswer), StatusCode::OK);
  EXPECT_EQ(Held(kQ)[1906], 60.0);
  const json upload = Operate("action=setconfigv2&" + kQ, Upload({{1906, 50.0}}).dump());
  EXPECT_EQ(upload["GeneralReturn"]["Error"], 0) << upload.dump();
  EXPECT_EQ(Held(kQ)[1906], 50.0);
}

// A block naming another model's configuration value and a status number beside a value of
// this model: the model's value changes, neither of the others is kept.
TEST_F(ConfigRecordsSimTest, ABlockKeepsOnlyTheModelsOwnValues) {
  FerrikQ motor{1, ""};
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 1).is_null());
  json document = Upload({{1912, 8.0}});
  json entry = document["Device"][0]["Configs"][0];
  for (const auto& [spn, value] : std::map<uint16_t, double>{{2606, 0.25}, {934, 45.0}, {1781, 3.0}}) {
    entry["SignalId"] = spn;  // the encoder input's offset, the IMU's mount yaw, a supply voltage
    entry["Value"] = value;
    document["Device"][0]["Configs"].push_back(entry);
  }
  const json reply = Operate("action=setconfigv2&" + kQ, document.dump());
  ASSERT_TRUE(reply.is_object());
  EXPECT_NE(reply["GeneralReturn"]["Error"], 0) << "the read-back lacks what was not kept: " << reply.dump();
  EXPECT_EQ(Held(kQ).at(1912), 8.0);
  // The self-test answer lists every configuration value the device holds; the supply voltage
  // shows its live value.
  json values;
  ASSERT_TRUE(WaitAsking([&] {
    const json reply = Get("action=decoratedselftest&" + kQ);
    if (!reply.is_object() || reply["GeneralReturn"]["Error"] != 0) return false;
    values = reply["SelfTest"];
    return true;
  }));
  for (const char* spn : {"2606", "934"}) EXPECT_FALSE(values.contains(spn)) << spn << " kept";
  ASSERT_TRUE(values.contains("1781"));
  EXPECT_EQ(std::stod(values["1781"]["Value"].get<std::string>()), 12.0);
}

// A program's refresh of a group whose object holds other values reads what the device holds:
// the factory values of a device never configured, and again after the desktop tool's factory
// default.
TEST_F(ConfigRecordsSimTest, ARefreshReadsTheFactoryValues) {
  FerrikQ motor{1, ""};
  Rotalis encoder{2, ""};
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 1).is_null());
  ASSERT_FALSE(WaitListed("Rotalis", 2).is_null());

  const struct {
    const char* name;
    std::function<StatusCode()> configure;  // a value applied before the factory default
    std::function<double()> refresh;        // the value a group object holding another reads
    double factory;
  } cases[] = {
      {"StatorCurrentLimit",
       [&] {
         configs::CurrentLimitsConfigs limits;
         limits.StatorCurrentLimit = 60.0;
         return motor.GetConfigurator().Apply(limits, kAnswer);
       },
       [&] {
         configs::CurrentLimitsConfigs limits;
         limits.StatorCurrentLimit = 33.0;
         EXPECT_EQ(motor.GetConfigurator().Refresh(limits, kAnswer), StatusCode::OK);
         return limits.StatorCurrentLimit;
       },
       120.0},
      {"MagnetOffset",
       [&] {
         configs::MagnetSensorConfigs magnet;
         magnet.MagnetOffset = 0.25;
         return encoder.GetConfigurator().Apply(magnet, kAnswer);
       },
       [&] {
         configs::MagnetSensorConfigs magnet;
         magnet.MagnetOffset = 0.5;
         EXPECT_EQ(encoder.GetConfigurator().Refresh(magnet, kAnswer), StatusCode::OK);
         return magnet.MagnetOffset;
       },
       0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.refresh(), c.factory) << "never configured";
    ASSERT_EQ(c.configure(), StatusCode::OK);
  }
  EXPECT_EQ(Operate("action=factorydef&" + kQ)["GeneralReturn"]["Error"], 0);
  EXPECT_EQ(Operate("action=factorydef&" + kEncoder)["GeneralReturn"]["Error"], 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.refresh(), c.factory) << "after the factory default";
  }
}

}  // namespace config_records
}  // namespace kyvo::test

namespace kyvo::test {
namespace config_records {

// Many devices' configuration reads at once, each answer some hundred frames on the one bus:
// every read gets the device's whole answer, and the desktop tool then reads the same values.
// The reads of a process take their turns one after another, so each is given the time all 96
// may take on a loaded machine.
TEST_F(ConfigRecordsSimTest, ManyDevicesRefreshAtOnce) {
  constexpr int kDevices = 32;
  constexpr units::time::second_t kAllTheirTurns{30.0};
  std::vector<std::unique_ptr<FerrikQ>> motors;
  for (int id = 1; id <= kDevices; ++id) motors.push_back(std::make_unique<FerrikQ>(id, ""));
  StartServer();
  // The server lists devices pass by pass, a probe each; one whose answer a loaded machine held
  // past the probe's wait comes in a later pass. Under ThreadSanitizer, two of these programs on
  // two busy cores, the first pass took 12 s and a device it missed came 13 s after it; 30 s was
  // once too short.
  ASSERT_FALSE(WaitListed("Ferrik Q", kDevices, std::chrono::seconds(120)).is_null());
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (auto& motor : motors) {
    threads.emplace_back([&, m = motor.get()] {
      for (int round = 0; round < 3; ++round) {
        configs::CurrentLimitsConfigs limits;
        limits.StatorCurrentLimit = 33.0;
        if (m->GetConfigurator().Refresh(limits, kAllTheirTurns) != StatusCode::OK ||
            limits.StatorCurrentLimit != 120.0) {
          ++failed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  // The tool reads what the program read: the refreshes changed nothing on the device.
  EXPECT_EQ(Held(kQ)[1906], 120.0);
}

}  // namespace config_records
}  // namespace kyvo::test

namespace kyvo::test {
namespace config_records {

// Every model through the desktop tool: a device never written lists every value of its schema
// at its factory value; a whole document with every bounded value at its range's edge is taken
// and read back; the factory default brings the factory values back.
TEST_F(DiagnosticsSimTest, EveryModelsConfigurationAtItsEdgesThroughTheTool) {
  using vireon::platform::DeviceType;
  namespace diag = vireon::diagnostics;
  const struct {
    DeviceType type;
    const char* listed;
    const char* query;
    const char* schema;
  } models[] = {
      {DeviceType::FerrikQ, "Ferrik Q", "Ferrik+Q", "ferrik q"},   {DeviceType::Rotalis, "Rotalis", "Rotalis", "rotalis"},
      {DeviceType::Ostrel2, "Ostrel 2", "Ostrel+2", "ostrel 2"},   {DeviceType::FerrikQE, "Ferrik QE", "Ferrik+QE", "ferrik qe"},
      {DeviceType::Farsel, "Farsel", "Farsel", "farsel"},          {DeviceType::Pindra, "Pindra", "Pindra", "pindra"},
      {DeviceType::Glowen, "Glowen", "Glowen", "glowen"},
  };
  int id = 1;
  for (const auto& m : models) ASSERT_EQ(Engine().CreateDevice(m.type, id++), 0) << m.listed;
  StartServer();
  id = 1;
  for (const auto& m : models) {
    SCOPED_TRACE(m.listed);
    ASSERT_FALSE(WaitListed(m.listed, id).is_null());
    const std::string device = std::string("model=") + m.query + "&canbus=&id=" + std::to_string(id++);
    // A real value as the device holds it: in single precision.
    const auto held = [](const diag::ConfigSchemaEntry& e, double v) {
      return e.Type == "double" ? static_cast<double>(static_cast<float>(v)) : v;
    };
    diag::ConfigSchema schema = *diag::GetConfigSchema(m.schema);
    std::map<uint16_t, double> factory, edges;
    for (diag::ConfigSchemaGroup& group : schema) {
      for (diag::ConfigSchemaEntry& e : group.Configs) {
        factory[e.SignalId] = held(e, e.DefaultValue);
        double v = e.DefaultValue;
        if (e.Type == "bool") v = 1.0 - e.DefaultValue;
        else if (e.Type == "double" || e.Type == "int") v = e.MaxValue < 1e30 ? e.MaxValue : e.MinValue > -1e30 ? e.MinValue : 1.0;
        e.Value = v;
        edges[e.SignalId] = held(e, v);
      }
    }
    json reply = Operate("action=getconfigv2&" + device);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    EXPECT_EQ(Values(reply["Device"]), factory) << "never written";

    reply = Operate("action=setconfigv2&" + device, json{{"Device", schema}}.dump());
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    EXPECT_EQ(Values(Operate("action=getconfigv2&" + device)["Device"]), edges) << "at the edges";

    EXPECT_EQ(Operate("action=factorydef&" + device)["GeneralReturn"]["Error"], 0);
    EXPECT_EQ(Values(Operate("action=getconfigv2&" + device)["Device"]), factory) << "after the factory default";
  }
}

}  // namespace config_records
}  // namespace kyvo::test

namespace kyvo::test {
namespace config_records {

// The text of configuration records as a program's apply sends them.
std::string RecordText(const std::map<uint16_t, double>& values) {
  std::string text;
  for (const auto& [spn, value] : values) {
    char* line = nullptr;
    EXPECT_GE(c_kyvo_vireon6_serialize_double(spn, &line, value), 0);
    if (line != nullptr) text += line;
    std::free(line);
  }
  return text;
}

uint32_t MotorHash() {
  uint32_t hash = 0;
  EXPECT_EQ(vireon6::networking::EncodeDeviceHash(vireon6::networking::ContextRobotProgram, 1, "Ferrik Q", &hash),
            StatusCode::OK);
  return hash;
}

// An upload entry typed otherwise than the model's schema types its number would be written as
// the other type's bits (a current limit of 60 typed "int" left the device holding 8.4e-44 A,
// a kP of 2 typed "bool" 2.8e-45): each mistyped entry, of every kind of value, is refused
// and the device keeps what it held; typed as the schema types it, the same value is taken.
TEST_F(ConfigRecordsSimTest, AnUploadTypedOtherwiseThanTheSchemaIsRefused) {
  FerrikQ motor{1, ""};
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 1).is_null());
  const struct {
    uint16_t spn;
    const char* type;  // the schema's
    double value;
  } entries[] = {{1906, "double", 60.0}, {1877, "double", 2.0}, {1921, "int", 3.0},
                 {1904, "NeutralModeValue", 1.0}, {1907, "bool", 0.0}};
  const std::map<uint16_t, double> factory = Held(kQ);
  for (const auto& e : entries) {
    for (const char* type : {"double", "int", "bool", "NeutralModeValue"}) {
      if (std::string(type) == e.type) continue;
      SCOPED_TRACE(std::to_string(e.spn) + " typed " + type);
      json document = Upload({{e.spn, e.value}});
      document["Device"][0]["Configs"][0]["Type"] = type;
      const json reply = Operate("action=setconfigv2&" + kQ, document.dump());
      ASSERT_TRUE(reply.is_object());
      EXPECT_EQ(reply["GeneralReturn"]["Error"], -1002) << reply.dump();
      EXPECT_EQ(Held(kQ), factory) << "nothing was written";
    }
  }
  for (const auto& e : entries) {
    const json reply = Operate("action=setconfigv2&" + kQ, Upload({{e.spn, e.value}}).dump());
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    EXPECT_EQ(Held(kQ).at(e.spn), e.value) << e.spn;
  }
}

// What the desktop tool writes to a device clears the program's record of what it applied
// there: a program that applies kP 1 again after the tool's upload, one-value write or factory
// default sends it (the apply used to answer 0 and send nothing), and the device holds 1.
TEST_F(ConfigRecordsSimTest, AProgramsApplyAfterTheToolWroteSendsItsValues) {
  FerrikQ motor{1, ""};
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 1).is_null());
  const auto applyKp1 = [&] {
    configs::Slot0Configs gains;
    gains.kP = 1.0;
    return motor.GetConfigurator().Apply(gains, kAnswer);
  };
  const struct {
    const char* name;
    std::function<json()> write;
    double held;  // kP after the tool's write
  } writes[] = {
      {"upload", [&] { return Operate("action=setconfigv2&" + kQ, Upload({{1877, 5.0}}).dump()); }, 5.0},
      {"one-value write", [&] { return Get("action=setgenericsignal&" + kQ + "&signal=1877&value=5"); }, 5.0},
      {"factory default", [&] { return Operate("action=factorydef&" + kQ); }, 0.0},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    ASSERT_EQ(applyKp1(), StatusCode::OK);
    ASSERT_EQ(Held(kQ).at(1877), 1.0);
    const json reply = w.write();
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    EXPECT_EQ(Held(kQ).at(1877), w.held);
    EXPECT_EQ(applyKp1(), StatusCode::OK);
    EXPECT_EQ(Held(kQ).at(1877), 1.0) << "the program's apply after the tool's " << w.name;
  }
}

// A write of which the device keeps nothing (a status number, another model's configuration
// value) is refused on every path, and nothing changes: the tool's one-value write, its upload
// and a program's apply (each used to be answered 0, or -132 after the read-back). A message
// that also holds a value the device keeps is taken as before: that value kept, the device's
// answer 0.
TEST_F(ConfigRecordsSimTest, AWriteTheDeviceKeepsNothingOfIsRefusedEveryWay) {
  FerrikQ motor{1, ""};
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 1).is_null());
  const std::map<uint16_t, double> before = Held(kQ);
  const uint32_t hash = MotorHash();
  // A supply voltage (status), the IMU's mount yaw and the encoder input's offset (other models').
  for (const std::map<uint16_t, double>& records : std::vector<std::map<uint16_t, double>>{
           {{1781, 3.0}}, {{934, 45.0}}, {{1781, 3.0}, {934, 45.0}, {2606, 0.25}}}) {
    SCOPED_TRACE(records.begin()->first);
    if (records.size() == 1) {
      const auto& [spn, value] = *records.begin();
      const json one = Get("action=setgenericsignal&" + kQ + "&signal=" + std::to_string(spn) + "&value=" +
                           std::to_string(value));
      EXPECT_EQ(one["GeneralReturn"]["Error"], -2009) << "the one-value write: " << one.dump();
    }
    // A real value's entry, renumbered.
    json document = Upload({{1912, 8.0}});
    json entry = document["Device"][0]["Configs"][0];
    document["Device"][0]["Configs"] = json::array();
    for (const auto& [spn, value] : records) {
      entry["SignalId"] = spn;
      entry["Value"] = value;
      document["Device"][0]["Configs"].push_back(entry);
    }
    const json refused = Operate("action=setconfigv2&" + kQ, document.dump());
    ASSERT_TRUE(refused.is_object());
    EXPECT_EQ(refused["GeneralReturn"]["Error"], -133) << "the upload: " << refused.dump();

    const std::string text = RecordText(records);
    EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", hash, text.c_str(), static_cast<uint32_t>(text.size()), false, false,
                                         false, 5.0),
              -2009)
        << "the program's apply";
  }
  // A group's apply the device refuses answers the same: -2009, and the device holds what it held.
  configs::Slot0Configs gains;
  gains.kP = -5.0;
  EXPECT_EQ(motor.GetConfigurator().Apply(gains, kAnswer), -2009);
  std::map<uint16_t, double> expected = before;
  EXPECT_EQ(Held(kQ), expected) << "nothing was kept";

  // Beside a value it keeps: the device takes the message, keeps that value and answers 0.
  const std::string mixed = RecordText({{1877, 0.5}, {1781, 3.0}, {934, 45.0}});
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", hash, mixed.c_str(), static_cast<uint32_t>(mixed.size()), false, false,
                                       false, 5.0),
            StatusCode::OK);
  expected[1877] = 0.5;
  EXPECT_EQ(Held(kQ), expected);
}

}  // namespace config_records
}  // namespace kyvo::test
