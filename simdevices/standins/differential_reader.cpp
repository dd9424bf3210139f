#include "differential_reader.h"

#include <string_view>

#include "capi/control_catalogue.h"
#include "capi/control_layouts.h"

namespace kyvo::simdevices::standins {

namespace {

namespace capi = vireon6::capi;
namespace layouts = capi::layouts;
using Followers = layouts::FollowerLayout<false, true>;

constexpr std::string_view kDifferentialPrefix = "Differential";
constexpr std::string_view kCompoundPrefix = "Diff_";
// Where a compound frame keeps its two control-mode numbers.
constexpr uint32_t kAverageModeByte = 16;
constexpr uint32_t kDifferentialModeByte = 17;
// Bits 0-11 of a differential word are those of its single twin: the flags and the (average)
// gain slot. The single request carries its target at bit 12 where the differential one
// carries its average target at bit 14, with the same coding.
constexpr uint64_t kSharedHeader = 0xFFF;
constexpr unsigned kSingleTargetFirstBit = 12;

bool Bit(uint64_t word, unsigned bit) { return ((word >> bit) & 1u) != 0; }

// The differential row of that id the model accepts, or null.
const capi::ControlRequestInfo* FindDifferentialRow(uint32_t controlId, uint8_t modelBit) {
  for (const capi::ControlRequestInfo& info : capi::ControlRequestCatalogue()) {
    if (info.slotAddressed || info.controlId != controlId || (info.models & modelBit) == 0) continue;
    if (info.name.starts_with(kCompoundPrefix) || info.name.starts_with(kDifferentialPrefix)) return &info;
  }
  return nullptr;
}

// The single request a compound frame names by its control-mode number.
const capi::ControlRequestInfo* FindByMode(uint8_t mode, uint8_t modelBit) {
  for (const capi::ControlRequestInfo& info : capi::ControlRequestCatalogue()) {
    if (!info.slotAddressed && info.controlMode == mode && (info.models & modelBit) != 0) return &info;
  }
  return nullptr;
}

bool Drives(OutputRequest r) {
  return r == OutputRequest::DutyCycle || r == OutputRequest::Voltage || r == OutputRequest::TorqueCurrent;
}

// Both halves as single requests: the average's output drives the motor and the differential
// half's output is the difference added to it. A half the device does not run (a closed loop)
// adds nothing, as that request alone drives nothing.
bool ReadCompound(const uint8_t* data, uint32_t length, uint8_t modelBit, uint8_t payloadLength,
                  AppliedControl& out) {
  if (length < payloadLength) return false;
  const capi::ControlRequestInfo* average = FindByMode(data[kAverageModeByte], modelBit);
  const capi::ControlRequestInfo* difference = FindByMode(data[kDifferentialModeByte], modelBit);
  if (average == nullptr || difference == nullptr) return false;
  AppliedControl a;
  AppliedControl d;
  if (!ReadControlFrame(average->controlId, data, layouts::kWordBytes, modelBit, a) ||
      !ReadControlFrame(difference->controlId, data + layouts::kWordBytes, layouts::kWordBytes, modelBit, d)) {
    return false;
  }
  RestClosedLoop(a);
  RestClosedLoop(d);
  if (Drives(d.request)) {
    if (!Drives(a.request)) {
      a.request = d.request;
      a.output = 0.0;
    }
    a.differential = d.output;
  }
  out = a;
  return true;
}

// A differential request as its single twin with its average target (the differential
// position loop is the device's, which the stand-in does not run).
bool ReadAverageTarget(const capi::ControlRequestInfo& info, uint64_t word, uint8_t modelBit, AppliedControl& out) {
  std::string_view single = info.name.substr(kDifferentialPrefix.size());
  // The open-loop twins carry "Out" in their names.
  if (single == "DutyCycle") {
    single = "DutyCycleOut";
  } else if (single == "Voltage") {
    single = "VoltageOut";
  }
  const capi::ControlRequestInfo* twin = capi::FindControlRequest(single);
  if (twin == nullptr) return false;
  const uint64_t target =
      (word >> layouts::kDifferentialAverageFirstBit) & ((uint64_t{1} << layouts::kDifferentialFieldBits) - 1);
  const uint64_t singleWord = (word & kSharedHeader) | target << kSingleTargetFirstBit;
  uint8_t bytes[layouts::kWordBytes];
  capi::payload::StoreWord(bytes, singleWord);
  if (!ReadControlFrame(twin->controlId, bytes, sizeof bytes, modelBit, out)) return false;
  RestClosedLoop(out);
  return true;
}

// A follower of the leader's differential output: read as a plain follower, plus the leader.
bool ReadDifferentialFollower(uint32_t controlId, uint64_t word, uint8_t modelBit, AppliedControl& out) {
  uint8_t bytes[layouts::kWordBytes];
  capi::payload::StoreWord(bytes, word & ~(uint64_t{1} << Followers::kDifferentialBit));
  AppliedControl c;
  if (!ReadControlFrame(controlId, bytes, sizeof bytes, modelBit, c)) return false;
  c.leader = static_cast<int32_t>((word >> Followers::kLeaderFirstBit) & ((uint64_t{1} << Followers::kLeaderBits) - 1));
  c.opposed = Bit(word, Followers::kOpposedBit);  // never set by a strict follower
  out = c;
  return true;
}

}  // namespace

std::optional<bool> ReadDifferentialFrame(uint32_t controlId, const uint8_t* data, uint32_t length,
                                          uint8_t modelBit, AppliedControl& out) noexcept {
  if (data == nullptr || length < layouts::kWordBytes) return std::nullopt;
  const capi::ControlRequestInfo* info = FindDifferentialRow(controlId, modelBit);
  if (info == nullptr) return std::nullopt;
  const uint64_t word = capi::payload::LoadWord(data);
  if (info->name.starts_with(kCompoundPrefix)) return ReadCompound(data, length, modelBit, info->payloadLength, out);
  // The followers share their id with the plain ones; only the differential ones set this bit.
  if (info->outputKind == capi::OutputKind::NONE) {
    if (!Bit(word, Followers::kDifferentialBit)) return std::nullopt;
    return ReadDifferentialFollower(controlId, word, modelBit, out);
  }
  return ReadAverageTarget(*info, word, modelBit, out);
}

}  // namespace kyvo::simdevices::standins
