// "control" and "plot" against the simulated legacy motor controller: the control worker's
// frames (with the enable frame, as no robot program allows transmitting) make the simulated
// controller drive its output, and the plotter's records show that output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/devices/legacy_control.h"
#include "diagnostics/devices/legacy_plotter.h"
#include "support/wait_until.h"
#include "support/threaded_engine_fixture.h"

namespace kyvo::test {
namespace {

using vireon::StatusCode;

using LegacyWorkersOnSimulation = ThreadedEngineTest;

TEST_F(LegacyWorkersOnSimulation, ControlDrivesTheControllerAndThePlotShowsItsOutput) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 54), 0);
  vireon::diagnostics::DeviceDescriptor device;  // on the simulated (default) bus
  device.key = 0x0204FC36;
  vireon::legacy::diagnostics::Control control;
  vireon::legacy::diagnostics::Plotter plotter;
  // Mode 0 with half output (512 of 1023); the tool repeats both requests while it drives.
  const vireon::diagnostics::RequestParams drive = {
      {"controlen", "true"}, {"nonfrcroboten", "true"}, {"controlmode", "0"}, {"demand0", "512"}};
  const vireon::diagnostics::RequestParams plot = {{"Channels", "1"}};
  double output = 0.0;
  const bool driven = WaitUntil(
      [&] {
        EXPECT_EQ(control.ProcessRequest(device, drive), StatusCode::OK);
        nlohmann::json reply = nlohmann::json::object();
        EXPECT_EQ(plotter.ProcessRequest(device, plot, reply), StatusCode::OK);
        for (const nlohmann::json& point : reply["Points"]) output = point.value("MotorOutput", 0.0);
        return output > 0.45;
      });
  EXPECT_TRUE(driven) << "last output " << output;
  EXPECT_NEAR(output, 512.0 / 1023.0, 0.01);

  // Without requests the controller is no longer driven (the control stops after nine passes
  // and the enable frame with it).
  const bool released = WaitUntil(
      [&] {
        nlohmann::json reply = nlohmann::json::object();
        plotter.ProcessRequest(device, plot, reply);
        const nlohmann::json& points = reply["Points"];
        return !points.empty() && points.back().value("MotorOutput", 1.0) == 0.0;
      });
  EXPECT_TRUE(released);
  control.Stop();
  plotter.Stop();
}

}  // namespace
}  // namespace kyvo::test
