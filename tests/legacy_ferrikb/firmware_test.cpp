// The firmware model's boot, pass and CAN layer, through the exported table and by direct
// calls of its routines on a selected device.
#include <algorithm>

#include "plugin_fixture.h"

namespace kyvo::test {
namespace {

namespace fw = simdevices::ferrikb::SimFirmware;
using simdevices::ferrikb::OutputWords;
using simdevices::ferrikb::ParamStore;
using simdevices::legacy::FwRxRecord;
using simdevices::legacy::kNoListenId;

// The values pinned here are the baseline the other tests in these files start from, so a changed
// default shows up here first. The two parameter blocks are compared with value-initialised
// arrays, which means every byte must be zero, not just the first ones.
TEST_F(FerrikBPluginTest, StartBootsToItsPowerOnState) {
  void* h = Started(7);
  const SimDeviceState& s = State(h);
  EXPECT_EQ(s.deviceNumber, 7);
  EXPECT_EQ(s.txDeviceNumber, 7);
  EXPECT_NE(s.paramStore.paramStoreFlags & ParamStore::kReady, 0) << "parameters ready";
  EXPECT_EQ(s.paramStore.paramStoreState, 0);
  EXPECT_EQ(s.paramStore.paramHeader, 0xD1);
  EXPECT_EQ(s.paramStore.paramLiveBlock.bytes, decltype(s.paramStore.paramLiveBlock.bytes){});
  EXPECT_EQ(s.paramStore.paramSavedBlock.bytes, decltype(s.paramStore.paramSavedBlock.bytes){});
  for (uint32_t id : s.listenIds) EXPECT_EQ(id, kNoListenId);
  EXPECT_EQ(s.ages.enableAge, 255) << "disabled until an enable frame";
  EXPECT_EQ(s.output.outputFlags & OutputWords::kBrakeMode, 0) << "a zero-filled marker is not brake";
  EXPECT_EQ(s.output.deadbandThreshold, 41);
  EXPECT_EQ(s.output.fullThreshold, 1023);
  EXPECT_EQ(s.inputPins & 0x03, 0x03) << "limit pins open";
  EXPECT_EQ(s.sensorSelect.PulseWidthNs(), 4000000u);
  EXPECT_EQ(s.settings.settingsMagic, 0) << "no stored settings: the block is cleared";
  EXPECT_EQ(s.renumber.threshold, 300) << "announce delay from the number the boot saw";
  EXPECT_FALSE(fw::CalibrationValid());
}

TEST_F(FerrikBPluginTest, TheStoreIsReadyAfterThirtyFiveSteps) {
  void* h = Started(2);
  Select(h);
  // A started device already has its store ready, so this call has to drop kReady again; with the
  // flag still set the loop below would end at once with a count of 0.
  fw::InitParamStore();
  int steps = 0;
  // The bound of 100 turns a store that never becomes ready into a failed count instead of a test
  // that hangs.
  while ((State(h).paramStore.paramStoreFlags & ParamStore::kReady) == 0 && steps < 100) {
    fw::ParamStoreStep();
    ++steps;
  }
  EXPECT_EQ(steps, 35);
  // ASSERT rather than EXPECT: one byte that is not erased ends the test, instead of a report for
  // each of the kFlashSize positions.
  for (size_t i = 0; i < fw::kFlashSize; ++i) ASSERT_EQ(fw::FlashImage()[i], 0xFF) << "erased at " << i;
}

TEST_F(FerrikBPluginTest, ATickWithoutElapsedTimeServesFramesButAdvancesNoTimer) {
  void* h = Started(9);
  SimDeviceState& s = State(h);
  const uint8_t enable[8] = {0x01, 0x00};
  api.RobotFrameIn(0x000401BF, 8, enable);
  // A copy by value, because `s` is the live state and the comparisons below need the numbers from
  // before the pass.
  const ParamStore before = s.paramStore;
  const uint16_t handshakeTicks = s.renumber.tickCount;
  api.Update(h, 0);
  EXPECT_EQ(s.ages.enableAge, 0) << "the enable frame was drained and routed";
  EXPECT_EQ(s.paramStore.paramSinceSave, before.paramSinceSave);
  EXPECT_EQ(s.renumber.tickCount, handshakeTicks);
  EXPECT_EQ(s.paramStore.paramScanIndex, before.paramScanIndex + 1) << "the store still steps";

  // The two kinds of timer part here: one call with 5 ms moves the store counter by 1 but the
  // renumbering counter by 5. Code that counts with the store counter therefore counts calls, not
  // milliseconds.
  api.Update(h, 5);
  EXPECT_EQ(s.paramStore.paramSinceSave, before.paramSinceSave + 1) << "store counters: one step per tick";
  EXPECT_EQ(s.renumber.tickCount, handshakeTicks + 5) << "renumbering timers: once per millisecond";
}

TEST_F(FerrikBPluginTest, PumpSendsUntilTheHostRefusesAndKeepsTheRest) {
  void* h = Started(1);
  SimDeviceState& s = Select(h);
  for (uint8_t i = 0; i < 5; ++i) {
    // The first data byte repeats the index carried in the id, so a frame sent with another
    // frame's payload is noticed.
    const uint8_t data[2] = {i, 0xAB};
    ASSERT_TRUE(s.tx.Queue(0x02041400 + i, data, 2));
  }
  // The host takes two frames and refuses the third. Of the five queued, ids ..1400 and ..1401 go
  // out and three stay. The pump may drop a frame from the ring only after the host has accepted
  // it; otherwise ..1402 would be lost here and the second pump could not bring the total to five.
  refuseFrom = 2;
  fw::PumpCan();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].arbId, 0x02041401u);
  EXPECT_EQ(sent[1].data, (std::vector<uint8_t>{1, 0xAB}));
  EXPECT_EQ(sent[1].flags, 0u);
  EXPECT_EQ(s.tx.Count(), 3);
  refuseFrom = -1;
  fw::PumpCan();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2].arbId, 0x02041402u) << "the refused frame goes first";
}

