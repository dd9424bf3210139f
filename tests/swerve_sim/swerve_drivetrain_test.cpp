// A swerve drivetrain on stand-in devices: an IMU and four modules whose motors run their closed
// loops in the simulation build. Construction, the odometry loop (pacing, counters, period,
// priority, start and stop), the locked operations and a field-centric drive whose estimated
// pose follows the stand-ins.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "configs/config_groups.h"
#include "configs/slot_configs.h"
#include "hardware/core/core_ferrik_q.h"
#include "platform/runtime_state.h"
#include "platform/time_source.h"
#include "sim/sim_canbus.h"
#include "support/alloc_counter.h"
#include "support/enable_feed.h"
#include "support/float_constants.h"
#include "swerve/odometry_thread.h"
#include "swerve/swerve_drivetrain.h"
#include "swerve/swerve_requests.h"
#include "swerve_sim/loop_pace.h"
#include "swerve_sim/swerve_sim_fixture.h"

namespace kyvo::test::swerve_sim {
namespace swerve_drivetrain_test {

using swerve::Pose2d;
using swerve::Rotation2d;
using swerve::Translation2d;
using Drivetrain = swerve::impl::SwerveDrivetrainImpl;
using OdometryThread = Drivetrain::OdometryThread;
using namespace units::literals;
constexpr double kPi = std::numbers::pi;
constexpr int kImuId = 30;
constexpr int32_t kOstrel2Kind = 6;
constexpr uint16_t kYawSpn = 949;
constexpr uint16_t kYawRateSpn = 969;  // angular velocity about the world's z axis
constexpr std::array<double, 3> kOdometryStd{0.1, 0.1, 0.1};
constexpr std::array<double, 3> kVisionStd{0.9, 0.9, 0.9};

Rotation2d Degrees(double degrees) { return Rotation2d(degrees * kPi / 180.0); }

// Records the scheduling calls of the odometry loop instead of making them.
class SchedRecorder {
 public:
  static int Record(std::thread&, int priority, bool roundRobin) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(roundRobin ? priority : -1000 - priority);
    return 0;
  }
  static std::vector<int> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<int> calls_;
};

class SwerveDrivetrainSim : public SwerveSim {
 protected:
  void SetUp() override {
    SwerveSim::SetUp();
    SchedRecorder::Clear();
    OdometryThread::SetSchedPriorityFunction(&SchedRecorder::Record);
    Start(kOstrel2Kind, kImuId, "ostrel 2");
    for (int i = 0; i < 4; ++i) {
      Start(kFerrikQKind, 1 + i, "ferrik q");
      Start(kFerrikQKind, 11 + i, "ferrik q");
      Start(kRotalisKind, 21 + i, "rotalis");
    }
  }
  void TearDown() override {
    OdometryThread::SetSchedPriorityFunction(nullptr);
    SwerveSim::TearDown();
  }
  // Gains that let the stand-in motors follow: steer position and drive velocity.
  static void Tune() {
    namespace cfg = vireon6::configs;
    for (int i = 0; i < 4; ++i) {
      vireon6::hardware::core::CoreFerrikQ drive{1 + i, ""};
      vireon6::hardware::core::CoreFerrikQ steer{11 + i, ""};
      cfg::Slot0Configs steerGains;
      steerGains.kP = 2.0;
      steerGains.kD = 0.05;
      ASSERT_EQ(steer.GetConfigurator().Apply(steerGains, 5_s), StatusCode::OK);
      cfg::Slot0Configs driveGains;
      driveGains.kV = 0.12;
      driveGains.kP = 0.1;
      ASSERT_EQ(drive.GetConfigurator().Apply(driveGains, 5_s), StatusCode::OK);
    }
  }
  static std::vector<ModuleConstants> Modules(const std::vector<double>& speeds = {4, 4, 4, 4},
                                              double coupling = 0.0) {
    const std::vector<Translation2d> at{{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}};
    std::vector<ModuleConstants> modules;
    for (size_t i = 0; i < speeds.size(); ++i) {
      ModuleConstants c = MakeModuleConstants(1 + i, 11 + i, 21 + i);
      c.LocationX = at[i].x;
      c.LocationY = at[i].y;
      c.SpeedAt12Volts = speeds[i];
      c.CouplingRatio = coupling;
      c.DriveClosedLoopOutput = swerve::ClosedLoopOutputType::Voltage;
      modules.push_back(c);
    }
    return modules;
  }
  static std::unique_ptr<Drivetrain> Make(double frequency = 0, const std::vector<double>& speeds = {4, 4, 4, 4},
                                          double coupling = 0.0) {
    const std::vector<ModuleConstants> modules = Modules(speeds, coupling);
    return std::make_unique<Drivetrain>(swerve::SwerveDrivetrainConstants{"", kImuId},
                                        units::frequency::hertz_t{frequency}, kOdometryStd, kVisionStd,
                                        std::span<const ModuleConstants>(modules));
  }
  // Waits until the loop has made `passes` more successful passes.
  static bool WaitForPasses(Drivetrain& drivetrain, int passes) {
    const int32_t target = drivetrain.GetOdometryThread().GetSuccessfulDaqs() + passes;
    return WaitUntil([&] { return drivetrain.GetOdometryThread().GetSuccessfulDaqs() >= target; });
  }
  // A field-centric request at `speed` m/s along the field's x, closed-loop on the drive.
  static void DriveAlongTheField(Drivetrain& drivetrain, double speed) {
    auto request = std::make_shared<swerve::requests::FieldCentric>();
    request->VelocityX = speed;
    request->DriveRequest = swerve::DriveRequestType::Velocity;
    request->ForwardPerspective = swerve::requests::ForwardPerspectiveValue::FieldFrame;
    drivetrain.SetControl([request](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) {
      return request->Apply(p, modules);
    });
  }
  // Every pass, successful or not: one whose signal wait ran out (as on a loaded machine) still
  // runs the estimate, the request, the snapshot and the telemetry.
  static int32_t AllPasses(Drivetrain& drivetrain) {
    const OdometryThread& thread = drivetrain.GetOdometryThread();
    return thread.GetSuccessfulDaqs() + thread.GetFailedDaqs();
  }
};

TEST_F(SwerveDrivetrainSim, OdometryFrequencyDefaultsByBusKindAndRefusesNonsense) {
  struct Case {
    double requested;
    double expected;
  };
  // The simulated bus is a CAN FD bus.
  for (const Case& c : {Case{0, 250}, Case{1e-320, 250}, Case{50, 50}, Case{250, 250}, Case{5000, 1000}}) {
    auto drivetrain = Make(c.requested);
    EXPECT_TRUE(drivetrain->IsOnCANFD());
    EXPECT_EQ(drivetrain->GetOdometryFrequency().value(), c.expected) << c.requested;
  }
  for (const double bad : {-1.0, kNaN, kInf}) EXPECT_THROW(Make(bad), std::invalid_argument) << bad;
  const std::vector<ModuleConstants> none;
  EXPECT_THROW((Drivetrain{swerve::SwerveDrivetrainConstants{"", kImuId}, 0_Hz, kOdometryStd, kVisionStd,
                           std::span<const ModuleConstants>(none)}),
               std::invalid_argument);
}

TEST_F(SwerveDrivetrainSim, ANotFiniteModuleLocationIsRefused) {
  struct Case {
    double x;
    double y;
  };
  for (const Case& c : {Case{kNaN, 0.3}, Case{0.3, kNaN}, Case{kInf, 0.3}, Case{0.3, -kInf}}) {
    std::vector<ModuleConstants> modules = Modules();
    modules[2].LocationX = c.x;
    modules[2].LocationY = c.y;
    EXPECT_THROW((Drivetrain{swerve::SwerveDrivetrainConstants{"", kImuId}, 0_Hz, kOdometryStd, kVisionStd,
                             std::span<const ModuleConstants>(modules)}),
                 std::invalid_argument)
        << c.x << ", " << c.y;
  }
}

TEST_F(SwerveDrivetrainSim, BeforeTheLoopRunsTheSnapshotIsTheConstructors) {
  auto drivetrain = Make();
  const Drivetrain::SwerveDriveState state = drivetrain->GetState();
  EXPECT_EQ(state.Pose.translation, (Translation2d{0, 0}));
  EXPECT_EQ(state.Pose.rotation.value, 0.0);
  EXPECT_EQ(state.SuccessfulDaqs, 0);
  EXPECT_EQ(state.FailedDaqs, 0);
  EXPECT_EQ(state.Timestamp.value(), 0.0);
  ASSERT_EQ(state.ModuleTargets.size(), 4u);
  ASSERT_EQ(state.ModuleStates.size(), 4u);
  ASSERT_EQ(state.ModulePositions.size(), 4u);
  for (const auto& target : state.ModuleTargets) EXPECT_EQ(target.speed, 0.0);
  EXPECT_FALSE(drivetrain->IsOdometryValid());
  EXPECT_FALSE(drivetrain->GetOdometryThread().IsRunning());
}

TEST_F(SwerveDrivetrainSim, EveryPassHandsTheRequestItsParametersAndFillsTheSnapshot) {
  auto drivetrain = Make(100, {4.5, 4.2, 4.7, 4.4});
  std::mutex mutex;
  std::vector<swerve::impl::ControlParameters> seen;
  std::atomic<int> telemetry{0};
  drivetrain->SetControl([&](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(p);
    EXPECT_EQ(modules.size(), 4u);
    return StatusCode::OK;
  });
  drivetrain->RegisterTelemetry([&](const Drivetrain::SwerveDriveState& state) {
    EXPECT_EQ(state.ModuleStates.size(), 4u);
    telemetry.fetch_add(1);
  });
  drivetrain->SetOperatorPerspectiveForward(Degrees(90));
  drivetrain->GetOdometryThread().Start();
  ASSERT_TRUE(WaitForPasses(*drivetrain, 3));
  EXPECT_TRUE(drivetrain->IsOdometryValid());
  drivetrain->GetOdometryThread().Stop();
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(seen.size(), 3u);
    for (const auto& p : seen) {
      EXPECT_EQ(p.kMaxSpeed.value(), 4.2);
      EXPECT_EQ(p.updatePeriod.value(), 0.01);
      EXPECT_NEAR(p.operatorForwardDirection.value, kPi / 2, 1e-12);
      EXPECT_NE(p.kinematics, nullptr);
      EXPECT_NE(p.moduleLocations, nullptr);
      EXPECT_GT(p.timestamp.value(), 0.0);
    }
  }
  const Drivetrain::SwerveDriveState state = drivetrain->GetState();
  EXPECT_EQ(telemetry.load(), state.SuccessfulDaqs + state.FailedDaqs);
  EXPECT_GT(state.Timestamp.value(), 0.0);

