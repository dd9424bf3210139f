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
constexpr uint64_t kFlags = 0x3FF;
constexpr unsigned kWordSlotFirstBit = 10;
constexpr uint64_t kSlotMask = 0x3;
constexpr unsigned kSingleTargetFirstBit = 12;
// The differential requests' differential slot and differential position.
constexpr unsigned kDifferentialSlotFirstBit = 12;
constexpr unsigned kDifferentialPositionFirstBit = 39;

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

// `average` with `difference` as its differential half: an open-loop half's output is the
// difference added to the average's output, a closed-loop half runs on the differential axis.
AppliedControl Paired(AppliedControl average, const AppliedControl& difference) {
  average.differentialPair = true;
  average.differentialMode = difference.controlMode;
  // An average that drives nothing of its own commutates as its difference does.
  if (!Drives(average.request) && average.request != OutputRequest::ClosedLoop) average.foc = difference.foc;
  if (difference.request == OutputRequest::ClosedLoop) {
    average.differentialLoop = difference.loop;
  } else if (Drives(difference.request)) {
    // An average that drives nothing of its own adds the difference to a zero output.
    if (!Drives(average.request) && average.request != OutputRequest::ClosedLoop) {
      average.request = difference.request;
      average.output = 0.0;
    }
    average.differential = difference.output;
  }
  return average;
}

// Both halves as single requests, each run as that request alone runs.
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
  out = Paired(a, d);
  return true;
}

// A single request of name `name` made of the differential word's flags (bits 0-9), `slot` and a
// target field coded as the single requests code theirs.
bool ReadAsSingle(std::string_view name, uint64_t word, uint64_t slot, uint64_t target, uint8_t modelBit,
                  AppliedControl& out) {
  const capi::ControlRequestInfo* single = capi::FindControlRequest(name);
  if (single == nullptr) return false;
  const uint64_t singleWord = (word & kFlags) | slot << kWordSlotFirstBit | target << kSingleTargetFirstBit;
  uint8_t bytes[layouts::kWordBytes];
  capi::payload::StoreWord(bytes, singleWord);
  return ReadControlFrame(single->controlId, bytes, sizeof bytes, modelBit, out);
}

// A differential request: its average target as its single twin with the average slot, and its
// differential position as the position request of the same output kind with the differential
// slot.
bool ReadAverageTarget(const capi::ControlRequestInfo& info, uint64_t word, uint8_t modelBit, AppliedControl& out) {
  std::string_view single = info.name.substr(kDifferentialPrefix.size());
  // The open-loop twins carry "Out" in their names.
  if (single == "DutyCycle") {
    single = "DutyCycleOut";
  } else if (single == "Voltage") {
    single = "VoltageOut";
  }
  const uint64_t field = (uint64_t{1} << layouts::kDifferentialFieldBits) - 1;
  const uint64_t averageSlot = (word >> kWordSlotFirstBit) & kSlotMask;
  const uint64_t differentialSlot = (word >> kDifferentialSlotFirstBit) & kSlotMask;
  AppliedControl average;
  AppliedControl difference;
  const std::string_view position = info.outputKind == capi::OutputKind::DC ? "PositionDutyCycle" : "PositionVoltage";
  if (!ReadAsSingle(single, word, averageSlot, (word >> layouts::kDifferentialAverageFirstBit) & field, modelBit,
                    average) ||
      !ReadAsSingle(position, word, differentialSlot, (word >> kDifferentialPositionFirstBit) & field, modelBit,
                    difference)) {
    return false;
  }
  out = Paired(average, difference);
  return true;
}

// A follower of the leader's differential output: read as a plain follower (the leader, the
// direction and the follower mode it reports), following the other output.
bool ReadDifferentialFollower(uint32_t controlId, uint64_t word, uint8_t modelBit, AppliedControl& out) {
  uint8_t bytes[layouts::kWordBytes];
  capi::payload::StoreWord(bytes, word & ~(uint64_t{1} << Followers::kDifferentialBit));
  AppliedControl c;
  if (!ReadControlFrame(controlId, bytes, sizeof bytes, modelBit, c)) return false;
  c.follows = Follows::DifferentialOutput;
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

int32_t DifferentialFieldMode(int32_t mode) noexcept {
  struct Beyond {
    int32_t mode;
    int32_t reported;
  };
  static constexpr Beyond kBeyondTheField[] = {
      {32, 21},  // KinetraVelocityTorqueCurrentFOC: VelocityTorqueCurrentFOC
      {33, 6},   // KinetraExpoDutyCycle: KinetraDutyCycle
      {34, 10},  // KinetraExpoDutyCycleFOC: KinetraDutyCycleFOC
      {35, 14},  // KinetraExpoVoltage: KinetraVoltage
      {36, 18},  // KinetraExpoVoltageFOC: KinetraVoltageFOC
      {37, 22},  // KinetraExpoTorqueCurrentFOC: KinetraTorqueCurrentFOC
  };
  for (const Beyond& b : kBeyondTheField) {
    if (b.mode == mode) return b.reported;
  }
  return mode;
}

}  // namespace kyvo::simdevices::standins
