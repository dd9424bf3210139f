// Several signals in one read, and the update frequencies of the frames that carry signals.
#include <array>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "device_api_fixture.h"
#include "hardware/ferrik_q.h"
#include "signals/status_signal.h"

namespace kyvo::test {
namespace {

using vireon6::BaseStatusSignal;
using vireon6::StatusSignal;
using vireon6::hardware::DeviceIdentifier;
using namespace units::literals;

StatusSignal<double> Signal(const char* network, int number, uint16_t spn, const char* name) {
  uint32_t hash = 0;
  c_kyvo_vireon6_encode_device(number, "rotalis", network, &hash);
  return StatusSignal<double>{DeviceIdentifier{network, "rotalis", number, hash}, spn, name, [] {}};
}

TEST_F(DeviceApiSim, EmptySetDoesNothing) {
  EXPECT_EQ(BaseStatusSignal::WaitForAll(1_s, std::span<BaseStatusSignal* const>{}), StatusCode::OK);
  EXPECT_EQ(BaseStatusSignal::RefreshAll(std::span<BaseStatusSignal* const>{}), StatusCode::OK);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(DeviceApiSim, WaitForAllAndRefreshAllReadSignalsOfSeveralDevicesInOneCall) {
  Start(kRotalisKind, 10, "rotalis");
  Start(kRotalisKind, 11, "rotalis");
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(kRotalisKind, 11, "RawPosition", 1.5), 0);
  auto supply = Signal("", 10, kRotalisSupply, "SupplyVoltage");
  auto position = Signal("", 11, kRotalisPosition, "Position");
  int checks = 0;
  auto counting = StatusSignal<double>{supply.GetDeviceIdentifier(), kRotalisVelocity, "Velocity", [&] { ++checks; }};

  ASSERT_EQ(BaseStatusSignal::WaitForAll(30_s, supply, position, counting), StatusCode::OK);  // far bound
  EXPECT_EQ(checks, 1) << "every signal's pre-refresh check runs once";
  EXPECT_EQ(supply.GetValue(), 12.0);
  EXPECT_EQ(supply.GetStatus(), StatusCode::OK);
  EXPECT_TRUE(supply.GetReceiveTimestamp().valid);
  ASSERT_TRUE(WaitUntil([&] { return BaseStatusSignal::RefreshAll(position) == 0 && position.GetValue() == 1.5; }));
  std::vector<BaseStatusSignal*> set{&supply, &position};
  EXPECT_EQ(BaseStatusSignal::RefreshAll(set), StatusCode::OK);
  EXPECT_EQ(position.GetUnits(), "rotations");
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// One bad signal among good ones: the signal of a device whose number was refused, of a device
// that is not on the bus, or of another bus.
struct BadSignalRow {
  const char* what;
  BaseStatusSignal* bad;
  StatusCode expected;
  bool namesItsBus;  // a C read names one bus for all its signals: no signal of it is of another
};

// What a read of three signals left: the call's answer and each signal's value, status,
// receive time, whether it carries any timestamp, and the signal number its units follow.
struct ReadOutcome {
  StatusCode answer;
  std::array<double, 3> value;
  std::array<StatusCode, 3> status;
  std::array<double, 3> received;
  std::array<bool, 3> stamped;
  std::array<uint32_t, 3> unitsOf;
};

ReadOutcome OfSignals(StatusCode answer, std::span<BaseStatusSignal* const, 3> signals) {
  ReadOutcome outcome{answer, {}, {}, {}, {}, {}};
  for (size_t i = 0; i < 3; ++i) {
    const BaseStatusSignal& s = *signals[i];
    outcome.value[i] = s.GetValueAsDouble();
    outcome.status[i] = s.GetStatus();
    outcome.received[i] = s.GetReceiveTimestamp().valid ? s.GetReceiveTimestamp().seconds : 0.0;
    outcome.stamped[i] =
        s.GetReceiveTimestamp().valid || s.GetHardwareTimestamp().valid || s.GetDeviceTimestamp().valid;
    outcome.unitsOf[i] = s.GetSpn();
  }
  return outcome;
}

// Each signal refreshed by itself: the call's answer is the first error among them.
ReadOutcome OfSingleRefreshes(std::span<BaseStatusSignal* const, 3> signals) {
  vireon::OverallStatus overall;
  for (BaseStatusSignal* signal : signals) {
    signal->RefreshValue(false, 0_s, false);
    overall.Add(signal->GetStatus());
  }
  return OfSignals(overall.Result(), signals);
}

// The C export's read of the same signals on the default bus, into records an earlier good
// read of other signals filled: nothing of it may survive.
ReadOutcome OfTheCExport(std::span<BaseStatusSignal* const, 3> signals, bool wait) {
  std::array<nw::SignalRef, 3> requests{};
  std::array<nw::SignalValue, 3> answers{};
  for (size_t i = 0; i < 3; ++i) {
    requests[i] = {signals[i]->GetDeviceIdentifier().deviceHash, signals[i]->GetSpn()};
    answers[i] = {.value = 99.0, .unitsKey = 4242, .units = "leftover", .hwtimeStampSeconds = 5.0,
                  .swtimeStampSeconds = 5.0, .ecutimeStampSeconds = 5.0, .statusCode = 0};
  }
  ReadOutcome outcome{c_kyvo_vireon6_get_signal(3, requests.data(), answers.data(), "", wait, 1.0), {}, {}, {}, {},
                      {}};
  for (size_t i = 0; i < 3; ++i) {
    const nw::SignalValue& a = answers[i];
    outcome.value[i] = a.value;
    outcome.status[i] = a.statusCode;
    outcome.received[i] = a.swtimeStampSeconds;
    outcome.stamped[i] = a.hwtimeStampSeconds != 0.0 || a.swtimeStampSeconds != 0.0 || a.ecutimeStampSeconds != 0.0;
    outcome.unitsOf[i] = std::string_view(a.units) == "leftover" ? a.unitsKey + 100000 : a.unitsKey;
  }
  return outcome;
}

// A read of several signals, as a program makes it each pass.
struct SeveralReadRow {
  const char* what;
  std::function<ReadOutcome(std::span<BaseStatusSignal* const, 3>)> read;
  bool reports;  // the C++ calls of several report each bad signal, then the call
};

TEST_F(DeviceApiSim, ABadSignalAmongGoodOnesHoldsItsOwnStatusAndTheGoodOnesAreReadFresh) {
  Start(kRotalisKind, 30, "rotalis");
  auto position = Signal("", 30, kRotalisPosition, "Position");
  auto supply = Signal("", 30, kRotalisSupply, "SupplyVoltage");
  vireon6::hardware::FerrikQ wrist{64, ""};
  ReportRecorder::Take();  // the refusal of its number at construction
  auto absent = Signal("", 31, kRotalisPosition, "Position");
  auto elsewhere = Signal("other bus", 30, kRotalisPosition, "Position");
  const BadSignalRow bads[] = {
      {"refused device", &wrist.GetPosition(false), StatusCode::InvalidParamValue, false},
      {"device absent from the bus", &absent, StatusCode::RxTimeout, false},
      {"signal of another bus", &elsewhere, StatusCode::InvalidNetwork, true},
  };
  const SeveralReadRow reads[] = {
      {"RefreshAll", [](auto signals) { return OfSignals(BaseStatusSignal::RefreshAll(signals), signals); }, true},
      {"WaitForAll", [](auto signals) { return OfSignals(BaseStatusSignal::WaitForAll(1_s, signals), signals); },
       true},
      {"c_kyvo_vireon6_get_signal", [](auto signals) { return OfTheCExport(signals, false); }, false},
      {"c_kyvo_vireon6_get_signal waiting", [](auto signals) { return OfTheCExport(signals, true); }, false},
      // A read of several agrees with reads of one.
      {"Refresh of each", [](auto signals) { return OfSingleRefreshes(signals); }, false},
  };
  double raw = 1.0;
  for (const SeveralReadRow& read : reads) {
    for (const BadSignalRow& row : bads) {
      if (row.namesItsBus && !read.reports) continue;
      SCOPED_TRACE(std::string(read.what) + ", " + row.what);
      // The good ones were read before, at another position: only a read of this call shows
      // the new one.
      ASSERT_TRUE(WaitUntil([&] { return BaseStatusSignal::RefreshAll(position, supply) == StatusCode::OK; }));
      const double before = position.GetReceiveTimestamp().seconds;
      raw += 1.25;
      ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(kRotalisKind, 30, "RawPosition", raw), 0);
      const std::array<BaseStatusSignal*, 3> signals{&position, row.bad, &supply};
      ReadOutcome outcome{};
      // A loaded machine may hold a frame back past the read's time-out: such a pass is read again.
      ASSERT_TRUE(WaitUntil([&] {
        ReportRecorder::Take();  // a pass read again takes its reports with it
        outcome = read.read(signals);
        return outcome.value[0] == raw && outcome.status[0] == StatusCode::OK && outcome.status[2] == StatusCode::OK;
      })) << "position " << outcome.value[0] << " status " << outcome.status[0].GetName();
      EXPECT_GT(outcome.received[0], before);
      EXPECT_GT(outcome.received[2], 0.0);
      EXPECT_EQ(outcome.value[2], 12.0);
      EXPECT_EQ(outcome.status[1], row.expected);
      EXPECT_EQ(outcome.value[1], 0.0);
      EXPECT_EQ(outcome.received[1], 0.0);
      EXPECT_FALSE(outcome.stamped[1]) << "no frame, no timestamp (not even a valid 0.0)";
      EXPECT_EQ(outcome.unitsOf[1], row.bad->GetSpn()) << "its own units, none left from before";
      EXPECT_EQ(outcome.answer, row.expected) << "the call answers the first error";
      if (!read.reports) continue;
      // The bad signal is reported, and the call; never the good device.
      const auto reports = ReportRecorder::Take();
      ASSERT_GE(reports.size(), 2u);
      EXPECT_EQ(reports.back().details, std::string("kyvo::vireon6::BaseStatusSignal::") + read.what);
      for (const Report& r : reports) {
        EXPECT_EQ(r.details.find("rotalis 30 (\"\")"), std::string::npos) << r.details;
      }
    }
  }
}

// A signal read that fails before it reaches the signals (its bus could not be read).
int FailingBeforeTheSignals(int, const nw::SignalRef*, nw::SignalValue*, const char*, bool, double) {
  return StatusCode::GeneralError;
}

// What one signal holds after a read: status, value and whether it carries a timestamp.
struct Held {
  StatusCode status;
  double value;
  bool stamped;
};

// A read of two signals that failed before it reached them, after a good read of both.
struct FailedReadRow {
  const char* what;
  std::function<std::pair<StatusCode, std::array<Held, 2>>(BaseStatusSignal&, BaseStatusSignal&)> read;
  StatusCode expected;
};

TEST_F(DeviceApiSim, AReadThatFailedBeforeTheSignalsLeavesItsFailureInEachNeverOK) {
  auto supply = Signal("", 33, kRotalisSupply, "SupplyVoltage");
  auto position = Signal("", 33, kRotalisPosition, "Position");
  ScriptedReader::Set(supply.GetDeviceIdentifier().deviceHash, kRotalisSupply, {.value = 12.0});
  ScriptedReader::Set(position.GetDeviceIdentifier().deviceHash, kRotalisPosition, {.value = 2.0});
  const FailedReadRow rows[] = {
      {"RefreshAll, its bus could not be read",
       [](BaseStatusSignal& a, BaseStatusSignal& b) {
         EXPECT_EQ(BaseStatusSignal::RefreshAll(a, b), StatusCode::OK);
         vireon6::detail::SetSignalReader(&FailingBeforeTheSignals);
         const StatusCode answer = BaseStatusSignal::RefreshAll(a, b);
         vireon6::detail::SetSignalReader(&ScriptedReader::Read);
         const auto held = [](const BaseStatusSignal& s) {
           return Held{s.GetStatus(), s.GetValueAsDouble(), s.GetReceiveTimestamp().valid};
         };
         return std::pair{answer, std::array<Held, 2>{held(a), held(b)}};
       },
       StatusCode::GeneralError},
      // The answers as a good read left them (a caller that zero-fills its records sees OK too).
      {"the C export, a null bus name",
       [](BaseStatusSignal& a, BaseStatusSignal& b) {
         const std::array<nw::SignalRef, 2> requests{{{a.GetDeviceIdentifier().deviceHash, a.GetSpn()},
                                                      {b.GetDeviceIdentifier().deviceHash, b.GetSpn()}}};
         std::array<nw::SignalValue, 2> answers{};
         for (nw::SignalValue& v : answers) {
           v.value = 12.0;
           v.hwtimeStampSeconds = v.swtimeStampSeconds = 1.0;
         }
         const StatusCode answer = c_kyvo_vireon6_get_signal(2, requests.data(), answers.data(), nullptr, true, 1.0);
         const auto held = [](const nw::SignalValue& v) {
           return Held{v.statusCode, v.value, v.hwtimeStampSeconds != 0.0 || v.swtimeStampSeconds != 0.0};
         };
         return std::pair{answer, std::array<Held, 2>{held(answers[0]), held(answers[1])}};
       },
       StatusCode::InvalidParamValue},
  };
  for (const FailedReadRow& row : rows) {
    SCOPED_TRACE(row.what);
    const auto [answer, held] = row.read(supply, position);
    EXPECT_EQ(answer, row.expected);
    for (const Held& h : held) {
      EXPECT_EQ(h.status, row.expected) << "each holds the call's failure";
      EXPECT_EQ(h.value, 0.0) << "no value of an earlier read";
      EXPECT_FALSE(h.stamped);
    }
  }
  ReportRecorder::Take();
}

TEST_F(DeviceApiSim, SignalsOfAnotherBusAreRefusedEachByItself) {
  auto onDefault = Signal("", 12, kRotalisSupply, "SupplyVoltage");
  auto onCan0 = Signal("can0", 13, kRotalisSupply, "SupplyVoltage");
  int checks = 0;
  auto counting = StatusSignal<double>{onCan0.GetDeviceIdentifier(), kRotalisVelocity, "Velocity", [&] { ++checks; }};
  ScriptedReader::Set(onDefault.GetDeviceIdentifier().deviceHash, kRotalisSupply, {.value = 12.5});
  EXPECT_EQ(BaseStatusSignal::WaitForAll(0.1_s, onDefault, counting, onCan0), StatusCode::InvalidNetwork);
  EXPECT_EQ(onDefault.GetStatus(), StatusCode::OK);
  EXPECT_EQ(onDefault.GetValue(), 12.5);
  EXPECT_EQ(onCan0.GetStatus(), StatusCode::InvalidNetwork);
  EXPECT_EQ(counting.GetStatus(), StatusCode::InvalidNetwork);
  EXPECT_EQ(checks, 0) << "a signal that is not read is not checked";
  EXPECT_FALSE(onCan0.GetReceiveTimestamp().valid);
  const auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].details, "rotalis 13 (\"can0\") Status Signal Velocity");
  EXPECT_EQ(reports[1].details, "rotalis 13 (\"can0\") Status Signal SupplyVoltage");
  EXPECT_EQ(reports[2].isError, 1);
  EXPECT_EQ(reports[2].details, "kyvo::vireon6::BaseStatusSignal::WaitForAll");
  EXPECT_EQ(reports[2].description,
            "The given network/CAN bus is invalid. Verify that any status signals provided are on the same network "
            "and that the network is present.");
}

