// The music player through its C exports, ticked by the test on a replaceable clock: ids,
// the state table, playback time, and the tone frames that reach the bus layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capi/orchestra_exports.h"
#include "capi/orchestra_runner.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/network_state_manager.h"
#include "platform/device_hash.h"
#include "platform/time_source.h"
#include "support/accepting_dispatcher.h"
#include "support/music_bytes.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

using vireon::StatusCode;
using vireon::platform::can::InstallDispatcher;
using vireon::platform::can::NetworkStateManager;
using vireon6::orchestra::OrchestraRunner;

// Slots checks each decoded frame against this one id: the controllers on a network are told apart
// by the device numbers inside the payload, not by the arbitration id.
constexpr uint32_t kToneId = 0x20425FF;

// Keeps every one-shot frame that reaches the bus layer.
class ToneTap final : public AcceptingDispatcher {
 public:
  // Owns copies of the network name and payload, so a frame stays valid after the send call that
  // delivered it has returned.
  struct Frame {
    std::string network;
    uint32_t arbId;
    std::vector<uint8_t> data;
  };
  void CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status, const char* name,
                           bool) override {
    // Sends come from the test thread in the ticked tests and from the runner's worker in the
    // threaded ones, so the list is locked against a Take or Count at the same moment.
    std::lock_guard lock(mutex_);
    frames_.push_back({name, arbId, std::vector<uint8_t>(data, data + length)});
    *status = 0;
  }
  int CANbus_GetNetworkType(const char*) override { return 1; }
  // Reports a timeout and leaves the frame untouched: nothing ever arrives on this bus, the tap
  // only listens to what is sent.
  void CANComm_ReceiveMessage(uint32_t, canframe_t&, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    *status = StatusCode::RxTimeout;
  }
  // Moves the list out and leaves an empty one in its place, so a call returns just the frames
  // sent since the previous Take. Tests rely on this to look at one tick at a time.
  std::vector<Frame> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(frames_, {});
  }
  // Leaves the frames where they are, so a wait loop can poll it while the worker keeps adding.
  size_t Count() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Frame> frames_;
};

// One tap for the whole process, built on first use. The dispatcher is installed by address, so
// the object has to outlive every test.
ToneTap& Tap() {
  static ToneTap tap;
  return tap;
}

class OrchestraEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    InstallDispatcher(&Tap());
    NetworkStateManager::GetInstance().StopThread();
  }
  // The order matters: the runner is stopped while the tap is still installed, so no late tick
  // sends through a dispatcher that has already been taken away.
  void TearDown() override {
    OrchestraRunner::Shutdown();
    NetworkStateManager::DisposeInstance();
    InstallDispatcher(nullptr);
  }
};
// The initializer registers the environment during static initialization, before the tests run.
// GoogleTest takes ownership of the object and deletes it; the constant itself is not read again.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new OrchestraEnvironment);

// The test clock in nanoseconds. It is a global because the time source is installed as a plain
// function pointer, which cannot carry state of its own.
std::atomic<int64_t> g_nowNs{0};
int64_t FakeNow() { return g_nowNs.load(); }

// One tone of a frame: (device number, tone).
struct Slot {
  uint32_t device;
  uint32_t tone;
  // Lets EXPECT_EQ compare whole vectors of slots; the stream operator below makes a mismatch
  // print as {device, tone} instead of raw bytes.
  friend bool operator==(const Slot&, const Slot&) = default;
};
std::ostream& operator<<(std::ostream& os, const Slot& s) { return os << "{" << s.device << ", " << s.tone << "}"; }

