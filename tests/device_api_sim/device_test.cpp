// The device base: identity, the signal map, the connection test, the firmware-version check
// and control sending (reset detection: reset_detection_test.cpp).
#include <algorithm>
#include <barrier>
#include <thread>
#include <vector>

#include "capi/control_dispatch.h"
#include "support/alloc_counter.h"
#include "device_api_fixture.h"
#include "test_requests.h"

namespace kyvo::test {
namespace {

using vireon6::BaseStatusSignal;
using vireon6::StatusSignal;
using vireon6::controls::EmptyControl;
using namespace units::literals;

// The tests below script this one signal to steer both the firmware check and the connection test,
// since both take their answer from it.
constexpr uint16_t kDeviceCompliancy = vireon6::hardware::ParentDevice::kCompliancySpn;

// The cast gives null for an object of another class, and for a null pointer too, so both count as
// not holding the empty control. The pointer that GetAppliedControl returns lives to the end of
// the expression, which keeps the object alive during the cast.
bool HoldsEmptyControl(const vireon6::hardware::ParentDevice& device) {
  return dynamic_cast<const EmptyControl*>(device.GetAppliedControl().get()) != nullptr;
}

// Looks the set up by device hash on the bus named by the empty text, which the devices here use.
// The size is a snapshot: a later send or stop changes it.
size_t DeviceActiveControls(uint32_t hash) {
  const auto set = vireon6::capi::GetActiveRequestSet(hash, "");
  return set->Lock()->size();
}

TEST_F(DeviceApiSim, NewDeviceHoldsItsIdentityTheEmptyControlAndTwoSignals) {
  // Number 9 is not started, so what is checked here comes from construction alone.
  TestDevice device{9, "ferrik q", ""};
  EXPECT_EQ(device.GetDeviceID(), 9);
  EXPECT_EQ(device.GetNetwork(), "");
  EXPECT_EQ(device.GetDeviceHash(), Hash(9, "ferrik q"));
  EXPECT_EQ(device.GetDeviceIdentifier().ToString(), "ferrik q 9 (\"\")");
  EXPECT_TRUE(HoldsEmptyControl(device));
  EXPECT_EQ(device.GetAppliedControl()->ToString(), "class: EmptyControl");
  // A new device already holds two signals. Later counts and lists in these tests include them.
  EXPECT_EQ(device.GetSignalNumbers(), (std::vector<uint16_t>{636, 2051}));
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty()) << "an absent device is not reported at construction";
}

TEST_F(DeviceApiSim, RepeatedGettersHandOutTheSameRefreshedSignal) {
  Start(kRotalisKind, 20, "rotalis");
  // The input is set before the first lookup. 4.25 is 4 + 1/4, exact in binary, so the wait below
  // can compare with == and needs no tolerance.
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_set_physics_input(kRotalisKind, 20, "RawPosition", 4.25), 0);
  TestDevice device{20, "rotalis", ""};
  // The first flag decides whether a failing first refresh is reported, the second whether the
  // lookup refreshes at all.
  auto& position = device.LookupStatusSignal<units::angle::turn_t>(kRotalisPosition, "Position", true, true);
  // Each poll is itself a refreshing lookup under a different name. It ends only if that lookup
  // refreshes the stored signal, because the number and not the name selects it.
  ASSERT_TRUE(WaitUntil([&] {
    return device.LookupStatusSignal<units::angle::turn_t>(kRotalisPosition, "Other name", true, true).GetValue() ==
           4.25_tr;
  }));
  // Looked up without a refresh, so the status and units checked next are those the polling left
  // behind.
  auto& again = device.LookupStatusSignal<units::angle::turn_t>(kRotalisPosition, "Other name", true, false);
  EXPECT_EQ(&position, &again);
  EXPECT_EQ(again.GetName(), "Position") << "keeps the name of its first lookup";
  EXPECT_EQ(again.GetStatus(), StatusCode::OK);
  EXPECT_EQ(again.GetUnits(), "rotations");

