// The device side of ISO 15765-2 in the stand-in devices.
#include <gtest/gtest.h>

#include <vector>

#include "iso_tp_endpoint.h"

namespace kyvo::simdevices::standins {
namespace {

using Bytes = std::vector<uint8_t>;

// Plays the bus for these tests: it keeps the identifier and a copy of all eight bytes of each
// frame the endpoint sends, in order.
struct Wire {
  std::vector<std::pair<uint32_t, Bytes>> sent;
  IsoTpEndpoint::SendFrame Sender() {
    // The callback holds a pointer to this Wire, so the Wire must outlive it. Returning true tells
    // the endpoint that the bus took the frame.
    return [this](uint32_t id, const uint8_t* d) {
      sent.emplace_back(id, Bytes(d, d + 8));
      return true;
    };
  }
};

// Each byte tells its position (modulo 256), so a frame lost, repeated or swapped in reassembly
// shows up when the bytes are compared.
Bytes Iota(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i);
  return b;
}

TEST(IsoTpEndpoint, SingleFrameRequestAndAnswer) {
  Wire w;
  IsoTpEndpoint e(0x100, 0x140);
  Bytes seen;
  // The first byte gives a payload length of 2; the 0xAA bytes are padding, which must not reach
  // the handler.
  const uint8_t sf[8] = {0x02, 0xC5, 0x02, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  e.OnFrame(sf, 8, [&](const Bytes& r) { seen = r; return Bytes{0x05, 0x06}; }, w.Sender());
  EXPECT_EQ(seen, (Bytes{0xC5, 0x02}));
  ASSERT_EQ(w.sent.size(), 1u);
  // Answers go out under the constructor's second identifier.
  EXPECT_EQ(w.sent[0].first, 0x140u);
  EXPECT_EQ(w.sent[0].second, (Bytes{0x02, 0x05, 0x06, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
}

TEST(IsoTpEndpoint, SegmentedRequestGetsFlowControlAndIsReassembled) {
  Wire w;
  IsoTpEndpoint e(0x100, 0x140);
  const Bytes msg = Iota(20);
  Bytes seen;
  auto handler = [&](const Bytes& r) { seen = r; return Bytes{0x05, 0x06}; };
  // A first frame: the high nibble 1 marks the type and the other 12 bits hold the length, 0x014 =
  // 20. It carries 6 bytes, which leaves 7 + 7 for two consecutive frames.
  const uint8_t ff[8] = {0x10, 20, 0, 1, 2, 3, 4, 5};
  e.OnFrame(ff, 8, handler, w.Sender());
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0].second[0], 0x30) << "continue to send";
  const uint8_t cf1[8] = {0x21, 6, 7, 8, 9, 10, 11, 12};
  const uint8_t cf2[8] = {0x22, 13, 14, 15, 16, 17, 18, 19};
  e.OnFrame(cf1, 8, handler, w.Sender());
  // Only 6 + 7 = 13 of the 20 bytes are in, so the handler must not have run yet.
  EXPECT_TRUE(seen.empty());
  e.OnFrame(cf2, 8, handler, w.Sender());
  EXPECT_EQ(seen, msg);
  EXPECT_EQ(w.sent.size(), 2u) << "the answer";
}

TEST(IsoTpEndpoint, OutOfSequenceFrameDropsTheRequest) {
  Wire w;
  IsoTpEndpoint e(0x100, 0x140);
  int calls = 0;
  auto handler = [&](const Bytes&) { ++calls; return Bytes{1}; };
  const uint8_t ff[8] = {0x10, 10, 0, 1, 2, 3, 4, 5};
  // Sequence number 2 where 1 is due. Its bytes would complete the length of 10, so only the
  // sequence check can keep the handler from being called.
  const uint8_t cf2[8] = {0x22, 6, 7, 8, 9, 0, 0, 0};
  e.OnFrame(ff, 8, handler, w.Sender());
  e.OnFrame(cf2, 8, handler, w.Sender());
  EXPECT_EQ(calls, 0);
}

TEST(IsoTpEndpoint, LongAnswerWaitsForFlowControlAndKeepsTheBlockSize) {
  Wire w;
  IsoTpEndpoint e(0x100, 0x140);
  const Bytes answer = Iota(40);  // first frame + 5 consecutive frames
  auto handler = [&](const Bytes&) { return answer; };
  const uint8_t sf[8] = {0x02, 0xC5, 0x02};
  e.OnFrame(sf, 8, handler, w.Sender());
  ASSERT_EQ(w.sent.size(), 1u);
  EXPECT_EQ(w.sent[0].second[0], 0x10);
  EXPECT_EQ(w.sent[0].second[1], 40);
  // Clear to send with a block size of 2 and no separation time: after two consecutive frames the
  // endpoint has to wait for another flow control.
  const uint8_t fcBlock2[8] = {0x30, 2, 0};
  e.OnFrame(fcBlock2, 8, handler, w.Sender());
  EXPECT_EQ(w.sent.size(), 3u) << "two frames, then wait";
  // Flow status 1 means wait, so the count must stay at 3.
  const uint8_t fcWait[8] = {0x31, 0, 0};
  e.OnFrame(fcWait, 8, handler, w.Sender());
  EXPECT_EQ(w.sent.size(), 3u);
  // A block size of 0 lifts the limit, so the remaining three of the five consecutive frames go
  // out.
  const uint8_t fcAll[8] = {0x30, 0, 0};
  e.OnFrame(fcAll, 8, handler, w.Sender());
  ASSERT_EQ(w.sent.size(), 6u);
  Bytes back(w.sent[0].second.begin() + 2, w.sent[0].second.end());
  for (size_t i = 1; i < w.sent.size(); ++i) {
    EXPECT_EQ(w.sent[i].second[0], 0x20 | i);
    back.insert(back.end(), w.sent[i].second.begin() + 1, w.sent[i].second.end());
  }
  // The frames carry 6 + 5 * 7 = 41 bytes; this cuts the one byte of padding.
  back.resize(40);
  EXPECT_EQ(back, answer);
  e.OnFrame(fcAll, 8, handler, w.Sender());
  EXPECT_EQ(w.sent.size(), 6u) << "nothing left to send";
}


// Reassembles the consecutive frames on the wire after the first frame at `first`.
Bytes Reassemble(const std::vector<std::pair<uint32_t, Bytes>>& sent, size_t first, size_t length) {
  // A first frame has two header bytes, a consecutive frame one. Everything after `first` is taken
  // as part of the same answer, so nothing else may follow it in `sent`.
  Bytes back(sent[first].second.begin() + 2, sent[first].second.end());
  uint8_t sequence = 1;
  for (size_t i = first + 1; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].second[0], 0x20 | sequence) << i;
    // The sequence number has four bits: after 15 comes 0, not 1.
    sequence = (sequence + 1) & 0x0F;
    back.insert(back.end(), sent[i].second.begin() + 1, sent[i].second.end());
  }
  back.resize(length);
  return back;
}

TEST(IsoTpEndpoint, ALongAnswerGoesOutAtTheBusPaceOverTheDevicesSteps) {
  // A whole configuration read back: far more frames than a reader buffers between two reads.
  Wire w;
  IsoTpEndpoint e(0x100, 0x140);
  const Bytes answer = Iota(1500);  // first frame + 214 consecutive frames
  auto handler = [&](const Bytes&) { return answer; };
  const uint8_t sf[8] = {0x02, 0xC5, 0x02};
  e.OnFrame(sf, 8, handler, w.Sender());
  e.Tick(5, w.Sender());
  ASSERT_EQ(w.sent.size(), 1u) << "nothing before the flow control";
  const uint8_t fcAll[8] = {0x30, 0, 0};
  e.OnFrame(fcAll, 8, handler, w.Sender());
  // The flow control itself releases one millisecond's worth of frames, without waiting for a
  // Tick.
  EXPECT_EQ(w.sent.size(), 1u + IsoTpEndpoint::kFramesPerMs);
  e.Tick(1, w.Sender());
  EXPECT_EQ(w.sent.size(), 1u + 2 * IsoTpEndpoint::kFramesPerMs);
  e.Tick(500, w.Sender());  // a late step makes up its last 20 ms, no more
  EXPECT_EQ(w.sent.size(), 1u + 2 * IsoTpEndpoint::kFramesPerMs + IsoTpEndpoint::kMaxFramesPerStep);
  // A frame the bus refuses is sent again, not skipped.
  const size_t before = w.sent.size();
  // This sender refuses every frame. If the endpoint advanced its position or sequence number
  // anyway, the reassembly at the end would find a gap.
  e.Tick(1, [](uint32_t, const uint8_t*) { return false; });
  EXPECT_EQ(w.sent.size(), before);
  // The bound of 100 steps makes an endpoint that never finishes fail the test instead of hanging
  // it.
  for (int step = 0; step < 100 && e.Sending(); ++step) e.Tick(1, w.Sender());
  EXPECT_FALSE(e.Sending());
  // The division rounds up: 1494 bytes after the first frame need 214 consecutive frames, the last
  // one partly filled.
  EXPECT_EQ(w.sent.size(), 1u + (1500 - 6 + 6) / 7);
  EXPECT_EQ(Reassemble(w.sent, 0, answer.size()), answer);
}

// A late engine step may come in parts (Ticks of the same step): its frames count together, as
// many as one Tick of the whole step sends, at most kMaxFramesPerStep.
TEST(IsoTpEndpoint, TheTicksOfOneStepInPartsSendAsManyFramesAsOneTickOfTheWholeStep) {
  // `frames` counts what the Ticks send, without what the flow control released. Twenty parts of
  // 25 ms are a 500 ms step: the cap limits it with no separation time, while 5 ms apart gives 500
  // / 5 = 100. Four parts of 3 ms are each shorter than the separation, yet their 12 ms together
  // owe two frames.
  struct Case {
    uint8_t separationMs;
    std::vector<uint32_t> partsMs;
    size_t frames;
  } const cases[] = {
      {0, std::vector<uint32_t>(20, 25), IsoTpEndpoint::kMaxFramesPerStep},
      {0, {2, 1, 1}, 4 * IsoTpEndpoint::kFramesPerMs},
      {5, std::vector<uint32_t>(20, 25), 100},
      {5, {3, 3, 3, 3}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.partsMs.size() << " parts, separation " << int{c.separationMs} << " ms");
    size_t sentByStep[2] = {};
    for (const bool inParts : {false, true}) {
      Wire w;
      IsoTpEndpoint e(0x100, 0x140);
      const Bytes answer = Iota(1500);  // first frame + 214 consecutive frames
      auto handler = [&](const Bytes&) { return answer; };
      const uint8_t sf[8] = {0x02, 0xC5, 0x02};
      e.OnFrame(sf, 8, handler, w.Sender());
      const uint8_t fc[8] = {0x30, 0, c.separationMs};
      e.OnFrame(fc, 8, handler, w.Sender());
      // Frames sent before the first Tick are subtracted, so only those of the step are compared.
      const size_t atOnce = w.sent.size();
      uint32_t stepMs = 0;
      for (const uint32_t ms : c.partsMs) stepMs += ms;
      if (inParts) {
        // The last argument is true for each part after the first, which marks it as a
        // continuation of the same step, so that the parts share one limit.
        for (size_t i = 0; i < c.partsMs.size(); ++i) e.Tick(c.partsMs[i], w.Sender(), i > 0);
      } else {
        e.Tick(stepMs, w.Sender());
      }
      sentByStep[inParts ? 1 : 0] = w.sent.size() - atOnce;
    }
    EXPECT_EQ(sentByStep[0], c.frames) << "the whole step";
    EXPECT_EQ(sentByStep[1], c.frames) << "the step in parts";
  }
}

TEST(IsoTpEndpoint, KeepsTheSeparationTimeThePeerAsksFor) {
  Wire w;
  IsoTpEndpoint e(0x100, 0x140);
  // 34 bytes fill the frames exactly, with no padding.
  const Bytes answer = Iota(6 + 7 * 4);  // first frame + 4 consecutive frames
  auto handler = [&](const Bytes&) { return answer; };
  const uint8_t sf[8] = {0x02, 0xC5, 0x02};
  e.OnFrame(sf, 8, handler, w.Sender());
  const uint8_t fc5ms[8] = {0x30, 0, 5};
  e.OnFrame(fc5ms, 8, handler, w.Sender());
  EXPECT_EQ(w.sent.size(), 2u) << "one frame at once";
  // Four milliseconds are one short of the separation time, so nothing may go out yet.
  for (int ms = 0; ms < 4; ++ms) e.Tick(1, w.Sender());
  EXPECT_EQ(w.sent.size(), 2u);
  e.Tick(1, w.Sender());
  EXPECT_EQ(w.sent.size(), 3u) << "the next one 5 ms later";
  // One Tick of 10 ms covers two separations and sends both remaining frames.
  e.Tick(10, w.Sender());
  EXPECT_EQ(w.sent.size(), 5u);
  EXPECT_EQ(Reassemble(w.sent, 0, answer.size()), answer);
}

}  // namespace
}  // namespace kyvo::simdevices::standins
