#include "capi/update_frequencies.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "capi/config_text.h"
#include "capi/config_transfer.h"
#include "capi/default_frame_periods.h"
#include "capi/spn_update_period_mgr.h"
#include "platform/c_export_guard.h"
#include "platform/can/canbus_exports.h"
#include "platform/device_hash.h"

using kyvo::vireon::StatusCode;

namespace kyvo::vireon6::networking {

namespace {

constexpr int32_t kSpnFramePeriod = 991;

}  // namespace

uint16_t DeviceModelCode(uint32_t deviceHash) noexcept {
  uint32_t number = 0;
  uint16_t model = 0;
  int32_t context = 0;
  DecodeDeviceHash(deviceHash, &number, &model, &context);
  return model;
}

uint16_t FrequencyToPeriodMs(double frequencyHz) noexcept {
  if (frequencyHz == 0.0) return 0;
  if (frequencyHz <= 4.0) return 250;
  if (frequencyHz >= 1000.0) return 1;
  if (!(frequencyHz > 0.0)) return 0;  // NaN; the exports refuse it before asking
  return static_cast<uint16_t>((1.0 / frequencyHz) * 1000.0);
}

double PeriodMsToFrequency(uint16_t periodMs) noexcept {
  if (periodMs == 0) return 0.0;
  return 1.0 / (periodMs / 1000.0);
}

uint16_t EffectivePeriod(const SignalPeriods& record) noexcept {
  uint16_t effective = 0;
  for (const auto& [spn, period] : record) {
    if (period != 0 && (effective == 0 || period < effective)) effective = period;
  }
  return effective;
}

kyvo::DataMutex<CustomFramePeriodMap>& CustomFramePeriods() {
  static auto* periods = new kyvo::DataMutex<CustomFramePeriodMap>();  // outlives every caller at exit
  return *periods;
}

// Made while the library loads, before any export can run.
[[maybe_unused]] static const bool g_customPeriodsMade = (CustomFramePeriods(), true);

void ClearCustomFramePeriods() { CustomFramePeriods().Lock()->clear(); }

bool IsAddressableDeviceHash(uint32_t deviceHash) noexcept { return AddressesDevice(deviceHash); }

StatusCode FindSignalFrame(const char* network, uint16_t spn, _EVFrameIndex_t& frameIndex) {
  frameIndex = 0;
  const int32_t networkType = vireon::platform::can::CANbus_GetNetworkType(network);
  if (networkType < 0) return static_cast<StatusCode>(networkType);
  SpnDescriptor descriptor{};
  const StatusCode status = LookupSpnDescriptor(spn, networkType, &descriptor, nullptr);
  if (status != StatusCode::OK) return status;
  // A signal without a frame on this network type (a configuration value) has no period
  // to set; writing one would address a frame 0 that does not exist.
  if (descriptor.frameIndex == 0) return StatusCode::SignalLookupFailed;
  frameIndex = descriptor.frameIndex;
  return StatusCode::OK;
}

StatusCode ResolveRecordOwner(const char* network, uint32_t deviceHash, RecordOwner& owner) {
  // Every update-frequency call finds its record here: a hash of no device has none.
  if (network == nullptr || !IsAddressableDeviceHash(deviceHash)) return StatusCode::InvalidParamValue;
  const StatusCode status = vireon::platform::can::CANbus_GetBusKey(network, owner.network);
  if (status != StatusCode::OK) return status;
  owner.deviceHash = deviceHash & ~kDeviceHashContextBit;
  return StatusCode::OK;
}

void RegisterWithUpdatePeriodMgr(uint32_t deviceHash, const std::string& network) {
  SpnUpdatePeriodMgr::GetInstance()->RegisterDevice(deviceHash, network);
}

void RecordSignalPeriod(const std::string& network, uint32_t deviceHash, _EVFrameIndex_t frameIndex, uint16_t spn,
                        uint16_t periodMs) {
  bool created = false;
  {
    auto periods = CustomFramePeriods().Lock();
    const auto [it, inserted] = periods->try_emplace(FramePeriodKey{deviceHash, network, frameIndex});
    it->second[spn] = periodMs;
    created = inserted;
  }
  // The manager holds its device mutex while it re-sends, which takes the custom-period
  // lock; registering only after that lock is released keeps the two from waiting on each
  // other.
  if (created) RegisterWithUpdatePeriodMgr(deviceHash, network);
}

uint16_t RecordedFramePeriod(const FramePeriodKey& key) {
  {
    auto periods = CustomFramePeriods().Lock();
    const auto it = periods->find(key);
    if (it != periods->end()) return EffectivePeriod(it->second);
  }
  return GetDefaultFramePeriod(DeviceModelCode(key.deviceHash), key.frameIndex);
}

namespace {

// One writer per frame at a time. Entries stay for the life of the process (one per frame
// ever written), so a writer never holds a lock that another thread could remove.
kyvo::pi_mutex& FrameWriterLock(const FramePeriodKey& key) {
  static auto* locks = new kyvo::DataMutex<std::map<FramePeriodKey, kyvo::pi_mutex>>();  // outlives every caller
  auto held = locks->Lock();
  return (*held)[key];
}

}  // namespace

StatusCode WriteRecordedFramePeriod(int32_t context, const FramePeriodKey& key, double timeoutSeconds) {
  // The period is read only once this writer has the frame: a writer that read it earlier and
  // wrote later would leave the device on a period the record no longer holds.
  std::lock_guard<kyvo::pi_mutex> writer(FrameWriterLock(key));
  return WriteFramePeriod(context, key.network.c_str(), key.deviceHash, key.frameIndex, RecordedFramePeriod(key),
                          timeoutSeconds);
}

StatusCode WriteFramePeriod(int32_t context, const char* network, uint32_t deviceHash, _EVFrameIndex_t frameIndex,
                            uint16_t periodMs, double timeoutSeconds) {
  char* text = nullptr;
  const int32_t written =
      c_kyvo_vireon6_serialize_pgn(kSpnFramePeriod, static_cast<uint16_t>(frameIndex), periodMs, &text);
  if (text == nullptr) return static_cast<StatusCode>(written != 0 ? written : StatusCode::CouldNotSerialize);
  const auto length = static_cast<uint32_t>(std::strlen(text));
  const int32_t status = c_kyvo_vireon6_set_configs(context, network, deviceHash, text, length > 0 ? length - 1 : 0,
                                                    false, true, false, timeoutSeconds);
  std::free(text);
  return static_cast<StatusCode>(status);
}

namespace {

StatusCode SetUpdateFrequency(int32_t context, const char* network, uint32_t deviceHash, uint16_t spn,
                              double frequencyHz, double timeoutSeconds) {
  // A NaN would silently switch the frame off.
  if (network == nullptr || std::isnan(frequencyHz) || !IsAddressableDeviceHash(deviceHash)) {
    return StatusCode::InvalidParamValue;
  }
  RecordOwner owner;
  const StatusCode resolved = ResolveRecordOwner(network, deviceHash, owner);
  if (resolved != StatusCode::OK) return resolved;
  _EVFrameIndex_t frame = 0;
  const StatusCode found = FindSignalFrame(owner.network.c_str(), spn, frame);
  if (found != StatusCode::OK) return found;
  RecordSignalPeriod(owner.network, owner.deviceHash, frame, spn, FrequencyToPeriodMs(frequencyHz));
  return WriteRecordedFramePeriod(context, FramePeriodKey{owner.deviceHash, std::move(owner.network), frame},
                                  timeoutSeconds);
}

StatusCode SetUpdateFrequencyForAll(int32_t context, const NetworkSignalRef* signals, size_t count,
                                    double frequencyHz, double timeoutSeconds) {
  if (count == 0) return StatusCode::OK;
  if (signals == nullptr || std::isnan(frequencyHz)) return StatusCode::InvalidParamValue;
  // Every entry is checked before anything is recorded: a refused entry leaves the whole
  // call without effect.
  std::vector<FramePeriodKey> keys;
  keys.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const NetworkSignalRef& s = signals[i];
    if (s.network == nullptr || !IsAddressableDeviceHash(s.deviceHash)) return StatusCode::InvalidParamValue;
    RecordOwner owner;
    const StatusCode resolved = ResolveRecordOwner(s.network, s.deviceHash, owner);
    if (resolved != StatusCode::OK) return resolved;
    _EVFrameIndex_t frame = 0;
    const StatusCode found = FindSignalFrame(owner.network.c_str(), s.spn, frame);
    if (found != StatusCode::OK) return found;
    keys.push_back(FramePeriodKey{owner.deviceHash, std::move(owner.network), frame});
  }
  const uint16_t period = FrequencyToPeriodMs(frequencyHz);
  std::set<FramePeriodKey> frames;
  for (size_t i = 0; i < count; ++i) {
    RecordSignalPeriod(keys[i].network, keys[i].deviceHash, keys[i].frameIndex, signals[i].spn, period);
    frames.insert(std::move(keys[i]));
  }
  // Each frame is written once, after the whole array is recorded: a period merged along the
  // way could be one that a later entry of the same frame replaced.
  StatusCode first = StatusCode::OK;
  for (const FramePeriodKey& key : frames) KeepFirstFailure(first, WriteRecordedFramePeriod(context, key, timeoutSeconds));
  return first;
}

double GetUpdateFrequency(const char* network, uint32_t deviceHash, uint16_t spn) {
  RecordOwner owner;
  if (ResolveRecordOwner(network, deviceHash, owner) != StatusCode::OK) return 0.0;
  _EVFrameIndex_t frame = 0;
  if (FindSignalFrame(owner.network.c_str(), spn, frame) != StatusCode::OK) return 0.0;
  return PeriodMsToFrequency(RecordedFramePeriod(FramePeriodKey{owner.deviceHash, std::move(owner.network), frame}));
}

// Resolves the record owner, then runs `body` with its bus key and device hash.
template <typename Body>
StatusCode ForRecordOwner(const char* network, uint32_t deviceHash, Body body) {
  RecordOwner owner;
  const StatusCode resolved = ResolveRecordOwner(network, deviceHash, owner);
  if (resolved != StatusCode::OK) return resolved;
  return body(owner.network.c_str(), owner.deviceHash);
}

StatusCode ResetOwnerFrequencies(int32_t context, const char* network, uint32_t deviceHash, double timeoutSeconds,
                                 const std::function<bool()>* givenUp = nullptr) {
  const FramePeriodMap& defaults = GetDefaultFramePeriods(DeviceModelCode(deviceHash));
  {
    auto periods = CustomFramePeriods().Lock();
    for (const auto& [frame, period] : defaults) periods->erase(FramePeriodKey{deviceHash, network, frame});
  }
  // Each frame gets what its record then holds: the default, unless a rate was asked for it
  // again meanwhile.
  StatusCode first = StatusCode::OK;
  for (const auto& [frame, period] : defaults) {
    if (givenUp != nullptr && (*givenUp)()) return StatusCode::AppIsTerminating;
    KeepFirstFailure(first, WriteRecordedFramePeriod(context, FramePeriodKey{deviceHash, network, frame}, timeoutSeconds));
  }
  return first;
}

StatusCode ResendOwnerFrequencies(int32_t context, const char* network, uint32_t deviceHash,
                                  double timeoutSeconds) {
  std::vector<FramePeriodKey> frames;
  {
    auto periods = CustomFramePeriods().Lock();
    for (auto it = periods->lower_bound(FramePeriodKey{deviceHash, "", static_cast<_EVFrameIndex_t>(INT32_MIN)});
         it != periods->end() && it->first.deviceHash == deviceHash; ++it) {
      if (it->first.network == network) frames.push_back(it->first);
    }
  }
  StatusCode first = StatusCode::OK;
  for (const FramePeriodKey& key : frames) KeepFirstFailure(first, WriteRecordedFramePeriod(context, key, timeoutSeconds));
  return first;
}

StatusCode ResetUpdateFrequencies(int32_t context, const char* network, uint32_t deviceHash, double timeoutSeconds) {
  return ForRecordOwner(network, deviceHash, [&](const char* bus, uint32_t device) {
    return ResetOwnerFrequencies(context, bus, device, timeoutSeconds);
  });
}

StatusCode ResendUpdateFrequencies(int32_t context, const char* network, uint32_t deviceHash,
                                   double timeoutSeconds) {
  return ForRecordOwner(network, deviceHash, [&](const char* bus, uint32_t device) {
    return ResendOwnerFrequencies(context, bus, device, timeoutSeconds);
  });
}

}  // namespace

