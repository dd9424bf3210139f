#include "capi/bus_utilization.h"

#include <cmath>
#include <vector>

#include "capi/default_frame_periods.h"
#include "capi/frame_signals.h"
#include "capi/update_frequencies.h"
#include "platform/c_export_guard.h"

using kyvo::vireon::StatusCode;

namespace kyvo::vireon6::networking {
namespace {

StatusCode OptimizeUpdateFrequencies(int32_t context, const char* network, uint32_t deviceHash, double frequencyHz,
                                     double timeoutSeconds) {
  // A NaN would silently switch every unchosen frame off.
  if (network == nullptr || std::isnan(frequencyHz) || !IsAddressableDeviceHash(deviceHash)) {
    return StatusCode::InvalidParamValue;
  }
  RecordOwner owner;
  const StatusCode resolved = ResolveRecordOwner(network, deviceHash, owner);
  if (resolved != StatusCode::OK) return resolved;
  network = owner.network.c_str();
  deviceHash = owner.deviceHash;
  const uint16_t period = FrequencyToPeriodMs(frequencyHz);
  const uint16_t model = DeviceModelCode(deviceHash);
  StatusCode first = StatusCode::OK;
  std::vector<uint32_t> frames;
  {
    // Held through the writes, so the check for existing records, their creation and the
    // writes form one unit against every other update-frequency call.
    auto periods = CustomFramePeriods().Lock();
    for (const auto& [frame, defaultPeriod] : GetDefaultFramePeriods(model)) {
      FramePeriodKey key{deviceHash, network, frame};
      if (periods->contains(key)) continue;
      const std::vector<int32_t>& signals = GetFrameSignals(model, frame);
      if (signals.empty()) continue;
      (*periods)[std::move(key)][static_cast<uint16_t>(signals.front())] = period;
      frames.push_back(frame);
    }
    for (const uint32_t frame : frames) {
      KeepFirstFailure(first, WriteFramePeriod(context, network, deviceHash, frame, period, timeoutSeconds));
    }
  }
  // Registered like any device with custom periods, so a reset brings the optimised periods
  // back; outside the custom-period lock, which the manager takes while it holds its own.
  if (!frames.empty()) RegisterWithUpdatePeriodMgr(deviceHash, network);
  return first;
}

}  // namespace
}  // namespace kyvo::vireon6::networking

int32_t c_kyvo_vireon6_OptimizeUpdateFrequencies(int32_t context, const char* network, uint32_t deviceHash,
                                                 double optimizedFrequencyHz, double timeoutSeconds) {
  return kyvo::vireon::platform::GuardedExport(kyvo::vireon::StatusCode::GeneralError, [&] {
    namespace nw = kyvo::vireon6::networking;
    return nw::OptimizeUpdateFrequencies(context, network, deviceHash, optimizedFrequencyHz, timeoutSeconds);
  });
}
