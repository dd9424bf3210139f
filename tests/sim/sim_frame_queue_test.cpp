// The frame queues of the simulated bus and the network listeners that read them.
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <cstring>
#include <random>

#include "sim/sim_test_fixture.h"

namespace kyvo::test {
namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::NetworkListener;
using kyvo::vireon::platform::SimRobotFrameDispatcher;

// Queues one frame whose id, mapped id and timestamp are all the given number. Because the two ids
// are equal, Push adds a single frame rather than the pair it makes for differing ids, so the
// number of calls equals the number of frames in the tests that count them. The payload byte keeps
// just the low eight bits of the id, so checks go by arbId.
void PushId(SimRobotFrameDispatcher& q, uint32_t id) {
  canframe_t out;
  const uint8_t b[1] = {static_cast<uint8_t>(id)};
  (void)q.Push(out, id, id, 1, b, id, 0);
}

// Frames beyond the capacity push out the oldest ones, and every lost frame is counted.
TEST(SimFrameQueue, AFullQueueDropsTheOldestFramesAndCountsThem) {
  // The expected values follow from a capacity of 10000: with 25000 pushed, ids 15001 to 25000
  // remain and 15000 are lost.
  struct Case {
    uint32_t pushed;
    uint32_t firstKept;
    uint64_t dropped;
  } const cases[] = {
      {10000, 1, 0},
      {10001, 2, 1},
      {25000, 15001, 15000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pushed);
    SimRobotFrameDispatcher q;
    for (uint32_t id = 1; id <= c.pushed; ++id) PushId(q, id);
    EXPECT_EQ(q.Size(), 10000u);
    EXPECT_EQ(q.DroppedCount(), c.dropped);
    // Larger than the queue's capacity, so the 10000 received below is the queue's own limit and
    // not the buffer's.
    std::vector<canframe_t> frames(12000);
    uint32_t received = 0;
    ASSERT_EQ(q.Pop(frames.data(), 12000, &received, 0), 0);
    ASSERT_EQ(received, 10000u);
    EXPECT_EQ(frames[0].arbId, c.firstKept);
    EXPECT_EQ(frames[9999].arbId, c.pushed) << "the newest frame is never the one lost";
    EXPECT_EQ(q.Pop(frames.data(), 1, &received, 0), -1);
    EXPECT_EQ(received, 0u);
  }
}

// A pop without time-out (the simulated bus's receive thread) ends with a frame or with a
// wake-up; a wake-up that comes first ends the next such pop at once, and only that one.
TEST(SimFrameQueue, PopWithoutTimeOutEndsWithAFrameOrAWakeUp) {
  SimRobotFrameDispatcher q;
  canframe_t frames[4];
  // Starts at a value other than 0, so the check below shows that a woken Pop writes the count
  // itself.
  uint32_t received = 7;
  q.WakeReader();
  EXPECT_EQ(q.Pop(frames, 4, &received, -1), -1);
  EXPECT_EQ(received, 0u);

  std::atomic<int> popped{1};
  // The wake-up may come before or after this thread enters Pop. Both orders must end it with -1,
  // so the test needs no pause.
  std::thread woken([&] { popped = q.Pop(frames, 4, &received, -1); });
  q.WakeReader();
  woken.join();
  EXPECT_EQ(popped.load(), -1);

  // A wake-up left over from the steps above would end this pop with -1. The 0 expected below
  // therefore also shows that the earlier ones were used up.
  std::thread fed([&] { popped = q.Pop(frames, 4, &received, -1); });
  PushId(q, 0x42);
  fed.join();
  EXPECT_EQ(popped.load(), 0);
  ASSERT_EQ(received, 1u);
  EXPECT_EQ(frames[0].arbId, 0x42u);
}

// Compares the queue with a std::deque that gets the same ids, through random bursts of pushes and
// pops. The fixed seed repeats the same sequence on each run.
TEST(SimFrameQueue, KeepsOrderAcrossGrowthAndWrapAround) {
  SimRobotFrameDispatcher q;
  std::deque<uint32_t> model;
  std::mt19937 rng(7);
  uint32_t next = 1;
  canframe_t frames[37];
  for (int round = 0; round < 2000; ++round) {
    // A round pushes 0 to 39 frames, about 19.5 on average, and asks for 1 to 37, about 19. The
    // backlog thus grows slowly and stays far below the capacity, which the drop count of 0 at the
    // end confirms.
    const int pushes = static_cast<int>(rng() % 40);
    for (int i = 0; i < pushes; ++i) {
      PushId(q, next);
      model.push_back(next++);
    }
    const auto want = static_cast<int32_t>(1 + rng() % 37);
    uint32_t received = 0;
    const int32_t r = q.Pop(frames, want, &received, 0);
    // The model still holds what was queued before this pop, so -1 is right just when it is empty.
    // It must be compared before the loop removes ids.
    ASSERT_EQ(r, model.empty() ? -1 : 0);
    for (uint32_t i = 0; i < received; ++i) {
      ASSERT_EQ(frames[i].arbId, model.front()) << "round " << round;
      model.pop_front();
    }
  }
  EXPECT_EQ(q.DroppedCount(), 0u);
}

TEST(SimFrameQueue, PushFillsTheFrameAndASecondCopyUnderTheMappedId) {
  SimRobotFrameDispatcher q;
  canframe_t out;
  // Longer than 64 bytes, so the later push with a length of 200, once cut to 64, still reads
  // inside the array.
  const uint8_t data[70] = {9, 8, 7};
  ASSERT_EQ(q.Push(out, 0x15041C01, 0x02041C01, 3, data, 1234, 1), 0);
  EXPECT_EQ(out.arbId, 0x02041C01u) << "out holds the last copy";
  canframe_t frames[4];
  uint32_t received = 0;
  ASSERT_EQ(q.Pop(frames, 4, &received, 0), 0);
  ASSERT_EQ(received, 2u);
  EXPECT_EQ(frames[0].arbId, 0x15041C01u);
  EXPECT_EQ(frames[1].arbId, 0x02041C01u);
  // The two copies differ in id alone: length, kind and data are shared, and the one timestamp
  // argument fills both time fields.
  for (const canframe_t& f : {frames[0], frames[1]}) {
    EXPECT_EQ(f.len, 3);
    EXPECT_EQ(f.kind, 1u);
    EXPECT_EQ(f.rxTimestampUs, 1234u);
    EXPECT_EQ(f.hwTimestampUs, 1234u);
    EXPECT_EQ(f.data[2], 7);
    EXPECT_EQ(f.data[3], 0);
  }
  // A length above 64 is cut to the frame's 64 bytes.
  ASSERT_EQ(q.Push(out, 1, 1, 200, data, 0, 1), 0);
  EXPECT_EQ(out.len, 64);
}

TEST(SimFrameQueue, ACountBelowOneIsRefusedAndLeavesTheFramesQueued) {
  SimRobotFrameDispatcher q;
  canframe_t frames[1];
  uint32_t received = 99;
  // The queue is empty here, so the wait comes before the count is judged.
  EXPECT_EQ(q.Pop(frames, 0, &received, 5), StatusCode::InvalidParamValue) << "after waiting out the time-out";
  EXPECT_EQ(received, 0u);
  PushId(q, 1);
  received = 99;
  // With no time-out this call would block on an empty queue; the frame pushed above lets it reach
  // the count check.
  EXPECT_EQ(q.Pop(frames, 0, &received, -1), StatusCode::InvalidParamValue) << "at once: a frame is queued";
  EXPECT_EQ(q.Pop(frames, -3, &received, 0), StatusCode::InvalidParamValue);
  EXPECT_EQ(q.Size(), 1u);
}

TEST(SimFrameQueue, AReaderSleepsUntilAFrameArrives) {
  SimRobotFrameDispatcher q;
  std::thread writer([&] {
    // Only makes it likely that the reader is asleep by the push; a push that comes first
    // must be popped at once as well, so no result depends on the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    PushId(q, 42);
  });
  canframe_t frames[2];
  uint32_t received = 0;
  // The 5000 ms are an upper bound for a slow machine; the push ends the wait earlier.
  EXPECT_EQ(q.Pop(frames, 2, &received, 5000), 0);
  writer.join();
  ASSERT_EQ(received, 1u);
  EXPECT_EQ(frames[0].arbId, 42u);
}

// ---------------------------------------------------------------------------------------
// Listeners

// A frame is taken in once the reader that popped it comes back for more (it has finished with
// what it took), or once nobody can take it any more (dropped or cleared away).
TEST(SimFrameQueue, FramesAreTakenInWhenTheirReaderComesBackForMore) {
  using std::chrono::milliseconds;
  SimRobotFrameDispatcher q;
  canframe_t frames[1];
  uint32_t received = 0;
  PushId(q, 1);
  PushId(q, 2);
  // The mark stands for the two frames pushed so far, and waiting on it asks whether both are
  // taken in.
  const uint64_t mark = q.Mark();
  EXPECT_FALSE(q.WaitTakenIn(mark, milliseconds(0))) << "queued";
  std::atomic<bool> takenIn{false};
  // Whether this thread starts waiting before or after the pops below, it gets true, since a frame
  // once taken in stays so.
  std::thread waiter([&] { takenIn = q.WaitTakenIn(mark, std::chrono::seconds(30)); });
  ASSERT_EQ(q.Pop(frames, 1, &received, 0), 0);
  ASSERT_EQ(q.Pop(frames, 1, &received, 0), 0);
  EXPECT_FALSE(q.WaitTakenIn(mark, milliseconds(0))) << "the reader may still be using the last frame";
  // Finding the queue empty also counts as coming back, so this failed pop is what releases the
  // waiter.
  EXPECT_EQ(q.Pop(frames, 1, &received, 0), -1);
  waiter.join();
  EXPECT_TRUE(takenIn.load());
  EXPECT_TRUE(q.WaitTakenIn(q.Mark(), milliseconds(0))) << "nothing queued since";

  PushId(q, 3);
  EXPECT_FALSE(q.WaitTakenIn(q.Mark(), milliseconds(0)));
  q.Clear();
  EXPECT_TRUE(q.WaitTakenIn(q.Mark(), milliseconds(0))) << "cleared away";

  // A reader that ends without coming back takes in nothing more: waits for what it left end.
  PushId(q, 4);
  PushId(q, 5);
  ASSERT_EQ(q.Pop(frames, 1, &received, 0), 0);
  EXPECT_FALSE(q.WaitTakenIn(q.Mark(), milliseconds(0)));
  q.ReaderEnded();
  EXPECT_TRUE(q.WaitTakenIn(q.Mark(), milliseconds(0))) << "the one popped and the one left";
  // Removes frame 5, which was never popped, so the part below starts with an empty queue.
  q.Clear();

  // Marks count every frame ever queued: the next one is base + 1.
  const uint64_t base = q.Mark();
  for (uint32_t id = 0; id <= SimRobotFrameDispatcher::kCapacity; ++id) PushId(q, id);
  // One push more than the capacity loses one frame; those cleared away earlier are not in this
  // count.
  ASSERT_EQ(q.DroppedCount(), 1u);
  EXPECT_EQ(q.Pop(frames, 1, &received, 0), 0);
  // The first pop took base + 2, as base + 1 was dropped. This one takes base + 3 and thereby
  // confirms base + 2, so base + 3 is still open.
  EXPECT_EQ(q.Pop(frames, 1, &received, 0), 0);
  EXPECT_TRUE(q.WaitTakenIn(base + 2, milliseconds(0))) << "the dropped frame and the first popped";
  EXPECT_FALSE(q.WaitTakenIn(base + 3, milliseconds(0)));
}

TEST_F(SimTest, ListenersGetIdsFromOneAndSeeBothDirections) {
  NetworkListener a = Engine().RegisterNetworkListener();
  NetworkListener b = Engine().RegisterNetworkListener();
  EXPECT_EQ(a.id, 1);
  EXPECT_EQ(b.id, 2);
  ASSERT_NE(a.send, nullptr);
  ASSERT_NE(a.receive, nullptr);

  SetSimLibraryExportForImu();
  ASSERT_EQ(Engine().CreateDevice(DeviceType::AttachedOstrelIMU, 1), StatusCode::OK);
  const uint8_t payload[2] = {1, 2};
  ASSERT_EQ(Engine().SendFrame(0x02041C01, payload, 2), 0);  // robot side, remapped towards the IMU
  ASSERT_EQ(EchoPlugin<1>::S().host.SendFrame(0x15041C01, 2, payload, 1), 0);  // the IMU answers

  for (const NetworkListener* l : {&a, &b}) {
    canframe_t frames[8];
    uint32_t received = 0;
    ASSERT_EQ(l->receive(l->id, frames, 8, &received, 0), 0);
    // One frame from the robot's send and two from the IMU's answer, which is queued under both
    // ids.
    ASSERT_EQ(received, 3u);
    EXPECT_EQ(frames[0].arbId, 0x15041C01u);
    EXPECT_EQ(frames[0].kind, 3u) << "robot frames as CAN FD with bit-rate switching";
    EXPECT_EQ(frames[1].arbId, 0x15041C01u);
    EXPECT_EQ(frames[1].kind, 1u) << "the plug-in's kind";
    EXPECT_EQ(frames[2].arbId, 0x02041C01u) << "plus the host-side copy";
  }
  Engine().DeregisterNetworkListener(a);
  EXPECT_EQ(a.id, 0);
  EXPECT_EQ(a.send, nullptr);
  EXPECT_EQ(a.receive, nullptr);
  canframe_t frames[1];
  uint32_t received = 5;
  // Deregistering cleared the fields of a, so its old id 1 is passed through b's function, which
  // takes the listener id as an argument.
  EXPECT_EQ(b.receive(1, frames, 1, &received, 0), StatusCode::InvalidParamValue) << "deregistered";
  EXPECT_EQ(received, 0u);
}

TEST_F(SimTest, AListenerPutsFramesOnTheBusForRobotAndPlugIns) {
  NetworkListener a = Engine().RegisterNetworkListener();
  NetworkListener b = Engine().RegisterNetworkListener();
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  // The plug-in's result is set to an unusual value to show that the listener's send hands it back
  // unchanged.
  EchoPlugin<0>::S().robotFrameResult = 5;
  const uint8_t payload[4] = {1, 2, 3, 4};
  EXPECT_EQ(a.send(0x321, 4, payload, 1), 5);
  ASSERT_EQ(EchoPlugin<0>::S().robotFrames.size(), 1u);
  EXPECT_EQ(EchoPlugin<0>::S().robotFrames[0].arbId, 0x321u);
  const auto robot = DrainRobotQueue();
  ASSERT_EQ(robot.size(), 1u);
  EXPECT_EQ(robot[0].arbId, 0x321u);
  canframe_t frames[2];
  uint32_t received = 0;
  EXPECT_EQ(b.receive(b.id, frames, 2, &received, 0), -1) << "other listeners get no copy";

  const uint8_t big[65] = {};
  // Unlike the queue's Push, which cuts a length to 64, a listener's send refuses 65 as well as a
  // negative length, and the plug-in sees neither frame.
  EXPECT_EQ(a.send(0x1, 65, big, 1), StatusCode::InvalidParamValue);
  EXPECT_EQ(a.send(0x1, -1, big, 1), StatusCode::InvalidParamValue);
  EXPECT_EQ(EchoPlugin<0>::S().robotFrames.size(), 1u);
}

TEST_F(SimTest, AListenerThatNeverReadsLosesOnlyItsOldestFrames) {
  NetworkListener a = Engine().RegisterNetworkListener();
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  const uint8_t b[1] = {0};
  // Ids 0 to 10004 are 10005 frames, five above the capacity, so ids 0 to 4 are lost and 5 is the
  // oldest kept.
  for (uint32_t i = 0; i < 10005; ++i) ASSERT_EQ(Engine().SendFrame(i, b, 1), 0);
  EXPECT_EQ(Engine().GetListenerDroppedCount(a.id), 5u);
  std::vector<canframe_t> frames(10000);
  uint32_t received = 0;
  ASSERT_EQ(a.receive(a.id, frames.data(), 10000, &received, 0), 0);
  EXPECT_EQ(received, 10000u);
  EXPECT_EQ(frames[0].arbId, 5u);
  EXPECT_EQ(frames.back().arbId, 10004u);
  Engine().DeregisterNetworkListener(a);
}

TEST_F(SimTest, DeviceFramesNobodyReceivesAreDroppedOldestFirstAndCounted) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  // Each step yields one status frame, so 10003 steps overfill the robot's queue by three.
  for (int step = 0; step < 10003; ++step) StepAfter(1);
  EXPECT_EQ(Engine().GetRobotQueueDroppedCount(), 3u);
  const auto frames = DrainRobotQueue();
  ASSERT_EQ(frames.size(), 10000u);
  uint32_t firstUpdate = 0;
  // The update counter lies at byte 2 of the payload and starts at 1, so losing updates 1 to 3
  // leaves 4 in front. Copying the bytes avoids a misaligned read.
  std::memcpy(&firstUpdate, frames[0].data + 2, sizeof(firstUpdate));
  EXPECT_EQ(firstUpdate, 4u) << "the first three status frames made room";
}

}  // namespace
}  // namespace kyvo::test
