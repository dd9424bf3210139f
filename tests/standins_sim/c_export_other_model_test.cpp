// A control request's C export sends what it is given whatever the device's model (the C++
// device class is the one that refuses another model's request): a torque-current request to
// the motor controller for external motors is answered 0, and the device takes nothing from it,
// neither from neutral nor from the duty cycle it runs; the integrated model takes the same
// frame as a torque current.
#include <gtest/gtest.h>

#include "capi/control_dispatch.h"
#include "capi/control_exports.h"
#include "platform/can/network_state_manager.h"
#include "standin_lookup.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test {
namespace c_export_other_model {
namespace {

namespace capi = vireon6::capi;
namespace standins = kyvo::simdevices::standins;

class CExportOtherModel : public SteppedEngineTest {
 protected:
  void TearDown() override {
    vireon::platform::can::NetworkStateManager::DisposeInstance();
    SteppedEngineTest::TearDown();
  }
  static uint32_t Hash(uint32_t number, uint16_t model) { return number | uint32_t{model} << 6; }
  // 20 A, sent once.
  static int32_t TorqueCurrent(uint32_t hash) {
    return c_kyvo_vireon6_RequestControlTorqueCurrentFOC("", hash, false, false, false, false, false, false, 0.0,
                                                         20.0, 1.0, 0.0);
  }
};

TEST_F(CExportOtherModel, ATorqueCurrentRequestIsAnsweredZeroAndTheExternalMotorControllerTakesNothingFromIt) {
  constexpr int32_t kFerrikQKind = 4;
  constexpr int32_t kFerrikQEKind = 7;
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQE, 5), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 6), 0);
  const uint32_t external = Hash(5, capi::kModelFerrikQE);
  const standins::StandinDevice* qe = standins::FindStandinDevice(kFerrikQEKind, 5);
  ASSERT_NE(qe, nullptr);

  // From neutral: it stays neutral.
  EXPECT_EQ(TorqueCurrent(external), 0);
  EXPECT_EQ(qe->Control().request, standins::OutputRequest::Neutral);

  // From a duty cycle: it goes on with the duty cycle.
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDutyCycleOut("", external, true, false, false, false, false, false, 0.0, 0.5,
                                                      false),
            0);
  ASSERT_EQ(qe->Control().request, standins::OutputRequest::DutyCycle);
  EXPECT_EQ(TorqueCurrent(external), 0);
  EXPECT_EQ(qe->Control().request, standins::OutputRequest::DutyCycle);
  EXPECT_NEAR(qe->Control().output, 0.5, 1e-4);

  // The same frame is a torque current to the integrated model.
  EXPECT_EQ(TorqueCurrent(Hash(6, capi::kModelFerrikQ)), 0);
  const standins::StandinDevice* q = standins::FindStandinDevice(kFerrikQKind, 6);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Control().request, standins::OutputRequest::TorqueCurrent);
  EXPECT_NEAR(q->Control().output, 20.0, 1e-2);
}

}  // namespace
}  // namespace c_export_other_model
}  // namespace kyvo::test
