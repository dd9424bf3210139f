#include "platform/can/signal_read.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/network_state_manager.h"
#include "platform/can/read_timeout.h"
#include "platform/call_storage.h"
#include "platform/can/signal_plans.h"
#include "platform/device_hash.h"
#include "platform/status_code.h"
#include "platform/string_util.h"

namespace kyvo::vireon6::networking {
namespace {

using kyvo::vireon::OverallStatus;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BusFrames;
using kyvo::vireon::platform::can::canframe_t;
using kyvo::vireon::platform::can::NetworkStateManager;
using kyvo::vireon::platform::CallStorage;

// A device's own timestamp further than this from the hardware stamp is not trusted.
constexpr double kDeviceTimestampWindowSeconds = 0.02;

// The inline capacity covers the reads a robot program makes in one call (a device's status
// signals, a mechanism's handful of motors) without touching the heap.
constexpr size_t kInlineSignals = 32;

// One frame of one device as fetched for this call. Only the frame has presets (zero, what a
// dispatcher that answers without writing it leaves); the fetch sets every other field.
// Value-initialising the whole entry made a block fill per frame.
struct FrameEntry {
  uint32_t deviceHash;
  uint32_t frameIndex;
  StatusCode status;
  uint8_t length;  // valid bytes of the frame's data; 0 when the fetch failed
  double hwSeconds;
  double rxSeconds;
  double deviceSeconds;
  canframe_t frame;  // fetched in place: no second copy of the bytes

