// Sensors of the legacy motor controller: velocity rings and their window, the analog start
// value, remote sensors and remote limits heard from other devices, the pulse-width median
// and average, and the shared arithmetic.
#include <cstdint>

#include "firmware_control.h"
#include "firmware_math.h"
#include "firmware_services.h"
#include "legacy_device_fixture.h"

namespace kyvo::test {
namespace {

namespace fw = simdevices::ferrikb::SimFirmware;
namespace lf = legacy_frames;

class LegacySensorsTest : public LegacyDeviceTest {
 protected:
  // Parameter writes here take no time, so the sample rings see only the passes a test runs.
  void WriteParam(uint16_t number, uint8_t ordinal, uint32_t value) {
    // The last argument of 0 matters to the counts below: extra passes would add samples to the
    // rings and shift the expected means.
    LegacyDeviceTest::WriteParam(number, ordinal, value, 0);
  }
};

TEST_F(LegacySensorsTest, VelocityIsTheMeanOverPeriodPlusWindowSamples) {
  WriteParam(325, 0, 10);
  WriteParam(326, 0, 64);
  ASSERT_EQ(Set(h, "QuadEncVel", 100), 0);
  // Period 10 plus window 64 makes 74 samples, so 74 passes replace everything the mean covers.
  Passes(74);
  Select(h);
  EXPECT_EQ(fw::MeasureQuadVelocity(), 100);
  ASSERT_EQ(Set(h, "QuadEncVel", 200), 0);
  // Half of the 74 samples are now 200 and half 100, which gives 150.
  Passes(37);
  // The firmware routines work on the selected device, so the device is selected again after the
  // passes and before each direct call.
  Select(h);
  EXPECT_EQ(fw::MeasureQuadVelocity(), 150);
  // A pass of 5 ms writes the sample five times.
  ASSERT_EQ(Set(h, "QuadEncVel", 274), 0);
  api.Update(h, 5);
  Select(h);
  // The five new samples push out the five oldest 100s, leaving 32 of them: 11970 / 74 = 161 in
  // whole numbers.
  EXPECT_EQ(fw::MeasureQuadVelocity(), (5 * 274 + 37 * 200 + 32 * 100) / 74);
}

TEST_F(LegacySensorsTest, TheWindowNeverReadsOutsideTheRing) {
  // Period 150 and window 64: 16 + 150 = 166 samples, two of them read twice.
  WriteParam(325, 0, 150);
  ASSERT_EQ(Set(h, "AnalogVel", 0), 0);
  // One update of 162 ms writes 162 samples of 0. The two samples of 164 that follow complete one
  // turn of the 164-entry ring, so the write index is back at 0.
  api.Update(h, 162);
  ASSERT_EQ(Set(h, "AnalogVel", 164), 0);
  api.Update(h, 2);
  Select(h);
  // The mean reads 166 samples from 164 entries, so both new samples count twice: 4 * 164 / 166 =
  // 3 in whole numbers.
  EXPECT_EQ(fw::MeasureAnalogVelocity(), 2 * 2 * 164 / 166) << "the two newest samples are read again";
  EXPECT_EQ(State(h).analog.analogVelocityRingIndex, 0);
}

TEST_F(LegacySensorsTest, AFreshBootReadsAnAnalogValueFrom98To101) {
  // The start value is a range, not one number, so ten devices are checked, each read before the
  // test runs an update on it.
  for (uint32_t id = 10; id < 20; ++id) {
    void* d = Started(id);
    const double v = Read(d, "AnalogPos");
    EXPECT_GE(v, 98.0);
    EXPECT_LE(v, 101.0);
  }
}

TEST_F(LegacySensorsTest, RemoteSensorsAreDecodedFromTheFramesTheyListenTo) {
  WriteParam(333, 0, 1);
  WriteParam(334, 0, 3);
  Passes(2);  // the ageing step takes the new source, the next pass listens to it
  EXPECT_EQ(State(h).listenIds[3], 0x02041443u);
  // Bytes 0 to 2 hold the position 16, and bit 60 marks it as sent divided by 8, so it decodes to
  // 16 * 8 = 128. Bytes 3 and 4 hold 0xFFFE, the unscaled velocity -2.
  lf::Data frame{0x00, 0x00, 0x10, 0xFF, 0xFE, 0, 0, 0};
  lf::SetBit(frame, 60);
  api.DeviceFrameIn(0x02041443, 8, frame.data(), kN);
  Passes(1);
  Select(h);
  EXPECT_EQ(fw::RemoteSensorValue0A(), 128);
  EXPECT_EQ(fw::RemoteSensorValue0B(), -2);
  EXPECT_EQ(State(h).remote.remoteSensorFresh & 1, 1);
  // The selection reads it as remote sensor 0.
  WriteParam(330, 0, 11);
  Passes(1);
  Select(h);
  int32_t flag = 0;
  EXPECT_EQ(fw::FeedbackPosition(&flag), 128);
  EXPECT_EQ(flag, 0);
}

TEST_F(LegacySensorsTest, RemoteKindsDecodeTheirFields) {
  struct Case {
    uint8_t kind;
    lf::Data data;
    int32_t a, b;
  };
  // Fields narrower than 32 bits are sign-extended: kind 3 takes the top 12 bits of 0xABC0, and
  // 0xABC - 0x1000 = -0x544. In kind 1 the 0x08 in the last byte scales the velocity, so 2 becomes
  // 16 while the position stays -1.
  const Case cases[] = {
      {1, {0xFF, 0xFF, 0xFF, 0x00, 0x02, 0, 0, 0x08}, -1, 16},
      {2, {0x80, 0x00, 0x00, 0, 0, 0, 0, 0}, -0x800000, 0},
      {3, {0, 0, 0, 0xAB, 0xC0, 0, 0, 0}, -0x544, 0},
      {12, {0, 0, 0, 0, 0x07, 0xFF, 0, 0}, 0x7FF, 0},
      {5, {0, 0, 1, 0, 1, 0xC0, 0, 0}, 8, 8},
      {6, {0, 0, 2, 0, 0, 0x1F, 0x00, 0x00}, 2, -0x800},
      {13, {0, 0, 1, 0x3F, 0xFF, 0xFC, 0, 0}, 9, -1},
      {14, {0, 0, 0, 0, 0, 0, 0x12, 0x30}, 0x123, 0},
      {15, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
  };
  for (const Case& c : cases) {
    WriteParam(333, 1, c.kind);
    WriteParam(334, 1, 2);
    Passes(2);
    // The id is read back from the device, so the table needs no frame ids and the frame below
    // matches what the firmware chose.
    const uint32_t id = State(h).remote.remoteSensorId[1];
    // A kind above 14 names no source: the id becomes all ones, and there is no frame to decode.
    if (c.kind > 14) {
      EXPECT_EQ(id, 0xFFFFFFFFu);
      continue;
    }
    api.DeviceFrameIn(id, 8, c.data.data(), kN);
    Passes(1);
    Select(h);
    EXPECT_EQ(fw::RemoteSensorValue1A(), c.a) << int{c.kind};
    EXPECT_EQ(fw::RemoteSensorValue1B(), c.b) << int{c.kind};
  }
}

TEST_F(LegacySensorsTest, ReadingAStaleRemoteValueSetsFaultTwelveFor119Passes) {
  Passes(280);
  Select(h);
  // This single read of the stale value both returns 0 and raises the fault, which shows in
  // faultFlags from the next pass on.
  EXPECT_EQ(fw::RemoteSensorValue0A(), 0) << "a source that never sent";
  Passes(1);
  SimDeviceState& s = State(h);
  EXPECT_NE(s.faults.faultFlags & (1u << 12), 0u);
  // With the pass above this makes 119, the last one with the live bit set. The sticky bit
  // outlives it.
  Passes(118);
  EXPECT_NE(s.faults.faultFlags & (1u << 12), 0u);
  Passes(1);
  EXPECT_EQ(s.faults.faultFlags & (1u << 12), 0u) << "120 passes without another read";
  EXPECT_NE(s.faults.stickyFaults & (1u << 12), 0u);
}

TEST_F(LegacySensorsTest, RemoteLimitSourcesListenAndTakeTheirBit) {
  // Parameter 421 picks the type of the source and 424 its device number, with ordinal 0 for
  // forward and 1 for reverse. The numbers 5 and 6 return as the low six bits of the listen ids.
  WriteParam(421, 0, 2);  // forward from a type-3 device
  WriteParam(424, 0, 5);
  WriteParam(421, 1, 1);  // reverse from a type-2 device
  WriteParam(424, 1, 6);
  Passes(1);
  EXPECT_EQ(State(h).listenIds[1], 0x03041445u);
  EXPECT_EQ(State(h).listenIds[2], 0x020401C6u);
  // Each payload is zero except for one bit, so each source can raise only its own limit. The
  // check for 0x3 therefore needs both frames to be decoded.
  lf::Data type3{};
  type3[6] = 0x10;
  api.DeviceFrameIn(0x03041445, 8, type3.data(), kN);
  lf::Data type2{};
  type2[3] = 0x40;
  api.DeviceFrameIn(0x020401C6, 8, type2.data(), kN);
  Passes(1);
  EXPECT_EQ(State(h).output.limitFlags & 0x3, 0x3) << "both remote levels set";
}

TEST_F(LegacySensorsTest, ThePulseWidthVelocityIsAMedianThenAnAverage) {
  SimDeviceState& s = Select(h);
  fw::SetPulseWidthVelocity(100);
  EXPECT_EQ(s.pulseWidth.pwVelocity, 0) << "32 of 33 samples are still 0";
  // The window holds 33 samples, so its median changes only when 17 of them agree: one call above,
  // 15 here and one more below.
  for (int i = 0; i < 15; ++i) fw::SetPulseWidthVelocity(100);
  EXPECT_EQ(s.pulseWidth.pwVelocity, 0) << "16 of 33";
  fw::SetPulseWidthVelocity(100);
  EXPECT_EQ(s.pulseWidth.pwVelocity, 100) << "17 of 33";
  fw::InitPulseWidthMeasurement();
  for (const int32_t v : {-2, -1, 1, 2}) {
    // 33 calls replace the whole window, so the median is v itself. The result is still 0 because
    // velocities from -2 to 2 are reported as 0.
    for (int i = 0; i < 33; ++i) fw::SetPulseWidthVelocity(v);
    EXPECT_EQ(s.pulseWidth.pwVelocity, 0) << v;
  }
  // The average: the set value over the last 64 passes, rounded towards minus infinity.
  fw::InitPulseWidthMeasurement();
  for (int i = 0; i < 33; ++i) fw::SetPulseWidthVelocity(-640);
  // The first average has one entry of -640 and 63 of 0: -640 / 64 = -10.
  fw::PulseWidthAverage();
  EXPECT_EQ(s.pulseWidth.pwVelocity, -10);
  // The average takes pwVelocity as its input and overwrites it with the result, so a new input is
  // set before the next call.
  s.pulseWidth.pwVelocity = -1;
  fw::PulseWidthAverage();
  EXPECT_EQ(s.pulseWidth.pwVelocity, -11) << "(-640 - 1) / 64 rounds down";
  // Disconnected: setting the position keeps the last connected one.
  fw::SetPulseWidthPosition(500);
  ASSERT_EQ(Set(h, "PulseWidthConnected", 0), 0);
  Select(h);
  fw::SetPulseWidthPosition(900);
  fw::PulseWidthAverage();
  EXPECT_EQ(s.pulseWidth.pwPosition, 500);
}

TEST(LegacyFirmwareArithmetic, SharedHelpers) {
  using namespace simdevices::ferrikb::SimFirmware;
  struct Window {
    uint8_t period, window, expected;
  };
  // The window is cut to a power of two of at least 1, and shrinks further for long periods. It
  // can still pass the 164 ring entries (150 + 16 = 166, 160 + 8 = 168), which is why the reader
  // has to cope with the overrun.
  for (const Window& w : {Window{100, 64, 64}, Window{150, 64, 16}, Window{200, 64, 1}, Window{10, 100, 64},
                          Window{10, 33, 32}, Window{160, 64, 8}, Window{0, 0, 1}}) {
    EXPECT_EQ(VelocityWindow(w.period, w.window), w.expected) << int{w.period} << " " << int{w.window};
  }
  // A nonzero magnitude m becomes m * 8 + 7: 1 gives 15 and 127 gives 1023. -128 shares the result
  // of -127, which keeps the range symmetric.
  EXPECT_EQ(ExpandSigned7(127), 1023);
  EXPECT_EQ(ExpandSigned7(-127), -1023);
  EXPECT_EQ(ExpandSigned7(-128), -1023);
  EXPECT_EQ(ExpandSigned7(0), 0);
  EXPECT_EQ(ExpandSigned7(1), 15);
  // The result is the largest power of two not above x, held between 1 and 256.
  for (const auto& [x, p] : {std::pair{0, 1}, {1, 1}, {2, 2}, {3, 2}, {100, 64}, {255, 128}, {256, 256}, {9999, 256}}) {
    EXPECT_EQ(PowerOfTwoFloor(static_cast<uint16_t>(x)), p) << x;
  }
  EXPECT_EQ(DivideUnsigned(7, 0), 0u);
  EXPECT_EQ(DivideUnsigned(7, 2), 3u);
  EXPECT_EQ(DivideSigned(-7, 2), -3);
  EXPECT_EQ(DivideSigned(-7, 0), 0);
  // The true quotient, 2147483648, does not fit into int32_t and the plain C++ division would be
  // undefined, so the helper has to handle this pair itself.
  EXPECT_EQ(DivideSigned(INT32_MIN, -1), INT32_MIN);
  EXPECT_EQ(DivideMagnitude(-7, 2), -3);
  EXPECT_EQ(DivideMagnitude(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(DivideMagnitude(5, 0), 0);
  EXPECT_EQ(PeriodToRate(0), 0u);
  // Longer periods use a larger shift and a smaller numerator. Here 4000000 >> 7 = 31250, and
  // 800000000 / 31250 = 25600.
  EXPECT_EQ(PeriodToRate(4000000), 800000000u / (4000000u >> 7));
  EXPECT_EQ(PeriodToRate(0x7B0000), 100000000u / (0x7B0000u >> 10));
  EXPECT_EQ(PeriodToRate(0x3E90000), 50000000u / (0x3E90000u >> 11));
  // 100 >> 7 is 0, and the zero divisor gives the rate 0 instead of a division fault.
  EXPECT_EQ(PeriodToRate(100), 0u) << "a divisor of 0";
  EXPECT_EQ(PeriodToRate(0xFFFFFFFF), 50000000u / 0xFFFFu) << "the divisor is taken as 16 bits";
}

}  // namespace
}  // namespace kyvo::test
