/*
 * Tests SocketCANBus on the virtual network: how a name leads to an interface, the bring-up thread
 * that Connect starts, reading, writing and polling, the status messages, and requests to the
 * adapter's driver. Connecting and bringing up are separate steps, because the bring-up runs on a
 * thread that may outlive the bus and writes a message of its own. Tests therefore wait for its
 * event, and join the threads where its last output matters. Messages are collected in MessageLog,
 * and reading that log empties it. The repeat interval of messages is tested with a clock that the
 * test moves by hand.
 */
#include "platform/can/socketcan/socketcan_bus.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "platform/time_source.h"
#include "reports/stream_capture.h"
#include "virtual_fixture.h"

namespace kyvo::vireon::platform::can {
namespace {

using test::MessageLog;
using test::TestAdapters;

// Unique ids are 32 hexadecimal digits. The first two belong to listed adapters; the third belongs
// to an interface whose adapter is missing from the list.
constexpr const char* kUid1 = "0123456789ABCDEF0F1E2D3C4B5A6978";
constexpr const char* kUid2 = "FFEEDDCCBBAA99887766554433221100";
constexpr const char* kUidNotListed = "00112233445566778899AABBCCDDEEFF";

// Waits (bounded) until a condition holds; for reactions of other threads.
template <class F>
bool Eventually(F condition) {
  return kyvo::test::WaitUntil(condition);
}

class BusTest : public test::VirtualCanFixture {
 protected:
  void SetUp() override {
    VirtualCanFixture::SetUp();
    // can0 is given no unique id and can only be reached by its interface name. can2 is the one
    // classic interface. can3 carries the id that the adapter list does not contain.
    ASSERT_GT(network.AddInterface("can0", CANFD_MTU), 0);
    ASSERT_GT(network.AddInterface("can1", CANFD_MTU, test::FoldUniqueId(kUid1)), 0);
    ASSERT_GT(network.AddInterface("can2", CAN_MTU, test::FoldUniqueId(kUid2)), 0);
    ASSERT_GT(network.AddInterface("can3", CANFD_MTU, test::FoldUniqueId(kUidNotListed)), 0);
    // Pairs each unique id with a device name. A device name is looked up here first, and the id
    // found then leads to the interface. The last entry matches no interface of this fixture.
    adapters.adapters = {{kUid1, "drive-bus"},
                         {kUid2, "a-longer-device-name"},
                         {"0000000000000000000000000000000X", "unused"}};
  }
  TestAdapters adapters;
};

TEST_F(BusTest, ConnectsByEachKindOfName) {
  struct Case {
    std::string name;
    int result;
    CANbusUIDType kind;
    const char* interface;
  };
  const std::string nonHex32 = "0123456789ABCDEF0F1E2D3C4B5A697G";
  // Lists the adapter of can2 a second time, under a name as long as a unique id but ending in G,
  // which is not a hexadecimal digit.
  adapters.adapters.push_back({kUid2, nonHex32});
  // The expected kind tells by which route the name was resolved, since several routes end at the
  // same interface. "*" leads to can1, the interface of the first adapter listed, and counts as a
  // device name. A failure leaves the kind unresolved and the interface name empty.
  const Case cases[] = {
      {"can0", 0, CANbusUIDType::InterfaceName, "can0"},
      {kUid1, 0, CANbusUIDType::UniqueId, "can1"},
      {"drive-bus", 0, CANbusUIDType::DevName, "can1"},
      {"*", 0, CANbusUIDType::DevName, "can1"},
      // 16 to 31 characters: only a device name can match.
      {"a-longer-device-name", 0, CANbusUIDType::DevName, "can2"},
      {"sixteen-char-bus", -1, CANbusUIDType::Unresolved, ""},
      // 32 characters that are not a unique id are tried as a device name.
      {nonHex32, 0, CANbusUIDType::DevName, "can2"},
      // The interface is there, but the adapter is not in the list.
      {kUidNotListed, -1, CANbusUIDType::Unresolved, ""},
      {"nosuch0", -1, CANbusUIDType::Unresolved, ""},
      {"", -1, CANbusUIDType::Unresolved, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketCANBus bus(c.name, false);
    EXPECT_EQ(c.result, bus.Connect(adapters));
    EXPECT_EQ(c.kind, bus.GetConnectionKind());
    EXPECT_EQ(c.interface, bus.GetInterfaceName());
    EXPECT_EQ(c.result == 0, bus.IsInterfacePresent());
    // The bus of the previous round has been destroyed by now, so a successful connect leaves
    // exactly one socket open.
    EXPECT_EQ(c.result == 0 ? 1u : 0u, network.OpenSocketCount()) << "a failed connect leaves no socket";
    if (c.result == 0) {
      // Waiting in each round keeps the runs of the bring-up program in the order of the cases,
      // which the check after the loop relies on.
      EXPECT_EQ(0, bus.WaitForBringUp(30000));
    }
  }
  // The bring-up program ran once per successful bind, with the bound interface.
  EXPECT_EQ((std::vector<std::string>{"can0", "can1", "can1", "can1", "can2", "can2"}), script.Runs());
  EXPECT_EQ(0u, network.OpenSocketCount());
}

TEST_F(BusTest, MessagesNameTheAdapterAndInterface) {
  {
    SocketCANBus bus(kUid1, true);
    ASSERT_EQ(0, bus.Connect(adapters));
    ASSERT_EQ(0, bus.WaitForBringUp(30000));
    // The bring-up thread's message may come later than its event, so waiting for the event is not
    // enough. Once the line is in the log, the bus's own messages can only follow it.
    ASSERT_TRUE(Eventually([] { return MessageLog::Size() == 1; }));
    // This check, not Connect, reports "Connected". The third line comes from the destructor at
    // the end of this block.
    EXPECT_TRUE(bus.CheckConnected());
  }
  auto lines = MessageLog::Take();
  // The bring-up thread uses the requested name only; the bus the long form.
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(std::make_pair(false, std::string("[vireon] CANbus Successfully Started: ") + kUid1), lines[0]);
  EXPECT_EQ(std::make_pair(false, std::string("[vireon] CANbus Connected: drive-bus (can1, ") + kUid1 + ")"),
            lines[1]);
  // The flag in the pair is true for the disconnect and false for the two messages of success.
  EXPECT_EQ(std::make_pair(true, std::string("[vireon] CANbus Disconnected: drive-bus (can1, ") + kUid1 + ")"),
            lines[2]);
}

TEST_F(BusTest, FdIsKnownOnlyAfterBringUp) {
  script.Hold();
  SocketCANBus fd("can0", false);
  SocketCANBus classic("can2", false);
  ASSERT_EQ(0, fd.Connect());
  ASSERT_EQ(0, classic.Connect());
  // IsFD has three answers: empty while the bring-up is unfinished, then true or false according
  // to the interface's MTU.
  EXPECT_FALSE(fd.IsFD().has_value());
  // The program is still held, so the wait runs out after 20 ms and returns -1.
  EXPECT_EQ(-1, fd.WaitForBringUp(20));
  script.Release();
  ASSERT_EQ(0, fd.WaitForBringUp(30000));
  ASSERT_EQ(0, classic.WaitForBringUp(30000));
  EXPECT_EQ(std::optional<bool>(true), fd.IsFD());
  EXPECT_EQ(std::optional<bool>(false), classic.IsFD());
  // A reconnect starts over: not known until its own bring-up has finished.
  script.Hold();
  // Connects the same object again without a disconnect in between; the answer known from the
  // first connection must not be carried over.
  ASSERT_EQ(0, fd.Connect());
  EXPECT_FALSE(fd.IsFD().has_value());
  script.Release();
  EXPECT_EQ(0, fd.WaitForBringUp(30000));
}

TEST_F(BusTest, FailingBringUpRunsElevenTimesAndStillFinishes) {
  // A non-zero exit status makes each run of the bring-up program fail.
  script.SetStatus(3);
  // Descriptor 2 is standard error. The line about giving up goes there and not to the message
  // sink, so it has to be captured separately.
  kyvo::test::StreamCapture errors(2);
  SocketCANBus bus("can0", true);
  ASSERT_EQ(0, bus.Connect());
  ASSERT_EQ(0, bus.WaitForBringUp(30000));
  StopBringUpThreads();  // the thread's last line is written once it is joined
  EXPECT_EQ(11u, script.Runs().size());
  // Giving up still finishes the bring-up, so FD is decided as after a success, here true for the
  // 72-byte MTU of can0.
  EXPECT_EQ(std::optional<bool>(true), bus.IsFD());
  EXPECT_EQ((std::vector<std::string>{"[vireon] CANbus Failed Bring-up: can0"}), MessageLog::TakeLines());
  // Giving up is logged once as well: the bus now sends CAN FD without a finished bring-up.
  EXPECT_NE(std::string::npos, errors.Take().find("CANbus bring-up gave up after 11 runs: can0"));

  // Neither is printed when not announcing.
  script.SetStatus(1);
  SocketCANBus quiet("can0", false);
  ASSERT_EQ(0, quiet.Connect());
  ASSERT_EQ(0, quiet.WaitForBringUp(30000));
  StopBringUpThreads();
  EXPECT_TRUE(MessageLog::Take().empty());
  EXPECT_EQ("", errors.Take());
}

TEST_F(BusTest, BringUpThreadsAreWokenFromTheirSleepAndJoined) {
  script.SetStatus(1);
  // With an hour between runs the thread can only end in time if stopping it cuts the sleep short.
  SetBringUpRetryDelay(std::chrono::hours(1));
  SocketCANBus bus("can0", false);
  ASSERT_EQ(0, bus.Connect());
  // Waits for the first run, so that the stop below meets a thread that has already run its
  // program.
  ASSERT_TRUE(Eventually([&] { return script.Runs().size() == 1; }));
  EXPECT_EQ(1u, TrackedBringUpThreads());
  // Runs on another thread so that the test can put a limit of 30 s on the join.
  auto stopped = std::async(std::launch::async, [] { StopBringUpThreads(); });
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(30))) << "the retry sleep was not cut";
  EXPECT_EQ(0u, TrackedBringUpThreads());
  // The zero time-out shows that the event is already set; without it, a caller waiting for the
  // bring-up would sit out its whole time-out.
  EXPECT_EQ(0, bus.WaitForBringUp(0)) << "a stopped bring-up still sets its event";
  // Still one run: the thread was woken to end, not to try again.
  EXPECT_EQ(1u, script.Runs().size());
}

TEST_F(BusTest, BringUpThreadOutlivesItsBus) {
  // Keeps the program running past the end of the block below, so the bus is destroyed while its
  // bring-up thread is still at work.
  script.Hold();
  {
    SocketCANBus bus("can0", false);
    ASSERT_EQ(0, bus.Connect());
    ASSERT_TRUE(Eventually([&] { return script.Runs().size() == 1; }));
  }
  // The destructor neither waits for the thread nor stops it, so the thread must not depend on the
  // bus still existing.
  EXPECT_EQ(1u, TrackedBringUpThreads());
  // Has to come before the stop, which joins the thread and would otherwise wait for a program
  // that is still held.
  script.Release();
  StopBringUpThreads();  // returns once the program ended and the thread with it
  EXPECT_EQ(0u, TrackedBringUpThreads());
}

TEST_F(BusTest, WithoutASocketNothingReadsDescriptorZero) {
  // Standard input is replaced by a pipe holding one byte; no bus call may consume it.
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe(pipeFds));
  // Keeps a copy of the real standard input so that it can be put back at the end.
  const int savedStdin = ::dup(0);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(0, ::dup2(pipeFds[0], 0));
  ASSERT_EQ(1, ::write(pipeFds[1], "x", 1));