  // A signal looked up without refresh holds nothing yet.
  auto& velocity = device.LookupStatusSignal<units::angular_velocity::turns_per_second_t>(kRotalisVelocity,
                                                                                           "Velocity", true, false);
  EXPECT_EQ(velocity.GetStatus(), StatusCode::SigNotUpdated);

  // References stay valid while many more signals are created.
  for (uint16_t spn = 3000; spn < 3300; ++spn) device.LookupStatusSignal<double>(spn, "Filler", true, false);
  // Comparing addresses after 300 insertions catches a container that moves its elements as it
  // grows; callers keep these references for as long as they use the device.
  EXPECT_EQ(&device.LookupStatusSignal<units::angle::turn_t>(kRotalisPosition, "Position", true, false), &position);
  EXPECT_EQ(position.GetSpn(), kRotalisPosition);
  // Two from construction, position and velocity, and the 300 fillers make 304. The repeated
  // position lookups, one of them under another name, add nothing.
  EXPECT_EQ(device.GetSignalNumbers().size(), 2u + 2u + 300u);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(DeviceApiSim, LookingUpAnExistingSignalAllocatesNothing) {
  Start(kRotalisKind, 19, "rotalis");
  TestDevice device{19, "rotalis", ""};
  // This lookup creates the signal, so its allocations fall before the measured part.
  auto& position = device.LookupStatusSignal<units::angle::turn_t>(kRotalisPosition, "Position", true, true);
  // A refresh also runs the firmware check until that has passed. Bringing the check to OK first
  // keeps its work out of the counts below.
  ASSERT_TRUE(WaitUntil([&] {
    device.GetFirmwareChecker().ReportIfTooOld();
    return device.GetFirmwareChecker().GetStatus() == StatusCode::OK;
  }));
  // Counting starts here, after the wait, and the count is read right after the one lookup it
  // measures.
  AllocationScope scope;
  auto& found = device.LookupStatusSignal<units::angle::turn_t>(kRotalisPosition, "Position", true, false);
  EXPECT_EQ(scope.Count(), 0u);
  EXPECT_EQ(&found, &position);
  // A second scope begins at zero, so whatever the assertions above allocated is not charged to
  // the refreshing lookup.
  AllocationScope refreshing;
  device.LookupStatusSignal<units::angle::turn_t>(kRotalisPosition, "Position", true, true);
  EXPECT_EQ(refreshing.Count(), 0u) << "a refreshing lookup of a good signal allocates nothing either";
  EXPECT_EQ(found.GetStatus(), StatusCode::OK);
}

TEST_F(DeviceApiSim, AnotherValueTypeGetsTheSharedFailureSignalHoldingItsFailureAgain) {
  TestDevice first{21, "rotalis", ""};
  TestDevice second{22, "rotalis", ""};
  auto& position = first.LookupStatusSignal<units::angle::turn_t>(kRotalisPosition, "Position", true, false);
  // The number already belongs to an angle signal, so asking for bool cannot return it. Both flags
  // are set, yet no report and no timestamp follow, which shows that the failure signal is handed
  // out without a refresh.
  auto& failure = first.LookupStatusSignal<bool>(kRotalisPosition, "Position", true, true);
  EXPECT_EQ(failure.GetStatus(), StatusCode::InvalidParamValue);
  EXPECT_EQ(failure.GetName(), "Invalid");
  EXPECT_FALSE(failure.GetReceiveTimestamp().valid) << "not refreshed";
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());

