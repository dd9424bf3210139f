// Status signals: construction, refresh from running stand-ins, reports, variant units, typed
// values, copies, the update check and latency compensation.
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "device_api_fixture.h"
#include "signals/status_signal.h"

namespace kyvo::test {
namespace {

using vireon6::BaseStatusSignal;
using vireon6::SignalTimestamp;
using vireon6::StatusSignal;
using vireon6::hardware::DeviceIdentifier;
using namespace units::literals;

// Builds the identifier that a test signal and the scripted reader share. The hash comes from the
// C export, with the same number, model and empty network that go into the identifier, so a test
// can call Rotalis(n) again and reach the signals MakeSignal built for n.
DeviceIdentifier Rotalis(int number) {
  uint32_t hash = 0;
  c_kyvo_vireon6_encode_device(number, "rotalis", "", &hash);
  return {"", "rotalis", number, hash};
}

// T only picks the type GetValue answers in; the device, signal number and name are passed
// through. The empty lambda is the pre-refresh check, which these tests leave without effect.
template <typename T>
StatusSignal<T> MakeSignal(int number, uint16_t spn, const char* name) {
  return StatusSignal<T>{Rotalis(number), spn, name, [] {}};
}

TEST_F(DeviceApiSim, NewSignalHoldsNothingYet) {
  const auto position = MakeSignal<units::angle::turn_t>(1, kRotalisPosition, "Position");
  EXPECT_EQ(position.GetStatus(), StatusCode::SigNotUpdated);
  EXPECT_EQ(position.GetValue(), 0_tr);
  EXPECT_EQ(position.GetUnits(), "rotations");
  EXPECT_FALSE(position.GetReceiveTimestamp().valid);
  EXPECT_FALSE(position.GetHardwareTimestamp().valid);
  EXPECT_FALSE(position.GetDeviceTimestamp().valid);

  // A signal built from a status alone has no device behind it: its name is "Invalid", its number
  // and hash are 0, and it holds the given status instead of SigNotUpdated.
  const StatusSignal<int> failure{StatusCode::InvalidParamValue};
  EXPECT_EQ(failure.GetName(), "Invalid");
  EXPECT_EQ(failure.GetSpn(), 0);
  EXPECT_EQ(failure.GetDeviceIdentifier().deviceHash, 0u);
  EXPECT_EQ(failure.GetDeviceIdentifier().network, "");
  EXPECT_EQ(failure.GetStatus(), StatusCode::InvalidParamValue);
}

TEST_F(DeviceApiSim, RefreshReadsValueUnitsTimestampsAndStatusFromTheDevice) {
  Start(kRotalisKind, 1, "rotalis");
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(kRotalisKind, 1, "RawPosition", 2.5), 0);
  auto position = MakeSignal<units::angle::turn_t>(1, kRotalisPosition, "Position");
  // The device runs on its own, so the new position arrives some frames later and has to be polled
  // for. 2.5 has an exact binary form, which is why plain equality can end the wait.
  ASSERT_TRUE(WaitUntil([&] { return position.Refresh(false).GetValue() == 2.5_tr; }));
  // Read after the last refresh on purpose: the receive time must not lie beyond this moment, and
  // an earlier reading could fail the bound below.
  const double now = vireon6::utils::GetCurrentTimeSeconds();
  EXPECT_EQ(position.GetStatus(), StatusCode::OK);
  EXPECT_EQ(position.GetUnits(), "rotations");
  const SignalTimestamp& rx = position.GetReceiveTimestamp();
  EXPECT_TRUE(rx.valid);
  EXPECT_EQ(rx.kind, SignalTimestamp::Receive);
  EXPECT_GT(rx.seconds, 0.0);
  EXPECT_LE(rx.seconds, now);
  EXPECT_TRUE(position.GetHardwareTimestamp().valid);
  EXPECT_EQ(position.GetHardwareTimestamp().kind, SignalTimestamp::Hardware);
  EXPECT_EQ(position.GetDeviceTimestamp().kind, SignalTimestamp::Device);
  // A device timestamp may or may not come with the frame. Either is accepted, as long as valid
  // agrees with a nonzero time.
  EXPECT_EQ(position.GetDeviceTimestamp().valid, position.GetDeviceTimestamp().seconds != 0.0);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());