TEST_F(DeviceApiSim, ALoopPacedByWaitForAllKeepsItsPeriodWithARefusedSignalAmongGoodOnes) {
  Start(kRotalisKind, 32, "rotalis");
  auto position = Signal("", 32, kRotalisPosition, "Position");
  constexpr double kFrequencyHz = 50.0;
  ASSERT_EQ(position.SetUpdateFrequency(units::frequency::hertz_t{kFrequencyHz}, 5_s), StatusCode::OK);
  vireon6::hardware::FerrikQ wrist{64, ""};
  auto& refused = wrist.GetPosition(false);
  ReportRecorder::Take();
  // Passes until 25 have read the good signal, however slow the machine; then every pass is
  // bounded by the frames the device sent in the time the loop ran (a spinning loop makes
  // hundreds of thousands a second).
  int passes = 0;
  int good = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto limit = start + std::chrono::seconds(60);
  while (good < 25 && passes < 100000 && std::chrono::steady_clock::now() < limit) {
    ++passes;
    EXPECT_EQ(BaseStatusSignal::WaitForAllUnreported(1_s, std::array<BaseStatusSignal*, 2>{&position, &refused}),
              StatusCode::InvalidParamValue);
    if (position.GetStatus() == StatusCode::OK) ++good;
  }
  const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(good, 25);
  EXPECT_LE(passes, 2.0 * kFrequencyHz * ran + 5) << "in " << ran << " s";
}