  // Whoever uses the shared object, a failed lookup hands it out with its failure. Its own
  // refresh answers that failure (it names no device, so nothing is read for it); a wait on
  // another bus leaves that bus's refusal in it.
  failure.Refresh(false);
  EXPECT_EQ(failure.GetStatus(), StatusCode::InvalidParamValue);
  // Built directly on an identifier for another bus instead of through a device, so that the wait
  // below meets a bus that refuses it.
  StatusSignal<double> elsewhere{vireon6::hardware::DeviceIdentifier{"other bus", "rotalis", 21, Hash(21, "rotalis")},
                                 kRotalisPosition, "Position", [] {}};
  // With a zero time-out the call does not wait for frames. Its result is the first error in
  // argument order, so this signal has to stand before the failure object.
  const StatusCode waited = BaseStatusSignal::WaitForAll(0_s, elsewhere, failure);
  EXPECT_TRUE(waited.IsError());
  EXPECT_EQ(waited, elsewhere.GetStatus()) << "the first error, nothing of that bus answering";
  // The shared object now carries a different error than the one it was handed out with. The
  // lookup through the second device must undo that.
  EXPECT_EQ(failure.GetStatus(), StatusCode::InvalidNetwork);
  // Drops what the wait reported; this test makes no claim about it.
  ReportRecorder::Take();
  // The second device needs its own angle signal under this number first, or the bool lookup would
  // simply create a bool signal there.
  second.LookupStatusSignal<units::angle::turn_t>(kRotalisPosition, "Position", true, false);
  auto& failureAgain = second.LookupStatusSignal<bool>(kRotalisPosition, "Position", true, false);
  EXPECT_EQ(&failureAgain, &failure) << "one failure object per value type";
  EXPECT_EQ(failureAgain.GetStatus(), StatusCode::InvalidParamValue);
  EXPECT_FALSE(failureAgain.GetReceiveTimestamp().valid) << "nothing of the refresh is kept";
  EXPECT_FALSE(failureAgain.GetHardwareTimestamp().valid);
  EXPECT_EQ(failureAgain.GetValueAsDouble(), 0.0);
  // The type clash leaves the stored angle signal in place: the first device still returns the
  // same object.
  EXPECT_EQ(&first.LookupStatusSignal<units::angle::turn_t>(kRotalisPosition, "Position", true, false), &position);
}

TEST_F(DeviceApiSim, FirstRefreshReportsOnlyWhenAskedLaterRefreshesAlways) {
  TestDevice device{23, "rotalis", ""};
  // The device is absent, so the refresh fails. With the report flag off, this first failure stays
  // silent.
  device.LookupStatusSignal<int>(2000, "VersionMajor", false, true);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
  // The identical call reports now, because the flag covers the first refresh of a signal and no
  // later one.
  device.LookupStatusSignal<int>(2000, "VersionMajor", false, true);
  auto reports = ReportRecorder::Take();
  // The refresh also runs the firmware check, which cannot read an absent device either but stays
  // silent for 3 s after creation. That is why exactly one report is expected.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].details, "rotalis 23 (\"\") Status Signal VersionMajor");

  // Another signal has its own first refresh; with the flag on, that failure is reported at once.
  device.LookupStatusSignal<units::voltage::volt_t>(kRotalisSupply, "SupplyVoltage", true, true);
  reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].details, "rotalis 23 (\"\") Status Signal SupplyVoltage");
}

TEST_F(DeviceApiSim, ConcurrentFirstLookupsCreateExactlyOneSignal) {
  TestDevice device{24, "ferrik q", ""};
  constexpr int kThreads = 8;
  std::atomic<int> fillerCalls{0};
  // Sized before the threads start, so each thread writes its own element and needs no lock. The
  // joins make the writes visible to the checks.
  std::vector<BaseStatusSignal*> seen(kThreads);
  // Holds all eight threads until the last one arrives, so that their first lookups overlap as far
  // as possible.
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[i] = &device.LookupStatusSignal<double>(
          1810, "ClosedLoopReference",
          [&] {
            fillerCalls.fetch_add(1);
            return std::map<uint16_t, std::string>{{1810, ""}, {1811, ""}};
          },
          true, false);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fillerCalls.load(), 1) << "one object was built";
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](BaseStatusSignal* s) { return s == seen[0]; }));
  // The list is in ascending order and not in order of creation, as 1810 was created last. 1811
  // appears in the map given for 1810 but does not become a signal of its own.
  EXPECT_EQ(device.GetSignalNumbers(), (std::vector<uint16_t>{636, 1810, 2051}));
}

