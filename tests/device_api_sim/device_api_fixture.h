#pragma once
// Shared fixture of the device API tests: the simulation engine with the stand-in devices, a
// recorder of the library's error reports, a scripted answer for chosen signals (everything
// else is read from the simulated bus) and a replaceable clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

#include "capi/config_transfer.h"
#include "capi/control_dispatch.h"
#include "capi/spn_update_period_mgr.h"
#include "capi/update_frequencies.h"
#include "hardware/parent_device.h"
#include "signals/status_signal.h"
#include "hardware/tools_calls.h"
#include "platform/can/signal_read.h"
#include "platform/c_platform_exports.h"
#include "platform/device_hash.h"
#include "platform/runtime_state.h"
#include "platform/time_source.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"
#include "support/virtual_can_fixture.h"  // WaitUntil

namespace kyvo::test {

namespace nw = vireon6::networking;
using vireon::StatusCode;

inline constexpr int32_t kFerrikQKind = 4;
inline constexpr int32_t kFerrikQEKind = 7;
inline constexpr int32_t kRotalisKind = 5;
inline constexpr uint16_t kRotalisVelocity = 1952;
inline constexpr uint16_t kRotalisPosition = 1953;
inline constexpr uint16_t kRotalisSupply = 1958;

// One report as the library made it.
struct Report {
  int isError;
  int code;
  std::string description;
  std::string details;
};

// A failed check prints what the library reported.
inline void PrintTo(const Report& report, std::ostream* out) {
  *out << (report.isError != 0 ? "error " : "warning ") << report.code << " \"" << report.description << "\" \""
       << report.details << "\"";
}

// Records every report of the library instead of printing it.
class ReportRecorder {
 public:
  static void Record(int isError, int code, int, const char* description, const char* details, const char*) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ignoreLateFrames_ && isError == 0 &&
        (code == StatusCode::CanMessageStale || code == StatusCode::HwTimestampOutOfSync)) {
      return;
    }
    reports_.push_back({isError, code, description != nullptr ? description : "", details != nullptr ? details : ""});
  }
  static std::vector<Report> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Report> out;
    out.swap(reports_);
    return out;
  }
  // Whether the warnings that a frame came late (its value still read) are dropped. A device
  // sends some frames every 250 ms and a read finds one stale 300 ms after it came, so a machine
  // that holds the simulation back by 50 ms makes them: they tell how busy the machine is, not
  // what a device did. Tests of what the devices do drop them; tests of the reads keep them.
  static void IgnoreLateFrames(bool ignore) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignoreLateFrames_ = ignore;
  }
  // How many reports are held; a mark for `DropFrom`.
  static size_t Mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
  }
  // Drops the reports with `code` recorded since `mark`.
  static void DropFrom(size_t mark, int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mark > reports_.size()) mark = reports_.size();
    reports_.erase(std::remove_if(reports_.begin() + static_cast<std::ptrdiff_t>(mark), reports_.end(),
                                  [code](const Report& report) { return report.code == code; }),
                   reports_.end());
  }

 private:
  static inline std::mutex mutex_;
  static inline std::vector<Report> reports_;
  static inline bool ignoreLateFrames_ = false;
};

// A configuration read in a simulation test, asked again when its answer was lost.
//
// The kit's transfer keeps every frame of the longest answer between two reads of the thread
// that waits for it, but an answer still reads as RxTimeout when a loaded machine holds that
// thread, or the simulation's, back past the read's time-out. A test
// that only wants the device's configuration asks again then (until answered, up to a limit far
// beyond any load); any other result is returned at
// once. The reports of the lost attempts go with them, so a test that checks that nothing was
// reported checks what it did itself.
template <class Configurator, class Group, class Timeout>
auto RefreshAskingAgainIfLost(Configurator& configurator, Group& group, Timeout timeout) {
  const size_t mark = ReportRecorder::Mark();
  auto status = AskedAgainUntil([&] { return configurator.Refresh(group, timeout); },
                                [](auto answer) { return answer != decltype(answer)::RxTimeout; });
  if (status != decltype(status)::RxTimeout) ReportRecorder::DropFrom(mark, decltype(status)::RxTimeout);
  return status;
}

