// ISO 15765-2 transfers end to end: the transport drives the real bus stack (hardware
// dispatcher, bus manager, SocketCAN bus) on the virtual CAN network, and the device at the
// other end is a thread on a peer socket.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "platform/can/iso15765.h"
#include "support/iso_tp_device.h"
#include "support/virtual_can_fixture.h"

namespace {

using kyvo::test::IsoTpDevice;
using kyvo::test::VirtualCanBench;
using kyvo::test::VirtualCanDevice;
using kyvo::test::WaitUntil;
using kyvo::vireon::platform::can::Iso15765;
using kyvo::vireon::platform::can::IsoReplyCallback;
using kyvo::vireon::platform::can::IsoTask;
using Bytes = std::vector<uint8_t>;
using Frame = VirtualCanDevice::Frame;

constexpr uint32_t kRequestId = 0x0204FC01;
constexpr uint32_t kReplyId = 0x0204FC41;
constexpr uint8_t kSeparation = 0x05;
constexpr uint8_t kPad = 0xAA;

Bytes Sequence(size_t n, uint8_t first = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

Bytes Padded(Bytes b) {
  b.resize(8, kPad);
  return b;
}

class IsoVirtual : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench_.ok());
    ASSERT_TRUE(device_.IsOpen());
    Build(1024);
  }
  void TearDown() override { device_.Stop(); }

  void Build(size_t capacity, const char* bus = VirtualCanBench::kFdInterface) {
    rx_.assign(capacity, 0);
    task_.Transport() =
        Iso15765(bus, rx_.data(), rx_.size(), 0, kReplyId, kRequestId, kSeparation, kReplyId, 0x1FFFFFFF);
  }
  Iso15765& T() { return task_.Transport(); }

  // Runs an ISO 15765-2 device that answers every message with `answer` (nothing: silent).
  void StartIsoDevice(std::function<std::optional<Bytes>(const Bytes&)> answer, bool withholdFlowControl = false) {
    iso_ = std::make_unique<IsoTpDevice>(
        kRequestId, kReplyId, [this](uint32_t id, const Bytes& d) { device_.Send(id, d); }, std::move(answer));
    iso_->withholdFlowControl = withholdFlowControl;
    device_.Start([this](const Frame& f) { iso_->OnFrame(f.id, f.data); });
  }
  // The frames the kit put on the bus, by data, once the device has read all of them.
  std::vector<Bytes> KitFrames() {
    EXPECT_TRUE(device_.Sync());
    std::vector<Bytes> out;
    for (const Frame& f : device_.Seen()) {
      EXPECT_EQ(f.id, kRequestId);
      out.push_back(f.data);
    }
    return out;
  }

  VirtualCanBench bench_;
  VirtualCanDevice device_{bench_.network(), VirtualCanBench::kFdInterface, VirtualCanDevice::kBusFrameTime};
  std::unique_ptr<IsoTpDevice> iso_;
  std::vector<uint8_t> rx_;
  Bytes got_;
  int calls_ = 0;
  IsoReplyCallback callback_ = [this](const char*, uint32_t id, uint8_t* d, uint64_t len) {
    EXPECT_EQ(id, kReplyId);
    got_.assign(d, d + len);
    ++calls_;
  };
  IsoTask task_{100, callback_};
};

