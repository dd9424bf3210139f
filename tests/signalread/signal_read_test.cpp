// Signal reads against a dispatcher that holds each id's latest frame: decoding and units on
// both network types, timestamps, variant signals, waiting, time-outs, statuses and the
// overall status, the plain-array and units exports.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/can/signal_read.h"
#include "signal_bus.h"
#include "support/alloc_counter.h"

namespace kyvo::test {
namespace {

using namespace kyvo::vireon6::networking;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Preset into every answer's value, as an earlier read may leave it: the read writes every
// answer's value, 0 with an error status.
constexpr double kUntouched = -777.0;

// answers[i] belongs to requests[i]; status is the overall code the call returned.
struct ReadResult {
  int status;
  std::vector<SignalValue> answers;
};

// Calls the export with an answer array of matching size. The default time-out of 0 means no wait
// and a staleness limit of 300 ms.
ReadResult Read(const std::vector<SignalRef>& requests, bool wait = false, double timeout = 0.0,
                const char* network = "can0") {
  ReadResult r{0, std::vector<SignalValue>(requests.size())};
  for (SignalValue& a : r.answers) a.value = kUntouched;
  r.status = c_kyvo_vireon6_get_signal(static_cast<int>(requests.size()), requests.data(), r.answers.data(), network,
                                       wait, timeout);
  return r;
}

// Building a std::string from a null pointer is undefined, so a missing units text becomes a
// visible mismatch instead.
std::string Units(const SignalValue& a) { return a.units == nullptr ? "(null)" : a.units; }

class SignalReadTest : public ::testing::Test {
 protected:
  // Built before the test body and destroyed after it, so the clock outlives the buses made in the
  // body and starts again at 1000 s for the next test.
  SignalClock clock_;
};

// --- Decoding on both network types -----------------------------------------------------------------

struct NetworkCase {
  // Becomes part of the gtest name, so it may hold just letters, digits and underscores.
  const char* label;
  int networkType;
  uint32_t velocityFrame;  // frame of 1789 and 1790
  uint32_t supplyFrame;    // frame of 1781 and 1782
  uint32_t diffFrame;      // frame of 1846
  bool deviceTimestamp;    // the frames carry the device's own timestamp
};

class SignalReadNetworkTest : public SignalReadTest, public ::testing::WithParamInterface<NetworkCase> {};

// Writes raw fields, sends them through the bus and checks the decoded answers. The parameter
// supplies the frame each signal should sit in, because the same signal number is placed
// differently on the two network types.
TEST_P(SignalReadNetworkTest, DecodesValuesUnitsAndTimestampsFetchingEachFrameOnce) {
  const NetworkCase& c = GetParam();
  SignalBus bus(c.networkType);
  const bool fd = c.networkType == kNetworkTypeCanFD;
  MotorFrames motor(5, fd);
  // SetSigned returns the frame the field went to, so these lines also check the table's placement
  // before anything is read.
  EXPECT_EQ(motor.SetSigned(1789, -1234), c.velocityFrame);
  EXPECT_EQ(motor.SetSigned(1790, 123456), c.velocityFrame);
  EXPECT_EQ(motor.SetRaw(1781, 400), c.supplyFrame);
  EXPECT_EQ(motor.SetRaw(1782, 37), c.supplyFrame);
  EXPECT_EQ(motor.SetSigned(1846, 512), c.diffFrame);
  // 999.998 s in counts of 256 us, as the device stamps its frames.
  const uint64_t counts = 3906242;
  // 3906242 counts of 256 us are 999.997952 s, 48 us from the 999.998 s hardware stamp set below.
  // That is close enough for the device timestamp to be kept where the frame carries one.
  motor.SetDeviceTimeCounts(counts);
  bus.DeliverAll(motor, /*ageMs=*/2);

  const uint32_t hash = MotorHash(5);
  const ReadResult r = Read({{hash, 1789}, {hash, 1790}, {hash, 1781}, {hash, 1782}, {hash, 1846}});
  ASSERT_EQ(r.status, 0);

  struct Expect {
    uint16_t spn;
    double value;
    const char* units;
  };
  // Expected values are worked out from the raw fields: -1234 / 512 is -2.41015625 rotations per
  // second, and 400 counts of 0.025 V plus the 4 V offset are 14 V. std::fma rounds once, where a
  // separate multiply and add would round twice.
  const Expect expected[] = {
      {1789, -1234.0 / 512.0, "rotations per second"},
      {1790, 123456.0 / 4096.0, "rotations"},
      {1781, std::fma(0.025, 400.0, 4.0), "V"},
      {1782, 37.0, "℃"},
      {1846, 1.0, "rotations per second"},
  };
  // The 2 ms age makes the stamp 999.998 s while the clock reads 1000 s, so an answer stamped with
  // the time of the read would fail.
  const double stamp = static_cast<double>(SignalClock::NowUs() - 2000) / 1e6;
  const double device = c.deviceTimestamp ? std::fma(0.000256, static_cast<double>(counts), 0.0) : 0.0;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].spn);
    const SignalValue& a = r.answers[i];
    EXPECT_EQ(a.statusCode, 0);
    EXPECT_DOUBLE_EQ(a.value, expected[i].value);
    EXPECT_EQ(a.unitsKey, expected[i].spn);
    EXPECT_EQ(Units(a), expected[i].units);
    EXPECT_DOUBLE_EQ(a.hwtimeStampSeconds, stamp);
    EXPECT_DOUBLE_EQ(a.swtimeStampSeconds, stamp);
    EXPECT_DOUBLE_EQ(a.ecutimeStampSeconds, device);
  }

  // One fetch per {device, frame}, at the frame's arbitration id (API field = frame + 112).
  EXPECT_EQ(bus.Fetches(motor.Id(c.velocityFrame)), 1);
  // Spells the id out by hand so that a fault shared by motor.Id and the read would show. On CAN
  // FD, frame 61 gives 173 << 6 = 0x2B40, and with device 5 the id is 0x02042B45.
  EXPECT_EQ(bus.Fetches(0x02040000u | (c.velocityFrame + 112) << 6 | 5), 1);
  EXPECT_EQ(bus.Fetches(motor.Id(c.supplyFrame)), 1);
  EXPECT_EQ(bus.Fetches(motor.Id(c.diffFrame)), 1);
  // The set folds equal frames together: on CAN FD it holds 61 and 62, so two fetches serve five
  // signals; on CAN 2.0 it holds 69, 71 and 76, so three do.
  const std::set<uint32_t> frames = {c.velocityFrame, c.supplyFrame, c.diffFrame};
  EXPECT_EQ(bus.TotalFetches(), static_cast<int>(frames.size()));
  EXPECT_EQ(bus.NetworkTypeQueries(), 1);
}