  // Two ways to have no socket: never connected, and a connect that failed. From here until
  // standard input is restored only EXPECT is used, since a failing ASSERT would return and leave
  // the pipe in its place.
  SocketCANBus never("can0", false);
  SocketCANBus failed("nosuch0", false);
  EXPECT_EQ(-1, failed.Connect());
  for (SocketCANBus* bus : {&never, &failed}) {
    uint8_t buffer[72];
    uint64_t stamp = 7;
    // Tried without and with a wait. Neither may fall back to descriptor 0, where the byte is
    // ready to be read.
    EXPECT_EQ(-1, bus->Read(buffer, sizeof buffer, &stamp, 0));
    EXPECT_EQ(-1, bus->Read(buffer, sizeof buffer, &stamp, 2));
    EXPECT_EQ(7u, stamp);
    EXPECT_EQ(-1, bus->Write(buffer, 16));
    EXPECT_FALSE(bus->IsInterfacePresent());
    EXPECT_FALSE(bus->CheckConnected());
    EXPECT_FALSE(bus->IsUp());
    SocketCANBus* one[] = {bus};
    // With no socket to poll, the call still returns 0.
    EXPECT_EQ(0, SocketCANBus::PollReadable(2, one, 1));
  }
  // Looks for the byte without consuming it; the read that follows then checks that it is the one
  // written.
  pollfd p{0, POLLIN, 0};
  const bool stillThere = ::poll(&p, 1, 0) == 1;
  char c = 0;
  const ssize_t got = ::read(0, &c, 1);
  ::dup2(savedStdin, 0);
  ::close(savedStdin);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  EXPECT_TRUE(stillThere);
  EXPECT_EQ(1, got);
  EXPECT_EQ('x', c);
}

