// The transport endpoint of the diagnostic channels and the services that answer the requests
// arriving over it: identification, keep-alive, resets, configuration records, stored blocks
// and texts, and the device-number change. Each request is answered at most once, on the
// channel it came in on; an answer the endpoint cannot take (still sending) is lost.
#include <algorithm>
#include <cstring>

#include "firmware_control.h"
#include "firmware_services.h"
#include "legacy_firmware/host_hooks.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

constexpr uint8_t kNegative = 0x7F;
constexpr uint16_t kBlockLength = 1536;
constexpr uint16_t kResetDelay = 100;
constexpr uint32_t kRecordReplyRoom = 1899;

legacy::TransferEndpoint& Endpoint() { return Current().isoTp.endpoint; }
DiagnosticContext& Context() { return Current().diagnostics; }

// Where this request's answer is built: the shared area, unless an earlier answer is still
// being sent from it (the new answer is then lost anyway).
uint8_t* AnswerArea() {
  DiagnosticContext& d = Context();
  return Endpoint().Sending() ? d.busyArea.data() : d.responseArea.data();
}

void Answer(const uint8_t* bytes, uint16_t length) {
  // A busy endpoint drops the answer; the service does not retry.
  (void)Endpoint().Send(bytes, length, Context().responseId, Current().tx);
}

void Negative(uint8_t sid, uint8_t code) {
  uint8_t* out = AnswerArea();
  out[0] = kNegative;
  out[1] = sid;
  out[2] = code;
  Answer(out, 3);
}

void Bytes(std::initializer_list<uint8_t> bytes) {
  uint8_t* out = AnswerArea();
  std::copy(bytes.begin(), bytes.end(), out);
  Answer(out, static_cast<uint16_t>(bytes.size()));
}

void DelayedReset(uint8_t answer, uint32_t kind) {
  Bytes({answer});
  Context().resetCountdown = kResetDelay;
  Context().resetKind = kind;
}

void KeepAlive(uint16_t length) {
  const SimDeviceState& s = Current();
  const bool granted = s.renumber.state == legacy::IdHandshake::kGranted;
  Bytes({0x7E, Variant().deviceType, legacy::kManufacturer, 0xFC, static_cast<uint8_t>(0x40 | (s.deviceNumber & 0x3F)),
         granted ? s.renumber.ClaimedNumber() : uint8_t{0xFF}});
  SetStatusFrameFormat(static_cast<uint8_t>(length & 0xFF));
}

void Version() {
  uint8_t* out = AnswerArea();
  const uint16_t version = FirmwareVersionWord();
  out[0] = 0xF0;
  out[1] = static_cast<uint8_t>(version & 0xFF);
  out[2] = static_cast<uint8_t>(version >> 8);
  std::memcpy(out + 3, BuildRecord(), 20);
  Answer(out, 23);
}

void NumberChange(const uint8_t* request, uint16_t length) {
  if (length == 1) return Negative(0xBD, 0x0A);
  if (request[1] < 3) return Negative(0xBD, 0x11);
  if (request[1] > 3) return Negative(0xBD, 0x03);
  if (length <= 3) return Negative(0xBD, 0x05);
  if (request[2] > 62) return Negative(0xBD, 0x01);
  DiagnosticContext& d = Context();
  d.pendingNumberDelay = static_cast<uint16_t>(std::min<uint8_t>(request[3], 30) * 1000);
  d.pendingNumberRequest = request[2];
  Bytes({0xFD});
}

// The device has no block store: a read answers with what the area holds after its first two
// bytes, left there by earlier answers.
void ReadBlock(uint8_t first) {
  uint8_t* out = AnswerArea();
  out[1] = first;
  Answer(out + 1, kBlockLength + 1);
}

void WriteBlock(uint8_t sid, const uint8_t* request, uint16_t length, uint8_t answer) {
  if (length <= kBlockLength) return Negative(sid, 0xF6);
  uint8_t* out = AnswerArea();
  std::memcpy(out, request + 1, kBlockLength);
  Bytes({answer});
}

void WriteShortBlock(const uint8_t* request, uint16_t length) {
  if (length > IsoTpEndpoint::kRequestSize) return Negative(0xC2, 0xF5);
  uint8_t* out = AnswerArea();
  const uint16_t copied = static_cast<uint16_t>(length - 1);
  std::memcpy(out, request + 1, copied);
  std::fill(out + copied, out + kBlockLength, uint8_t{0xFF});
  const uint16_t marker = legacy::host_hooks::kStoredBlockMarker;
  std::memcpy(out, &marker, sizeof marker);
  const uint16_t zero = 0;
  std::memcpy(out + 1534, &zero, sizeof zero);
  const uint16_t check = legacy::host_hooks::BlockChecksum(out, kBlockLength);
  std::memcpy(out + 1534, &check, sizeof check);
  Bytes({0x02});
}

using RecordService = int32_t (*)(const uint8_t*, uint32_t, uint8_t*, uint32_t&, uint32_t);

void Record(uint8_t sid, RecordService service, const uint8_t* request, uint16_t length) {
  uint8_t* out = AnswerArea();
  out[0] = static_cast<uint8_t>(sid + 0x40);
  uint32_t written = 0;
  const int32_t code = service(request, length, out + 1, written, kRecordReplyRoom);
  if (code != 0) return Negative(sid, static_cast<uint8_t>(code));
  Answer(out, static_cast<uint16_t>(1 + std::min<uint32_t>(written, kRecordReplyRoom)));
}