// Answers chosen (device hash, signal number) pairs from a script; the rest goes to the
// tools library's signal read, all of them in one call: a wait for several signals stays one
// wait for all of their frames, as without a script. Read one at a time, a swerve loop's wait
// for 18 signals would be 18 waits in a row, each of which must see its frame within the whole
// time-out: on a loaded machine such a loop fails pass after pass where the real one does not.
class ScriptedReader {
 public:
  struct Answer {
    double value = 0.0;
    int32_t status = 0;
    uint32_t decodedSpn = 0;  // 0: the number asked for
    double receiveSeconds = 1.0;
    double hardwareSeconds = 1.0;
    double deviceSeconds = 0.0;
  };
  static void Set(uint32_t hash, uint16_t spn, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_[Key(hash, spn)] = answer;
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.clear();
  }
  static int Read(int count, const nw::SignalRef* requests, nw::SignalValue* answers, const char* network, bool wait,
                  double timeout) {
    // Nothing scripted for these: the read as it is, allocating nothing of its own.
    bool anyScripted = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < count && !anyScripted; ++i) {
        anyScripted = script_.count(Key(requests[i].deviceHash, requests[i].spn)) != 0;
      }
    }
    if (!anyScripted) return c_kyvo_vireon6_get_signal(count, requests, answers, network, wait, timeout);
    std::vector<int> unscripted;
    std::vector<bool> scripted(static_cast<size_t>(std::max(count, 0)), false);
    for (int i = 0; i < count; ++i) {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto it = script_.find(Key(requests[i].deviceHash, requests[i].spn));
      if (it == script_.end()) {
        unscripted.push_back(i);
        continue;
      }
      const Answer a = it->second;
      lock.unlock();
      scripted[i] = true;
      answers[i].value = a.value;
      answers[i].statusCode = a.status;
      answers[i].unitsKey = a.decodedSpn != 0 ? a.decodedSpn : requests[i].spn;
      answers[i].swtimeStampSeconds = a.receiveSeconds;
      answers[i].hwtimeStampSeconds = a.hardwareSeconds;
      answers[i].ecutimeStampSeconds = a.deviceSeconds;
    }
    int realStatus = 0;
    if (!unscripted.empty()) {
      std::vector<nw::SignalRef> realRequests;
      std::vector<nw::SignalValue> realAnswers;
      for (const int i : unscripted) {
        realRequests.push_back(requests[i]);
        realAnswers.push_back(answers[i]);
      }
      realStatus = c_kyvo_vireon6_get_signal(static_cast<int>(realRequests.size()), realRequests.data(),
                                             realAnswers.data(), network, wait, timeout);
      for (size_t k = 0; k < unscripted.size(); ++k) answers[unscripted[k]] = realAnswers[k];
    }
    // The first status that is not OK, an error before a warning; the real read's in the place
    // of the first request it answered.
    int first = 0;
    for (int i = 0; i < count; ++i) {
      int status = 0;
      if (scripted[i]) {
        status = answers[i].statusCode;
      } else if (!unscripted.empty() && i == unscripted.front()) {
        status = realStatus;
      }
      if (first == 0 || (first > 0 && status < 0)) first = status;
    }
    return first;
  }

 private:
  static uint64_t Key(uint32_t hash, uint16_t spn) { return (uint64_t{hash} << 16) | spn; }
  static inline std::mutex mutex_;
  static inline std::map<uint64_t, Answer> script_;
};

// The tools library's clock, held still unless a test moves it.
class FakeClock {
 public:
  static void Install(double seconds) {
    ns_.store(static_cast<int64_t>(seconds * 1e9));
    vireon6::utils::SetTimeSource(&Now);
  }
  static void Advance(double seconds) { ns_.fetch_add(static_cast<int64_t>(seconds * 1e9)); }
  static void Remove() { vireon6::utils::SetTimeSource(nullptr); }

 private:
  static int64_t Now() { return ns_.load(); }
  static inline std::atomic<int64_t> ns_{0};
};

// A device class as the generated ones are: the device base with its getters open.
class TestDevice final : public vireon6::hardware::ParentDevice {
 public:
  using ParentDevice::GetFirmwareChecker;
  using ParentDevice::GetSignalNumbers;
  using ParentDevice::LookupStatusSignal;
  using ParentDevice::ParentDevice;
};

// Checks one getter of a device with no answer scripted: the same signal each time, under its
// number and name; its first failing refresh reports only when the getter asks for it, a later
// one always. Returns the signal.
inline vireon6::BaseStatusSignal& ExpectGetter(const std::function<vireon6::BaseStatusSignal&(bool)>& get,
                                               uint32_t hash, uint16_t spn, const std::string& name,
                                               bool reportsOnConstruction) {
  ScriptedReader::Set(hash, spn, {.status = static_cast<int32_t>(StatusCode::RxTimeout)});
  vireon6::BaseStatusSignal& first = get(true);
  EXPECT_EQ(ReportRecorder::Take().size(), reportsOnConstruction ? 1u : 0u) << "first failing refresh";
  vireon6::BaseStatusSignal& second = get(true);
  EXPECT_EQ(ReportRecorder::Take().size(), 1u) << "a later failing refresh always reports";
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.GetSpn(), spn);
  EXPECT_EQ(first.GetName(), name);
  EXPECT_EQ(first.GetStatus(), StatusCode::RxTimeout);
  return first;
}