TEST_F(BusTest, ReadTakesTheRawHardwareStampWhenThereIsOne) {
  SocketCANBus bus("can0", false);
  ASSERT_EQ(0, bus.Connect());
  VirtualCanPeer peer(network, "can0");
  canfd_frame frame{};
  uint64_t stamp = 99;
  // An empty classic frame still arrives as a full 16-byte record. The size that Read returns
  // tells the two forms apart, and a canfd_frame buffer holds either.
  ASSERT_EQ(16, peer.Send(0x10, nullptr, 0));
  EXPECT_EQ(16, bus.Read(&frame, sizeof frame, &stamp, 100));
  EXPECT_EQ(99u, stamp) << "no hardware stamp leaves the caller's value";
  ASSERT_TRUE(network.SetHardwareStamp("can0", 5'000'123'456'789ull));
  ASSERT_EQ(72, peer.Send(0x10, nullptr, 12, true));
  EXPECT_EQ(72, bus.Read(&frame, sizeof frame, &stamp, 100));
  // Cut to whole microseconds: 5'000'123'456'789 ns becomes 5'000'123'456.
  EXPECT_EQ(5'000'123'456ull, stamp);
  EXPECT_EQ(-1, bus.Read(&frame, sizeof frame, &stamp, 0)) << "nothing waiting";
  EXPECT_EQ(-1, bus.Read(&frame, sizeof frame, &stamp, 5)) << "nothing within the time-out";
}

TEST_F(BusTest, PollReadableFindsAnyReadableBus) {
  SocketCANBus a("can0", false), b("can2", false), none("nosuch0", false);
  ASSERT_EQ(0, a.Connect());
  ASSERT_EQ(0, b.Connect());
  // Mixes a bus without a socket, a null pointer, an idle bus and the one that will get a frame,
  // so unusable entries must be skipped without hiding the others.
  SocketCANBus* buses[] = {&none, nullptr, &a, &b};
  EXPECT_EQ(0, SocketCANBus::PollReadable(0, buses, 4));
  VirtualCanPeer peer(network, "can2");
  ASSERT_EQ(16, peer.Send(1, nullptr, 0));
  // A time-out of -1 waits without limit. The result is 0 here as it was for the empty poll above,
  // so it does not say whether a bus is readable; the proof is that the call returns.
  EXPECT_EQ(0, SocketCANBus::PollReadable(-1, buses, 4)) << "returns once can2 is readable";
}

TEST_F(BusTest, WriteCountsAFullTransmitQueue) {
  SocketCANBus bus("can0", false);
  ASSERT_EQ(0, bus.Connect());
  canfd_frame frame{};
  ASSERT_TRUE(network.SetTransmitQueueFull("can0", true));
  EXPECT_EQ(-1, bus.Write(&frame, CAN_MTU));
  EXPECT_EQ(-1, bus.Write(&frame, CAN_MTU));
  ASSERT_TRUE(network.SetTransmitQueueFull("can0", false));
  EXPECT_EQ(CAN_MTU, bus.Write(&frame, CAN_MTU));
  // An interface that is down also makes the write fail, but for another reason, so the count
  // stays at 2.
  ASSERT_TRUE(network.SetUp("can0", false));
  EXPECT_EQ(-1, bus.Write(&frame, CAN_MTU));
  EXPECT_EQ(2u, bus.GetTransmitFullCount()) << "only ENOBUFS counts";
}

TEST_F(BusTest, StateChecksFollowTheInterface) {
  SocketCANBus bus("can0", false);
  ASSERT_EQ(0, bus.Connect());
  EXPECT_TRUE(bus.IsUp());
  ASSERT_TRUE(network.SetUp("can0", false));
  EXPECT_FALSE(bus.IsUp());
  // Down is not gone: the interface is still found until it is removed, and only then does
  // CheckConnected fail.
  EXPECT_TRUE(bus.IsInterfacePresent());
  EXPECT_FALSE(bus.CheckNetworkUp());
  ASSERT_TRUE(network.RemoveInterface("can0"));
  EXPECT_FALSE(bus.IsInterfacePresent());
  EXPECT_FALSE(bus.CheckConnected());
  EXPECT_TRUE(MessageLog::Take().empty()) << "a bus that does not announce prints nothing";
}

// The test clock in milliseconds. It is global because the time source is a plain function
// pointer, which cannot carry state of its own.
std::atomic<int64_t> g_nowMs{0};
int64_t FakeNowNs() { return g_nowMs.load() * 1'000'000; }

class BusMessagesTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    // Set before the clock is installed, so each test starts at the same time whatever the one
    // before did.
    g_nowMs = 1'000'000;
    vireon6::utils::SetTimeSource(&FakeNowNs);
  }
  void TearDown() override {
    // Takes the fake clock out again, so that tests of other fixtures do not run on a time that
    // stands still.
    vireon6::utils::SetTimeSource(nullptr);
    BusTest::TearDown();
  }
  static void Advance(int64_t ms) { g_nowMs += ms; }
  // The bus's own messages; the bring-up thread's come at a time of their own.
  static std::vector<std::string> Lines() {
    // Empties the log, so each call returns what was written since the last one.
    std::vector<std::string> lines = MessageLog::TakeLines();
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("[vireon] CANbus Successfully Started"); });
    return lines;
  }
};