  const uint8_t* Data() const { return frame.data; }
};

struct DeviceAddress {
  uint32_t deviceNumber = 0;
  uint16_t modelCode = 0;
  bool diagnostics = false;
};

DeviceAddress SplitDeviceHash(uint32_t hash) {
  const DeviceHashFields fields = DeviceHashFieldsOf(hash);
  return {fields.deviceNumber, fields.modelCode, fields.context != ContextRobotProgram};
}

// The clamped selector value as an unsigned integer: truncated toward zero; negative values
// and NaN give 0 (values beyond the 32-bit range, which no selector field holds, saturate).
uint32_t SelectorValue(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

// The answer of a signal that was not read: `status`, value 0 and no timestamp, with the units
// of the number asked for, as a device that sent nothing leaves them. Nothing of an earlier
// read in the same record survives.
void AnswerUnread(SignalValue& answer, const SignalPlan& plan, StatusCode status) {
  answer.value = 0.0;
  answer.unitsKey = plan.descriptor.spn;
  if (plan.units != nullptr) answer.units = plan.units;
  answer.hwtimeStampSeconds = answer.swtimeStampSeconds = answer.ecutimeStampSeconds = 0.0;
  answer.statusCode = status;
}

// Every answer of a read that failed before it reached a bus holds the call's `status`. The
// units of a signal do not depend on the bus: those of both network types are given.
void AnswerAllUnread(int count, const SignalRef* requests, SignalValue* answers, StatusCode status) {
  const SignalPlans& plans = SignalPlans::For(kNetworkTypeBoth);
  for (int i = 0; i < count; ++i) AnswerUnread(answers[i], plans.Of(requests[i].spn), status);
}

// The frames of one call, each {device, frame} fetched once, the first time a signal needs it.
class SignalReader {
 public:
  SignalReader(BusFrames& bus, uint16_t timeoutMs, size_t capacity)
      : bus_(bus), timeoutMs_(timeoutMs), entries_(capacity) {}

  // The cache entry of {device, the frame of `plan`}.
  const FrameEntry& Entry(uint32_t deviceHash, const SignalPlan& plan) {
    const uint32_t frameIndex = plan.descriptor.frameIndex;
    // Signals of one frame usually follow each other: the last entry is looked at first.
    if (entryCount_ > 0) {
      const FrameEntry& last = entries_[entryCount_ - 1];
      if (last.deviceHash == deviceHash && last.frameIndex == frameIndex) return last;
    }
    for (size_t i = 0; i + 1 < entryCount_; ++i) {
      const FrameEntry& e = entries_[i];
      if (e.deviceHash == deviceHash && e.frameIndex == frameIndex) return e;
    }
    FrameEntry& e = entries_.Emplace(entryCount_++);
    e.deviceHash = deviceHash;
    e.frameIndex = frameIndex;
    Fetch(e, plan.stamp);
    return e;
  }

 private:
  void Fetch(FrameEntry& e, const SpnDescriptor* stamp) {
    canframe_t& frame = e.frame;  // zero-filled with the entry
    e.length = 0;
    e.deviceSeconds = 0.0;
    const DeviceAddress device = SplitDeviceHash(e.deviceHash);
    if (device.diagnostics) {
      // The diagnostics context reads its devices elsewhere; nothing is fetched for it here.
      e.status = StatusCode::GeneralError;
      e.hwSeconds = 0.0;
      e.rxSeconds = 0.0;
      return;
    }
    const uint32_t arbId = FrameArbitrationId(e.frameIndex, device.modelCode, device.deviceNumber);
    if (!fetched_) {
      // The frames of one call are judged against one "now", taken before the first fetch.
      nowMs_ = NetworkStateManager::GetTimeMs();
      fetched_ = true;
    }
    e.status = NetworkStateManager::GetRxFrame(bus_, arbId, frame, timeoutMs_, nowMs_);
    e.hwSeconds = static_cast<double>(frame.hwTimestampUs) / 1e6;
    e.rxSeconds = static_cast<double>(frame.rxTimestampUs) / 1e6;
    const uint8_t length = frame.len > sizeof frame.data ? sizeof frame.data : frame.len;
    if (!e.status.IsError()) e.length = length;
    if (stamp != nullptr) {
      double seconds = 0.0;
      if (FrameDecoder(frame.arbId, frame.data, length).Decode(*stamp, &seconds) == StatusCode::OK &&
          std::fabs(seconds - e.hwSeconds) <= kDeviceTimestampWindowSeconds) {
        e.deviceSeconds = seconds;
      }
    }
  }

  BusFrames& bus_;
  uint16_t timeoutMs_;
  bool fetched_ = false;
  int64_t nowMs_ = 0;
  CallStorage<FrameEntry, kInlineSignals> entries_;
  size_t entryCount_ = 0;
};

// The descriptor a signal decodes with: for a member of a variant group, the member that the
// selector in the same frame entry picks (its units go into the answer); else the plan's own.
const SpnDescriptor& DecodedDescriptor(const SignalPlan& plan, const SignalPlans& plans, const FrameEntry& entry,
                                       SignalValue& answer) {
  const SpnDescriptor& d = plan.descriptor;
  if (plan.selector == nullptr || plan.selector->status != StatusCode::OK) return d;
  double selectorValue = 0.0;
  const FrameDecoder decoder(0, entry.Data(), entry.length);
  if (decoder.Decode(*plan.selector, &selectorValue) != StatusCode::OK) return d;
  const SpnVariantGroup* group = FindSpnVariantGroup(d.spn);
  // The variant lookup takes the selector value as a 16-bit number.
  const uint16_t memberSpn =
      PickSpnVariantMember(*group, static_cast<uint16_t>(SelectorValue(selectorValue)));
  if (memberSpn == 0) return d;
  const SignalPlan& member = plans.Of(memberSpn);
  if (member.units != nullptr) answer.units = member.units;
  return member.descriptor.status == StatusCode::OK ? member.descriptor : d;
}

struct ReadCall {
  size_t n;
  const SignalRef* requests;
  SignalValue* answers;
  ReadTimeout timeout;
  bool nothingToWaitFor = false;  // a wait that named no frame: it lasts its time-out after the bus is let go
};

// The read on its bus, looked up once for the call.
int ReadOnBus(BusFrames& bus, void* context) {
  ReadCall& call = *static_cast<ReadCall*>(context);
  const SignalRef* requests = call.requests;
  SignalValue* answers = call.answers;
  const ReadTimeout& timeout = call.timeout;
  const size_t n = call.n;
  // Asked first, also for an empty read: it brings a new bus up.
  const int32_t networkType = bus.NetworkType();
  if (n == 0 && !timeout.wait) return StatusCode::OK;
  const SignalPlans& plans = SignalPlans::For(networkType);

  OverallStatus overall;
  if (timeout.wait) {
    // The distinct frames of the call, on the stack for the usual sizes.
    CallStorage<uint32_t, kInlineSignals> arbIds(n);
    size_t idCount = 0;
    for (size_t i = 0; i < n; ++i) {
      const DeviceAddress device = SplitDeviceHash(requests[i].deviceHash);
      if (device.diagnostics || !AddressesDevice(requests[i].deviceHash)) continue;
      arbIds.Emplace(idCount++) = FrameArbitrationId(plans.Of(requests[i].spn).descriptor.frameIndex,
                                                     device.modelCode, device.deviceNumber);
    }
    uint32_t* const first = arbIds.data();
    std::sort(first, first + idCount);
    idCount = static_cast<size_t>(std::unique(first, first + idCount) - first);
    call.nothingToWaitFor = idCount == 0;
    const StatusCode waitStatus =
        NetworkStateManager::WaitForRxFrames(bus, std::span<const uint32_t>(first, idCount), timeout.ms);
    if (n == 0) return waitStatus;
    overall.Add(waitStatus);
  }

  SignalReader reader(bus, timeout.ms, n);
  for (size_t i = 0; i < n; ++i) {
    const SignalPlan& plan = plans.Of(requests[i].spn);
    SignalValue& answer = answers[i];
    if (plan.units != nullptr) answer.units = plan.units;
    if (!AddressesDevice(requests[i].deviceHash)) {
      // No device answers for this hash (its number was refused, or it is no model's): the
      // read is refused, never a frame of device type 0 waited for or taken.
      AnswerUnread(answer, plan, StatusCode::InvalidParamValue);
      overall.Add(answer.statusCode);
      continue;
    }
    const FrameEntry& entry = reader.Entry(requests[i].deviceHash, plan);
    const SpnDescriptor& d = DecodedDescriptor(plan, plans, entry, answer);
    answer.unitsKey = d.spn;
    answer.hwtimeStampSeconds = entry.hwSeconds;
    answer.swtimeStampSeconds = entry.rxSeconds;
    answer.ecutimeStampSeconds = entry.deviceSeconds;

    answer.value = 0.0;  // a value only with a status that is not an error
    double raw = 0.0;
    if (FrameDecoder(0, entry.Data(), entry.length).DecodeRaw(d, &raw) != StatusCode::OK) {
      // No place on this bus (or no descriptor at all): nothing to decode, however the frame fared.
      answer.statusCode = StatusCode::kInvalidInterface;
    } else {
      answer.statusCode = entry.status;
      if (!entry.status.IsError()) answer.value = ScaleAndClampSpnValue(d, raw);
    }
    overall.Add(answer.statusCode);
  }
  return overall.Result();
}

int ReadSignals(int count, const SignalRef* requests, SignalValue* answers, const char* network, bool wait,
                double timeoutSeconds) {
  if (count < 0 || (count > 0 && (requests == nullptr || answers == nullptr))) return StatusCode::InvalidParamValue;
  if (network == nullptr) {
    // The answers are there to hold the refusal: none keeps a status or value of an earlier read.
    AnswerAllUnread(count, requests, answers, StatusCode::InvalidParamValue);
    return StatusCode::InvalidParamValue;
  }
  ReadCall call{static_cast<size_t>(count), requests, answers, ResolveTimeout(wait, timeoutSeconds)};
  // A read of devices that are none (their numbers refused) is refused before any bus is
  // looked for, so it answers the same on a bus that is not there.
  if (count > 0 && std::none_of(requests, requests + count,
                                [](const SignalRef& r) { return AddressesDevice(r.deviceHash); })) {
    AnswerAllUnread(count, requests, answers, StatusCode::InvalidParamValue);
    WaitWithNothingToWaitFor(call.timeout);
    return StatusCode::InvalidParamValue;
  }
  // The frames come through the network state manager, made (with its heartbeat) here rather
  // than while the bus is held for the read.
  if (call.n > 0 || call.timeout.wait) (void)NetworkStateManager::GetInstance();
  const int status = kyvo::vireon::platform::can::CANbus_WithBusFrames(network, call.timeout.wait, &ReadOnBus, &call);
  if (call.nothingToWaitFor) WaitWithNothingToWaitFor(call.timeout);
  return status;
}

}  // namespace
}  // namespace kyvo::vireon6::networking

int c_kyvo_vireon6_get_signal(int count, const kyvo::vireon6::networking::SignalRef* requests,
                              kyvo::vireon6::networking::SignalValue* answers, const char* network, bool wait,
                              double timeoutSeconds) {
  try {
    return kyvo::vireon6::networking::ReadSignals(count, requests, answers, network, wait, timeoutSeconds);
  } catch (...) {
    return kyvo::vireon::StatusCode::GeneralError;
  }
}

int c_kyvo_vireon6_get_signal_simplified(const char* network, int wait, uint32_t count, const int32_t* deviceHashes,
                                         const int32_t* spns, double* values, double* hwTimestamps,
                                         double* rxTimestamps, double timeoutSeconds, double* deviceTimestamps) {
  using kyvo::vireon::StatusCode;
  using kyvo::vireon6::networking::SignalRef;
  using kyvo::vireon6::networking::SignalValue;
  try {
    if (network == nullptr || count > static_cast<uint32_t>(INT_MAX)) return StatusCode::InvalidParamValue;
    if (count > 0 && (deviceHashes == nullptr || spns == nullptr || values == nullptr || hwTimestamps == nullptr ||
                      rxTimestamps == nullptr || deviceTimestamps == nullptr)) {
      return StatusCode::InvalidParamValue;
    }
    constexpr size_t kInline = kyvo::vireon6::networking::kInlineSignals;
    SignalRef localRequests[kInline];
    SignalValue localAnswers[kInline];
    std::vector<SignalRef> heapRequests;
    std::vector<SignalValue> heapAnswers;
    SignalRef* requests = localRequests;
    SignalValue* answers = localAnswers;
    if (count > kInline) {
      heapRequests.resize(count);
      heapAnswers.resize(count);
      requests = heapRequests.data();
      answers = heapAnswers.data();
    }
    for (uint32_t i = 0; i < count; ++i) {
      requests[i] = SignalRef{static_cast<uint32_t>(deviceHashes[i]), static_cast<uint16_t>(spns[i])};
      answers[i] = SignalValue{};
    }
    const int status = c_kyvo_vireon6_get_signal(static_cast<int>(count), requests, answers, network, wait != 0,
                                                 timeoutSeconds);
    for (uint32_t i = 0; i < count; ++i) {
      values[i] = answers[i].value;
      hwTimestamps[i] = answers[i].hwtimeStampSeconds;
      rxTimestamps[i] = answers[i].swtimeStampSeconds;
      deviceTimestamps[i] = answers[i].ecutimeStampSeconds;
    }
    return status;
  } catch (...) {
    return StatusCode::GeneralError;
  }
}

int c_kyvo_vireon6_get_signal_unit(int spn, char* buffer, uint16_t bufferLength) {
  try {
    kyvo::vireon6::networking::SignalValue record{};
    const int32_t status = c_kyvo_vireon6_get_rets(static_cast<uint16_t>(spn),
                                                   kyvo::vireon6::networking::kNetworkTypeBoth, &record);
    kyvo::vireon::string_util::safe_strcpy(buffer, record.units != nullptr ? record.units : "", bufferLength);
    return status;
  } catch (...) {
    return kyvo::vireon::StatusCode::GeneralError;
  }
}
