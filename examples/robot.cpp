// The kit's main program: a robot program in C++ on the device classes of the simulation build
// (libKYVO_Vireon6_Sim). Each device object makes its simulated twin on this build; the device
// calls are the same against libKYVO_Vireon6, which drives the devices on the robot's buses.
//
//   robot          an arm: a FerrikQ moved to a target by closed-loop position control, then held
//                  at a velocity, with its gains applied from a configuration object; an Ostrel2
//                  gives the robot's yaw; the run is recorded by the signal logger, and the program
//                  prints the file it wrote and a summary of it by yarl_dump.
//   robot swerve   a swerve drivetrain of four modules driven field-centric; it prints the
//                  commanded speed against the measured one.
//   robot diagnostics [PORT]
//                  four devices (FerrikQ 1, Ostrel2 2, Rotalis 3, the legacy motor controller 4)
//                  that stay until the program is stopped, for the desktop tool to reach through
//                  the diagnostics server on PORT (default 1250; 0 a free one).
//
// Signals are waited for before they are first read, so no read finds a signal that has not
// arrived yet. The program checks what it reads and exits with 1 when something is off. A check
// that rests on a deadline is reported as not checked, never as passed or failed, when the
// machine held the program back: the enable's deadline when a thread of the program waited for a
// processor that long, the odometry's when the devices' frames show a hold at each pass that
// missed it.
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "configs/slot_configs.h"
#include "controls/control_requests.h"
#include "diagnostics/diagnostics_exports.h"
#include "hardware/ferrik_q.h"
#include "hardware/ostrel2.h"
#include "hardware/rotalis.h"
#include "hardware/signal_logger.h"
#include "platform/c_platform_exports.h"
#include "platform/runtime_state.h"
#include "platform/status_code.h"
#include "signals/base_status_signal.h"
#include "sim/sim_states.h"
#include "swerve/odometry_thread.h"
#include "swerve/swerve_drivetrain.h"
#include "swerve/swerve_requests.h"

#include "frame_holds.h"

#ifndef KYVO_ROBOT_LOG_DIR
#define KYVO_ROBOT_LOG_DIR "robot_logs"
#endif
#ifndef KYVO_YARL_DUMP
#define KYVO_YARL_DUMP "yarl_dump"
#endif

namespace {

namespace fs = std::filesystem;
namespace hardware = kyvo::vireon6::hardware;
namespace controls = kyvo::vireon6::controls;
namespace configs = kyvo::vireon6::configs;
namespace swerve = kyvo::vireon6::swerve;
using kyvo::vireon::StatusCode;
using kyvo::vireon6::BaseStatusSignal;
using kyvo::vireon6::SignalLogger;
using namespace units::literals;

const char* const kBus = "";  // the default bus: on this build, the simulated CAN FD bus
int g_failures = 0;
int g_notChecked = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("  FAILED: %s\n", what);
    ++g_failures;
  }
}

int Finish() {
  if (g_failures != 0) {
    std::printf("%d checks failed\n", g_failures);
  } else if (g_notChecked != 0) {
    std::printf("checks passed, %d not checked: the machine held the program back\n", g_notChecked);
  } else {
    std::printf("all checks passed\n");
  }
  return g_failures == 0 ? 0 : 1;
}

// One 20 ms cycle of the robot loop. Devices drive their outputs only while the robot is
// enabled, which the program says by feeding enable each cycle: a device that hears no enable
// for 100 ms drops its output.
constexpr int kCycleMs = 20;
constexpr int kEnableTimeoutMs = 100;
void Cycle() {
  c_kyvo_vireon6_unmanaged_feed_enable(kEnableTimeoutMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(kCycleMs));
}

// How long the program's threads waited for a processor since a start: the kernel's run delay
// of each thread (the second number of /proc/self/task/<id>/schedstat, in nanoseconds). The
// enable reaches the devices through three threads (this loop, the bus's state manager, the
// simulation's engine); it lapses without a fault when one of them waits for a processor for
// nearly the whole time-out. No thread waiting that long, a lapse is a fault.
class ProcessorWaits {
 public:
  ProcessorWaits() : start_(Read()) {}