// The number of periodic control requests the device has running.
inline size_t FerrikActiveControls(uint32_t hash) {
  return vireon6::capi::GetActiveRequestSet(hash, "")->Lock()->size();
}

// A configurator with its transfer open, to look at what the device holds.
template <typename Configurator>
class ConfiguratorProbe : public Configurator {
 public:
  using Configurator::Configurator;
  // True when the tools library records `line` as the device's value: a write of it then has
  // nothing to send and answers 0 even without waiting.
  bool Holds(const std::string& line) {
    return this->SetConfigsPrivate(line, units::time::second_t{0}, false, false) == 0;
  }
};

// One getter of a motor-controller model D: its signal number, name text, value type (checked
// where the row is written: the getter must return StatusSignal<T>), report flag and alternative
// signals.
template <typename D>
struct MotorGetterRow {
  std::function<vireon6::BaseStatusSignal&(D&, bool)> get;
  uint16_t spn;
  std::string name;
  bool reportsOnConstruction;
  std::vector<uint16_t> alternatives;

  // The getter is called on the class that declares it: converting a base's member pointer to
  // one of D and calling it through D would have the call checked against the wrong subobject.
  template <typename T, typename Declaring>
  static MotorGetterRow Of(vireon6::StatusSignal<T>& (Declaring::*getter)(bool), uint16_t spn, std::string name,
                           bool report, std::vector<uint16_t> alternatives) {
    static_assert(std::is_base_of_v<Declaring, D>);
    return {[getter](D& device, bool refresh) -> vireon6::BaseStatusSignal& {
              return (static_cast<Declaring&>(device).*getter)(refresh);
            },
            spn, std::move(name), report, std::move(alternatives)};
  }
};