// The numbers are the velocity, supply and difference frames in the order of NetworkCase. A signal
// moved in the table must be moved here as well.
INSTANTIATE_TEST_SUITE_P(
    BothNetworks, SignalReadNetworkTest,
    ::testing::Values(NetworkCase{"CanFD", kNetworkTypeCanFD, 61, 61, 62, true},
                      NetworkCase{"Can20", kNetworkTypeCan20, 71, 69, 76, false}),
    [](const ::testing::TestParamInfo<NetworkCase>& info) { return std::string(info.param.label); });

TEST_F(SignalReadTest, FortyBitTimestampSignalReadsExactlyOnClassicBus) {
  // On a CAN 2.0 bus the device time is an ordinary signal of frame 75, wider than 32 bits.
  SignalBus bus(kNetworkTypeCan20);
  MotorFrames motor(1, false);
  // Bit 39 is the top bit of the field. A decoder that kept 32 bits would see just 12345, since
  // 2^39 is a multiple of 2^32. The count is below 2^53, so a double holds it exactly.
  const uint64_t counts = (uint64_t{1} << 39) + 12345;
  EXPECT_EQ(motor.SetRaw(1831, counts), 75u);
  bus.DeliverAll(motor);
  const ReadResult r = Read({{MotorHash(1), 1831}});
  ASSERT_EQ(r.status, 0);
  EXPECT_DOUBLE_EQ(r.answers[0].value, std::fma(0.000256, static_cast<double>(counts), 0.0));
  EXPECT_EQ(Units(r.answers[0]), "seconds");
  // Although 1831 was read as a value, it does not fill the answer's device timestamp on this bus.
  EXPECT_EQ(r.answers[0].ecutimeStampSeconds, 0.0);
}

// Holds the device time at 1000 s and moves the hardware stamp around it. The limit works in both
// directions and includes 20 ms itself: 20000 us is kept and 20500 us is dropped, leaving 0.
TEST_F(SignalReadTest, DeviceTimestampIsUsedOnlyWithinTwentyMillisecondsOfTheHardwareStamp) {
  SignalBus bus(kNetworkTypeCanFD);
  const uint64_t counts = 3906250;  // exactly 1000 s
  const double device = std::fma(0.000256, static_cast<double>(counts), 0.0);
  struct Row {
    int64_t hwMinusDeviceUs;
    bool kept;
  };
  const Row rows[] = {{0, true}, {19500, true}, {-19500, true}, {20000, true}, {20500, false}, {-50000, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hwMinusDeviceUs);
    MotorFrames motor(7, true);
    motor.SetDeviceTimeCounts(counts);
    motor.SetSigned(1789, 100);
    const uint64_t hwUs = static_cast<uint64_t>(1000000000 + row.hwMinusDeviceUs);
    // The clock follows the hardware stamp, so the frame is fresh in every row and the distance to
    // the device time is what varies.
    SignalClock::SetSeconds(static_cast<double>(hwUs) / 1e6);
    bus.Deliver(motor.Frame(61, hwUs, hwUs));
    bus.Deliver(motor.Frame(62, hwUs, hwUs));
    // One signal from frame 61 and one from frame 62, because each frame has its own timestamp
    // field to be judged.
    const ReadResult r = Read({{MotorHash(7), 1789}, {MotorHash(7), 1846}});
    ASSERT_EQ(r.status, 0);
    for (const SignalValue& a : r.answers) {
      EXPECT_DOUBLE_EQ(a.hwtimeStampSeconds, static_cast<double>(hwUs) / 1e6);
      EXPECT_DOUBLE_EQ(a.ecutimeStampSeconds, row.kept ? device : 0.0);
    }
  }
}