TEST_F(BusMessagesTest, NetworkDownRepeatsEveryThreeSecondsWhileDown) {
  SocketCANBus bus("can0", true);
  ASSERT_EQ(0, bus.Connect());
  ASSERT_EQ(0, bus.WaitForBringUp(30000));
  // Drops what was logged while connecting, so the checks below start from an empty log.
  MessageLog::Take();
  EXPECT_TRUE(bus.CheckNetworkUp());
  // The second check finds the same state and adds nothing: "Network Up" is reported on a change,
  // not on each call.
  EXPECT_TRUE(bus.CheckNetworkUp());
  EXPECT_EQ((std::vector<std::string>{"[vireon] CANbus Network Up: can0"}), Lines());
  ASSERT_TRUE(network.SetUp("can0", false));
  EXPECT_FALSE(bus.CheckNetworkUp());
  EXPECT_EQ((std::vector<std::string>{"[vireon] CANbus Network Down: can0"}), Lines());
  EXPECT_FALSE(bus.CheckNetworkUp());
  // One millisecond short of the interval stays silent; with the next one, 2999 + 1 = 3000, the
  // message is due.
  Advance(2999);
  EXPECT_FALSE(bus.CheckNetworkUp());
  EXPECT_TRUE(Lines().empty());
  Advance(1);
  EXPECT_FALSE(bus.CheckNetworkUp());
  EXPECT_EQ((std::vector<std::string>{"[vireon] CANbus Network Down: can0"}), Lines());
  ASSERT_TRUE(network.SetUp("can0", true));
  EXPECT_TRUE(bus.CheckNetworkUp());
  ASSERT_TRUE(network.SetUp("can0", false));
  // No time has passed since the last "Network Down", yet it is printed again, because the
  // interface was seen up in between.
  EXPECT_FALSE(bus.CheckNetworkUp()) << "a change from up is reported at once";
  EXPECT_EQ((std::vector<std::string>{"[vireon] CANbus Network Up: can0", "[vireon] CANbus Network Down: can0"}),
            Lines());
}