void WriteText(uint8_t sid, int which, const uint8_t* request, uint16_t length) {
  if (length <= 3) return Negative(sid, 0xF6);
  const uint32_t announced = static_cast<uint32_t>(request[1]) << 8 | request[2];
  // A text never reaches past the request that carries it.
  StoreText(which, request + 3, std::min<uint32_t>(announced, length - 3u));
  Bytes({static_cast<uint8_t>(sid + 0x40)});
}

void SendText(uint8_t answer, int which) {
  uint8_t* out = AnswerArea();
  const uint16_t n = ReadText(which, out + 3, SettingsBlock::kTextSize);
  out[0] = answer;
  out[1] = static_cast<uint8_t>(n >> 8);
  out[2] = static_cast<uint8_t>(n & 0xFF);
  Answer(out, static_cast<uint16_t>(3 + n));
}

void MainChannel(const uint8_t* request, uint16_t length) {
  const uint8_t sid = request[0];
  switch (sid) {
    case 0x11: return DelayedReset(0x51, 1);
    case 0xBC: return DelayedReset(0xFC, 1);
    case 0xB9: return DelayedReset(0xF9, 2);
    case 0x3E: return KeepAlive(length);
    case 0xB0: return Version();
    case 0xB5: return Bytes({0xF5, 0x01});
    case 0xB8: return Bytes({0xF8});
    case 0xBB: return Bytes({0xFB, 0x01, Variant().serviceBBCode, 0x00, 0x00, 0x00});
    case 0xBD: return NumberChange(request, length);
    case 0xBE: return ReadBlock(0xFE);
    case 0xC0: return ReadBlock(0x00);
    case 0xBF: return WriteBlock(sid, request, length, 0xFF);
    case 0xC1: return WriteBlock(sid, request, length, 0x01);
    case 0xC2: return WriteShortBlock(request, length);
    case 0xC3: return Record(sid, &ConfigRead, request, length);
    case 0xC4: return Record(sid, &ConfigWrite, request, length);
    case 0xC5:
      if (Endpoint().Sending()) return;  // not run at all while an answer is going out
      return Record(sid, &ConfigService, request, length);
    case 0xC7: return WriteText(sid, 0, request, length);
    case 0xC8: return SendText(0x08, 0);
    case 0xC9: return WriteText(sid, 1, request, length);
    case 0xCA: return SendText(0x0A, 1);
    default: return Negative(sid, 0x11);
  }
}

}  // namespace

void SetupIsoTpEndpoints() {
  SimDeviceState& s = Current();
  legacy::OpenDiagnosticChannels(s.isoTp.endpoint, Variant().deviceType, s.deviceNumber, s.renumber.ClaimedNumber(),
                                 s.renumber.state == legacy::IdHandshake::kGranted, s.isoTp.rxBuffer.data(),
                                 IsoTpEndpoint::kRequestSize);
}

void ServeEndpoint() { Endpoint().ServiceStep(Current().tx); }

void EndpointReceive(const legacy::FwRxRecord& record) { Endpoint().OnFrame(record.frame, (record.flags & 0x01) != 0); }

bool EndpointRequestComplete() { return Endpoint().RequestComplete(); }

void ReleaseEndpointRequest() { Endpoint().Release(); }

void EndpointTimers(uint16_t dtMs) { Endpoint().Advance(dtMs, Current().tx); }

void InitDiagnosticContext() { Context() = DiagnosticContext{}; }

void RunDiagnosticServices() {
  const legacy::TransferFilter* filter = Endpoint().MatchedFilter();
  if (filter == nullptr) return;
  DiagnosticContext& d = Context();
  d.activeMatch = filter->match;
  d.activeMask = filter->mask;
  d.responseId = filter->responseId;
  const uint8_t* request = nullptr;
  const uint16_t length = Endpoint().Request(&request);
  if (length == 0 || request == nullptr) return;
  if ((d.responseId & 0xF800u) == 0xF000u) {
    // The secondary channel belongs to the attached IMU, which never takes a request here.
    const uint8_t code = static_cast<uint8_t>(ImuPassThrough(request, length, d.responseId) + 0x1F);
    d.secondaryAnswer = {kNegative, request[0], code};
    (void)Endpoint().Send(d.secondaryAnswer.data(), 3, d.responseId, Current().tx);
    return;
  }
  MainChannel(request, length);
}

void DiagnosticCountdowns(uint16_t dtMs) {
  DiagnosticContext& d = Context();
  // Counted in milliseconds, not updates: an update of several (an engine step that merged
  // milliseconds) counts them all. The reset that the countdown would run has no counterpart in
  // the simulation.
  d.resetCountdown = static_cast<uint16_t>(d.resetCountdown - std::min(d.resetCountdown, dtMs));
  d.pendingNumberDelay = static_cast<uint16_t>(d.pendingNumberDelay - std::min(d.pendingNumberDelay, dtMs));
}

// The drive-state query that would let a requested number change go ahead never reports
// ready in the simulation, so the request stays pending until its delay runs out.
void ServePendingNumberRequest() {}

bool NumberChangePending() { return Context().pendingNumberDelay != 0; }

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