// The tones of a tone frame; checks the fixed fields and that unused slots are zero.
std::vector<Slot> Slots(const ToneTap::Frame& f) {
  EXPECT_EQ(f.arbId, kToneId);
  EXPECT_EQ(f.data.size(), 8u);
  uint64_t w = 0;
  // Builds the payload into one little-endian word, starting with the last byte so that byte 0
  // ends up lowest. The test in the condition comes before the decrement, so the unsigned index
  // stops at 0 without wrapping.
  for (size_t i = f.data.size(); i-- > 0;) w = w << 8 | f.data[i];
  EXPECT_EQ(w & 3u, 0u);
  // Bits 0 and 1 are zero and bits 2 and 3 hold the number of used slots, 1 to 3. A frame with no
  // slots at all is reported as a failure on the next line.
  const uint32_t count = (w >> 2) & 3u;
  EXPECT_GE(count, 1u);
  std::vector<Slot> slots;
  // A slot is 20 bits, 6 for the device and 14 for the tone above it, so three slots fill bits 4
  // to 63. Example: device 4 with tone 22 is 22 * 64 + 4 = 0x584; alone in a frame the word is
  // 0x584 << 4 | 1 << 2 = 0x5844, sent as bytes 44 58 and six zeros.
  const unsigned shifts[] = {4, 24, 44};
  for (uint32_t i = 0; i < 3; ++i) {
    const Slot s{static_cast<uint32_t>(w >> shifts[i]) & 0x3Fu, static_cast<uint32_t>(w >> (shifts[i] + 6)) & 0x3FFFu};
    if (i < count) {
      slots.push_back(s);
      continue;
    }
    EXPECT_EQ(s, (Slot{0, 0})) << "unused slot " << i;
  }
  return slots;
}

// Builds the device argument the exports take. The number comes back as Slot::device, so Hash(4,
// ...) is expected as device 4 in the frames.
uint32_t Hash(int number, const char* model) {
  uint32_t hash = 0;
  EXPECT_EQ(vireon6::networking::EncodeDeviceHash(vireon6::networking::ContextRobotProgram, number, model, &hash), 0);
  return hash;
}

// Makes playback deterministic: the worker is off and the clock stands still, so time passes and
// frames are sent only when a test calls one of the tick helpers.
class OrchestraTest : public ::testing::Test {
 protected:
  static constexpr int64_t kMsNs = 1'000'000;

  // Shutdown comes first to drop leftover instances and restart the ids at 1. The worker is
  // disabled before a test can create an instance, and the final Take throws away frames left by
  // an earlier test.
  void SetUp() override {
    OrchestraRunner::Shutdown();
    Runner().SetThreadEnabled(false);
    g_nowNs = 5000 * kMsNs;
    vireon6::utils::SetTimeSource(&FakeNow);
    Tap().Take();
  }
  // Instances go before the worker is allowed again, so it finds nothing to play when the real
  // clock returns.
  void TearDown() override {
    OrchestraRunner::Shutdown();
    Runner().SetThreadEnabled(true);
    vireon6::utils::SetTimeSource(nullptr);
  }
  static OrchestraRunner& Runner() { return OrchestraRunner::GetInstance(); }

  // Advances the clock by `us` and ticks once.
  static void TickAfterUs(int64_t us) {
    // The clock moves before the tick, so the tick sees the whole interval as elapsed.
    g_nowNs += us * 1000;
    Runner().TickOnce();
  }
  // Repeats short ticks instead of making one long jump, because a track passes at most one event
  // per tick. TickAfterMs(10, 60) covers 600 ms in 60 ticks and gives each event its turn.
  static void TickAfterMs(int64_t ms, int times = 1) {
    for (int i = 0; i < times; ++i) TickAfterUs(ms * 1000);
  }
  std::string WriteMusic(const std::vector<std::vector<MusicEventSpec>>& tracks, const char* name = "piece.mus") {
    const std::string path = (dir_.path() / name).string();
    WriteBytes(path, MusicBytes(tracks));
    return path;
  }
  // A piece whose track k sounds 100 + k from 0 to 10 s.
  std::string TrackNumberedPiece(int tracks) {
    std::vector<std::vector<MusicEventSpec>> piece;
    // The tone names its track, so a decoded frame shows which track a device was given: tone 105
    // can only come from track 5.
    for (int k = 0; k < tracks; ++k) piece.push_back({{static_cast<uint16_t>(100 + k), 0, 0, 10000}});
    return WriteMusic(piece);
  }
  // Ids start at 1, so the 0 returned after a failed creation cannot be mistaken for an instance.
  static uint16_t Create() {
    uint16_t id = 0;
    EXPECT_EQ(c_kyvo_vireon6_orchestra_Create(&id), 0);
    return id;
  }
  static double Seconds(uint16_t id) {
    // No valid playback time is negative, so -1 shows that the call wrote nothing. Playing uses
    // the same marker.
    double s = -1;
    EXPECT_EQ(c_kyvo_vireon6_orchestra_GetCurrentTime(id, &s), 0);
    return s;
  }
  static int32_t Playing(uint16_t id) {
    int32_t p = -1;
    EXPECT_EQ(c_kyvo_vireon6_orchestra_IsPlaying(id, &p), 0);
    return p;
  }
  // Loads, plays, and ticks once so the next tick counts time.
  uint16_t PlayingInstance(const std::string& path) {
    // The clock does not move here, so the instance is still at 0 ms on return. Devices are added
    // afterwards, which is why this first tick leaves no frame of the new instance in the tap.
    const uint16_t id = Create();
    EXPECT_EQ(c_kyvo_vireon6_orchestra_LoadMusic(id, path.c_str()), 0);
    EXPECT_EQ(c_kyvo_vireon6_orchestra_Play(id), 0);
    Runner().TickOnce();
    return id;
  }

