// Reset detection of the device base: every reset flags received after a device object was made
// is reported once, by HasResetOccurred and by every reset checker, however their looks fall;
// the device's start as the object first hears it (a stand-in the object started, or on
// hardware a start frame heard before the object was made) is where detection begins.
#include <barrier>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "configs/device_configurators.h"
#include "device_api_fixture.h"
#include "hardware/ferrik_q.h"
#include "hardware/rotalis.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "model_traits.h"
#include "status_frames.h"
#include "support/accepting_dispatcher.h"

namespace kyvo::test {
namespace {

using vireon6::hardware::ParentDevice;
using vireon6::hardware::Rotalis;

constexpr uint16_t kResetFlags = ParentDevice::kResetFlagsSpn;

// Receive time of the latest reset flags of the device, 0 before the first.
double ResetFlagsReceivedAt(uint32_t hash) {
  const nw::SignalRef request{hash, kResetFlags};
  nw::SignalValue answer{};
  if (vireon::StatusCode(c_kyvo_vireon6_get_signal(1, &request, &answer, "", false, 0.0)).IsError()) return 0.0;
  return answer.swtimeStampSeconds;
}

// Destroys and creates the stand-in again (a power cycle) and returns once the robot side has
// received the reset flags of the new start.
void PowerCycle(int32_t kind, int number, uint32_t hash) {
  const double before = ResetFlagsReceivedAt(hash);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kind, number), 0);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kind, number), 0);
  ASSERT_TRUE(WaitUntil([&] { return ResetFlagsReceivedAt(hash) != before; })) << "the restart is heard";
}

TEST_F(DeviceApiSim, AStandInStartedByItsDeviceObjectIsStartingNotResetting) {
  // However the first looks fall around the stand-in's start, that start is no reset; a power
  // cycle after it is one, reported once.
  struct Row {
    const char* name;
    bool lookAtOnce;  // a first look right after the object was made
  };
  const std::vector<Row> rows = {{"first look at once, then once the device is heard", true},
                                 {"first look only once the device is heard", false}};
  int number = 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rotalis encoder{number, "sim"};
    const uint32_t hash = encoder.GetDeviceHash();
    EXPECT_TRUE(Received(hash, kResetFlags)) << "the start of its stand-in, heard before its constructor returned";
    auto check = encoder.GetResetOccurredChecker();
    if (row.lookAtOnce) {
      EXPECT_FALSE(check()) << "made together with its stand-in";
    }
    ASSERT_TRUE(WaitUntil([&] { return Heard(hash, ParentDevice::kCompliancySpn); })) << "the stand-in runs";
    EXPECT_FALSE(check()) << "heard starting";
    EXPECT_FALSE(encoder.HasResetOccurred());

    PowerCycle(kRotalisKind, number, hash);
    EXPECT_TRUE(check()) << "the power cycle";
    EXPECT_FALSE(check()) << "reported once";
    EXPECT_TRUE(encoder.HasResetOccurred());
    EXPECT_FALSE(encoder.HasResetOccurred());
    ++number;
  }
}

TEST_F(DeviceApiSim, AStartThenAResetBeforeTheSecondLookIsAReset) {
  Rotalis encoder{42, "sim"};
  const uint32_t hash = encoder.GetDeviceHash();
  auto check = encoder.GetResetOccurredChecker();
  auto neverLooked = encoder.GetResetOccurredChecker();
  EXPECT_FALSE(check());
  // The program hears the start (without looking) and then the device's restart.
  ASSERT_TRUE(WaitUntil([&] { return ResetFlagsReceivedAt(hash) != 0.0; })) << "the start is heard";
  PowerCycle(kRotalisKind, 42, hash);
  EXPECT_TRUE(check()) << "one look before the restart";
  EXPECT_FALSE(check());
  EXPECT_TRUE(neverLooked()) << "no look before the restart";
  EXPECT_FALSE(neverLooked());
}