TEST_F(FerrikBPluginTest, AFullTransmitRingStaysFullWhileTheHostRefuses) {
  void* h = Started(1);
  SimDeviceState& s = Select(h);
  const uint8_t data[8] = {};
  while (!fw::TxFull()) ASSERT_TRUE(s.tx.Queue(0x02041400, data, 8));
  refuseFrom = 0;
  // A whole pass, not just a pump: whatever it tries to queue must be turned away without
  // displacing one of the 500 waiting frames, and the refused sends must not shrink the ring.
  api.Update(h, 1);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(s.tx.Count(), 500);
  EXPECT_FALSE(s.tx.Queue(0x02041400, data, 8)) << "producers find it full";
}

TEST_F(FerrikBPluginTest, APumpTakesAtMostTwoHundredFramesInTheirOrder) {
  void* h = Started(1);
  SimDeviceState& s = Select(h);
  for (uint32_t i = 0; i < 250; ++i) {
    // The index is split over two bytes, low byte first. Byte 0 alone is enough for the checks
    // below, as the first 200 indices stay under 256.
    const uint8_t data[2] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)};
    api.RobotFrameIn(0x02040001, 2, data);
  }
  // 250 frames wait at the host and one pump moves 200 of them, so 50 stay queued there and
  // nothing is dropped. The receive ring is then emptied by hand, so that the count of 50 after
  // the second pump comes from that pump alone, beginning with frame 200.
  fw::PumpCan();
  EXPECT_EQ(fw::RxCount(), 200);
  EXPECT_EQ(Queued(1), 50u);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(fw::RxHead().frame.data[0], static_cast<uint8_t>(i));
    fw::RxPop();
  }
  fw::PumpCan();
  ASSERT_EQ(fw::RxCount(), 50);
  EXPECT_EQ(fw::RxHead().frame.data[0], 200);
  // The running total adds up over both pumps, 200 + 50, and popping frames does not reduce it.
  EXPECT_EQ(s.rx.receivedTotal, 250);
}

TEST_F(FerrikBPluginTest, AnFdFrameKeepsItsLengthAndItsFirstEightBytes) {
  void* h = Started(1);
  Select(h);
  uint8_t data[64];
  for (int i = 0; i < 64; ++i) data[i] = static_cast<uint8_t>(0x40 + i);
  api.RobotFrameIn(0x02040001, 64, data);
  fw::PumpCan();
  ASSERT_EQ(fw::RxCount(), 1);
  // The length field can exceed the eight bytes kept in the record, so code that loops over
  // `length` to read the data would run past them. Byte 7 holds 0x40 + 7 = 0x47, the last byte
  // that is kept.
  EXPECT_EQ(fw::RxHead().frame.length, 64);
  EXPECT_EQ(fw::RxHead().frame.data[7], 0x47);
  EXPECT_EQ(fw::RxHead().flags, 1);
}