  TempDir dir_{"kyvo-orchestra"};
};

TEST_F(OrchestraTest, IdsCountFromOneAndAreNotReusedUntilShutdown) {
  EXPECT_EQ(Create(), 1);
  EXPECT_EQ(Create(), 2);
  EXPECT_EQ(c_kyvo_vireon6_orchestra_Close(1), 0);
  EXPECT_EQ(Create(), 3);
  EXPECT_EQ(c_kyvo_vireon6_orchestra_Close(1), StatusCode::InvalidOrchestraAction);
  EXPECT_EQ(c_kyvo_vireon6_orchestra_Create(nullptr), StatusCode::InvalidParamValue);

  int32_t playing = 7;
  double seconds = 7;
  // Instance 1 was closed above. Each export has to report that, even where the other arguments
  // are poor too, such as a music path that does not exist.
  const int32_t unknown[] = {
      c_kyvo_vireon6_orchestra_AddDevice(1, "can1", 1),  c_kyvo_vireon6_orchestra_AddDeviceWithTrack(1, "can1", 1, 2),
      c_kyvo_vireon6_orchestra_ClearDevices(1),         c_kyvo_vireon6_orchestra_LoadMusic(1, "x"),
      c_kyvo_vireon6_orchestra_Play(1),                 c_kyvo_vireon6_orchestra_Pause(1),
      c_kyvo_vireon6_orchestra_Stop(1),                 c_kyvo_vireon6_orchestra_IsPlaying(1, &playing),
      c_kyvo_vireon6_orchestra_GetCurrentTime(1, &seconds),
  };
  for (const int32_t status : unknown) EXPECT_EQ(status, StatusCode::InvalidOrchestraAction);
  EXPECT_EQ(playing, 7) << "out-parameters are written only on success";
  EXPECT_EQ(seconds, 7);

  // Instance 2 is still open, so these results come from the null pointers and not from the id.
  EXPECT_EQ(c_kyvo_vireon6_orchestra_AddDevice(2, nullptr, 1), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_kyvo_vireon6_orchestra_LoadMusic(2, nullptr), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_kyvo_vireon6_orchestra_IsPlaying(2, nullptr), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_kyvo_vireon6_orchestra_GetCurrentTime(2, nullptr), StatusCode::InvalidParamValue);

  OrchestraRunner::Shutdown();
  EXPECT_EQ(c_kyvo_vireon6_orchestra_Play(2), StatusCode::InvalidOrchestraAction) << "gone with the shutdown";
  EXPECT_EQ(Create(), 1);
}

// Ids are 16 bits wide and 0 is not handed out, so the last one given is 65534, one below the
// type's maximum. Every second instance is closed along the way, yet the next creation fails and
// leaves the caller's id as it was.
TEST_F(OrchestraTest, IdsRunOutAfter65534Creations) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "single-threaded counting; too slow under ThreadSanitizer to be worth it there";
#endif
  uint16_t id = 0;
  for (int i = 1; i <= 65534; ++i) {
    ASSERT_EQ(c_kyvo_vireon6_orchestra_Create(&id), 0);
    if (i % 2 == 0) {
      ASSERT_EQ(c_kyvo_vireon6_orchestra_Close(id), 0);  // closing frees no id
    }
  }
  EXPECT_EQ(id, 65534);
  EXPECT_EQ(c_kyvo_vireon6_orchestra_Create(&id), StatusCode::InvalidOrchestraAction);
  EXPECT_EQ(id, 65534);
}