TEST_F(DeviceApiSim, ConnectionFollowsTheDeviceBeingHeard) {
  Start(kRotalisKind, 26, "rotalis");
  TestDevice device{26, "rotalis", ""};
  // Heard within the last 0.5 s once its frames come, however late a loaded machine brings them.
  EXPECT_TRUE(WaitUntil([&] { return device.IsConnected(0.5_s); }));
  // A latency is never below zero, so a negative bound fails even just after a frame.
  EXPECT_FALSE(device.IsConnected(units::time::second_t{-0.001}));
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_destroy(kRotalisKind, 26), 0);
  EXPECT_TRUE(WaitUntil([&] { return !device.IsConnected(0.1_s); }));
}

TEST_F(DeviceApiSim, ConnectionLatencyBoundIsInclusive) {
  FakeClock::Install(100.0);
  TestDevice device{27, "rotalis", ""};
  // At clock 100.0 the frame is 1.0 s old by its receive time and 0.5 s old by its hardware time.
  // Passing at 0.5 and failing at 0.499 shows that the hardware time is the one measured.
  ScriptedReader::Set(device.GetDeviceHash(), kDeviceCompliancy,
                      {.value = 19, .receiveSeconds = 99.0, .hardwareSeconds = 99.5});
  EXPECT_TRUE(device.IsConnected(0.5_s));
  EXPECT_FALSE(device.IsConnected(0.499_s));
}

TEST_F(DeviceApiSim, ConfiguredFrequenciesAreOptimisedAndResetOnTheDevice) {
  Start(kRotalisKind, 28, "rotalis");
  TestDevice device{28, "rotalis", ""};
  EXPECT_EQ(device.OptimizeBusUtilization(0_Hz, 30_s), StatusCode::OK);  // answered at once; far bounds
  EXPECT_EQ(device.ResetSignalFrequencies(30_s), StatusCode::OK);
  TestDevice absent{29, "rotalis", ""};
  // The time-out is short because the absent device never answers and the call has to sit it out.
  EXPECT_NE(absent.ResetSignalFrequencies(0.05_s), StatusCode::OK);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty()) << "returned, not reported";
}

// Holds the clock at 1000 s and scripts the compliancy that device `number` reports.
void ScriptCompliancy(int number, bool readable, double compliancy) {
  // Call this before constructing the device: the checker's grace period counts from creation, so
  // the clock must be held by then.
  FakeClock::Install(1000.0);
  uint32_t hash = 0;
  // A failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_EQ(c_kyvo_vireon6_encode_device(number, "ferrik q", "", &hash), 0);
  ScriptedReader::Set(hash, kDeviceCompliancy,
                      readable ? ScriptedReader::Answer{.value = compliancy}
                               : ScriptedReader::Answer{.status = StatusCode::RxTimeout});
}

// --- Firmware version check ---------------------------------------------------------------------

struct CheckRow {
  const char* what;
  bool readable;
  // Ignored when the row is not readable.
  double compliancy;
  // How far the clock is moved between construction and the first refresh.
  double secondsAfterCreation;
  int32_t status;  // the checker's status afterwards
  int32_t reported;  // the code reported, 0 for none
};

