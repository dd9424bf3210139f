#pragma once
// One ISO 15765-2 transfer bound to one device for the length of one operation, and the
// reply wait every step of an operation (and of the enumeration) runs: clear the reply
// flags wanted, service the transport until the device's replies set them again.
#include <cstdint>
#include <memory>
#include <string>

#include "diagnostics/devices/device_record.h"
#include "platform/can/iso15765.h"
#include "platform/status_code.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::diagnostics {

// Whether an arbitration id is a diagnostic reply, and whether its sender used its dynamic
// address.
struct ReplyIdClass {
  bool isReply = false;
  bool senderUsesDynamicAddress = false;
};
ReplyIdClass ClassifyReplyId(uint32_t arbId);

// The record of that bus and key, or null. A bus name not seen before gets an empty map.
DeviceRecord* FindDeviceRecord(DeviceStore& store, const std::string& busName, uint32_t key);

class DevIsoTask {
 public:
  // Waits never last less than this.
  static constexpr uint16_t kMinTimeoutMs = 100;

  DevIsoTask(const platform::can::IsoTask& task, DeviceRecord* record);

  platform::can::IsoTask& Task() { return task_; }
  platform::can::Iso15765& Transport() { return task_.Transport(); }
  DeviceRecord* Record() const { return record_; }
  DeviceDescriptor* Descriptor() const { return descriptor_; }

  // 0 when every bit of flagsToSet came back within the time-out (at least 100 ms), else
  // -143, logged when asked, or -800 when the cancel event (SetCancel) came first. A wait that
  // gave up gives its message up: the rest of it never reaches the device, and what comes in
  // before the next message goes out sets no flag.
  StatusCode WaitForIsoResp(uint32_t flagsToSet, uint16_t timeoutMs, bool logFailure);
  // An event that ends every later reply wait at once (a firmware update's stop); null for none.
  // Borrowed: it must outlive the task's waits.
  void SetCancel(const threading::ManualEvent* cancel) { cancel_ = cancel; }
  bool Cancelled() const { return cancel_ != nullptr && cancel_->WaitForSignal(0); }
  // Sleeps `ms`, or less when the cancel event comes: false then.
  bool Pause(int ms);
  // Whether a reply wait or a pause of this task ended at the cancel event: what the operation
  // left undone then is the program's end, not the device.
  bool GaveUp() const { return gaveUp_; }
  // Queue a message and wait for its reply flags; -142 without a device. The bytes of Send
  // must stay valid until it returns.
  StatusCode Send(const uint8_t* data, uint32_t length, bool acceptAnyResponder, uint32_t flagsToSet,
                  uint16_t timeoutMs, bool logFailure);
  StatusCode SendByte(uint8_t b, uint32_t flagsToSet, uint16_t timeoutMs, bool logFailure);
  StatusCode SendBytePair(uint8_t first, uint8_t second, uint32_t flagsToSet, uint16_t timeoutMs, bool logFailure);

  // Firmware sectors (firmware_update.cpp). A sector message carries B1, the target address
  // (u32 big-endian) and the data, built in `buffer` (kSectorBufferSize bytes); `attempts`
  // 0 counts as 1, more than 10 as 10. A device reached through another one takes the
  // sector in chunks (SendSectorChunked). 0 or -106.
  static constexpr size_t kSectorBufferSize = 4096;
  StatusCode SendSector(uint8_t* buffer, uint32_t address, const uint8_t* data, uint32_t size, uint32_t attempts);
  StatusCode SendSectorChunked(uint8_t* buffer, uint32_t address, const uint8_t* data, uint32_t size);

 private:
  platform::can::IsoTask task_;
  DeviceRecord* record_;
  DeviceDescriptor* descriptor_;
  const threading::ManualEvent* cancel_ = nullptr;
  bool gaveUp_ = false;
};

}  // namespace kyvo::vireon::diagnostics