// Each row starts from the state the previous one left, so rows cannot be reordered freely.
// Without a loaded piece Play, Pause and Stop are refused; with one, repeating them is harmless.
// Loading while playing ends playback whether it fails (row 16) or succeeds (row 20), and after
// the failure Play is refused until a new load.
TEST_F(OrchestraTest, StateTable) {
  const std::string good = TrackNumberedPiece(1);
  const std::string missing = (dir_.path() / "missing.mus").string();
  const uint16_t id = Create();
  enum Op { Load, LoadFails, Play, Pause, Stop };
  struct Step {
    Op op;
    int32_t status;
    int32_t playing;
  } const steps[] = {
      {Play, StatusCode::InvalidOrchestraAction, 0},  {Pause, StatusCode::InvalidOrchestraAction, 0},
      {Stop, StatusCode::InvalidOrchestraAction, 0},  {LoadFails, StatusCode::MusicFileNotFound, 0},
      {Play, StatusCode::InvalidOrchestraAction, 0},  {Load, 0, 0},
      {Stop, 0, 0},                                   {Pause, 0, 0},
      {Play, 0, 1},                                   {Play, 0, 1},
      {Pause, 0, 0},                                  {Pause, 0, 0},
      {Play, 0, 1},                                   {Stop, 0, 0},
      {Play, 0, 1},                                   {LoadFails, StatusCode::MusicFileNotFound, 0},
      {Play, StatusCode::InvalidOrchestraAction, 0},  {Load, 0, 0},
      {Play, 0, 1},                                   {Load, 0, 0},
  };
  int row = 0;
  for (const Step& s : steps) {
    ++row;
    int32_t status = 0;
    switch (s.op) {
      case Load: status = c_kyvo_vireon6_orchestra_LoadMusic(id, good.c_str()); break;
      case LoadFails: status = c_kyvo_vireon6_orchestra_LoadMusic(id, missing.c_str()); break;
      case Play: status = c_kyvo_vireon6_orchestra_Play(id); break;
      case Pause: status = c_kyvo_vireon6_orchestra_Pause(id); break;
      case Stop: status = c_kyvo_vireon6_orchestra_Stop(id); break;
    }
    EXPECT_EQ(status, s.status) << "row " << row;
    // Asked after refused operations as well: the query itself succeeds even when no piece is
    // loaded.
    EXPECT_EQ(Playing(id), s.playing) << "row " << row;
    // Ticks once in every state, so a tick with no piece loaded, or right after a failed load, is
    // exercised too.
    TickAfterMs(10);
  }
}