// What a device sees of short and segmented requests, on a CAN FD and on a classic bus.
TEST_F(IsoVirtual, RequestWireBytes) {
  struct Case {
    size_t length;
    std::vector<Bytes> frames;
  };
  const std::vector<Case> cases = {
      {1, {{0x01, 0, kPad, kPad, kPad, kPad, kPad, kPad}}},
      {6, {{0x06, 0, 1, 2, 3, 4, 5, kPad}}},
      {7, {{0x10, 0x07, 0, 1, 2, 3, 4, 5}, {0x21, 6, kPad, kPad, kPad, kPad, kPad, kPad}}},
      {20, {{0x10, 0x14, 0, 1, 2, 3, 4, 5}, {0x21, 6, 7, 8, 9, 10, 11, 12}, {0x22, 13, 14, 15, 16, 17, 18, 19}}},
  };
  for (const char* bus : {VirtualCanBench::kFdInterface, VirtualCanBench::kClassicInterface}) {
    VirtualCanDevice device(bench_.network(), bus);
    IsoTpDevice iso(
        kRequestId, kReplyId, [&](uint32_t id, const Bytes& d) { device.Send(id, d); },
        [](const Bytes&) { return std::nullopt; });
    device.Start([&](const Frame& f) { iso.OnFrame(f.id, f.data); });
    Build(1024, bus);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(bus) + " length " + std::to_string(c.length));
      device.ClearSeen();
      const Bytes request = Sequence(c.length);
      ASSERT_EQ(task_.Send(request.data(), static_cast<uint32_t>(request.size()), false), 0);
      ASSERT_TRUE(device.Sync());
      const std::vector<Frame> seen = device.Seen();
      ASSERT_EQ(seen.size(), c.frames.size());
      for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].id, kRequestId);
        EXPECT_EQ(seen[i].data, c.frames[i]) << "frame " << i;
        // Requests are classic frames: on a CAN FD bus they go out in the FD format, 8 bytes long.
        EXPECT_EQ(seen[i].fd, bus == std::string(VirtualCanBench::kFdInterface));
      }
      EXPECT_EQ(device.Locked([&] { return iso.messages.back(); }), request);
    }
    device.Stop();
  }
}

// A long reply: the kit's flow control goes out at once, the device's consecutive frames
// follow, and the reply arrives whole through the callback and WaitForRx. (Its 57
// consecutive frames fit the transport's 64-frame session however late the caller reads;
// longer replies are read back in the configuration tests and the benchmark.)
TEST_F(IsoVirtual, LongReplyWithFlowControlAndConsecutiveFrames) {
  Build(4095);
  const Bytes reply = Sequence(400, 7);
  StartIsoDevice([&](const Bytes&) { return reply; });
  const Bytes request = {0x22, 0xF1};
  ASSERT_EQ(task_.Send(request.data(), 2, false), 0);
  ASSERT_EQ(task_.WaitForRx(30000), 0);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(got_, reply);
  const std::vector<Bytes> kit = KitFrames();
  ASSERT_EQ(kit.size(), 2u);
  EXPECT_EQ(kit[0], Padded({0x02, 0x22, 0xF1}));
  EXPECT_EQ(kit[1], Padded({0x30, 0x00, kSeparation})) << "continue to send, no block limit";
  // WaitForRx consumed the flag: a second wait has nothing to find.
  EXPECT_EQ(task_.WaitForRx(5), -1);
}

// A CAN FD reply whose first frame carries its length in the escape form.
TEST_F(IsoVirtual, FdReplyWithEscapeLength) {
  Build(400);
  const Bytes reply = Sequence(300, 3);
  device_.Start([&](const Frame& f) {
    if (f.data[0] == 0x01) {  // the request: answer with a 300-byte FD message
      Bytes ff = {0x10, 0x00, 0x00, 0x00, 0x01, 0x2C};
      ff.insert(ff.end(), reply.begin(), reply.begin() + 58);
      device_.Send(kReplyId, ff, true);
    } else if (f.data[0] == 0x30) {
      size_t at = 58;
      for (uint8_t sn = 1; at < reply.size(); sn = (sn + 1) & 0x0F) {
        Bytes cf = {static_cast<uint8_t>(0x20 | sn)};
        const size_t n = std::min<size_t>(63, reply.size() - at);
        cf.insert(cf.end(), reply.begin() + at, reply.begin() + at + n);
        cf.resize(64, kPad);  // an FD frame's length is one of the fixed sizes
        at += n;
        device_.Send(kReplyId, cf, true);
      }
    }
  });
  ASSERT_EQ(T().TransmitByte(0x09), 0);
  ASSERT_EQ(task_.WaitForRx(30000), 0);
  EXPECT_EQ(got_, reply);
}

// A reply longer than the receive buffer is ignored: no flow control, no reply.
TEST_F(IsoVirtual, FirstFrameLargerThanCapacityIsIgnored) {
  Build(64);
  std::atomic<size_t> length{65};
  StartIsoDevice([&](const Bytes&) { return Sequence(length); });
  const uint8_t request = 0x11;
  ASSERT_EQ(task_.Send(&request, 1, false), 0);
  EXPECT_EQ(task_.WaitForRx(30), -1);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(T().GetRxState(), Iso15765::kRxIdle);
  EXPECT_EQ(KitFrames().size(), 1u) << "only the request, no flow control";

  length = 64;  // fits exactly
  ASSERT_EQ(task_.Send(&request, 1, false), 0);
  ASSERT_EQ(task_.WaitForRx(30000), 0);
  EXPECT_EQ(got_, Sequence(64));
}

