// The firmware update of one device: the file check, the flashing sequence, the sector
// transfer and the progress the desktop tool polls meanwhile.
#include <chrono>
#include <cstring>

#include "diagnostics/devices/device_codes.h"
#include "diagnostics/devices/firmware_flasher.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/devices/operation_frame.h"
#include "diagnostics/devices/reply_flags.h"
#include "platform/can/canbus_exports.h"

namespace kyvo::vireon::diagnostics {

namespace {

namespace rf = reply_flags;

constexpr int32_t kUpdateServicePeriodUs = 100;

constexpr uint8_t kEnterBootloader = 0xB9;
constexpr uint8_t kStatusRequest = 0xBB;
constexpr uint8_t kVersionQuery = 0xB5;
constexpr uint8_t kRunApplication = 0xB8;
constexpr uint8_t kErase = 0xB7;
constexpr uint8_t kSector = 0xB1;
constexpr uint8_t kChunk = 0xCC;
constexpr uint8_t kSectorEnd = 0xCD;
// Payload bytes per chunk. SendSectorChunked writes the length into one header byte, so this must
// stay at 255 or below; with the five header bytes a chunk message is at most 115 bytes long.
constexpr uint32_t kMaxChunk = 110;
// Upper bound that SendSector puts on the attempts its caller asks for.
constexpr uint32_t kMaxAttempts = 10;
constexpr uint16_t kShortWaitMs = 20;
constexpr uint16_t kVersionWaitMs = 200;
constexpr uint16_t kEraseWaitMs = 8000;
constexpr uint16_t kSectorWaitMs = 1000;
constexpr auto kChunkRetryPause = std::chrono::milliseconds(2000);
constexpr auto kRunRepeatPause = std::chrono::milliseconds(100);
constexpr int kRunRepeats = 10;
constexpr auto kAttachedSettle = std::chrono::milliseconds(300);
constexpr auto kRebindSettle = std::chrono::milliseconds(10);
// Further restarts awaited after the first one, so this model may be followed through up to four
// in a row.
constexpr int kRotalisExtraReattaches = 3;
constexpr uint32_t kRotalisSectorAttempts = 6;

// Raw bootloader frames of the quiet-mode models.
constexpr uint32_t kQuietEnterIds[] = {0x0104F93F, 0x0204F93F, 0x1504F93F, 0x1604F93F};
constexpr uint32_t kQuietRunId = 0x0004F93F;
constexpr uint8_t kQuietEnter[8] = {0x01, 0xB9, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
constexpr uint8_t kQuietRun[8] = {0x01, 0xB8, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
// With the 10 ms pause, one burst takes about 50 ms, and the four enter ids together about 200 ms.
constexpr int kQuietRepeats = 5;
constexpr auto kQuietPause = std::chrono::milliseconds(10);

// Every frame goes, also once the update is cancelled: the pauses between them end at the stop.
void SendQuietFrames(const DeviceDescriptor& device, uint32_t id, const uint8_t (&data)[8],
                     const threading::ManualEvent& cancel) {
  for (int i = 0; i < kQuietRepeats; ++i) {
    (void)platform::can::CANbus_SendFrame(id, data, sizeof data, device.busName, false);
    (void)cancel.WaitForSignal(static_cast<int>(kQuietPause.count()));
  }
}

// Most significant byte first: 0x00012C00 is written as 00 01 2C 00.
void PutBigEndian32(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

// Sends a message whose failure gets one more try after a pause.
StatusCode SendWithRetry(DevIsoTask& task, const uint8_t* data, uint32_t length) {
  if (task.Send(data, length, false, rf::kSectorAccepted, kSectorWaitMs, true) == StatusCode::OK) return StatusCode::OK;
  // A pause cut short means the update was cancelled, so the second try is dropped. Otherwise a
  // message that stays unanswered costs about 4 s: two answer waits of 1000 ms and this pause of
  // 2000 ms.
  if (!task.Pause(static_cast<int>(kChunkRetryPause.count()))) return StatusCode::AppIsTerminating;
  return task.Send(data, length, false, rf::kSectorAccepted, kSectorWaitMs, true) == StatusCode::OK
             ? StatusCode::OK
             : StatusCode::CouldNotSendFlash;
}

// Releases the dynamic-id server's hold and sends the quiet end frames on every way out.
class FlashScope {
 public:
  // The device and the cancel event are kept by reference and must outlive the scope. The server
  // may be null, in which case no hold is taken and none is given back.
  FlashScope(DynIdServer* server, const DeviceDescriptor& device, bool quiet, const threading::ManualEvent& cancel)
      : server_(server), device_(device), quiet_(quiet), cancel_(cancel) {
    if (server_ != nullptr) server_->Hold();
  }
  ~FlashScope() {
    // The end frames go out while the hold is still in place; the server is released only after
    // them.
    if (quiet_) SendQuietFrames(device_, kQuietRunId, kQuietRun, cancel_);
    if (server_ != nullptr) server_->Release();
  }
  FlashScope(const FlashScope&) = delete;
  FlashScope& operator=(const FlashScope&) = delete;

 private:
  DynIdServer* server_;
  const DeviceDescriptor& device_;
  bool quiet_;
  const threading::ManualEvent& cancel_;
};

// Releases the update's claim when UpdateFirmware returns.
class UpdateClaim {
 public:
  // The exchange tests and sets the flag in one step, so of two callers arriving together exactly
  // one finds it false and becomes the owner.
  explicit UpdateClaim(std::atomic<bool>& claimed) : claimed_(claimed) {
    bool expected = false;
    owned_ = claimed_.compare_exchange_strong(expected, true);
  }
  ~UpdateClaim() {
    // Only the owner clears the flag. If a refused update cleared it too, a third one could enter
    // while the first is still flashing.
    if (owned_) claimed_.store(false);
  }
  UpdateClaim(const UpdateClaim&) = delete;
  UpdateClaim& operator=(const UpdateClaim&) = delete;
  bool Owned() const { return owned_; }

 private:
  std::atomic<bool>& claimed_;
  bool owned_ = false;
};

}  // namespace

// The comparison includes the literal's terminator, so a longer name that merely begins this way
// does not match. The field size bounds the read if the field has no terminator.
bool IsRotalisRevH(const DeviceDescriptor& device) {
  return std::strncmp(device.modelName, "Rotalis vers. H", sizeof device.modelName) == 0;
}

// Both texts must match exactly; the same model with another manufacture date goes through the
// normal sequence without quiet frames.
bool IsEarlyOstrel2(const DeviceDescriptor& device) {
  return std::strncmp(device.modelName, "Ostrel 2", sizeof device.modelName) == 0 &&
         std::strncmp(device.manufactureDate, "Sept 26, 2022", sizeof device.manufactureDate) == 0;
}

// Sends one sector, whole or in chunks, and repeats all of it until one attempt succeeds or the
// attempts run out. The caller's buffer is reused for each message and must hold kSectorBufferSize
// bytes.
StatusCode DevIsoTask::SendSector(uint8_t* buffer, uint32_t address, const uint8_t* data, uint32_t size,
                                  uint32_t attempts) {
  // The five extra bytes are the command and the 32-bit address that go in front of the data.
  if (buffer == nullptr || data == nullptr || size + 5 > kSectorBufferSize) return StatusCode::CouldNotSendFlash;
  // Brings the count into 1 to 10: 0 becomes 1 and 25 becomes 10, so at least one attempt is made.
  attempts = attempts == 0 ? 1 : std::min(attempts, kMaxAttempts);
  StatusCode status = StatusCode::CouldNotSendFlash;
  for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
    // A device reached through another one gets the sector in chunks. A failed attempt starts
    // again at offset 0, on top of the retry that each chunk message already has.
    if (descriptor_ != nullptr && (descriptor_->replyFlags & rf::kReachedThroughOther) != 0) {
      status = SendSectorChunked(buffer, address, data, size);
      if (status == StatusCode::OK) return status;
      continue;
    }
    buffer[0] = kSector;
    PutBigEndian32(buffer + 1, address);
    std::memcpy(buffer + 5, data, size);
    status = Send(buffer, size + 5, false, rf::kSectorAccepted, kSectorWaitMs, true) == StatusCode::OK
                 ? StatusCode::OK
                 : StatusCode::CouldNotSendFlash;
    if (status == StatusCode::OK) return status;
  }
  return status;
}

// Splits the sector into chunks and closes it with an end message. For example, 256 bytes go as
// 110, 110 and 36 bytes at offsets 0, 110 and 220, followed by the end message. The first message
// that fails twice ends the attempt.
StatusCode DevIsoTask::SendSectorChunked(uint8_t* buffer, uint32_t address, const uint8_t* data, uint32_t size) {
  if (buffer == nullptr || data == nullptr) return StatusCode::CouldNotSendFlash;
  for (uint32_t offset = 0; offset < size;) {
    const uint32_t n = std::min(size - offset, kMaxChunk);
    buffer[0] = kChunk;
    // The offset within the sector travels as 16 bits, high byte first: 330 is sent as 01 4A. A
    // sector must therefore not exceed 65536 bytes.
    buffer[1] = static_cast<uint8_t>(offset >> 8);
    buffer[2] = static_cast<uint8_t>(offset);
    buffer[3] = 0x00;
    buffer[4] = static_cast<uint8_t>(n);
    std::memcpy(buffer + 5, data + offset, n);
    if (SendWithRetry(*this, buffer, n + 5) != StatusCode::OK) return StatusCode::CouldNotSendFlash;
    offset += n;
  }
  // The chunks carry offsets only; the sector's address is sent just here, once every chunk has
  // been accepted.
  buffer[0] = kSectorEnd;
  PutBigEndian32(buffer + 1, address);
  return SendWithRetry(*this, buffer, 5);
}

// Follows the device across a restart by taking its new dynamic address from the server and
// binding the task to it. The caller must have armed the reattach before sending the command that
// causes the restart. With `skip`, address and transport stay as they are.
StatusCode FirmwareFlasher::WaitForReattach(const DeviceDescriptor& caller, DevIsoTask& task, bool skip) {
  if (skip) return StatusCode::OK;
  DeviceDescriptor* d = task.Descriptor();
  if (d == nullptr) return StatusCode::DidNotGetDhcp;
  // No new dynamic address is awaited for a device reached through another one; a fixed 300 ms
  // pause stands in for the wait.
  if ((d->replyFlags & rf::kReachedThroughOther) != 0) {
    return task.Pause(static_cast<int>(kAttachedSettle.count())) ? StatusCode::OK : StatusCode::AppIsTerminating;
  }
  uint32_t code = 0;
  if (backEnd_.WaitReattach(caller.busName, kReattachMs, code, &cancel_) != 0) {
    // The wait gives the same result for a timeout and for a cancel, so the event is looked at
    // again to tell them apart.
    return Cancelled() ? StatusCode::AppIsTerminating : StatusCode::DidNotGetDhcp;
  }
  // The server answers in its own address class; a current-generation device is reached on
  // the class of its key.
  d->address = codes::ClassOf(d->key) == codes::kCurrentKey ? codes::WithClassIndex(code, codes::kCurrentAddress)
                                                             : code;
  // The new address is already in the record when the transport is bound again; messages after
  // this point are meant for the restarted device.
  backEnd_.BindTransport(task, -1);
  return task.Pause(static_cast<int>(kRebindSettle.count())) ? StatusCode::OK : StatusCode::AppIsTerminating;
}

// Wraps the steps in a FlashScope, so each early return in FlashSteps still sends the quiet end
// frames and releases the server.
StatusCode FirmwareFlasher::Flash(const DeviceDescriptor& caller, DevIsoTask& task, QfwFile& file, bool skipReattach) {
  const bool quiet = IsRotalisRevH(caller) || IsEarlyOstrel2(caller);
  FlashScope scope(backEnd_.FindDynIdServer(caller.busName), caller, quiet, cancel_);
  return FlashSteps(caller, task, file, skipReattach);
}

// Works on the live record: replies set bits in its replyFlags while the task waits, which is why
// bits are cleared before a query and read after it. Each step has its own failure status, and the
// cancel is checked between steps.
StatusCode FirmwareFlasher::FlashSteps(const DeviceDescriptor& caller, DevIsoTask& task, QfwFile& file,
                                       bool skipReattach) {
  DeviceRecord& record = *task.Record();
  DeviceDescriptor& d = record.descriptor;
  const std::string bus = caller.busName;
  const bool rotalisH = IsRotalisRevH(caller);
  const bool quiet = rotalisH || IsEarlyOstrel2(caller);

  backEnd_.SetFirmwareUpdateProgress(4);
  // Arming comes before the command, because the device could be back before WaitForReattach
  // begins to wait.
  backEnd_.ArmReattach(bus, codes::ServerKey(d.key));
  if (task.SendByte(kEnterBootloader, rf::kBootloaderEntered, kShortWaitMs, true) != StatusCode::OK) {
    return StatusCode::CouldNotEnterBl;
  }
  if (Cancelled()) return StatusCode::AppIsTerminating;
  if (const StatusCode s = WaitForReattach(caller, task, skipReattach); s != StatusCode::OK) return s;
  if (Cancelled()) return StatusCode::AppIsTerminating;
  if (rotalisH) {
    // This revision restarts more than once on its way into the bootloader.
    for (int i = 0; i < kRotalisExtraReattaches; ++i) {
      backEnd_.ArmReattach(bus, codes::ServerKey(d.key));
      // A restart that does not come ends the loop without failing the update; the status request
      // below decides whether the bootloader is running.
      if (WaitForReattach(caller, task, skipReattach) != StatusCode::OK) break;
    }
  }

  backEnd_.SetFirmwareUpdateProgress(6);
  // Cleared first so that a bit left from an earlier reply is not taken for the new answer. If the
  // reply sets it again, the device is still running its application and must not be erased.
  d.replyFlags &= ~rf::kApplicationRunning;
  if (task.SendByte(kStatusRequest, rf::kStatus, kShortWaitMs, true) != StatusCode::OK ||
      (d.replyFlags & rf::kApplicationRunning) != 0) {
    return StatusCode::CouldNotConfirmBl;
  }
  if (Cancelled()) return StatusCode::AppIsTerminating;

  // The result of the query is ignored on purpose: if no minimum version is reported, the check is
  // skipped and the update goes on.
  d.replyFlags &= ~(rf::kBootloaderAnswer | rf::kApplicationPresent | rf::kMinimumAppVersion);
  (void)task.SendByte(kVersionQuery, rf::kBootloaderAnswer, kVersionWaitMs, true);
  if ((d.replyFlags & rf::kMinimumAppVersion) != 0) {
    // Major in the high byte makes the versions comparable as numbers: minimum 2.5 is 0x0205, so a
    // file with 0x0204 is refused.
    const uint16_t minimum = static_cast<uint16_t>(record.minimumAppMajor << 8 | record.minimumAppMinor);
    const uint16_t version = file.GetAppVersion();
    // 0xFFFF is the largest 16-bit value and would pass the comparison, so it is refused
    // separately.
    if (version < minimum || version == 0xFFFF) {
      constexpr uint32_t kValidApplication = rf::kBootloaderAnswer | rf::kApplicationPresent;
      if ((d.replyFlags & kValidApplication) == kValidApplication) {
        // The device keeps the application it holds.
        backEnd_.ClearCycleDone(bus);
        (void)task.SendByte(kRunApplication, rf::kRunApplication, kShortWaitMs, true);
      }
      // This return comes before the erase, so the application in the device is untouched.
      return StatusCode::AppTooOld;
    }
  }

  if (Cancelled()) return StatusCode::AppIsTerminating;
  if (quiet) {
    for (const uint32_t id : kQuietEnterIds) SendQuietFrames(caller, id, kQuietEnter, cancel_);
  }
  backEnd_.SetFirmwareUpdateProgress(8);
  // From here until the last sector is accepted, a failure or a cancel leaves the device without a
  // complete application.
  if (task.SendByte(kErase, rf::kEraseFinished, kEraseWaitMs, true) != StatusCode::OK) return StatusCode::CouldNotErase;
  if (Cancelled()) return StatusCode::AppIsTerminating;

  backEnd_.SetFirmwareUpdateProgress(10);
  std::vector<uint8_t> buffer(DevIsoTask::kSectorBufferSize);
  const uint32_t attempts = rotalisH ? kRotalisSectorAttempts : 1;
  uint32_t handedOut = 0;
  // Two limits end the loop: the file's sector count and a negative address from the file.
  for (QfwFile::Sector sector = file.FirstSector(); handedOut < file.GetSectorCount() && sector.address >= 0;
       sector = file.NextSector()) {
    ++handedOut;
    if (Cancelled()) return StatusCode::AppIsTerminating;
    const StatusCode sent = task.SendSector(buffer.data(), static_cast<uint32_t>(sector.address), sector.data,
                                            file.GetSectorDataSize(), attempts);
    if (sent != StatusCode::OK) return sent;
    const uint32_t percent = file.GetPercentDone();
    // Only 11 to 89 are shown, so a small early percentage such as 5 cannot pull the progress back
    // below the 10 already set.
    if (percent > 10 && percent < 90) backEnd_.SetFirmwareUpdateProgress(static_cast<int32_t>(percent));
  }

  backEnd_.SetFirmwareUpdateProgress(93);
  // Unlike the first version query, this one also names the application-present bit in the
  // expected answer, and its failure ends the update.
  if (task.SendByte(kVersionQuery, rf::kBootloaderAnswer | rf::kApplicationPresent, kVersionWaitMs, true) !=
      StatusCode::OK) {
    return StatusCode::CouldNotValidate;
  }

  backEnd_.SetFirmwareUpdateProgress(96);
  // Starting the application restarts the device once more, so the server is armed again before
  // the command goes out.
  backEnd_.ArmReattach(bus, codes::ServerKey(d.key));
  if (task.SendByte(kRunApplication, rf::kRunApplication, kShortWaitMs, true) != StatusCode::OK) {
    return StatusCode::CouldNotRunApp;
  }
  backEnd_.SetFirmwareUpdateProgress(97);
  // The repeats take about one second and their results are ignored. The 3000 ms of the reattach
  // wait begin only after them.
  for (int i = 0; i < kRunRepeats; ++i) {
    if (!task.Pause(static_cast<int>(kRunRepeatPause.count()))) return StatusCode::AppIsTerminating;
    (void)task.SendByte(kRunApplication, rf::kRunApplication, kShortWaitMs, false);
  }

  if (Cancelled()) return StatusCode::AppIsTerminating;
  // skipReattach is not used here: even a device that was in its bootloader from the beginning
  // restarts when its application starts.
  if (const StatusCode s = WaitForReattach(caller, task, false); s != StatusCode::OK) return s;
  if (Cancelled()) return StatusCode::AppIsTerminating;

  backEnd_.SetFirmwareUpdateProgress(99);
  d.replyFlags &= ~(rf::kStatus | rf::kApplicationRunning);
  if (task.SendByte(kStatusRequest, rf::kStatus, kShortWaitMs, true) != StatusCode::OK) {
    // This revision passes without a status answer. If it does answer, the running bit is still
    // required below.
    return rotalisH ? StatusCode::OK : StatusCode::CouldNotValidate;
  }
  return (d.replyFlags & rf::kApplicationRunning) != 0 ? StatusCode::OK : StatusCode::CouldNotRunApp;
}

// Needs a task with a bound descriptor, which is read without a null check. The cancel event is
// attached to the task only for the duration of this call.
StatusCode FirmwareFlasher::Run(const DeviceDescriptor& caller, DevIsoTask& task, QfwFile& file) {
  backEnd_.SetFirmwareUpdateProgress(3);
  // Every wait of the task ends at the cancel: an update never holds the server's stop up.
  task.SetCancel(&cancel_);
  // A device that does not run its application is in its bootloader already and will not
  // restart when asked to enter it.
  const bool skipReattach = (task.Descriptor()->replyFlags & rf::kApplicationRunning) == 0;
  // An update cancelled before it starts sends the device no flashing command.
  StatusCode status = Cancelled() ? StatusCode::AppIsTerminating : Flash(caller, task, file, skipReattach);
  // A step that failed because the stop came (its wait ended early) says so, whatever step it was.
  if (status != StatusCode::OK && Cancelled()) status = StatusCode::AppIsTerminating;
  const std::string bus = caller.busName;
  // Requested after a failure as well, since the device may by then have restarted under another
  // dynamic address.
  backEnd_.RequestRediscover(bus, true);
  // Without this, a cycle that ended earlier would satisfy the wait below at once.
  backEnd_.ClearCycleDone(bus);
  // The device holds and runs the new application once Flash answered 0: a stop during the
  // rediscovery that follows leaves that answer as it is.
  if (!Cancelled()) (void)backEnd_.WaitCycleDone(bus, kRediscoverMs, &cancel_);
  task.SetCancel(nullptr);
  return status;
}

// Checks the claim, the device and the whole file before anything is sent for flashing. The
// returns before the bind leave errorText as the caller passed it; later ones clear it or fill it.
StatusCode KyvoDeviceInterface::UpdateFirmware(const DeviceDescriptor& device, const uint8_t* data, size_t size,
                                               std::string& errorText, const threading::ManualEvent& cancel) {
  if (busy_.load() != 0) return StatusCode::TaskIsBusy;
  // Two updates that passed the busy check together: the second is refused here, before it
  // waits for the device-list mutex and flashes the device again after the first.
  UpdateClaim claim(updateClaimed_);
  if (!claim.Owned()) return StatusCode::TaskIsBusy;
  OperationFrame op(*this);
  if (!op.Entered()) return op.Status();
  StatusCode status = op.Bind(device, kUpdateServicePeriodUs);
  if (status == StatusCode::OK) {
    QfwFile file;
    file.Open(data, size, static_cast<int>(op.Record()->productCode));
    status = file.GetStatus();
    // A file without sectors would leave the device erased in its bootloader.
    if (status == StatusCode::OK && file.GetSectorCount() == 0) status = StatusCode::InvalidQfwNoSects;
    if (status == StatusCode::OK) {
      // Set only once the file is accepted, so a refused file neither shows as busy nor resets the
      // polled progress.
      busy_.store(1);
      SetFirmwareUpdateProgress(0);
      status = op.Prepare();
      if (status == StatusCode::OK) {
        SetFirmwareUpdateProgress(2);
        status = FirmwareFlasher(*this, cancel).Run(device, op.Task(), file);
      }
    }
  }
  busy_.store(0);
  errorText.clear();
  if (status != StatusCode::OK) {
    // strnlen bounds the read of a display name that fills its field without a terminator. The
    // text has the form "name : status name".
    errorText = std::string(device.displayName, strnlen(device.displayName, sizeof device.displayName)) + " : " +
                status.GetName();
  }
  ResetEnumerationPacing();
  return status;
}

}  // namespace kyvo::vireon::diagnostics
