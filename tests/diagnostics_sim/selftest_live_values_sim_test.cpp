// The self-test page of every stand-in model shows what the device holds now: the fault words
// carry the fault bits the program reads, the state follows the enable, an encoder's and a
// distance sensor's rows show what the program reads, and a status signal shows its live value
// whatever an upload named. Over HTTP on the loopback address, beside a running robot program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "configs/device_configurators.h"
#include "configs/sensor_configurators.h"
#include "controls/control_requests.h"
#include "hardware/farsel.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "hardware/glowen.h"
#include "hardware/ostrel2.h"
#include "hardware/pindra.h"
#include "hardware/rotalis.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "robot_program_fixture.h"
#include "schema_documents.h"

namespace kyvo::test {
namespace selftest_live {

using vireon::StatusCode;
using vireon::platform::DeviceType;
namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace hardware = vireon6::hardware;
namespace nw = vireon6::networking;
using nlohmann::json;

constexpr units::time::second_t kAnswer{5.0};
constexpr uint16_t kFaultFrame = 173;

struct Model {
  DeviceType type;
  int id;
  const char* text;   // as the device list shows it
  const char* query;  // as a request names it
};
const Model kFerrikQ{DeviceType::FerrikQ, 1, "Ferrik Q", "Ferrik+Q"};
const Model kRotalis{DeviceType::Rotalis, 2, "Rotalis", "Rotalis"};
const Model kOstrel2{DeviceType::Ostrel2, 3, "Ostrel 2", "Ostrel+2"};
const Model kFerrikQE{DeviceType::FerrikQE, 4, "Ferrik QE", "Ferrik+QE"};
const Model kFarsel{DeviceType::Farsel, 5, "Farsel", "Farsel"};
const Model kPindra{DeviceType::Pindra, 6, "Pindra", "Pindra"};
const Model kGlowen{DeviceType::Glowen, 7, "Glowen", "Glowen"};

std::string DeviceQuery(const std::string& action, const Model& m) {
  return "action=" + action + "&model=" + m.query + "&canbus=&id=" + std::to_string(m.id);
}

// A page value's text as a number: a flag's text as 0 or 1, NaN for any other text.
double Number(const json& values, const std::string& spn) {
  if (!values.contains(spn) || !values[spn].contains("Value") || !values[spn]["Value"].is_string()) return std::nan("");
  const std::string text = values[spn]["Value"].get<std::string>();
  if (text == "True") return 1.0;
  if (text == "False") return 0.0;
  try {
    size_t used = 0;
    const double v = std::stod(text, &used);
    return used == text.size() ? v : std::nan("");
  } catch (...) {
    return std::nan("");
  }
}

// The fault word a page's fault rows make: the bit of every fault shown set, at its place in
// the fault frame (the live faults in the frame's first word, the sticky ones in its second).
uint32_t WordOfShownFaults(const json& values, bool sticky) {
  uint32_t word = 0;
  for (const auto& [key, value] : values.items()) {
    if (key.empty() || key.size() > 5 || key.find_first_not_of("0123456789") != std::string::npos) continue;
    const nw::SpnTableRow* row = nw::FindSpnTableRow(static_cast<uint16_t>(std::stoul(key)));
    if (row == nullptr || row->textKind != nw::SpnValueTextKind::Bool) continue;
    const nw::SpnPlace& place = row->canFd.kind == nw::SpnFieldKind::Same ? row->can20 : row->canFd;
    if (place.frameIndex != kFaultFrame || place.bitLength != 1) continue;
    const bool inSticky = place.bitOffset >= 32;
    if (inSticky != sticky || Number(values, key) != 1.0) continue;
    word |= 1u << (place.bitOffset % 32);
  }
  return word;
}

class SelfTestLiveValuesSimTest : public RobotProgramSimTest {
 protected:
  json SelfTest(const Model& m) {
    lastReply_ = Get(DeviceQuery("decoratedselftest", m));
    if (!lastReply_.is_object() || lastReply_["GeneralReturn"]["Error"] != 0) return nullptr;
    return lastReply_["SelfTest"];
  }
  json lastReply_;