TEST_F(DeviceApiSim, FirmwareCheckStateTable) {
  // The table shows 19 as the matching value, with 19.9 cut to 19 before the comparison. The last
  // two rows fix the edge of the grace period: at 2.9 s an unreadable device is still silent, at
  // 3.0 s it is reported.
  const CheckRow rows[] = {
      {"agrees", true, 19, 0.0, 0, 0},
      {"fraction truncated", true, 19.9, 0.0, 0, 0},
      {"lower", true, 18, 0.0, StatusCode::FirmwareTooOld, StatusCode::FirmwareTooOld},
      {"higher", true, 20, 0.0, StatusCode::ApiTooOld, StatusCode::ApiTooOld},
      {"negative counts as higher", true, -1, 0.0, StatusCode::ApiTooOld, StatusCode::ApiTooOld},
      {"unreadable in the grace period", false, 0, 2.9, StatusCode::CouldNotRetrieveV6Firmware, 0},
      {"unreadable after 3 s", false, 0, 3.0,
       StatusCode::CouldNotRetrieveV6Firmware, StatusCode::CouldNotRetrieveV6Firmware},
  };
  // A fresh number per row gives each row a new device, with its own checker and its own grace
  // period.
  int number = 30;
  for (const CheckRow& row : rows) {
    ScriptCompliancy(number, row.readable, row.compliancy);
    // The increment comes after the script call has used the same number, so script and device
    // match.
    TestDevice device{number++, "ferrik q", ""};
    // Until the first check has run, the status is the same as for an unreadable device.
    EXPECT_EQ(device.GetFirmwareChecker().GetStatus(), StatusCode::CouldNotRetrieveV6Firmware) << row.what;
    FakeClock::Advance(row.secondsAfterCreation);
    // Any refresh of the device's signals runs the check.
    device.LookupStatusSignal<units::voltage::volt_t>(kRotalisSupply, "SupplyVoltage", false, true);
    EXPECT_EQ(device.GetFirmwareChecker().GetStatus(), row.status) << row.what;
    // The lookup above has its report flag off, so a failing supply voltage adds nothing and the
    // reports left are the checker's.
    const auto reports = ReportRecorder::Take();
    if (row.reported == 0) {
      EXPECT_TRUE(reports.empty()) << row.what;
    } else {
      ASSERT_EQ(reports.size(), 1u) << row.what;
      EXPECT_EQ(reports[0].code, row.reported) << row.what;
      EXPECT_EQ(reports[0].isError, 1) << row.what;
      EXPECT_EQ(reports[0].details, device.GetDeviceIdentifier().ToString()) << row.what;
    }
  }
}

TEST_F(DeviceApiSim, FirmwareCheckRunsAtMostEveryQuarterSecondUntilItPasses) {
  FakeClock::Install(1000.0);
  const uint32_t hash = Hash(40, "ferrik q");
  ScriptedReader::Set(hash, kDeviceCompliancy, {.value = 18});
  TestDevice device{40, "ferrik q", ""};
  auto& checker = device.GetFirmwareChecker();
  checker.ReportIfTooOld();
  EXPECT_EQ(checker.GetStatus(), StatusCode::FirmwareTooOld);
  // The new value is in place from here on, but it is not seen until the next check is due.
  ScriptedReader::Set(hash, kDeviceCompliancy, {.value = 19});  // the firmware is updated
  FakeClock::Advance(0.1);
  checker.ReportIfTooOld();
  EXPECT_EQ(checker.GetStatus(), StatusCode::FirmwareTooOld) << "0.1 s later: no second check";
  // Together with the 0.1 s before, 0.25 s have passed since the first check, so this call checks
  // again.
  FakeClock::Advance(0.15);
  checker.ReportIfTooOld();
  EXPECT_EQ(checker.GetStatus(), StatusCode::OK);
  ScriptedReader::Set(hash, kDeviceCompliancy, {.value = 18});
  FakeClock::Advance(1.0);
  // The script says 18 again and a full second has passed, yet a checker that has passed does not
  // read any more.
  checker.ReportIfTooOld();
  EXPECT_EQ(checker.GetStatus(), StatusCode::OK) << "passed for good";
  // The one report comes from the first check; the skipped call and the two after it add none.
  EXPECT_EQ(ReportRecorder::Take().size(), 1u);
}

TEST_F(DeviceApiSim, RunningStandInPassesTheCheck) {
  Start(kFerrikQKind, 41, "ferrik q");
  TestDevice device{41, "ferrik q", ""};
  device.GetFirmwareChecker().ReportIfTooOld();
  EXPECT_EQ(device.GetFirmwareChecker().GetStatus(), StatusCode::OK);
}

