// The legacy self-test report of the simulated legacy devices: the engine runs on its own
// thread, as in a robot program, and the report captures the status frames the simulated
// motor controller and IMUs send on the simulated bus.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/selftest/legacy_selftest.h"
#include "support/threaded_engine_fixture.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

using vireon::StatusCode;
using vireon::diagnostics::CopyText;
using vireon::diagnostics::DeviceDescriptor;
using vireon::diagnostics::DeviceRecord;
using vireon::diagnostics::LegacySelfTest;

class SimulatedSelfTest : public ThreadedEngineTest {
 protected:
  // The report of the device as the back end would have recorded it on the simulated bus.
  static std::string Report(uint8_t type, uint32_t key, const char* model, StatusCode& status) {
    DeviceRecord record;
    record.deviceType = type;
    record.firmwareMajor = 20;
    record.firmwareMinor = 1;
    record.descriptor.key = key;
    CopyText(record.descriptor.modelName, model);
    CopyText(record.descriptor.displayName, model);
    DeviceDescriptor request;  // the simulated bus is the default bus
    std::string text;
    status = LegacySelfTest::BuildReport(request, record, text);
    return text;
  }
  // The report holds the sections whose frames arrived within its capture rounds; a simulation
  // thread starved by a loaded machine can miss them, so the report is asked again while one of
  // `lines` is missing, for as long as the tests' generous wait for a loaded machine allows.
  template <size_t N>
  static std::string ReportWith(uint8_t type, uint32_t key, const char* model, StatusCode& status,
                                const char* const (&lines)[N]) {
    std::string text;
    WaitUntil([&] {
      text = Report(type, key, model, status);
      for (const char* line : lines) {
        if (text.find(line) == std::string::npos) return false;
      }
      return true;
    });
    return text;
  }
  static bool Has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
  }
};

TEST_F(SimulatedSelfTest, LegacyMotorControllerReportsItsFullText) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 51), 0);
  StatusCode status = StatusCode::OK;
  const char* const lines[] = {"This device is simulated on the default CAN Bus", "Device NOT ENABLED!",
                               "Motor Type: Brushed", "PID0 (primary)", "PID1 (aux)", "Limit Switches",
                               "\"Blink / Clear Faults\" clears sticky faults.", "Press \"Refresh\" to close."};
  const std::string text = ReportWith(2, 0x0204FC33, "Ferrik B", status, lines);
  EXPECT_EQ(status, StatusCode::OK) << text;
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("Some frames are missing"), std::string::npos) << text;
  EXPECT_NE(text.find("Mode:"), std::string::npos);
  EXPECT_NE(text.find("Bus: "), std::string::npos) << text;
}

TEST_F(SimulatedSelfTest, StandAloneLegacyImuReportsItsFullText) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::OstrelIMU, 52), 0);
  StatusCode status = StatusCode::OK;
  const char* const lines[] = {"Ostrel State:", "TempC:", "Yaw:", "Compass (continuous):", "Fused heading:",
                               "Quaternion (w,x,y,z): ", "Gyro: (", "Accel: (", "FRC Locked:",
                               "\"Blink / Clear Faults\" clears sticky faults."};
  const std::string text = ReportWith(21, 0x1504FC34, "Ostrel IMU", status, lines);
  EXPECT_EQ(status, StatusCode::OK) << text;
  for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(SimulatedSelfTest, ImuAttachedToAMotorControllerIsPrintedAsAnImu) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikB, 53), 0);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::AttachedOstrelIMU, 53), 0);
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikB, 53, "OstrelAttached", 1.0), 0);
  ASSERT_EQ(Engine().SetPhysicsInput(DeviceType::AttachedOstrelIMU, 53, "OstrelAttached", 1.0), 0);
  StatusCode status = StatusCode::OK;
  const std::string text = Report(2, 0x0204F435, "Ostrel IMU", status);
  EXPECT_EQ(status, StatusCode::OK) << text;
  EXPECT_NE(text.find("Ostrel State:"), std::string::npos) << text;
  EXPECT_EQ(text.find("Motor Type"), std::string::npos) << text;
}

TEST_F(SimulatedSelfTest, NothingOnTheBusGivesTheHelpLines) {
  StatusCode status = StatusCode::OK;
  const std::string text = Report(21, 0x1504FC09, "Ostrel IMU", status);
  EXPECT_EQ(status, StatusCode::OK);  // the IMU printer decodes with what arrived: nothing
  const std::string pdp = Report(8, 0x0804FC09, "VPD", status);
  EXPECT_EQ(status, StatusCode::NormalModeMsgNotPresent);
  EXPECT_TRUE(Has(pdp, "VPD : Didn't receive any status frames.")) << pdp;
}

}  // namespace
}  // namespace kyvo::test
