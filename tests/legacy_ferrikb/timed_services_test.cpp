// The legacy motor controller's millisecond service: measurements, the fault record, the
// indicator patterns and the LED pattern generators, and the step distributor.
#include <array>
#include <vector>

#include "firmware_services.h"
#include "plugin_fixture.h"

namespace kyvo::test {
namespace {

namespace fw = simdevices::ferrikb::SimFirmware;
using simdevices::ferrikb::LedPattern;
using simdevices::ferrikb::StepDistributor;

// Runs `passes` firmware passes of 1 ms each.
void RunPasses(const _SimApiInterface_t& api, void* h, int passes) {
  // Each pass must carry elapsed time, since a pass of 0 ms does not advance the boot ticks.
  for (int i = 0; i < passes; ++i) api.Update(h, 1);
}

TEST_F(FerrikBPluginTest, TwelveVoltsMeasureAs3072And160) {
  void* h = Started(6);
  RunPasses(api, h, 40);
  const SimDeviceState& s = State(h);
  // The field counts 1/256 V: 12 x 256 = 3072.
  EXPECT_EQ(s.timed.busVoltage256, 3072);
  EXPECT_EQ(s.timed.busVoltageByte, 160);
  EXPECT_EQ(s.timed.busVoltageRaw, 411);
  EXPECT_EQ(s.timed.setupMs, 40);
}

TEST_F(FerrikBPluginTest, UndervoltageSetsFaultTwoAfter300MillisecondsAndKeepsItSticky) {
  void* h = Started(6);
  const SimDeviceState& s = State(h);
  ASSERT_EQ(Set(h, "BusVoltage", 6.0), 0);
  // The first 500 passes are not counted, so 800 passes leave the counter at exactly 300, which is
  // not yet enough to raise the fault.
  RunPasses(api, h, 800);
  // Counting starts once 500 ms have passed since the CAN state was set up.
  EXPECT_EQ(s.timed.undervoltageMs, 300);
  EXPECT_EQ(s.faults.faultFlags & (1u << 2), 0u);
  RunPasses(api, h, 2);
  EXPECT_NE(s.faults.faultFlags & (1u << 2), 0u);
  EXPECT_NE(s.faults.stickyFaults & (1u << 2), 0u);
  EXPECT_EQ(s.paramStore.faultRecordPending & (1u << 2), 1u << 2) << "the sticky word goes to the store";

  ASSERT_EQ(Set(h, "BusVoltage", 12.0), 0);
  int passes = 0;
  // The fault bit follows the averaged voltage, so it needs several passes to drop after the
  // supply recovers. The limit of 100 keeps a stuck bit from hanging the test.
  while ((s.faults.faultFlags & (1u << 2)) != 0 && passes < 100) {
    api.Update(h, 1);
    ++passes;
  }
  EXPECT_EQ(s.faults.faultFlags & (1u << 2), 0u);
  EXPECT_LT(passes, 32) << "cleared as soon as the average is back above the threshold";
  EXPECT_NE(s.faults.stickyFaults & (1u << 2), 0u) << "sticky stays";
}

TEST_F(FerrikBPluginTest, SupplyCurrentIsTheAverageOfSixtyFourSamples) {
  void* h = Started(6);
  const SimDeviceState& s = State(h);
  ASSERT_EQ(Set(h, "CurrentSupply", 10.0), 0);  // sample 156
  // Half of the 64 places are filled and the others still hold 0, so the average is 32 x 156 / 64
  // = 78. That is 3760 mA, or 30 whole steps of 125 mA.
  RunPasses(api, h, 32);
  EXPECT_EQ(s.timed.supplyCurrentSum, 32 * 156);
  EXPECT_EQ(s.timed.supplyCurrent8, 30) << "half the window: (78 - 31) x 80 mA = 3.76 A";
  // These passes bring the total to 72, so the ring has wrapped and new samples replace old ones.
  // The sum therefore stops at 64 x 156, and the index stands at 8.
  RunPasses(api, h, 40);
  EXPECT_EQ(s.timed.supplyCurrentSum, 64 * 156);
  EXPECT_EQ(s.timed.supplyCurrent8, 80) << "10 A in 0.125 A steps";
  EXPECT_EQ(s.timed.supplyCurrentRingIndex, 72 % 64);
}

TEST_F(FerrikBPluginTest, FaultsElevenToFourteenWaitForTheBootGuard) {
  void* h = Started(6);
  SimDeviceState& s = Select(h);
  RunPasses(api, h, 100);
  // The device is selected again after the passes, so that the direct fault calls below act on it.
  Select(h);
  EXPECT_EQ(s.faults.bootTicks, 100);
  // Before the guard has run out the call is dropped entirely: it leaves neither a current nor a
  // sticky bit, and nothing is kept for later.
  fw::SetFault(13);
  EXPECT_EQ(s.faults.faultFlags, 0);
  EXPECT_EQ(s.faults.stickyFaults, 0);
  fw::SetFault(0);
  EXPECT_EQ(s.faults.faultFlags, 1u) << "fault 0 sets no sticky bit";
  EXPECT_EQ(s.faults.stickyFaults, 0);
  fw::SetFault(8);
  EXPECT_EQ(s.faults.stickyFaults, 1u << 8) << "other faults need no guard";

  // With these passes 300 boot ticks have gone by, and the same call for fault 13 now takes
  // effect.
  RunPasses(api, h, 200);
  Select(h);
  EXPECT_EQ(s.faults.faultFlags & 1u, 0u) << "fault 0 is cleared every pass";
  fw::SetFault(13);
  EXPECT_EQ(s.faults.faultFlags & (1u << 13), 1u << 13);
  EXPECT_EQ(s.faults.stickyFaults & (1u << 13), 1u << 13);

  // Clearing must also empty the word waiting for the parameter store, or the old faults could
  // still be recorded.
  fw::ClearStickyFaults();
  EXPECT_EQ(s.faults.stickyFaults, 0);
  EXPECT_EQ(s.paramStore.faultRecordPending, 0);
  std::array<uint8_t, 8> entry1{};
  fw::BuildStatusPayload(1, entry1.data());
  // The masks pick the sticky bits out of bytes 6 and 7; the remaining bits of both bytes are not
  // checked.
  EXPECT_EQ(entry1[6] & 0x3F, 0) << "no sticky bits reported";
  EXPECT_EQ(entry1[7] & 0x64, 0);
}

TEST_F(FerrikBPluginTest, BootTicksCountPassesWithElapsedTimeAndSaturate) {
  void* h = Started(6);
  SimDeviceState& s = State(h);
  api.Update(h, 0);
  // Seven milliseconds in one call count as one pass, and the call with 0 ms counts as none, so
  // the result is 1.
  api.Update(h, 7);
  EXPECT_EQ(s.faults.bootTicks, 1);
  // At the top of its 16 bits the count must hold; wrapping to 0 would bring the boot guard back.
  s.faults.bootTicks = 0xFFFF;
  api.Update(h, 1);
  EXPECT_EQ(s.faults.bootTicks, 0xFFFF);
}

TEST_F(FerrikBPluginTest, FaultBitOneClearsFrom3000Milliseconds) {
  void* h = Started(6);
  SimDeviceState& s = State(h);
  s.faults.faultFlags = 1u << 1;
  RunPasses(api, h, 2999);
  EXPECT_EQ(s.faults.faultFlags & 2u, 2u);
  // The clear time reads 3000 after 3001 passes, so the counter stops once it has done its work.
  RunPasses(api, h, 2);
  EXPECT_EQ(s.faults.faultFlags & 2u, 0u);
  EXPECT_EQ(s.timed.faultClearMs, 3000);
}

TEST_F(FerrikBPluginTest, TheEnableTokenNeedsFreshControlAndEnableFrames) {
  void* h = Started(6);
  SimDeviceState& s = State(h);
  // Each row gives the control age, the enable age and whether the token is expected. Both ages
  // must be below 100: 99 and 99 enable, while 100 with 0 does not.
  const std::array<std::array<uint8_t, 3>, 4> cases = {{{0, 0, 1}, {99, 99, 1}, {100, 0, 0}, {0, 255, 0}}};
  for (const auto& [control, enable, enabled] : cases) {
    s.ages.controlAge = control;
    s.ages.enableAge = enable;
    api.Update(h, 1);
    EXPECT_EQ(s.timed.enableToken == simdevices::ferrikb::TimedMeasurements::kEnabledMarker, enabled != 0)
        << int{control} << " " << int{enable};
  }
  // Ages stop at 255. If they wrapped to 0, a frame long gone would look fresh again.
  s.ages.followerAge = 254;
  s.ages.newControlAge = 255;
  api.Update(h, 1);
  EXPECT_EQ(s.ages.followerAge, 255);
  EXPECT_EQ(s.ages.newControlAge, 255);
}

TEST_F(FerrikBPluginTest, ALoopResetRequestIsTakenOnce) {
  void* h = Started(6);
  SimDeviceState& s = State(h);
  s.paramStore.paramStoreFlags |= simdevices::ferrikb::ParamStore::kLoopResetRequest;
  api.Update(h, 1);
  EXPECT_EQ(s.paramStore.paramStoreFlags & simdevices::ferrikb::ParamStore::kLoopResetRequest, 0);
}

TEST_F(FerrikBPluginTest, WithoutFaultsTheLedsAlternateInOppositePhase) {
  void* h = Started(6);
  const SimDeviceState& s = State(h);
  std::vector<int> changes;
  // 0xFF is not a colour the LED shows, so pass 1 is always recorded as a change.
  uint8_t previous = 0xFF;
  for (int pass = 1; pass <= 1300; ++pass) {
    api.Update(h, 1);
    const uint8_t led0 = s.leds[0].Shown();
    ASSERT_EQ(s.leds[1].Shown(), led0 == 1 ? 0 : 1) << pass;
    if (led0 != previous) changes.push_back(pass);
    previous = led0;
  }
  ASSERT_GE(changes.size(), 4u);
  // The first gap starts at pass 1 and may be a partial phase, so comparison begins with the gap
  // between the second and third changes.
  for (size_t i = 2; i < changes.size(); ++i) EXPECT_NEAR(changes[i] - changes[i - 1], 300, 1);
  EXPECT_EQ(s.leds[0].onTime, 300);
  EXPECT_EQ(s.leds[0].offTime, 300);
}

TEST_F(FerrikBPluginTest, IndicatorPatternsFollowTheFaults) {
  void* h = Started(6);
  SimDeviceState& s = Select(h);
  // The two colours sit in bits 2-3 and 4-5 of the byte. The pair {1, 3} would be 1 x 4 + 3 x 16 =
  // 0x34.
  const auto colours = [](const LedPattern& p) { return std::array<int, 2>{(p.colours >> 2) & 3, (p.colours >> 4) & 3}; };

  s.faults.faultFlags = 1u;
  fw::SelectIndicators();
  EXPECT_EQ(colours(s.leds[0]), (std::array<int, 2>{1, 3}));
  EXPECT_EQ(colours(s.leds[1]), (std::array<int, 2>{3, 1}));

  // A reverse limit: both LEDs blink colour 1 briefly, LED 0 shifted; the counters are set
  // once when the pattern starts.
  s.faults.faultFlags = 1u << 4;
  fw::SelectIndicators();
  for (const LedPattern& p : s.leds) {
    EXPECT_EQ(colours(p), (std::array<int, 2>{1, 0}));
    EXPECT_EQ(p.onTime, 75);
    EXPECT_EQ(p.offTime, 450);
    EXPECT_EQ(p.ledCounter, 375);
  }
  EXPECT_EQ(s.leds[0].phaseOffset, 75);
  EXPECT_EQ(s.leds[1].phaseOffset, 0);
  // The value 10 serves as a trace: a pattern that started over would put 375 back.
  s.leds[0].ledCounter = 10;
  s.faults.faultFlags = 1u << 5;  // a forward soft limit: the other LED shifted
  fw::SelectIndicators();
  EXPECT_EQ(s.leds[0].ledCounter, 10) << "the pattern kept running";
  EXPECT_EQ(s.leds[0].phaseOffset, 0);
  EXPECT_EQ(s.leds[1].phaseOffset, 75);

  // Leaving the limit pattern is what lets the next limit fault start its counters afresh; moving
  // from one limit fault to another does not.
  s.faults.faultFlags = 0;
  fw::SelectIndicators();
  EXPECT_EQ(colours(s.leds[0]), (std::array<int, 2>{1, 0}));
  EXPECT_EQ(colours(s.leds[1]), (std::array<int, 2>{0, 1}));
  s.faults.faultFlags = 1u << 3;
  fw::SelectIndicators();
  EXPECT_EQ(s.leds[0].ledCounter, 375) << "a new limit pattern starts its counters again";
}

TEST_F(FerrikBPluginTest, LedPatternGenerators) {
  void* h = Started(6);
  SimDeviceState& s = Select(h);
  fw::ClearLedPatterns();
  fw::SetLedPattern(0, 2, 3, 100, 100);
  fw::SetLedPattern(1, 2, 3, 100, 100);
  fw::SetLedPhase(1, 100);
  // There are two LEDs, so index 2 is out of range and must change nothing.
  fw::SetLedPattern(2, 1, 1, 5, 5);  // ignored
  std::vector<uint8_t> led0, led1;
  // One cycle has 201 counter values, so 402 ticks make two full cycles and end on counter 0.
  for (int tick = 0; tick < 402; ++tick) {
    fw::StepLedPatterns();
    led0.push_back(s.leds[0].Shown());
    led1.push_back(s.leds[1].Shown());
  }
  // The counter runs 1..200, then 0: colour A for counter values 0..100.
  for (int tick = 0; tick < 402; ++tick) {
    const int counter = (tick + 1) % 201;
    EXPECT_EQ(led0[tick], counter <= 100 ? 2 : 3) << tick;
    int shifted = counter + 100;
    // The shifted value wraps by 200 although the cycle has 201 values: counter 101 becomes 201
    // and then 1, which shows colour A.
    if (shifted > 200) shifted -= 200;
    EXPECT_EQ(led1[tick], shifted <= 100 ? 2 : 3) << tick;
  }
  // Colour A is entered on the first tick and again on each return to 0, at ticks 200 and 401.
  EXPECT_EQ(s.leds[0].toggleCount, 3) << "changes into colour A";

  // With both times zero the LED stays on colour A and never reaches colour B.
  fw::SetLedPattern(0, 1, 2, 0, 0);
  for (int tick = 0; tick < 5; ++tick) {
    fw::StepLedPatterns();
    EXPECT_EQ(s.leds[0].Shown(), 1);
  }
  // The counter starts at the largest 16-bit value, where one more step would wrap it to 0.
  fw::SetLedCounter(0, 0xFFFF);
  fw::SetLedPattern(0, 1, 2, 0xFFFF, 0);
  fw::StepLedPatterns();
  EXPECT_EQ(s.leds[0].ledCounter, 0xFFFF) << "saturates";
}

TEST(LegacyBlinkTicks, FromTwentyDownToThree) {
  // The pairs 1 and 2, and 32 and 33, lie on either side of a step. Large inputs stop at 3 ticks.
  const std::array<std::pair<uint16_t, uint16_t>, 7> cases = {
      {{0, 20}, {1, 20}, {2, 19}, {32, 19}, {33, 18}, {535, 3}, {0xFFFF, 3}}};
  for (const auto& [x, ticks] : cases) EXPECT_EQ(fw::BlinkTicks(x), ticks) << x;
}

TEST(LegacyStepDistributor, OneCycleAddsUpToTheTotalExactly) {
  const std::array<std::pair<int32_t, uint16_t>, 9> cases = {
      {{100, 10}, {1003, 10}, {-7, 3}, {5, 10}, {0, 4}, {65535, 7}, {-1, 1}, {123457, 1000}, {9, 4}}};
  for (const auto& [total, steps] : cases) {
    // One distributor serves both cycles, so its state must return to the start after the last
    // step. For 1003 over 10, the remainder of 3 has to be spread among the steps each time.
    StepDistributor d;
    fw::StepDistributorInit(d, total, steps);
    for (int cycle = 0; cycle < 2; ++cycle) {
      int64_t sum = 0;
      for (uint16_t i = 0; i < steps; ++i) sum += fw::StepDistributorNext(d);
      EXPECT_EQ(sum, total) << total << "/" << steps << " cycle " << cycle;
    }
  }
  StepDistributor exact;
  fw::StepDistributorInit(exact, -40, 4);
  // The quotient is kept as a magnitude and the sign is applied on output. An interval of 0 means
  // there is no remainder to spread.
  EXPECT_EQ(exact.quotient, 10);
  EXPECT_EQ(exact.interval, 0);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(fw::StepDistributorNext(exact), -10);
  StepDistributor none;
  // Zero steps must not lead to a division; the distributor then yields 0.
  fw::StepDistributorInit(none, 50, 0);
  EXPECT_EQ(fw::StepDistributorNext(none), 0);
}

}  // namespace
}  // namespace kyvo::test
