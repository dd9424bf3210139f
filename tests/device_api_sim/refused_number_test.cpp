// A device object made with a number the bus cannot address (64, -1, 100): its construction
// reports the refusal once, and then every request of it, of every model and every kind,
// answers InvalidParamValue with nothing sent and nothing read; the same requests of a device
// with a valid number go out.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "device_api_fixture.h"
#include "hardware/farsel.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "hardware/glowen.h"
#include "hardware/ostrel2.h"
#include "hardware/pindra.h"
#include "hardware/rotalis.h"

namespace kyvo::test {
namespace {

namespace configs = vireon6::configs;
namespace controls = vireon6::controls;
namespace hw = vireon6::hardware;
using vireon6::BaseStatusSignal;
using namespace units::literals;

// The numbers a device may not have: below 0, just past the six bits of the id field, far past.
constexpr int kRefusedNumbers[] = {64, -1, 100};

// The fixture's signal read, counting the requests for a device that was refused (hash 0).
class CountingReader {
 public:
  static int Read(int count, const nw::SignalRef* requests, nw::SignalValue* answers, const char* network, bool wait,
                  double timeout) {
    for (int i = 0; i < count; ++i) {
      if (requests[i].deviceHash == 0) ++refusedReads;
    }
    return ScriptedReader::Read(count, requests, answers, network, wait, timeout);
  }
  static inline std::atomic<int> refusedReads{0};
};

// One request of a device object.
struct RequestRow {
  std::string what;
  std::function<StatusCode()> send;
};

// The requests of every device class: configuration applies and reads of the whole configuration
// and of a group, the sticky-fault clears, the bus-use and frequency requests, and the signal
// reads and waits that answer a status. `Configuration` is the model's device configuration.
template <typename Configuration, typename Device>
std::vector<RequestRow> EveryDevicesRequests(Device& device) {
  auto& configurator = device.GetConfigurator();
  return {
      {"Apply configuration", [&] { return configurator.Apply(Configuration{}); }},
      {"Apply configuration, time-out", [&] { return configurator.Apply(Configuration{}, 0.5_s); }},
      {"Refresh configuration",
       [&] {
         Configuration read;
         return configurator.Refresh(read);
       }},
      {"Apply group", [&] { return configurator.Apply(configs::CustomParamsConfigs{}); }},
      {"Refresh group",
       [&] {
         configs::CustomParamsConfigs read;
         return configurator.Refresh(read, 0.5_s);
       }},
      {"ClearStickyFaults", [&] { return configurator.ClearStickyFaults(0.5_s); }},
      {"ClearStickyFault_Hardware", [&] { return configurator.ClearStickyFault_Hardware(0.5_s); }},
      {"OptimizeBusUtilization", [&] { return device.OptimizeBusUtilization(0_Hz, 0.5_s); }},
      {"ResetSignalFrequencies", [&] { return device.ResetSignalFrequencies(0.5_s); }},
      {"SetUpdateFrequency", [&] { return device.GetSupplyVoltage(false).SetUpdateFrequency(50_Hz); }},
      {"SetUpdateFrequencyForAll",
       [&] {
         return BaseStatusSignal::SetUpdateFrequencyForAll(50_Hz, device.GetSupplyVoltage(false),
                                                           device.GetVersion(false));
       }},
      {"getter's refresh", [&] { return device.GetSupplyVoltage(true).GetStatus(); }},
      {"Refresh", [&] { return device.GetSupplyVoltage(false).Refresh().GetStatus(); }},
      {"WaitForUpdate", [&] { return device.GetSupplyVoltage(false).WaitForUpdate(0.5_s).GetStatus(); }},
      {"RefreshAll", [&] { return BaseStatusSignal::RefreshAll(device.GetSupplyVoltage(false), device.GetVersion(false)); }},
      {"WaitForAll",
       [&] { return BaseStatusSignal::WaitForAll(0.5_s, device.GetSupplyVoltage(false), device.GetVersion(false)); }},
  };
}

// The motor controllers' own: control requests, typed and through the base class, and the
// one-value writes and clears the device class carries out through its configurator.
template <typename Device>
std::vector<RequestRow> MotorRequests(Device& device) {
  return {
      {"SetControl DutyCycleOut", [&] { return device.SetControl(controls::DutyCycleOut{0.5}); }},
      {"SetControl through the base class",
       [&] {
         const controls::ControlRequest& velocity = controls::VelocityVoltage{2.0};
         return device.SetControl(velocity);
       }},
      {"SetControl NeutralOut", [&] { return device.SetControl(controls::NeutralOut{}); }},
      {"SetControl Follower", [&] { return device.SetControl(controls::Follower{3, vireon6::signals::MotorAlignmentValue::Aligned}); }},
      {"SetPosition", [&] { return device.SetPosition(1_tr); }},
      {"SetPosition, time-out", [&] { return device.SetPosition(1_tr, 0.5_s); }},
      {"ClearStickyFaults of the device", [&] { return device.ClearStickyFaults(); }},
      {"ClearStickyFault_BootDuringEnable of the device", [&] { return device.ClearStickyFault_BootDuringEnable(); }},
  };
}

// Every request of a device of class `Device` numbered `number`, with its model's own requests.
struct ModelRow {
  const char* model;
  std::function<void(int number, const std::function<void(const std::vector<RequestRow>&, hw::ParentDevice&)>&)>
      withRequests;
};

template <typename Configuration, typename Device>
ModelRow Model(const char* model,
               std::function<std::vector<RequestRow>(Device&)> own = [](Device&) { return std::vector<RequestRow>{}; }) {
  return {model, [own](int number, const auto& check) {
            Device device{number, ""};
            std::vector<RequestRow> rows = EveryDevicesRequests<Configuration>(device);
            for (RequestRow& row : own(device)) rows.push_back(std::move(row));
            check(rows, device);
          }};
}

std::vector<ModelRow> Models() {
  return {
      Model<configs::FerrikQConfiguration, hw::FerrikQ>("ferrik q", MotorRequests<hw::FerrikQ>),
      Model<configs::FerrikQEConfiguration, hw::FerrikQE>("ferrik qe", MotorRequests<hw::FerrikQE>),
      Model<configs::Ostrel2Configuration, hw::Ostrel2>(
          "ostrel 2", [](hw::Ostrel2& d) -> std::vector<RequestRow> {
            return {{"SetYaw", [&d] { return d.GetConfigurator().SetYaw(90_deg, 0.5_s); }}};
          }),
      Model<configs::RotalisConfiguration, hw::Rotalis>(
          "rotalis", [](hw::Rotalis& d) -> std::vector<RequestRow> {
            return {{"SetPosition", [&d] { return d.GetConfigurator().SetPosition(0.25_tr, 0.5_s); }}};
          }),
      Model<configs::PindraConfiguration, hw::Pindra>(
          "pindra", [](hw::Pindra& d) -> std::vector<RequestRow> {
            return {{"SetQuadraturePosition", [&d] { return d.GetConfigurator().SetQuadraturePosition(1_tr, 0.5_s); }}};
          }),
      Model<configs::GlowenConfiguration, hw::Glowen>(
          "glowen", [](hw::Glowen& d) -> std::vector<RequestRow> {
            return {{"SetControl SolidColor", [&d] { return d.SetControl(controls::SolidColor{0, 7}); }},
                    {"SetControl ModulateVBatOut", [&d] { return d.SetControl(controls::ModulateVBatOut{0.5}); }},
                    {"ClearAllAnimations", [&d] { return d.ClearAllAnimations(); }}};
          }),
      Model<configs::FarselConfiguration, hw::Farsel>("farsel"),
  };
}

class RefusedNumberTest : public DeviceApiSim {
 protected:
  void SetUp() override {
    DeviceApiSim::SetUp();
    vireon6::detail::SetSignalReader(&CountingReader::Read);
    CountingReader::refusedReads = 0;
  }
};

TEST_F(RefusedNumberTest, EveryRequestOfEveryModelAnswersInvalidParamValueAndNothingGoesOut) {
  for (const ModelRow& model : Models()) {
    for (const int number : kRefusedNumbers) {
      SCOPED_TRACE(std::string(model.model) + " " + std::to_string(number));
      model.withRequests(number, [&](const std::vector<RequestRow>& rows, hw::ParentDevice& device) {
        const std::string text = device.GetDeviceIdentifier().ToString();
        // The one report of the construction, naming the device.
        const auto constructed = ReportRecorder::Take();
        ASSERT_EQ(constructed.size(), 1u);
        EXPECT_EQ(constructed[0].code, StatusCode::InvalidParamValue);
        EXPECT_EQ(constructed[0].details, text);
        EXPECT_EQ(device.GetDeviceID(), number);
        ASSERT_EQ(device.GetDeviceIdentifier().AddressStatus(), StatusCode::InvalidParamValue);

        for (const RequestRow& row : rows) {
          EXPECT_EQ(row.send(), StatusCode::InvalidParamValue) << row.what;
          // Whatever each request reported says the same, under the device's text.
          for (const Report& report : ReportRecorder::Take()) {
            EXPECT_EQ(report.code, StatusCode::InvalidParamValue) << row.what;
          }
        }
        EXPECT_FALSE(device.IsConnected(10_s));
        EXPECT_FALSE(device.HasResetOccurred());
        EXPECT_EQ(dynamic_cast<const controls::EmptyControl*>(device.GetAppliedControl().get()) != nullptr, true)
            << "no request was taken as applied";
      });
      // Nothing was sent to, or read from, the device type 0 that hash 0 would address.
      EXPECT_EQ(CountingReader::refusedReads.load(), 0);
      EXPECT_EQ(FerrikActiveControls(0), 0u);
    }
  }
}

TEST_F(RefusedNumberTest, TheSameRequestsOfAValidNumberGoOut) {
  // The refusal is the number's, not the model's: a device numbered 3 answers the same
  // requests as a device does (the stand-ins answer; a lost answer under load may time out,
  // but nothing is refused).
  ReportRecorder::IgnoreLateFrames(true);
  for (const ModelRow& model : Models()) {
    SCOPED_TRACE(model.model);
    model.withRequests(3, [&](const std::vector<RequestRow>& rows, hw::ParentDevice& device) {
      EXPECT_EQ(device.GetDeviceIdentifier().AddressStatus(), StatusCode::OK);
      for (const RequestRow& row : rows) EXPECT_NE(row.send(), StatusCode::InvalidParamValue) << row.what;
    });
    ReportRecorder::Take();
  }
  EXPECT_EQ(CountingReader::refusedReads.load(), 0);
}

TEST_F(RefusedNumberTest, AValidNumberStillDrivesItsStandIn) {
  Start(kFerrikQKind, 5, "ferrik q");
  hw::FerrikQ motor{5, ""};
  EXPECT_EQ(motor.SetControl(controls::DutyCycleOut{0.5}), StatusCode::OK);
  EXPECT_EQ(FerrikActiveControls(motor.GetDeviceHash()), 1u);
  EXPECT_EQ(motor.GetSupplyVoltage(false).WaitForUpdate(30_s).GetStatus(), StatusCode::OK);
  configs::FerrikQConfiguration held;
  EXPECT_EQ(RefreshAskingAgainIfLost(motor.GetConfigurator(), held, 1_s), StatusCode::OK);

  // A refused device beside it changes nothing for it.
  hw::FerrikQ refused{64, ""};
  EXPECT_EQ(refused.SetControl(controls::NeutralOut{}), StatusCode::InvalidParamValue);
  EXPECT_EQ(BaseStatusSignal::WaitForAll(1_s, motor.GetSupplyVoltage(false), refused.GetSupplyVoltage(false)),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(refused.GetSupplyVoltage(false).GetStatus(), StatusCode::InvalidParamValue);
  EXPECT_EQ(motor.GetSupplyVoltage(false).WaitForUpdate(30_s).GetStatus(), StatusCode::OK);
  EXPECT_EQ(FerrikActiveControls(motor.GetDeviceHash()), 1u);
  EXPECT_EQ(CountingReader::refusedReads.load(), 0);

  // 63 fits the id field's six bits: a device object takes it and its requests go out. No
  // stand-in takes it (they take 0 to 62, the numbers a device can hold), so it has no twin.
  hw::FerrikQ last{63, ""};
  EXPECT_EQ(last.GetDeviceIdentifier().AddressStatus(), StatusCode::OK);
  EXPECT_EQ(last.SetControl(controls::DutyCycleOut{0.5}), StatusCode::OK);
  EXPECT_EQ(FerrikActiveControls(last.GetDeviceHash()), 1u);
  double voltage = 0.0;
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_get_physics_value(kFerrikQKind, 63, "MotorVoltage", &voltage),
            StatusCode::SimDeviceNotFound);
}

}  // namespace
}  // namespace kyvo::test
