/*
 * Asks a device for its self-test over CAN and turns the answer into JSON values for display. An
 * action call finds the device's record under the back end's lock, derives the device hash and
 * runs a request and reply exchange. The reply is cut into pairs of signal number and raw value,
 * collected in a list that the callers pass down. Back in the action, each pair is looked up,
 * decoded by kind, scaled, limited and written as text with its unit.
 */
#include "diagnostics/selftest/selftest_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

#include "diagnostics/devices/dev_iso_task.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/selftest/legacy_selftest.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/iso15765.h"
#include "platform/device_hash.h"
#include "platform/runtime_state.h"
#include "platform/time_source.h"

namespace kyvo::vireon::diagnostics {

namespace {

namespace nw = vireon6::networking;
using nlohmann::json;

constexpr uint8_t kRequest[2] = {0xC5, 0x07};
constexpr uint8_t kPositiveReply = 0x05;
constexpr uint8_t kSelfTest = 0x07;
constexpr uint8_t kRecordFormat = 0x13;
// Records begin at byte 6, though only the first three header bytes are compared.
constexpr size_t kReplyHeader = 6;
// The step between records in a reply is the size of this struct, while the parser picks the bytes
// out itself. A change to the struct's size therefore changes how replies are read.
constexpr size_t kRecordSize = sizeof(_ConfigAllElement);

constexpr uint32_t kManufacturerBits = 0x40000;
constexpr uint32_t kDiagnosticsFlag = 0x8000;
constexpr uint32_t kSelfTestRequestApi = 0x7900;
constexpr uint32_t kAlternateRequestApi = 0x7C00;
constexpr uint32_t kReplyStep = 0x40;
constexpr int32_t kServicePeriodUs = 100;
constexpr uint8_t kSeparationTime = 1;
constexpr double kDeviceTimeoutSeconds = 1.0;

// Reads eight bytes whatever the field needs, so the caller must make sure they exist.
uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Device-supplied texts end up in the self-test page: markup in them stays text.
std::string EscapeHtml(const std::string& text) {
  // A single pass over the input, so the ampersands of the inserted entities are not escaped a
  // second time.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string BusInfo(const std::string& bus) {
  // Simulation is tested first, so no adapter is looked up for a simulated bus. A bus without an
  // adapter name is described by its interface alone.
  if (c_kyvo_vireon6_is_simulation()) return kSimulatedBusText;
  const std::string adapter = platform::can::GetHavrelDevName(bus.c_str());
  if (!adapter.empty()) return "This device is connected to Havrel \"" + adapter + "\" (" + bus + ")";
  return "This device is connected to CAN interface \"" + bus + "\"";
}

std::string VireonVersionText() {
  // The version is packed one part per byte, and the top byte is ignored: 0x00190203 reads as
  // 25.2.3.
  const auto v = static_cast<uint32_t>(unmanaged::GetVireonVersion());
  return std::to_string((v >> 16) & 0xFF) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

}  // namespace

// Bits are numbered from the lowest bit of byte 0 upward. Data shorter than eight bytes must still
// sit in a buffer with eight readable bytes, as the load takes that many. A null pointer or a
// start beyond the length gives 0.
uint64_t ExtractBits(const uint8_t* data, uint8_t length, uint16_t startBit, uint16_t bitLength) {
  if (data == nullptr) return 0;
  const uint32_t startByte = startBit / 8u;
  if (startByte >= length) return 0;
  const uint32_t windowStart = std::max<uint32_t>(length, 8u) - 8u;
  const uint32_t shift = startBit % 8u;
  uint64_t value = 0;
  if (startByte > windowStart) {
    // Near the end the load moves back to the last eight bytes and shifts further instead of
    // reading past the data. With 12 bytes and start bit 60, it loads from byte 4 and shifts by 8
    // * 3 + 4 = 28. Bits beyond the end read as 0.
    value = LoadLittleEndian64(data + windowStart) >> (8u * (startByte - windowStart) + shift);
  } else {
    value = LoadLittleEndian64(data + startByte) >> shift;
    // A field that does not start on a byte border can reach into a ninth byte, which supplies the
    // top bits. A shift of 0 must be left out, because shifting by 64 is undefined.
    if (startByte < windowStart && shift != 0) value |= static_cast<uint64_t>(data[startByte + 8]) << (64u - shift);
  }
  // Building the mask for 64 bits would be an undefined shift as well, so full-width values return
  // before it.
  if (bitLength >= 64) return value;
  return value & ((uint64_t{1} << bitLength) - 1u);
}

// The raw value has already been taken out of its place in a frame, so the fields are read from
// bit 0 and only the descriptor's kind and length count. Scale, offset and limits are left to the
// caller.
double DecodeSelfTestRaw(const nw::SpnDescriptor& descriptor, uint32_t raw) {
  uint8_t buffer[8] = {};
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(raw >> (8 * i));
  const uint16_t bits = descriptor.bitLength;
  switch (descriptor.decodeKind) {
    case nw::kSpnDecodeRealUnplaced:
      return std::bit_cast<float>(raw);
    case nw::kSpnDecodeDiscreteUnplaced:
      return static_cast<int32_t>(raw);
    case nw::kSpnDecodeSigned: {
      const uint64_t field = ExtractBits(buffer, sizeof buffer, 0, bits);
      if (bits == 0) return 0.0;
      if (bits >= 64) return static_cast<double>(static_cast<int64_t>(field));
      // Flipping the sign bit and subtracting it extends the sign: for 8 bits, 0xFF becomes 0x7F,
      // and minus 0x80 that is -1. The length of 0 is handled above because it would break the
      // shift.
      const uint64_t sign = uint64_t{1} << (bits - 1);
      return static_cast<double>(static_cast<int64_t>((field ^ sign) - sign));
    }
    case nw::kSpnDecodeUnsigned:
      return static_cast<double>(ExtractBits(buffer, sizeof buffer, 0, bits));
    case nw::kSpnDecodeFloat: {
      const uint16_t width = std::min<uint16_t>(bits, 32);
      if (width == 0) return 0.0;
      const auto field = static_cast<uint32_t>(ExtractBits(buffer, sizeof buffer, 0, width));
      // A shortened float keeps the upper bits of a 32-bit one, so it is moved back to the top:
      // the 16-bit field 0x3F80 becomes 0x3F800000, which is 1.0.
      return std::bit_cast<float>(width == 32 ? field : field << (32 - width));
    }
    case nw::kSpnDecodeBit:
      return ExtractBits(buffer, sizeof buffer, 0, bits) != 0 ? 1.0 : 0.0;
    default:
      return 0.0;
  }
}

void AppendSelfTestRecords(const uint8_t* data, uint64_t length, SelfTestElements& elements) {
  // The length test has to come before the header bytes are read. It also keeps the unsigned
  // subtraction at the end from wrapping around.
  if (data == nullptr || length <= 5 || data[0] != kPositiveReply || data[1] != kSelfTest ||
      data[2] != kRecordFormat || length - kReplyHeader < kRecordSize) {
    return;
  }
  // The position advances only while a whole record is left, so the subtraction cannot wrap, and
  // leftover bytes too short for a record are ignored.
  for (uint64_t at = kReplyHeader; length - at >= kRecordSize; at += kRecordSize) {
    _ConfigAllElement e{};
    e.spn = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
    // The fourth byte is made unsigned before its shift, so that a set top bit does not overflow
    // an int.
    e.value = static_cast<int32_t>(data[at + 2] | data[at + 3] << 8 | data[at + 4] << 16 |
                                   static_cast<uint32_t>(data[at + 5]) << 24);
    elements.push_back(e);
  }
}

// Sends one request and blocks until records arrive, the time runs out or the cancel event is set.
// New records are appended, and entries already in the list stay.
StatusCode SelfTestContainer::GetSelfTest(SelfTestElements& elements, double timeoutSeconds, uint32_t deviceHash,
                                          const char* network, bool channel, const threading::ManualEvent* cancel) {
  uint32_t number = 0;
  uint16_t model = 0;
  int32_t context = 0;
  if (nw::DecodeDeviceHash(deviceHash, &number, &model, &context) != 0) return StatusCode::InvalidParamValue;
  // The low byte of the model fills the top eight bits of the id and the device number the bottom
  // ones. The reply uses the request id plus 0x40, so 0x7900 is answered on 0x7940.
  const uint32_t base = number | kManufacturerBits | static_cast<uint32_t>(model & 0xFF) << 24 |
                        (context != 0 ? kDiagnosticsFlag : 0);
  const uint32_t requestId = base | (channel ? kSelfTestRequestApi : kAlternateRequestApi);
  const uint32_t replyId = requestId + kReplyStep;

  // The transport writes into this buffer and the callback sets the flags below, so they are
  // declared before the task and outlive it.
  std::vector<uint8_t> receive(kReplyCapacity);
  // Another message may come first on the reply id: a negative answer, or a frame of another
  // device (one whose number is this device's dynamic id hears the request too). The wait goes
  // on until a self-test answer with records arrives; a message without any only says, once the
  // wait has run out, that the device answered nothing usable.
  bool answered = false;
  bool heard = false;
  platform::can::IsoTask task(kServicePeriodUs, [&](const char*, uint32_t, uint8_t* data, uint64_t length) {
    const size_t before = elements.size();
    AppendSelfTestRecords(data, length, elements);
    answered = answered || elements.size() != before;
    heard = true;
  });
  task.Transport() = platform::can::Iso15765(network != nullptr ? network : "", receive.data(), receive.size(), 0,
                                             replyId, requestId, kSeparationTime, replyId, 0x1FFFFFFF);
  if (task.Send(kRequest, sizeof kRequest, false) != 0) return StatusCode::TxFailed;
  const double ms = timeoutSeconds * 1000.0;
  // The wait takes 16-bit milliseconds: 1 second becomes 1000, 70 seconds are cut to 65535, and a
  // value that is not finite becomes 0. Limiting comes before the cast, which is undefined for
  // doubles out of range.
  const auto waitMs = static_cast<uint16_t>(std::isfinite(ms) ? std::clamp(ms, 0.0, 65535.0) : 0.0);
  bool cancelled = false;
  const auto done = [&] {
    // The answer is tested before the cancel event, so records that already arrived still count as
    // success.
    if (answered) return true;
    cancelled = cancel != nullptr && cancel->WaitForSignal(0);
    return cancelled;
  };
  // The wait also ends early on a cancel, so its result alone does not prove that an answer came.
  if (task.WaitFor(done, waitMs) == 0 && !cancelled) return StatusCode::OK;
  if (cancelled) {
    task.Transport().Abandon();  // as a time-out gives the exchange up
    return StatusCode::AppIsTerminating;
  }
  return heard ? StatusCode::SelfTestIsEmpty : StatusCode::RxTimeout;
}

StatusCode RequestDeviceSelfTest(const DeviceDescriptor& request, const DeviceDescriptor& found,
                                 SelfTestElements& elements, const threading::ManualEvent* cancel) {
  uint32_t hash = 0;
  // Address and model come from the stored record, while the bus name below is taken from the
  // request. The low six bits of the address limit the device number to 0 to 63.
  const StatusCode status = nw::EncodeDeviceHash(nw::ContextDiagnostics, static_cast<int>(found.address & 0x3F),
                                                 found.modelName, &hash);
  if (status != StatusCode::OK) return status;
  return SelfTestContainer::GetSelfTest(elements, kDeviceTimeoutSeconds, hash, request.busName, true, cancel);
}

StatusCode GetSelfTestElements(KyvoDeviceInterface& backEnd, const DeviceDescriptor& device,
                               SelfTestElements& elements) {
  if (backEnd.BusyFlag().load() != 0) return StatusCode::TaskIsBusy;
  backEnd.YieldRequest().store(true);
  // Held through the whole exchange, because the record found below belongs to the guarded list.
  // Others that need the list can wait for the full device timeout of one second.
  std::lock_guard<std::recursive_mutex> lock(backEnd.DeviceListMutex());
  const threading::ManualEvent* stop = backEnd.OperationStop();
  // Tested once the lock is held, since a stop may have been signalled while waiting for it.
  if (stop != nullptr && stop->WaitForSignal(0)) return StatusCode::AppIsTerminating;
  const DeviceRecord* record = FindDeviceRecord(backEnd.Store(), DescriptorText(device.busName), device.key);
  if (record == nullptr) return StatusCode::InvalidDeviceSpec;
  return RequestDeviceSelfTest(device, record->descriptor, elements, stop);
}

StatusCode DecoratedSelfTestAction(ActionContext& context, const DeviceDescriptor& device) {
  json& root = context.Root();
  // Every early return leaves this null in the reply; it is replaced only after the records have
  // been processed.
  root["SelfTest"] = nullptr;
  if (context.BackEnd() == nullptr) return StatusCode::InvalidDeviceSpec;
  SelfTestElements elements;
  const StatusCode status = GetSelfTestElements(*context.BackEnd(), device, elements);
  if (status != StatusCode::OK) return status;

  const std::string bus = DescriptorText(device.busName);
  json values = json::object();
  const std::pair<const char*, std::string> named[] = {
      {"Device Name", EscapeHtml(DescriptorText(device.displayName))},
      {"CAN Bus Info", BusInfo(bus)},
      {"Build-Info", std::string("Build: ") + __DATE__ + " " + __TIME__},
      {"Firmware Version", EscapeHtml(DescriptorText(device.firmwareVersion))},
      {"Vireon Version", VireonVersionText()},
      {"Serial No", EscapeHtml(DescriptorText(device.serialNumber))},
  };
  // The descriptive texts get the same unit and value shape as the signals, so a reader of the
  // reply can treat all entries alike.
  for (const auto& [key, value] : named) values[key] = {{"Units", ""}, {"Value", value}};

  const int32_t networkType = platform::can::CANbus_GetNetworkType(bus.c_str());
  StatusCode result = StatusCode::OK;
  for (const _ConfigAllElement& e : elements) {
    nw::SpnDescriptor descriptor;
    nw::SignalValue info{};
    nw::SpnValueToText toText = nullptr;
    const StatusCode lookup = nw::LookupSpnDescriptorWithText(e.spn, networkType, &descriptor, &info, &toText);
    // A signal unknown for this network type is skipped. Any other lookup failure ends the loop,
    // yet the values gathered so far are still stored and returned along with the error.
    if (lookup == StatusCode::SignalLookupFailed) continue;
    if (lookup != StatusCode::OK) {
      result = lookup;
      break;
    }
    // Scale times raw value plus offset, rounded once: a raw 100 with scale 0.1 and offset 4 gives
    // 14. The limits are applied to this scaled result; a NaN passes both comparisons unchanged.
    double value = std::fma(descriptor.scale, DecodeSelfTestRaw(descriptor, static_cast<uint32_t>(e.value)),
                            descriptor.offset);
    if (value < descriptor.minimum) value = descriptor.minimum;
    if (value > descriptor.maximum) value = descriptor.maximum;
    const std::string text = toText != nullptr ? toText(value) : nw::SpnRealValueToText(value);
    // The key is the signal number in decimal, so if a number occurs twice in the reply, the later
    // record replaces the earlier one.
    values[std::to_string(e.spn)] = {{"Units", info.units != nullptr ? info.units : ""}, {"Value", text}};
  }
  root["SelfTest"] = std::move(values);
  return result;
}

}  // namespace kyvo::vireon::diagnostics
