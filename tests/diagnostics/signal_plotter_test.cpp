// The "plotpro" plotter: signal lists, ring bounds, samples grouped by frame timestamp,
// ordinals, expiry of signals and subscriptions, and its thread, on frames a test hands it.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/devices/signal_plotter.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace signal_plotter {

namespace diag = vireon::diagnostics;
namespace net = vireon6::networking;
using diag::Plotter;
using nlohmann::json;
using vireon::platform::can::canframe_t;

// The expiry and thread tests write this number out as "1781" in their signal lists, so a change
// here must be made there too.
constexpr uint16_t kSupplyVoltage = 1781;

// A failed lookup only records a test failure; the caller then goes on with a default descriptor.
net::SpnDescriptor Describe(uint16_t signal) {
  net::SpnDescriptor d;
  EXPECT_EQ(net::LookupSpnDescriptor(signal, net::kNetworkTypeCan20, &d, nullptr), 0);
  return d;
}

// A signal of the same frame as the supply voltage whose bits do not overlap it.
uint16_t Neighbour() {
  // The scan takes the first signal that fits, so the choice follows the descriptor table. It
  // returns 0 when none fits, which callers must check, as 0 is not accepted as a signal.
  const net::SpnDescriptor supply = Describe(kSupplyVoltage);
  for (uint16_t s = 1; s < 10150; ++s) {
    net::SpnDescriptor d;
    if (s == kSupplyVoltage || net::LookupSpnDescriptor(s, net::kNetworkTypeCan20, &d, nullptr) != 0) continue;
    if (d.frameIndex != supply.frameIndex || d.decodeKind < 2 || d.decodeKind > 3 || d.bitLength > 16) continue;
    // Both fields are half-open bit ranges, so one that ends at bit 16 and one that starts at bit
    // 16 do not overlap.
    if (d.bitOffset + d.bitLength <= supply.bitOffset || supply.bitOffset + supply.bitLength <= d.bitOffset) return s;
  }
  return 0;
}

