#include "capi/config_transfer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <functional>
#include <utility>

#include "platform/c_export_guard.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/iso15765.h"
#include "platform/device_hash.h"
#include "platform/threading/pi_mutex.h"

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::Iso15765;
using kyvo::vireon::platform::can::IsoTask;

namespace kyvo::vireon6::networking {

namespace {

constexpr uint32_t kExactMask = 0x1FFFFFFF;
// Large enough for the longest message the transport can carry, so a device with many
// values can always be read back.
constexpr size_t kReceiveCapacity = 4095;

// The cache key names a device the way the bus layer does: the empty network name is the
// default bus, and the diagnostics context bit of the hash does not make another device.
using DeviceKey = std::pair<uint32_t, std::string>;

DeviceKey KeyOf(uint32_t deviceHash, const char* network) {
  return {deviceHash & ~kDeviceHashContextBit,
          std::string(vireon::platform::can::DefaultedNetworkName(network))};
}

// What a device was last sent, with the device's start as it stood when the device confirmed
// it: the time stamps of the latest frame carrying its reset flags, which a device sends only
// as it starts. A later one means the device started again since, with the values it keeps
// through a power cycle or, replaced, with factory values: the record is forgotten then.
struct AppliedValues {
  std::map<uint16_t, int32_t> values;
  uint64_t startRxUs = 0;
  uint64_t startHwUs = 0;
};

struct AppliedConfigCache {
  kyvo::pi_mutex lock;
  std::map<DeviceKey, AppliedValues> devices;
};

// Frame that carries a device's reset flags, on both network types.
constexpr uint32_t kResetFlagsFrame = 2;

// Time stamps of the latest reset-flags frame of the device; zero before the first.
std::pair<uint64_t, uint64_t> LatestStart(uint32_t deviceHash, const char* network) {
  const DeviceHashFields fields = DeviceHashFieldsOf(deviceHash);
  vireon::platform::can::canframe_t frame{};
  int32_t status = 0;
  vireon::platform::can::CANComm_ReceiveMessage(FrameArbitrationId(kResetFlagsFrame, fields.modelCode,
                                                                   fields.deviceNumber),
                                                frame, &status, network, true);
  if (status != 0) return {0, 0};
  return {frame.rxTimestampUs, frame.hwTimestampUs};
}

AppliedConfigCache& Cache() {
  static AppliedConfigCache* cache = new AppliedConfigCache();  // outlives every caller at exit
  return *cache;
}

// Milliseconds to wait: truncated toward zero, NaN and negatives wait 0, clamped to the
// 16-bit wait of the transport instead of wrapping.
uint16_t WaitMs(double timeoutSeconds) {
  const double ms = timeoutSeconds * 1000.0;
  if (!(ms > 0)) return 0;
  if (ms >= 65535.0) return 65535;
  return static_cast<uint16_t>(ms);
}

void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A positive answer echoes the request's mode byte: 0x05 0x02 answers a read only. One that
// answers the other kind of request is a late answer to an earlier request (its caller
// gave up waiting), not this one's.
bool IsReadAnswer(const uint8_t* data, uint64_t length) {
  return length >= 2 && data[0] == 0x05 && data[1] == kConfigModeRead;
}
bool IsOtherPositiveAnswer(const uint8_t* data, uint64_t length, bool readRequest) {
  return length >= 2 && data[0] == 0x05 && IsReadAnswer(data, length) != readRequest;
}

// Sends `request` on a fresh transport and waits for the answer, handing it to `onAnswer`.
// A positive answer to the other kind of request is passed over and the wait goes on.
StatusCode Exchange(int32_t context, const char* network, uint32_t deviceHash, bool alternateIds,
                    const std::vector<uint8_t>& request, double timeoutSeconds,
                    const std::function<void(const uint8_t*, uint64_t)>& onAnswer) {
  uint32_t requestId = 0;
  uint32_t replyId = 0;
  if (!ConfigArbIds(deviceHash, context, alternateIds, requestId, replyId)) return StatusCode::InvalidParamValue;
  const bool readRequest = request.size() >= 2 && request[1] == kConfigModeRead;
  bool answered = false;
  std::vector<uint8_t> rx(kReceiveCapacity);
  IsoTask task(100, [&](const char*, uint32_t, uint8_t* data, uint64_t length) {
    if (answered || IsOtherPositiveAnswer(data, length, readRequest)) return;
    answered = true;
    onAnswer(data, length);
  });
  task.Transport() = Iso15765(network, rx.data(), rx.size(), 0, replyId, requestId, 0, replyId, kExactMask);
  if (task.Send(request.data(), static_cast<uint32_t>(request.size()), false) != 0) return StatusCode::TxFailed;
  if (timeoutSeconds == 0) return StatusCode::TimeoutCannotBeZero;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs(timeoutSeconds));
  while (!answered) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (task.WaitForRx(static_cast<uint16_t>(std::max<int64_t>(left, 0))) != 0) return StatusCode::RxTimeout;
  }
  return StatusCode::OK;
}

}  // namespace

