/*
 * Drives the CANDriver singleton's receive, send and status calls through SocketCANBus objects on
 * a virtual CAN network, with a VirtualCanPeer at the other end of the bus. The fixture supplies
 * that network and a scripted bring-up program, which a test can hold back to keep a bus in the
 * state between connecting and finished bring-up. That state matters because it decides whether a
 * frame leaves in classic or FD form. Results are compared as plain integers: 0 is success, 1
 * means nothing was received, and negative values are failures.
 */
#include "platform/can/socketcan/can_driver.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/can/socketcan/bus_messages.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "platform/time_source.h"
#include "support/alloc_counter.h"
#include "support/forwarding_os_calls.h"
#include "virtual_fixture.h"

namespace kyvo::vireon::platform::can {
namespace {

// Gives each test two interfaces that differ in MTU, 72 bytes on can0 and 16 on can1; a bus sends
// FD after its bring-up on the first and stays classic on the second.
class DriverTest : public test::VirtualCanFixture {
 protected:
  void SetUp() override {
    VirtualCanFixture::SetUp();
    ASSERT_GT(network.AddInterface("can0", CANFD_MTU), 0);
    ASSERT_GT(network.AddInterface("can1", CAN_MTU), 0);
  }
  // A connected bus whose bring-up has finished.
  std::unique_ptr<SocketCANBus> BroughtUp(const char* name) {
    // EXPECT is used because ASSERT can only return from a void function. A bus that failed to
    // connect is therefore still handed back, and the test goes on with it.
    auto bus = std::make_unique<SocketCANBus>(name, false);
    EXPECT_EQ(0, bus->Connect());
    EXPECT_EQ(0, bus->WaitForBringUp(30000));
    return bus;
  }
  // One process-wide object, so whatever it keeps is shared by the tests that run in the same
  // process.
  CANDriver& driver = CANDriver::GetInstance();
};

TEST_F(DriverTest, PeerFramesArriveWithKindLengthAndStamps) {
  auto bus = BroughtUp("can0");
  VirtualCanPeer peer(network, "can0");
  const uint8_t payload[64] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
  // Send returns the size of the record written, which shows its form: 16 for a classic frame, 72
  // for an FD frame whatever the payload length. The two trailing flags select FD and bit rate
  // switching.
  ASSERT_EQ(16, peer.Send(0x1ABCDEF, payload, 8));
  ASSERT_EQ(72, peer.Send(0x123, payload, 12, true, false));
  // Set after the first two sends, so only the third frame carries a hardware stamp.
  ASSERT_TRUE(network.SetHardwareStamp("can0", 42'000'005'999ull));
  ASSERT_EQ(72, peer.Send(0x7FF, payload, 64, true, true));

  canframe_t frames[16];
  // Fills the buffers with ones so that the zeros expected past each frame's length must have been
  // written by the driver.
  for (canframe_t& f : frames) std::memset(f.data, 0xFF, sizeof f.data);
  uint32_t count = 0;
  // Taken after the frames were sent, so the receive stamps must come from the receive call and
  // not from the time of sending. Both bounds are cut to whole microseconds like the stamps.
  const uint64_t before = static_cast<uint64_t>(vireon6::utils::GetTimeNs()) / 1000;
  ASSERT_EQ(0, static_cast<int>(driver.ReceiveFrames(frames, 16, &count, 100, bus.get())));
  const uint64_t after = static_cast<uint64_t>(vireon6::utils::GetTimeNs()) / 1000;
  ASSERT_EQ(3u, count);

  struct Expected {
    uint32_t arbId;
    uint32_t kind;
    uint8_t len;
  };
  // In the kind field, 1 stands for FD and 2 for bit rate switching: the classic frame gives 0, FD
  // alone 1, and FD with switching 1 + 2 = 3.
  const Expected expected[] = {{0x1ABCDEF, 0, 8}, {0x123, 1, 12}, {0x7FF, 3, 64}};
  for (uint32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].arbId, frames[i].arbId);
    EXPECT_EQ(expected[i].kind, frames[i].kind);
    EXPECT_EQ(expected[i].len, frames[i].len);
    EXPECT_EQ(0, std::memcmp(frames[i].data, payload, frames[i].len));
    for (size_t b = frames[i].len; b < sizeof frames[i].data; ++b) {
      ASSERT_EQ(0, frames[i].data[b]) << "byte " << b << " past the received length";
    }
    EXPECT_GE(frames[i].rxTimestampUs, before);
    EXPECT_LE(frames[i].rxTimestampUs, after);
  }
  // Without a hardware stamp the receive time stands in; with one it is the raw stamp.
  EXPECT_EQ(frames[0].rxTimestampUs, frames[0].hwTimestampUs);
  EXPECT_EQ(frames[1].rxTimestampUs, frames[1].hwTimestampUs);
  // Nanoseconds are truncated, not rounded: 42'000'005'999 / 1000 gives 42'000'005.
  EXPECT_EQ(42'000'005u, frames[2].hwTimestampUs);
}

TEST_F(DriverTest, ReceiveWaitsOnlyForTheFirstFrameAndDrainsUpToCapacity) {
  auto bus = BroughtUp("can0");
  VirtualCanPeer peer(network, "can0");
  canframe_t frames[16];
  uint32_t count = 99;
  // Nothing arrives within 5 ms, so the result is 1, and the stale 99 in the count must be
  // overwritten with 0.
  EXPECT_EQ(1, static_cast<int>(driver.ReceiveFrames(frames, 16, &count, 5, bus.get())));
  EXPECT_EQ(0u, count);
  for (uint8_t i = 0; i < 3; ++i) ASSERT_EQ(16, peer.Send(i, &i, 1));
  // Ids 0, 1 and 2 are waiting. Capacity 2 takes the first two, and the third stays queued for the
  // next call, which finds id 2 in its first slot.
  EXPECT_EQ(0, static_cast<int>(driver.ReceiveFrames(frames, 2, &count, 0, bus.get())));
  EXPECT_EQ(2u, count);
  EXPECT_EQ(0, static_cast<int>(driver.ReceiveFrames(frames, 16, &count, 0, bus.get())));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(2u, frames[0].arbId);
  // No room for frames counts as success with a count of 0, unlike an empty queue, which gives 1.
  EXPECT_EQ(0, static_cast<int>(driver.ReceiveFrames(frames, 0, &count, 0, bus.get())));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(-1, static_cast<int>(driver.ReceiveFrames(frames, 16, &count, 0, nullptr)));
  EXPECT_EQ(16, driver.GetReceiveBatchSize());
  EXPECT_EQ(&driver, &CANDriver::GetInstance());

  // Nothing on the frame path allocates.
  ASSERT_EQ(16, peer.Send(1, nullptr, 0));
  const uint8_t data[8] = {};
  // The frame to receive and the data to send are prepared before counting starts, so the count
  // covers the two driver calls and not the peer's work.
  kyvo::test::AllocationScope allocations;
  EXPECT_EQ(0, static_cast<int>(driver.ReceiveFrames(frames, 16, &count, 0, bus.get())));
  EXPECT_EQ(0, static_cast<int>(driver.SendFrame(1, data, 8, bus.get())));
  EXPECT_EQ(0u, allocations.Count());
}

// A remote request carries a length but no data: taken as a data frame it would replace the
// device's last frame of that id with zeros.
TEST_F(DriverTest, RemoteRequestsAreNotTakenAsDataFrames) {
  auto bus = BroughtUp("can0");
  VirtualCanPeer peer(network, "can0");
  const uint8_t payload[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(16, peer.Send(0x2041801, payload, 8));
  can_frame remote{};
  // Uses the id of the data frame sent just before, with length 8 and zeroed data. Were it let
  // through, it would show up as a second frame of that id, and the count would be 3.
  remote.can_id = 0x2041801 | CAN_EFF_FLAG | CAN_RTR_FLAG;
  remote.len = 8;
  ASSERT_EQ(16, network.Send(peer.fd(), &remote, sizeof remote, 0));
  ASSERT_EQ(16, peer.Send(0x2041802, payload, 2));

  canframe_t frames[16];
  uint32_t count = 0;
  ASSERT_EQ(0, static_cast<int>(driver.ReceiveFrames(frames, 16, &count, 100, bus.get())));
  ASSERT_EQ(2u, count);
  EXPECT_EQ(0x2041801u, frames[0].arbId);
  EXPECT_EQ(0x2041802u, frames[1].arbId);
  EXPECT_EQ(0, std::memcmp(frames[1].data, payload, 2));

  // A batch of only remote requests delivers nothing and reads no further than its capacity.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(16, network.Send(peer.fd(), &remote, sizeof remote, 0));
  // The requests that are read get dropped, so the result is 1, just as after a time-out, although
  // the socket was not empty. Any request still queued is skipped by the later receive, which
  // returns the data frame alone.
  EXPECT_EQ(1, static_cast<int>(driver.ReceiveFrames(frames, 2, &count, 0, bus.get())));
  EXPECT_EQ(0u, count);
  ASSERT_EQ(16, peer.Send(0x2041803, payload, 1));
  EXPECT_EQ(0, static_cast<int>(driver.ReceiveFrames(frames, 16, &count, 0, bus.get())));
  ASSERT_EQ(1u, count);
  EXPECT_EQ(0x2041803u, frames[0].arbId);
}

TEST_F(DriverTest, ClassicBeforeBringUpAndFdWithBitRateSwitchingAfter) {
  // Holding the bring-up program keeps the bus in its early state for as long as the first half
  // needs; otherwise the first send could already be FD.
  script.Hold();
  SocketCANBus bus("can0", false);
  ASSERT_EQ(0, bus.Connect());
  VirtualCanPeer peer(network, "can0");
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  canfd_frame got{};
  ASSERT_EQ(0, static_cast<int>(driver.SendFrame(0x123, data, 8, &bus)));
  ASSERT_EQ(CAN_MTU, peer.Receive(got, 100));
  EXPECT_EQ(0x123u | CAN_EFF_FLAG, got.can_id) << "always an extended id";
  EXPECT_EQ(8, got.len);
  EXPECT_EQ(0, std::memcmp(got.data, data, 8));

  script.Release();
  ASSERT_EQ(0, bus.WaitForBringUp(30000));
  // The same 8 bytes would still fit a classic frame. The form follows the state of the bus, not
  // the length of the data.
  ASSERT_EQ(0, static_cast<int>(driver.SendFrame(0x123, data, 8, &bus)));
  ASSERT_EQ(CANFD_MTU, peer.Receive(got, 100));
  EXPECT_EQ(0x123u | CAN_EFF_FLAG, got.can_id);
  // Compared for equality, so the driver may set no flag besides bit rate switching.
  EXPECT_EQ(CANFD_BRS, got.flags);
  EXPECT_EQ(8, got.len);

  // A classic interface stays classic after its bring-up.
  auto classic = BroughtUp("can1");
  VirtualCanPeer classicPeer(network, "can1");
  ASSERT_EQ(0, static_cast<int>(driver.SendFrame(0x5, data, 3, classic.get())));
  EXPECT_EQ(CAN_MTU, classicPeer.Receive(got, 100));
}

// Lengths are checked before anything is copied: the data buffers here are only as long
// as the valid cases need, so a copy of a refused length would overrun them.
TEST_F(DriverTest, OversizedLengthsAreRefusedBeforeAnyCopy) {
  script.Hold();
  SocketCANBus early("can0", false);
  ASSERT_EQ(0, early.Connect());
  VirtualCanPeer peer(network, "can0");
  struct Case {
    const char* what;
    bool broughtUp;
    uint8_t length;
    int result;
  };
  // The order matters: all cases run on one bus and a finished bring-up is not undone, so the
  // classic cases must come before the first FD case. The limits are 8 and 64 bytes, each tried at
  // the limit and one above it, and 255 is the largest value the length type holds.
  const Case cases[] = {
      {"classic 8", false, 8, 0},       {"classic 9", false, 9, -1002},     {"classic 64", false, 64, -1002},
      {"classic 255", false, 255, -1002}, {"FD 64", true, 64, 0},         {"FD 65", true, 65, -1002},
      {"FD 255", true, 255, -1002},     {"FD 0", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.broughtUp) {
      script.Release();
      ASSERT_EQ(0, early.WaitForBringUp(30000));
    }
    // An accepted case gets exactly its length; a refused one gets the largest valid size. For "FD
    // 65" that is 64 bytes, so copying 65 would read past the end of the heap block.
    const size_t size = c.result == 0 ? c.length : (c.broughtUp ? 64 : 8);
    std::vector<uint8_t> data(size, 0x5A);
    EXPECT_EQ(c.result, static_cast<int>(driver.SendFrame(0x10, data.data(), c.length, &early)));
    canfd_frame got{};
    // The zero time-out expects an accepted frame to be there as soon as SendFrame returns, and a
    // refused one to have left nothing behind.
    EXPECT_EQ(c.result == 0, peer.Receive(got, 0) > 0);
  }
  // Null data with a non-zero length is refused like a bad length, while a missing bus has its own
  // result, -1.
  EXPECT_EQ(-1002, static_cast<int>(driver.SendFrame(0x10, nullptr, 4, &early)));
  EXPECT_EQ(-1, static_cast<int>(driver.SendFrame(0x10, nullptr, 0, nullptr)));
}

TEST_F(DriverTest, FullTransmitQueueIsCountedAndReported) {
  auto bus = BroughtUp("can0");
  VirtualCanNetwork::LinkInfo link;
  // The transmit error count comes first, so status must report 5 transmit and 6 receive errors;
  // swapped fields would show.
  link.errorCounters = {5, 6};
  link.statistics.bus_off = 3;
  ASSERT_TRUE(network.SetLinkInfo("can0", link));
  ASSERT_TRUE(network.SetTransmitQueueFull("can0", true));
  const uint8_t data[1] = {0};
  EXPECT_EQ(-1, static_cast<int>(driver.SendFrame(1, data, 1, bus.get())));
  EXPECT_EQ(-1, static_cast<int>(driver.SendFrame(1, data, 1, bus.get())));

  float utilization = -1;
  uint32_t busOff = 0, txFull = 0, rxErrors = 0, txErrors = 0;
  int status = 99;
  EXPECT_EQ(0, static_cast<int>(driver.GetStatus(utilization, busOff, txFull, rxErrors, txErrors, status, bus.get())));
  EXPECT_EQ(0, status);
  EXPECT_EQ(0.0f, utilization) << "the driver does not answer the utilisation request";
  EXPECT_EQ(3u, busOff);
  EXPECT_EQ(2u, txFull);
  EXPECT_EQ(6u, rxErrors);
  EXPECT_EQ(5u, txErrors);

  network.SetPrivateRequestHandler("can0", [](unsigned long, void* data) {
    *static_cast<uint8_t*>(data) = 50;
    return 0;
  });
  EXPECT_EQ(0, static_cast<int>(driver.GetStatus(utilization, busOff, txFull, rxErrors, txErrors, status, bus.get())));
  EXPECT_FLOAT_EQ(0.5f, utilization);
}

TEST_F(DriverTest, StatusFailuresLeaveTheCountersUnwritten) {
  auto bus = BroughtUp("can0");
  // The interface still exists but now answers as a link that is not CAN, so the counter queries
  // fail while the bus stays connected.
  ASSERT_TRUE(network.SetLinkInfo("can0", VirtualCanNetwork::LinkInfo{false}));
  float utilization = -1;
  uint32_t busOff = 7, txFull = 7, rxErrors = 7, txErrors = 7;
  int status = 99;
  EXPECT_EQ(-1, static_cast<int>(driver.GetStatus(utilization, busOff, txFull, rxErrors, txErrors, status, bus.get())));
  EXPECT_EQ(-1, status);
  EXPECT_EQ(0.0f, utilization) << "written all the same";
  EXPECT_EQ(7u, busOff);
  EXPECT_EQ(7u, txFull);
  EXPECT_EQ(7u, rxErrors);
  EXPECT_EQ(7u, txErrors);

  // No bus: a defined failure, -1 in the status and as the result.
  utilization = -1;
  status = 99;
  EXPECT_EQ(-1, static_cast<int>(driver.GetStatus(utilization, busOff, txFull, rxErrors, txErrors, status, nullptr)));
  EXPECT_EQ(-1, status);
  // Without a bus the utilisation keeps the caller's value, whereas the failed query above had
  // already set it to 0.
  EXPECT_EQ(-1.0f, utilization);
  EXPECT_EQ(7u, busOff);
}

// Forwards to the virtual network but lets every send take one byte less than asked.
class ShortWrites final : public kyvo::test::ForwardingOsCalls {
 public:
  using ForwardingOsCalls::ForwardingOsCalls;
  // The whole frame still reaches the virtual network; only the reported count is short, for
  // example 15 instead of 16. Failures pass through unchanged.
  ssize_t Send(int fd, const void* d, size_t n, int f) override {
    const ssize_t sent = ForwardingOsCalls::Send(fd, d, n, f);
    return sent > 0 ? sent - 1 : sent;
  }
};

TEST_F(DriverTest, AShortWriteIsAFailure) {
  ShortWrites shortWrites(network);
  // Selected before the bus is made, so that its sends go through the short-writing layer.
  SelectOsCalls(&shortWrites);
  SocketCANBus bus("can0", false);
  ASSERT_EQ(0, bus.Connect());
  const uint8_t data[8] = {};
  EXPECT_EQ(-1, static_cast<int>(driver.SendFrame(1, data, 8, &bus)));
  ASSERT_EQ(0, bus.WaitForBringUp(30000));
  EXPECT_EQ(-1, static_cast<int>(driver.SendFrame(1, data, 8, &bus)));
  // Puts the fixture's network back, because shortWrites is a local object and must not stay
  // selected after this test returns.
  SelectOsCalls(&network);
}

TEST_F(DriverTest, UnconnectedBusWaitsItsTimeOutAndReadsNothing) {
  SocketCANBus bus("nosuch0", false);
  EXPECT_EQ(-1, bus.Connect());
  canframe_t frames[16];
  uint32_t count = 5;
  // A bus without a socket behaves like a silent one, with result 1 and a count of 0, while a null
  // bus gives -1. Sending on it does fail.
  EXPECT_EQ(1, static_cast<int>(driver.ReceiveFrames(frames, 16, &count, 2, &bus)));
  EXPECT_EQ(0u, count);
  const uint8_t data[8] = {};
  EXPECT_EQ(-1, static_cast<int>(driver.SendFrame(1, data, 8, &bus)));
}

}  // namespace
}  // namespace kyvo::vireon::platform::can