  // No telemetry and a do-nothing request from here on.
  drivetrain->RegisterTelemetry({});
  drivetrain->SetControl({});
  const int before = telemetry.load();
  drivetrain->GetOdometryThread().Start();
  ASSERT_TRUE(WaitForPasses(*drivetrain, 3));
  drivetrain->GetOdometryThread().Stop();
  EXPECT_EQ(telemetry.load(), before);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Applied(drivetrain->GetModule(i).GetDriveMotor()), "");
}

TEST_F(SwerveDrivetrainSim, StartStopAndRestartKeepTheCounters) {
  auto drivetrain = Make(200);
  OdometryThread& thread = drivetrain->GetOdometryThread();
  thread.Stop();  // stopping a stopped loop does nothing
  thread.Start();
  thread.Start();  // a running loop is left alone
  ASSERT_TRUE(WaitForPasses(*drivetrain, 4));
  thread.Stop();
  EXPECT_FALSE(thread.IsRunning());
  const int32_t passes = thread.GetSuccessfulDaqs();
  EXPECT_EQ(drivetrain->GetState().SuccessfulDaqs, passes);
  EXPECT_TRUE(drivetrain->IsOdometryValid());
  thread.Start();
  EXPECT_TRUE(drivetrain->IsOdometryValid());
  ASSERT_TRUE(WaitForPasses(*drivetrain, 2));
  EXPECT_GT(thread.GetSuccessfulDaqs(), passes + 1);
}

TEST_F(SwerveDrivetrainSim, PriorityIsRoundRobinOneAtStartAndChangesAtTheEndOfAPass) {
  auto drivetrain = Make(200);
  OdometryThread& thread = drivetrain->GetOdometryThread();
  thread.Start();
  ASSERT_TRUE(WaitForPasses(*drivetrain, 1));
  EXPECT_EQ(SchedRecorder::Calls(), std::vector<int>{1});
  thread.SetThreadPriority(0);
  ASSERT_TRUE(WaitUntil([] { return SchedRecorder::Calls().size() == 2; }));
  EXPECT_EQ(SchedRecorder::Calls(), (std::vector<int>{1, 0}));
  thread.SetThreadPriority(0);  // the same value again: no call
  ASSERT_TRUE(WaitForPasses(*drivetrain, 3));
  EXPECT_EQ(SchedRecorder::Calls().size(), 2u);
  thread.Stop();
  // Every start applies 1; the 0 applied before is not applied again without a new request.
  thread.Start();
  ASSERT_TRUE(WaitForPasses(*drivetrain, 3));
  thread.Stop();
  EXPECT_EQ(SchedRecorder::Calls(), (std::vector<int>{1, 0, 1}));
}

TEST_F(SwerveDrivetrainSim, PeriodFilterAveragesTheLastFiftyPeriods) {
  OdometryThread::PeriodFilter filter(0.004);
  for (int i = 0; i < 50; ++i) EXPECT_NEAR(filter.Push(0.004), 0.004, 1e-15) << i;
  // One late pass moves the average by a fiftieth of its excess.
  EXPECT_NEAR(filter.Push(0.014), 0.004 + 0.010 / 50, 1e-15);
  // Fifty passes later it has left the window.
  for (int i = 0; i < 49; ++i) filter.Push(0.004);
  EXPECT_NEAR(filter.Push(0.004), 0.004, 1e-15);

  // The snapshot reports exactly the nominal period until the second pass.
  auto drivetrain = Make(100);
  std::vector<double> periods;
  std::mutex mutex;
  drivetrain->RegisterTelemetry([&](const Drivetrain::SwerveDriveState& state) {
    std::lock_guard<std::mutex> lock(mutex);
    periods.push_back(state.OdometryPeriod.value());
  });
  drivetrain->GetOdometryThread().Start();
  ASSERT_TRUE(WaitForPasses(*drivetrain, 2));
  drivetrain->GetOdometryThread().Stop();
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(periods.size(), 2u);
  EXPECT_EQ(periods[0], 0.01);
  EXPECT_NE(periods[1], 0.01);
}

TEST_F(SwerveDrivetrainSim, AFailedAcquisitionIsCountedAndThePassStillRuns) {
  auto drivetrain = Make(100);
  // The IMU's yaw never arrives.
  ScriptedReader::Set(Hash(kImuId, "ostrel 2"), drivetrain->GetOstrel2().GetYaw(false).GetSpn(),
                      {.status = static_cast<int32_t>(StatusCode::RxTimeout)});
  std::atomic<int> requests{0};
  std::atomic<int> telemetry{0};
  drivetrain->SetControl([&](const swerve::impl::ControlParameters&, Drivetrain::ModuleSpan) {
    requests.fetch_add(1);
    return StatusCode::OK;
  });
  drivetrain->RegisterTelemetry([&](const Drivetrain::SwerveDriveState&) { telemetry.fetch_add(1); });
  drivetrain->GetOdometryThread().Start();
  ASSERT_TRUE(WaitUntil([&] { return drivetrain->GetOdometryThread().GetFailedDaqs() >= 3; }));
  drivetrain->GetOdometryThread().Stop();
  EXPECT_EQ(drivetrain->GetOdometryThread().GetSuccessfulDaqs(), 0);
  EXPECT_FALSE(drivetrain->IsOdometryValid());
  EXPECT_EQ(requests.load(), drivetrain->GetOdometryThread().GetFailedDaqs());
  EXPECT_EQ(telemetry.load(), drivetrain->GetOdometryThread().GetFailedDaqs());
  EXPECT_EQ(drivetrain->GetState().FailedDaqs, drivetrain->GetOdometryThread().GetFailedDaqs());
  EXPECT_THAT(ReportRecorder::Take(), testing::Not(testing::IsEmpty())) << "the signal layer reports the failure";
}

// The reports whose text names `device` ("ferrik q 64 ("), taken from the recorder.
std::vector<Report> ReportsNaming(const std::string& device) {
  std::vector<Report> naming;
  for (const Report& r : ReportRecorder::Take()) {
    if (r.details.find(device) != std::string::npos) naming.push_back(r);
  }
  return naming;
}

// A failed acquisition is reported when a run of failures begins, naming the device, and not
// again until an acquisition has succeeded; a later run of failures is reported again. (On a
// loaded machine a pass may also fail because a frame came late; such a pass belongs to the run
// it falls in, so the reports are the loop's, whichever device they name.)
TEST_F(SwerveDrivetrainSim, ARunOfFailedAcquisitionsIsReportedOnce) {
  auto drivetrain = Make(100);
  const uint16_t yaw = drivetrain->GetOstrel2().GetYaw(false).GetSpn();
  const auto yawFails = [&] {
    ScriptedReader::Set(Hash(kImuId, "ostrel 2"), yaw, {.status = static_cast<int32_t>(StatusCode::RxTimeout)});
  };
  // The loop's reports, taken from the recorder, and how many of them name the IMU's yaw.
  size_t naming = 0;
  const auto loopReports = [&] {
    const std::vector<Report> reports = ReportRecorder::Take();
    size_t loop = 0;
    for (const Report& r : reports) {
      if (r.details.find("Swerve odometry: ") == std::string::npos) continue;
      ++loop;
      if (r.details.find("Swerve odometry: ostrel 2 30 (\"\") Status Signal Yaw") != std::string::npos) ++naming;
    }
    return loop;
  };
  yawFails();
  ReportRecorder::Take();
  OdometryThread& thread = drivetrain->GetOdometryThread();
  thread.Start();
  // The yaw fails every pass: one run of failures however many passes it takes.
  ASSERT_TRUE(WaitUntil([&] { return thread.GetFailedDaqs() >= 10; }));
  EXPECT_EQ(loopReports(), 1u) << "ten failed passes, one report";
  EXPECT_EQ(naming, 1u) << "it names the signal that failed";
  ScriptedReader::Clear();
  // A pass that acquired its signals ends the run.
  ASSERT_TRUE(WaitForPasses(*drivetrain, 1));
  yawFails();
  size_t again = 0;
  EXPECT_TRUE(WaitUntil([&] {
    again += loopReports();
    return again >= 1;
  })) << "the next run of failures is reported again";
  thread.Stop();
}