// A wait with nothing it may wait for, as a loop makes it each pass.
struct NothingToWaitForRow {
  const char* what;
  std::function<StatusCode(double timeoutSeconds)> wait;
  StatusCode expected;
  StatusCode withoutWaiting;  // a time-out of 0 reads without waiting
};

TEST_F(DeviceApiSim, AWaitWithNothingItMayWaitForLastsItsTimeOutAndAReadWithoutWaitingAnswersAtOnce) {
  vireon6::hardware::FerrikQ wrist{64, ""};
  vireon6::hardware::FerrikQ elbow{65, ""};
  ReportRecorder::Take();  // the refusal of their numbers at construction
  BaseStatusSignal* const refused = &wrist.GetPosition(false);
  BaseStatusSignal* const refusedToo = &elbow.GetSupplyVoltage(false);
  auto elsewhere = Signal("other bus", 30, kRotalisPosition, "Position");
  const uint32_t refusedHashes[] = {refused->GetDeviceIdentifier().deviceHash,
                                    refusedToo->GetDeviceIdentifier().deviceHash};
  const NothingToWaitForRow rows[] = {
      {"WaitForAll, every signal refused",
       [&](double t) {
         return BaseStatusSignal::WaitForAll(units::time::second_t{t}, std::array{refused, refusedToo});
       },
       StatusCode::InvalidParamValue, StatusCode::InvalidParamValue},
      {"WaitForAll, a refused signal and one of another bus",
       [&](double t) {
         return BaseStatusSignal::WaitForAll(units::time::second_t{t},
                                             std::array<BaseStatusSignal*, 2>{refused, &elsewhere});
       },
       StatusCode::InvalidParamValue, StatusCode::InvalidParamValue},
      {"WaitForAll, no signal",
       [](double t) {
         return BaseStatusSignal::WaitForAll(units::time::second_t{t}, std::span<BaseStatusSignal* const>{});
       },
       StatusCode::OK, StatusCode::OK},
      {"c_kyvo_vireon6_get_signal, every device refused",
       [&](double t) {
         const nw::SignalRef requests[] = {{refusedHashes[0], refused->GetSpn()},
                                           {refusedHashes[1], refusedToo->GetSpn()}};
         nw::SignalValue answers[2]{};
         return StatusCode{c_kyvo_vireon6_get_signal(2, requests, answers, "", true, t)};
       },
       StatusCode::InvalidParamValue, StatusCode::InvalidParamValue},
      {"c_kyvo_vireon6_get_signal, no signal",
       [](double t) { return StatusCode{c_kyvo_vireon6_get_signal(0, nullptr, nullptr, "", true, t)}; },
       StatusCode::InvalidParamValue, StatusCode::OK},
  };
  // Every pass lasts at least its time-out however the machine is loaded: a spinning loop
  // makes hundreds of thousands of passes a second.
  constexpr double kTimeoutSeconds = 0.05;
  constexpr int kPasses = 4;
  for (const NothingToWaitForRow& row : rows) {
    SCOPED_TRACE(row.what);
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPasses; ++pass) EXPECT_EQ(row.wait(kTimeoutSeconds), row.expected);
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ran, kPasses * kTimeoutSeconds) << "the passes spun";
    EXPECT_EQ(row.wait(0.0), row.withoutWaiting);
  }
  ReportRecorder::Take();
}

