// A robot program on the simulation build that records user signals of every kind through the
// signal logger facade and the replay-driven values: it starts the logger in "./logs", runs a
// simulated integrated-motor controller for a moment, records what it reads together with one
// value of each kind, and stops the logger. The test reads the file back with yarl_dump.
// Exits with 0 when every call succeeded.
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "hardware/ferrik_q.h"
#include "hardware/signal_logger.h"
#include "hardware/yarl_auto_replay.h"
#include "platform/runtime_state.h"
#include "platform/time_source.h"

namespace {

using namespace units::literals;
using kyvo::vireon::StatusCode;
using kyvo::vireon6::SignalLogger;
using kyvo::vireon6::SignalMeasurement;
using kyvo::vireon6::YarlAutoReplay;
using kyvo::vireon6::YarlSchemaType;

constexpr auto kPoseSchema = static_cast<YarlSchemaType>(2);

int failures = 0;

void Check(const char* what, StatusCode status) {
  if (status == StatusCode::OK) return;
  std::printf("%s failed: %d\n", what, static_cast<int>(status));
  ++failures;
}

}  // namespace

int main() {
  if (!kyvo::vireon6::utils::IsSimulation() || kyvo::vireon6::utils::IsReplay()) {
    std::printf("not the simulation build\n");
    return 1;
  }
  Check("SetPath", SignalLogger::SetPath(""));
  Check("Start", SignalLogger::Start());

  kyvo::vireon6::hardware::FerrikQ motor{1, ""};
  // Far beyond what a loaded machine takes: only a device that never connects runs into it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!motor.IsConnected(0.5_s) && std::chrono::steady_clock::now() < deadline) {
    c_kyvo_vireon6_unmanaged_feed_enable(100);
    motor.GetSupplyVoltage(false).WaitForUpdate(0.1_s, false);
  }
  auto& supply = motor.GetSupplyVoltage().WaitForUpdate(10_s);
  Check("supply voltage", supply.GetStatus());

  const uint8_t raw[] = {0xCA, 0xFE};
  const uint8_t flags[] = {1, 0, 1};
  const int64_t counts[] = {3, -4};
  const float speeds[] = {1.5f, -0.25f};
  const double lengths[] = {0.125, 2.0};
  const std::string_view modes[] = {"auto", "teleop"};
  const std::string names[] = {"left", ""};
  const uint8_t pose[] = {0x10, 0x20, 0x30};
  const std::string_view poseSchema = "x:f64;y:f64";

  Check("AddSchema", SignalLogger::AddSchema("Pose2d", kPoseSchema,
                                             std::span(reinterpret_cast<const uint8_t*>(poseSchema.data()),
                                                       poseSchema.size())));
  Check("raw", SignalLogger::WriteRaw_Impl("RawBytes", raw, 0.0));
  Check("boolean", SignalLogger::WriteBoolean_Impl("Enabled", true, 0.0));
  Check("integer", SignalLogger::WriteInteger_Impl("Ticks", -42, "ticks", 0.0));
  Check("float", SignalLogger::WriteFloat_Impl("Current", 2.5f, "A", 0.0));
  Check("double", SignalLogger::WriteDouble_Impl("SupplyVoltage", supply.GetValue().value(), "V", 0.0));
  Check("string", SignalLogger::WriteString_Impl("Mode", "auto", 0.0));
  Check("boolean array", SignalLogger::WriteBooleanArray_Impl("Switches", flags, 0.0));
  Check("integer array", SignalLogger::WriteIntegerArray_Impl("Counts", counts, "counts", 0.0));
  Check("float array", SignalLogger::WriteFloatArray_Impl("Speeds", speeds, "rps", 0.0));
  Check("double array", SignalLogger::WriteDoubleArray_Impl("Lengths", lengths, "m", 0.0));
  Check("string array", SignalLogger::WriteStringArray_Impl("Modes", std::span<const std::string_view>(modes), 0.0));
  Check("string array", SignalLogger::WriteStringArray_Impl("Names", std::span<const std::string>(names), 0.0));
  Check("schema value", SignalLogger::WriteSchemaValue_Impl("RobotPose", "Pose2d", kPoseSchema, pose, 0.0));

  // A value of the program's own: recorded here, replayed in the replay build.
  double armAngle = 0.75;
  YarlAutoReplay replayed;
  replayed.WithDouble(
      "ArmAngle", [&] { return armAngle; }, [&](SignalMeasurement<double> m) { armAngle = m.value; });
  replayed.Update();

  Check("Stop", SignalLogger::Stop());
  std::printf("supply %.3f V; %s\n", supply.GetValue().value(), failures == 0 ? "every signal recorded" : "failures");
  return failures == 0 ? 0 : 1;
}