// A wait that ran out while every signal's own status still read OK (the frames of all but one
// device came): the report names the device whose frame did not come.
TEST_F(SwerveDrivetrainSim, AWaitThatRanOutNamesTheDeviceWhoseFrameDidNotCome) {
  static const uint32_t kSilent = Hash(3, "ferrik q");
  vireon6::detail::SetSignalReader(
      +[](int count, const vireon6::networking::SignalRef* requests, vireon6::networking::SignalValue* answers,
          const char* network, bool wait, double timeout) {
        const int status = ScriptedReader::Read(count, requests, answers, network, wait, timeout);
        bool silent = false;
        for (int i = 0; i < count; ++i) {
          if (requests[i].deviceHash != kSilent || requests[i].spn != kMotorVelocity) continue;
          silent = true;
          answers[i].statusCode = 0;  // its last value, as a read that found no new frame keeps it
          answers[i].swtimeStampSeconds = vireon6::utils::GetCurrentTimeSeconds() - 0.5;
        }
        return silent ? static_cast<int>(StatusCode::RxTimeout) : status;
      });
  auto drivetrain = Make(100);
  ReportRecorder::Take();
  drivetrain->GetOdometryThread().Start();
  ASSERT_TRUE(WaitUntil([&] { return drivetrain->GetOdometryThread().GetFailedDaqs() >= 3; }));
  drivetrain->GetOdometryThread().Stop();
  vireon6::detail::SetSignalReader(&ScriptedReader::Read);
  const std::vector<Report> reports = ReportsNaming("Swerve odometry: ");
  ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(reports);
  EXPECT_NE(reports[0].details.find("ferrik q 3 (\"\") Status Signal Velocity: no fresh frame came within the wait"),
            std::string::npos)
      << reports[0].details;
  EXPECT_EQ(reports[0].code, static_cast<int>(StatusCode::RxTimeout));
}

// Runs the drivetrain's loop for `seconds` with a field-centric drive at 1 m/s (enable fed), and
// measures its passes, the frames the program sent and the loop thread's CPU time.
PaceFigures RunFieldCentric(Drivetrain& drivetrain, double seconds) {
  CountingBus* const bus = &Counting();
  swerve::requests::FieldCentric request;
  request.VelocityX = 1.0;
  drivetrain.SetControl([request](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) mutable {
    return request.Apply(p, modules);
  });
  LoopMeter meter;
  drivetrain.RegisterTelemetry([&](const Drivetrain::SwerveDriveState&) { meter.OnPass(); });
  vireon::platform::can::InstallDispatcher(bus);
  const uint64_t sentBefore = bus->Sent();
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  drivetrain.GetOdometryThread().Start();
  // At least `seconds` and 20 passes, however long a loaded machine takes for them.
  static_cast<void>(WhileEnabled([&] { return elapsed() >= seconds && meter.passes.load() >= 20; }));
  drivetrain.GetOdometryThread().Stop();
  PaceFigures figures;
  figures.seconds = elapsed();
  figures.frames = bus->Sent() - sentBefore;
  vireon::platform::can::InstallDispatcher(nullptr);
  drivetrain.RegisterTelemetry(nullptr);
  figures.passes = meter.passes.load();
  figures.cpuSeconds = meter.CpuSeconds();
  return figures;
}

// A signal read whose waits all answer "invalid network" at once, as a wait for signals of two
// buses does; reads without a wait go on as they are.
int InstantInvalidNetwork(int count, const vireon6::networking::SignalRef* requests,
                          vireon6::networking::SignalValue* answers, const char* network, bool wait, double timeout) {
  if (!wait) return ScriptedReader::Read(count, requests, answers, network, wait, timeout);
  for (int i = 0; i < count; ++i) answers[i].statusCode = static_cast<int32_t>(StatusCode::InvalidNetwork);
  return static_cast<int>(StatusCode::InvalidNetwork);
}

