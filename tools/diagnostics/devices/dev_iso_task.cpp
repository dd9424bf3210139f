/*
 * Sends one message to a device and waits until its reply flags show the answer. The send methods
 * refuse a task without a device, queue the bytes on the transport and hand over to
 * WaitForIsoResp, which clears the wanted flags and services the transport until they are set,
 * time runs out or the cancel event comes. A wait or pause cut short by that event is remembered
 * in gaveUp_.
 */
#include "diagnostics/devices/dev_iso_task.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "diagnostics/devices/device_codes.h"
#include "platform/text_log.h"

namespace kyvo::vireon::diagnostics {

// Address-class ids mark a dynamic sender, key-class ids do not: 0x804FC40 has manufacturer 4 and
// masks to 0xFC40, so it is a reply from a sender not using its dynamic address.
ReplyIdClass ClassifyReplyId(uint32_t arbId) {
  if (!codes::IsMakers(arbId)) return {};
  switch (arbId & codes::kClassIndexMask) {
    case 0xF040:
    case 0xF940:
      return {true, true};
    case 0xF440:
    case 0xFC40:
      return {true, false};
    default:
      return {};
  }
}

DeviceRecord* FindDeviceRecord(DeviceStore& store, const std::string& busName, uint32_t key) {
  DeviceStore::DeviceMap& devices = store.deviceMaps[busName];
  const auto it = devices.find(key);
  // The map keeps ownership; the pointer is good only until the record is erased.
  return it == devices.end() ? nullptr : it->second.get();
}

DevIsoTask::DevIsoTask(const platform::can::IsoTask& task, DeviceRecord* record)
    : task_(task), record_(record), descriptor_(record != nullptr ? &record->descriptor : nullptr) {}

StatusCode DevIsoTask::WaitForIsoResp(uint32_t flagsToSet, uint16_t timeoutMs, bool logFailure) {
  const uint16_t timeout = std::max(timeoutMs, kMinTimeoutMs);
  // Only the wanted bits are cleared, so an older reply cannot satisfy this wait and other flags
  // survive.
  if (descriptor_ != nullptr) descriptor_->replyFlags &= ~flagsToSet;
  const auto replied = [this, flagsToSet] {
    return descriptor_ != nullptr && (descriptor_->replyFlags & flagsToSet) == flagsToSet;
  };
  bool cancelled = false;
  const int32_t result = task_.WaitFor(
      [&] {
        // The reply is tested before the event, so an answer already in wins over a cancel.
        if (replied()) return true;
        cancelled = Cancelled();
        return cancelled;
      },
      timeout);
  // The wait also ends with 0 when the predicate stopped for the cancel event, so the result alone
  // does not prove a reply.
  if (result == 0 && !cancelled) return StatusCode::OK;
  if (cancelled) {
    // Given up as a time-out gives it up: nothing more of it is sent, and what comes for it
    // answers no later message.
    Transport().Abandon();
    gaveUp_ = true;
    return StatusCode::AppIsTerminating;
  }
  if (logFailure) {
    const uint32_t actual = descriptor_ != nullptr ? descriptor_->replyFlags & flagsToSet : 0;
    platform::LogPrintf(16, "diag",
                        "TP failed, device was: %s, canbus was %s, Flags to set were: %d,  Flags actually set were: %d",
                        descriptor_ != nullptr ? descriptor_->displayName : "",
                        descriptor_ != nullptr ? descriptor_->busName : "", static_cast<int>(flagsToSet),
                        static_cast<int>(actual));
  }
  return StatusCode::DeviceDidNotRespondToDiagReq;
}

bool DevIsoTask::Pause(int ms) {
  if (cancel_ == nullptr) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  const bool cut = cancel_->WaitForSignal(ms);
  if (cut) gaveUp_ = true;
  return !cut;
}

StatusCode DevIsoTask::Send(const uint8_t* data, uint32_t length, bool acceptAnyResponder, uint32_t flagsToSet,
                            uint16_t timeoutMs, bool logFailure) {
  if (descriptor_ == nullptr) return StatusCode::DeviceIsNull;
  const int32_t queued = Transport().Transmit(data, length, acceptAnyResponder);
  // A message that could not be queued returns its own status at once, with the reply flags
  // untouched.
  if (queued != 0) return queued;
  return WaitForIsoResp(flagsToSet, timeoutMs, logFailure);
}

StatusCode DevIsoTask::SendByte(uint8_t b, uint32_t flagsToSet, uint16_t timeoutMs, bool logFailure) {
  if (descriptor_ == nullptr) return StatusCode::DeviceIsNull;
  const int32_t queued = Transport().TransmitByte(b);
  if (queued != 0) return queued;
  return WaitForIsoResp(flagsToSet, timeoutMs, logFailure);
}

StatusCode DevIsoTask::SendBytePair(uint8_t first, uint8_t second, uint32_t flagsToSet, uint16_t timeoutMs,
                                    bool logFailure) {
  if (descriptor_ == nullptr) return StatusCode::DeviceIsNull;
  const int32_t queued = Transport().TransmitBytePair(first, second);
  if (queued != 0) return queued;
  return WaitForIsoResp(flagsToSet, timeoutMs, logFailure);
}

}  // namespace kyvo::vireon::diagnostics
