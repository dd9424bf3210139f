// The legacy firmware's ISO 15765-2 transfer endpoint on its own: segmentation, reassembly,
// flow control, separation times, time-outs and a full transmit queue.
#include <gtest/gtest.h>

#include <vector>

#include "legacy_firmware/transfer_endpoint.h"

namespace kyvo::test {
namespace {

using simdevices::legacy::FirmwareFrame;
using simdevices::legacy::FirmwareTransmitQueue;
using simdevices::legacy::TransferEndpoint;
using simdevices::legacy::TransferFilter;
using Bytes = std::vector<uint8_t>;

// These tests drive one transfer endpoint by hand, with no bus or clock. Frames from the tester go
// in through OnFrame, answers through Send, and whatever the endpoint transmits lands in a queue
// the test empties and compares byte for byte. Multi-frame traffic moves on only when ServiceStep
// or Advance runs, so a first frame must be followed by one of them before its flow control
// appears. The fixture's buffer, endpoint and queue are shared by its helpers, and a finished
// request holds the endpoint until Release.
constexpr uint32_t kRequestId = 0x1504FC05;
constexpr uint32_t kAnswerId = 0x1504FC45;

class TransferEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TransferFilter filters[] = {{0xFC05, 0xFFFF, kAnswerId}, {0xF405, 0xFFFF, 0x1504F445}};
    // Both filters compare only the low 16 bits, so 0x1504FC05 matches 0xFC05. The buffer size
    // passed here is also the longest request accepted, 1537 bytes.
    ep.Init(buffer.data(), static_cast<uint16_t>(buffer.size()), filters, 2, TransferEndpoint::kAllOptions);
  }
  // The copy has no bound of its own, so d must fit the frame's data array. The length is that of
  // d, which lets a test send short frames such as a three-byte flow control.
  void Frame(uint32_t id, Bytes d, bool extended = true) {
    FirmwareFrame f;
    f.arbId = id;
    f.length = static_cast<uint8_t>(d.size());
    std::copy(d.begin(), d.end(), f.data.begin());
    ep.OnFrame(f, extended);
  }
  // Emptying the queue after each step means the next size check counts only frames sent since
  // then.
  std::vector<FirmwareFrame> Drain() {
    std::vector<FirmwareFrame> out;
    while (tx.Count() != 0) {
      out.push_back(tx.Front());
      tx.Pop();
    }
    return out;
  }
  // Takes the whole data array whatever the frame's length, so padding bytes are compared too.
  static Bytes Data(const FirmwareFrame& f) { return Bytes(f.data.begin(), f.data.end()); }
  // A request of n bytes 0, 1, 2, ... through first and consecutive frames.
  void LongRequest(uint16_t n) {
    // The 12-bit length is split over two bytes: 20 gives 0x10 0x14, 1538 would give 0x16 0x02.
    Frame(kRequestId, {static_cast<uint8_t>(0x10 | n >> 8), static_cast<uint8_t>(n), 0, 1, 2, 3, 4, 5});
    // Sends the flow control; until then the endpoint is not yet receiving consecutive frames.
    ep.ServiceStep(tx);
    uint8_t sn = 1;
    // For n = 20 the first frame carries bytes 0 to 5, then two frames start at 6 and 13. The
    // sequence number wraps from 15 to 0.
    for (uint16_t at = 6; at < n; at = static_cast<uint16_t>(at + 7), sn = (sn + 1) & 0x0F) {
      Bytes cf{static_cast<uint8_t>(0x20 | sn)};
      for (uint16_t i = at; i < at + 7; ++i) cf.push_back(static_cast<uint8_t>(i));
      Frame(kRequestId, cf);
    }
  }

  std::array<uint8_t, 1537> buffer{};
  TransferEndpoint ep;
  FirmwareTransmitQueue tx;
};