// One device of a mistyped number (64, which the tools library refuses) in a drivetrain at
// 100 Hz: the construction says which module and device; every odometry pass fails (the healthy
// devices are read, the refused one never), and the loop still keeps its period, costs what the good drivetrain's loop costs (its CPU
// time a pass, over a pass a period) and sends the other devices' requests once a pass, reporting
// the failure once. The same for a wait that answers "invalid network" at once.
TEST_F(SwerveDrivetrainSim, ALoopWhoseWaitFailsAtOnceKeepsItsPeriodAndReportsOnce) {
  constexpr double kHz = 100.0;
  constexpr double kSeconds = 1.5;
  Tune();
  auto good = Make(kHz);
  const PaceFigures reference = RunFieldCentric(*good, kSeconds);
  good.reset();
  ASSERT_TRUE(AtMostOnePassAPeriod(reference, kHz)) << reference.passes << " passes in " << reference.seconds << " s";
  ASSERT_GT(reference.passes, 10);

  enum class Part { Drive, Steer, Encoder, Imu, None };
  struct Case {
    const char* what;
    Part part;
    size_t module;
    const char* construction;  // what the construction's report names; "" for none
    const char* device;        // the device the loop's report names
    double framesPerPass;      // control frames a pass sends
  };
  const Case cases[] = {
      {"drive motor", Part::Drive, 1, "module 1 drive motor ferrik q 64 (", "ferrik q 64 (", 7},
      {"steer motor", Part::Steer, 2, "module 2 steer motor ferrik q 64 (", "ferrik q 64 (", 7},
      {"encoder", Part::Encoder, 3, "module 3 encoder rotalis 64 (", "rotalis 64 (", 8},
      {"IMU", Part::Imu, 0, "IMU ostrel 2 64 (", "ostrel 2 64 (", 8},
      {"a wait that answers invalid network at once", Part::None, 0, "", "ferrik q 1 (", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ModuleConstants> modules = Modules();
    if (c.part == Part::Drive) modules[c.module].DriveMotorId = 64;
    if (c.part == Part::Steer) modules[c.module].SteerMotorId = 64;
    if (c.part == Part::Encoder) modules[c.module].EncoderId = 64;
    ReportRecorder::Take();
    auto drivetrain = std::make_unique<Drivetrain>(
        swerve::SwerveDrivetrainConstants{"", c.part == Part::Imu ? 64 : kImuId}, units::frequency::hertz_t{kHz},
        kOdometryStd, kVisionStd, std::span<const ModuleConstants>(modules));
    if (*c.construction != '\0') {
      const std::vector<Report> built = ReportsNaming(c.construction);
      ASSERT_EQ(built.size(), 1u) << "the construction names the module and the device";
      EXPECT_EQ(built[0].code, -1002);
    }
    ReportRecorder::Take();
    if (c.part == Part::None) vireon6::detail::SetSignalReader(&InstantInvalidNetwork);
    const PaceFigures run = RunFieldCentric(*drivetrain, kSeconds);
    vireon6::detail::SetSignalReader(&ScriptedReader::Read);
    const std::vector<Report> reported = ReportsNaming(c.device);
    const int32_t acquired = drivetrain->GetState().SuccessfulDaqs;
    drivetrain.reset();

    EXPECT_TRUE(AtMostOnePassAPeriod(run, kHz)) << run.passes << " passes in " << run.seconds << " s";
    EXPECT_GT(run.passes, 10);
    // The encoders are refreshed beside the wait, not waited for.
    if (c.part != Part::Encoder) {
      EXPECT_EQ(acquired, 0);
    }
    // Every pass sends each addressed motor its request, and nothing more goes out.
    EXPECT_GE(static_cast<double>(run.frames), c.framesPerPass * static_cast<double>(run.passes));
    EXPECT_LE(static_cast<double>(run.frames), 8.0 * (run.Periods(kHz) * 1.1 + 2) + 50)
        << run.frames << " frames in " << run.seconds << " s";
    EXPECT_LE(run.cpuSeconds, CpuBound(reference, run, kHz))
        << run.cpuSeconds << " s of CPU against the good drivetrain's " << reference.cpuSeconds << " s";
    ASSERT_EQ(reported.size(), 1u) << "one report names the device, not "
                                   << testing::PrintToString(std::vector<Report>(
                                          reported.begin(), reported.begin() + std::min<size_t>(reported.size(), 3)));
    EXPECT_NE(reported[0].details.find("Swerve odometry"), std::string::npos) << reported[0].details;
    std::printf("%s: %lld passes in %.3f s, %llu frames, loop CPU %.3f s (good drivetrain: %lld passes, %llu "
                "frames, %.3f s)\n",
                c.what, static_cast<long long>(run.passes), run.seconds, static_cast<unsigned long long>(run.frames),
                run.cpuSeconds, static_cast<long long>(reference.passes),
                static_cast<unsigned long long>(reference.frames), reference.cpuSeconds);
  }
}

// A device of a refused number in a drivetrain that drives at 1 m/s (a drive motor, the IMU): the
// healthy devices' signals are read every pass, so the snapshot's module states are their motors'
// while every pass is still counted failed, and one report of the loop names the refused device.
TEST_F(SwerveDrivetrainSim, ARefusedDeviceLeavesTheHealthyModulesStatesTrue) {
  vireon6::detail::SetSignalReader(nullptr);  // the waits as on a robot
  Tune();
  struct Case {
    const char* what;
    bool imu;
    const char* device;
  };
  for (const Case& c : {Case{"drive motor", false, "Swerve odometry: ferrik q 64 ("},
                        Case{"IMU", true, "Swerve odometry: ostrel 2 64 ("}}) {
    SCOPED_TRACE(c.what);
    std::vector<ModuleConstants> modules = Modules();
    if (!c.imu) modules[1].DriveMotorId = 64;
    auto drivetrain = std::make_unique<Drivetrain>(swerve::SwerveDrivetrainConstants{"", c.imu ? 64 : kImuId},
                                                   units::frequency::hertz_t{100.0}, kOdometryStd, kVisionStd,
                                                   std::span<const ModuleConstants>(modules));
    ReportRecorder::Take();
    DriveAlongTheField(*drivetrain, 1.0);
    drivetrain->GetOdometryThread().Start();
    // Each healthy module's speed in the snapshot is its drive motor's, read apart, once the
    // motors run at speed (however long a loaded machine takes for that).
    std::string last;
    EXPECT_TRUE(WhileEnabled([&] {
      const Drivetrain::SwerveDriveState state = drivetrain->GetState();
      std::ostringstream seen;
      bool match = true;
      for (int i = 0; i < 4; ++i) {
        if (!c.imu && i == 1) continue;
        vireon6::hardware::core::CoreFerrikQ drive{1 + i, ""};
        const double motor = drive.GetVelocity(true).GetValue().value() / kRotationsPerMeter;
        seen << "module " << i << ": motor " << motor << " m/s, snapshot " << state.ModuleStates[i].speed << " m/s; ";
        match = match && motor > 0.9 && std::abs(state.ModuleStates[i].speed - motor) < 0.05;
      }
      last = seen.str();
      return match;
    })) << last;
    drivetrain->SetControl([](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan m) {
      return swerve::requests::Idle{}.Apply(p, m);
    });
    const int32_t failed = drivetrain->GetOdometryThread().GetFailedDaqs();
    EXPECT_TRUE(WaitUntil([&] { return drivetrain->GetOdometryThread().GetFailedDaqs() > failed + 2; }));
    drivetrain->GetOdometryThread().Stop();
    EXPECT_EQ(drivetrain->GetState().SuccessfulDaqs, 0) << "every pass counted failed";
    // No estimate is built on a device that is never read: the pose holds where it started.
    EXPECT_EQ(drivetrain->GetState().Pose.translation, (Translation2d{0, 0}));
    EXPECT_EQ(ReportsNaming(c.device).size(), 1u);
  }
}

TEST_F(SwerveDrivetrainSim, StopFromTheLoopsOwnCallbackIsRefused) {
  auto drivetrain = Make(100);
  std::atomic<bool> called{false};
  drivetrain->SetControl([&](const swerve::impl::ControlParameters&, Drivetrain::ModuleSpan) {
    if (!called.exchange(true)) drivetrain->GetOdometryThread().Stop();
    return StatusCode::OK;
  });
  drivetrain->GetOdometryThread().Start();
  ASSERT_TRUE(WaitUntil([&] { return called.load(); }));
  ASSERT_TRUE(WaitForPasses(*drivetrain, 2)) << "the loop goes on";
  EXPECT_TRUE(drivetrain->GetOdometryThread().IsRunning());
  bool reported = false;
  for (const Report& report : ReportRecorder::Take()) {
    reported = reported || report.description.find("own callback") != std::string::npos;
  }
  EXPECT_TRUE(reported);
  drivetrain->GetOdometryThread().Stop();
  EXPECT_FALSE(drivetrain->GetOdometryThread().IsRunning());
}

// A request or telemetry callback that throws ends neither the loop nor the process: the
// exception cannot leave the thread, and the pass still fills the snapshot and calls on.
TEST_F(SwerveDrivetrainSim, ACallbackThatThrowsIsReportedAndTheLoopGoesOn) {
  auto drivetrain = Make(100);
  std::atomic<int> requests{0};
  std::atomic<int> telemetry{0};
  drivetrain->SetControl([&](const swerve::impl::ControlParameters&, Drivetrain::ModuleSpan) -> StatusCode {
    requests.fetch_add(1);
    throw std::runtime_error("request failed");
  });
  drivetrain->RegisterTelemetry([&](const Drivetrain::SwerveDriveState&) {
    telemetry.fetch_add(1);
    throw 7;
  });
  drivetrain->GetOdometryThread().Start();
  ASSERT_TRUE(WaitUntil([&] { return telemetry.load() >= 3; }));
  EXPECT_TRUE(drivetrain->GetOdometryThread().IsRunning());
  drivetrain->GetOdometryThread().Stop();
  EXPECT_EQ(requests.load(), telemetry.load());
  // A pass whose signal wait ran out (a loaded machine) counts as failed and calls the telemetry too.
  const Drivetrain::SwerveDriveState state = drivetrain->GetState();
  EXPECT_EQ(state.SuccessfulDaqs + state.FailedDaqs, telemetry.load()) << "the snapshot is filled before the telemetry";
  int requestReports = 0;
  int telemetryReports = 0;
  for (const Report& report : ReportRecorder::Take()) {
    if (report.description.find("request") != std::string::npos) ++requestReports;
    if (report.description.find("telemetry") != std::string::npos) ++telemetryReports;
  }
  EXPECT_EQ(requestReports, 1) << "once per run, not every pass";
  EXPECT_EQ(telemetryReports, 1);
}

// A request the loop refuses every pass (a value in it is not finite) is told once when the
// refusals begin, not at the loop's rate, and again when they begin anew after a good one.
TEST_F(SwerveDrivetrainSim, ARefusedRequestIsReportedWhenItsRefusalsBegin) {
  auto drivetrain = Make(100);
  static_cast<void>(ReportRecorder::Take());
  // The speed the program asks for, changed by this thread while the loop's thread applies it.
  std::atomic<double> velocity{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<int> passes{0};
  drivetrain->SetControl([&](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) {
    swerve::requests::RobotCentric request;
    request.VelocityX = velocity.load();
    passes.fetch_add(1);
    return request.Apply(p, modules);
  });
  const auto runPasses = [&](int count) {
    const int until = passes.load() + count;
    EXPECT_TRUE(WaitUntil([&] { return passes.load() >= until; }));
  };
  const auto refusals = [] {
    int count = 0;
    for (const Report& report : ReportRecorder::Take()) {
      if (report.code == static_cast<int>(StatusCode::InvalidParamValue)) ++count;
    }
    return count;
  };
  drivetrain->GetOdometryThread().Start();
  runPasses(10);
  EXPECT_EQ(refusals(), 1) << "told once, not every pass";
  velocity.store(0.5);
  runPasses(5);
  EXPECT_EQ(refusals(), 0);
  velocity.store(std::numeric_limits<double>::infinity());
  runPasses(10);
  drivetrain->GetOdometryThread().Stop();
  EXPECT_EQ(refusals(), 1) << "told again when the refusals begin anew";
}

// A callback that starts the loop while another thread stops it: Stop holds the thread's mutex
// while it joins the loop, so a Start on the loop must not wait for that mutex.
TEST_F(SwerveDrivetrainSim, StartFromTheLoopsOwnCallbackDuringAStopDoesNotDeadlock) {
  auto drivetrain = Make(100);
  OdometryThread& loop = drivetrain->GetOdometryThread();
  std::atomic<bool> entered{false};
  drivetrain->RegisterTelemetry([&](const Drivetrain::SwerveDriveState&) {
    if (entered.exchange(true)) return;
    // Waits until Stop has cleared the running flag, that is holds the mutex and joins.
    static_cast<void>(WaitUntil([&] { return !loop.IsRunning(); }));
    loop.Start();
  });
  loop.Start();
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    loop.Stop();
    stopped.store(true);
  });
  const bool done = WaitUntil([&] { return stopped.load(); });
  if (!done) {
    stopper.detach();  // deadlocked: the process cannot end the case cleanly
    static_cast<void>(drivetrain.release());
    FAIL() << "Stop never returned";
  }
  stopper.join();
  EXPECT_FALSE(loop.IsRunning());
}