// --- Control sending ------------------------------------------------------------------------------

struct GateRow {
  const char* what;
  bool readable;
  double compliancy;
  int32_t result;
  // When false, the device applies the empty control instead.
  bool requestSent;
};

TEST_F(DeviceApiSim, ControlGateTable) {
  // A mismatch stops the request, but an unreadable compliancy does not. That row also expects no
  // report, since the clock is held inside the grace period.
  const GateRow rows[] = {
      {"agrees", true, 19, 0, true},
      {"lower", true, 18, StatusCode::FirmwareTooOld, false},
      {"higher", true, 20, StatusCode::ApiTooOld, false},
      {"unreadable", false, 0, 0, true},
  };
  int number = 42;
  for (const GateRow& row : rows) {
    ScriptCompliancy(number, row.readable, row.compliancy);
    TestDevice device{number++, "ferrik q", ""};
    // The counter is shared by all requests of this class, so only the difference over one call is
    // meaningful.
    const int sendsBefore = AnsweringRequest::sends.load();
    // The request itself answers 0, so any other result comes from the firmware gate.
    EXPECT_EQ(device.SetControlPrivate(AnsweringRequest{0}), row.result) << row.what;
    EXPECT_EQ(AnsweringRequest::sends.load() - sendsBefore, row.requestSent ? 1 : 0) << row.what;
    EXPECT_EQ(HoldsEmptyControl(device), !row.requestSent) << row.what;
    const auto reports = ReportRecorder::Take();
    if (row.result == 0) {
      EXPECT_TRUE(reports.empty()) << row.what;
    } else {
      const std::string text = device.GetDeviceIdentifier().ToString();
      // The order is fixed: the check runs and reports first, then the refused request is reported
      // with its name added.
      ASSERT_EQ(reports.size(), 2u) << row.what;
      EXPECT_EQ(reports[0].details, text) << "the checker's own report";
      EXPECT_EQ(reports[1].details, text + " Control Request AnsweringRequest") << row.what;
      EXPECT_EQ(reports[1].code, row.result);
      EXPECT_EQ(reports[1].isError, 1);
    }
  }
}

TEST_F(DeviceApiSim, ReadByTheConnectionTestBetweenChecksIsJudgedAtOnce) {
  // The check found nothing to read; the connection test then reads the compliancy before the
  // next check is due. A matching device gets the request instead of being stopped.
  for (const double compliancy : {19.0, 18.0}) {
    FakeClock::Install(1000.0);
    // Each value gets its own device, so the second pass does not meet a checker that has already
    // passed.
    const int number = compliancy == 19.0 ? 50 : 51;
    const uint32_t hash = Hash(number, "ferrik q");
    ScriptedReader::Set(hash, kDeviceCompliancy, {.status = StatusCode::RxTimeout});
    TestDevice device{number, "ferrik q", ""};
    device.GetFirmwareChecker().ReportIfTooOld();
    ASSERT_EQ(device.GetFirmwareChecker().GetStatus(), StatusCode::CouldNotRetrieveV6Firmware);
    ScriptedReader::Set(hash, kDeviceCompliancy, {.value = compliancy, .receiveSeconds = 1000.0, .hardwareSeconds = 1000.0});
    // At 1000.1 the next regular check, due at 1000.25, is still ahead, while the reading is 0.1 s
    // old and lies within the 0.5 s asked for below.
    FakeClock::Advance(0.1);
    EXPECT_TRUE(device.IsConnected(0.5_s));
    const StatusCode result = device.SetControlPrivate(AnsweringRequest{0});
    if (compliancy == 19.0) {
      EXPECT_EQ(result, StatusCode::OK);
      EXPECT_FALSE(HoldsEmptyControl(device));
      EXPECT_EQ(device.GetFirmwareChecker().GetStatus(), StatusCode::OK);
    } else {
      // Without the new reading being judged, the old unreadable status would have let the request
      // through.
      EXPECT_EQ(result, StatusCode::FirmwareTooOld);
      EXPECT_TRUE(HoldsEmptyControl(device));
    }
    ReportRecorder::Take();
  }
}