StatusCode ResetUpdateFrequenciesUnless(const char* network, uint32_t deviceHash, double timeoutSeconds,
                                        const std::function<bool()>& givenUp) {
  return ForRecordOwner(network, deviceHash, [&](const char* bus, uint32_t device) {
    return ResetOwnerFrequencies(0, bus, device, timeoutSeconds, &givenUp);
  });
}

}  // namespace kyvo::vireon6::networking

using namespace kyvo::vireon6::networking;
using kyvo::vireon::platform::GuardedExport;

int32_t c_kyvo_vireon6_SetUpdateFrequency(int32_t context, const char* network, uint32_t deviceHash, uint16_t spn,
                                          double frequencyHz, double timeoutSeconds) {
  return GuardedExport(
      [&] { return SetUpdateFrequency(context, network, deviceHash, spn, frequencyHz, timeoutSeconds); });
}

int32_t c_kyvo_vireon6_SetUpdateFrequencyForAll(int32_t context, const NetworkSignalRef* signals, size_t count,
                                                double frequencyHz, double timeoutSeconds) {
  return GuardedExport([&] { return SetUpdateFrequencyForAll(context, signals, count, frequencyHz, timeoutSeconds); });
}

double c_kyvo_vireon6_GetUpdateFrequency(const char* network, uint32_t deviceHash, uint16_t spn) {
  try {
    return GetUpdateFrequency(network, deviceHash, spn);
  } catch (...) {
    return 0.0;
  }
}

int32_t c_kyvo_vireon6_ResetUpdateFrequencies(int32_t context, const char* network, uint32_t deviceHash,
                                              double timeoutSeconds) {
  return GuardedExport([&] { return ResetUpdateFrequencies(context, network, deviceHash, timeoutSeconds); });
}

int32_t c_kyvo_vireon6_ResendUpdateFrequencies(int32_t context, const char* network, uint32_t deviceHash,
                                               double timeoutSeconds) {
  return GuardedExport([&] { return ResendUpdateFrequencies(context, network, deviceHash, timeoutSeconds); });
}