// A device that never answers the first frame: the send fails after the flow-control wait,
// with only the first frame on the bus.
TEST_F(IsoVirtual, SendWithoutFlowControlFails) {
  StartIsoDevice([](const Bytes&) { return std::nullopt; }, true);
  const Bytes request = Sequence(20);
  EXPECT_EQ(task_.Send(request.data(), 20, false), -1);
  EXPECT_FALSE(T().IsTxDone());
  const std::vector<Bytes> kit = KitFrames();
  ASSERT_EQ(kit.size(), 1u);
  EXPECT_EQ(kit[0], (Bytes{0x10, 0x14, 0, 1, 2, 3, 4, 5}));
}

// A flow control that came while the sender's thread was held back past the wait (here by a
// service period of a second, ten times the wait, as a loaded machine holds a thread; the device
// answers within it) is still taken: the request goes out whole and the send succeeds. Without an
// answer it fails as before.
TEST_F(IsoVirtual, AFlowControlThatCameWhileTheSenderWasHeldBackIsTaken) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the device answers" : "the device is silent");
    StartIsoDevice([](const Bytes&) { return std::nullopt; }, !answers);
    IsoTask held(1'000'000, callback_);
    held.Transport() =
        Iso15765(VirtualCanBench::kFdInterface, rx_.data(), rx_.size(), 0, kReplyId, kRequestId, kSeparation, kReplyId,
                 0x1FFFFFFF);
    const Bytes request = Sequence(20);
    EXPECT_EQ(held.Send(request.data(), 20, false), answers ? 0 : -1);
    EXPECT_EQ(KitFrames().size(), answers ? 3u : 1u) << "the first frame, and the consecutive frames it allows";
    if (answers) {
      EXPECT_EQ(device_.Locked([&] { return iso_->messages; }), std::vector<Bytes>{request});
    }
    device_.Stop();
    device_.ClearSeen();
  }
}

// A wait for an answer that gave up while its sender's thread was held back (a service period
// of a second against a wait of 100 ms; the device's flow control came within it) gives its
// request up: the device never gets the rest of it, so what the caller is told failed did not
// happen, and the next request on the same transport takes its own answer. Each kind of
// answer wait, as the desktop tool's operations and the kit's transfers wait.
TEST_F(IsoVirtual, AnAnswerWaitThatGaveUpLeavesItsRequestUnfinished) {
  // The device answers 7A, the message's first byte and its length.
  StartIsoDevice([](const Bytes& m) { return Bytes{0x7A, m[0], static_cast<uint8_t>(m.size())}; });
  std::vector<Bytes> answers;
  const IsoReplyCallback record = [&](const char*, uint32_t, uint8_t* d, uint64_t len) {
    answers.emplace_back(d, d + len);
  };
  struct Wait {
    const char* name;
    std::function<int32_t(IsoTask&)> run;
  };
  const std::vector<Wait> waits = {
      {"WaitFor", [&](IsoTask& t) { return t.WaitFor([&] { return !answers.empty(); }, 100); }},
      {"WaitForRx", [](IsoTask& t) { return t.WaitForRx(100); }},
      {"Spin", [](IsoTask& t) {
         t.Spin(100);
         return -1;
       }},
  };
  const Bytes request = Sequence(20, 0x10);
  const Bytes next = {0x55, 0x01};
  for (const Wait& wait : waits) {
    SCOPED_TRACE(wait.name);
    answers.clear();
    device_.ClearSeen();
    device_.Locked([&] { iso_->messages.clear(); });
    IsoTask held(1'000'000, record);
    held.Transport() = Iso15765(VirtualCanBench::kFdInterface, rx_.data(), rx_.size(), 0, kReplyId, kRequestId,
                                kSeparation, kReplyId, 0x1FFFFFFF);
    ASSERT_EQ(held.Transport().Transmit(request.data(), 20, false), 0);
    EXPECT_EQ(wait.run(held), -1);
    EXPECT_EQ(KitFrames().size(), 1u) << "the first frame alone: the rest of the request never went out";
    EXPECT_TRUE(device_.Locked([&] { return iso_->messages.empty(); })) << "the device got no whole request";
    EXPECT_TRUE(held.Transport().IsTxFinished());

    // The next request on the same transport, served until an answer comes.
    ASSERT_EQ(held.Transport().Transmit(next.data(), 2, false), 0);
    ASSERT_TRUE(WaitUntil([&] {
      held.Transport().Service(record);
      return !answers.empty();
    }));
    EXPECT_EQ(answers, std::vector<Bytes>{(Bytes{0x7A, 0x55, 0x02})}) << "its own answer, and only that";
    EXPECT_EQ(device_.Locked([&] { return iso_->messages; }), std::vector<Bytes>{next});
  }
}