TEST_F(SignalReadTest, FieldBeyondAShortFrameReadsRawZero) {
  SignalBus bus(kNetworkTypeCanFD);
  MotorFrames motor(2, true);
  motor.SetRaw(1781, 400);
  motor.SetSigned(1772, -300);  // MotorVoltage, inside the first 8 bytes
  canframe_t frame = motor.Frame(61, SignalClock::NowUs(), SignalClock::NowUs());
  // Shortens the length but leaves the data bytes in place. The 400 counts of 1781 are still in
  // the array, so a decoder that ignored len would answer 14 V instead of the 4 V expected below.
  frame.len = 8;
  bus.Deliver(frame);
  const ReadResult r = Read({{MotorHash(2), 1781}, {MotorHash(2), 1772}, {MotorHash(2), 1789}});
  ASSERT_EQ(r.status, 0);
  EXPECT_DOUBLE_EQ(r.answers[0].value, 4.0);  // the clamped offset
  EXPECT_DOUBLE_EQ(r.answers[1].value, std::fma(0.01, -300.0, 0.0));
  EXPECT_DOUBLE_EQ(r.answers[2].value, 0.0);
}

// --- Variant signals -------------------------------------------------------------------------------

class SignalReadVariantTest : public SignalReadTest, public ::testing::WithParamInterface<int> {};

// A variant signal shares its bits with the others of its group, and a selector signal says which
// of them the bits mean now. The answer must follow the selector, whichever member was asked for,
// and keep the requested one when the selector picks nothing.
TEST_P(SignalReadVariantTest, ResolvesFromTheLiveSelectorInTheSameFrame) {
  SignalBus bus(GetParam());
  struct Row {
    uint16_t requested;
    uint16_t selectorSpn;
    uint64_t selector;
    uint16_t decoded;
    const char* units;
    double value;  // raw fields: 1000 (1793 group), 50 (1796 group), 2.5f (1810 group)
  };
  // The raw 1000 tells the descriptors apart by value: 10 V at 0.01 a count, 100 A at 0.1 a count,
  // or 0.9765625 as 1000 / 1024. A wrong pick therefore shows in the number as well as in the key
  // and units.
  const Row rows[] = {
      {1793, 1799, 13, 1794, "V", 10.0},                           // VelocityVoltage
      {1793, 1799, 7, 1793, "fractional", 1000.0 / 1024.0},        // DutyCycleFOC picks nothing
      {1793, 1799, 20, 1795, "A", 100.0},                          // PositionTorqueCurrentFOC
      {1794, 1799, 4, 1793, "fractional", 1000.0 / 1024.0},        // any member picks by the rule
      {1795, 1799, 0, 1795, "A", 100.0},                           // Disabled picks nothing
      {1796, 1799, 36, 1797, "V", 1.0},                            // second group, same selector
      {1810, 1814, 1, 1811, "rotations per second", 2.5},          // closed-loop mode: velocity
      {1811, 1814, 0, 1810, "rotations", 2.5},                     // closed-loop mode: position
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.requested << " with selector " << row.selector);
    // Starts from zeroed fields in each row; delivering to the same device number then replaces
    // the previous row's frames on the bus.
    MotorFrames motor(3, GetParam() == kNetworkTypeCanFD);
    motor.SetRaw(row.selectorSpn, row.selector);
    // Setting 1793 is enough for 1794 and 1795, which read the same field.
    motor.SetSigned(1793, 1000);
    motor.SetSigned(1796, 50);
    const float f = 2.5f;
    uint32_t bits;
    // The field of 1810 holds a float, so its bit pattern is sent as the raw value: 2.5f is
    // 0x40200000. memcpy takes the bits without breaking the aliasing rules.
    std::memcpy(&bits, &f, sizeof bits);
    motor.SetRaw(1810, bits);
    bus.DeliverAll(motor);
    const ReadResult r = Read({{MotorHash(3), row.requested}});
    ASSERT_EQ(r.status, 0);
    // The key names the signal that was decoded, which in most rows is not the one requested.
    EXPECT_EQ(r.answers[0].unitsKey, row.decoded);
    EXPECT_EQ(Units(r.answers[0]), row.units);
    EXPECT_DOUBLE_EQ(r.answers[0].value, row.value);
  }
}

INSTANTIATE_TEST_SUITE_P(BothNetworks, SignalReadVariantTest,
                         ::testing::Values(kNetworkTypeCan20, kNetworkTypeCanFD));

// --- Waiting and time-outs ---------------------------------------------------------------------------

TEST_F(SignalReadTest, WaitSucceedsWhenEveryFrameArrivesDuringTheWait) {
  SignalBus bus(kNetworkTypeCanFD);
  MotorFrames motor(9, true);
  motor.SetSigned(1789, 512);
  // Runs after the wait has taken its snapshot of arrival counts, so these deliveries satisfy it.
  // Sent before the read, the same frames would not.
  bus.duringWait = [&] { bus.DeliverAll(motor); };
  const uint32_t hash = MotorHash(9);
  const ReadResult r = Read({{hash, 1789}, {hash, 1790}, {hash, 1846}, {MotorHash(9, true), 1789}}, true, 0.5);
  EXPECT_EQ(r.status, StatusCode::GeneralError);  // from the diagnostics-context request only
  EXPECT_EQ(r.answers[0].statusCode, 0);
  EXPECT_DOUBLE_EQ(r.answers[0].value, 1.0);
  const auto waits = bus.Waits();
  ASSERT_EQ(waits.size(), 1u);
  // Frame 61 once for two of its signals; the diagnostics-context device is not waited for.
  EXPECT_EQ(waits[0].ids, (std::set<uint32_t>{motor.Id(61), motor.Id(62)}));
  // The time-out is given in seconds and reaches the bus in milliseconds: 0.5 becomes 500.
  EXPECT_EQ(waits[0].timeoutMs, 500);
}

