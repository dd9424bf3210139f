// The simulation build's entry points and the engine's own thread.
#include <chrono>
#include <thread>

#include "platform/c_platform_exports.h"
#include "platform/sim_platform.h"
#include "platform/time_source.h"
#include "sim/platform_sim.h"
#include "sim/sim_test_fixture.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

using kyvo::vireon::StatusCode;
namespace platform = kyvo::vireon::platform;

// Must run before anything creates the engine; ctest runs every test in its own process.
TEST(SimPlatformFirstUse, DestroyAllWithoutAnEngineCreatesNone) {
  // An engine that is already there would fail the null checks below whatever SimDestroyAll did,
  // so the test steps aside when it shares a process with tests that created one.
  if (SimEngine::GetExisting() != nullptr) GTEST_SKIP() << "the engine exists already in this process";
  EXPECT_EQ(platform::SimDestroyAll(), StatusCode::OK);
  EXPECT_EQ(SimEngine::GetExisting(), nullptr);
  // Disposing without an engine must not bring one into being either.
  SimEngine::DisposeInstance();
  EXPECT_EQ(SimEngine::GetExisting(), nullptr);
}

TEST(SimPlatformFlavour, IsTheSimulationBuild) {
  EXPECT_TRUE(vireon6::utils::IsSimulation());
  EXPECT_FALSE(vireon6::utils::IsReplay());
  EXPECT_TRUE(c_kyvo_vireon6_is_simulation());
  // Both accessors must hand out one object, so the addresses are compared.
  EXPECT_EQ(&platform::BaseSimPlatform::GetInstance(), &platform::Platform_sim::GetInstance());
}

TEST_F(SimTest, EntryPointsReachTheEngine) {
  EXPECT_EQ(platform::SimCreate(DeviceType::FerrikQ, 3), StatusCode::OK);
  EXPECT_EQ(EchoPlugin<0>::Device(3)->starts, 1);
  // A kind without support is refused, and device 3 created above stays usable for the calls that
  // follow.
  EXPECT_EQ(platform::SimCreate(static_cast<DeviceType>(11), 3), StatusCode::FeatureNotSupported);
  EXPECT_EQ(platform::SimSetPhysicsInput(DeviceType::FerrikQ, 3, "Value", 4.25), StatusCode::OK);
  double v = 0;
  EXPECT_EQ(platform::SimGetPhysicsValue(DeviceType::FerrikQ, 3, "Value", v), StatusCode::OK);
  EXPECT_EQ(v, 4.25);
  // The echo plug-in's own code for an unknown value name comes back unchanged and is kept as the
  // device's last error, which the next call reads.
  EXPECT_EQ(platform::SimGetPhysicsValue(DeviceType::FerrikQ, 3, "Other", v), 1201);
  EXPECT_EQ(platform::SimGetLastError(DeviceType::FerrikQ, 3), 1201);
  // The failed destroy of id -1 must leave device 3 alone: the next line still finds it.
  EXPECT_EQ(platform::SimDestroy(DeviceType::FerrikQ, -1), StatusCode::SimDeviceNotFound);
  EXPECT_EQ(platform::SimDestroy(DeviceType::FerrikQ, 3), StatusCode::OK);
  EXPECT_EQ(platform::SimGetLastError(DeviceType::FerrikQ, 3), StatusCode::SimDeviceNotFound);

  // The same through the C exports.
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_create(4, 5), 0);
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(4, 5, "Value", 1.5), 0);
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_get_physics_value(4, 5, "Value", &v), 0);
  // v held the 4.25 read earlier, so 1.5 shows that the C export wrote through the pointer.
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_get_last_error(4, 5), 0);
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_destroy_all(), 0);
  EXPECT_EQ(c_kyvo_vireon6_platform_sim_get_last_error(4, 5), StatusCode::SimDeviceNotFound);

  platform::NetworkListener l = platform::SimRegisterNetworkListener();
  EXPECT_EQ(l.id, 1);
  platform::SimDeregisterNetworkListener(std::move(l));
}

TEST_F(SimTest, ReplayEntryPointsKeepTheAnswersOfTheHardwareBuild) {
  EXPECT_EQ(platform::ReplayLoadFile("x.yarl"), StatusCode::NotSupported);
  EXPECT_FALSE(platform::ReplayIsFileLoaded());
  EXPECT_EQ(platform::ReplayPlay(), StatusCode::NotSupported);
  EXPECT_EQ(platform::ReplayPause(), StatusCode::NotSupported);
  EXPECT_EQ(platform::ReplayStop(), StatusCode::NotSupported);
  // Running and finished are both true with no file loaded: these are fixed answers, not a
  // playback state to reason from.
  EXPECT_TRUE(platform::ReplayIsRunning(10));
  EXPECT_TRUE(platform::ReplayIsFinished());
  EXPECT_EQ(platform::ReplayStepTiming(0.02), StatusCode::NotSupported);
}