TEST_F(DeviceApiSim, ResetsAfterTheObjectWasMadeAreSeenOnceByEveryCheckerFromWhereItStood) {
  // A stand-in started and heard before the object is made: that start is the object's
  // starting point, not a reset, since nothing had been sent to the device through the object;
  // so neither HasResetOccurred nor a checker reports it at its first look.
  Start(kRotalisKind, 25, "rotalis");
  const uint32_t hash = Hash(25, "rotalis");
  ASSERT_TRUE(WaitUntil([&] { return Received(hash, kResetFlags); }));
  TestDevice device{25, "rotalis", ""};
  auto early = device.GetResetOccurredChecker();
  EXPECT_FALSE(device.HasResetOccurred()) << "its start, heard before the object was made";
  EXPECT_FALSE(early());
  auto earlyCopy = early;

  PowerCycle(kRotalisKind, 25, hash);
  EXPECT_TRUE(device.HasResetOccurred()) << "the restart is seen";
  EXPECT_FALSE(device.HasResetOccurred());
  // A checker copies the device's last-seen time: made after the device saw the restart, it
  // does not report it; made before, it does, and so does a copy of it, each once.
  auto late = device.GetResetOccurredChecker();
  EXPECT_FALSE(late());
  EXPECT_TRUE(early()) << "made before the device saw it";
  EXPECT_FALSE(early());
  EXPECT_TRUE(earlyCopy()) << "a copy keeps its own last-seen time";
  EXPECT_FALSE(earlyCopy());

  PowerCycle(kRotalisKind, 25, hash);
  EXPECT_TRUE(late());
  EXPECT_FALSE(late());
  EXPECT_TRUE(early());
  EXPECT_TRUE(device.HasResetOccurred());
}

// A stand-in started before its object is made, whose start the program has not heard yet: the
// object hears it before its constructor returns, as it would the start of a stand-in it starts
// itself, so that start is no reset either.
TEST_F(DeviceApiSim, AStandInStartedBeforeItsObjectIsHeardStartingByIt) {
  for (int number = 50; number < 53; ++number) {
    SCOPED_TRACE(number);
    // A new engine, whose simulated bus is made by the first device object that reads from it:
    // the stand-in's start waits on the robot side until then.
    Engine().Clear();
    ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kRotalisKind, number), 0);
    Rotalis encoder{number, "sim"};
    auto check = encoder.GetResetOccurredChecker();
    EXPECT_TRUE(Received(encoder.GetDeviceHash(), kResetFlags)) << "heard before the constructor returned";
    ASSERT_TRUE(WaitUntil([&] { return Heard(encoder.GetDeviceHash(), ParentDevice::kCompliancySpn); }));
    EXPECT_FALSE(check());
    EXPECT_FALSE(encoder.HasResetOccurred());
  }
}

// Two objects of one stand-in made at once on two threads: one starts the stand-in, the other
// finds it running before its start has reached the robot side. Both hear that start before
// their constructors return, and neither takes it for a reset.
TEST_F(DeviceApiSim, TwoObjectsOfOneStandInMadeAtOnceBothHearItStarting) {
  for (int number = 30; number < 40; ++number) {
    SCOPED_TRACE(number);
    std::optional<Rotalis> objects[2];
    std::barrier together(2);
    std::vector<std::thread> makers;
    for (std::optional<Rotalis>& object : objects) {
      makers.emplace_back([&, number] {
        together.arrive_and_wait();
        object.emplace(number, "sim");
      });
    }
    for (std::thread& maker : makers) maker.join();
    for (std::optional<Rotalis>& object : objects) {
      EXPECT_TRUE(Received(object->GetDeviceHash(), kResetFlags)) << "heard before the constructor returned";
    }
    auto first = objects[0]->GetResetOccurredChecker();
    auto second = objects[1]->GetResetOccurredChecker();
    ASSERT_TRUE(WaitUntil([&] { return Heard(objects[0]->GetDeviceHash(), ParentDevice::kCompliancySpn); }));
    EXPECT_FALSE(first());
    EXPECT_FALSE(second());
    EXPECT_FALSE(objects[0]->HasResetOccurred());
    EXPECT_FALSE(objects[1]->HasResetOccurred());
  }
}

