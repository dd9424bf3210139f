#include "platform/can/iso15765.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "support/scripted_bus.h"

namespace {

using kyvo::test::MakeFrame;
using kyvo::test::ScriptedBus;
using kyvo::test::SentFrame;
using kyvo::vireon::platform::can::Iso15765;
using kyvo::vireon::platform::can::IsoTask;
using kyvo::vireon::platform::can::canframe_t;

constexpr uint32_t kRequestId = 0x0204FC01;
constexpr uint32_t kReplyId = 0x0204FC41;
constexpr uint8_t kSeparation = 0x05;

using Bytes = std::vector<uint8_t>;

Bytes Sequence(size_t n, uint8_t first = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

struct Received {
  uint32_t id = 0;
  Bytes data;
  int calls = 0;
};

class IsoFixture : public ::testing::Test {
 protected:
  void Build(size_t capacity) {
    rx_.assign(capacity, 0);
    task_.Transport() = Iso15765("can0", rx_.data(), rx_.size(), 0, kReplyId, kRequestId, kSeparation, kReplyId,
                                 0x1FFFFFFF);
  }
  void SetUp() override { Build(1024); }

  Iso15765& T() { return task_.Transport(); }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) T().Service(callback_);
  }
  // A device that answers every first frame of the kit with "continue to send".
  void AnswerFirstFramesWith(Bytes fc) {
    bus_.responder = [this, fc](const SentFrame& f) {
      if ((f.data[0] >> 4) == 1) bus_.Deliver(MakeFrame(kReplyId, fc));
    };
  }

  ScriptedBus bus_;
  std::vector<uint8_t> rx_;
  Received got_;
  kyvo::vireon::platform::can::IsoReplyCallback callback_ = [this](const char*, uint32_t id, uint8_t* d,
                                                                   uint64_t len) {
    got_.id = id;
    got_.data.assign(d, d + len);
    ++got_.calls;
  };
  IsoTask task_{100, callback_};
};

TEST_F(IsoFixture, RequestWireBytes) {
  struct Case {
    size_t length;
    std::vector<Bytes> frames;
  };
  const std::vector<Case> cases = {
      {6, {{0x06, 0, 1, 2, 3, 4, 5, 0xAA}}},
      {7, {{0x10, 0x07, 0, 1, 2, 3, 4, 5}, {0x21, 6, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}},
      {20,
       {{0x10, 0x14, 0, 1, 2, 3, 4, 5},
        {0x21, 6, 7, 8, 9, 10, 11, 12},
        {0x22, 13, 14, 15, 16, 17, 18, 19}}},
      {1, {{0x01, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}}},
  };
  // Block size and separation time of the device's flow control do not hold the frames back.
  AnswerFirstFramesWith({0x30, 0x02, 0x14});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    bus_.sent.clear();
    const Bytes request = Sequence(c.length);
    ASSERT_EQ(task_.Send(request.data(), static_cast<uint32_t>(request.size()), false), 0);
    ASSERT_EQ(bus_.sent.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(bus_.sent[i].arbId, kRequestId);
      EXPECT_EQ(bus_.sent[i].data, c.frames[i]) << "frame " << i;
    }
    EXPECT_TRUE(T().IsTxDone());
  }
}