TEST_F(OrchestraTest, PlaybackTimeFollowsTheClockExactly) {
  const uint16_t id = PlayingInstance(TrackNumberedPiece(1));
  TickAfterMs(10, 150);
  // Compared for exact equality: 150 ticks of 10 ms must give the same double as 1.5, which a
  // running sum of 0.01 s steps would not promise.
  EXPECT_EQ(Seconds(id), 1.5);

  // Uneven intervals with fractions of a millisecond: the fractions add up instead of being
  // dropped at every tick, so 200 ticks of 10.7 ms read 2140 ms, not 2000.
  for (int i = 0; i < 200; ++i) TickAfterUs(10'700);
  // 1500 ms from before plus 200 * 10.7 = 2140 ms. The total is a whole number of milliseconds, so
  // no fraction is carried into the 333 us steps that follow.
  EXPECT_EQ(Seconds(id), 3.64);
  for (int i = 0; i < 3; ++i) TickAfterUs(333);
  EXPECT_EQ(Seconds(id), 3.64) << "999 us is not a whole millisecond yet";
  TickAfterUs(1);
  EXPECT_EQ(Seconds(id), 3.641);
}

TEST_F(OrchestraTest, PauseKeepsTheTimeAndStopRewinds) {
  const std::string path = WriteMusic({{{11, 0, 0, 500}, {22, 0, 500, 1000}}});
  const uint16_t id = PlayingInstance(path);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDevice(id, "can1", Hash(4, "ferrik q")), 0);
  // The second event begins at 500 ms after a short gap, so by 600 ms the newest frame carries
  // tone 22. Only the last frame is decoded, since the earlier ones still hold tone 11 or the gap.
  TickAfterMs(10, 60);
  EXPECT_EQ(Seconds(id), 0.6);
  ASSERT_EQ(Slots(Tap().Take().back()), (std::vector<Slot>{{4, 22}}));

  ASSERT_EQ(c_kyvo_vireon6_orchestra_Pause(id), 0);
  TickAfterMs(10, 200);
  EXPECT_EQ(Seconds(id), 0.6) << "two seconds paused";
  EXPECT_TRUE(Tap().Take().empty()) << "nothing is sent while paused";
  ASSERT_EQ(c_kyvo_vireon6_orchestra_Play(id), 0);
  // All ten ticks after resuming count, 0.6 s + 10 * 10 ms = 0.7 s, while the paused two seconds
  // are left out.
  TickAfterMs(10, 10);
  EXPECT_EQ(Seconds(id), 0.7);
  EXPECT_EQ(Slots(Tap().Take().back()), (std::vector<Slot>{{4, 22}})) << "continues where it paused";

  ASSERT_EQ(c_kyvo_vireon6_orchestra_Stop(id), 0);
  EXPECT_EQ(Seconds(id), 0.0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_Play(id), 0);
  // One tick reaches 10 ms, inside the first event's window of 0 to 500 ms. Tone 11 at once shows
  // that stopping rewound the track as well as the time, with no gap in front.
  TickAfterMs(10);
  EXPECT_EQ(Slots(Tap().Take().back()), (std::vector<Slot>{{4, 11}})) << "from the first event again";
}

// A frame holds three slots, so the fourth device spills into a second frame with a count of 1.
// Three ticks show that the split starts afresh each time.
TEST_F(OrchestraTest, FourControllersOnOneNetworkGetAFullFrameThenARest) {
  const uint16_t id = PlayingInstance(TrackNumberedPiece(4));
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDevice(id, "can1", Hash(n, "ferrik q")), 0);
  for (int tick = 0; tick < 3; ++tick) {
    TickAfterMs(10);
    const auto frames = Tap().Take();
    ASSERT_EQ(frames.size(), 2u) << "tick " << tick;
    EXPECT_EQ(frames[0].network, "can1");
    EXPECT_EQ(Slots(frames[0]), (std::vector<Slot>{{1, 100}, {2, 101}, {3, 102}}));
    EXPECT_EQ(Slots(frames[1]), (std::vector<Slot>{{4, 103}}));
  }
}

TEST_F(OrchestraTest, TracksFollowTheAssignmentOrder) {
  const uint16_t id = PlayingInstance(TrackNumberedPiece(8));
  // Tracks 0, 1, 2; then 5 and the one after it, 6.
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDevice(id, "can1", Hash(n, "ferrik q")), 0);
  // An explicit track also moves the automatic assignment on: the next plain AddDevice continues
  // at 6, not at 3.
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDeviceWithTrack(id, "can1", Hash(10, "ferrik q"), 5), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDevice(id, "can1", Hash(11, "ferrik q")), 0);
  TickAfterMs(10);
  auto frames = Tap().Take();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Slots(frames[0]), (std::vector<Slot>{{1, 100}, {2, 101}, {3, 102}}));
  EXPECT_EQ(Slots(frames[1]), (std::vector<Slot>{{10, 105}, {11, 106}}));

  ASSERT_EQ(c_kyvo_vireon6_orchestra_ClearDevices(id), 0);
  TickAfterMs(10);
  // The instance is still playing; with no devices it has nothing to address, so no frame is sent.
  EXPECT_TRUE(Tap().Take().empty());
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDevice(id, "can1", Hash(12, "ferrik q")), 0);
  TickAfterMs(10);
  frames = Tap().Take();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Slots(frames[0]), (std::vector<Slot>{{12, 100}})) << "track 0 again after clearing";
}