bool ConfigArbIds(uint32_t deviceHash, int32_t context, bool alternateIds, uint32_t& requestId, uint32_t& replyId) {
  uint32_t device = 0;
  uint16_t model = 0;
  int32_t hashContext = 0;
  // A hash of no device (its unused bits set, or no model's code) is refused: with unused bits
  // set, what it wrote would be cached under a key of its own, and a later write of the
  // device's cached value skipped although the device no longer holds it.
  if (!AddressesDevice(deviceHash)) return false;
  DecodeDeviceHash(deviceHash, &device, &model, &hashContext);
  const uint32_t type = model & 0xFF;
  const uint32_t base = (type << 24) | 0x40000 | (context == 1 ? 0x8000 : 0) | (device & 0x3F);
  requestId = base | (alternateIds ? 0x7900 : 0x7C00);
  replyId = base | (alternateIds ? 0x7940 : 0x7C40);
  return true;
}

std::vector<uint8_t> BuildConfigSetRequest(const std::vector<_ConfigAllElement>& records, bool fullConfiguration) {
  std::vector<uint8_t> out;
  out.reserve(kConfigHeaderSize + records.size() * sizeof(_ConfigAllElement));
  out.push_back(kConfigService);
  out.push_back(fullConfiguration ? kConfigModeFull : kConfigModePartial);
  PutLE32(out, kConfigFormatVersion);
  for (const _ConfigAllElement& r : records) {
    out.push_back(static_cast<uint8_t>(r.spn & 0xFF));
    out.push_back(static_cast<uint8_t>(r.spn >> 8));
    PutLE32(out, static_cast<uint32_t>(r.value));
  }
  return out;
}

StatusCode ConfigSetReplyStatus(const uint8_t* data, uint64_t length) {
  if (length >= 2 && data[0] == 0x05) return StatusCode::OK;
  if (length == 3 && data[0] == 0x7F) {
    if (data[2] == 0xEF) return StatusCode::FirmwareVersNotCompatible;
    if (data[2] == 0xEE) return StatusCode::SignalNotSupportedOrMissing;
  }
  return StatusCode::kReceiveFailed;
}

StatusCode ParseConfigReadReply(const uint8_t* data, uint64_t length, std::vector<_ConfigAllElement>& out) {
  if (length < kConfigHeaderSize || data[0] != 0x05 || data[1] != kConfigModeRead) return StatusCode::OK;
  if (data[2] != kConfigFormatVersion) return StatusCode::FirmwareVersNotCompatible;
  for (uint64_t at = kConfigHeaderSize; at + 6 <= length; at += 6) {
    _ConfigAllElement r{};
    r.spn = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data[at + 2 + i]) << (8 * i);
    r.value = static_cast<int32_t>(v);
    out.push_back(r);
  }
  return StatusCode::OK;
}

StatusCode TransmitConfigs(int32_t context, const std::vector<_ConfigAllElement>& records, double timeoutSeconds,
                           uint32_t deviceHash, const char* network, bool fullConfiguration, bool alternateIds) {
  // A longer message would not fit the transport; it is refused, never cut.
  if (records.size() > kMaxConfigRecords) return StatusCode::InvalidParamValue;
  StatusCode answer = StatusCode::OK;
  const StatusCode r = Exchange(context, network, deviceHash, alternateIds,
                                BuildConfigSetRequest(records, fullConfiguration), timeoutSeconds,
                                [&](const uint8_t* d, uint64_t n) { answer = ConfigSetReplyStatus(d, n); });
  return r != StatusCode::OK ? r : answer;
}

void ClearAppliedConfigCache() {
  AppliedConfigCache& cache = Cache();
  std::lock_guard<kyvo::pi_mutex> hold(cache.lock);
  cache.devices.clear();
}

void ForgetAppliedConfigs(uint32_t deviceType, uint32_t deviceNumber, const char* network) {
  const std::string bus(vireon::platform::can::DefaultedNetworkName(network));
  AppliedConfigCache& cache = Cache();
  std::lock_guard<kyvo::pi_mutex> hold(cache.lock);
  std::erase_if(cache.devices, [&](const auto& device) {
    const DeviceHashFields fields = DeviceHashFieldsOf(device.first.first);
    return device.first.second == bus && fields.deviceNumber == deviceNumber &&
           (fields.modelCode & 0xFFu) == deviceType;
  });
}