TEST_F(TransferEndpointTest, SixBytesAreOneSingleFrameSevenNeedFlowControl) {
  const uint8_t answer[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(ep.Send(answer, 6, kAnswerId, tx), 0);
  auto frames = Drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].arbId, kAnswerId);
  EXPECT_EQ(frames[0].length, 8);
  EXPECT_EQ(Data(frames[0]), (Bytes{0x06, 1, 2, 3, 4, 5, 6, 0xAA}));

  EXPECT_EQ(ep.Send(answer, 7, kAnswerId, tx), 0);
  EXPECT_EQ(ep.Send(answer, 7, kAnswerId, tx), 1) << "busy";
  // A length of zero is an error only while an answer is under way; the same call on the idle
  // endpoint at the end of this test returns 0.
  EXPECT_EQ(ep.Send(answer, 0, kAnswerId, tx), -100);
  ep.ServiceStep(tx);
  frames = Drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Data(frames[0]), (Bytes{0x10, 0x07, 1, 2, 3, 4, 5, 6}));
  Frame(kRequestId, {0x30, 0x00, 0x00});
  ep.ServiceStep(tx);
  frames = Drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Data(frames[0]), (Bytes{0x21, 7, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(ep.TxStatus(), 0);
  EXPECT_EQ(ep.Send(answer, 0, kAnswerId, tx), 0);
}

TEST_F(TransferEndpointTest, SingleFramesAndFirstFrameLimits) {
  Frame(kRequestId, {0x08, 1, 2, 3, 4, 5, 6, 7});
  const uint8_t* bytes = nullptr;
  ASSERT_TRUE(ep.RequestComplete());
  EXPECT_EQ(ep.Request(&bytes), 7) << "PCI 8 delivers 7 bytes";
  EXPECT_EQ(Bytes(bytes, bytes + 7), (Bytes{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ep.MatchedFilter()->responseId, kAnswerId);
  Frame(kRequestId, {0x01, 9});
  EXPECT_EQ(ep.Request(nullptr), 7) << "a complete request waits for its release";
  ep.Release();
  Frame(kRequestId, {0x00});
  EXPECT_TRUE(ep.RequestComplete());
  EXPECT_EQ(ep.Request(nullptr), 0);
  ep.Release();

  // 0x602 is 1538, one byte more than the buffer holds, so the reception is dropped without a
  // reply.
  Frame(kRequestId, {0x16, 0x02, 0, 0, 0, 0, 0, 0});  // 1538 bytes
  ep.ServiceStep(tx);
  EXPECT_EQ(ep.RxState(), TransferEndpoint::kRxIdle);
  EXPECT_TRUE(Drain().empty()) << "no flow control";
  Frame(kRequestId, {0x16, 0x01, 0, 0, 0, 0, 0, 0});  // 1537 bytes
  ep.ServiceStep(tx);
  const auto fc = Drain();
  ASSERT_EQ(fc.size(), 1u);
  EXPECT_EQ(Data(fc[0]), (Bytes{0x30, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));

  // Frames of no filter, standard-id frames and empty frames are ignored.
  TransferEndpoint other;
  const TransferFilter f{0xFC05, 0xFFFF, kAnswerId};
  other.Init(buffer.data(), 1537, &f, 1, TransferEndpoint::kAllOptions);
  FirmwareFrame sf;
  sf.arbId = kRequestId;
  sf.length = 2;
  // A valid single frame, so each check below fails for one reason only: standard id, unmatched
  // id, then zero length.
  sf.data = {0x01, 0x3E};
  other.OnFrame(sf, false);
  EXPECT_FALSE(other.RequestComplete());
  sf.arbId = 0x1504FC06;
  other.OnFrame(sf, true);
  EXPECT_FALSE(other.RequestComplete());
  sf.arbId = kRequestId;
  sf.length = 0;
  other.OnFrame(sf, true);
  EXPECT_FALSE(other.RequestComplete());
}

TEST_F(TransferEndpointTest, ConsecutiveFramesInSequenceCompleteARequest) {
  LongRequest(20);
  ASSERT_TRUE(ep.RequestComplete());
  const uint8_t* bytes = nullptr;
  ASSERT_EQ(ep.Request(&bytes), 20);
  for (uint8_t i = 0; i < 20; ++i) EXPECT_EQ(bytes[i], i);
  ep.Release();

  // The same consecutive frame again is ignored; a skipped one drops the reception.
  Frame(kRequestId, {0x10, 20, 0, 1, 2, 3, 4, 5});
  ep.ServiceStep(tx);
  Frame(kRequestId, {0x21, 6, 7, 8, 9, 10, 11, 12});
  Frame(kRequestId, {0x21, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(ep.RxState(), TransferEndpoint::kRxReceiving);
  Frame(kRequestId, {0x23, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(ep.RxState(), TransferEndpoint::kRxIdle);

  // 500 ms without a frame drops it too.
  Frame(kRequestId, {0x10, 20, 0, 1, 2, 3, 4, 5});
  // Advance also services the endpoint, so the flow control goes out here without a separate
  // ServiceStep.
  ep.Advance(499, tx);
  EXPECT_EQ(ep.RxState(), TransferEndpoint::kRxReceiving);
  ep.Advance(1, tx);
  EXPECT_EQ(ep.RxState(), TransferEndpoint::kRxIdle);
}

TEST_F(TransferEndpointTest, SeparationTimeAndFlowControlWait) {
  // Thirty bytes make a first frame with 6 and four consecutive frames with 7, 7, 7 and 3.
  std::array<uint8_t, 30> answer{};
  struct Case {
    uint8_t stMin;
    int msBetween;
  };
  for (const Case c : {Case{0xF5, 1}, Case{0x80, 128}, Case{0x03, 3}}) {
    ASSERT_EQ(ep.Send(answer.data(), 30, kAnswerId, tx), 0);
    ep.ServiceStep(tx);
    // Discards the first frame so that only consecutive frames are timed below.
    Drain();
    Frame(kRequestId, {0x30, 0x00, c.stMin});
    // Consecutive frames 1 ms apart for 0xF1-0xF9, STmin ms otherwise.
    std::vector<int> at;
    // The slowest case needs three gaps of 128 ms, 384 ms in all, well inside the 600 ms limit.
    for (int ms = 0; ms < 600 && ep.Sending(); ++ms) {
      ep.Advance(1, tx);
      if (!Drain().empty()) at.push_back(ms);
    }
    ASSERT_EQ(at.size(), 4u) << int(c.stMin);
    for (size_t i = 1; i < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], c.msBetween) << int(c.stMin);
  }

  // A flow control on the other channel is not for this answer: it fails after 100 ms.
  ASSERT_EQ(ep.Send(answer.data(), 30, kAnswerId, tx), 0);
  ep.Advance(1, tx);
  Frame(0x1504F405, {0x30, 0x00, 0x00});
  // The millisecond that sent the first frame counts: 1 + 98 is 99 ms and still pending, one more
  // reaches 100.
  ep.Advance(98, tx);
  EXPECT_EQ(ep.TxStatus(), 1);
  ep.Advance(1, tx);
  EXPECT_EQ(ep.TxStatus(), 2) << "failed";
  EXPECT_EQ(ep.Send(answer.data(), 3, kAnswerId, tx), 0) << "a failed endpoint sends again";
}

TEST_F(TransferEndpointTest, AFullQueueDelaysTheFrameButNotTheTimers) {
  for (int i = 0; i < FirmwareTransmitQueue::kCapacity; ++i) tx.Queue(1, nullptr, 0);
  const uint8_t answer[3] = {1, 2, 3};
  ASSERT_EQ(ep.Send(answer, 3, kAnswerId, tx), 0);
  EXPECT_EQ(ep.TxState(), TransferEndpoint::kTxSingleDue);
  Frame(kRequestId, {0x10, 20, 0, 1, 2, 3, 4, 5});
  ep.Advance(10, tx);
  EXPECT_EQ(ep.RxState(), TransferEndpoint::kRxFlowControlDue) << "flow control waits for room";
  // One free slot is enough for the flow control only; the single-frame answer needs the second
  // Pop.
  tx.Pop();
  ep.ServiceStep(tx);
  EXPECT_EQ(ep.RxState(), TransferEndpoint::kRxReceiving);
  tx.Pop();
  ep.ServiceStep(tx);
  EXPECT_EQ(ep.TxState(), TransferEndpoint::kTxIdle);
  // Disabled endpoint.
  TransferEndpoint off;
  // Without Init, Send returns 3, distinct from busy (1) and the length error (-100).
  EXPECT_EQ(off.Send(answer, 3, kAnswerId, tx), 3);
}

}  // namespace
}  // namespace kyvo::test