// Every row on `device`, whose signals all fail to refresh (ScriptedReader): number, name, report
// flag, the units each alternative brings, and no refresh without `refresh`. Reports nothing else.
template <typename D>
void ExpectMotorGetters(D& device, const std::vector<MotorGetterRow<D>>& rows) {
  const uint32_t hash = device.GetDeviceHash();
  for (const MotorGetterRow<D>& row : rows) {
    SCOPED_TRACE(row.name);
    vireon6::BaseStatusSignal& first =
        ExpectGetter([&](bool refresh) -> vireon6::BaseStatusSignal& { return row.get(device, refresh); }, hash,
                     row.spn, row.name, row.reportsOnConstruction);

    // A value decoded from one of the alternatives carries that alternative's units.
    for (const uint16_t alternative : row.alternatives) {
      ScriptedReader::Set(hash, row.spn, {.value = 1.0, .decodedSpn = alternative});
      row.get(device, true);
      EXPECT_EQ(first.GetUnits(), vireon6::BaseStatusSignal::Status_GetUnits(alternative)) << alternative;
    }
    EXPECT_TRUE(row.alternatives.empty() || row.alternatives.front() == row.spn);
    // With refresh false the value stays as it was.
    ScriptedReader::Set(hash, row.spn, {.value = 7.0});
    const double before = first.GetValueAsDouble();
    row.get(device, false);
    EXPECT_EQ(first.GetValueAsDouble(), before);
  }
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

// The engine's own clock, and the program's enable sent on from the engine's thread. On a robot
// the library's heartbeat runs at real-time priority and sends the enable frame every 40 ms
// whatever else the controller does; the tests keep every thread at normal priority, and a loaded
// machine holds the heartbeat back for 100-250 ms at times, which lapses a device's enable (100
// ms) in the middle of what a test watches. The engine's thread holding back lapses nothing (a
// device ages the enable by the time since the frame came), so from there the program's enable
// reaches the devices however busy the machine: an enable frame every 10 ms while the program
// has kept feeding enable (for 60 ms first, as the heartbeat waits) and lets it be sent. The
// heartbeat still sends its own; a program that stops feeding lapses the devices as before.
class EnableRelayClock final : public vireon::platform::SimClock {
 public:
  int64_t NowNs() override { return vireon::platform::SimEngine::OwnClock().NowNs(); }
  void SleepUntil(int64_t deadlineNs, const vireon::threading::ManualEvent& stop) override {
    Relay();
    vireon::platform::SimEngine::OwnClock().SleepUntil(deadlineNs, stop);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPeriod{10};
  static constexpr std::chrono::milliseconds kEnabledFor{60};

  // The engine thread's alone.
  void Relay() {
    namespace unmanaged = vireon::unmanaged;
    const Clock::time_point now = Clock::now();
    if (!unmanaged::GetEnableState() || !unmanaged::GetTransmitEnable()) {
      feedingSince_.reset();
      return;
    }
    if (!feedingSince_) feedingSince_ = now;
    if (now - *feedingSince_ < kEnabledFor || now - lastSent_ < kPeriod) return;
    lastSent_ = now;
    // The heartbeat's word: bit 0 enabled, bits 1..7 the major version, bit 23 set.
    const uint32_t major = (static_cast<uint32_t>(unmanaged::GetVireonVersion()) >> 16) & 0x7Fu;
    const uint32_t word = 1u | (major << 1) | (1u << 23);
    uint8_t payload[8] = {};
    for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(word >> (8 * i));
    (void)vireon::platform::SimEngine::GetInstance().SendFrame(kEnableFrameId, payload, sizeof payload);
  }

  static constexpr uint32_t kEnableFrameId = 0x401BF;
  std::optional<Clock::time_point> feedingSince_;
  Clock::time_point lastSent_{};
};

class DeviceApiSim : public ::testing::Test {
 protected:
  void SetUp() override {
    nw::SpnUpdatePeriodMgr::SetThreadEnabled(false);
    nw::SpnUpdatePeriodMgr::Shutdown();
    Engine().Clear();
    Engine().SetClock(&RelayClock());
    vireon6::utils::SetTimeSource(nullptr);
    for (int32_t kind = 0; kind < vireon::platform::kSimDeviceKindCount; ++kind) {
      vireon::platform::SetSimLibraryExport(static_cast<vireon::platform::DeviceType>(kind), nullptr);
    }
    nw::ClearAppliedConfigCache();
    nw::ClearCustomFramePeriods();
    Engine().SetThreadEnabled(true);
    ScriptedReader::Clear();
    vireon6::detail::SetSignalReader(&ScriptedReader::Read);
    vireon6::detail::SetErrorReporter(&ReportRecorder::Record);
    ReportRecorder::IgnoreLateFrames(false);
    ReportRecorder::Take();
  }
  void TearDown() override {
    vireon6::detail::SetSignalReader(nullptr);
    vireon6::detail::SetErrorReporter(nullptr);
    vireon6::utils::SetTimeSource(nullptr);
    ScriptedReader::Clear();
    nw::SpnUpdatePeriodMgr::Shutdown();
    nw::ClearCustomFramePeriods();
    Engine().Clear();  // back to the engine's own clock
    // The next test starts with the program not enabled, whatever this one fed.
    vireon::unmanaged::detail::ResetEnableFeedForTest();
  }
  static vireon::platform::SimEngine& Engine() { return vireon::platform::SimEngine::GetInstance(); }
  // Never destroyed: the engine's thread may still step while the program ends.
  static EnableRelayClock& RelayClock() {
    static EnableRelayClock* const clock = new EnableRelayClock();
    return *clock;
  }

  static uint32_t Hash(int number, const char* model) {
    uint32_t hash = 0;
    EXPECT_EQ(c_kyvo_vireon6_encode_device(number, model, "", &hash), 0);
    return hash;
  }
  // True once the device's signal has been received and is fresh.
  static bool Heard(uint32_t hash, uint16_t spn) {
    const nw::SignalRef request{hash, spn};
    nw::SignalValue answer{};
    return c_kyvo_vireon6_get_signal(1, &request, &answer, "", false, 0.0) == 0;
  }
  // A frame with the signal has arrived, however long ago: for a frame a device sends once,
  // which a read without waiting finds stale 0.3 s later (and with a skewed stamp when the
  // machine held the frame back), both warnings.
  static bool Received(uint32_t hash, uint16_t spn) {
    const nw::SignalRef request{hash, spn};
    nw::SignalValue answer{};
    return !vireon::StatusCode(c_kyvo_vireon6_get_signal(1, &request, &answer, "", false, 0.0)).IsError();
  }
  // Starts a stand-in device and returns once its compliancy frames arrive.
  static void Start(int32_t kind, int number, const char* model) {
    ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kind, number), 0);
    const uint32_t hash = Hash(number, model);
    ASSERT_TRUE(WaitUntil([&] { return Heard(hash, vireon6::hardware::ParentDevice::kCompliancySpn); }))
        << model << " " << number << " runs";
  }
};

}  // namespace kyvo::test