namespace {

StatusCode SetConfigs(int32_t context, const char* network, uint32_t deviceHash, const char* configText,
                      uint32_t textLength, bool fullConfiguration, bool resendUnchanged, bool alternateIds,
                      double timeoutSeconds) {
  // Refused before the applied-value record is consulted, which would answer OK for values it
  // holds without asking the transport, whose ids refuse the hash as well.
  if (configText == nullptr || network == nullptr || !AddressesDevice(deviceHash)) return StatusCode::InvalidParamValue;
  if (textLength == 0) return StatusCode::OK;
  std::vector<_ConfigAllElement> parsed;
  size_t position = 0;
  do {
    _ConfigAllElement r{};
    if (ParseConfigRecord(configText, textLength, &r, &position) != 0) return StatusCode::InvalidParamValue;
    parsed.push_back(r);
  } while (position < textLength);

  AppliedConfigCache& cache = Cache();
  std::lock_guard<kyvo::pi_mutex> hold(cache.lock);
  AppliedValues& applied = cache.devices[KeyOf(deviceHash, network)];
  std::map<uint16_t, int32_t>& entry = applied.values;
  // A device that started again since it confirmed the record may not hold it any more.
  if (!entry.empty() && LatestStart(deviceHash, network) != std::pair{applied.startRxUs, applied.startHwUs}) {
    entry.clear();
  }
  std::vector<_ConfigAllElement> send;
  if (fullConfiguration) {
    entry.clear();
    send = std::move(parsed);
  } else {
    for (const _ConfigAllElement& r : parsed) {
      const auto held = entry.find(r.spn);
      if (!resendUnchanged && held != entry.end() && held->second == r.value) continue;
      send.push_back(r);
    }
  }
  if (send.empty()) return StatusCode::OK;
  const StatusCode status =
      TransmitConfigs(context, send, timeoutSeconds, deviceHash, network, fullConfiguration, alternateIds);
  if (status == StatusCode::OK) {
    for (const _ConfigAllElement& r : send) entry[r.spn] = r.value;
    // Taken once the device answered: the start it answered after is heard by then.
    std::tie(applied.startRxUs, applied.startHwUs) = LatestStart(deviceHash, network);
  } else {
    entry.clear();
  }
  return status;
}

StatusCode GetConfigs(int32_t context, const char* network, uint32_t deviceHash, char** out, bool alternateIds,
                      double timeoutSeconds) {
  if (out == nullptr || network == nullptr) return StatusCode::InvalidParamValue;
  *out = nullptr;
  StatusCode answer = StatusCode::OK;
  std::vector<_ConfigAllElement> records;
  const std::vector<uint8_t> request = {kConfigService, kConfigModeRead};
  // Exchange hands over only the first answer: a repeated one would list every value twice.
  const StatusCode r = Exchange(context, network, deviceHash, alternateIds, request, timeoutSeconds,
                                [&](const uint8_t* d, uint64_t n) {
                                  const StatusCode s = ParseConfigReadReply(d, n, records);
                                  if (s != StatusCode::OK) answer = s;
                                });
  if (r != StatusCode::OK) return r;
  if (answer != StatusCode::OK) return answer;
  if (records.empty()) return StatusCode::RxTimeout;
  std::string text;
  char line[512];
  for (const _ConfigAllElement& rec : records) {
    FormatConfigRecord(line, sizeof line, &rec);
    text += line;
  }
  char* block = static_cast<char*>(std::calloc(text.size() + 1, 1));
  if (block == nullptr) return StatusCode::CouldNotSerialize;
  std::memcpy(block, text.data(), text.size());
  *out = block;
  return StatusCode::OK;
}

}  // namespace
}  // namespace kyvo::vireon6::networking

using namespace kyvo::vireon6::networking;

using kyvo::vireon::platform::GuardedExport;

int32_t c_kyvo_vireon6_set_configs(int32_t context, const char* network, uint32_t deviceHash, const char* configText,
                                   uint32_t textLength, bool fullConfiguration, bool resendUnchanged,
                                   bool alternateIds, double timeoutSeconds) {
  return GuardedExport([&] {
    return SetConfigs(context, network, deviceHash, configText, textLength, fullConfiguration, resendUnchanged,
                      alternateIds, timeoutSeconds);
  });
}

int32_t c_kyvo_vireon6_get_configs(int32_t context, const char* network, uint32_t deviceHash, char** out,
                                   bool alternateIds, double timeoutSeconds) {
  return GuardedExport([&] { return GetConfigs(context, network, deviceHash, out, alternateIds, timeoutSeconds); });
}

int32_t c_kyvo_vireon6_get_configs_no_malloc(int32_t context, const char* network, uint32_t deviceHash, char* dst,
                                             uint32_t capacity, bool alternateIds, double timeoutSeconds) {
  return GuardedExport([&]() -> int32_t {
    if (dst == nullptr || capacity == 0) return StatusCode::InvalidParamValue;
    std::memset(dst, 0, capacity);
    char* text = nullptr;
    const StatusCode r = GetConfigs(context, network, deviceHash, &text, alternateIds, timeoutSeconds);
    if (r != StatusCode::OK) return r;
    const size_t n = std::strlen(text);
    // Text that does not fit is refused rather than cut: a cut line can read back as
    // another valid value.
    const int32_t status = (n + 1 > capacity) ? static_cast<int32_t>(StatusCode::CouldNotSerialize) : 0;
    if (status == 0) std::memcpy(dst, text, n);
    std::free(text);
    return status;
  });
}

int32_t c_kyvo_vireon6_requestConfigApply(const char* network, uint32_t deviceHash, const char* configText,
                                          uint32_t textLength, bool apply, double timeoutSeconds) {
  if (!apply) return 0;
  return c_kyvo_vireon6_set_configs(0, network, deviceHash, configText, textLength, false, false, false,
                                    timeoutSeconds);
}