TEST_F(DeviceApiSim, ADeviceThatStartsAfterItsObjectWasMadeHasReset) {
  // The object came first (not starting the stand-in itself): whatever the program sent the
  // device before it started is lost, as after any reset.
  TestDevice device{28, "rotalis", ""};
  auto checker = device.GetResetOccurredChecker();
  EXPECT_FALSE(checker()) << "nothing heard yet";
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kRotalisKind, 28), 0);
  const uint32_t hash = Hash(28, "rotalis");
  ASSERT_TRUE(WaitUntil([&] { return Received(hash, kResetFlags); }));
  EXPECT_TRUE(checker());
  EXPECT_FALSE(checker());

  PowerCycle(kRotalisKind, 28, hash);
  EXPECT_TRUE(checker()) << "the restart is a reset";
  EXPECT_FALSE(checker());
}

// A hardware bus as a signal read sees it: the latest frame per id. The kit's heartbeat sends
// its enable frames through whatever dispatcher is installed, from its own thread, so the frames
// are guarded and the object outlives every test that installs it.
class LatestFramesBus final : public AcceptingDispatcher {
 public:
  static LatestFramesBus& Get() {
    static auto* const bus = new LatestFramesBus();
    return *bus;
  }
  void Install() {
    Clear();
    vireon::platform::can::InstallDispatcher(this);
  }
  void Uninstall() {
    vireon::platform::can::InstallDispatcher(nullptr);
    Clear();
  }
  void Store(const canframe_t& frame) {
    std::lock_guard lock(mutex_);
    latest_[frame.arbId] = frame;
  }

  int CANbus_GetNetworkType(const char*) override { return 2; }  // CAN FD
  void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char*, bool) override {
    std::lock_guard lock(mutex_);
    const auto it = latest_.find(arbId);
    if (it == latest_.end()) {
      *status = StatusCode::RxTimeout;
      return;
    }
    frame = it->second;
    *status = 0;
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }

 private:
  void Clear() {
    std::lock_guard lock(mutex_);
    latest_.clear();
  }
  std::mutex mutex_;
  std::map<uint32_t, canframe_t> latest_;
};

// A device on a hardware bus, through the latest frame the bus holds per id (no simulation):
// the reset flags frame goes out only as the device starts, the status frames at their periods.
class ResetDetectionOnHardware : public ::testing::Test {
 protected:
  static constexpr int kNumber = 12;
  static constexpr uint32_t kResetFlagsFrame = 2;
  static constexpr uint32_t kCompliancyFrame = 319;

  void SetUp() override {
    vireon6::detail::SetSignalReader(nullptr);
    vireon6::detail::SetErrorReporter(&ReportRecorder::Record);
    FakeClock::Install(100.0);
    LatestFramesBus::Get().Install();
  }
  void TearDown() override {
    LatestFramesBus::Get().Uninstall();
    FakeClock::Remove();
    vireon6::detail::SetErrorReporter(nullptr);
  }

  // One frame of the device, received now with `spn` = `value` (every other signal 0).
  void Hear(uint32_t frameIndex, uint16_t spn, double value) {
    namespace standins = simdevices::standins;
    const standins::StatusFrameLayout* layout = standins::FindStatusFrameLayout(frameIndex);
    ASSERT_NE(layout, nullptr);
    standins::SignalStore values;
    values.Set(spn, value);
    canframe_t frame{};
    frame.arbId = nw::FrameArbitrationId(frameIndex, standins::FindModelTraits(kRotalisKind)->modelCode, kNumber);
    frame.len = standins::EncodeStatusFrame(*layout, values, frame.data);
    frame.kind = 3;
    frame.rxTimestampUs = frame.hwTimestampUs =
        static_cast<uint64_t>(vireon6::utils::GetCurrentTimeSeconds() * 1e6);
    LatestFramesBus::Get().Store(frame);
  }
  // The device's status frames for `seconds`, every 0.1 s, each followed by `look`.
  void HearRunning(double seconds, const std::function<void()>& look) {
    for (double t = 0.0; t < seconds; t += 0.1) {
      FakeClock::Advance(0.1);
      Hear(kCompliancyFrame, ParentDevice::kCompliancySpn, 19);
      look();
    }
  }
  void HearStart() {
    FakeClock::Advance(0.1);
    Hear(kResetFlagsFrame, kResetFlags, 1);
  }
};