TEST_F(SignalReadTest, WaitTimeOutStillFillsTheAnswersFromTheLatestFrames) {
  SignalBus bus(kNetworkTypeCanFD);
  MotorFrames motor(9, true);
  motor.SetSigned(1789, -512);
  bus.DeliverAll(motor, /*ageMs=*/40);  // before the call: does not satisfy the wait
  // Nothing arrives during this wait, and the fake then reports a time-out at once. The 40 ms old
  // frame is still within the 100 ms limit, so both answers are good while the overall status
  // tells of the failed wait.
  const ReadResult r = Read({{MotorHash(9), 1789}, {MotorHash(9), 1782}}, true, 0.1);
  EXPECT_EQ(r.status, StatusCode::RxTimeout);
  for (const SignalValue& a : r.answers) EXPECT_EQ(a.statusCode, 0);
  EXPECT_DOUBLE_EQ(r.answers[0].value, -1.0);
  EXPECT_DOUBLE_EQ(r.answers[0].swtimeStampSeconds, static_cast<double>(SignalClock::NowUs() - 40000) / 1e6);
}

TEST_F(SignalReadTest, UnplacedSignalWaitsForFrameZeroOfItsDevice) {
  SignalBus bus(kNetworkTypeCanFD);
  MotorFrames motor(4, true);
  bus.duringWait = [&] { bus.DeliverAll(motor); };  // the device never sends frame 0
  // 1877 has no place in a frame, so its descriptor keeps frame index 0 and the wait set gains
  // that id. As it does not arrive, the whole wait times out even though frame 61 came.
  const ReadResult r = Read({{MotorHash(4), 1789}, {MotorHash(4), 1877}}, true, 0.2);
  EXPECT_EQ(r.status, StatusCode::RxTimeout);
  EXPECT_EQ(bus.Waits().at(0).ids, (std::set<uint32_t>{motor.Id(61), MotorFrameId(0, 4)}));
  // By hand: 112 << 6 is 0x1C00, so device 4 gives 0x02041C04.
  EXPECT_EQ(MotorFrameId(0, 4), 0x02040000u | 112u << 6 | 4u);
  EXPECT_EQ(r.answers[0].statusCode, 0);
  EXPECT_EQ(r.answers[1].statusCode, StatusCode::kInvalidInterface);
}

// One row of the time-out table. `wait` is the flag passed in and `waits` is whether the bus sees
// a wait; they differ for a time-out of 0 or below.
struct TimeoutCase {
  double seconds;
  bool wait;
  bool waits;         // a wait happens
  uint16_t waitMs;    // its time-out
  int64_t frameAgeMs;
  int answerStatus;   // 0 fresh, 1000 stale
};

class SignalReadTimeoutTest : public SignalReadTest, public ::testing::WithParamInterface<TimeoutCase> {};

// The time-out has two uses: it limits the wait and it sets the age beyond which a frame is stale.
// A frame exactly at the limit is fresh, and 1 ms more makes it stale.
TEST_P(SignalReadTimeoutTest, ClampsTheTimeOutAndJudgesStalenessByIt) {
  const TimeoutCase& c = GetParam();
  SignalBus bus(kNetworkTypeCanFD);
  MotorFrames motor(6, true);
  // Frames arrive during a wait, or were there before a read that does not wait.
  bus.duringWait = [&] { bus.DeliverAll(motor, c.frameAgeMs); };
  // Without a wait duringWait does not run, so the frame has to be there first. The clock's 1000 s
  // leaves room for the oldest frame, 65.536 s back, without a stamp below zero.
  if (!c.waits) bus.DeliverAll(motor, c.frameAgeMs);
  const ReadResult r = Read({{MotorHash(6), 1789}}, c.wait, c.seconds);
  const auto waits = bus.Waits();
  // A fatal assertion, because waits[0] below must not be read from an empty list.
  ASSERT_EQ(waits.size(), c.waits ? 1u : 0u);
  if (c.waits) {
    EXPECT_EQ(waits[0].timeoutMs, c.waitMs);
  }
  EXPECT_EQ(r.answers[0].statusCode, c.answerStatus);
  // With one request the overall status is that answer's own, so the stale warning 1000 is
  // returned too.
  EXPECT_EQ(r.status, c.answerStatus);
}

// Rows mostly come in pairs on either side of a limit: 0.25 s allows 250 ms, so an age of 250 is
// fresh and 251 stale. 0.0001 s is above 0 and so still waits, but comes to 0 ms. Tests are named
// by index, since values such as infinity cannot form a name; inserting a row renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(
    Table, SignalReadTimeoutTest,
    ::testing::Values(
        // Above 65.535 s: limited to 65535 ms.
        TimeoutCase{100.0, true, true, 65535, 65535, 0}, TimeoutCase{100.0, true, true, 65535, 65536, 1000},
        TimeoutCase{kInf, true, true, 65535, 0, 0}, TimeoutCase{65.535, true, true, 65535, 0, 0},
        TimeoutCase{0.25, true, true, 250, 250, 0}, TimeoutCase{0.25, true, true, 250, 251, 1000},
        TimeoutCase{0.0001, true, true, 0, 0, 0},
        // 0 or below: no wait whatever the flag says, and frames older than 300 ms are stale.
        TimeoutCase{0.0, true, false, 0, 300, 0}, TimeoutCase{0.0, true, false, 0, 301, 1000},
        TimeoutCase{-1.0, true, false, 0, 301, 1000}, TimeoutCase{-kInf, false, false, 0, 10, 0},
        // Without the flag the time-out is still the staleness limit.
        TimeoutCase{0.5, false, false, 0, 500, 0}, TimeoutCase{0.5, false, false, 0, 501, 1000},
        // NaN is no time at all: 0 ms for the wait and for staleness.
        TimeoutCase{kNaN, true, true, 0, 0, 0}, TimeoutCase{kNaN, true, true, 0, 1, 1000},
        TimeoutCase{kNaN, false, false, 0, 1, 1000}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return "Case" + std::to_string(info.index); });