// The device reports an overflow: the send is aborted at once, nothing more goes out.
TEST_F(IsoVirtual, FlowControlOverflowAbortsTheSend) {
  device_.Start([&](const Frame& f) {
    if ((f.data[0] >> 4) == 1) device_.Send(kReplyId, Padded({0x32, 0x00, 0x00}));
  });
  const Bytes request = Sequence(20);
  EXPECT_EQ(task_.Send(request.data(), 20, false), -1);
  // Ended by the overflow, not by the end of the wait.
  EXPECT_EQ(T().GetTxState(), Iso15765::kTxTimedOut);
  EXPECT_EQ(KitFrames().size(), 1u);
}

// A consecutive frame with the wrong sequence number ends the reception: no reply, and the
// transport takes the next reply as usual.
TEST_F(IsoVirtual, WrongSequenceNumberAbortsTheReception) {
  const Bytes reply = Sequence(20, 40);
  std::atomic<bool> skip{true};
  device_.Start([&](const Frame& f) {
    if (f.data[0] == 0x01) {
      device_.Send(kReplyId, {0x10, 20, 40, 41, 42, 43, 44, 45});
    } else if (f.data[0] == 0x30) {
      if (skip) {  // 0x21 is lost
        device_.Send(kReplyId, {0x22, 53, 54, 55, 56, 57, 58, 59});
        return;
      }
      device_.Send(kReplyId, {0x21, 46, 47, 48, 49, 50, 51, 52});
      device_.Send(kReplyId, {0x22, 53, 54, 55, 56, 57, 58, 59});
    }
  });
  const uint8_t request = 0x33;
  ASSERT_EQ(task_.Send(&request, 1, false), 0);
  EXPECT_EQ(task_.WaitForRx(30), -1);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(KitFrames().size(), 2u) << "the request and the flow control";
  EXPECT_EQ(T().GetRxState(), Iso15765::kRxIdle);

  skip = false;
  ASSERT_EQ(task_.Send(&request, 1, false), 0);
  ASSERT_EQ(task_.WaitForRx(30000), 0);
  EXPECT_EQ(got_, reply);
}

// A copy of a task has its own idle transport: it neither sends nor receives.
TEST_F(IsoVirtual, CopiedTaskGetsAnIdleTransport) {
  StartIsoDevice([](const Bytes&) { return std::nullopt; }, true);
  const Bytes request = Sequence(20);
  ASSERT_EQ(T().Transmit(request.data(), 20, false), 0);
  T().Service({});
  IsoTask copy(task_);
  EXPECT_EQ(copy.Transport().GetTxState(), Iso15765::kTxIdle);
  EXPECT_EQ(copy.Transport().GetRxState(), Iso15765::kRxIdle);
  EXPECT_EQ(T().GetTxState(), Iso15765::kTxAwaitFlowControl);
  copy.Spin(2);
  EXPECT_EQ(KitFrames().size(), 1u) << "the copy sent nothing";
}

// The bench and a running device leave no thread and no socket behind.
TEST(VirtualCanBench, LeavesNoThreadBehind) {
  const auto threads = [] {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      (void)entry;
      ++n;
    }
    return n;
  };
  const size_t before = threads();
  {
    VirtualCanBench bench;
    ASSERT_TRUE(bench.ok());
    VirtualCanDevice device(bench.network(), VirtualCanBench::kFdInterface);
    device.Start({});
    EXPECT_GT(threads(), before);
    device.Stop();
    EXPECT_GT(bench.network().OpenSocketCount(), 0u);
  }
  EXPECT_EQ(threads(), before);
}

}  // namespace