  // The longest time one thread waited since the start, in milliseconds (0 where the kernel
  // keeps no such count).
  double LongestMs() const {
    long long longest = 0;
    for (const auto& [thread, waited] : Read()) {
      const auto before = start_.find(thread);
      longest = std::max(longest, waited - (before == start_.end() ? 0 : before->second));
    }
    return static_cast<double>(longest) / 1e6;
  }

 private:
  static std::map<std::string, long long> Read() {
    std::map<std::string, long long> waits;
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream stats(it->path() / "schedstat");
      long long running = 0, waiting = 0;
      if (stats >> running >> waiting) waits[it->path().filename().string()] = waiting;
    }
    return waits;
  }

  std::map<std::string, long long> start_;
};

// How long the calling thread has waited for a processor since it started, in seconds (0 where
// the kernel keeps no such count).
double OwnProcessorWait() {
  std::FILE* stats = std::fopen("/proc/thread-self/schedstat", "r");
  if (stats == nullptr) return 0.0;
  long long running = 0, waiting = 0;
  const bool read = std::fscanf(stats, "%lld %lld", &running, &waiting) == 2;
  std::fclose(stats);
  return read ? static_cast<double>(waiting) / 1e9 : 0.0;
}

// Checks `ok` unless it failed while a thread of the program waited for a processor for longer
// than `deadlineMs` allows: then the check is reported as not made, with the wait.
void CheckUnlessHeldBack(bool ok, const char* what, const ProcessorWaits& waits, double deadlineMs) {
  const double waited = waits.LongestMs();
  if (ok || waited < deadlineMs) {
    Check(ok, what);
    return;
  }
  std::printf("  not checked: %s (a thread of the program waited %.0f ms in all for a processor; the deadline is %.0f ms)\n",
              what, waited, deadlineMs);
  ++g_notChecked;
}

// Checks that every odometry pass found fresh signals, unless each pass that did not was held
// back: the devices' frames show a hold at that pass (frame_holds.h). A failed pass without one,
// or one the records missed, fails the check.
void CheckOdometryPasses(const std::vector<kyvo::examples::PassRecord>& records, double period, int failedDaqs) {
  const char* const what = "every odometry pass found fresh signals";
  if (failedDaqs == 0) return;
  size_t failed = 0;
  double longestGap = 0.0;
  double longestThreadWait = 0.0;
  const std::vector<size_t> unexplained =
      kyvo::examples::FailedPassesWithoutHold(records, period, &failed, &longestGap, &longestThreadWait);
  if (!unexplained.empty()) {
    const size_t first = unexplained.front();
    const kyvo::examples::HoldEvidence evidence = kyvo::examples::HoldAt(records, first, period);
    const double waited = first == 0 ? 0.0 : records[first].threadWait - records[first - 1].threadWait;
    const double took = first == 0 ? 0.0 : records[first].end - records[first - 1].end;
    std::printf("  FAILED: %s (%d failed; %zu of them while the devices' frames came on time: at the first, "
                "the frames of %zu of %zu devices were held back, and the pass took %.1f ms, %.1f ms of them "
                "waiting for a processor)\n",
                what, failedDaqs, unexplained.size(), evidence.held, evidence.devices, 1000.0 * took,
                1000.0 * waited);
    ++g_failures;
    return;
  }
  if (failed != static_cast<size_t>(failedDaqs)) {
    std::printf("  FAILED: %s (%d failed, %zu of them recorded)\n", what, failedDaqs, failed);
    ++g_failures;
    return;
  }
  // What held the failed passes back: the odometry's own thread, the devices' frames, or both.
  std::string holds;
  if (longestThreadWait > 0.0) {
    holds = "the odometry's thread waited up to " + std::to_string(std::lround(1000.0 * longestThreadWait)) +
            " ms for a processor in a pass";
  }
  if (longestGap > 0.0) {
    holds += (holds.empty() ? "" : ", ") + std::string("the frames of most devices were held back on their way to "
                                                       "the program, up to ") +
             std::to_string(std::lround(1000.0 * longestGap)) + " ms without one";
  }
  std::printf("  not checked: %s (%d failed, each while the machine held the program back: %s; against a period "
              "of %.0f ms)\n",
              what, failedDaqs, holds.c_str(), 1000.0 * period);
  ++g_notChecked;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ----------------------------------------------------------------------------------------------
// The arm

constexpr int kArmId = 1;
constexpr int kImuId = 2;
constexpr double kTargetRotations = 5.0;
constexpr double kHoldRotationsPerSecond = 10.0;

std::set<fs::path> LogFiles(const fs::path& folder) {
  std::set<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && it->path().extension() == ".yarl") files.insert(it->path());
  }
  return files;
}