// The reads share one bus, so the query count goes up by one with each call checked, including the
// call that is refused for having nothing to wait for.
TEST_F(SignalReadTest, WaitingForNothing) {
  SignalBus bus(kNetworkTypeCanFD);
  // No request: the bus is still asked for its network type (which brings it up).
  EXPECT_EQ(c_kyvo_vireon6_get_signal(0, nullptr, nullptr, "", false, 0.1), 0);
  EXPECT_EQ(bus.NetworkTypeQueries(), 1);
  EXPECT_EQ(bus.LastNameAsked(), "can0");
  EXPECT_TRUE(bus.Waits().empty());
  // Waiting for an empty set of frames is refused.
  EXPECT_EQ(c_kyvo_vireon6_get_signal(0, nullptr, nullptr, "can1", true, 0.1), StatusCode::InvalidParamValue);
  EXPECT_EQ(bus.NetworkTypeQueries(), 2);
  EXPECT_EQ(bus.LastNameAsked(), "can1");
  // So is a wait whose every request is in the diagnostics context; nothing is fetched.
  const ReadResult r = Read({{MotorHash(1, true), 1789}, {MotorHash(2, true), 1790}}, true, 0.1);
  // The overall status comes from the refused wait, while the answers keep the code of their own
  // context.
  EXPECT_EQ(r.status, StatusCode::InvalidParamValue);
  EXPECT_EQ(bus.TotalFetches(), 0);
  for (const SignalValue& a : r.answers) {
    EXPECT_EQ(a.statusCode, StatusCode::GeneralError);
    EXPECT_EQ(a.value, 0.0);
  }
}

// A device thread sends its frames every 2 ms; a waiting read returns once they arrive.
TEST_F(SignalReadTest, WaitReturnsWhenFramesArriveFromTheDeviceThread) {
  SignalBus bus(kNetworkTypeCanFD);
  // Makes the fake block on its condition variable in real time. Without it the wait would be
  // decided at once, probably before the thread had sent anything.
  bus.blockingWaits = true;
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread device([&] {
    // Owned by this thread alone, so it needs no lock; the bus does the locking when frames are
    // delivered.
    MotorFrames motor(11, true);
    while (!stop) {
      motor.SetSigned(1789, ++sent);
      bus.DeliverAll(motor);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the device's frame period
    }
  });
  // The fake clock stands still during this test, so frames stay fresh and the real duration needs
  // steady_clock.
  const auto start = std::chrono::steady_clock::now();
  const ReadResult r = Read({{MotorHash(11), 1789}, {MotorHash(11), 1846}}, true, 30.0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The thread uses bus and the atomics by reference, so it is joined before they go out of scope.
  // The checks come after the join: leaving the test early with the thread still joinable would
  // end the program.
  stop = true;
  device.join();
  EXPECT_EQ(r.status, 0);
  // The counter is raised before it is stored, so the first frame already carries 1, which reads
  // as 1/512.
  EXPECT_GT(r.answers[0].value, 0.0);
  EXPECT_LT(elapsed, std::chrono::seconds(10));  // far from the 30 s time-out
}

// --- Statuses ------------------------------------------------------------------------------------------

TEST_F(SignalReadTest, SignalsWithoutAPlaceGiveInvalidInterface) {
  SignalBus bus(kNetworkTypeCan20);
  MotorFrames motor(8, false);
  bus.DeliverAll(motor);
  // 5 ms before the other frames, so a matching stamp proves that it came from frame 0.
  const uint64_t frame0Us = static_cast<uint64_t>(SignalClock::NowUs()) - 5000;
  bus.Deliver(MotorFrames(8, false).Frame(0, frame0Us, frame0Us));
  // 1877 is a configuration value; 1589 sits in a CAN FD only control frame; 2705 has no descriptor.
  const ReadResult r = Read({{MotorHash(8), 1877}, {MotorHash(8), 1589}, {MotorHash(8), 2705}});
  EXPECT_EQ(r.status, StatusCode::kInvalidInterface);
  // What the table knows is still reported: 1589 keeps its number and units although it has no
  // place on this bus, while 2705, without a descriptor, gives number 0.
  const struct {
    uint32_t decoded;
    const char* units;
  } expected[] = {{1877, ""}, {1589, "rot per sec"}, {0, ""}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.answers[i].statusCode, StatusCode::kInvalidInterface);
    EXPECT_EQ(r.answers[i].value, 0.0);
    EXPECT_EQ(r.answers[i].unitsKey, expected[i].decoded);
    EXPECT_EQ(Units(r.answers[i]), expected[i].units);
    // The timestamps of the device's frame 0.
    EXPECT_DOUBLE_EQ(r.answers[i].hwtimeStampSeconds, static_cast<double>(frame0Us) / 1e6);
  }
  // Three signals fall back to the same frame 0 and share one fetch.
  EXPECT_EQ(bus.TotalFetches(), 1);
  // Even when frame 0 never came: the signal can never be read from this bus.
  SignalBus other(kNetworkTypeCan20);
  // `other` is now the installed bus and holds no frame. A placed signal would give a receive
  // time-out here; an unplaced one keeps its own error.
  EXPECT_EQ(Read({{MotorHash(8), 1877}}).answers[0].statusCode, StatusCode::kInvalidInterface);
}