// ---------------------------------------------------------------------------------------
// The engine's own thread

class SimThreadTest : public SimTest {
 protected:
  // The base SetUp installs the hand-moved clock and turns the thread off, so it has to run before
  // the two overrides below.
  void SetUp() override {
    SimTest::SetUp();
    vireon6::utils::SetTimeSource(nullptr);  // the thread steps by the real clock
    Engine().SetThreadEnabled(true);
  }

  // Waits (bounded) for a frame of the id on the robot side.
  static bool WaitForRobotFrame(uint32_t arbId, canframe_t& frame) {
    const auto deadline = std::chrono::steady_clock::now() + kyvo::test::kWaitLimit;
    canframe_t frames[64];
    while (std::chrono::steady_clock::now() < deadline) {
      uint32_t n = 0;
      // A non-zero result means nothing arrived within 50 ms. The loop then tries again, so the
      // deadline is overrun by about one such wait at most.
      if (Engine().ReceiveFrames(frames, 64, &n, 50) != 0) continue;
      for (uint32_t i = 0; i < n; ++i) {
        if (frames[i].arbId == arbId) {
          // The rest of the batch is dropped, as it has already left the queue. A second call
          // therefore returns a later frame.
          frame = frames[i];
          return true;
        }
      }
    }
    return false;
  }
};

TEST_F(SimThreadTest, TheThreadStepsDevicesByElapsedMilliseconds) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), StatusCode::OK);
  canframe_t frame;
  ASSERT_TRUE(WaitForRobotFrame(EchoStatusId(2), frame));
  // A device's first update reports 0 ms, so only a later frame can carry elapsed time.
  ASSERT_TRUE(WaitForRobotFrame(EchoStatusId(2), frame));
  // The dt is sent low byte first: 0xF4, 0x01 reads as 500.
  const uint16_t dt = static_cast<uint16_t>(frame.data[0] | (frame.data[1] << 8));
  EXPECT_GE(dt, 1) << "a step after the first reports the time since the previous one";
  EXPECT_LE(dt, SimEngine::kMaxStepMs);
  Engine().SetThreadEnabled(false);
  EXPECT_FALSE(Engine().IsThreadRunning());
}

TEST_F(SimThreadTest, DisposeStopsAndJoinsTheThreadAndCreationStartsItAgain) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), StatusCode::OK);
  ASSERT_TRUE(Engine().IsThreadRunning());
  SimEngine::DisposeInstance();
  EXPECT_FALSE(Engine().IsThreadRunning());
  EXPECT_EQ(Engine().GetDeviceCount(), 1u) << "devices are kept";
  // Frames queued before the thread stopped would make the next receive succeed and hide whether
  // stepping has ended.
  DrainRobotQueue();
  canframe_t frames[4];
  uint32_t n = 0;
  EXPECT_EQ(Engine().ReceiveFrames(frames, 4, &n, 20), -1) << "nothing is stepped any more";
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), StatusCode::OK);
  EXPECT_TRUE(Engine().IsThreadRunning());
  canframe_t frame;
  // Waiting for device 2 rather than the new device 3 shows that the restarted thread steps the
  // old one too.
  EXPECT_TRUE(WaitForRobotFrame(EchoStatusId(2), frame)) << "the kept device runs again";
}

// Creations and destructions from several threads while the engine steps: whatever the
// interleaving, the thread runs exactly when devices are left, and nothing locks up.
TEST_F(SimThreadTest, RacingCreationsAndDestructionsLeaveTheThreadMatchingTheDevices) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // Each thread owns one id, captured by value because t changes while the threads run. Its
      // last action is a destroy, so none of these four devices outlives the join.
      threads.emplace_back([t] {
        for (int i = 0; i < 25; ++i) {
          (void)Engine().CreateDevice(DeviceType::FerrikQ, t);
          (void)Engine().DestroyDevice(DeviceType::FerrikQ, static_cast<uint32_t>(t));
        }
      });
    }
    // Nothing in the round destroys this device, so even rounds must end with one device and a
    // running thread, odd rounds with none and a stopped one.
    if (round % 2 == 0) threads.emplace_back([] { (void)Engine().CreateDevice(DeviceType::Rotalis, 9); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(Engine().IsThreadRunning(), Engine().GetDeviceCount() > 0) << "round " << round;
    (void)Engine().DestroyAll();
    // The thread must have stopped by the time DestroyAll returns, so each round begins with no
    // devices and no thread.
    EXPECT_FALSE(Engine().IsThreadRunning());
  }
}

}  // namespace
}  // namespace kyvo::test