TEST_F(DeviceApiSim, FailedSetReportsEachFailingSignalThenTheLocation) {
  Start(kRotalisKind, 14, "rotalis");
  auto present = Signal("", 14, kRotalisSupply, "SupplyVoltage");
  auto stale = Signal("", 15, kRotalisSupply, "SupplyVoltage");
  ScriptedReader::Set(stale.GetDeviceIdentifier().deviceHash, kRotalisSupply,
                      {.value = 12.0, .status = StatusCode::CanMessageStale});
  ASSERT_TRUE(WaitUntil([&] { return present.Refresh(false).GetStatus() == StatusCode::OK; }));
  EXPECT_EQ(BaseStatusSignal::RefreshAll(present, stale), StatusCode::CanMessageStale);
  auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].details, "rotalis 15 (\"\") Status Signal SupplyVoltage");
  EXPECT_EQ(reports[0].isError, 0);
  EXPECT_EQ(reports[1].details, "kyvo::vireon6::BaseStatusSignal::RefreshAll");
  EXPECT_EQ(reports[1].isError, 0);
  EXPECT_EQ(present.GetStatus(), StatusCode::OK) << "each signal keeps its own status";

  // A wait for a device that never answers times out; the answering one gets no report.
  auto absent = Signal("", 16, kRotalisSupply, "SupplyVoltage");
  const StatusCode result = BaseStatusSignal::WaitForAll(0.05_s, present, absent);
  EXPECT_LT(result, 0);
  EXPECT_EQ(absent.GetStatus(), StatusCode::RxTimeout);
  reports = ReportRecorder::Take();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.back().details, "kyvo::vireon6::BaseStatusSignal::WaitForAll");
  EXPECT_EQ(reports.back().code, result);
  for (const Report& r : reports) EXPECT_EQ(r.details.find("rotalis 14 "), std::string::npos) << r.details;
}