  // Waits until the page of `m` passes `check` (the lines of what differs, empty when nothing
  // does), feeding enable when `enabled`; what differed at the end.
  template <typename Check>
  std::string WaitShown(const Model& m, bool enabled, Check&& check) {
    std::string differs = "no self-test answer";
    // Enable fed from a thread: one page can take longer than a feed keeps the devices enabled.
    std::optional<EnableFeed> feed;
    if (enabled) feed.emplace();
    WaitAsking([&] {
      const json values = SelfTest(m);
      if (values.is_null()) return false;
      differs = check(values);
      return differs.empty();
    });
    return differs;
  }
};

// Each model's fault words against the program's reads of them and against the fault rows the
// page shows: a motor controller held at its stator current limit, an external motor
// controller without a motor arrangement, and the sensors and the LED controller as they start.
TEST_F(SelfTestLiveValuesSimTest, TheFaultWordsCarryTheFaultsEachModelHolds) {
  vireon::platform::SetSimLibraryExport(DeviceType::Farsel, nullptr);  // the stand-ins' own plug-in
  hardware::FerrikQ q{kFerrikQ.id, ""};
  hardware::Rotalis encoder{kRotalis.id, ""};
  hardware::Ostrel2 imu{kOstrel2.id, ""};
  hardware::FerrikQE qe{kFerrikQE.id, ""};
  hardware::Farsel range{kFarsel.id, ""};
  hardware::Pindra inputs{kPindra.id, ""};
  hardware::Glowen leds{kGlowen.id, ""};
  StartServer();
  // A rotor held still draws 400 A at 12 V, beyond the factory stator limit of 120 A.
  ASSERT_EQ(Engine().SetPhysicsInput(kFerrikQ.type, static_cast<uint32_t>(kFerrikQ.id), "RotorVelocity", 0.0), 0);
  ASSERT_EQ(q.SetControl(controls::VoltageOut{12.0}), StatusCode::OK);

  struct Row {
    const Model& model;
    vireon6::StatusSignal<int>* fault;
    vireon6::StatusSignal<int>* sticky;
    bool holdsSticky;  // the model holds a sticky fault here
  };
  const Row rows[] = {
      {kFerrikQ, &q.GetFaultField(false), &q.GetStickyFaultField(false), true},
      {kRotalis, &encoder.GetFaultField(false), &encoder.GetStickyFaultField(false), false},
      {kOstrel2, &imu.GetFaultField(false), &imu.GetStickyFaultField(false), false},
      {kFerrikQE, &qe.GetFaultField(false), &qe.GetStickyFaultField(false), true},
      {kFarsel, &range.GetFaultField(false), &range.GetStickyFaultField(false), false},
      {kPindra, &inputs.GetFaultField(false), &inputs.GetStickyFaultField(false), false},
      {kGlowen, &leds.GetFaultField(false), &leds.GetStickyFaultField(false), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.model.text);
    ASSERT_FALSE(WaitListed(r.model.text, r.model.id).is_null());
    const std::string differs = WaitShown(r.model, true, [&](const json& values) {
      std::ostringstream out;
      const auto programSticky = static_cast<uint32_t>(r.sticky->Refresh().GetValue());
      const auto programFault = static_cast<uint32_t>(r.fault->Refresh().GetValue());
      if (r.holdsSticky && programSticky == 0) out << "the program reads no sticky fault yet\n";
      if (!values.contains("845")) {
        out << "845 not shown\n";
      } else {
        const double shown = Number(values, "845");
        if (shown != programSticky) out << "845 shows " << shown << ", the program reads " << programSticky << "\n";
        if (shown != WordOfShownFaults(values, true)) {
          out << "845 shows " << shown << ", its sticky fault rows make " << WordOfShownFaults(values, true) << "\n";
        }
      }
      // The live word, where the page shows it.
      if (values.contains("844") && Number(values, "844") != programFault) {
        out << "844 shows " << Number(values, "844") << ", the program reads " << programFault << "\n";
      }
      return out.str();
    });
    EXPECT_EQ(differs, "");
  }
}

// A motor controller's state (the page shows it for the motor controllers) follows the enable.
TEST_F(SelfTestLiveValuesSimTest, TheStateFollowsTheEnable) {
  hardware::FerrikQ q{kFerrikQ.id, ""};
  hardware::FerrikQE qe{kFerrikQE.id, ""};
  StartServer();
  ASSERT_EQ(q.SetControl(controls::VoltageOut{1.0}), StatusCode::OK);
  for (const Model* m : {&kFerrikQ, &kFerrikQE}) {
    SCOPED_TRACE(m->text);
    ASSERT_FALSE(WaitListed(m->text, m->id).is_null());
    for (const bool enabled : {true, false}) {
      SCOPED_TRACE(enabled ? "enabled" : "disabled");
      const std::string want = enabled ? "ControlEnabled" : "ControlDisabled";
      EXPECT_EQ(WaitShown(*m, enabled,
                          [&](const json& values) -> std::string {
                            if (!values.contains("615")) return "615 not shown";
                            const std::string text = values["615"]["Value"].get<std::string>();
                            return text == want ? "" : "615 shows " + text;
                          }),
                "");
    }
  }
}

// The encoder's and the distance sensor's rows show what the program reads, in the page's units.
TEST_F(SelfTestLiveValuesSimTest, TheEncoderAndDistanceRowsShowWhatTheProgramReads) {
  vireon::platform::SetSimLibraryExport(DeviceType::Farsel, nullptr);  // the stand-ins' own plug-in
  hardware::Rotalis encoder{kRotalis.id, ""};
  hardware::Farsel range{kFarsel.id, ""};
  configs::MagnetSensorConfigs magnet;
  magnet.MagnetOffset = 0.25;
  ASSERT_EQ(encoder.GetConfigurator().Apply(magnet, kAnswer), StatusCode::OK);
  // The magnet at 0.3 rotations, turning at 2 rotations per second; an object 1 m away.
  ASSERT_EQ(Engine().SetPhysicsInput(kRotalis.type, static_cast<uint32_t>(kRotalis.id), "RawPosition", 0.3), 0);
  ASSERT_EQ(Engine().SetPhysicsInput(kRotalis.type, static_cast<uint32_t>(kRotalis.id), "Velocity", 2.0), 0);
  ASSERT_EQ(Engine().SetPhysicsInput(kFarsel.type, static_cast<uint32_t>(kFarsel.id), "Distance", 1.0), 0);
  StartServer();
  ASSERT_FALSE(WaitListed(kRotalis.text, kRotalis.id).is_null());
  ASSERT_FALSE(WaitListed(kFarsel.text, kFarsel.id).is_null());

  const struct {
    const Model& model;
    const char* spn;
    const char* name;
    std::function<double()> program;  // what the program reads, in the page's units
    double tolerance;                 // the frame's resolution
  } rows[] = {
      {kRotalis, "878", "Position", [&] { return encoder.GetPosition().GetValueAsDouble(); }, 1e-3},
      {kRotalis, "877", "Velocity", [&] { return encoder.GetVelocity().GetValueAsDouble(); }, 5e-3},
      {kRotalis, "733", "Absolute Position", [&] { return encoder.GetAbsolutePosition().GetValueAsDouble(); }, 1e-3},
      // Without the offset: where the magnet is, within the rotation around the discontinuity
      // point (0.5).
      {kRotalis, "829", "Absolute Position No Offset",
       [&] {
         const double offset = 0.25;
         double a = encoder.GetAbsolutePosition().GetValueAsDouble() - offset;
         while (a >= 0.5) a -= 1.0;
         while (a < -0.5) a += 1.0;
         return a;
       },
       1e-3},
      {kFarsel, "2141", "Distance (in)", [&] { return range.GetDistance().GetValueAsDouble() / 0.0254; }, 0.05},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(WaitShown(r.model, false,
                        [&](const json& values) -> std::string {
                          const double program = r.program();
                          const double shown = Number(values, r.spn);
                          if (program == 0.0) return "the program reads 0 yet";
                          if (std::fabs(shown - program) <= r.tolerance) return "";
                          std::ostringstream out;
                          out << r.spn << " shows " << shown << ", the program reads " << program;
                          return out.str();
                        }),
              "");
  }
}

// An upload naming status numbers (and another model's configuration value) changes none of
// them: the page shows each status signal's live value, and the device holds no value of
// another model.
TEST_F(SelfTestLiveValuesSimTest, AStatusNumberUploadedShowsItsLiveValue) {
  vireon::platform::SetSimLibraryExport(DeviceType::Farsel, nullptr);  // the stand-ins' own plug-in
  const Model* all[] = {&kFerrikQ, &kRotalis, &kOstrel2, &kFerrikQE, &kFarsel, &kPindra, &kGlowen};
  for (const Model* m : all) ASSERT_EQ(Engine().CreateDevice(m->type, m->id), 0) << m->text;
  hardware::FerrikQ q{kFerrikQ.id, ""};
  StartServer();
  // The motor controller drives 1 V from its 12 V supply, within its current limits.
  ASSERT_EQ(Engine().SetPhysicsInput(kFerrikQ.type, static_cast<uint32_t>(kFerrikQ.id), "RotorVelocity", 0.0), 0);
  ASSERT_EQ(q.SetControl(controls::VoltageOut{1.0}), StatusCode::OK);

  const struct {
    const Model& model;
    std::map<uint16_t, double> status;  // status number: the live value the page shows
    uint16_t foreign;                   // another model's configuration value
  } rows[] = {
      {kFerrikQ, {{1772, 1.0}, {1781, 12.0}, {10091, 0.0}}, 934},  // MotorVoltage, SupplyVoltage, the stator limit fault
      {kFerrikQE, {{1781, 12.0}}, 2606},
      {kRotalis, {{1958, 12.0}}, 1906},
      {kFarsel, {{2139, 12.0}}, 987},
      {kPindra, {{2441, 12.0}}, 1877},
      {kGlowen, {{2647, 12.0}}, 934},
      {kOstrel2, {{845, 0.0}}, 2606},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.model.text);
    ASSERT_FALSE(WaitListed(r.model.text, r.model.id).is_null());
    // A document naming each status number (99, or 1 for a fault) and the foreign value, typed
    // as real values: the entry of a real configuration value, renumbered.
    json document = Upload({{1912, 8.0}});
    json entry = document["Device"][0]["Configs"][0];
    document["Device"][0]["Configs"] = json::array();
    const auto add = [&](uint16_t spn, double value) {
      entry["SignalId"] = spn;
      entry["Value"] = value;
      document["Device"][0]["Configs"].push_back(entry);
    };
    for (const auto& [spn, live] : r.status) add(spn, spn >= 10000 ? 1.0 : 99.0);
    add(r.foreign, 0.5);
    const json reply = Operate(DeviceQuery("setconfigv2", r.model), document.dump());
    ASSERT_TRUE(reply.is_object());
    // The device keeps none of it: the upload is refused.
    EXPECT_NE(reply["GeneralReturn"]["Error"], 0) << reply.dump();

    const json held = Operate(DeviceQuery("getconfigv2", r.model));
    ASSERT_EQ(held["GeneralReturn"]["Error"], 0) << held.dump();
    const std::map<uint16_t, double> heldValues = Values(held["Device"]);
    for (const auto& [spn, live] : r.status) EXPECT_FALSE(heldValues.contains(spn)) << spn << " kept";
    EXPECT_FALSE(heldValues.contains(r.foreign)) << r.foreign << " kept";

    EXPECT_EQ(WaitShown(r.model, true,
                        [&](const json& values) {
                          std::ostringstream out;
                          for (const auto& [spn, live] : r.status) {
                            const double shown = Number(values, std::to_string(spn));
                            if (!(std::fabs(shown - live) < 0.05)) out << spn << " shows " << shown << ", live " << live << "\n";
                          }
                          if (values.contains(std::to_string(r.foreign))) out << r.foreign << " shown\n";
                          return out.str();
                        }),
              "");
  }
}

}  // namespace selftest_live
}  // namespace kyvo::test