TEST_F(BusMessagesTest, UnpluggedBusSaysDisconnectedOnceThenFailedToConnectEveryThreeSeconds) {
  {
    SocketCANBus bus("can0", true);
    ASSERT_EQ(0, bus.Connect());
    ASSERT_EQ(0, bus.WaitForBringUp(30000));
    MessageLog::Take();
    EXPECT_TRUE(bus.CheckConnected());
    EXPECT_TRUE(bus.CheckConnected());
    EXPECT_EQ((std::vector<std::string>{"[vireon] CANbus Connected: can0"}), Lines());
    ASSERT_TRUE(network.RemoveInterface("can0"));
    EXPECT_FALSE(bus.CheckConnected());
    EXPECT_EQ((std::vector<std::string>{"[vireon] CANbus Disconnected: can0"}), Lines());
    // The first "Failed to Connect" comes 3000 ms after "Disconnected", and each later one 3000 ms
    // after the one before, so every message starts the interval anew.
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      Advance(2999);
      EXPECT_FALSE(bus.CheckConnected());
      EXPECT_TRUE(Lines().empty());
      Advance(1);
      EXPECT_FALSE(bus.CheckConnected());
      EXPECT_EQ((std::vector<std::string>{"[vireon] CANbus Failed to Connect: can0"}), Lines());
    }
    // Replugged and reconnected: "Connected" again, and "Network Up" again after a loss.
    ASSERT_GT(network.AddInterface("can0"), 0);
    // Reconnects the same object, which must forget that it reported a loss.
    ASSERT_EQ(0, bus.Connect());
    EXPECT_TRUE(bus.CheckConnected());
    EXPECT_TRUE(bus.CheckNetworkUp());
    ASSERT_EQ(0, bus.WaitForBringUp(30000));
    auto lines = Lines();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "[vireon] CANbus Connected: can0"));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "[vireon] CANbus Network Up: can0"));
  }
  // The bus was connected when it was destroyed, so the destructor reports the end of the
  // connection.
  EXPECT_EQ((std::vector<std::string>{"[vireon] CANbus Disconnected: can0"}), Lines()) << "from the destructor";

  // A bus that does not announce says nothing, neither while connected nor after.
  {
    SocketCANBus quiet("can0", false);
    ASSERT_EQ(0, quiet.Connect());
    ASSERT_EQ(0, quiet.WaitForBringUp(30000));
    EXPECT_TRUE(quiet.CheckConnected());
    ASSERT_TRUE(network.RemoveInterface("can0"));
    EXPECT_FALSE(quiet.CheckConnected());
    EXPECT_FALSE(quiet.CheckNetworkUp());
  }
  EXPECT_TRUE(Lines().empty());
}