TEST_F(SignalReadTest, DiagnosticsContextIsNeitherFetchedNorWaitedFor) {
  SignalBus bus(kNetworkTypeCanFD);
  MotorFrames motor(12, true);
  bus.duringWait = [&] { bus.DeliverAll(motor); };
  const uint32_t diag = MotorHash(12, true);
  // The two contexts differ in bit 22 of the hash alone, so the requests below name the same
  // device number and signal.
  EXPECT_EQ(diag, MotorHash(12) | (1u << 22));
  const ReadResult r = Read({{diag, 1789}, {MotorHash(12), 1789}}, true, 0.1);
  EXPECT_EQ(r.answers[0].statusCode, StatusCode::GeneralError);
  EXPECT_EQ(r.answers[0].value, 0.0);
  EXPECT_EQ(r.answers[0].hwtimeStampSeconds, 0.0);
  EXPECT_EQ(r.answers[0].unitsKey, 1789u);
  EXPECT_EQ(r.answers[1].statusCode, 0);
  EXPECT_EQ(bus.TotalFetches(), 1);
  EXPECT_EQ(bus.Waits().at(0).ids, (std::set<uint32_t>{motor.Id(61)}));
}

// Each device's frame is in one state; the overall status is the first error, else the first
// warning, so an early stale frame never hides a later failure.
TEST_F(SignalReadTest, OverallStatusIsFirstErrorThenFirstWarning) {
  // What happens to one device: Fresh, Stale and OutOfSync deliver a frame 61; the others deliver
  // nothing, and Diagnostics and Unplaced change the request instead.
  enum State { Fresh, Stale, Never, OutOfSync, Diagnostics, Unplaced };
  struct Row {
    std::vector<State> states;
    // Makes the read wait 10 ms. No duringWait is set, so the wait fails at once.
    bool waitTimesOut;
    std::vector<int> answers;
    int overall;
  };
  // Negative codes are errors and positive ones warnings. In {Stale, Unplaced, Never} the warning
  // 1000 is passed over and -2000 wins because it comes before -1003. In the row that times out,
  // the wait's own -1003 outranks the stale warning.
  const Row rows[] = {
      {{Stale, Never}, false, {1000, -1003}, -1003},
      {{Never, Stale}, false, {-1003, 1000}, -1003},
      {{Stale, Fresh}, false, {1000, 0}, 1000},
      {{OutOfSync, Stale}, false, {10001, 1000}, 10001},
      {{Fresh, Stale, Diagnostics}, false, {0, 1000, -1100}, -1100},
      {{Stale, Unplaced, Never}, false, {1000, -2000, -1003}, -2000},
      {{Stale, Fresh}, true, {1000, 0}, -1003},
      {{Fresh, Fresh}, false, {0, 0}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "row with overall " << row.overall);
    // A new bus for each row, since a frame left from an earlier one would turn a Never device
    // into a received one.
    SignalBus bus(kNetworkTypeCanFD);
    std::vector<SignalRef> requests;
    for (uint32_t d = 0; d < row.states.size(); ++d) {
      MotorFrames motor(d, true);
      const uint64_t now = static_cast<uint64_t>(SignalClock::NowUs());
      switch (row.states[d]) {
        case Fresh: bus.Deliver(motor.Frame(61, now, now)); break;
        // 400 ms is beyond both limits in use here, 300 ms without a wait and 10 ms with one.
        case Stale: bus.Deliver(motor.Frame(61, now - 400000, now - 400000)); break;
        // The hardware stamp lies 11 ms after the receive stamp, which is reported as 10001. The
        // receive stamp itself is current.
        case OutOfSync: bus.Deliver(motor.Frame(61, now + 11000, now)); break;
        default: break;
      }
      // The device number is the position in the row, so answers line up with states.
      requests.push_back({MotorHash(d, row.states[d] == Diagnostics), row.states[d] == Unplaced ? uint16_t{1877}
                                                                                                : uint16_t{1789}});
    }
    const ReadResult r = Read(requests, row.waitTimesOut, row.waitTimesOut ? 0.01 : 0.0);
    std::vector<int> statuses;
    for (const SignalValue& a : r.answers) statuses.push_back(a.statusCode);
    EXPECT_EQ(statuses, row.answers);
    EXPECT_EQ(r.status, row.overall);
    // A warning comes with a value; an error with 0, never an earlier read's.
    for (size_t i = 0; i < r.answers.size(); ++i) {
      // The preset -777 would survive if the read skipped an answer.
      EXPECT_NE(r.answers[i].value, kUntouched) << i;
      if (r.answers[i].statusCode < 0) {
        EXPECT_EQ(r.answers[i].value, 0.0) << i;
      }
    }
  }
}

// Calls the export directly, because Read passes matching arrays and a count that fits them. The
// checks at the end show that the refusal comes before the answer is written and before the bus is
// asked for its type.
TEST_F(SignalReadTest, RefusesBadArgumentsWithoutTouchingAnything) {
  SignalBus bus(kNetworkTypeCanFD);
  SignalRef request{MotorHash(1), 1789};
  SignalValue answer{};
  answer.value = kUntouched;
  EXPECT_EQ(c_kyvo_vireon6_get_signal(-1, &request, &answer, "can0", false, 0), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_kyvo_vireon6_get_signal(1, nullptr, &answer, "can0", false, 0), StatusCode::InvalidParamValue);
  EXPECT_EQ(c_kyvo_vireon6_get_signal(1, &request, nullptr, "can0", false, 0), StatusCode::InvalidParamValue);
  EXPECT_EQ(answer.value, kUntouched);
  EXPECT_EQ(answer.units, nullptr);
  EXPECT_EQ(bus.NetworkTypeQueries(), 0);
}

