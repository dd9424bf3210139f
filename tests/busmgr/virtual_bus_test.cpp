#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"
#include "platform/can/socketcan/bring_up.h"
#include "platform/can/socketcan/can_driver.h"
#include "platform/can/socketcan/socketcan_bus.h"
#include "platform/can/socketcan/virtual_can.h"
#include "support/forwarding_os_calls.h"
#include "support/virtual_can_fixture.h"

namespace {

using namespace std::chrono_literals;
using kyvo::test::FakeCANDriver;
using kyvo::test::StandInBus;
using kyvo::vireon::StatusCode;
using namespace kyvo::vireon::platform::can;

// A bus manager over the SocketCAN driver and a bus on the virtual CAN network, with a
// peer socket on the same interface playing the devices.
class VirtualBusFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    mgr.reset();
    virtualBus.reset();
  }
  void Open(int mtu) {
    virtualBus.emplace("vcan0", mtu);
    ASSERT_TRUE(virtualBus->ok()) << virtualBus->failure();
    mgr = std::make_unique<BusMgr>(std::move(virtualBus->bus), &CANDriver::GetInstance());
    peer = virtualBus->peer.get();
  }
  // Bounded wait until the latest-frame table holds a frame of the id with this first byte.
  bool WaitStored(uint32_t arbId, uint8_t first, canframe_t& out) {
    return kyvo::test::WaitUntil(
        [&] { return mgr->ReceiveMessage(arbId, out) == StatusCode::OK && out.data[0] == first; });
  }

  std::optional<kyvo::test::VirtualCanBus> virtualBus;
  std::unique_ptr<BusMgr> mgr;
  VirtualCanPeer* peer = nullptr;
};

TEST_F(VirtualBusFixture, PeerFramesReachTablesAndSessions) {
  Open(CANFD_MTU);
  uint32_t handle = 0;
  ASSERT_EQ(mgr->OpenStreamSession(&handle, 0x2040000, 0x1FFFFFC0, 32), StatusCode::OK);
  const uint8_t data[12] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  ASSERT_GT(peer->Send(0x2040001, data, 12, true, true), 0);
  ASSERT_GT(peer->Send(0x0000055, data, 3), 0);

  canframe_t got{};
  ASSERT_TRUE(WaitStored(0x2040001, 7, got));
  EXPECT_EQ(got.len, 12);
  EXPECT_EQ(got.kind, static_cast<uint32_t>(CANFrameKind::FDBitRateSwitch));
  EXPECT_NE(got.rxTimestampUs, 0u);
  ASSERT_TRUE(WaitStored(0x55, 7, got));
  EXPECT_EQ(got.kind, static_cast<uint32_t>(CANFrameKind::Classic));

  canframe_t frames[32];
  uint32_t count = 0;
  EXPECT_EQ(mgr->ReadStreamSession(handle, frames, 32, &count), StatusCode::OK);
  ASSERT_EQ(count, 1u) << "only the id under the mask";
  EXPECT_EQ(frames[0].arbId, 0x2040001u);
}

TEST_F(VirtualBusFixture, PeriodicFrameReachesThePeerAsCanFd) {
  Open(CANFD_MTU);
  uint8_t data[20] = {};
  for (uint8_t i = 0; i < 20; ++i) data[i] = i;
  ASSERT_EQ(mgr->SendPeriodicMessage(0x1234, data, 20, 5), StatusCode::OK);
  for (int n = 0; n < 3; ++n) {
    canfd_frame record{};
    ASSERT_EQ(peer->Receive(record, 2000), static_cast<ssize_t>(CANFD_MTU));
    EXPECT_EQ(record.can_id, 0x1234u | CAN_EFF_FLAG);
    EXPECT_EQ(record.len, 20);
    EXPECT_EQ(record.data[19], 19);
    EXPECT_TRUE(record.flags & CANFD_BRS);
  }
  ASSERT_EQ(mgr->StopPeriodicMessage(0x1234), StatusCode::OK);
}

TEST_F(VirtualBusFixture, ClassicBusTakesOnlyEightBytePeriodicPayloads) {
  Open(CAN_MTU);
  const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(mgr->SendPeriodicMessage(0x77, data, 12, 5), StatusCode::InvalidSize);
  EXPECT_TRUE(mgr->GetPeriodicMessages().empty());
  ASSERT_EQ(mgr->SendPeriodicMessage(0x77, data, 8, 5), StatusCode::OK);
  canfd_frame record{};
  ASSERT_EQ(peer->Receive(record, 2000), static_cast<ssize_t>(CAN_MTU));
  EXPECT_EQ(record.can_id, 0x77u | CAN_EFF_FLAG);
  EXPECT_EQ(record.len, 8);
}