TEST_F(BusTest, AdapterTransactionJudgesTheReply) {
  // Describes what the simulated driver puts into the reply and what the bus must make of it. In
  // flags, 1 means that sending failed and 2 that receiving failed.
  struct Case {
    const char* what;
    uint8_t flags;
    uint16_t replySize;
    bool marker;
    uint16_t declared;
    int handlerError;
    int result;
    uint32_t replyLength;
  };
  // A failed request (-2007) is told apart from errors the adapter reports. Of those, a failed
  // send (-2008) outranks a failed receive (-2009) and a missing marker (-2010). A failure can
  // still come with a reply length, as in "send failed with a good reply". A declared length of 60
  // is cut to the 32 of the size field.
  const Case cases[] = {
      {"good reply", 0, 20, true, 16, 0, 0, 16},
      {"declared longer than the buffer size field", 0, 40, true, 60, 0, 0, 32},
      {"send failed with a good reply", 1, 20, true, 16, 0, -2008, 16},
      {"send and receive failed", 3, 20, true, 16, 0, -2008, 0},
      {"receive failed", 2, 20, true, 16, 0, -2009, 0},
      {"no marker", 0, 20, false, 16, 0, -2010, 0},
      {"no marker, send failed", 1, 20, false, 16, 0, -2008, 0},
      {"reply size too small", 0, 3, true, 16, 0, -2010, 0},
      {"shorter than it declares", 0, 10, true, 16, 0, -2010, 16},
      {"request failed", 0, 20, true, 16, EIO, -2007, 16},
  };
  SocketCANBus bus(kUid1, false);
  ASSERT_EQ(0, bus.Connect(adapters));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    network.SetPrivateRequestHandler("can1", [&c](unsigned long request, void* data) {
      // Answers this one private request and refuses others; what the handler returns is an errno
      // value, with 0 for success.
      if (request != SIOCDEVPRIVATE + 2) return EINVAL;
      auto* b = static_cast<uint8_t*>(data);
      // The reply overwrites the request in the same buffer: size at offset 0, flags at 4, the two
      // marker bytes at 6 and the declared length at 8.
      std::memcpy(b, &c.replySize, 2);
      b[4] = c.flags;
      b[6] = b[7] = c.marker ? 0xAA : 0x00;
      std::memcpy(b + 8, &c.declared, 2);
      return c.handlerError;
    });
    uint8_t buffer[64] = {};
    // The first two bytes tell how much the caller offers, here less than the 64 bytes it really
    // has, so the cut to 32 can be seen.
    const uint16_t size = 32;
    std::memcpy(buffer, &size, 2);
    // A value no case expects, so the zeros in the table must have been written by the call.
    uint32_t replyLength = 12345;
    EXPECT_EQ(c.result, static_cast<int>(bus.AdapterTransaction(buffer, sizeof buffer, &replyLength)));
    EXPECT_EQ(c.replyLength, replyLength);
  }
  // The size field must fit the buffer the caller actually has.
  uint8_t small[16] = {};
  const uint16_t tooBig = 200;
  std::memcpy(small, &tooBig, 2);
  uint32_t replyLength = 0;
  // 200 bytes are claimed in a buffer of 16. A null buffer or a null length pointer gives the same
  // result.
  EXPECT_EQ(-1002, static_cast<int>(bus.AdapterTransaction(small, sizeof small, &replyLength)));
  EXPECT_EQ(-1002, static_cast<int>(bus.AdapterTransaction(nullptr, 64, &replyLength)));
  EXPECT_EQ(-1002, static_cast<int>(bus.AdapterTransaction(small, sizeof small, nullptr)));
}