TEST_F(FerrikBPluginTest, ClassifiesFramesByTheirAddressee) {
  void* h = Started(5);
  SimDeviceState& s = Select(h);
  struct Case {
    uint32_t arbId;
    uint8_t flags;
    bool pending;
    uint8_t kind;
  } const cases[] = {
      {0x00000000, 1, false, 1},   // id 0
      {0x0204003F, 1, false, 2},   // legacy motor controller, device 63
      {0x0004003F, 1, false, 2},   // device type 0, device 63
      {0x02040005, 1, false, 4},   // own number
      {0x00040005, 1, false, 4},   // device type 0, own number
      {0x01040005, 1, false, 0},   // another model of the maker
      {0x02050005, 1, false, 0},   // another maker
      {0x02040005, 0, false, 0},   // not a data frame
      {0x02040006, 1, false, 0},   // another device
      {0x02040009, 1, true, 8},    // the confirmed new number
      {0x02040005, 1, true, 4},
  };
  for (const Case& c : cases) {
    // The state is set anew for each row, so no row depends on the one before. The claimed number
    // is 9 throughout and counts only while the state is kGranted.
    s.renumber.state = c.pending ? uint32_t{simdevices::legacy::IdHandshake::kGranted} : 0u;
    s.renumber.claimedId = 9;
    FwRxRecord r;
    r.frame.arbId = c.arbId;
    r.flags = c.flags;
    EXPECT_EQ(fw::ClassifyFrame(r), c.kind) << std::hex << c.arbId;
  }
  // When the claimed number equals the device's own, both matches apply and the result is 4 + 8 =
  // 12. The kinds are bits that combine, so a caller has to test them with a mask and not compare
  // for equality.
  s.renumber.claimedId = 5;
  s.renumber.state = simdevices::legacy::IdHandshake::kGranted;
  FwRxRecord both;
  both.frame.arbId = 0x02040005;
  both.flags = 1;
  EXPECT_EQ(fw::ClassifyFrame(both), 12);
}

// The rows run in order on one device, and a row marked as ignored expects what the row before it
// left behind: the one-byte frame keeps the age of 0 set by the first row. Reordering the table
// breaks it. 0x35 has further bits set beside bit 0 and still enables, while id 0 disables even
// when its first byte is 1.
TEST_F(FerrikBPluginTest, EnableAndZeroIdFramesSetTheEnableAge) {
  void* h0 = Started(0);
  SimDeviceState& s = State(h0);
  struct Case {
    uint32_t arbId;
    uint32_t length;
    uint8_t byte0;
    uint8_t enableAge;
    uint8_t zeroIdCount;
  } const cases[] = {
      {0x000401BF, 2, 1, 0, 0},    // enabled
      {0x000401BF, 1, 0, 0, 0},    // one byte: ignored
      {0x0004007F, 2, 0, 255, 0},  // the older enable frame, disabled
      {0x000401BF, 8, 0x35, 0, 0},
      {0x00000000, 0, 0, 255, 1},  // id 0 disables
      {0x00000000, 8, 1, 255, 2},
      {0x0004013F, 2, 1, 255, 2},  // another broadcast: ignored
  };
  for (const Case& c : cases) {
    const uint8_t data[8] = {c.byte0};
    api.RobotFrameIn(c.arbId, c.length, data);
    // No time elapses in this pass, so the age read below is the one the frame set, not one that
    // has aged since.
    api.Update(h0, 0);
    EXPECT_EQ(s.ages.enableAge, c.enableAge) << std::hex << c.arbId << " length " << c.length;
    EXPECT_EQ(s.zeroIdFrameCount, c.zeroIdCount) << std::hex << c.arbId;
  }
}

TEST_F(FerrikBPluginTest, TheRenumberingExchangeAnnouncesThroughTheTransmitRing) {
  void* h = Started(4);
  // Two passes more than the threshold of 300: a frame queued in one pass is sent by the pump of a
  // later one.
  for (int ms = 0; ms < 302; ++ms) api.Update(h, 1);
  // Status frames go out meanwhile; the announce is the first frame of the exchange.
  const auto announce = std::find_if(sent.begin(), sent.end(),
                                     [](const SentFrame& f) { return (f.arbId & 0xFFFFF000u) == 0x0204F000u; });
  // The mask in the search ignores the low 12 bits, so it stops at the first frame of the whole
  // 0x0204F... group; the next check then demands that this one is the announce, with device
  // number 4 in its low bits.
  ASSERT_NE(announce, sent.end()) << "the announce after 300 ms";
  EXPECT_EQ(announce->arbId, 0x0204F800u | 4);
  EXPECT_EQ(announce->data.size(), 8u);
}

TEST_F(FerrikBPluginTest, StartingADeviceAgainPowersItOn) {
  void* h = Started(14);
  EXPECT_EQ(Set(h, "BusVoltage", 6.0), 0);
  const uint8_t data[8] = {};
  // Left undelivered on purpose: 0x0E is device 14 and no pass runs before the second start, so
  // only the start itself can empty the queue.
  api.RobotFrameIn(0x0204000E, 8, data);
  uint32_t id = 14;
  ASSERT_EQ(api.Start(h, &id), 0);
  EXPECT_EQ(Read(h, "BusVoltage"), 12.0);
  EXPECT_EQ(Queued(14), 0u) << "frames of the earlier run are gone";
  // A start that merely zeroed the whole state would lose these two fields, and with sendFrame
  // gone the device could no longer send.
  EXPECT_EQ(State(h).size, sizeof(SimDeviceState));
  EXPECT_EQ(State(h).sendFrame, &CaptureSend);
}

}  // namespace
}  // namespace kyvo::test
