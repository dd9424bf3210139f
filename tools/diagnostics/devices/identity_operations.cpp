// The device operations that identify and set up one device: blink, renumber, rename,
// factory default and the calibration start of a legacy IMU.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/devices/device_codes.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/devices/operation_frame.h"
#include "diagnostics/devices/reply_flags.h"
#include "platform/can/canbus_exports.h"
#include "platform/string_util.h"
#include "platform/text_log.h"

namespace kyvo::vireon::diagnostics {

namespace {

namespace rf = reply_flags;

constexpr uint8_t kIdCommand = 0xBD;
constexpr uint8_t kIdentityCommand = 0xC5;
constexpr uint8_t kBlink = 0x00;
constexpr uint8_t kFactoryDefault = 0x01;
constexpr uint8_t kSetName = 0xC7;
constexpr uint8_t kReadName = 0xC8;
constexpr uint8_t kConfirmId = 0x02;

constexpr size_t kMaxNameBytes = 197;
constexpr auto kRenumberSettle = std::chrono::milliseconds(333);

// Raw frames of the devices that blink or calibrate without a diagnostic message; the device
// number goes into bits 0 to 5.
constexpr uint32_t kPneumaticsType = 0x09040000;
constexpr uint32_t kPowerDistributionType = 0x08040000;
constexpr uint32_t kImuType = 0x15040000;
constexpr uint32_t kPneumaticsBlinkId = 0x09041C40;
constexpr uint8_t kPneumaticsBlink[] = {0x00, 0x00, 0x00, 0x80};
constexpr uint32_t kPowerDistributionBlinkId = 0x08041C00;
constexpr uint8_t kPowerDistributionBlink[] = {0x80};
constexpr uint32_t kImuBlinkId = 0x15042840;
constexpr uint8_t kImuBlink[] = {0x80};
constexpr uint32_t kImuCalibrationId = 0x15042C80;
constexpr uint32_t kRibbonImuCalibrationId = 0x02042C80;
constexpr uint8_t kCalibration[] = {0x0A, 0x50, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};

StatusCode SendRawFrame(uint32_t id, const uint8_t* data, uint8_t length, const char* bus) {
  return platform::can::CANbus_SendFrame(id, data, length, bus, false) == StatusCode::OK
             ? StatusCode::OK
             : StatusCode::CouldNotSendCanFrame;
}

StatusCode SendBlinkRequest(const DeviceDescriptor& d, DevIsoTask& task) {
  const uint8_t mode = (d.replyFlags & rf::kBlinkIdCommand) != 0 ? 0x03 : 0x00;
  const uint8_t identify[] = {kIdCommand, mode, static_cast<uint8_t>(d.key & codes::kNumberMask), 0x03};
  if (task.Send(identify, sizeof identify, false, rf::kIdCommand, 50, true) != StatusCode::OK) {
    return StatusCode::CouldNotReqSetId;
  }
  const uint32_t number = d.key & codes::kNumberMask;
  bool isoBlink = true;
  switch (d.key & 0xFFFF0000u) {
    case kPneumaticsType:
      return SendRawFrame(kPneumaticsBlinkId | number, kPneumaticsBlink, sizeof kPneumaticsBlink, d.busName);
    case kPowerDistributionType:
      return SendRawFrame(kPowerDistributionBlinkId | number, kPowerDistributionBlink, sizeof kPowerDistributionBlink,
                          d.busName);
    case kImuType:
      isoBlink = d.supportsDecoratedSelfTest != 0 ||
                 string_util::toLower(d.modelName).find("ostrel 2") != std::string::npos;
      break;
    default:
      break;
  }
  if (!isoBlink) return SendRawFrame(kImuBlinkId | number, kImuBlink, sizeof kImuBlink, d.busName);
  return task.SendBytePair(kIdentityCommand, kBlink, rf::kCommandAck, 50, true);
}

// Moves the record from its key k to the key with the new device number and returns k. A
// record already under the new key belonged to a device that held that number; the renumbered
// device takes its place.
uint32_t RekeyDeviceRecord(DeviceStore& store, DeviceDescriptor& d, uint32_t newId) {
  const uint32_t oldKey = d.key;
  const uint32_t newKey = (oldKey & ~0x3FFu) | newId;
  if (newKey == oldKey) return oldKey;
  DeviceStore::DeviceMap& devices = store.deviceMaps[d.busName];
  auto moving = devices.find(oldKey);
  if (moving == devices.end()) return oldKey;
  std::unique_ptr<DeviceRecord> record = std::move(moving->second);
  devices.erase(moving);
  auto& slot = devices[newKey];
  if (slot) {
    platform::LogPrintf(16, "diag", "Device ID %u on %s: the renumbered device replaces the record of %s",
                        static_cast<unsigned>(newId), d.busName, slot->descriptor.displayName);
  }
  slot = std::move(record);
  d.key = newKey;
  return oldKey;
}

// Renumbers the device of the bound transfer. The record, an attached device's record and the
// bus's dynamic-id server move to the new key before the confirmation, so the device's
// replies to it already find the record under its new number.
StatusCode RequestSetId(KyvoDeviceInterface& backEnd, DeviceDescriptor& caller, DevIsoTask& task, unsigned newId) {
  DeviceRecord& record = *task.Record();
  DeviceDescriptor& d = record.descriptor;
  const uint8_t setId[] = {kIdCommand, 0x00, static_cast<uint8_t>(newId), 0xFF};
  if (task.Send(setId, sizeof setId, false, rf::kIdCommand, 50, true) != StatusCode::OK &&
      task.Send(setId, sizeof setId, false, rf::kIdCommand, 50, true) != StatusCode::OK) {
    return StatusCode::CouldNotReqSetId;
  }
  const std::string bus = d.busName;
  const uint32_t oldKey = RekeyDeviceRecord(backEnd.Store(), d, newId);
  if (DeviceRecord* attached = backEnd.FindAttachedRecord(bus, oldKey)) {
    RekeyDeviceRecord(backEnd.Store(), attached->descriptor, newId);
  }
  backEnd.Rekey(bus, codes::ServerKey(oldKey), codes::ServerAddress(d.address), codes::ServerKey(d.key));
  // The settling wait ends at the server's stop: the device may or may not have taken its new
  // number, so it is looked for again, as when the confirmation does not come.
  if (!task.Pause(static_cast<int>(kRenumberSettle.count()))) {
    backEnd.RequestRediscover(bus, true);
    return StatusCode::AppIsTerminating;
  }
  if (task.SendBytePair(kIdCommand, kConfirmId, rf::kIdCommand, 200, true) != StatusCode::OK) {
    // The record has moved but the device may have kept its number: look again.
    backEnd.RequestRediscover(bus, true);
    return StatusCode::CouldNotConfirmId;
  }
  SetDisplayName(record);
  caller = d;
  return StatusCode::OK;
}

// Stores the name (at most 197 bytes) and, for a device that keeps one, reads it back.
StatusCode RequestSetName(DeviceDescriptor& caller, DevIsoTask& task, const char* name) {
  DeviceRecord& record = *task.Record();
  DeviceDescriptor& d = record.descriptor;
  const size_t n = strnlen(name, kMaxNameBytes);
  std::vector<uint8_t> message{kSetName, 0x00};
  if (n == 0) {
    message.insert(message.end(), {0x02, 0x00, 0x00});
  } else {
    message.push_back(static_cast<uint8_t>(n));
    message.insert(message.end(), name, name + n);
  }
  if (task.Send(message.data(), static_cast<uint32_t>(message.size()), false, rf::kNameStored, 80, true) !=
      StatusCode::OK) {
    return StatusCode::CouldNotReqSetDesc;
  }
  // The name is stored: a read-back that does not come is passed over, one the server's stop cut
  // short is answered as cut.
  StatusCode readBack = StatusCode::OK;
  if ((d.replyFlags & rf::kCustomName) != 0) {
    d.replyFlags &= ~rf::kNameText;
    record.nameText[0] = '\0';
    readBack = task.SendByte(kReadName, rf::kNameText, 200, true);
  }
  SetDisplayName(record);
  caller = d;
  return task.GaveUp() ? readBack : StatusCode(StatusCode::OK);
}

}  // namespace

StatusCode KyvoDeviceInterface::BlinkDevice(const DeviceDescriptor& device) {
  OperationFrame op(*this);
  if (op.Open(device, kServicePeriodUs) != StatusCode::OK) return op.Status();
  return op.Answer(SendBlinkRequest(*op.Task().Descriptor(), op.Task()));
}

StatusCode KyvoDeviceInterface::AssignDeviceID(DeviceDescriptor& device, unsigned newId) {
  OperationFrame op(*this);
  if (!op.Entered()) return op.Status();
  StatusCode status = StatusCode::OK;
  bool idShared = false;
  if (newId > KyvoDeviceInterface::kMaxNewId) {
    status = StatusCode::CouldNotReqSetId;
  } else if (op.Bind(device, kServicePeriodUs) != StatusCode::OK) {
    status = op.Status();
  } else if ((op.Record()->descriptor.replyFlags & rf::kReachedThroughOther) != 0) {
    status = StatusCode::GadgeteerDeviceNoSetId;
  } else if (op.Prepare(&idShared) != StatusCode::OK) {
    status = op.Status();
  } else {
    status = RequestSetId(*this, device, op.Task(), newId);
  }
  if (idShared) RequestInfoRefresh(device.busName, true);
  ResetEnumerationPacing();
  return op.Answer(status);
}

StatusCode KyvoDeviceInterface::SaveDeviceName(DeviceDescriptor& device, const char* name) {
  OperationFrame op(*this);
  if (!op.Entered()) return op.Status();
  StatusCode status = op.Open(device, kServicePeriodUs);
  if (status == StatusCode::OK) status = RequestSetName(device, op.Task(), name != nullptr ? name : "");
  ResetEnumerationPacing();
  return op.Answer(status);
}

StatusCode KyvoDeviceInterface::FactoryDefault(const DeviceDescriptor& device) {
  OperationFrame op(*this);
  if (op.Open(device, kServicePeriodUs) != StatusCode::OK) return op.Status();
  return op.Answer(
      op.Task().SendBytePair(kIdentityCommand, kFactoryDefault, rf::kCommandAck, 50, true) == StatusCode::OK
          ? StatusCode::OK
          : StatusCode::CouldNotReqFactoryDefault);
}

StatusCode KyvoDeviceInterface::EnterCalibration(const DeviceDescriptor& device) {
  OperationFrame op(*this);
  if (op.Find(device) != StatusCode::OK) return op.Status();
  const DeviceDescriptor& d = op.Record()->descriptor;
  const std::string model = string_util::toLower(d.modelName);
  if (model.size() < 6 || model.find("ostrel") == std::string::npos) return StatusCode::FeatureNotSupported;
  const uint32_t base = model.find("ribbon") != std::string::npos ? kRibbonImuCalibrationId : kImuCalibrationId;
  return SendRawFrame(base | (d.key & codes::kNumberMask), kCalibration, sizeof kCalibration, device.busName);
}

}  // namespace kyvo::vireon::diagnostics
