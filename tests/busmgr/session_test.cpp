/*
 * Exercises the stream sessions of a bus manager that has no bus, so everything happens on the
 * test's own thread. A test opens a session with an id, a mask and a frame limit, hands batches
 * straight to the receive step, then reads the session back. Because delivery is an ordinary call,
 * its frames are already in the rings when the next read starts, and no waiting is needed. The
 * first data byte serves as a frame's label, so contents and order compare as plain lists of
 * numbers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"

namespace {

using kyvo::test::FakeCANDriver;
using kyvo::test::Frame;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BusMgr;
using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon::platform::can::kMaxStreamSessionFrames;

// The driver is declared before the manager that holds its address, so it is destroyed after it.
// Each test gets a new fixture, which is why handle numbering begins again every time.
struct SessionFixture : ::testing::Test {
  FakeCANDriver driver;
  BusMgr mgr{BusMgr::NoBus(), &driver};

  void Deliver(std::vector<canframe_t> frames) {
    mgr.ProcessReceivedFrames(frames.data(), static_cast<uint32_t>(frames.size()));
  }
  uint32_t Open(uint32_t id, uint32_t mask, uint32_t maxFrames) {
    uint32_t handle = 0;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // after a failed open the test goes on with handle 0.
    EXPECT_EQ(mgr.OpenStreamSession(&handle, id, mask, maxFrames), StatusCode::OK);
    return handle;
  }
  // Reads up to max frames and returns their first data bytes.
  std::vector<int> Read(uint32_t handle, uint32_t max, StatusCode expected) {
    std::vector<canframe_t> buf(max);
    // Starts nonzero so that an empty result proves the read itself set the count to 0, also when
    // it returns an error.
    uint32_t count = 12345;
    EXPECT_EQ(mgr.ReadStreamSession(handle, buf.data(), max, &count), expected);
    std::vector<int> firsts;
    for (uint32_t i = 0; i < count; ++i) firsts.push_back(buf[i].data[0]);
    return firsts;
  }
};

TEST_F(SessionFixture, HandlesStartAt900AndGrow) {
  EXPECT_EQ(Open(0, 0, 4), 900u);
  EXPECT_EQ(Open(0, 0, 4), 901u);
  mgr.CloseStreamSession(900);
  EXPECT_EQ(Open(0, 0, 4), 902u) << "handles are not reused";
}

TEST_F(SessionFixture, FullRingDropsNewestAndReportsOverflowOnce) {
  const uint32_t h = Open(0x100, 0x1FFFFFFF, 4);
  // Frames 1 to 4 fill the ring, 5 and 6 find no room. The first read hands over the four stored
  // frames together with the overflow status and clears it, so the second is empty and OK.
  for (uint8_t i = 1; i <= 6; ++i) Deliver({Frame(0x100, i)});
  EXPECT_EQ(Read(h, 10, StatusCode::CanOverflowed), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Read(h, 10, StatusCode::OK), (std::vector<int>{}));
}

TEST_F(SessionFixture, RingKeepsOrderAcrossWrapAround) {
  const uint32_t h = Open(0, 0, 3);
  Deliver({Frame(1, 1), Frame(1, 2)});
  EXPECT_EQ(Read(h, 1, StatusCode::OK), (std::vector<int>{1}));
  Deliver({Frame(1, 3), Frame(1, 4)});  // write index wraps to 0
  EXPECT_EQ(Read(h, 2, StatusCode::OK), (std::vector<int>{2, 3}));
  // Frame 4 is still unread, so 5 and 6 bring the ring to exactly its limit of 3 without an
  // overflow.
  Deliver({Frame(1, 5), Frame(1, 6)});
  EXPECT_EQ(Read(h, 10, StatusCode::OK), (std::vector<int>{4, 5, 6}));
}

// A frame matches when its id and the session's id agree in the bits set in the mask. Session id
// bits outside the mask are ignored: 0x100 with mask 0 still takes 0x200.
TEST_F(SessionFixture, FilterByIdAndMask) {
  struct Case {
    uint32_t id, mask;
    std::vector<int> expected;  // first data bytes of the frames delivered below
  };
  // Frames: 0x100 -> 1, 0x101 -> 2, 0x200 -> 3, 0x1FFFFF00 -> 4
  const Case cases[] = {
      {0x100, 0, {1, 2, 3, 4}},             // mask 0 takes everything
      {0x100, 0x1FFFFFFF, {1}},             // exact id
      {0x100, 0x1FFFFFFE, {1, 2}},          // lowest bit free
      {0x000, 0x000000FF, {1, 3, 4}},       // low byte must be 0
      {0x1FFFFF00, 0x1FFFFF00, {4}},        // high bits only
  };
  std::vector<uint32_t> handles;
  for (const Case& c : cases) handles.push_back(Open(c.id, c.mask, 16));
  Deliver({Frame(0x100, 1), Frame(0x101, 2), Frame(0x200, 3), Frame(0x1FFFFF00, 4)});
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "id 0x" << std::hex << cases[i].id << " mask 0x" << cases[i].mask);
    EXPECT_EQ(Read(handles[i], 16, StatusCode::OK), cases[i].expected);
  }
}

TEST_F(SessionFixture, UnknownOrClosedHandles) {
  EXPECT_EQ(Read(12345, 4, StatusCode::InvalidHandle), (std::vector<int>{}));
  mgr.CloseStreamSession(12345);  // ignored
  const uint32_t h = Open(0, 0, 4);
  Deliver({Frame(1, 1)});
  mgr.CloseStreamSession(h);
  EXPECT_EQ(Read(h, 4, StatusCode::InvalidHandle), (std::vector<int>{}));
  Deliver({Frame(1, 2)});  // no session left to offer to
}

TEST_F(SessionFixture, ZeroCapacityOnlyReportsOverflow) {
  const uint32_t h = Open(0, 0, 0);
  EXPECT_EQ(Read(h, 4, StatusCode::OK), (std::vector<int>{}));
  // With no slot at all, the first matching frame already counts as an overflow.
  Deliver({Frame(1, 1)});
  EXPECT_EQ(Read(h, 4, StatusCode::CanOverflowed), (std::vector<int>{}));
  EXPECT_EQ(Read(h, 4, StatusCode::OK), (std::vector<int>{}));
}

// A caller's frame count is bounded: a huge ring is refused, not allocated.
TEST_F(SessionFixture, CapacityIsBounded) {
  uint32_t handle = 7;
  EXPECT_EQ(mgr.OpenStreamSession(&handle, 0, 0, kMaxStreamSessionFrames + 1), StatusCode::InvalidParamValue);
  EXPECT_EQ(mgr.OpenStreamSession(&handle, 0, 0, UINT32_MAX), StatusCode::InvalidParamValue);
  EXPECT_EQ(handle, 7u) << "nothing is written on refusal";
  EXPECT_EQ(mgr.OpenStreamSession(&handle, 0, 0, kMaxStreamSessionFrames), StatusCode::OK);
  EXPECT_EQ(handle, 900u) << "refused opens take no handle";
}

TEST_F(SessionFixture, NullArgumentsAreRefused) {
  EXPECT_EQ(mgr.OpenStreamSession(nullptr, 0, 0, 4), StatusCode::InvalidParamValue);
  const uint32_t h = Open(0, 0, 4);
  // Still the first handle, so the refused open above used none up.
  EXPECT_EQ(h, 900u);
  Deliver({Frame(1, 1)});
  canframe_t buf[4];
  EXPECT_EQ(mgr.ReadStreamSession(h, buf, 4, nullptr), StatusCode::InvalidParamValue);
  uint32_t count = 9;
  EXPECT_EQ(mgr.ReadStreamSession(h, nullptr, 4, &count), StatusCode::InvalidParamValue);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Read(h, 4, StatusCode::OK), (std::vector<int>{1})) << "refused reads take nothing";
}

TEST_F(SessionFixture, OneFrameFeedsEveryMatchingSession) {
  const uint32_t a = Open(0x10, 0x1FFFFFFF, 4);
  const uint32_t b = Open(0, 0, 4);
  Deliver({Frame(0x10, 7), Frame(0x11, 8)});
  // Reading one session takes nothing from another: frame 7 is still there for the second.
  EXPECT_EQ(Read(a, 4, StatusCode::OK), (std::vector<int>{7}));
  EXPECT_EQ(Read(b, 4, StatusCode::OK), (std::vector<int>{7, 8}));
}

}  // namespace