  // Waiting for the next frame.
  auto supply = MakeSignal<units::voltage::volt_t>(1, kRotalisSupply, "SupplyVoltage");
  supply.WaitForUpdate(30_s);  // the next frame comes at once; the bound is far beyond any load
  EXPECT_EQ(supply.GetStatus(), StatusCode::OK);
  EXPECT_EQ(supply.GetValue(), 12_V);
  EXPECT_EQ(supply.GetUnits(), "V");
}

TEST_F(DeviceApiSim, FailedRefreshIsStoredAndReportedWithTheSignalsDetails) {
  // No device 33 is started in this test, so no frame can arrive and the refresh ends in a
  // time-out.
  auto position = MakeSignal<units::angle::turn_t>(33, kRotalisPosition, "Position");
  position.Refresh(false);
  EXPECT_EQ(position.GetStatus(), StatusCode::RxTimeout) << "never received";
  EXPECT_EQ(position.GetValueAsDouble(), 0.0);
  EXPECT_FALSE(position.GetReceiveTimestamp().valid) << "no frame, no timestamp";
  EXPECT_FALSE(position.GetHardwareTimestamp().valid);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty()) << "not asked to report";

  // The argument decides whether a failure is reported. The refresh above stored the same status
  // silently, so exactly one report is expected here.
  position.Refresh(true);
  const auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].isError, 1);
  EXPECT_EQ(reports[0].code, StatusCode::RxTimeout);
  EXPECT_EQ(reports[0].description, StatusCode{StatusCode::RxTimeout}.GetDescription());
  EXPECT_EQ(reports[0].details, "rotalis 33 (\"\") Status Signal Position");
}

TEST_F(DeviceApiSim, ReportReachesStandardErrorThroughTheToolsLibrary) {
  // Without a reporter installed the message goes to standard error, so this has to come before
  // the refresh whose output is captured.
  vireon6::detail::SetErrorReporter(nullptr);
  auto velocity = MakeSignal<units::angular_velocity::turns_per_second_t>(57, kRotalisVelocity, "Velocity");
  ::testing::internal::CaptureStderr();
  velocity.Refresh(true);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find(std::string(StatusCode{StatusCode::RxTimeout}.GetDescription()) +
                         "\n\trotalis 57 (\"\") Status Signal Velocity\n"),
            std::string::npos)
      << printed;
}

TEST_F(DeviceApiSim, StaleFrameIsAWarningReportedWithIsErrorZero) {
  Start(kRotalisKind, 3, "rotalis");
  auto supply = MakeSignal<units::voltage::volt_t>(3, kRotalisSupply, "SupplyVoltage");
  supply.Refresh(true);
  // A good frame must have arrived before the device is destroyed. With none ever received the
  // status would be RxTimeout, an error, and not the stale warning this test is about.
  ASSERT_EQ(supply.GetStatus(), StatusCode::OK);
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kRotalisKind, 3), 0);
  // A frame turns stale only after some time, so the status is polled. The polling refreshes do
  // not report, which leaves the single report of the refresh below to be counted.
  ASSERT_TRUE(WaitUntil([&] { return supply.Refresh(false).GetStatus() == StatusCode::CanMessageStale; }));
  supply.Refresh(true);
  const auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].isError, 0);
  EXPECT_EQ(reports[0].code, StatusCode::CanMessageStale);
  EXPECT_EQ(reports[0].details, "rotalis 3 (\"\") Status Signal SupplyVoltage");
  EXPECT_EQ(supply.GetValue(), 12_V) << "a stale value is still the last one";
}