// Forwards to the virtual network, but every read fails with EIO, as on a socket whose driver
// keeps an error set: the socket stays readable and no read takes anything from it.
class FailingReads final : public kyvo::test::ForwardingOsCalls {
 public:
  using ForwardingOsCalls::ForwardingOsCalls;
  ssize_t RecvMsg(int, msghdr*, int) override {
    reads.fetch_add(1);
    errno = EIO;
    return -1;
  }

  std::atomic<uint64_t> reads{0};
};

// The CPU time in seconds that the process's thread named `name` has used; -1 when there is none.
double ThreadCpuSeconds(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream statFile(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The fields after the name in parentheses (which may hold blanks): utime and stime are the
    // 12th and 13th of them.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 11; ++i) rest >> field;
    unsigned long long user = 0, system = 0;
    rest >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return -1.0;
}

// A socket that reads as readable while every read fails at once: the receive thread backs off
// about a millisecond after each failed read instead of spinning on it, so it takes at most a
// few percent of a core (it took a whole one at half a million reads a second).
TEST(ReceiveThreadOnFailingReads, BacksOffAfterEachFailedRead) {
  kyvo::test::VirtualCanBus virtualBus("vcan0", CANFD_MTU);
  ASSERT_TRUE(virtualBus.ok()) << virtualBus.failure();
  FailingReads failing(virtualBus.network());
  SelectOsCalls(&failing);
  auto bus = std::make_unique<SocketCANBus>("vcan0", false);
  const int connected = bus->Connect();
  SelectOsCalls(&virtualBus.network());
  ASSERT_EQ(connected, 0);
  ASSERT_EQ(bus->WaitForBringUp(30000), 0);
  const uint8_t data[8] = {1};
  ASSERT_GT(virtualBus.peer->Send(0x123, data, 8), 0) << "a frame waits on the socket, unread";

  auto mgr = std::make_unique<BusMgr>(std::move(bus), &CANDriver::GetInstance());
  ASSERT_TRUE(kyvo::test::WaitUntil([&] { return failing.reads.load() > 0; }));
  const double cpuBefore = ThreadCpuSeconds("KYVO:Rx:vcan0");
  ASSERT_GE(cpuBefore, 0.0) << "the receive thread runs";
  const uint64_t readsBefore = failing.reads.load();
  const auto start = std::chrono::steady_clock::now();
  // A second at least, and until the thread has read again (a loaded machine may hold it back
  // longer): the bounds below are taken against the time the thread actually had.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(kyvo::test::WaitUntil([&] { return failing.reads.load() > readsBefore; })) << "the thread still tries";
  const uint64_t reads = failing.reads.load() - readsBefore;
  const double cpu = ThreadCpuSeconds("KYVO:Rx:vcan0") - cpuBefore;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  mgr.reset();

  // Each failed read is followed by at least a millisecond's sleep.
  EXPECT_LE(static_cast<double>(reads), seconds * 1000.0 + 20) << reads << " reads in " << seconds << " s";
  // Generous for a loaded machine and the sanitizers' cost: a spinning thread takes the whole core.
  EXPECT_LE(cpu, 0.2 * seconds) << cpu << " s of CPU in " << seconds << " s";
  std::printf("failing reads: %llu reads, %.3f s of CPU in %.3f s\n", static_cast<unsigned long long>(reads), cpu,
              seconds);
}

// A bus whose bring-up has not finished writes classic frames, so it takes no payload
// over 8 bytes either.
TEST(BusFdState, BusNotBroughtUpIsClassic) {
  FakeCANDriver driver;
  BusMgr mgr{StandInBus(), &driver};
  const uint8_t data[9] = {};
  EXPECT_EQ(mgr.SendPeriodicMessage(0x1, data, 9, 10), StatusCode::InvalidSize);
  EXPECT_EQ(mgr.SendPeriodicMessage(0x1, data, 8, 10), StatusCode::OK);
  BusMgr busless{BusMgr::NoBus(), &driver};
  EXPECT_EQ(busless.SendPeriodicMessage(0x1, data, 9, 10), StatusCode::InvalidSize);
}

}  // namespace