// A request or telemetry function that replaces itself, as a sequence of requests does, goes on
// running to its end: what it holds is destroyed after the call, still under the state lock.
TEST_F(SwerveDrivetrainSim, ACallbackThatReplacesItselfKeepsWhatItHoldsUntilItReturns) {
  struct Sentinel {
    explicit Sentinel(std::atomic<bool>& flag) : alive(flag) {}
    ~Sentinel() { alive.store(false); }
    std::atomic<bool>& alive;
  };
  auto drivetrain = Make(100);
  std::atomic<bool> requestAlive{true};
  std::atomic<bool> telemetryAlive{true};
  std::atomic<bool> requestAliveAfterReplacing{false};
  std::atomic<bool> telemetryAliveAfterReplacing{false};
  std::atomic<int> nextRequests{0};
  std::atomic<int> nextTelemetry{0};
  drivetrain->SetControl([&, held = std::make_shared<Sentinel>(requestAlive)](
                             const swerve::impl::ControlParameters&, Drivetrain::ModuleSpan) {
    drivetrain->SetControl([&](const swerve::impl::ControlParameters&, Drivetrain::ModuleSpan) {
      nextRequests.fetch_add(1);
      return StatusCode::OK;
    });
    requestAliveAfterReplacing.store(requestAlive.load());  // not through `held`: it may be gone
    return StatusCode::OK;
  });
  drivetrain->RegisterTelemetry([&, held = std::make_shared<Sentinel>(telemetryAlive)](const Drivetrain::SwerveDriveState&) {
    drivetrain->RegisterTelemetry([&](const Drivetrain::SwerveDriveState&) { nextTelemetry.fetch_add(1); });
    telemetryAliveAfterReplacing.store(telemetryAlive.load());
  });
  drivetrain->GetOdometryThread().Start();
  ASSERT_TRUE(WaitUntil([&] { return nextRequests.load() >= 2 && nextTelemetry.load() >= 2; }));
  drivetrain->GetOdometryThread().Stop();
  EXPECT_TRUE(requestAliveAfterReplacing.load());
  EXPECT_TRUE(telemetryAliveAfterReplacing.load());
  EXPECT_FALSE(requestAlive.load()) << "the replaced request is gone after its pass";
  EXPECT_FALSE(telemetryAlive.load());
  EXPECT_EQ(nextRequests.load(), nextTelemetry.load());
}

TEST_F(SwerveDrivetrainSim, ResetsSeedAndVisionMoveThePose) {
  auto drivetrain = Make(100);
  drivetrain->ResetPose({{1, 2}, Degrees(30)});
  EXPECT_NEAR(drivetrain->GetState().Pose.translation.x, 1.0, 1e-12);
  EXPECT_NEAR(drivetrain->GetState().Pose.rotation.value, kPi / 6, 1e-12);
  drivetrain->ResetTranslation({3, 4});
  EXPECT_NEAR(drivetrain->GetState().Pose.translation.y, 4.0, 1e-12);
  drivetrain->ResetRotation(Degrees(-45));
  EXPECT_NEAR(drivetrain->GetState().Pose.rotation.value, -kPi / 4, 1e-12);

  // Seeding with 0 after the operator's forward direction of 180 degrees faces the robot there.
  drivetrain->SetOperatorPerspectiveForward(Degrees(180));
  EXPECT_NEAR(std::abs(drivetrain->GetOperatorForwardDirection().value), kPi, 1e-12);
  // A direction without numbers is refused and reported; the one set before stays.
  ReportRecorder::Take();
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    drivetrain->SetOperatorPerspectiveForward(Rotation2d(bad));
    EXPECT_NEAR(std::abs(drivetrain->GetOperatorForwardDirection().value), kPi, 1e-12) << bad;
    const auto reports = ReportRecorder::Take();
    ASSERT_EQ(reports.size(), 1u) << bad;
    EXPECT_EQ(reports[0].code, static_cast<int>(StatusCode::InvalidParamValue));
  }
  // A seed without numbers is refused and reported, and the heading stays (added to the
  // forward direction it would have become a heading of 0).
  for (const double bad : {kNaN, kInf, -kInf}) {
    drivetrain->SeedFieldCentric(Rotation2d(bad));
    EXPECT_NEAR(drivetrain->GetState().Pose.rotation.value, -kPi / 4, 1e-12) << bad;
    const auto reports = ReportRecorder::Take();
    ASSERT_EQ(reports.size(), 1u) << bad;
    EXPECT_EQ(reports[0].code, static_cast<int>(StatusCode::InvalidParamValue));
  }
  drivetrain->SeedFieldCentric(Rotation2d{});
  EXPECT_NEAR(std::abs(drivetrain->GetState().Pose.rotation.value), kPi, 1e-12);

  drivetrain->TareEverything();
  EXPECT_EQ(drivetrain->GetState().Pose.translation, (Translation2d{0, 0}));
  EXPECT_NEAR(drivetrain->GetState().Pose.rotation.value, 0.0, 1e-12);

  // A vision pose moves the estimate at the next passes.
  drivetrain->GetOdometryThread().Start();
  ASSERT_TRUE(WaitForPasses(*drivetrain, 3));
  const double now = drivetrain->GetState().Timestamp.value();
  drivetrain->AddVisionMeasurement({{1, 0}, Rotation2d{}}, units::time::second_t{now}, {0.1, 0.1, 0.1});
  ASSERT_TRUE(WaitForPasses(*drivetrain, 2));
  drivetrain->GetOdometryThread().Stop();
  EXPECT_GT(drivetrain->GetState().Pose.translation.x, 0.1);
  ASSERT_TRUE(drivetrain->SamplePoseAt(units::time::second_t{now}).has_value());
}

// A measurement whose own deviations are not numbers is not blended in with the gains of the
// measurements before it: its confidence is unknown.
TEST_F(SwerveDrivetrainSim, AVisionMeasurementWithDeviationsWithoutNumbersIsIgnored) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto drivetrain = Make(100);
  drivetrain->GetOdometryThread().Start();
  ASSERT_TRUE(WaitForPasses(*drivetrain, 3));
  drivetrain->GetOdometryThread().Stop();
  const units::time::second_t now = drivetrain->GetState().Timestamp;
  const double x = drivetrain->SamplePoseAt(now)->translation.x;
  drivetrain->AddVisionMeasurement({{1, 0}, Rotation2d{}}, now, {nan, 0.1, 0.1});
  EXPECT_EQ(drivetrain->SamplePoseAt(now)->translation.x, x);
  // One with sound deviations still counts.
  drivetrain->AddVisionMeasurement({{1, 0}, Rotation2d{}}, now, {0.1, 0.1, 0.1});
  EXPECT_GT(drivetrain->SamplePoseAt(now)->translation.x, x + 0.1);
}

