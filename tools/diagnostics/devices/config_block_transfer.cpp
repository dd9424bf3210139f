// The configuration block of one device: write it and read back what the device then holds,
// or read it. The back end moves the block unchanged; its format is the device's own.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/devices/operation_frame.h"
#include "diagnostics/devices/reply_flags.h"
#include "platform/can/iso15765.h"
#include "platform/text_log.h"

namespace kyvo::vireon::diagnostics {

namespace {

namespace rf = reply_flags;

constexpr uint8_t kWriteBlock = 0xC4;
constexpr uint8_t kReadBlock = 0xC3;
constexpr uint8_t kCommand = 0xC5;
constexpr uint8_t kReadConfig = 0x02;
constexpr uint8_t kVersionNotCompatible = 239;
constexpr uint8_t kSignalNotSupported = 238;
constexpr int64_t kReadRateWindowNs = 999'999'999;
// The command byte and the block travel in one message, whose length has 12 bits.
constexpr uint32_t kMaxWriteBlock = platform::can::Iso15765::kMaxRequestLength - 1;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reads the block into the record (the reply store keeps it there): 0 when it came.
StatusCode RequestConfigBlock(DevIsoTask& task) {
  const DeviceDescriptor& d = *task.Descriptor();
  return d.versionFormat == 4 ? task.SendBytePair(kCommand, kReadConfig, rf::kConfigData, 800, true)
                              : task.SendByte(kReadBlock, rf::kConfigData, 500, true);
}

void CopyStoredBlock(const DeviceRecord& record, ConfigByteArray& out) {
  const uint32_t length = record.configBlock->ValidLength();
  std::memcpy(out.bytes, record.configBlock->bytes, length);
  out.length = length;
}

StatusCode WriteConfigBlock(DevIsoTask& task, const ConfigByteArray& block, ConfigByteArray& readBack) {
  DeviceRecord& record = *task.Record();
  DeviceDescriptor& d = record.descriptor;
  std::vector<uint8_t> message(1 + block.ValidLength());
  message[0] = kWriteBlock;
  std::memcpy(message.data() + 1, block.bytes, block.ValidLength());
  // Only a negative reply to this write tells why it failed.
  d.negativeSeen = 0;
  if (task.Send(message.data(), static_cast<uint32_t>(message.size()), false, rf::kConfigStored, 500, true) !=
      StatusCode::OK) {
    if (d.negativeSeen == 0) return StatusCode::CouldNotReqSetConfigs;
    switch (d.negativeCode) {
      case kVersionNotCompatible: return StatusCode::FirmwareVersNotCompatible;
      case kSignalNotSupported: return StatusCode::SignalNotSupportedOrMissing;
      default: return StatusCode::CouldNotReqSetConfigs;
    }
  }
  // Only a block that arrives after the write verifies it: what the record held before is
  // dropped. The device acknowledged the write and may well hold it, so a read-back that does
  // not come leaves the write unverified, which is what the answer says (not that the device has
  // no configuration).
  record.configBlock->length = 0;
  if (RequestConfigBlock(task) != StatusCode::OK || record.configBlock->length == 0) {
    readBack.length = 0;
    return StatusCode::ConfigNotReadBack;
  }
  CopyStoredBlock(record, readBack);
  return StatusCode::OK;
}

}  // namespace

StatusCode KyvoDeviceInterface::SaveConfigParameters(const DeviceDescriptor& device, const ConfigByteArray& block,
                                                     ConfigByteArray& readBack) {
  readBack.length = 0;
  // A longer block would not fit one message; it is refused before anything is sent.
  if (block.length > kMaxWriteBlock) return StatusCode::InvalidParamValue;
  OperationFrame op(*this);
  if (!op.Entered()) return op.Status();
  ResetEnumerationPacing();
  if (op.Bind(device, kServicePeriodUs) != StatusCode::OK) return op.Status();
  if ((op.Record()->descriptor.replyFlags & rf::kConfigBlocks) == 0) return StatusCode::FeatureNotSupported;
  if (op.Prepare() != StatusCode::OK) return op.Status();
  return op.Answer(WriteConfigBlock(op.Task(), block, readBack));
}

StatusCode KyvoDeviceInterface::GetConfigParameters(const DeviceDescriptor& device, ConfigByteArray& block) {
  if (busy_.load() != 0) return StatusCode::TaskIsBusy;
  {
    // Two reads within a second make way for themselves; a third waits its turn behind the
    // enumeration, so a client that reads in a loop cannot starve the device list.
    std::lock_guard<std::mutex> lock(configReads_.mutex);
    const int64_t now = SteadyNowNs();
    if (configReads_.fill == 2) {
      const int64_t oldest = configReads_.times[configReads_.readIndex];
      configReads_.readIndex = (configReads_.readIndex + 1) % 2;
      configReads_.times[configReads_.writeIndex] = now;
      configReads_.writeIndex = (configReads_.writeIndex + 1) % 2;
      if (now - oldest > kReadRateWindowNs) yieldRequest_.store(true);
    } else {
      configReads_.times[configReads_.writeIndex] = now;
      configReads_.writeIndex = (configReads_.writeIndex + 1) % 2;
      ++configReads_.fill;
      yieldRequest_.store(true);
    }
  }
  OperationFrame op(*this, false);
  if (!op.Entered()) return op.Status();
  block.length = 0;
  if (op.Open(device, kServicePeriodUs) != StatusCode::OK) return op.Status();
  DeviceRecord& record = *op.Record();
  const DeviceDescriptor& d = record.descriptor;
  if ((d.replyFlags & rf::kConfigBlocks) != 0) {
    const StatusCode read = RequestConfigBlock(op.Task());
    if ((d.replyFlags & rf::kConfigData) != 0) {
      platform::LogPrintf(32, "config", "Configs read: %s", d.displayName);
    } else {
      platform::LogPrintf(16, "config", "Configs read failed: %s", d.displayName);
    }
    // A read cut short by the server's stop is no sign of a device without configurations.
    if (read != StatusCode::OK) return op.Answer(StatusCode::NoConfigs);
  }
  if (record.configBlock->ValidLength() == 0) return StatusCode::NoConfigs;
  CopyStoredBlock(record, block);
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics
