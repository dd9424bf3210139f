// A sticky fault stays after its fault has gone until the program clears it: ClearStickyFaults
// clears every sticky fault of the device, ClearStickyFault_X its own X only, and a sticky fault
// whose fault still holds comes back. On both motor-controller models, after real faults: a limit
// switch, a missing remote limit device and a missing differential partner.
#include <functional>
#include <string>
#include <vector>

#include "configs/device_configurators.h"
#include "hardware/ferrik_q.h"
#include "hardware/ferrik_qe.h"
#include "motor_test_support.h"

namespace kyvo::test::sticky_faults_test {

namespace configs = vireon6::configs;
namespace signals = vireon6::signals;
using vireon6::hardware::FerrikQ;
using vireon6::hardware::FerrikQE;
using vireon6::hardware::traits::CommonFerrik;
using namespace units::literals;

// No device has this number.
constexpr int kAbsent = 40;

// The sticky faults the test raises, as the device reports them.
struct Sticky {
  bool forwardHardLimit = false;
  bool missingHardLimitRemote = false;
  bool missingDifferential = false;
  bool operator==(const Sticky&) const = default;
};

Sticky StickyOf(CommonFerrik& device) {
  return {device.GetStickyFault_ForwardHardLimit().GetValue(),
          device.GetStickyFault_MissingHardLimitRemote().GetValue(),
          device.GetStickyFault_MissingDifferentialFerrikQ().GetValue()};
}

// One motor-controller model: its kind, model text and device class.
struct FerrikQModel {
  using Device = FerrikQ;
  static constexpr int32_t kKind = kFerrikQKind;
  static constexpr const char* kModel = "ferrik q";
};
struct FerrikQEModel {
  using Device = FerrikQE;
  static constexpr int32_t kKind = kFerrikQEKind;
  static constexpr const char* kModel = "ferrik qe";
};

template <typename Model>
class StandinStickyFaults : public StandinMotors {};
using Models = testing::Types<FerrikQModel, FerrikQEModel>;
TYPED_TEST_SUITE(StandinStickyFaults, Models);

TYPED_TEST(StandinStickyFaults, AClearTakesDownWhatItNamesAndAFaultThatHoldsSetsItAgain) {
  this->Start(TypeParam::kKind, 20, TypeParam::kModel);
  typename TypeParam::Device device{20, ""};
  auto& configurator = device.GetConfigurator();
  // The forward limit pin, as the simulation closes and opens it.
  const auto forwardPin = [&](bool closed) {
    return StatusCode{
        c_kyvo_vireon6_platform_sim_set_physics_input(TypeParam::kKind, 20, "ForwardLimit", closed ? 1.0 : 0.0)};
  };
  // A reverse switch read from a remote input module no device is, and a differential partner
  // that is not there either; or neither.
  const auto missingRemotes = [&](bool missing) {
    configs::HardwareLimitSwitchConfigs hard;
    configs::DifferentialSensorsConfigs pair;
    if (missing) {
      hard.ReverseLimitSource = signals::ReverseLimitSourceValue::RemotePindraS1;
      hard.ReverseLimitRemoteSensorID = kAbsent;
      pair.DifferentialSensorSource = signals::DifferentialSensorSourceValue::RemoteFerrikQ_HalfDiff;
      pair.DifferentialFerrikQSensorID = kAbsent;
    }
    const StatusCode first = configurator.Apply(hard, kAnswer);
    return first != StatusCode::OK ? first : configurator.Apply(pair, kAnswer);
  };
  struct Step {
    const char* name;
    std::function<StatusCode()> act;
    Sticky sticky;  // what the device then reports
  };
  const std::vector<Step> steps = {
      {"the faults hold", [&] {
         const StatusCode pin = forwardPin(true);
         return pin != StatusCode::OK ? pin : missingRemotes(true);
       },
       {true, true, true}},
      {"the faults are gone, their sticky faults stay", [&] {
         const StatusCode pin = forwardPin(false);
         return pin != StatusCode::OK ? pin : missingRemotes(false);
       },
       {true, true, true}},
      {"one clear takes down its own", [&] { return device.ClearStickyFault_ForwardHardLimit(kAnswer); },
       {false, true, true}},
      {"the switch closes and opens again", [&] {
         const StatusCode closed = forwardPin(true);
         if (closed != StatusCode::OK) return closed;
         // The device reports the fault before the switch opens.
         EXPECT_TRUE(WhileEnabled([&] { return device.GetFault_ForwardHardLimit().GetValue(); }));
         return forwardPin(false);
       },
       {true, true, true}},
      {"ClearStickyFaults takes down every one", [&] { return device.ClearStickyFaults(kAnswer); }, {}},
      {"a fault that holds sets its sticky fault again", [&] {
         const StatusCode pin = forwardPin(true);
         return pin != StatusCode::OK ? pin : device.ClearStickyFaults(kAnswer);
       },
       {.forwardHardLimit = true}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(step.act(), StatusCode::OK);
    Sticky last;
    EXPECT_TRUE(WhileEnabled([&] { return (last = StickyOf(device)) == step.sticky; }))
        << "forward hard limit " << last.forwardHardLimit << ", missing remote " << last.missingHardLimitRemote
        << ", missing differential " << last.missingDifferential;
  }
}

}  // namespace kyvo::test::sticky_faults_test