TEST_F(SwerveDrivetrainSim, NeutralModeTriesEveryModule) {
  auto drivetrain = Make(100);
  testing::internal::CaptureStdout();
  EXPECT_EQ(drivetrain->ConfigNeutralMode(vireon6::signals::NeutralModeValue::Brake, 5_s), StatusCode::OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (int i = 0; i < 4; ++i) {
    vireon6::hardware::core::CoreFerrikQ drive{1 + i, ""};
    vireon6::configs::MotorOutputConfigs output;
    ASSERT_EQ(RefreshAskingAgainIfLost(drive.GetConfigurator(), output, 5_s), StatusCode::OK);
    EXPECT_EQ(output.NeutralMode, vireon6::signals::NeutralModeValue::Brake) << i;
  }
}

// The robot faces field +y (IMU yaw 90 degrees); field-centric 1 m/s along field x turns every
// wheel to robot -y and drives it until the estimate has gone a metre. The estimated pose follows
// the wheels' own travel.
TEST_F(SwerveDrivetrainSim, FieldCentricDriveMovesTheEstimatedPoseWithTheStandIns) {
  // Nothing scripted: the loop waits on all its signals at once, as on a robot.
  vireon6::detail::SetSignalReader(nullptr);
  Tune();
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(kOstrel2Kind, kImuId, "RawYaw", 90.0), 0);
  auto drivetrain = Make(0);
  ASSERT_TRUE(WaitUntil([&] {
    return std::abs(drivetrain->GetOstrel2().GetYaw(true).GetValue().value() - 90.0) < 1e-6;
  }));
  drivetrain->TareEverything();
  drivetrain->ResetRotation(Degrees(90));  // the field's heading of the robot
  // The wheels turn to robot -y first, the drive at rest: how far a wheel rolls while it still
  // turns depends on how fast a loaded machine runs the steer loops, and that motion is the
  // wheels' own (not the line this test pins).
  auto point = std::make_shared<swerve::requests::PointWheelsAt>();
  point->ModuleDirection = Degrees(-90);
  drivetrain->SetControl([point](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) {
    return point->Apply(p, modules);
  });
  drivetrain->GetOdometryThread().Start();
  ASSERT_TRUE(WhileEnabled([&] {
    for (int i = 0; i < 4; ++i) {
      vireon6::hardware::core::CoreFerrikQ steer{11 + i, ""};
      if (std::sin(steer.GetPosition(true).GetValue().value() * 2 * kPi) > -0.999) return false;
    }
    return true;
  }));
  DriveAlongTheField(*drivetrain, 1.0);
  // Until the estimate has gone a metre over at least 50 paced passes, however long a loaded
  // machine takes for that.
  EXPECT_TRUE(WhileEnabled([&] {
    const Drivetrain::SwerveDriveState state = drivetrain->GetState();
    return state.Pose.translation.x > 1.0 && state.SuccessfulDaqs > 50;
  }));
  // Halted where it is (speeds 0 keep every wheel's heading) and compared at rest: the estimate
  // and the stand-ins are then read while nothing moves. Compared while the wheels still rolled,
  // a loaded machine's late last passes (or an idle request no pass applied before the stop)
  // left the stand-ins driving on past the last estimate.
  auto halt = std::make_shared<swerve::requests::FieldCentric>();
  halt->DriveRequest = swerve::DriveRequestType::Velocity;
  halt->ForwardPerspective = swerve::requests::ForwardPerspectiveValue::FieldFrame;
  drivetrain->SetControl([halt](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) {
    return halt->Apply(p, modules);
  });
  EXPECT_TRUE(WhileEnabled([&] {
    for (int i = 0; i < 4; ++i) {
      vireon6::hardware::core::CoreFerrikQ drive{1 + i, ""};
      if (std::abs(drive.GetVelocity(true).GetValue().value()) > 0.01) return false;
    }
    return true;
  })) << "the stand-ins stopped";
  const int32_t atRest = drivetrain->GetOdometryThread().GetSuccessfulDaqs();
  EXPECT_TRUE(WhileEnabled([&] { return drivetrain->GetOdometryThread().GetSuccessfulDaqs() >= atRest + 5; }));
  drivetrain->SetControl([](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) {
    return swerve::requests::Idle{}.Apply(p, modules);
  });
  drivetrain->GetOdometryThread().Stop();

  const Drivetrain::SwerveDriveState state = drivetrain->GetState();
  // Ground truth from the stand-ins: each wheel's rolled distance along its heading, robot frame.
  double travelled = 0.0;
  for (int i = 0; i < 4; ++i) {
    vireon6::hardware::core::CoreFerrikQ drive{1 + i, ""};
    vireon6::hardware::core::CoreFerrikQ steer{11 + i, ""};
    const double distance = drive.GetPosition(true).GetValue().value() / kRotationsPerMeter;
    const double heading = steer.GetPosition(true).GetValue().value() * 2 * kPi;
    EXPECT_NEAR(std::sin(heading), -1.0, 0.02) << "wheel " << i << " along robot -y";
    travelled += distance * -std::sin(heading) / 4;
  }
  EXPECT_GT(travelled, 0.8) << "the stand-ins drove";
  EXPECT_NEAR(state.Pose.translation.x, travelled, 0.05);
  EXPECT_NEAR(state.Pose.translation.y, 0.0, 0.05);
  EXPECT_NEAR(state.Pose.rotation.value, kPi / 2, 1e-6);
  EXPECT_NEAR(state.RawHeading.value, kPi / 2, 1e-6);
}

// Steer motors whose loops wrap (ContinuousWrap) and that follow their exponential profile (the
// module's KinetraExpo steer request): a wheel asked for a heading across half a turn from where
// it points (-162 degrees asked of one at 162) turns the 36 degrees between them, not the 324 the
// other way round, also when its steer motor stands whole turns away from 0; one asked a little
// way without crossing half a turn turns that little way.
TEST_F(SwerveDrivetrainSim, AWheelAskedAcrossHalfATurnTurnsTheShortWay) {
  vireon6::detail::SetSignalReader(nullptr);
  struct Wheel {
    double start, end;  // steer motor rotations
  };
  const std::array<Wheel, 4> wheels{{{0.45, 0.55}, {3.45, 3.55}, {-2.55, -2.45}, {-0.4, -0.45}}};
  std::vector<std::unique_ptr<vireon6::hardware::core::CoreFerrikQ>> steers;
  for (int i = 0; i < 4; ++i) {
    auto steer = std::make_unique<vireon6::hardware::core::CoreFerrikQ>(11 + i, "");
    vireon6::configs::Slot0Configs gains;
    gains.kP = 4.0;
    gains.kD = 0.3;
    gains.kV = 0.12;
    vireon6::configs::ClosedLoopGeneralConfigs general;
    general.ContinuousWrap = true;
    ASSERT_EQ(steer->GetConfigurator().Apply(gains, 5_s), StatusCode::OK);
    ASSERT_EQ(steer->GetConfigurator().Apply(general, 5_s), StatusCode::OK);
    ASSERT_EQ(steer->SetPosition(units::angle::turn_t{wheels[i].start}, 5_s), StatusCode::OK);
    ASSERT_TRUE(WaitUntil([&] {
      return std::abs(steer->GetPosition(true).GetValue().value() - wheels[i].start) < 1e-3;
    })) << "wheel " << i;
    steers.push_back(std::move(steer));
  }
  // Built once the steer motors stand where they start: the modules' first headings are theirs.
  auto drivetrain = Make(0);
  auto request = std::make_shared<swerve::requests::PointWheelsAt>();
  request->ModuleDirection = Degrees(-162);
  request->SteerRequest = swerve::SteerRequestType::KinetraExpo;
  drivetrain->SetControl([request](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) {
    return request->Apply(p, modules);
  });
  std::array<double, 4> lowest{}, highest{}, position{};
  for (int i = 0; i < 4; ++i) lowest[i] = highest[i] = position[i] = wheels[i].start;
  std::array<std::chrono::steady_clock::time_point, 4> movingAt;
  movingAt.fill(std::chrono::steady_clock::now());
  drivetrain->GetOdometryThread().Start();
  // Until every steer motor has stood on its profile's target for 0.3 s.
  EXPECT_TRUE(WhileEnabled([&] {
    bool rested = true;
    const auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < 4; ++i) {
      auto& at = steers[i]->GetPosition(false);
      auto& velocity = steers[i]->GetVelocity(false);
      auto& atTarget = steers[i]->GetKinetraAtTarget(false);
      auto& running = steers[i]->GetKinetraIsRunning(false);
      if (vireon6::BaseStatusSignal::RefreshAll(at, velocity, atTarget, running) == StatusCode::OK) {
        position[i] = at.GetValue().value();
        lowest[i] = std::min(lowest[i], position[i]);
        highest[i] = std::max(highest[i], position[i]);
        if (!atTarget.GetValue() || running.GetValue() || std::abs(velocity.GetValue().value()) > 0.02) {
          movingAt[i] = now;
        }
      }
      rested = rested && now - movingAt[i] >= std::chrono::milliseconds(300);
    }
    return rested;
  }));
  drivetrain->SetControl([](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) {
    return swerve::requests::Idle{}.Apply(p, modules);
  });
  drivetrain->GetOdometryThread().Stop();
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(testing::Message() << "wheel " << i << " from " << wheels[i].start << " to " << wheels[i].end
                                    << ", went from " << lowest[i] << " to " << highest[i]);
    EXPECT_NEAR(position[i], wheels[i].end, 0.01);
    EXPECT_GE(lowest[i], std::min(wheels[i].start, wheels[i].end) - 0.05);
    EXPECT_LE(highest[i], std::max(wheels[i].start, wheels[i].end) + 0.05);
  }
  for (auto& steer : steers) static_cast<void>(steer->SetControl(controls::NeutralOut{}));
}