TEST_F(DeviceApiSim, UnitsFollowTheVariantDecodedLast) {
  const DeviceIdentifier id = Rotalis(4);
  int fillerCalls = 0;
  // The filler supplies the signal numbers this signal may be decoded as. It has already run when
  // the constructor returns, and the units start as those of the signal's own number, 1810.
  StatusSignal<double> reference{id, 1810, "ClosedLoopReference", [] {}, [&] {
                                   ++fillerCalls;
                                   return std::map<uint16_t, std::string>{{1810, ""}, {1811, ""}};
                                 }};
  EXPECT_EQ(fillerCalls, 1);
  EXPECT_EQ(reference.GetUnits(), "rotations");
  // The steps build on each other, so their order matters. Decoding 1811 switches to rotations per
  // second, 1810 switches back, and 1811 switches again; 9999 is not among the filler's numbers,
  // so the units of the step before it stay.
  const struct {
    uint32_t decoded;
    const char* units;
  } steps[] = {{1811, "rotations per second"}, {1810, "rotations"}, {1811, "rotations per second"},
               {9999, "rotations per second"}};
  for (const auto& step : steps) {
    ScriptedReader::Set(id.deviceHash, 1810, {.value = 1.0, .decodedSpn = step.decoded});
    reference.Refresh(false);
    EXPECT_EQ(reference.GetUnits(), step.units) << "decoded " << step.decoded;
  }
  // Calling an empty std::function throws bad_function_call, so the exception shows that the
  // constructor itself calls the filler. The extra parentheses keep the macro from splitting its
  // argument at the commas inside the braces.
  EXPECT_THROW((StatusSignal<double>{id, 1810, "ClosedLoopReference", [] {}, BaseStatusSignal::VariantFiller{}}),
               std::bad_function_call);
}

TEST_F(DeviceApiSim, TypedValuesPresentTheStoredNumber) {
  const DeviceIdentifier id = Rotalis(5);
  auto flag = MakeSignal<bool>(5, 100, "Flag");
  auto integer = MakeSignal<int>(5, 101, "Integer");
  auto health = MakeSignal<vireon6::signals::MagnetHealthValue>(5, 102, "MagnetHealth");
  auto temperature = MakeSignal<units::temperature::celsius_t>(5, 103, "Temperature");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A bool is true for anything that does not equal zero, so NaN is true and -0.0 is false.
  // Integers drop the fraction towards zero (19.999 gives 19, -2.9 gives -2), NaN becomes 0, and
  // 1e12 is held to the largest 32-bit int, 2147483647.
  const struct {
    double stored;
    bool flag;
    int integer;
  } cases[] = {{2.0, true, 2},   {-1.0, true, -1},  {nan, true, 0},         {0.0, false, 0},
               {-0.0, false, 0}, {19.999, true, 19}, {-2.9, true, -2}, {1e12, true, 2147483647}};
  for (const auto& c : cases) {
    // The four signals have numbers 100 to 103, so one stored number is seen through each of the
    // four types.
    for (uint16_t spn = 100; spn <= 103; ++spn) ScriptedReader::Set(id.deviceHash, spn, {.value = c.stored});
    flag.Refresh(false);
    integer.Refresh(false);
    health.Refresh(false);
    temperature.Refresh(false);
    EXPECT_EQ(flag.GetValue(), c.flag) << c.stored;
    EXPECT_EQ(integer.GetValue(), c.integer) << c.stored;
    EXPECT_EQ(health.GetValue().value, c.integer) << c.stored;
    // NaN does not equal itself, so the comparison would fail for that row even with the value
    // passed on unchanged.
    if (!std::isnan(c.stored)) {
      EXPECT_EQ(temperature.GetValue().value(), c.stored);
    }
  }
  std::unique_ptr<BaseStatusSignal> owned = std::make_unique<StatusSignal<int>>(integer);
  EXPECT_EQ(owned->GetName(), "Integer");
  owned.reset();  // the typed destructor runs through the base
}

TEST_F(DeviceApiSim, ACopyRefreshesIndependently) {
  const DeviceIdentifier id = Rotalis(6);
  auto original = MakeSignal<double>(6, 200, "Value");
  ScriptedReader::Set(id.deviceHash, 200, {.value = 1.0});
  original.Refresh(false);
  StatusSignal<double> copy = original;
  // Set after the copy was made, and only the copy is refreshed. The original therefore has to
  // keep 1.0 and OK; state shared between the two would show up as 2.0 and a stale status.
  ScriptedReader::Set(id.deviceHash, 200, {.value = 2.0, .status = StatusCode::CanMessageStale});
  copy.Refresh(false);
  EXPECT_EQ(copy.GetValue(), 2.0);
  EXPECT_EQ(copy.GetStatus(), StatusCode::CanMessageStale);
  EXPECT_EQ(original.GetValue(), 1.0);
  EXPECT_EQ(original.GetStatus(), StatusCode::OK);
}