TEST_F(DeviceApiSim, UpdateFrequenciesAreSetOnTheDeviceAndReadBack) {
  Start(kRotalisKind, 17, "rotalis");
  Start(kRotalisKind, 18, "rotalis");
  auto velocity = Signal("", 17, kRotalisVelocity, "Velocity");
  auto other = Signal("", 18, kRotalisVelocity, "Velocity");
  const struct {
    double set, applied;
  } cases[] = {{50.0, 50.0}, {4.0, 4.0}, {2.0, 4.0}, {1000.0, 1000.0}, {3000.0, 1000.0}, {0.0, 0.0}};
  for (const auto& c : cases) {
    ASSERT_EQ(velocity.SetUpdateFrequency(units::frequency::hertz_t{c.set}, 30_s), StatusCode::OK) << c.set;
    EXPECT_EQ(velocity.GetAppliedUpdateFrequency().value(), c.applied) << c.set;
  }
  ASSERT_EQ(BaseStatusSignal::SetUpdateFrequencyForAll(100_Hz, std::vector<BaseStatusSignal*>{&velocity, &other}, 30_s),
            StatusCode::OK);
  EXPECT_EQ(velocity.GetAppliedUpdateFrequency(), 100_Hz);
  EXPECT_EQ(other.GetAppliedUpdateFrequency(), 100_Hz);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(DeviceApiSim, FailedFrequencyChangesReportWithTheirOwnDetails) {
  auto absent = Signal("", 19, kRotalisVelocity, "Velocity");
  const StatusCode single = absent.SetUpdateFrequency(50_Hz, 0.05_s);
  EXPECT_NE(single, StatusCode::OK);
  auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, single);
  EXPECT_EQ(reports[0].details, "rotalis 19 (\"\") SetUpdateFrequency Velocity");

  const StatusCode all = BaseStatusSignal::SetUpdateFrequencyForAll(
      50_Hz, std::vector<BaseStatusSignal*>{&absent}, 0.05_s);
  EXPECT_NE(all, StatusCode::OK);
  reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].details, "kyvo::vireon6::BaseStatusSignal::SetUpdateFrequencyForAll");
}

}  // namespace
}  // namespace kyvo::test