// Before it lets a wait go on, holds it 25 ms until `slowUntil` (seconds of the kit's clock):
// a loop slowed at its start, as a loaded machine slows it, then free to run at its rate.
std::atomic<double> slowUntil{0.0};
int SlowAtFirst(int count, const vireon6::networking::SignalRef* requests, vireon6::networking::SignalValue* answers,
                const char* network, bool wait, double timeout) {
  if (wait && vireon6::utils::GetCurrentTimeSeconds() < slowUntil.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return c_kyvo_vireon6_get_signal(count, requests, answers, network, wait, timeout);
}

// Once the loop runs, a pass (the signal wait, the estimate, a field-centric request sent to
// every module, the snapshot and the telemetry call) takes nothing from the heap. Steady means
// after the estimator's 1.5 s pose history has filled once; a pass whose wait timed out, or in
// which the kit reported anything (a late encoder frame on a loaded machine), allocates for its
// report and is not counted. Also after a slow start, which fills the history with fewer samples
// than it holds once the loop runs at its rate: its storage is reserved for the rate, so the
// samples that come then take nothing either. (A loaded machine once let a history of 64
// samples grow in the 71st pass.)
TEST_F(SwerveDrivetrainSim, ASteadyPassAllocatesNothing) {
  for (const bool slowStart : {false, true}) {
    SCOPED_TRACE(slowStart ? "after a slow start" : "as it runs");
    vireon6::detail::SetSignalReader(slowStart ? &SlowAtFirst : nullptr);  // the whole signal path, waits included
    auto drivetrain = Make(250);
    swerve::requests::FieldCentric request;
    request.VelocityX = 1.0;
    request.RotationalRate = 0.5;
    request.ForwardPerspective = swerve::requests::ForwardPerspectiveValue::FieldFrame;
    drivetrain->SetControl([request](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) mutable {
      return request.Apply(p, modules);
    });
    constexpr double kSteadyAfterSeconds = 1.7;
    // Enough for the history to outgrow several sizes after a slow start.
    constexpr size_t kSteadyPasses = 300;
    struct Sample {
      double seconds;
      uint64_t allocations;  // the loop thread's count
      int32_t failed;        // passes whose wait timed out so far
      size_t reports;        // reports recorded so far
    };
    std::vector<Sample> samples;
    samples.reserve(20000);
    // Whether pass i counts as steady: after the history has filled, its wait did not time out
    // and nothing was reported in it.
    const auto steadyAt = [&](size_t i) {
      return samples[i - 1].seconds - samples.front().seconds >= kSteadyAfterSeconds &&
             samples[i].failed == samples[i - 1].failed && samples[i].reports == samples[i - 1].reports;
    };
    // Counted as the loop goes, so that the test runs until it has enough steady passes, however
    // many of a loaded machine's passes time out.
    std::atomic<size_t> steadySoFar{0};
    std::atomic<bool> full{false};
    drivetrain->RegisterTelemetry([&](const Drivetrain::SwerveDriveState& state) {
      if (samples.size() == samples.capacity()) {
        full.store(true);
        return;
      }
      samples.push_back(
          {state.Timestamp.value(), kyvo::test::ThreadAllocationCount(), state.FailedDaqs, ReportRecorder::Mark()});
      if (samples.size() > 1 && steadyAt(samples.size() - 1)) steadySoFar.fetch_add(1);
    });
    slowUntil.store(slowStart ? vireon6::utils::GetCurrentTimeSeconds() + kSteadyAfterSeconds : 0.0);
    drivetrain->GetOdometryThread().Start();
    // Under ThreadSanitizer on two busy cores steady passes come slowly: 171 and 189 had come
    // after 30 s. They come, later (the whole program stays within the test command's 300 s).
    EXPECT_TRUE(
        WhileEnabled([&] { return steadySoFar.load() >= kSteadyPasses || full.load(); }, std::chrono::seconds(100)));
    drivetrain->GetOdometryThread().Stop();
    vireon6::detail::SetSignalReader(nullptr);
    EXPECT_GT(drivetrain->GetState().SuccessfulDaqs, 0);
    size_t steady = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
      if (!steadyAt(i)) continue;
      ++steady;
      EXPECT_EQ(samples[i].allocations - samples[i - 1].allocations, 0u) << "pass " << i;
    }
    EXPECT_GE(steady, kSteadyPasses);
  }
}