TEST_F(DeviceApiSim, RequestStatusIsReturnedAndReportedAWarningWithIsErrorZero) {
  FakeClock::Install(1000.0);
  // A matching value opens the gate, so the codes below come from the request.
  ScriptedReader::Set(Hash(52, "ferrik q"), kDeviceCompliancy, {.value = 19});
  TestDevice device{52, "ferrik q", ""};
  // A positive code is a warning: it is returned unchanged and reported with isError 0. The
  // negative code further down is reported as an error.
  EXPECT_EQ(device.SetControlPrivate(AnsweringRequest{10002}), 10002);
  const auto reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].isError, 0);
  EXPECT_EQ(reports[0].details, "ferrik q 52 (\"\") Control Request AnsweringRequest");
  EXPECT_EQ(device.SetControlPrivate(AnsweringRequest{-1001}), -1001);
  EXPECT_EQ(ReportRecorder::Take().at(0).isError, 1);
}

TEST_F(DeviceApiSim, RequestsReachARunningStandInAndTheEmptyControlStopsThem) {
  Start(kFerrikQKind, 53, "ferrik q");
  TestDevice device{53, "ferrik q", ""};
  // A named object, so that its address can be compared with that of the applied control.
  const DutyCycleRequest request{0.25};
  ASSERT_EQ(device.SetControlPrivate(request), StatusCode::OK);
  auto applied = device.GetAppliedControl();
  ASSERT_NE(dynamic_cast<const DutyCycleRequest*>(applied.get()), nullptr);
  EXPECT_NE(applied.get(), &request) << "a copy is kept";
  EXPECT_EQ(DeviceActiveControls(device.GetDeviceHash()), 1u);
  // The same class again updates the held copy in place.
  ASSERT_EQ(device.SetControlPrivate(DutyCycleRequest{0.5}), StatusCode::OK);
  // Whoever already holds the pointer sees the output go from 0.25 to 0.5. A request of another
  // class replaces the object instead.
  EXPECT_EQ(device.GetAppliedControl().get(), applied.get());
  EXPECT_EQ(static_cast<const DutyCycleRequest&>(*applied).Output, 0.5);

  ASSERT_EQ(device.SetControlPrivate(EmptyControl{}), StatusCode::OK);
  EXPECT_TRUE(HoldsEmptyControl(device));
  EXPECT_EQ(DeviceActiveControls(device.GetDeviceHash()), 0u) << "the periodic request was stopped";
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(DeviceApiSim, DisagreeingFirmwareGetsTheEmptyControlInsteadOfTheRequest) {
  Start(kFerrikQKind, 54, "ferrik q");
  const uint32_t hash = Hash(54, "ferrik q");
  ScriptedReader::Set(hash, kDeviceCompliancy, {.value = 18});  // the stand-in itself reports 19
  // Sent straight through the C interface before the device object exists, so the firmware gate
  // does not apply and a periodic request is running.
  ASSERT_EQ(c_kyvo_vireon6_RequestControlDutyCycleOut("", hash, false, false, false, false, false, false, 100.0, 0.5,
                                                      false),
            0);
  // Makes sure there is something to stop; otherwise the zero expected below would prove nothing.
  ASSERT_EQ(DeviceActiveControls(hash), 1u);
  TestDevice device{54, "ferrik q", ""};
  EXPECT_EQ(device.SetControlPrivate(DutyCycleRequest{0.25}), StatusCode::FirmwareTooOld);
  EXPECT_TRUE(HoldsEmptyControl(device));
  EXPECT_EQ(DeviceActiveControls(hash), 0u) << "the empty control went out in the request's place";
  const auto reports = ReportRecorder::Take();
  // The first report is the checker's own, so the control report is at index 1.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].details, "ferrik q 54 (\"\") Control Request DutyCycleOut");
}

}  // namespace
}  // namespace kyvo::test