TEST_F(DeviceApiSim, UpdateCheckAnswersOncePerNewReceiveTimestamp) {
  const DeviceIdentifier id = Rotalis(7);
  auto flags = MakeSignal<int>(7, 636, "ResetFlags");
  const struct {
    double receive;
    bool updated;
  // A receive stamp of 0 is no frame's: nothing new came.
  } steps[] = {{5.0, true}, {5.0, false}, {5.0, false}, {6.0, true}, {6.0, false}, {0.0, false}, {7.0, true}};
  // HasUpdated does its own read, so there is no Refresh here. The signal lives across the steps
  // because each answer depends on the stamps seen before: 5.0 is new once, then old until 6.0
  // comes.
  for (const auto& step : steps) {
    ScriptedReader::Set(id.deviceHash, 636, {.receiveSeconds = step.receive});
    EXPECT_EQ(flags.HasUpdated(), step.updated) << "receive " << step.receive;
  }
}

TEST(TimestampEquality, RelativeAndAbsoluteBounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Near 1e9 neighbouring doubles lie about 1.2e-7 apart, so adding 1e-7 moves one step and still
  // counts as the same, while 1e-6 moves eight steps and does not. Against 0.0 a relative bound is
  // no help, so a tiny absolute one decides: 1e-310 passes and 1e-300 does not. NaN matches
  // nothing, itself included.
  const struct {
    double a, b;
    bool same;
  } cases[] = {{1e9, 1e9 + 1e-7, true},  {1e9, 1e9 + 1e-6, false}, {1.0, 1.0 + 1e-9, false},
               {0.0, 0.0, true},         {0.0, 1e-310, true},      {0.0, 1e-300, false},
               {nan, nan, false},        {nan, 1.0, false}};
  for (const auto& c : cases) EXPECT_EQ(BaseStatusSignal::SameTimestamp(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST_F(DeviceApiSim, LatencyCompensationAdvancesByTheSlopeUpToTheMaximum) {
  // The clock stands at 10.0, which makes each latency an exact part of the test: 10.0 minus the
  // timestamp used.
  FakeClock::Install(10.0);
  const DeviceIdentifier id = Rotalis(8);
  auto position = MakeSignal<units::angle::turn_t>(8, kRotalisPosition, "Position");
  auto velocity = MakeSignal<units::angular_velocity::turns_per_second_t>(8, kRotalisVelocity, "Velocity");
  ScriptedReader::Set(id.deviceHash, kRotalisVelocity, {.value = 3.0});
  velocity.Refresh(false);
  // Expected is 2.0 + 3.0 * latency. For the rows in order the latency is 0.1, then 0.1 cut to
  // 0.05, then 10.0 - 9.8 = 0.2 (the hardware time would give 1.0), then -0.5, which gives 2.0 -
  // 1.5 = 0.5.
  const struct {
    double hardware, device, maxLatency, expected;
  } cases[] = {
      {9.9, 0.0, 1.0, 2.3},    // hardware timestamp, 0.1 s old
      {9.9, 0.0, 0.05, 2.15},  // held to the maximum latency
      {9.0, 9.8, 1.0, 2.6},    // the device timestamp wins when it is there
      {10.5, 0.0, 1.0, 0.5},   // a timestamp ahead of now compensates backwards
  };
  for (const auto& c : cases) {
    ScriptedReader::Set(id.deviceHash, kRotalisPosition,
                        {.value = 2.0, .receiveSeconds = 9.0, .hardwareSeconds = c.hardware, .deviceSeconds = c.device});
    position.Refresh(false);
    // Compared with a tolerance because differences such as 10.0 - 9.9 are not exact in binary.
    EXPECT_NEAR(StatusSignal<units::angle::turn_t>::GetLatencyCompensatedValue(position, velocity,
                                                                                units::time::second_t{c.maxLatency})
                    .value(),
                c.expected, 1e-9)
        << c.hardware << " " << c.device << " " << c.maxLatency;
  }
}

}  // namespace
}  // namespace kyvo::test