// With a null name the arrays are still usable, so the refusal is written into the answers too. A
// caller that looks at them alone then does not mistake old contents for a good read.
TEST_F(SignalReadTest, ANullBusNameIsRefusedInEveryAnswer) {
  SignalBus bus(kNetworkTypeCanFD);
  const SignalRef requests[] = {{MotorHash(1), 1789}, {MotorHash(2), 1790}};
  // As a good read left them, or as zero-filled records read: status OK.
  SignalValue answers[2]{};
  for (SignalValue& a : answers) {
    a = SignalValue{};
    // Nonzero presets, so the zeros checked below must have been written by the call.
    a.value = kUntouched;
    a.hwtimeStampSeconds = a.swtimeStampSeconds = 1.0;
  }
  EXPECT_EQ(c_kyvo_vireon6_get_signal(2, requests, answers, nullptr, true, 0.1), StatusCode::InvalidParamValue);
  for (const SignalValue& a : answers) {
    EXPECT_EQ(a.statusCode, StatusCode::InvalidParamValue);
    EXPECT_EQ(a.value, 0.0);
    EXPECT_EQ(a.hwtimeStampSeconds, 0.0);
    EXPECT_EQ(a.swtimeStampSeconds, 0.0);
  }
  EXPECT_EQ(answers[1].unitsKey, 1790u);
  EXPECT_EQ(bus.NetworkTypeQueries(), 0) << "no bus is looked for";
  EXPECT_TRUE(bus.Waits().empty());
}

// --- Concurrency and allocations ----------------------------------------------------------------------

// Readers on four threads while the device keeps sending: every answer set comes from one copy
// of the frame, so velocity and position (written together) always agree.
TEST_F(SignalReadTest, ConcurrentReadersSeeOneCopyOfEachFrame) {
  SignalBus bus(kNetworkTypeCanFD);
  // Puts a first set of frames on the bus before the readers start; otherwise an early read could
  // find none and count as a failure.
  bus.DeliverAll(MotorFrames(13, true));
  std::atomic<bool> stop{false};
  std::thread device([&] {
    MotorFrames motor(13, true);
    // Both fields scale to k/64: for k = 100, 800 / 512 and 6400 / 4096 are both 1.5625. The
    // scales are powers of two, so the values are exact and the readers may compare them with !=.
    // Wrapping at 1000 keeps the raw values small.
    for (int k = 0; !stop; k = (k + 1) % 1000) {
      motor.SetSigned(1789, k * 8);  // velocity k/64 rps
      motor.SetSigned(1790, k * 64); // position k/64 rotations
      bus.DeliverAll(motor);
      std::this_thread::yield();
    }
  });
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      const uint32_t hash = MotorHash(13);
      for (int i = 0; i < 2000; ++i) {
        // The first two signals share frame 61, which the bus stores and hands out whole under its
        // lock. Fetching it twice in one read could mix two values of k.
        const ReadResult r = Read({{hash, 1789}, {hash, 1790}, {hash, 1846}});
        if (r.status != 0) ++failures;
        if (r.answers[0].value != r.answers[1].value) ++mismatches;
      }
    });
  }
  // Readers finish first and the device is stopped afterwards, so frames keep changing for as long
  // as reads run.
  for (auto& t : readers) t.join();
  stop = true;
  device.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(mismatches, 0);
}

TEST_F(SignalReadTest, ReadWithoutWaitingAllocatesNothingUpToThirtyTwoSignals) {
  SignalBus bus(kNetworkTypeCanFD);
  MotorFrames motor(14, true);
  bus.DeliverAll(motor);
  std::vector<SignalRef> requests;
  // Takes consecutive numbers, 1771 to 1802; they must all be readable, as the status is expected
  // to be 0 below.
  for (uint16_t spn = 1771; requests.size() < 32; ++spn) requests.push_back({MotorHash(14), spn});
  std::vector<SignalValue> answers(requests.size());
  // The bus adds a map entry when an id is first fetched. After this call later fetches just raise
  // existing counts, so the counter below does not see the fake's own allocations.
  c_kyvo_vireon6_get_signal(32, requests.data(), answers.data(), "can0", false, 0);  // warm the fake's maps
  for (int n : {1, 8, 32}) {
    SCOPED_TRACE(n);
    // Opened after SCOPED_TRACE, which builds a message and may allocate.
    AllocationScope scope;
    EXPECT_EQ(c_kyvo_vireon6_get_signal(n, requests.data(), answers.data(), "can0", false, 0), 0);
    EXPECT_EQ(scope.Count(), 0u);
  }
}

// --- Plain-array read and units ------------------------------------------------------------------------