TEST_F(OrchestraTest, FramesPerNetworkInNameOrderAndOnlyForIntegratedMotorControllers) {
  const uint16_t id = PlayingInstance(TrackNumberedPiece(2));
  const uint32_t q5 = Hash(5, "ferrik q");
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDeviceWithTrack(id, "can2", q5, 0), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDeviceWithTrack(id, "can10", q5, 0), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDeviceWithTrack(id, "can2", q5, 0), 0) << "already there: no second tone";
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDeviceWithTrack(id, "can2", q5, 1), 0) << "the same device on a second track";
  // Devices 6 and 7 are accepted with status 0, but their models get no tones: neither number
  // appears in the frames checked below.
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDeviceWithTrack(id, "can2", Hash(6, "ferrik qe"), 0), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDeviceWithTrack(id, "can2", Hash(7, "rotalis"), 1), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDeviceWithTrack(id, "can2", Hash(8, "ferrik q"), 2), 0)
      << "beyond the piece's tracks";
  TickAfterMs(10);
  const auto frames = Tap().Take();
  ASSERT_EQ(frames.size(), 2u);
  // The fourth character decides: '1' sorts before '2', so can10 precedes can2 although it was
  // added later and its number is larger.
  EXPECT_EQ(frames[0].network, "can10") << "byte-wise name order";
  EXPECT_EQ(Slots(frames[0]), (std::vector<Slot>{{5, 100}}));
  EXPECT_EQ(frames[1].network, "can2");
  // Device 5 holds two slots, one per track. The repeated assignment to track 0 added none, and
  // device 8 on track 2 is left out because the piece has only tracks 0 and 1.
  EXPECT_EQ(Slots(frames[1]), (std::vector<Slot>{{5, 100}, {5, 101}}));
}

TEST_F(OrchestraTest, SilenceAndTheEndOfThePieceStillSendToneZero) {
  // Tone 0xFFFF keeps its low 14 bits; the piece ends at 50 ms.
  const uint16_t id = PlayingInstance(WriteMusic({{{0xFFFF, 0, 20, 50}}}));
  // 63 is the largest number that fits the 6-bit device field, so both fields of the slot are
  // tested at their upper limit.
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDevice(id, "can1", Hash(63, "ferrik q")), 0);
  std::vector<uint32_t> tones;
  for (int tick = 0; tick < 10; ++tick) {
    TickAfterMs(10);
    const auto frames = Tap().Take();
    ASSERT_EQ(frames.size(), 1u) << "one frame every tick";
    const auto slots = Slots(frames[0]);
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].device, 63u);
    tones.push_back(slots[0].tone);
  }
  // The ticks fall at 10, 20, ... 100 ms. The event sounds at 20, 30 and 40; its end is exclusive,
  // so the tick at 50 already sends 0, and the frames go on after that.
  EXPECT_EQ(tones, (std::vector<uint32_t>{0, 0x3FFF, 0x3FFF, 0x3FFF, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Playing(id), 1) << "the instance keeps playing after the end";
  EXPECT_EQ(Seconds(id), 0.1);
}

TEST_F(OrchestraTest, InstancesTickInIdOrder) {
  const std::string piece = TrackNumberedPiece(1);
  const uint16_t a = PlayingInstance(piece);
  const uint16_t b = PlayingInstance(piece);
  // The later instance gets its device first, so the frame order below can only come from the ids.
  // Both use can1, yet their tones stay in separate frames.
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDevice(b, "can1", Hash(2, "ferrik q")), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDevice(a, "can1", Hash(1, "ferrik q")), 0);
  TickAfterMs(10);
  const auto frames = Tap().Take();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Slots(frames[0]), (std::vector<Slot>{{1, 100}}));
  EXPECT_EQ(Slots(frames[1]), (std::vector<Slot>{{2, 100}}));
}


// With the worker thread running on the real clock.
class OrchestraThreadTest : public OrchestraTest {
 protected:
  // The base fixture first leaves an empty runner with its worker off. The real clock is restored
  // before the worker is enabled, so the worker does not start on the frozen test clock.
  void SetUp() override {
    OrchestraTest::SetUp();
    vireon6::utils::SetTimeSource(nullptr);
    Runner().SetThreadEnabled(true);
  }
};

