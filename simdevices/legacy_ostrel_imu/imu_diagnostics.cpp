// The legacy IMU's diagnostic request service: the transfer endpoints it opens for its number
// (and for a confirmed new number) and the answers to the requests a tool sends over them.
#include <algorithm>
#include <cstring>

#include "imu_firmware.h"
#include "legacy_firmware/host_hooks.h"

namespace kyvo::simdevices::ostrelimu {
namespace {

constexpr uint8_t kNegative = 0x7F;
constexpr uint16_t kBlockLength = 1536;
constexpr uint16_t kDelayedCountdown = 100;

void Answer(SimDeviceState& s, uint16_t length) {
  // An answer the endpoint cannot take is lost; the service does not retry.
  (void)s.endpoints.Send(s.responseBuffer.data(), length, s.diagnostics.requestTxId, s.tx);
}

void Negative(SimDeviceState& s, uint8_t service, uint8_t code) {
  s.responseBuffer[0] = kNegative;
  s.responseBuffer[1] = service;
  s.responseBuffer[2] = code;
  Answer(s, 3);
}

void OneByte(SimDeviceState& s, uint8_t value) {
  s.responseBuffer[0] = value;
  Answer(s, 1);
}

// 0xFE or 0x00 followed by response bytes 2 to 1537: the flash read hook fills nothing on
// the host, so the answer shows what the buffer holds. Source and destination overlap.
void ReadBlock(SimDeviceState& s, uint8_t first) {
  legacy::host_hooks::FlashRead(0, s.responseBuffer.data() + 2, kBlockLength);
  std::memmove(s.responseBuffer.data() + 1, s.responseBuffer.data() + 2, kBlockLength);
  s.responseBuffer[0] = first;
  Answer(s, kBlockLength + 1);
}

void WriteBlock(SimDeviceState& s, uint8_t service, const uint8_t* request, uint16_t length, uint8_t answer) {
  if (length <= kBlockLength) {
    Negative(s, service, 0xF6);
    return;
  }
  std::memcpy(s.responseBuffer.data(), request + 1, kBlockLength);
  legacy::host_hooks::FlashErase(0, kBlockLength);
  legacy::host_hooks::FlashProgram(0, s.responseBuffer.data(), kBlockLength);
  OneByte(s, answer);
}

void WriteShortBlock(SimDeviceState& s, const uint8_t* request, uint16_t length) {
  if (length > kTransferBufferSize) {
    Negative(s, 0xC2, 0xF5);
    return;
  }
  uint8_t* out = s.responseBuffer.data();
  const uint16_t copied = static_cast<uint16_t>(length - 1);
  std::memmove(out, request + 1, copied);
  std::fill(out + copied, out + kBlockLength, uint8_t{0xFF});
  // Marker and check word in the host's byte order, as the stored-block check reads them.
  out[0] = static_cast<uint8_t>(legacy::host_hooks::kStoredBlockMarker & 0xFF);
  out[1] = static_cast<uint8_t>(legacy::host_hooks::kStoredBlockMarker >> 8);
  const uint16_t check = legacy::host_hooks::BlockChecksum(out, kBlockLength);
  out[1534] = static_cast<uint8_t>(check & 0xFF);
  out[1535] = static_cast<uint8_t>(check >> 8);
  legacy::host_hooks::FlashErase(0, kBlockLength);
  legacy::host_hooks::FlashProgram(0, out, kBlockLength);
  OneByte(s, 0x02);
}

void SetNumber(SimDeviceState& s, const uint8_t* request, uint16_t length) {
  if (length == 1) return Negative(s, 0xBD, 0x0A);
  const uint8_t sub = request[1];
  if (sub < 3) return Negative(s, 0xBD, 0x11);
  if (sub > 3) return Negative(s, 0xBD, 0x03);
  if (length <= 3) return Negative(s, 0xBD, 0x05);
  if (request[2] > 62) return Negative(s, 0xBD, 0x01);
  // Recorded only: the hardware state that would let it go ahead never comes on the host.
  s.diagnostics.pendingNumber = request[2];
  s.diagnostics.pendingCountdown = static_cast<uint16_t>(std::min<uint8_t>(request[3], 30) * 1000);
  OneByte(s, 0xFD);
}

void FaultCommand(SimDeviceState& s, const uint8_t* request, uint16_t length) {
  if (length < 2) return Negative(s, 0xC5, 0xF6);
  switch (request[1]) {
    case 0:
      ImuFaults::ClearSticky(s);
      [[fallthrough]];
    case 1:
      s.responseBuffer[0] = 0x05;
      s.responseBuffer[1] = request[1];
      Answer(s, 2);
      return;
    case 2:
    case 3:
      return Negative(s, 0xC5, 0xFF);
    default:
      return Negative(s, 0xC5, 0x03);
  }
}

void Serve(SimDeviceState& s) {
  const uint8_t* request = nullptr;
  const uint16_t length = s.endpoints.Request(&request);
  if (length == 0 || request == nullptr) return;
  const uint8_t service = request[0];
  uint8_t* out = s.responseBuffer.data();
  switch (service) {
    case 0x11:
    case 0xBC:
      OneByte(s, static_cast<uint8_t>(service + 0x40));
      s.diagnostics.delayedCountdown = kDelayedCountdown;
      s.diagnostics.delayedAction = 1;
      break;
    case 0x3E: {
      const uint16_t channel = static_cast<uint16_t>(0xFC40 + (s.deviceNumber & 0x3F));
      out[0] = 0x7E;
      out[1] = kDeviceType;
      out[2] = legacy::kManufacturer;
      out[3] = static_cast<uint8_t>(channel >> 8);
      out[4] = static_cast<uint8_t>(channel & 0xFF);
      out[5] = s.renumber.state == legacy::IdHandshake::kGranted ? static_cast<uint8_t>(s.renumber.claimedId & 0xFF)
                                                                 : 0xFF;
      Answer(s, 6);
      break;
    }
    case 0xB0: {
      out[0] = 0xF0;
      const uint16_t version = VersionWord();
      out[1] = static_cast<uint8_t>(version & 0xFF);
      out[2] = static_cast<uint8_t>(version >> 8);
      std::memcpy(out + 3, IdentityRecord(), 20);
      Answer(s, 23);
      break;
    }
    case 0xB5:
      out[0] = 0xF5;
      out[1] = 0x01;
      Answer(s, 2);
      break;
    case 0xB8:
      OneByte(s, 0xF8);
      break;
    case 0xB9:
      OneByte(s, 0xF9);
      s.diagnostics.delayedCountdown = kDelayedCountdown;
      s.diagnostics.delayedAction = 2;
      break;
    case 0xBB: {
      const uint8_t answer[6] = {0xFB, 0x01, 0x60, 0x00, 0x00, 0x00};
      std::memcpy(out, answer, sizeof answer);
      Answer(s, 6);
      break;
    }
    case 0xBD:
      SetNumber(s, request, length);
      break;
    case 0xBE:
      ReadBlock(s, 0xFE);
      break;
    case 0xBF:
      WriteBlock(s, service, request, length, 0xFF);
      break;
    case 0xC0:
      ReadBlock(s, 0x00);
      break;
    case 0xC1:
      WriteBlock(s, service, request, length, 0x01);
      break;
    case 0xC2:
      WriteShortBlock(s, request, length);
      break;
    case 0xC3:
    case 0xC4:
      Negative(s, service, 0xFF);
      break;
    case 0xC5:
      FaultCommand(s, request, length);
      break;
    default:
      Negative(s, service, 0x11);
      break;
  }
}

void OnDeviceNumberChanged(SimDeviceState& s) {
  ImuFirmware::SetUpEndpoints(s);
  ImuFirmware::SetDeviceNumber(s, s.deviceNumber);
}

}  // namespace

void ImuFirmware::SetUpEndpoints(SimDeviceState& s) {
  legacy::OpenDiagnosticChannels(s.endpoints, kDeviceType, s.deviceNumber, s.renumber.ClaimedNumber(),
                                 s.renumber.state == legacy::IdHandshake::kGranted, s.transferBuffer.data(),
                                 static_cast<uint16_t>(s.transferBuffer.size()));
}

namespace ImuDiagnostics {

void Init(SimDeviceState& s) {
  s.responseBuffer.fill(0);
  s.diagnostics = ImuDiagnosticState{};
  // The number change it carries out never comes on the host (see SetNumber).
  s.diagnostics.numberChangeAction = &OnDeviceNumberChanged;
}

void Dispatch(SimDeviceState& s) {
  const legacy::TransferFilter* filter = s.endpoints.MatchedFilter();
  if (filter == nullptr) return;
  s.diagnostics.requestTxId = filter->responseId;
  // The second channel (firmware update) is not served.
  if ((s.diagnostics.requestTxId & 0xF800u) == 0xF000u) return;
  // A request that arrives while the previous answer is still going out is dropped: building
  // its answer would overwrite the bytes still being sent.
  if (s.endpoints.Sending()) return;
  Serve(s);
}

void Countdowns(SimDeviceState& s, uint16_t dtMs) {
  ImuDiagnosticState& d = s.diagnostics;
  // Counted in milliseconds, not updates: an update of several (an engine step that merged
  // milliseconds) counts them all, and a delayed action still runs once its time is up.
  if (d.delayedCountdown != 0) {
    d.delayedCountdown = static_cast<uint16_t>(d.delayedCountdown - std::min(d.delayedCountdown, dtMs));
    if (d.delayedCountdown == 0) {
      if (d.delayedAction == 1) legacy::host_hooks::DelayedResetAction();
      if (d.delayedAction == 2) legacy::host_hooks::DelayedBootloaderAction();
    }
  }
  d.pendingCountdown = static_cast<uint16_t>(d.pendingCountdown - std::min(d.pendingCountdown, dtMs));
}

}  // namespace ImuDiagnostics

}  // namespace kyvo::simdevices::ostrelimu