// Runs yarl_dump on the file and prints its header, the number of records of each kind, each
// user signal with its last value, and how the file ended. The exit status of yarl_dump.
int PrintDumpSummary(const fs::path& file) {
  const std::string command = std::string("'") + KYVO_YARL_DUMP + "' '" + file.string() + "'";
  FILE* dump = popen(command.c_str(), "r");
  if (dump == nullptr) return -1;
  std::vector<std::string> header;
  std::map<std::string, std::pair<int, std::string>> signals;  // name: records, last value
  int frames = 0, userRecords = 0;
  std::string records, end;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, dump) != nullptr) {
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind('#', 0) == 0) {
      const bool frame = line.find(" frame ") != std::string::npos || line.find(" fd-frame ") != std::string::npos;
      ++(frame ? frames : userRecords);
      const size_t name = line.find(" name=\"");
      if (!frame && name != std::string::npos) {
        const size_t close = line.find('"', name + 7);
        auto& entry = signals[line.substr(name + 7, close - name - 7)];
        ++entry.first;
        entry.second = line.substr(line.find(' ', line.find(" len=", close) + 1) + 1);
      }
    } else if (line.rfind("records ", 0) == 0) {
      records = line;
    } else if (line.rfind("end: ", 0) == 0) {
      end = line;
    } else if (line.rfind("file ", 0) != 0) {
      header.push_back(line);
    }
  }
  const int status = pclose(dump);
  std::printf("yarl_dump summary:\n");
  for (const std::string& line : header) std::printf("  %s\n", line.c_str());
  std::printf("  %s: %d CAN frames, %d user-signal records\n", records.c_str(), frames, userRecords);
  for (const auto& [name, entry] : signals) {
    std::printf("  user signal \"%s\": %d values, last %s\n", name.c_str(), entry.first, entry.second.c_str());
  }
  std::printf("  %s\n", end.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ArmProgram() {
  // The signal logger records every frame of the bus and the program's own user signals. Its
  // folder is named here; files go to a folder per run inside it.
  const fs::path logFolder = KYVO_ROBOT_LOG_DIR;
  std::error_code ec;
  fs::create_directories(logFolder, ec);
  const std::set<fs::path> before = LogFiles(logFolder);
  Check(SignalLogger::SetPath(logFolder.c_str()) == StatusCode::OK, "log folder set");
  Check(SignalLogger::Start() == StatusCode::OK, "signal logger started");

  hardware::FerrikQ arm{kArmId, kBus};
  hardware::Ostrel2 imu{kImuId, kBus};
  // The simulated IMU reports the yaw its physics input sets.
  kyvo::vireon6::sim::Ostrel2SimState imuSim{imu};
  imuSim.SetRawYaw(30_deg);

  // The signals the loop reads, taken without a read (false); then one wait for the first
  // value of each, so no read below finds a signal that has not arrived yet.
  auto& position = arm.GetPosition(false);
  auto& velocity = arm.GetVelocity(false);
  auto& supply = arm.GetSupplyVoltage(false);
  auto& motorVoltage = arm.GetMotorVoltage(false);
  auto& yaw = imu.GetYaw(false);
  const StatusCode first = BaseStatusSignal::WaitForAll(2_s, position, velocity, supply, motorVoltage, yaw);
  std::printf("FerrikQ %d and Ostrel2 %d: first signals received (status %d), supply %.2f %s, yaw %.1f %s\n", kArmId,
              kImuId, static_cast<int>(first), supply.GetValue().value(), supply.GetUnits().c_str(),
              yaw.GetValue().value(), yaw.GetUnits().c_str());
  Check(first == StatusCode::OK, "every signal arrived");

  // Gains from configuration objects, applied and confirmed by the device: slot 0 for the
  // position loop, slot 1 for the velocity loop.
  configs::Slot0Configs positionGains;
  positionGains.kP = 2.0;  // volts per rotation of error
  positionGains.kD = 0.1;  // volts per rotation per second of error
  configs::Slot1Configs velocityGains;
  velocityGains.kV = 0.12;  // volts per rotation per second requested: the motor's speed constant, inverted
  velocityGains.kP = 0.2;   // volts per rotation per second of error
  const StatusCode applied0 = arm.GetConfigurator().Apply(positionGains, 1_s);
  const StatusCode applied1 = arm.GetConfigurator().Apply(velocityGains, 1_s);
  std::printf("gains applied: slot 0 kP %.2f kD %.2f (status %d), slot 1 kV %.2f kP %.2f (status %d)\n",
              positionGains.kP, positionGains.kD, static_cast<int>(applied0), velocityGains.kV, velocityGains.kP,
              static_cast<int>(applied1));
  Check(applied0 == StatusCode::OK && applied1 == StatusCode::OK, "gains applied");

  // Closed-loop position to the target, until it sits there.
  const auto start = std::chrono::steady_clock::now();
  Check(arm.SetControl(controls::PositionVoltage{kTargetRotations}) == StatusCode::OK, "position request sent");
  std::printf("position request: %.2f rot\n", kTargetRotations);
  bool reached = false;
  double nextPrint = 0.0;
  while (!reached && Seconds(start) < 5.0) {
    Cycle();
    BaseStatusSignal::RefreshAll(position, velocity, motorVoltage, yaw);
    reached = std::fabs(position.GetValue().value() - kTargetRotations) < 0.02 &&
              std::fabs(velocity.GetValue().value()) < 0.1;
    SignalLogger::WriteDouble_Impl("ArmPosition", position.GetValue().value(), "rotations", 0.0);
    if (Seconds(start) >= nextPrint) {
      std::printf("  t=%4.2f s  position %6.3f rot  velocity %7.3f rps  motor %6.2f V\n", Seconds(start),
                  position.GetValue().value(), velocity.GetValue().value(), motorVoltage.GetValue().value());
      nextPrint += 0.25;
    }
  }
  std::printf("target reached: %s, position %.3f rot after %.2f s\n", reached ? "yes" : "no",
              position.GetValue().value(), Seconds(start));
  Check(reached, "the arm reached its target");

  // Then held at a velocity by the velocity loop, with the same gains.
  controls::VelocityVoltage hold{kHoldRotationsPerSecond};
  hold.Slot = 1;
  Check(arm.SetControl(hold) == StatusCode::OK, "velocity request sent");
  std::printf("velocity request: %.1f rps\n", kHoldRotationsPerSecond);
  const auto holdStart = std::chrono::steady_clock::now();
  const ProcessorWaits holdWaits;
  double worst = 0.0;
  nextPrint = 0.0;
  while (Seconds(holdStart) < 1.5) {
    Cycle();
    BaseStatusSignal::RefreshAll(position, velocity, motorVoltage, yaw);
    SignalLogger::WriteDouble_Impl("ArmVelocity", velocity.GetValue().value(), "rotations per second", 0.0);
    // The rotor needs a few of its time constants to come up to speed; held from then on.
    if (Seconds(holdStart) > 0.8) worst = std::max(worst, std::fabs(velocity.GetValue().value() - kHoldRotationsPerSecond));
    if (Seconds(holdStart) >= nextPrint) {
      std::printf("  t=%4.2f s  velocity %7.3f rps  position %7.3f rot  motor %6.2f V\n", Seconds(holdStart),
                  velocity.GetValue().value(), position.GetValue().value(), motorVoltage.GetValue().value());
      nextPrint += 0.25;
    }
  }
  std::printf("velocity held: %.3f rps (target %.1f, largest error in the last 0.7 s %.3f)\n",
              velocity.GetValue().value(), kHoldRotationsPerSecond, worst);
  // Held unless the enable lapsed, which a wait of a cycle less than its time-out explains.
  CheckUnlessHeldBack(worst < 0.5, "the velocity is held", holdWaits, kEnableTimeoutMs - kCycleMs);
  arm.SetControl(controls::NeutralOut{});

  std::printf("yaw: %.1f %s\n", yaw.GetValue().value(), yaw.GetUnits().c_str());
  Check(std::fabs(yaw.GetValue().value() - 30.0) < 0.1, "the yaw is the simulated one");

  Check(SignalLogger::Stop() == StatusCode::OK, "signal logger stopped");
  std::vector<fs::path> written;
  for (const fs::path& file : LogFiles(logFolder)) {
    if (!before.contains(file)) written.push_back(file);
  }
  Check(written.size() == 1, "one signal-log file written");
  for (const fs::path& file : written) {
    std::printf("signal log: %s\n", fs::absolute(file).lexically_normal().c_str());
    Check(PrintDumpSummary(file) == 0, "yarl_dump reads the whole log");
  }
  return Finish();
}

// ----------------------------------------------------------------------------------------------
// The swerve drivetrain

constexpr int kModules = 4;
constexpr int kSwerveImuId = 30;
constexpr double kDriveGearRatio = 6.75;  // drive motor rotations per wheel rotation
constexpr double kWheelRadius = 0.05;     // metres
constexpr double kPi = 3.14159265358979323846;
constexpr units::frequency::hertz_t kOdometryHz{100.0};
// The wheel speed at 12 V: the simulated motors turn at 500 rpm per volt without load.
constexpr double kMotorRpsPerVolt = 500.0 / 60.0;
constexpr double kSpeedAt12Volts = 12.0 * kMotorRpsPerVolt / kDriveGearRatio * 2.0 * kPi * kWheelRadius;

using ModuleConstants = swerve::SwerveModuleConstants<configs::EmptyConfiguration, configs::EmptyConfiguration,
                                                      configs::EmptyConfiguration>;
using Drivetrain = swerve::impl::SwerveDrivetrainImpl;

int SwerveProgram() {
  // Drive motors 1-4, steer motors 11-14, steer encoders 21-24, the IMU 30. The devices come up
  // first, with their gains, and each is heard from before the drivetrain reads it.
  std::vector<std::unique_ptr<hardware::FerrikQ>> motors;
  std::vector<std::unique_ptr<hardware::Rotalis>> encoders;
  hardware::Ostrel2 imu{kSwerveImuId, kBus};
  std::vector<BaseStatusSignal*> firstSignals{&imu.GetYaw(false)};
  for (int i = 0; i < kModules; ++i) {
    motors.push_back(std::make_unique<hardware::FerrikQ>(1 + i, kBus));
    motors.push_back(std::make_unique<hardware::FerrikQ>(11 + i, kBus));
    encoders.push_back(std::make_unique<hardware::Rotalis>(21 + i, kBus));
    firstSignals.push_back(&encoders.back()->GetAbsolutePosition(false));
  }
  for (const auto& motor : motors) {
    firstSignals.push_back(&motor->GetPosition(false));
    firstSignals.push_back(&motor->GetVelocity(false));
  }
  // The drivetrain's odometry waits for the motors' and the IMU's signals each pass, up to two of
  // their periods, and sets them to its own rate when it starts. The program sets them (and the
  // encoders' positions) to that rate now, so they come as they will while the drivetrain runs.
  firstSignals.push_back(&imu.GetAngularVelocityZWorld(false));
  const std::span<BaseStatusSignal* const> odometrySignals(firstSignals);
  const StatusCode rates = BaseStatusSignal::SetUpdateFrequencyForAll(kOdometryHz, odometrySignals, 1_s);
  const StatusCode first = BaseStatusSignal::WaitForAll(2_s, odometrySignals);
  std::printf("%zu signals of 13 devices at %.0f Hz (status %d), received (status %d)\n", firstSignals.size(),
              kOdometryHz.value(), static_cast<int>(rates), static_cast<int>(first));
  Check(rates == StatusCode::OK, "signal rates set");
  Check(first == StatusCode::OK, "every signal arrived");
  // The steer motors follow their heading by closed-loop position.
  configs::Slot0Configs steerGains;
  steerGains.kP = 2.0;
  steerGains.kD = 0.05;
  for (int i = 0; i < kModules; ++i) {
    Check(motors[2 * i + 1]->GetConfigurator().Apply(steerGains, 1_s) == StatusCode::OK, "steer gains applied");
  }

  static const double kAt[kModules][2] = {{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}};
  std::vector<ModuleConstants> modules;
  for (int i = 0; i < kModules; ++i) {
    ModuleConstants c;
    c.DriveMotorId = 1 + i;
    c.SteerMotorId = 11 + i;
    c.EncoderId = 21 + i;
    c.LocationX = kAt[i][0];
    c.LocationY = kAt[i][1];
    c.DriveMotorGearRatio = kDriveGearRatio;
    c.WheelRadius = kWheelRadius;
    c.SpeedAt12Volts = kSpeedAt12Volts;
    modules.push_back(c);
  }
  Drivetrain drivetrain{swerve::SwerveDrivetrainConstants{kBus, kSwerveImuId}, kOdometryHz, {0.1, 0.1, 0.1},
                        {0.9, 0.9, 0.9}, std::span<const ModuleConstants>(modules)};
  std::printf("swerve drivetrain: %d modules, %.2f m/s at 12 V, odometry at %.0f Hz\n", kModules, kSpeedAt12Volts,
              drivetrain.GetOdometryFrequency().value());

  // Field-centric, 1 m/s along the field's x: open-loop voltage on the drive motors, scaled by
  // the speed at 12 V, so the measured speed shows whether that constant fits the motors.
  constexpr double kCommanded = 1.0;
  auto request = std::make_shared<swerve::requests::FieldCentric>();
  request->VelocityX = kCommanded;
  request->DriveRequest = swerve::DriveRequestType::OpenLoopVoltage;
  request->ForwardPerspective = swerve::requests::ForwardPerspectiveValue::FieldFrame;
  drivetrain.SetControl([request](const Drivetrain::ControlParameters& p, Drivetrain::ModuleSpan m) {
    return request->Apply(p, m);
  });
  // Right after each pass, the latest frame of each device the passes wait for (the drive and
  // steer motors, the IMU), taken on the odometry's thread: what tells a failed pass held back by
  // the machine from one that failed on its own (see frame_holds.h).
  std::vector<BaseStatusSignal*> watched{&imu.GetYaw(false)};
  for (const auto& motor : motors) watched.push_back(&motor->GetPosition(false));
  constexpr size_t kMaxRecords = 1000;  // 10 s of passes; the drive takes 3
  std::vector<kyvo::examples::PassRecord> records(kMaxRecords + 1);
  for (auto& record : records) record.frames.resize(watched.size());
  size_t recorded = 0;  // written by the odometry's thread until it stops, read after
  const auto takeFrames = [&](kyvo::examples::PassRecord& record) {
    for (size_t i = 0; i < watched.size(); ++i) {
      // Read without a report of its own: the odometry reports a pass that found stale signals.
      watched[i]->RefreshValue(false, 0_s, false);
      const auto& device = watched[i]->GetDeviceTimestamp();
      record.frames[i] = {device.valid ? device.seconds : watched[i]->GetReceiveTimestamp().seconds,
                          watched[i]->GetReceiveTimestamp().seconds};
    }
  };
  drivetrain.RegisterTelemetry([&](const Drivetrain::SwerveDriveState& passState) {
    if (recorded == kMaxRecords) return;
    kyvo::examples::PassRecord& record = records[recorded];
    takeFrames(record);
    record.threadWait = OwnProcessorWait();
    record.end = passState.Timestamp.value();
    record.failedSoFar = passState.FailedDaqs;
    ++recorded;
  });
  drivetrain.GetOdometryThread().Start();
  const auto start = std::chrono::steady_clock::now();
  const ProcessorWaits driveWaits;
  double measured = 0.0;
  for (int step = 1; step <= 6; ++step) {
    while (Seconds(start) < 0.5 * step) Cycle();
    const Drivetrain::SwerveDriveState state = drivetrain.GetState();
    measured = state.Speeds.vx;
    // The time of the row: a main thread held back prints it late, never as planned.
    std::printf("  t=%.2f s  commanded %.2f m/s  measured vx %5.3f m/s vy %6.3f m/s  pose x %6.3f m y %6.3f m\n",
                Seconds(start), kCommanded, state.Speeds.vx, state.Speeds.vy, state.Pose.translation.x,
                state.Pose.translation.y);
  }
  drivetrain.SetControl([](const Drivetrain::ControlParameters& p, Drivetrain::ModuleSpan m) {
    return swerve::requests::Idle{}.Apply(p, m);
  });
  drivetrain.GetOdometryThread().Stop();
  const Drivetrain::SwerveDriveState state = drivetrain.GetState();
  // One more look at the frames after the drive, for a pass that failed near its end: a held
  // device's frames come again.
  std::this_thread::sleep_for(std::chrono::milliseconds(kCycleMs));
  records.resize(recorded + 1);
  takeFrames(records.back());
  records.back().failedSoFar = state.FailedDaqs;
  records.back().threadWait = recorded == 0 ? 0.0 : records[recorded - 1].threadWait;
  for (const auto& frame : records.back().frames) records.back().end = std::max(records.back().end, frame.arrival);
  std::printf("commanded %.2f m/s, measured %.3f m/s; pose x %.3f m, y %.3f m, heading %.3f rad; "
              "%d passes (%d failed)\n",
              kCommanded, measured, state.Pose.translation.x, state.Pose.translation.y, state.Pose.rotation.value,
              state.SuccessfulDaqs, state.FailedDaqs);
  CheckOdometryPasses(records, 1.0 / drivetrain.GetOdometryFrequency().value(), state.FailedDaqs);
  CheckUnlessHeldBack(std::fabs(measured - kCommanded) < 0.05, "the measured speed is the commanded one", driveWaits,
                      kEnableTimeoutMs - kCycleMs);
  Check(std::fabs(state.Pose.translation.y) < 0.1, "the drivetrain kept its line");
  return Finish();
}

// ----------------------------------------------------------------------------------------------
// Devices for the desktop tool

volatile std::sig_atomic_t g_stopRequested = 0;
void RequestStop(int) { g_stopRequested = 1; }

// Four devices on the simulated bus, there until the program is stopped (Ctrl+C, SIGTERM), for
// the desktop tool or any HTTP client to reach through the diagnostics server: the devices of
// docs/diagnostics-http.md. The program drives nothing and feeds no enable, so the tool's
// control requests move the devices.
int DiagnosticsProgram(int port) {
  struct sigaction stop {};
  stop.sa_handler = RequestStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);

  hardware::FerrikQ motor{1, kBus};
  hardware::Ostrel2 imu{2, kBus};
  hardware::Rotalis encoder{3, kBus};
  constexpr int32_t kLegacyMotorController = 0;  // the model number of c_kyvo_vireon6_platform_sim_create
  const int32_t legacy = c_kyvo_vireon6_platform_sim_create(kLegacyMotorController, 4);
  // Port 0 is no port of its own: the server takes a free one, which its "running on port" line names.
  const std::string where = port == 0 ? std::string("a free port the system picks (its line \"running on port\" names it)")
                                      : "port " + std::to_string(port);
  std::printf("FerrikQ 1, Ostrel2 2, Rotalis 3 and Ferrik B 4 (status %d) on the simulated bus; the diagnostics "
              "server opens %s 5 s after the start. Ctrl+C ends the program.\n",
              static_cast<int>(legacy), where.c_str());
  Check(legacy == 0, "the legacy motor controller was made");
  while (g_stopRequested == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("stopped\n");
  return Finish();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 1 && std::strcmp(argv[1], "swerve") == 0 && argc == 2) return SwerveProgram();
  if (argc > 1 && std::strcmp(argv[1], "diagnostics") == 0 && argc <= 3) {
    // The port is chosen while the server's start delay runs: first thing in main. Port 0 takes
    // a free port, which the server's line "running on port" names.
    char* end = nullptr;
    const long port = argc == 3 ? std::strtol(argv[2], &end, 10) : 1250;
    if (argc == 3 && (end == argv[2] || *end != '\0' || port < 0 || port > 65535)) {
      std::fprintf(stderr, "%s diagnostics: the port is a number from 0 to 65535, not %s\n", argv[0], argv[2]);
      return 2;
    }
    c_Vireon_Diagnostics_Create_On_Port(static_cast<int32_t>(port));
    return DiagnosticsProgram(static_cast<int>(port));
  }
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s [swerve | diagnostics [PORT]]\n", argv[0]);
    return 2;
  }
  return ArmProgram();
}