TEST_F(OrchestraThreadTest, TheWorkerPlaysAndSleepsWithoutInstances) {
  const std::string piece = TrackNumberedPiece(1);
  const uint16_t id = Create();
  ASSERT_EQ(c_kyvo_vireon6_orchestra_LoadMusic(id, piece.c_str()), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_AddDevice(id, "can1", Hash(3, "ferrik q")), 0);
  ASSERT_EQ(c_kyvo_vireon6_orchestra_Play(id), 0);
  // Nothing in this test calls TickOnce, so three frames prove that the worker is ticking by
  // itself.
  EXPECT_TRUE(kyvo::test::WaitUntil([] { return Tap().Count() >= 3; }));
  EXPECT_TRUE(kyvo::test::WaitUntil([id] { return Seconds(id) > 0.0; }));
  ASSERT_EQ(c_kyvo_vireon6_orchestra_Close(id), 0);
  OrchestraRunner::Shutdown();  // the worker sleeps without instances; the stop still gets through
  EXPECT_EQ(Create(), 1);
}

TEST_F(OrchestraThreadTest, ClosingWhileOtherThreadsUseTheInstanceIsSafe) {
  const std::string piece = TrackNumberedPiece(3);
  // The id the user threads work on. They read it once per round, so it may be closed at any point
  // in the middle of their calls.
  std::atomic<uint16_t> current{Create()};
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  auto user = [&](int n) {
    while (!stop.load()) {
      const uint16_t id = current.load();
      int32_t playing = 0;
      double seconds = 0;
      const int32_t results[] = {
          c_kyvo_vireon6_orchestra_AddDevice(id, "can1", Hash(n, "ferrik q")),
          c_kyvo_vireon6_orchestra_LoadMusic(id, piece.c_str()),
          c_kyvo_vireon6_orchestra_Play(id),
          c_kyvo_vireon6_orchestra_IsPlaying(id, &playing),
          c_kyvo_vireon6_orchestra_GetCurrentTime(id, &seconds),
          c_kyvo_vireon6_orchestra_Pause(id),
          c_kyvo_vireon6_orchestra_Stop(id),
          c_kyvo_vireon6_orchestra_ClearDevices(id),
      };
      for (const int32_t r : results) {
        // A call that loses the race finds its instance gone and gets InvalidOrchestraAction. Any
        // other error is counted here and checked after the threads have ended.
        if (r != 0 && r != StatusCode::InvalidOrchestraAction) ++unexpected;
      }
    }
  };
  std::vector<std::thread> users;
  for (int n = 1; n <= 3; ++n) users.emplace_back(user, n);
  for (int i = 0; i < 300; ++i) {
    const uint16_t old = current.load();
    // The new id is published before the old instance is closed, so users starting a round soon
    // find a live one, while those still holding the old id hit the close.
    current = Create();
    EXPECT_EQ(c_kyvo_vireon6_orchestra_Close(old), 0);
    if (i % 50 == 0) std::this_thread::yield();
  }
  stop = true;
  for (auto& t : users) t.join();
  EXPECT_EQ(unexpected.load(), 0);
}

TEST_F(OrchestraThreadTest, ShutdownRacingCloseAndCreateNeverHangs) {
  for (int round = 0; round < 100; ++round) {
    const uint16_t id = Create();
    // The close may empty the registry right after the shutdown woke the worker; the
    // creation starts the worker while the shutdown may be joining it in a tick.
    std::thread closer([id] { (void)c_kyvo_vireon6_orchestra_Close(id); });
    // Calls the export directly and ignores the status, as the closer does: which of the three
    // threads comes first is open, so no single result can be expected.
    std::thread creator([] {
      uint16_t other = 0;
      (void)c_kyvo_vireon6_orchestra_Create(&other);
    });
    OrchestraRunner::Shutdown();
    closer.join();
    creator.join();
    // Whatever came after the first shutdown is stopped by the second one.
    OrchestraRunner::Shutdown();
  }
  // Both helper threads were joined before the last shutdown, so no instance is left and the ids
  // start again at 1. A deadlock would show as a test that does not finish.
  EXPECT_EQ(Create(), 1);
}

}  // namespace
}  // namespace kyvo::test