// Writes the field lowest bit first: with bitOffset 12, raw bit 0 lands in byte 1 under mask 0x10.
// Bits are only set, never cleared, so the field must be zero beforehand, while other signals
// already in the frame survive.
void PutRaw(canframe_t& frame, const net::SpnDescriptor& d, uint64_t raw) {
  for (uint16_t bit = 0; bit < d.bitLength; ++bit) {
    const uint16_t at = d.bitOffset + bit;
    if ((raw >> bit) & 1u) frame.data[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
  }
}

// A status frame of device 3 with the supply voltage's frame index.
canframe_t Frame(uint64_t hwUs, uint64_t supplyRaw, uint64_t rxUs = 1) {
  const net::SpnDescriptor d = Describe(kSupplyVoltage);
  canframe_t frame;
  // The shift by 6 leaves the low six bits to the device number, 3 here; adding 1 << 6 to the id
  // therefore moves to the next frame index.
  frame.arbId = 0x02040003u | ((d.frameIndex + 112u) << 6);
  frame.len = 8;
  frame.hwTimestampUs = hwUs;
  frame.rxTimestampUs = rxUs;
  PutRaw(frame, d, supplyRaw);
  return frame;
}

// Expected values come from the same decoder, on a frame that carries this signal alone. The tests
// thus check which raw value reaches a sample, not the scaling itself.
double Value(uint16_t signal, uint64_t raw) {
  canframe_t frame;
  frame.len = 8;
  const net::SpnDescriptor d = Describe(signal);
  PutRaw(frame, d, raw);
  double value = 0;
  EXPECT_EQ(net::FrameDecoder(frame).Decode(d, &value), 0);
  return value;
}

diag::DeviceDescriptor Device(int number, const char* bus = "can0") {
  diag::DeviceDescriptor d;
  // The constant has its low six bits clear, so a number up to 63 can be OR-ed in without changing
  // the rest of the key.
  d.key = 0x0F440u | static_cast<uint32_t>(number);
  std::strncpy(d.modelName, "Ferrik Q", sizeof d.modelName - 1);
  std::strncpy(d.busName, bus, sizeof d.busName - 1);
  return d;
}

class SignalPlotterTest : public ::testing::Test {
 protected:
  Plotter::Sources Sources() {
    Plotter::Sources s;
    // Frames leave the queue as they are read, so each is delivered once, in the order fed, and at
    // most max per call. A bus without frames gives 0.
    s.readFrames = [this](const std::string& bus, uint32_t, canframe_t* frames, uint32_t max) {
      std::lock_guard lock(mutex_);
      std::deque<canframe_t>& queue = queues_[bus];
      uint32_t n = 0;
      for (; n < max && !queue.empty(); ++n) {
        frames[n] = queue.front();
        queue.pop_front();
      }
      return n;
    };
    s.networkType = [](const std::string&) { return net::kNetworkTypeCan20; };
    s.nowMs = [this] {
      std::lock_guard lock(mutex_);
      return nowMs_;
    };
    return s;
  }
  void Feed(const std::vector<canframe_t>& frames, const std::string& bus = "can0") {
    std::lock_guard lock(mutex_);
    for (const canframe_t& f : frames) queues_[bus].push_back(f);
  }
  json Poll(const diag::RequestParams& params, const diag::DeviceDescriptor& device = Device(3)) {
    json reply = json::object();
    EXPECT_EQ(plotter_.ProcessRequest(device, params, reply), 0);
    return reply;
  }
  // The reply is const, so operator[] cannot add a missing key: "Points" must be present.
  static std::vector<int> Ordinals(const json& reply) {
    std::vector<int> out;
    for (const json& p : reply["Points"]) out.push_back(p["Ordinal"]);
    return out;
  }

  std::mutex mutex_;
  std::map<std::string, std::deque<canframe_t>> queues_;
  int64_t nowMs_ = 1000;
  // Declared last because its callbacks use the mutex, queues and clock above: those are built
  // before it and destroyed after it. With false, sampling happens only when a test calls RunPass.
  Plotter plotter_{Sources(), false};
};

TEST(SignalPlotterTexts, SignalListsAndBounds) {
  using V = std::vector<uint16_t>;
  // Repeats, 0, numbers above 65535 and entries that do not start with a digit are dropped, while
  // "12x" counts as 12. The leading space in the next row makes its second entry invalid.
  EXPECT_EQ(diag::ParsePlotSignals("1800,abc,0,70000,1800,12x"), (V{1800, 12}));
  EXPECT_EQ(diag::ParsePlotSignals("1800, 1801"), (V{1800}));
  EXPECT_EQ(diag::ParsePlotSignals("65535,65536,99999999999999999999"), (V{65535}));
  EXPECT_EQ(diag::ParsePlotSignals(""), V{});
  EXPECT_EQ(diag::ParsePlotSignals(",,7,"), (V{7}));

  const std::string texts[] = {"20", "-1", "x", "-", "0", "99999", "12abc", "99999999999", "-99999999999"};
  const int32_t bounds[] = {20, Plotter::kMaxBound, 150, 150, 0, Plotter::kMaxBound, 12, 150, 150};
  // Three signals give a default of 3 * 50 = 150, used for text without a number and for numbers
  // too large to parse. "-1" and "99999" both end at the cap, and "0" stays 0.
  for (size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(diag::PlotBound(3, &texts[i]), bounds[i]) << texts[i];
  EXPECT_EQ(diag::PlotBound(3, nullptr), 150);
  EXPECT_EQ(diag::PlotBound(0, nullptr), 0);
  EXPECT_EQ(diag::PlotBound(200, nullptr), Plotter::kMaxBound);
}

TEST_F(SignalPlotterTest, SamplesGroupByTimestampWithRisingOrdinals) {
  const uint16_t neighbour = Neighbour();
  ASSERT_NE(neighbour, 0);
  const std::string both = std::to_string(kSupplyVoltage) + "," + std::to_string(neighbour);
  // The first poll answers the subscription as it was: nothing yet.
  json reply = Poll({{"signals", both}});
  EXPECT_EQ(reply["Points"], json::array());
  EXPECT_EQ(reply["Count"], 0);
  EXPECT_EQ(reply["Signals"], json::array());
  EXPECT_EQ(Poll({})["Signals"], (json{kSupplyVoltage, neighbour}));

  // Two frames whose stamps round to one tenth of a millisecond fill one sample; a frame of
  // another index gives nothing; one frame carrying both signals fills both.
  canframe_t carrier = Frame(2000000, 7);
  PutRaw(carrier, Describe(neighbour), 5);
  canframe_t other = Frame(1500000, 9);
  other.arbId += 1u << 6;
  // 1234640 and 1234560 us both round to 1.2346 s, so the first two frames share a sample and the
  // later raw value, 101, replaces 100.
  Feed({Frame(1234640, 100), Frame(1234560, 101), other, carrier});
  plotter_.RunPass();
  Feed({Frame(1234560, 102)});  // a later pass never adds to an earlier sample
  plotter_.RunPass();
  reply = Poll({});
  // The two samples of the first pass plus one for the repeated stamp in the second. Polling does
  // not use samples up, so the count later grows from 3 to 5.
  ASSERT_EQ(reply["Count"], 3) << reply.dump();
  EXPECT_EQ(Ordinals(reply), (std::vector<int>{0, 1, 2}));
  const json& points = reply["Points"];
  EXPECT_DOUBLE_EQ(points[0]["Timestamp"].get<double>(), 1.2346);
  // Every frame of that index carries both signals.
  EXPECT_EQ(points[0]["Signals"], (json{{std::to_string(kSupplyVoltage), Value(kSupplyVoltage, 101)},
                                        {std::to_string(neighbour), Value(neighbour, 0)}}));
  EXPECT_DOUBLE_EQ(points[1]["Timestamp"].get<double>(), 2.0);
  EXPECT_EQ(points[1]["Signals"], (json{{std::to_string(kSupplyVoltage), Value(kSupplyVoltage, 7)},
                                        {std::to_string(neighbour), Value(neighbour, 5)}}));
  EXPECT_EQ(points[2]["Signals"][std::to_string(kSupplyVoltage)], Value(kSupplyVoltage, 102));

  // Without a hardware stamp the receive time tells the frames apart.
  Feed({Frame(0, 1, 3000000), Frame(0, 2, 3000500)});
  plotter_.RunPass();
  reply = Poll({});
  EXPECT_EQ(reply["Count"], 5);
  EXPECT_DOUBLE_EQ(reply["Points"][4]["Timestamp"].get<double>(), 3.0005);
}

TEST_F(SignalPlotterTest, ResolutionTrimsCapsAndZeroKeepsNothing) {
  Poll({{"signals", std::to_string(kSupplyVoltage)}});
  for (int i = 0; i < 60; ++i) Feed({Frame(1000000 + 1000 * i, i)});
  plotter_.RunPass();
  json reply = Poll({});
  EXPECT_EQ(reply["Count"], 50) << "50 per signal";
  // Sixty samples got ordinals 0 to 59; keeping the newest 50 drops 0 to 9.
  EXPECT_EQ(reply["Points"][0]["Ordinal"], 10);
  Poll({{"resolution", "20"}});
  // The new bound is asked for twice because a request can be answered from the state before it
  // took effect. Of 60 samples the last 20 remain, from ordinal 40.
  reply = Poll({{"resolution", "20"}});
  EXPECT_EQ(reply["Count"], 20);
  EXPECT_EQ(reply["Points"][0]["Ordinal"], 40);

  // No bound asked for: the cap holds.
  Poll({{"resolution", "-1"}});
  for (int round = 0; round < 60; ++round) {
    // Stamps lie 100 us apart, exactly one rounding step, so each of the 6000 frames makes a
    // sample of its own.
    for (int i = 0; i < 100; ++i) Feed({Frame(2000000 + 100000 * round + 100 * i, i)});
    plotter_.RunPass();
  }
  reply = Poll({{"resolution", "-1"}});
  EXPECT_EQ(reply["Count"], Plotter::kMaxBound);
  EXPECT_EQ(reply["Points"].back()["Ordinal"], 60 + 6000 - 1);

  // A bound of 0 keeps no sample, and the ordinals still count on.
  Poll({{"resolution", "0"}});
  EXPECT_EQ(Poll({{"resolution", "0"}})["Count"], 0);
  Feed({Frame(9000000, 1)});
  plotter_.RunPass();
  EXPECT_EQ(Poll({{"resolution", "0"}})["Points"], json::array());
  Feed({Frame(9100000, 1)});
  plotter_.RunPass();
  reply = Poll({{"resolution", "5"}});
  Feed({Frame(9200000, 1)});
  plotter_.RunPass();
  // The 6060 earlier samples used ordinals 0 to 6059. The two frames taken under bound 0 used up
  // 6060 and 6061, so the first one kept is 6062.
  EXPECT_EQ(Ordinals(Poll({})), (std::vector<int>{6062}));
}

TEST_F(SignalPlotterTest, SignalsAndSubscriptionsExpire) {
  Poll({{"signals", "1781,1776"}});
  nowMs_ += 3000;
  Poll({{"signals", "1781"}});
  EXPECT_EQ(Poll({})["Signals"], (json{1781, 1776})) << "named 3 s ago: kept";
  // Signal 1776 was last named 3000 + 2001 = 5001 ms ago and goes, while 1781 was named again in
  // between. An empty poll names nothing and so renews no signal.
  nowMs_ += 2001;
  Poll({{"signals", "1781"}});
  EXPECT_EQ(Poll({})["Signals"], (json{1781}));

  // The same model and number on another bus is another subscription.
  Poll({{"signals", "1776"}}, Device(3, "can1"));
  EXPECT_EQ(Poll({}, Device(3, "can1"))["Signals"], (json{1776}));
  EXPECT_EQ(plotter_.SubscriptionCount(), 2u);

  // Dropped after 5000 idle units; a new one starts its ordinals at 0.
  Feed({Frame(1000000, 1)});
  plotter_.RunPass();
  EXPECT_EQ(Ordinals(Poll({})), (std::vector<int>{0}));
  // Idle time counts passes, not the clock, which stands still here: 500 passes make 5000 units,
  // 10 each. The can0 subscription, polled just before, is exactly at the limit and stays; one
  // more pass drops it.
  for (int i = 0; i < 500; ++i) plotter_.RunPass();
  EXPECT_EQ(plotter_.SubscriptionCount(), 1u) << "the can1 one, idle for one pass longer, is gone";
  plotter_.RunPass();
  EXPECT_EQ(plotter_.SubscriptionCount(), 0u);
  // This poll must come before the frame is sampled, as it creates the subscription anew.
  Poll({{"signals", "1781"}});
  Feed({Frame(2000000, 1)});
  plotter_.RunPass();
  EXPECT_EQ(Ordinals(Poll({})), (std::vector<int>{0}));
}

TEST_F(SignalPlotterTest, ThreadSamplesUntilStopped) {
  // Shares the fixture's queues with plotter_, which has no thread and is given no pass here, so
  // it takes none of the frames.
  Plotter threaded(Sources(), true);
  json reply = json::object();
  threaded.ProcessRequest(Device(3), {{"signals", "1781"}}, reply);
  ASSERT_TRUE(WaitUntil([&] {
    Feed({Frame(static_cast<uint64_t>(nowMs_++) * 1000, 4)});
    reply = json::object();
    threaded.ProcessRequest(Device(3), {}, reply);
    return reply["Count"].get<int>() >= 3;
  }));
  const std::vector<int> ordinals = Ordinals(reply);
  // Ordinals must follow without a gap even though the samples come from many passes of the
  // thread.
  for (size_t i = 1; i < ordinals.size(); ++i) EXPECT_EQ(ordinals[i], ordinals[i - 1] + 1);
  threaded.Stop();
}

}  // namespace signal_plotter
}  // namespace kyvo::test