TEST_F(SignalReadTest, SimplifiedReadCopiesValuesAndTimestamps) {
  SignalBus bus(kNetworkTypeCanFD);
  MotorFrames motor(15, true);
  motor.SetSigned(1789, 1024);
  motor.SetSigned(1790, 8192);
  // 3906250 counts are exactly 1000 s. The frames are stamped 1 ms earlier, within the 20 ms
  // window, so the device time is passed on.
  motor.SetDeviceTimeCounts(3906250);
  bus.DeliverAll(motor, 1);
  const int32_t hashes[] = {static_cast<int32_t>(MotorHash(15)), static_cast<int32_t>(MotorHash(15)),
                            static_cast<int32_t>(MotorHash(15)), static_cast<int32_t>(MotorHash(15, true))};
  // The signal number is the low 16 bits.
  const int32_t spns[] = {1789, 0x10000 + 1790, 1877, 1789};
  double values[4], hw[4], rx[4], device[4];
  // Fills the four outputs with the preset, so the zeros checked later show that the call wrote
  // them.
  for (double* a : {values, hw, rx, device}) std::fill(a, a + 4, kUntouched);
  const int status = c_kyvo_vireon6_get_signal_simplified("can0", 0, 4, hashes, spns, values, hw, rx, 0.0, device);
  // The error of the third request, which comes before the diagnostics error of the fourth.
  EXPECT_EQ(status, StatusCode::kInvalidInterface);
  const double stamp = static_cast<double>(SignalClock::NowUs() - 1000) / 1e6;
  // 1024 / 512 and 8192 / 4096 both give 2. The second also shows that the upper half of 0x10000 +
  // 1790 was ignored.
  EXPECT_DOUBLE_EQ(values[0], 2.0);
  EXPECT_DOUBLE_EQ(values[1], 2.0);
  EXPECT_EQ(values[2], 0.0);  // not written: stays 0
  EXPECT_EQ(values[3], 0.0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(hw[i], stamp);
    EXPECT_DOUBLE_EQ(rx[i], stamp);
    EXPECT_DOUBLE_EQ(device[i], 1000.0);
  }
  EXPECT_EQ(hw[3], 0.0);
  EXPECT_EQ(device[3], 0.0);

  // With waiting: the wait flag is any nonzero int.
  bus.duringWait = [&] { bus.DeliverAll(motor); };
  EXPECT_EQ(c_kyvo_vireon6_get_signal_simplified("can0", 7, 2, hashes, spns, values, hw, rx, 0.1, device), 0);
  EXPECT_EQ(bus.Waits().size(), 1u);

  EXPECT_EQ(c_kyvo_vireon6_get_signal_simplified(nullptr, 0, 1, hashes, spns, values, hw, rx, 0.0, device),
            StatusCode::InvalidParamValue);
  EXPECT_EQ(c_kyvo_vireon6_get_signal_simplified("can0", 0, 1, hashes, spns, values, hw, rx, 0.0, nullptr),
            StatusCode::InvalidParamValue);
  // 0x80000000 is one more than the largest int, so the unsigned count cannot be passed on as a
  // signed one.
  EXPECT_EQ(c_kyvo_vireon6_get_signal_simplified("can0", 0, 0x80000000u, hashes, spns, values, hw, rx, 0.0, device),
            StatusCode::InvalidParamValue);
  // With a count of 0 there is nothing to read or write, so null arrays are accepted.
  EXPECT_EQ(c_kyvo_vireon6_get_signal_simplified("can0", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0.0,
                                                 nullptr),
            0);
}

TEST_F(SignalReadTest, SimplifiedReadOfManySignals) {
  // More requests than the read keeps on its stack.
  SignalBus bus(kNetworkTypeCanFD);
  MotorFrames motor(16, true);
  motor.SetSigned(1789, 512);
  bus.DeliverAll(motor);
  // The same request 100 times, so the results are easy to check and one fetch has to serve them
  // all.
  std::vector<int32_t> hashes(100, static_cast<int32_t>(MotorHash(16)));
  std::vector<int32_t> spns(100, 1789);
  std::vector<double> values(100), hw(100), rx(100), device(100);
  EXPECT_EQ(c_kyvo_vireon6_get_signal_simplified("can0", 0, 100, hashes.data(), spns.data(), values.data(),
                                                 hw.data(), rx.data(), 0.0, device.data()),
            0);
  for (double v : values) EXPECT_DOUBLE_EQ(v, 1.0);
  EXPECT_EQ(bus.TotalFetches(), 1);
}

TEST(SignalUnitTest, CopiesTheUnitsText) {
  struct Row {
    int spn;
    uint16_t length;
    const char* text;
    int status;
  };
  // The length includes the terminator: 5 leaves room for "rota" and the null. 1877 is known but
  // has no units, so it succeeds with an empty text; 2705 and 10151 fail, yet still leave an empty
  // text behind.
  const Row rows[] = {
      {1794, 32, "V", 0},
      {1782, 32, "℃", 0},
      {1789, 5, "rota", 0},
      {1877, 32, "", 0},
      {2705, 32, "", StatusCode::SignalLookupFailed},
      {10151, 32, "", StatusCode::SignalLookupFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.spn);
    char buffer[32];
    // Filled with 'x' so that a text without its terminator would not compare equal.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(c_kyvo_vireon6_get_signal_unit(row.spn, buffer, row.length), row.status);
    EXPECT_STREQ(buffer, row.text);
  }
  // No buffer, or a length of 0, leaves nowhere to write even the terminator; the call succeeds
  // and writes nothing.
  EXPECT_EQ(c_kyvo_vireon6_get_signal_unit(1794, nullptr, 32), 0);
  char untouched[2] = {'x', 'y'};
  EXPECT_EQ(c_kyvo_vireon6_get_signal_unit(1794, untouched, 0), 0);
  EXPECT_EQ(untouched[0], 'x');
}

}  // namespace
}  // namespace kyvo::test
