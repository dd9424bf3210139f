// The enumeration pass: announce the library version on a bus, ask every device there to
// answer a presence request, then walk the bus's records a few at a time, reading each
// device's information, status and name through its dynamic address.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "diagnostics/devices/device_codes.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/devices/reply_flags.h"
#include "platform/can/canbus_exports.h"
#include "platform/runtime_state.h"
#include "platform/text_log.h"

namespace kyvo::vireon::diagnostics {

namespace {

namespace rf = reply_flags;

constexpr uint32_t kVersionFrameId = 0x402BF;
constexpr uint32_t kProbeTransmitId = 0x4F93F;
constexpr uint32_t kProbeReplyId = 0x804FC40;
constexpr int kTries = 3;
constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr const char* kStaleFormat = "%i.%i (Device is not responding, this is stale)";

// Replaces the version text by the last known major and minor number with a note; the numbers in
// the record stay as they are.
void MarkStale(DeviceRecord& record) {
  std::snprintf(record.descriptor.firmwareVersion, sizeof record.descriptor.firmwareVersion, kStaleFormat,
                record.firmwareMajor, record.firmwareMinor);
}

void SendVersionFrame(const std::string& bus) {
  int major = 0, minor = 0;
  platform::GetVersionNumbers(major, minor);
  const uint8_t data[4] = {0x02, static_cast<uint8_t>(major), static_cast<uint8_t>(minor), 0x00};
  (void)platform::can::CANbus_SendFrame(kVersionFrameId, data, sizeof data, bus.c_str(), false);
}

template <size_t N>
void SetText(char (&field)[N], const char* text) {
  CopyText(field, text);
}

}  // namespace

// Walks the buses in name order across several calls: enumerationBus_ and enumerationPosition_
// hold where the next call goes on, and enumerationAtEnd_ tells that a new round is due. Returns
// the number of records on all buses, not just those walked now, or the status that stopped the
// walk.
int64_t KyvoDeviceInterface::GetNumberOfDevices(const threading::ManualEvent& cancel) {
  std::lock_guard<std::recursive_mutex> lock(deviceListMutex_);
  // Drops a yield request from before this call; one raised later stops the walk at the next
  // record.
  yieldRequest_.store(false);
  // Declared before the task: the task's transport points at this name while it lives.
  std::string bus;
  platform::can::IsoTask task = MakeTask(kServicePeriodUs);
  if (enumerationAtEnd_) {
    const std::vector<std::string> buses = platform::can::GetCANbusList();
    // Indexing adds a bus not yet known and leaves the records of a known one alone.
    for (const std::string& name : buses) store_.deviceMaps[name];
    enumerationAtEnd_ = store_.deviceMaps.empty();
    if (!enumerationAtEnd_) enumerationBus_ = store_.deviceMaps.begin()->first;
    enumerationPosition_ = 0;
  }
  // One budget for the whole call, counted down by reference across the buses.
  int32_t budget = static_cast<int32_t>(kEnumerationBudget);
  int32_t result = 0;
  while (!yieldRequest_.load() && !enumerationAtEnd_) {
    bus = enumerationBus_;
    SendVersionFrame(bus);
    result = ProbeBus(task, bus, cancel);
    uint64_t handled = 0;
    if (result == 0) result = EnumerateBus(task, bus, enumerationPosition_, budget, handled, cancel);
    // The position is not advanced on a failure, so the next call starts at the same record of
    // this bus.
    if (result != 0) break;
    const auto devices = store_.deviceMaps.find(bus);
    const uint64_t size = devices == store_.deviceMaps.end() ? 0 : devices->second.size();
    // With 12 records and 5 handled from position 0, the next call starts at 5; handling the other
    // 7 makes 12, which is not below the size, so the walk moves to the next bus. The size is read
    // after pruning, as handled is already reduced by the pruned records.
    if (enumerationPosition_ + handled < size) {
      enumerationPosition_ += handled;
    } else {
      enumerationPosition_ = 0;
      const auto next = store_.deviceMaps.upper_bound(bus);
      enumerationAtEnd_ = next == store_.deviceMaps.end();
      if (!enumerationAtEnd_) enumerationBus_ = next->first;
    }
    task.Transport().CloseStreamSession();
    // The budget is 0 when the bus ended just as it ran out, and below 0 when a record was turned
    // away.
    if (budget <= 0) break;
  }
  if (result != 0) return result;
  // Each call that ends without an error slows the traffic a little: stMin rises to at most 5 and
  // the delay by 600 to at most 3000, so 2700 becomes 3000. The new stMin takes effect when
  // ProbeBus next builds a transport.
  if (store_.stMin <= 4) ++store_.stMin;
  if (store_.pacingDelayUs < 3000) store_.pacingDelayUs = std::min<uint32_t>(store_.pacingDelayUs + 600, 3000);
  int64_t records = 0;
  for (const auto& [name, devices] : store_.deviceMaps) records += static_cast<int64_t>(devices.size());
  return records;
}

int32_t KyvoDeviceInterface::ProbeBus(platform::can::IsoTask& task, const std::string& bus,
                                      const threading::ManualEvent& cancel) {
  task.Transport() = platform::can::Iso15765(bus.c_str(), store_.receiveBuffer.data(), store_.receiveBuffer.size(),
                                             kProbeTransmitId, kProbeReplyId, kProbeTransmitId, store_.stMin,
                                             0x4F000, 0xFFF000);
  if (cancel.WaitForSignal(0)) return StatusCode::AppIsTerminating;
  static constexpr uint8_t kPresence[2] = {0x3E, 0x00};
  // A failed send is only logged; the records already known are walked all the same.
  if (task.Send(kPresence, sizeof kPresence, true) != 0) {
    platform::LogPrintf(16, "diag", "tx not empty: %s", bus.c_str());
  }
  // The answers are taken for 60 ms; the server's stop ends the wait (the pass holds the device
  // list that the requests under way wait for).
  (void)task.WaitFor([&cancel] { return cancel.WaitForSignal(0); }, 60);
  // The wait's own result is dropped, so the event is asked again to tell a stop from the normal
  // end of the 60 ms.
  return cancel.WaitForSignal(0) ? StatusCode::AppIsTerminating : StatusCode::OK;
}

// Walks the bus from record number start until its end, the end of the budget or a yield request,
// and reports in handled how far the position may advance. A stop by the cancel event returns
// without pruning, so a half-asked record is not judged.
int32_t KyvoDeviceInterface::EnumerateBus(platform::can::IsoTask& task, const std::string& bus, uint64_t start,
                                          int32_t& budget, uint64_t& handled, const threading::ManualEvent& cancel) {
  DeviceStore::DeviceMap& devices = store_.deviceMaps[bus];
  auto it = devices.begin();
  // The map may have shrunk since the position was kept; the walk then starts at the end and does
  // nothing.
  for (uint64_t i = 0; i < start && it != devices.end(); ++i) ++it;
  // Only the records this pass walks are judged at its end: one past the stopping point may
  // have been made by this pass's presence request and not been asked anything yet, and
  // pruning it would drop every device past the budget on every pass. The records pruned are
  // taken off the handled count, so the next pass starts at the first record not walked.
  const auto walked = it;
  const auto pruneWalked = [&] {
    // The iterator is captured by reference, so the range ends where the walk stands when this is
    // called, with that record left out.
    const uint64_t removed = PruneStaleDevices(devices, walked, it);
    handled -= std::min(handled, removed);
  };
  const auto cancelled = [&cancel] { return cancel.WaitForSignal(0); };
  for (; it != devices.end(); ++it) {
    DeviceRecord& record = *it->second;
    DeviceDescriptor& d = record.descriptor;
    ++handled;
    DevIsoTask devTask(task, &record);
    devTask.SetCancel(&cancel);  // each reply wait ends at the server's stop
    // Records of other manufacturers count as handled but use no budget.
    if (!codes::IsMakers(d.key)) continue;
    // A budget of 3 lets three records through; the fourth makes it -1 and is taken off handled
    // again, so the next pass begins with it.
    if (--budget < 0 || yieldRequest_.load()) {
      --handled;
      pruneWalked();
      return 0;
    }
    if (cancelled()) return StatusCode::AppIsTerminating;
    // LinkAttachedDevice reads these records through the device in front of them; with both probe
    // marks set there is nothing left to ask here.
    if ((d.replyFlags & rf::kReachedThroughOther) != 0 && (d.probeMarks & 3u) == 3u) continue;
    // Here 0 means the lookup failed, unlike the status results around it; no request is sent to
    // the device then.
    if (LookupByReal(bus, d.key, d.address) == 0) {
      MarkStale(record);
      continue;
    }
    if (cancelled()) return StatusCode::AppIsTerminating;
    bool present = false;
    for (int attempt = 0; attempt < kTries && !present; ++attempt) {
      BindTransport(devTask, -1);
      // WaitForIsoResp raises the 20 ms to 100, so a silent device takes about 360 ms: three waits
      // of 100 and three pauses of 20.
      present = devTask.SendBytePair(0x3E, 0x00, rf::kPresence, 20, true) == StatusCode::OK;
      if (!present) {
        if (cancel.WaitForSignal(static_cast<int>(kRetryPause.count()))) return StatusCode::AppIsTerminating;
      }
    }
    if (!present) {
      // The failed wait left the presence flag clear, so unless a late reply sets it, pruning
      // marks this record stale or drops it.
      RequestInfoRefresh(bus, false);
      continue;
    }
    // Nonzero only for a stop. A device that did not give its information still gets its status
    // and name read.
    if (ReadDeviceInformation(devTask, cancel) != 0 || cancelled()) return StatusCode::AppIsTerminating;
    PaceEnumeration();
    ReadStatusText(devTask);
    const uint32_t count = CountForReal(bus, d.key);
    if (count > 1) {
      // Built as a separate string first because the old status text is part of the new one:
      // "There are 2 devices with this Device ID. Running Application."
      const std::string status = "There are " + std::to_string(count) + " devices with this Device ID. " +
                                 std::string(d.softwareStatus);
      SetText(d.softwareStatus, status.c_str());
    }
    if (cancelled()) return StatusCode::AppIsTerminating;
    // Has to follow ReadStatusText, whose reply sets the custom-name flag tested there and the
    // attached flags tested below.
    if (ReadDeviceName(devTask, cancel) != 0 || cancelled()) return StatusCode::AppIsTerminating;
    const bool attached = (d.replyFlags & (rf::kAttachedA | rf::kAttachedB)) == (rf::kAttachedA | rf::kAttachedB);
    if (LinkAttachedDevice(task, d, bus, attached, cancel) != 0 || cancelled()) {
      return StatusCode::AppIsTerminating;
    }
  }
  pruneWalked();
  return 0;
}

// Returns 0 even after three failed tries. What tells the caller's pruning of the failure is the
// information flag, which each wait clears before it starts.
int32_t KyvoDeviceInterface::ReadDeviceInformation(DevIsoTask& task, const threading::ManualEvent& cancel) {
  DeviceDescriptor* d = task.Descriptor();
  for (int attempt = 0; attempt < kTries; ++attempt) {
    BindTransport(task, -1);
    if (task.SendByte(0xB0, rf::kInformation, 200, true) == StatusCode::OK) {
      if (attempt != 0) platform::LogPrintf(16, "diag", "TP broke but worked after retry %d", attempt);
      d->probeMarks |= 1u;
      return 0;
    }
    if (cancel.WaitForSignal(static_cast<int>(kRetryPause.count()))) return StatusCode::AppIsTerminating;
  }
  platform::LogPrintf(16, "diag", "TP broke after three tries on canbus %s.", d->busName);
  return 0;
}

void KyvoDeviceInterface::ReadStatusText(DevIsoTask& task) {
  DeviceDescriptor* d = task.Descriptor();
  DeviceRecord* record = task.Record();
  // Clears what the status reply reports, so that a state the device has left does not survive
  // from an earlier pass.
  d->replyFlags &= ~(rf::kStatus | rf::kApplicationRunning | rf::kCustomName | rf::kConfigBlocks | rf::kAttachedA |
                     rf::kAttachedB | rf::kBlinkIdCommand | rf::kSimulated);
  const bool answered = task.SendByte(0xBB, rf::kStatus, 100, true) == StatusCode::OK ||
                        task.SendByte(0xBB, rf::kStatus, 100, true) == StatusCode::OK;
  // Stays empty when the device does not answer, which wipes the earlier status text at the end.
  const char* text = "";
  if (answered) {
    d->probeMarks |= 2u;
    if ((d->replyFlags & rf::kStatus) == 0) {
      text = "Unknown.";
    } else if ((d->replyFlags & rf::kApplicationRunning) != 0) {
      if ((d->replyFlags & rf::kSimulated) != 0) {
        text = "Simulated Device.";
      } else if (IsFirmwareTooOldForQ(*record)) {
        text = "Too Old Firmware.";
      } else {
        text = "Running Application.";
      }
    } else {
      // The wait below clears only the bootloader-answer flag; an old application-present flag
      // would otherwise choose the wrong text.
      d->replyFlags &= ~(rf::kBootloaderAnswer | rf::kApplicationPresent | rf::kMinimumAppVersion);
      if (task.SendByte(0xB5, rf::kBootloaderAnswer, 200, true) == StatusCode::OK) {
        text = (d->replyFlags & rf::kApplicationPresent) != 0 ? "Bootloader with App, LED is blinking green/orange."
                                                              : "Bootloader, LED is blinking green/orange.";
      }
    }
  }
  SetText(d->softwareStatus, text);
}

int32_t KyvoDeviceInterface::ReadDeviceName(DevIsoTask& task, const threading::ManualEvent& cancel) {
  DeviceDescriptor* d = task.Descriptor();
  DeviceRecord* record = task.Record();
  if ((d->replyFlags & rf::kCustomName) != 0) {
    PaceEnumeration();
    d->replyFlags &= ~rf::kNameText;
    // Emptied before asking, so an unanswered request cannot pass off the old name as the new one.
    record->nameText[0] = '\0';
    (void)task.SendByte(0xC8, rf::kNameText, 200, true);
  }
  if (cancel.WaitForSignal(0)) return StatusCode::AppIsTerminating;
  if ((d->replyFlags & (rf::kCustomName | rf::kNameText)) != 0 && record->nameText[0] != '\0') {
    SetText(d->displayName, record->nameText);
    d->replyFlags |= rf::kOwnDisplayName;
  } else {
    // Only the flag goes; the display name itself is not touched here.
    d->replyFlags &= ~rf::kOwnDisplayName;
  }
  return 0;
}

int32_t KyvoDeviceInterface::LinkAttachedDevice(platform::can::IsoTask& task, const DeviceDescriptor& device,
                                                const std::string& bus, bool attached,
                                                const threading::ManualEvent& cancel) {
  if (!attached) {
    // Nothing is attached any more: without its marks and information flag the other record is
    // read afresh when it is attached again, and pruning counts it as unanswered.
    if (DeviceRecord* other = FindAttachedRecord(bus, device.key)) {
      other->descriptor.probeMarks &= ~3u;
      other->descriptor.replyFlags &= ~rf::kInformation;
    }
    return 0;
  }
  // The attached device has the same type and number in class 61: 0x204FC05 gives 0x204F405.
  const uint32_t key = codes::WithClassIndex(device.key, codes::kCurrentKey);
  DeviceRecord* other = FindOrCreateDeviceRecord(bus, key, 0);
  // Makes EnumerateBus skip the record once both its marks are set.
  other->descriptor.replyFlags |= rf::kReachedThroughOther;
  DevIsoTask otherTask(task, other);
  otherTask.SetCancel(&cancel);
  // Neither a failed lookup nor a record already read is an error, so the walk goes on.
  if (LookupByReal(bus, key, other->descriptor.address) == 0 || (other->descriptor.probeMarks & 3u) == 3u) return 0;
  if (cancel.WaitForSignal(0)) return StatusCode::AppIsTerminating;
  BindTransport(otherTask, -1);
  // One try only; silence leaves the marks clear, so a later pass that finds the device attached
  // asks again.
  if (otherTask.SendBytePair(0x3E, 0x00, rf::kPresence, 20, true) == StatusCode::OK) {
    if (ReadDeviceInformation(otherTask, cancel) != 0 || cancel.WaitForSignal(0)) {
      return StatusCode::AppIsTerminating;
    }
    ReadStatusText(otherTask);
  }
  return 0;
}

// Judges the records from first up to, but not including, last, and returns how many it erased so
// that the caller can correct its position.
uint64_t KyvoDeviceInterface::PruneStaleDevices(DeviceStore::DeviceMap& devices, DeviceStore::DeviceMap::iterator first,
                                               DeviceStore::DeviceMap::iterator last) {
  constexpr uint32_t kAnswered = rf::kInformation | rf::kPresence;
  uint64_t removed = 0;
  for (auto it = first; it != last;) {
    DeviceRecord& record = *it->second;
    DeviceDescriptor& d = record.descriptor;
    if (!codes::IsMakers(d.key)) {
      ++it;
      continue;
    }
    // Collected before the record is judged, so flags that later waits clear remain visible here.
    d.replyFlagsSeen |= d.replyFlags;
    if ((d.replyFlags & kAnswered) != kAnswered) {
      // A record that never got a model name has nothing worth showing and is erased; one with a
      // name is kept and marked stale.
      if (d.modelName[0] == '\0') {
        it = devices.erase(it);
        ++removed;
        continue;
      }
      MarkStale(record);
    }
    ++it;
  }
  return removed;
}

}  // namespace kyvo::vireon::diagnostics