TEST_F(IsoFixture, LongReplyWithFlowControlAndConsecutiveFrames) {
  const Bytes reply = Sequence(100, 7);
  bus_.Deliver(MakeFrame(kReplyId, {0x10, 100, reply[0], reply[1], reply[2], reply[3], reply[4], reply[5]}));
  Step();  // reads the first frame
  Step();  // sends the flow control
  ASSERT_EQ(bus_.sent.size(), 1u);
  EXPECT_EQ(bus_.sent[0].data, (Bytes{0x30, 0x00, kSeparation, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
  size_t pos = 6;
  for (uint8_t sn = 1; pos < reply.size(); ++sn) {
    Bytes cf{static_cast<uint8_t>(0x20 | (sn & 0x0F))};
    for (int i = 0; i < 7; ++i) cf.push_back(pos < reply.size() ? reply[pos++] : 0xAA);
    bus_.Deliver(MakeFrame(kReplyId, cf));
  }
  Step();
  EXPECT_EQ(got_.calls, 1);
  EXPECT_EQ(got_.id, kReplyId);
  EXPECT_EQ(got_.data, reply);
  EXPECT_TRUE(T().TakeMessageReceived());
  EXPECT_FALSE(T().TakeMessageReceived());
}

// The longest reply comes whole while the reader is held back (its thread waits for a
// processor): the session keeps every frame until the reader reads, a batch at a time.
TEST_F(IsoFixture, TheLongestReplyArrivingWhileTheReaderWaitsIsReassembled) {
  Build(4095);
  const Bytes reply = Sequence(4095, 3);
  bus_.Deliver(MakeFrame(kReplyId, {0x1F, 0xFF, reply[0], reply[1], reply[2], reply[3], reply[4], reply[5]}));
  Step(2);  // the first frame, then the flow control
  size_t pos = 6;
  for (uint8_t sn = 1; pos < reply.size(); ++sn) {
    Bytes cf{static_cast<uint8_t>(0x20 | (sn & 0x0F))};
    for (int i = 0; i < 7; ++i) cf.push_back(pos < reply.size() ? reply[pos++] : 0xAA);
    bus_.Deliver(MakeFrame(kReplyId, cf));
  }
  Step(static_cast<int>(reply.size() / 7 / Iso15765::kFramesPerRead + 2));
  EXPECT_EQ(got_.calls, 1);
  EXPECT_EQ(got_.data, reply);
}

TEST_F(IsoFixture, FirstFrameLargerThanCapacityIsIgnored) {
  Build(64);
  bus_.Deliver(MakeFrame(kReplyId, {0x10, 65, 1, 2, 3, 4, 5, 6}));
  Step(3);
  EXPECT_TRUE(bus_.sent.empty());  // no flow control for a reply that cannot fit
  EXPECT_EQ(T().GetRxState(), Iso15765::kRxIdle);
  EXPECT_EQ(task_.WaitForRx(5), -1);
}

TEST_F(IsoFixture, SendWithoutFlowControlFailsAfterItsWait) {
  const Bytes request = Sequence(20);
  EXPECT_EQ(task_.Send(request.data(), 20, false), -1);
  EXPECT_FALSE(T().IsTxDone());
  EXPECT_EQ(bus_.sent.size(), 1u);  // only the first frame went out
  for (int i = 0; i < 100; ++i) T().Tick();
  EXPECT_EQ(T().GetTxState(), Iso15765::kTxTimedOut);
}

TEST_F(IsoFixture, FlowControlTicksAreCountedPerMillisecond) {
  const Bytes request = Sequence(20);
  ASSERT_EQ(T().Transmit(request.data(), 20, false), 0);
  Step();
  for (int i = 0; i < 99; ++i) T().Tick();
  EXPECT_EQ(T().GetTxState(), Iso15765::kTxAwaitFlowControl);
  T().Tick();
  EXPECT_EQ(T().GetTxState(), Iso15765::kTxTimedOut);
}

TEST_F(IsoFixture, WaitForRxConsumesItsFlag) {
  bus_.Deliver(MakeFrame(kReplyId, {0x03, 9, 8, 7, 0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(task_.WaitForRx(50), 0);
  EXPECT_EQ(got_.data, (Bytes{9, 8, 7}));
  EXPECT_EQ(task_.WaitForRx(5), -1);
}

TEST_F(IsoFixture, CopiedTaskGetsAnIdleTransport) {
  const Bytes request = Sequence(20);
  ASSERT_EQ(T().Transmit(request.data(), 20, false), 0);
  Step();
  IsoTask copy(task_);
  EXPECT_EQ(copy.Transport().GetTxState(), Iso15765::kTxIdle);
  EXPECT_EQ(copy.Transport().GetRxState(), Iso15765::kRxIdle);
  EXPECT_EQ(T().GetTxState(), Iso15765::kTxAwaitFlowControl);
  // The copy's transport has no session: its reads fail and it sends nothing.
  const size_t before = bus_.sent.size();
  copy.Transport().Service({});
  EXPECT_EQ(bus_.sent.size(), before);
}

// Lengths come from the frame's own length, never from bytes behind it.
TEST_F(IsoFixture, LengthsComeFromTheReceivedFrame) {
  canframe_t sf = MakeFrame(kReplyId, {0x07, 1, 2});
  std::memset(sf.data + 3, 0xEE, sizeof sf.data - 3);  // stale bytes behind the frame
  bus_.Deliver(sf);
  Step();
  EXPECT_EQ(got_.data, (Bytes{1, 2}));

  bus_.Deliver(MakeFrame(kReplyId, {0x10, 10, 0, 1, 2, 3, 4, 5}));
  Step(2);
  canframe_t cf = MakeFrame(kReplyId, {0x21, 6, 7});
  std::memset(cf.data + 3, 0xEE, sizeof cf.data - 3);
  bus_.Deliver(cf);
  Step();
  EXPECT_EQ(got_.calls, 1);  // only 8 of 10 bytes so far
  bus_.Deliver(MakeFrame(kReplyId, {0x22, 8, 9, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
  Step();
  EXPECT_EQ(got_.calls, 2);
  EXPECT_EQ(got_.data, Sequence(10));
}

// A CAN FD first frame carries its length in bytes 2-5 (the escape form), not byte 5 alone.
TEST_F(IsoFixture, FdFirstFrameUsesTheFullEscapeLength) {
  Build(256);
  canframe_t ff = MakeFrame(kReplyId, {0x10, 0x00, 0x00, 0x00, 0x01, 0x2C});
  ff.len = 64;
  bus_.Deliver(ff);
  Step(2);
  EXPECT_TRUE(bus_.sent.empty()) << "300 bytes do not fit 256: ignored";

  Build(400);
  Bytes head = {0x10, 0x00, 0x00, 0x00, 0x01, 0x2C};
  const Bytes reply = Sequence(300);
  Bytes ffBytes = head;
  ffBytes.insert(ffBytes.end(), reply.begin(), reply.begin() + 58);
  bus_.Deliver(MakeFrame(kReplyId, ffBytes));
  Step(2);
  ASSERT_EQ(bus_.sent.size(), 1u);
  size_t pos = 58;
  for (uint8_t sn = 1; pos < reply.size(); ++sn) {
    Bytes cf{static_cast<uint8_t>(0x20 | (sn & 0x0F))};
    for (int i = 0; i < 63 && pos < reply.size(); ++i) cf.push_back(reply[pos++]);
    bus_.Deliver(MakeFrame(kReplyId, cf));
  }
  Step();
  EXPECT_EQ(got_.data, reply);
}

// A lost consecutive frame aborts the reception instead of delivering a corrupt message.
TEST_F(IsoFixture, WrongSequenceNumberAbortsReception) {
  bus_.Deliver(MakeFrame(kReplyId, {0x10, 20, 0, 1, 2, 3, 4, 5}));
  Step(2);
  bus_.Deliver(MakeFrame(kReplyId, {0x22, 13, 14, 15, 16, 17, 18, 19}));  // 0x21 was lost
  Step();
  EXPECT_EQ(got_.calls, 0);
  EXPECT_EQ(T().GetRxState(), Iso15765::kRxIdle);
  EXPECT_EQ(task_.WaitForRx(5), -1);
}

// The answer waits, each given up at once (a thread held back past its time-out looks the same).
struct GivenUpWait {
  const char* name;
  std::function<int32_t(IsoTask&)> run;
};
std::vector<GivenUpWait> GivenUpWaits() {
  return {
      {"WaitFor", [](IsoTask& t) { return t.WaitFor([] { return false; }, 0); }},
      {"WaitForRx", [](IsoTask& t) { return t.WaitForRx(0); }},
      {"Spin", [](IsoTask& t) {
         t.Spin(0);
         return -1;
       }},
  };
}

// The device's flow control was in when the answer wait gave up: the caller is told the request
// failed, so its consecutive frames never go out, whatever serves the transport afterwards and
// whatever flow control still comes.
TEST_F(IsoFixture, AnAnswerWaitThatGaveUpSendsNothingMoreOfItsRequest) {
  AnswerFirstFramesWith({0x30, 0x00, 0x00});
  const Bytes request = Sequence(20);
  for (const GivenUpWait& wait : GivenUpWaits()) {
    SCOPED_TRACE(wait.name);
    bus_.sent.clear();
    ASSERT_EQ(T().Transmit(request.data(), 20, false), 0);
    EXPECT_EQ(wait.run(task_), -1);
    EXPECT_TRUE(T().IsTxFinished());
    Step(3);
    bus_.Deliver(MakeFrame(kReplyId, {0x30, 0x00, 0x00}));
    Step(3);
    ASSERT_EQ(bus_.sent.size(), 1u) << "the first frame alone";
    EXPECT_EQ(bus_.sent[0].data[0], 0x10);
  }
}

// What the device still sends for a request whose answer wait gave up is not taken for the
// answer to the next request, whether the transport is served before that request or not: no
// flow control for it, no reply callback, and the next answer is taken.
TEST_F(IsoFixture, NoAnswerToARequestGivenUpOnIsTaken) {
  struct Case {
    const char* name;
    std::vector<Bytes> inTime;  // came (and was served) before the wait gave up
    std::vector<Bytes> late;    // came after it
  };
  const std::vector<Case> cases = {
      {"a whole answer", {}, {{0x03, 0x7A, 0x31, 0x01}}},
      {"the first frame of a long answer", {}, {{0x10, 0x0A, 0x7A, 0x31, 0, 1, 2, 3}}},
      {"the rest of a long answer whose flow control went out",
       {{0x10, 0x0A, 0x7A, 0x31, 0, 1, 2, 3}},
       {{0x21, 4, 5, 6, 7, 8, 9, 10}}},
  };
  // The device answers the next request at once.
  bus_.responder = [this](const SentFrame& f) {
    if (f.data[0] == 0x01 && f.data[1] == 0x55) bus_.Deliver(MakeFrame(kReplyId, {0x02, 0x7A, 0x55}));
  };
  const uint8_t first = 0x31;
  const uint8_t next = 0x55;
  for (const Case& c : cases) {
    for (const GivenUpWait& wait : GivenUpWaits()) {
      for (const bool servedBetween : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + wait.name +
                     (servedBetween ? ", served before the next request" : ""));
        Build(1024);
        bus_.sent.clear();
        got_ = {};
        ASSERT_EQ(T().Transmit(&first, 1, false), 0);
        Step();
        for (const Bytes& f : c.inTime) bus_.Deliver(MakeFrame(kReplyId, f));
        Step(2);
        const size_t sentInTime = bus_.sent.size();  // the request and a flow control in time
        EXPECT_EQ(wait.run(task_), -1);
        for (const Bytes& f : c.late) bus_.Deliver(MakeFrame(kReplyId, f));
        if (servedBetween) Step(3);
        EXPECT_EQ(bus_.sent.size(), sentInTime) << "no flow control for a late answer";

        ASSERT_EQ(T().Transmit(&next, 1, false), 0);
        Step();
        ASSERT_EQ(bus_.sent.size(), sentInTime + 1);
        EXPECT_EQ(bus_.sent.back().data[1], next);
        EXPECT_EQ(got_.calls, 1);
        EXPECT_EQ(got_.data, (Bytes{0x7A, 0x55}));
        EXPECT_TRUE(T().TakeMessageReceived());
      }
    }
  }
}

// An answer that came whole while the waiter's thread was held back past its time-out (here it
// arrives as the wait first looks at its condition) is taken: the exchange did happen. One that
// needs a flow control first is not: nothing is sent once the time is up.
TEST_F(IsoFixture, AnAnswerThatCameAsTheWaitEndedIsTakenWithoutSendingAnything) {
  struct Case {
    const char* name;
    Bytes answer;
    int32_t result;
  };
  const std::vector<Case> cases = {
      {"a whole answer", {0x02, 0x7A, 0x31}, 0},
      {"the first frame of a long answer", {0x10, 0x0A, 0x7A, 0x31, 0, 1, 2, 3}, -1},
  };
  const uint8_t request = 0x31;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(1024);
    bus_.sent.clear();
    got_ = {};
    ASSERT_EQ(T().Transmit(&request, 1, false), 0);
    bool arrived = false;
    EXPECT_EQ(task_.WaitFor(
                  [&] {
                    if (!arrived) bus_.Deliver(MakeFrame(kReplyId, c.answer));
                    arrived = true;
                    return got_.calls > 0;
                  },
                  0),
              c.result);
    EXPECT_EQ(got_.calls, c.result == 0 ? 1 : 0);
    EXPECT_EQ(bus_.sent.size(), 1u) << "the request alone, no flow control";
  }
}

// A long answer whose flow control went out in time and whose consecutive frames all came while
// the waiter's thread was held back past its time-out (here they arrive as the wait first looks
// at its condition) is taken whole, though its frames take several reads: the exchange did
// happen. Nothing is sent meanwhile.
TEST_F(IsoFixture, ALongAnswerThatCameWholeAsTheWaitEndedIsTaken) {
  const uint8_t request = 0x31;
  for (const size_t length : {size_t{100}, size_t{1000}, size_t{4095}}) {
    SCOPED_TRACE(length);
    Build(4095);
    bus_.sent.clear();
    got_ = {};
    const Bytes reply = Sequence(length, 9);
    ASSERT_EQ(T().Transmit(&request, 1, false), 0);
    Step();  // the request
    bus_.Deliver(MakeFrame(kReplyId, {static_cast<uint8_t>(0x10 | (length >> 8)), static_cast<uint8_t>(length & 0xFF),
                                      reply[0], reply[1], reply[2], reply[3], reply[4], reply[5]}));
    Step(2);  // the first frame, then the flow control
    ASSERT_EQ(bus_.sent.size(), 2u);
    bool arrived = false;
    EXPECT_EQ(task_.WaitFor(
                  [&] {
                    for (size_t pos = 6, sn = 1; !arrived && pos < reply.size(); ++sn) {
                      Bytes cf{static_cast<uint8_t>(0x20 | (sn & 0x0F))};
                      for (int i = 0; i < 7; ++i) cf.push_back(pos < reply.size() ? reply[pos++] : 0xAA);
                      bus_.Deliver(MakeFrame(kReplyId, cf));
                    }
                    arrived = true;
                    return got_.calls > 0;
                  },
                  0),
              0);
    EXPECT_EQ(got_.calls, 1);
    EXPECT_EQ(got_.data, reply);
    EXPECT_EQ(bus_.sent.size(), 2u) << "nothing sent after the flow control";
  }
}

// A request that Send reports as not sent never goes out later, whatever serves the transport
// next: neither a single frame the bus refused for the whole wait nor the consecutive frames
// behind a flow control.
TEST_F(IsoFixture, ARequestSendGaveUpOnNeverGoesOutLater) {
  struct Case {
    const char* name;
    size_t length;
    size_t sent;  // frames on the bus when Send gave up
  };
  const std::vector<Case> cases = {
      {"the bus refused its single frame", 3, 0},
      {"the bus refused its consecutive frames", 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus_.sent.clear();
    bus_.failNextSends = c.length <= 6 ? 1 << 30 : 0;
    bus_.responder = [this](const SentFrame& f) {
      if ((f.data[0] >> 4) != 1) return;
      bus_.Deliver(MakeFrame(kReplyId, {0x30, 0x00, 0x00}));
      bus_.failNextSends = 1 << 30;  // from now on the bus takes nothing
    };
    const Bytes request = Sequence(c.length);
    EXPECT_EQ(task_.Send(request.data(), static_cast<uint32_t>(c.length), false), -1);
    EXPECT_EQ(T().GetTxState(), Iso15765::kTxTimedOut);
    bus_.failNextSends = 0;
    task_.Spin(2);
    EXPECT_EQ(task_.WaitForRx(2), -1);
    EXPECT_EQ(bus_.sent.size(), c.sent);
  }
}

TEST_F(IsoFixture, FlowControlWaitRearmsAndOverflowAborts) {
  const Bytes request = Sequence(20);
  ASSERT_EQ(T().Transmit(request.data(), 20, false), 0);
  Step();
  for (int i = 0; i < 60; ++i) T().Tick();
  bus_.Deliver(MakeFrame(kReplyId, {0x31, 0, 0}));  // wait
  Step();
  for (int i = 0; i < 60; ++i) T().Tick();
  EXPECT_EQ(T().GetTxState(), Iso15765::kTxAwaitFlowControl) << "the wait gave the device 100 more ticks";
  bus_.Deliver(MakeFrame(kReplyId, {0x30, 0, 0}));
  Step(2);  // the flow control is read after the transmit side ran; the next step sends
  EXPECT_TRUE(T().IsTxDone());
  EXPECT_EQ(bus_.sent.size(), 3u);

  bus_.sent.clear();
  AnswerFirstFramesWith({0x32, 0, 0});  // overflow: the device cannot take the message
  EXPECT_EQ(task_.Send(request.data(), 20, false), -1);
  EXPECT_EQ(T().GetTxState(), Iso15765::kTxTimedOut);
  EXPECT_EQ(bus_.sent.size(), 1u);
}

TEST_F(IsoFixture, RequestsLongerThan4095BytesAreRefused) {
  const Bytes big = Sequence(4096);
  EXPECT_EQ(T().Transmit(big.data(), 4096, false), -1);
  EXPECT_EQ(task_.Send(big.data(), 4096, false), -1);
  EXPECT_TRUE(bus_.sent.empty());
  AnswerFirstFramesWith({0x30, 0, 0});
  EXPECT_EQ(task_.Send(big.data(), 4095, false), 0);
  EXPECT_EQ(bus_.sent.front().data[0], 0x1F);
  EXPECT_EQ(bus_.sent.front().data[1], 0xFF);
  EXPECT_EQ(bus_.sent.size(), 1u + (4095 - 6 + 6) / 7);
}

TEST_F(IsoFixture, ReceiveTimesOutFiveHundredTicksAfterFirstFrame) {
  bus_.Deliver(MakeFrame(kReplyId, {0x10, 20, 0, 1, 2, 3, 4, 5}));
  Step(2);
  for (int i = 0; i < 499; ++i) T().Tick();
  EXPECT_EQ(T().GetRxState(), Iso15765::kRxConsecutive);
  T().Tick();
  EXPECT_EQ(T().GetRxState(), Iso15765::kRxIdle);
}

TEST_F(IsoFixture, FailedSendsAreRetriedAtTheNextStep) {
  const Bytes request = Sequence(3);
  ASSERT_EQ(T().Transmit(request.data(), 3, false), 0);
  bus_.failNextSends = 1;
  Step();
  EXPECT_FALSE(T().IsTxDone());
  Step();
  EXPECT_TRUE(T().IsTxDone());
  EXPECT_EQ(bus_.sent.size(), 1u);
}

TEST_F(IsoFixture, OtherIdsAreIgnoredUnlessAnyResponderIsAllowed) {
  bus_.Deliver(MakeFrame(kReplyId + 1, {0x02, 1, 2}));
  // The stream filter already dropped it; deliver one that matches the filter but not the ids.
  Build(64);
  task_.Transport() = Iso15765("can0", rx_.data(), rx_.size(), 0, kReplyId, kRequestId, 0, 0, 0);
  bus_.Deliver(MakeFrame(0x00000001, {0x02, 1, 2}));
  Step();
  EXPECT_EQ(got_.calls, 0);
  const uint8_t req = 0x55;
  ASSERT_EQ(T().Transmit(&req, 1, true), 0);
  bus_.Deliver(MakeFrame(0x00000400, {0x02, 3, 4}));
  Step();
  EXPECT_EQ(got_.calls, 1);
  EXPECT_EQ(got_.data, (Bytes{3, 4}));
}

TEST(CANStreamSession, ReadOnClosedHolderGivesInvalidHandle) {
  ScriptedBus bus;
  kyvo::vireon::platform::can::CANStreamSession s(0x100, 0x7FF, 8, "can0", false);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(bus.OpenSessions(), 1u);
  kyvo::vireon::platform::can::CANStreamSession moved(std::move(s));
  EXPECT_FALSE(s.IsOpen());
  canframe_t frames[4];
  bus.Deliver(MakeFrame(0x100, {1}));
  EXPECT_EQ(moved.Read(frames, 4), 1u);
  moved.Close();
  EXPECT_EQ(bus.OpenSessions(), 0u);
  EXPECT_EQ(moved.Read(frames, 4), 0u);
  EXPECT_EQ(moved.GetLastError(), -1601);
}

}  // namespace