TEST_F(ResetDetectionOnHardware, ADeviceHeardRunningWithoutResetFlagsHasResetAtItsFirstResetFlags) {
  // A program restarted while its devices stayed powered: their start frames went out before it
  // ran, so it hears them without reset flags, and their next reset flags are a reset.
  HearRunning(0.1, [] {});
  TestDevice device{kNumber, "rotalis", "can0"};
  auto checker = device.GetResetOccurredChecker();
  HearRunning(1.0, [&] {
    EXPECT_FALSE(checker());
    EXPECT_FALSE(device.HasResetOccurred());
  });
  HearStart();
  EXPECT_TRUE(checker());
  EXPECT_TRUE(device.HasResetOccurred());
  EXPECT_FALSE(checker());
  EXPECT_FALSE(device.HasResetOccurred());
  HearRunning(0.5, [&] { EXPECT_FALSE(checker()); });
  HearStart();
  EXPECT_TRUE(checker()) << "the next reset";
}

TEST_F(ResetDetectionOnHardware, AStartHeardBeforeTheObjectWasMadeIsNoReset) {
  HearStart();
  HearRunning(0.3, [] {});
  TestDevice device{kNumber, "rotalis", "can0"};
  auto checker = device.GetResetOccurredChecker();
  EXPECT_FALSE(checker());
  EXPECT_FALSE(device.HasResetOccurred());
  HearRunning(0.5, [&] { EXPECT_FALSE(checker()); });
  HearStart();
  EXPECT_TRUE(checker());
  EXPECT_TRUE(device.HasResetOccurred());
}

TEST_F(DeviceApiSim, ValuesAppliedBeforeAResetAreSentAgainAfterIt) {
  // A program applies its gains, the device is replaced (its twin made again, with factory
  // values), the program sees the reset and applies the same gains again, as programs do after
  // a reset: they are sent, and the device holds them.
  using namespace units::literals;
  constexpr units::time::second_t kWriteAnswer = 30_s;  // far beyond what a loaded machine takes
  constexpr int kNumber = 46;
  vireon6::hardware::FerrikQ motor{kNumber, ""};
  const uint32_t hash = motor.GetDeviceHash();
  vireon6::configs::Slot0Configs gains;
  gains.kP = 2.0;
  auto heldKP = [&] {
    vireon6::configs::Slot0Configs held;
    EXPECT_EQ(RefreshAskingAgainIfLost(motor.GetConfigurator(), held, kWriteAnswer), StatusCode::OK);
    return held.kP;
  };
  ASSERT_EQ(motor.GetConfigurator().Apply(gains, kWriteAnswer), StatusCode::OK);
  EXPECT_EQ(heldKP(), 2.0);

  PowerCycle(kFerrikQKind, kNumber, hash);
  EXPECT_TRUE(motor.HasResetOccurred());
  EXPECT_EQ(heldKP(), 0.0) << "the new device holds its factory gains";
  ASSERT_EQ(motor.GetConfigurator().Apply(gains, kWriteAnswer), StatusCode::OK);
  EXPECT_EQ(heldKP(), 2.0) << "the gains applied again reached the device";

  // With the device holding them and no reset since, they are not sent again: the record
  // stands until the next reset. (A write the device would refuse shows whether it was sent.)
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kFerrikQKind, kNumber), 0);
  EXPECT_EQ(motor.GetConfigurator().Apply(gains, kWriteAnswer), StatusCode::OK) << "known to be held: nothing sent";
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kFerrikQKind, kNumber), 0);
}

}  // namespace
}  // namespace kyvo::test