TEST_F(BusTest, BusUtilizationFromTheAdapterDriver) {
  SocketCANBus bus("can0", false);
  ASSERT_EQ(0, bus.Connect());
  // An unanswered request reads as 0, which cannot be told from an idle bus.
  EXPECT_EQ(0, bus.GetBusUtilization()) << "a driver that does not know the request";
  network.SetPrivateRequestHandler("can0", [](unsigned long request, void* data) {
    if (request != SIOCDEVPRIVATE + 3) return EINVAL;
    *static_cast<uint8_t*>(data) = 37;
    return 0;
  });
  EXPECT_EQ(37, bus.GetBusUtilization());
}

// The kernel here has no CAN: the real path fails cleanly.
TEST(BusOnThisKernel, OpenAndConnectFailWithoutHarm) {
  // A null pointer selects the real system calls. This test has no fixture, so it installs its own
  // message sink and clears out what earlier tests may have left in the log.
  SelectOsCalls(nullptr);
  SetBusMessageSink(&MessageLog::Record);
  MessageLog::Take();
  {
    SocketCANBus bus("can0", false);
    // Cleared so that the value checked next must come from Open. EAFNOSUPPORT holds only where
    // the kernel lacks the CAN address family.
    errno = 0;
    EXPECT_EQ(-1, bus.Open());
    EXPECT_EQ(EAFNOSUPPORT, errno);
    EXPECT_EQ(-1, bus.Connect());
    EXPECT_EQ(CANbusUIDType::Unresolved, bus.GetConnectionKind());
    EXPECT_FALSE(bus.CheckConnected());
    EXPECT_FALSE(bus.CheckNetworkUp());
    EXPECT_FALSE(bus.IsFD().has_value());
    uint8_t buffer[72];
    EXPECT_EQ(-1, bus.Read(buffer, sizeof buffer, nullptr, 1));
    EXPECT_TRUE(MessageLog::Take().empty());
    // Announcing can be switched on later. The next check then reports at once, and as "Failed to
    // Connect", because there never was a connection to lose.
    bus.SetAnnounce(true);
    EXPECT_FALSE(bus.CheckConnected());
  }
  // Exactly one line, read after the block has ended: the destructor of a bus that never connected
  // adds no "Disconnected".
  EXPECT_EQ((std::vector<std::string>{"[vireon] CANbus Failed to Connect: can0"}), MessageLog::TakeLines());
  // A failed connect must not have started a bring-up thread.
  EXPECT_EQ(0u, TrackedBringUpThreads());
  SetBusMessageSink(nullptr);
}

}  // namespace
}  // namespace kyvo::vireon::platform::can