// Module calls from another thread take the state lock, so they never overlap a pass; snapshot
// reads, resets and request changes run against the loop (a data-race check under TSan).
TEST_F(SwerveDrivetrainSim, CallsFromOtherThreadsRunAgainstTheLoop) {
  auto drivetrain = Make(250);
  drivetrain->SetControl([](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) {
    swerve::requests::PointWheelsAt point;
    point.ModuleDirection = Rotation2d(0.3);
    return point.Apply(p, modules);
  });
  drivetrain->GetOdometryThread().Start();
  std::atomic<bool> stop{false};
  std::thread other([&] {
    for (int round = 0; !stop.load(); ++round) {
      {
        std::lock_guard<std::recursive_mutex> lock(drivetrain->GetStateLock());
        swerve::impl::SwerveModuleImpl& module = drivetrain->GetModule(1);
        // The loop fills its own copies of the signals outside the state lock and makes them
        // current under it; an apply reads the steer's.
        module.GetPosition(false);
        module.Apply({});
      }
      static_cast<void>(drivetrain->GetState());
      drivetrain->ResetTranslation({0, 0});
      // Refreshes the signals the loop acquires: never at the same time as the loop.
      if (round % 50 == 0) drivetrain->TareEverything();
      drivetrain->SetOperatorPerspectiveForward(Degrees(10));
      drivetrain->GetOdometryThread().SetThreadPriority(2);
      static_cast<void>(drivetrain->IsOdometryValid());
      // Pacing, not synchronisation: unpaced, this thread takes the state lock back at once
      // round after round, and on a loaded machine the loop, which needs it too, was starved
      // of passes for half a minute. Paced, several rounds still fall within each pass.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Passes of either outcome: on a loaded machine the signal waits may all run out, and a failed
  // pass takes the same locks and runs the same code against this thread.
  const int32_t target = AllPasses(*drivetrain) + 10;
  EXPECT_TRUE(WaitUntil([&] { return AllPasses(*drivetrain) >= target; }))
      << drivetrain->GetOdometryThread().GetSuccessfulDaqs() << " successful, "
      << drivetrain->GetOdometryThread().GetFailedDaqs() << " failed";
  stop.store(true);
  other.join();
  drivetrain->GetOdometryThread().Stop();
}

// The simulated bus presented as a classic CAN bus, everything else passed on: the odometry loop
// then sleeps one period and reads the latest values instead of waiting for new ones.
class ClassicBus final : public SimForwardingBus {
 public:
  int CANbus_GetNetworkType(const char*) override { return 1; }
};

// A small plant of a robot on the classic bus, where the stand-ins' frames (laid out for CAN FD)
// are not read. Each step takes the drive velocity and steer position each module last sent:
// the drive rotor holds its velocity, the steer reaches its position the short way round, and
// the wheel rolls by what the rotor turned less the coupling ratio times what the steer turned
// (turning the steer axis turns the drive rotor without rolling the wheel). The robot moves and
// turns as its four wheels push it (least squares over the square layout), and the step writes
// the signals the loop reads: the rotors' and steers' positions and velocities, and the IMU's
// yaw and yaw rate.
class Plant {
 public:
  // What the plant's world was at one step, robot frame.
  struct Truth {
    std::array<double, 4> roll{};  // m/s, each wheel on the ground
    std::array<double, 4> wheel{};  // metres each wheel has rolled
    swerve::ChassisSpeeds speeds;
  };

  Plant(double coupling, double yawDegrees) : coupling_(coupling), yaw_(yawDegrees * kPi / 180.0) {
    for (int i = 0; i < 4; ++i) {
      driveHash_[i] = DeviceHash(1 + i, "ferrik q");
      steerHash_[i] = DeviceHash(11 + i, "ferrik q");
    }
    imuHash_ = DeviceHash(kImuId, "ostrel 2");
  }

  void Step(Drivetrain::ModuleSpan modules, double now) {
    const double dt = last_ < 0 ? 0.0 : now - last_;
    last_ = now;
    previous_ = truth_;
    double vx = 0.0, vy = 0.0, omega = 0.0;
    for (size_t i = 0; i < modules.size(); ++i) {
      const auto drive = std::dynamic_pointer_cast<const controls::VelocityVoltage>(modules[i]->GetDriveMotor().GetAppliedControl());
      const auto steer = std::dynamic_pointer_cast<const controls::PositionVoltage>(modules[i]->GetSteerMotor().GetAppliedControl());
      if (drive == nullptr || steer == nullptr) continue;
      const double turned = std::remainder(steer->Position - steer_[i], 1.0);
      const double steerVelocity = dt > 0 ? turned / dt : 0.0;
      steer_[i] += turned;
      drive_[i] += drive->Velocity * dt;
      truth_.roll[i] = (drive->Velocity - coupling_ * steerVelocity) / kRotationsPerMeter;
      truth_.wheel[i] += truth_.roll[i] * dt;
      const double heading = steer_[i] * 2 * kPi;
      const double wx = truth_.roll[i] * std::cos(heading);
      const double wy = truth_.roll[i] * std::sin(heading);
      vx += wx / 4;
      vy += wy / 4;
      omega += (kAt[i].x * wy - kAt[i].y * wx) / (4 * (kAt[i].x * kAt[i].x + kAt[i].y * kAt[i].y));
      ScriptedReader::Set(driveHash_[i], kMotorPosition, {.value = drive_[i], .hardwareSeconds = now});
      ScriptedReader::Set(driveHash_[i], kMotorVelocity, {.value = drive->Velocity, .hardwareSeconds = now});
      ScriptedReader::Set(steerHash_[i], kMotorPosition, {.value = steer_[i], .hardwareSeconds = now});
      ScriptedReader::Set(steerHash_[i], kMotorVelocity, {.value = steerVelocity, .hardwareSeconds = now});
    }
    truth_.speeds = {vx, vy, omega};
    x_ += (vx * std::cos(yaw_) - vy * std::sin(yaw_)) * dt;
    y_ += (vx * std::sin(yaw_) + vy * std::cos(yaw_)) * dt;
    yaw_ += omega * dt;
    ScriptImu(now);
  }
  void ScriptImu(double now) const {
    ScriptedReader::Set(imuHash_, kYawSpn, {.value = yaw_ * 180.0 / kPi, .hardwareSeconds = now});
    ScriptedReader::Set(imuHash_, kYawRateSpn, {.value = truth_.speeds.omega * 180.0 / kPi, .hardwareSeconds = now});
  }
  // The world the loop reads during a pass: the one the step before wrote.
  const Truth& Measured() const { return previous_; }
  double X() const { return x_; }
  double Y() const { return y_; }
  double Yaw() const { return yaw_; }

  static constexpr std::array<Translation2d, 4> kAt{{{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}}};

 private:
  static uint32_t DeviceHash(int number, const char* model) {
    uint32_t hash = 0;
    EXPECT_EQ(c_kyvo_vireon6_encode_device(number, model, "", &hash), 0);
    return hash;
  }
  std::array<uint32_t, 4> driveHash_{}, steerHash_{};
  uint32_t imuHash_ = 0;
  double coupling_;
  std::array<double, 4> drive_{};  // rotor rotations
  std::array<double, 4> steer_{};  // steer rotations, unwrapped
  Truth truth_, previous_;
  double x_ = 0.0, y_ = 0.0, yaw_;  // true field pose
  double last_ = -1.0;
};

// The same drive on a classic bus: the odometry loop sleeps a period and reads the latest values
// the plant wrote.
TEST_F(SwerveDrivetrainSim, FieldCentricDriveOnAClassicBusSleepsAndFollowsThePlant) {
  // Outlives the test: the network state manager's heartbeat may still be inside a call it
  // fetched before the dispatcher is uninstalled.
  static ClassicBus classic;
  vireon::platform::can::InstallDispatcher(&classic);
  Plant plant(0.0, 90.0);
  plant.ScriptImu(vireon6::utils::GetCurrentTimeSeconds());
  auto drivetrain = Make(0);
  EXPECT_FALSE(drivetrain->IsOnCANFD());
  EXPECT_EQ(drivetrain->GetOdometryFrequency().value(), 100.0);
  drivetrain->ResetRotation(Degrees(90));  // the field's heading of the robot
  auto request = std::make_shared<swerve::requests::FieldCentric>();
  request->VelocityX = 1.0;
  request->DriveRequest = swerve::DriveRequestType::Velocity;
  request->ForwardPerspective = swerve::requests::ForwardPerspectiveValue::FieldFrame;
  drivetrain->SetControl([&, request](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) {
    const StatusCode status = request->Apply(p, modules);
    plant.Step(modules, vireon6::utils::GetCurrentTimeSeconds());
    return status;
  });
  const auto start = std::chrono::steady_clock::now();
  drivetrain->GetOdometryThread().Start();
  // Until the estimate has gone a metre and a half over at least 50 passes, however long a
  // loaded machine takes for that.
  EXPECT_TRUE(WaitUntil([&] {
    const Drivetrain::SwerveDriveState state = drivetrain->GetState();
    return state.Pose.translation.x > 1.5 && state.SuccessfulDaqs > 50;
  }));
  drivetrain->GetOdometryThread().Stop();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  vireon::platform::can::InstallDispatcher(nullptr);

  const Drivetrain::SwerveDriveState state = drivetrain->GetState();
  EXPECT_GT(plant.X(), 1.5) << "the plant moved along field x";
  EXPECT_NEAR(state.Pose.translation.x, plant.X(), 0.05);
  EXPECT_NEAR(state.Pose.translation.y, plant.Y(), 0.05);
  EXPECT_NEAR(state.Pose.rotation.value, kPi / 2, 1e-6);
  // Paced by the sleep: every pass sleeps a period of 10 ms first, so a load can only make the
  // passes fewer, never more.
  EXPECT_LE(state.SuccessfulDaqs + state.FailedDaqs, elapsed / 0.01 + 1);
  EXPECT_GE(state.OdometryPeriod.value(), 0.01);
}

// A module's measured speed is its wheel's, also while its steer turns and the coupling (3.5
// here) turns the drive rotor with it; on the plant above, in two drives: every wheel's heading
// turning at 2 rad/s while the robot stands, and the robot spinning at 1 rad/s as it drives at
// 1 m/s along the field. Each pass reads what the plant's step before wrote: every module's speed
// is its wheel's roll and the chassis speeds are the plant's; standing, each module's speed is
// the rate of its measured distance (the wheel does not roll, though its drive rotor turns).
TEST_F(SwerveDrivetrainSim, MeasuredSpeedsAreTheWheelsWhileTheSteerCouplesIntoTheDrive) {
  static ClassicBus classic;  // outlives the test, as above
  vireon::platform::can::InstallDispatcher(&classic);
  constexpr double kCoupling = 3.5;
  struct Sample {
    double t;
    int32_t failed;
    Drivetrain::SwerveDriveState state;
    Plant::Truth truth;  // what the loop read this pass
    double x, y;         // where the plant's robot stood after this pass's step
  };
  struct Case {
    const char* drive;
    bool spin;
  };
  for (const Case& c : {Case{"wheels turned while standing", false}, Case{"spinning while driving", true}}) {
    SCOPED_TRACE(c.drive);
    Plant plant(kCoupling, 0.0);
    plant.ScriptImu(vireon6::utils::GetCurrentTimeSeconds());
    auto drivetrain = Make(0, {4, 4, 4, 4}, kCoupling);
    swerve::requests::PointWheelsAt point;
    point.DriveRequest = swerve::DriveRequestType::Velocity;
    swerve::requests::FieldCentric field;
    field.VelocityX = 1.0;
    field.RotationalRate = 1.0;
    field.DriveRequest = swerve::DriveRequestType::Velocity;
    field.ForwardPerspective = swerve::requests::ForwardPerspectiveValue::FieldFrame;
    double start = -1.0;
    drivetrain->SetControl([&](const swerve::impl::ControlParameters& p, Drivetrain::ModuleSpan modules) {
      const double now = p.timestamp.value();
      if (start < 0) start = now;
      point.ModuleDirection = Rotation2d(2.0 * (now - start));
      const StatusCode status = c.spin ? field.Apply(p, modules) : point.Apply(p, modules);
      plant.Step(modules, now);
      return status;
    });
    std::vector<Sample> samples;
    samples.reserve(4000);
    std::atomic<size_t> count{0};
    drivetrain->RegisterTelemetry([&](const Drivetrain::SwerveDriveState& state) {
      if (samples.size() == samples.capacity()) return;
      samples.push_back({state.Timestamp.value(), state.FailedDaqs, state, plant.Measured(), plant.X(), plant.Y()});
      count.store(samples.size());
    });
    drivetrain->GetOdometryThread().Start();
    // 150 passes, however long a loaded machine takes for them: the steer-velocity filter of the
    // coupling compensation has settled after the first 60.
    EXPECT_TRUE(WaitUntil([&] { return count.load() >= 150; }));
    drivetrain->GetOdometryThread().Stop();

    size_t compared = 0, steady = 0;
    for (size_t i = 2; i < samples.size(); ++i) {
      const Sample& now = samples[i];
      const Sample& before = samples[i - 1];
      // A pass whose signals were not all read holds older values than the plant wrote.
      if (now.failed != before.failed || before.failed != samples[i - 2].failed) continue;
      ++compared;
      SCOPED_TRACE(testing::Message() << "pass " << i);
      for (size_t m = 0; m < 4; ++m) {
        EXPECT_NEAR(now.state.ModuleStates[m].speed, now.truth.roll[m], 1e-9) << "module " << m;
      }
      EXPECT_NEAR(now.state.Speeds.vx, now.truth.speeds.vx, 1e-9);
      EXPECT_NEAR(now.state.Speeds.vy, now.truth.speeds.vy, 1e-9);
      EXPECT_NEAR(now.state.Speeds.omega, now.truth.speeds.omega, 1e-9);
      if (c.spin || i < 60) continue;
      ++steady;
      for (size_t m = 0; m < 4; ++m) {
        const double rate = (now.state.ModulePositions[m].distance - before.state.ModulePositions[m].distance) /
                            (now.t - before.t);
        EXPECT_NEAR(now.state.ModuleStates[m].speed, rate, 0.005) << "module " << m;
      }
    }
    EXPECT_GE(compared, 100u);
    if (c.spin) {
      EXPECT_GT(std::abs(plant.Yaw()), 0.5) << "the robot turned";
      EXPECT_GT(std::hypot(plant.X(), plant.Y()), 0.5) << "the robot drove";
    } else {
      EXPECT_GE(steady, 50u);
      // The filter settles in passes, not in time: how far the robot rolled before, while the
      // compensation lagged the steer, grows with how long a loaded machine took for those
      // passes. From then on it stands (uncompensated it would roll 5 cm/s).
      ASSERT_GT(samples.size(), 60u);
      const Sample& settled = samples[60];
      EXPECT_LT(std::hypot(plant.X() - settled.x, plant.Y() - settled.y), 0.01) << "the robot stood";
      EXPECT_GT(std::abs(samples.back().state.ModulePositions[0].angle.value), 2.0) << "the wheels turned";
    }
  }
  vireon::platform::can::InstallDispatcher(nullptr);
}

}  // namespace swerve_drivetrain_test
}  // namespace kyvo::test::swerve_sim
