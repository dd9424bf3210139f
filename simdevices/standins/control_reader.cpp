#include "control_reader.h"

#include <bit>
#include <iterator>
#include <string>
#include <string_view>

#include "capi/control_catalogue.h"
#include "capi/control_layouts.h"
#include "differential_reader.h"
#include "kyvo/vireon6/networking/value_name_table.h"

namespace kyvo::simdevices::standins {

namespace {

namespace capi = vireon6::capi;
using capi::OutputKind;
using capi::payload::Op;
using capi::payload::Scale;

// Control modes the device reports that the request table does not carry.
constexpr int32_t kModeNeutralOut = 1;
constexpr int32_t kModeStaticBrake = 2;
constexpr int32_t kModeCoastOut = 25;
constexpr int32_t kModeFollower = 23;
constexpr int32_t kModeMusicTone = 27;
// The signal that carries the control mode, whose value names pair each mode with its
// field-oriented twin.
constexpr int32_t kControlModeSignal = 1799;

// Where the open-loop outputs sit in the payload word.
constexpr unsigned kOutputFirstBit = 12;
constexpr unsigned kOpenOutputBits = 25;
constexpr unsigned kTorqueOutputBits = 16;
constexpr unsigned kCoastBit = 2;
constexpr unsigned kEnableFocBit = 9;
// The flags every motor payload carries: the neutral override (bit 2 in torque-current
// requests, bit 3 in the others) and the limit bits.
constexpr unsigned kOverrideCoastBit = 2;
constexpr unsigned kOverrideBrakeBit = 3;
constexpr unsigned kIgnoreSoftwareLimitsBit = 4;
constexpr unsigned kIgnoreHardwareLimitsBit = 5;
constexpr unsigned kLimitForwardBit = 6;
constexpr unsigned kLimitReverseBit = 7;
// The torque-current request's duty-cycle bound (bits 28-39, 1/1024) and deadband (40-43, A).
constexpr unsigned kMaxDutyFirstBit = 28;
constexpr unsigned kMaxDutyBits = 12;
constexpr unsigned kDeadbandFirstBit = 40;
constexpr unsigned kDeadbandBits = 4;
// The follower word.
constexpr unsigned kOpposedBit = 12;
constexpr unsigned kStrictBit = 13;
constexpr unsigned kLeaderFirstBit = 14;
constexpr unsigned kLeaderBits = 29;
// A Dynamic profile request's own limits: three single-precision values after the word.
constexpr uint32_t kDynamicCruiseByte = 8;
constexpr uint32_t kDynamicSecondByte = 12;
constexpr uint32_t kDynamicThirdByte = 16;
// The closed-loop word: the gain slot, the target (bits 12-36) and the feed-forward.
constexpr unsigned kSlotFirstBit = 10;
constexpr unsigned kTargetBits = 25;
constexpr unsigned kSlopeFirstBit = 37;
constexpr unsigned kSlopeBits = 14;
constexpr unsigned kFeedForwardFirstBit = 51;
constexpr unsigned kFeedForwardBits = 12;
// The tone frame: the number of tones (bits 2-3, at most 3) and where each tone's device number
// sits (6 bits; its tone follows in the next 14).
constexpr unsigned kToneCountFirstBit = 2;
constexpr unsigned kToneCountBits = 2;
constexpr unsigned kToneDeviceFirstBit[] = {4, 24, 44};
constexpr unsigned kToneDeviceBits = 6;
// The torque-current output's coding: amperes * 1000 / 10.
constexpr Scale kTorqueOutput{Op::MulThenDiv, 1000.0, -327.0, 327.0};

uint64_t LoadWord(const uint8_t* data) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | data[i];
  return w;
}

int64_t SignedField(uint64_t word, unsigned first, unsigned width) {
  const uint64_t field = (word >> first) & ((uint64_t{1} << width) - 1);
  const unsigned unused = 64u - width;
  return static_cast<int64_t>(field << unused) >> unused;
}

// The value a raw count stands for under a layout's scale.
double Unscale(const Scale& s, int64_t raw) {
  const auto r = static_cast<double>(raw);
  switch (s.op) {
    case Op::Mul: return r / s.k;
    case Op::Div: return r * s.k;
    case Op::MulThenDiv: return r * 10.0 / s.k;
  }
  return 0.0;
}

// The closed loop a request of this name runs: position for the position requests and every
// position profile (to its final target), velocity for the velocity requests and the
// velocity profile.
LoopKind LoopOf(std::string_view name) {
  if (name.starts_with("Velocity") || name.starts_with("KinetraVelocity")) return LoopKind::Velocity;
  if (name.starts_with("Position") || name.starts_with("Kinetra") || name.starts_with("DynamicKinetra")) {
    return LoopKind::Position;
  }
  return LoopKind::None;
}

int64_t FeedForwardRaw(uint64_t word) { return SignedField(word, kFeedForwardFirstBit, kFeedForwardBits); }

bool WordBit(uint64_t word, unsigned bit) { return ((word >> bit) & 1u) != 0; }

uint64_t UnsignedField(uint64_t word, unsigned first, unsigned width) {
  return (word >> first) & ((uint64_t{1} << width) - 1);
}

float LoadFloat(const uint8_t* data) {
  uint32_t bits = 0;
  for (int i = 3; i >= 0; --i) bits = (bits << 8) | data[i];
  return std::bit_cast<float>(bits);
}

RequestFlags FlagsOf(uint64_t word, OutputKind kind) {
  RequestFlags f;
  f.overrideNeutral = WordBit(word, kind == OutputKind::TC ? kOverrideCoastBit : kOverrideBrakeBit);
  f.ignoreSoftwareLimits = WordBit(word, kIgnoreSoftwareLimitsBit);
  f.ignoreHardwareLimits = WordBit(word, kIgnoreHardwareLimitsBit);
  f.limitForwardMotion = WordBit(word, kLimitForwardBit);
  f.limitReverseMotion = WordBit(word, kLimitReverseBit);
  return f;
}

// The profile a closed-loop request of this name asks for, with the limits a Dynamic request
// carries after its word and the acceleration a velocity profile carries in it.
ProfileRequest ProfileOf(std::string_view name, uint64_t word, const uint8_t* data, uint32_t length) {
  ProfileRequest p;
  // A Dynamic request shares its id with its plain twin (whose row is found first): it is told
  // apart by the limits it carries after the word.
  const bool dynamic = name.starts_with("DynamicKinetra") || (name.starts_with("Kinetra") &&
                                                                !name.starts_with("KinetraVelocity") &&
                                                                length >= kDynamicThirdByte + 4);
  if (name.starts_with("DynamicKinetra")) name.remove_prefix(std::string_view("Dynamic").size());
  if (name.starts_with("KinetraVelocity")) {
    p.kind = ProfileKind::Velocity;
    p.acceleration = Unscale(capi::layouts::kAcceleration14, SignedField(word, kSlopeFirstBit, kSlopeBits));
  } else if (name.starts_with("KinetraExpo")) {
    p.kind = ProfileKind::Expo;
  } else if (name.starts_with("Kinetra")) {
    p.kind = ProfileKind::Trapezoid;
  }
  if (dynamic && length >= kDynamicThirdByte + 4) {
    p.dynamic = true;
    p.cruiseVelocity = LoadFloat(data + kDynamicCruiseByte);
    if (p.kind == ProfileKind::Expo) {
      p.kV = LoadFloat(data + kDynamicSecondByte);
      p.kA = LoadFloat(data + kDynamicThirdByte);
    } else {
      p.acceleration = LoadFloat(data + kDynamicSecondByte);
      p.jerk = LoadFloat(data + kDynamicThirdByte);
    }
  }
  return p;
}

const capi::ControlRequestInfo* FindRequest(uint32_t controlId, uint8_t modelBit, uint64_t word) {
  for (const capi::ControlRequestInfo& info : capi::ControlRequestCatalogue()) {
    if (info.slotAddressed || info.controlId != controlId || (info.models & modelBit) == 0) continue;
    // NeutralOut and CoastOut share their id; the coast bit tells them apart.
    if (info.name == "NeutralOut" && ((word >> kCoastBit) & 1u) != 0) continue;
    return &info;
  }
  return nullptr;
}

// The mode a request of this mode reports with field-oriented control on: the mode named as
// its own name with "FOC" in place of a trailing "Out" or behind it (DutyCycleOut ->
// DutyCycleFOC, VelocityVoltage -> VelocityVoltageFOC); the mode itself when it has no twin.
int32_t FocTwin(int32_t mode) {
  std::string_view name = vireon6::signals::GetSignalValueName(kControlModeSignal, mode);
  if (name.empty() || name.ends_with("FOC")) return mode;
  if (name.ends_with("Out")) name.remove_suffix(3);
  // Compared in place: every control frame of a FOC request comes through here.
  for (const auto& [value, text] : vireon6::signals::GetSignalValueNames(kControlModeSignal)) {
    const std::string_view t(text);
    if (t.size() == name.size() + 3 && t.starts_with(name) && t.ends_with("FOC")) return value;
  }
  return mode;
}

}  // namespace

bool ReadControlFrame(uint32_t controlId, const uint8_t* data, uint32_t length, uint8_t modelBit,
                      AppliedControl& out) noexcept {
  // Differential and compound frames are read through the single requests they are made of.
  if (const std::optional<bool> taken = ReadDifferentialFrame(controlId, data, length, modelBit, out)) return *taken;
  if (data == nullptr || length < capi::layouts::kWordBytes) return false;
  const uint64_t word = LoadWord(data);
  const capi::ControlRequestInfo* info = FindRequest(controlId, modelBit, word);
  if (info == nullptr || length < info->payloadLength) return false;
  const bool foc = ((word >> kEnableFocBit) & 1u) != 0;
  AppliedControl c;
  const std::string_view name = info->name;
  c.flags = FlagsOf(word, info->outputKind);
  c.foc = info->outputKind == OutputKind::TC || (foc && info->outputKind != OutputKind::NONE);
  if (name == "DutyCycleOut" || name == "VoltageOut") {
    const bool duty = info->outputKind == OutputKind::DC;
    const Scale s = duty ? capi::layouts::OpenOutput<OutputKind::DC>::kOutput
                         : capi::layouts::OpenOutput<OutputKind::V>::kOutput;
    c.request = duty ? OutputRequest::DutyCycle : OutputRequest::Voltage;
    c.output = Unscale(s, SignedField(word, kOutputFirstBit, kOpenOutputBits));
    c.controlMode = foc ? FocTwin(info->controlMode) : info->controlMode;
  } else if (name == "TorqueCurrentFOC") {
    c.request = OutputRequest::TorqueCurrent;
    c.output = Unscale(kTorqueOutput, SignedField(word, kOutputFirstBit, kTorqueOutputBits));
    c.maxAbsDutyCycle = static_cast<double>(UnsignedField(word, kMaxDutyFirstBit, kMaxDutyBits)) / 1024.0;
    c.torqueDeadband = static_cast<double>(UnsignedField(word, kDeadbandFirstBit, kDeadbandBits));
    c.controlMode = info->controlMode;
  } else if (name == "NeutralOut") {
    c.controlMode = kModeNeutralOut;
  } else if (name == "CoastOut") {
    c.request = OutputRequest::Coast;
    c.controlMode = kModeCoastOut;
  } else if (name == "StaticBrake") {
    c.request = OutputRequest::StaticBrake;
    c.controlMode = kModeStaticBrake;
  } else if (const LoopKind loop = LoopOf(name); loop != LoopKind::None && info->outputKind != OutputKind::NONE) {
    c.request = OutputRequest::ClosedLoop;
    c.loop.kind = loop;
    c.loop.slot = static_cast<int32_t>((word >> kSlotFirstBit) & 0x3u);
    c.loop.target = Unscale(loop == LoopKind::Position ? capi::layouts::kPosition25 : capi::layouts::kVelocity25,
                       SignedField(word, kOutputFirstBit, kTargetBits));
    // Only the plain requests carry a slope there; the profiles carry their own limits.
    if (name.starts_with("Position") || name.starts_with("Velocity")) {
      c.loop.targetSlope = Unscale(loop == LoopKind::Position ? capi::layouts::kVelocity14 : capi::layouts::kAcceleration14,
                              SignedField(word, kSlopeFirstBit, kSlopeBits));
      if (loop == LoopKind::Velocity) c.loop.targetAcceleration = c.loop.targetSlope;
    }
    c.loop.profile = ProfileOf(name, word, data, length);
    switch (info->outputKind) {
      case OutputKind::DC:
        c.loop.output = OutputRequest::DutyCycle;
        c.loop.feedForward = Unscale(capi::layouts::FeedForwardScale<OutputKind::DC>(), FeedForwardRaw(word));
        break;
      case OutputKind::V:
        c.loop.output = OutputRequest::Voltage;
        c.loop.feedForward = Unscale(capi::layouts::FeedForwardScale<OutputKind::V>(), FeedForwardRaw(word));
        break;
      default:
        c.loop.output = OutputRequest::TorqueCurrent;
        c.loop.feedForward = Unscale(capi::layouts::FeedForwardScale<OutputKind::TC>(), FeedForwardRaw(word));
        break;
    }
    c.controlMode = foc && info->outputKind != OutputKind::TC ? FocTwin(info->controlMode) : info->controlMode;
  } else if (name == "Follower" || name == "StrictFollower") {
    // A follower drives what its leader applies; it reports the follower mode.
    c.request = OutputRequest::Other;
    c.follows = Follows::Output;
    c.leader = static_cast<int32_t>(UnsignedField(word, kLeaderFirstBit, kLeaderBits));
    c.strict = WordBit(word, kStrictBit);
    c.opposed = !c.strict && WordBit(word, kOpposedBit);
    c.controlMode = kModeFollower;
  } else if (name == "MusicTone") {
    // The table gives the tone no mode (no compound frame carries one); the device reports its own.
    c.request = OutputRequest::MusicTone;
    c.controlMode = kModeMusicTone;
  } else {
    // Accepted but not modelled: the output rests.
    c.request = OutputRequest::Other;
    const bool focCapable = info->outputKind == OutputKind::DC || info->outputKind == OutputKind::V;
    if (info->controlMode < 0) {
      c.controlMode = kModeNeutralOut;
    } else {
      c.controlMode = foc && focCapable ? FocTwin(info->controlMode) : info->controlMode;
    }
  }
  out = c;
  return true;
}

bool ReadToneFrame(const uint8_t* data, uint32_t length, uint32_t number, uint8_t modelBit,
                   AppliedControl& out) noexcept {
  // The models that take a MusicTone request play the player's tones; the others ignore them.
  static const capi::ControlRequestInfo* const kMusicTone = capi::FindControlRequest("MusicTone");
  if (kMusicTone == nullptr || (kMusicTone->models & modelBit) == 0) return false;
  if (data == nullptr || length < capi::layouts::kWordBytes) return false;
  const uint64_t word = LoadWord(data);
  const uint64_t count = UnsignedField(word, kToneCountFirstBit, kToneCountBits);
  bool named = false;
  for (uint64_t i = 0; i < count && i < std::size(kToneDeviceFirstBit); ++i) {
    named = named || UnsignedField(word, kToneDeviceFirstBit[i], kToneDeviceBits) == number;
  }
  if (!named) return false;
  AppliedControl c;
  c.request = OutputRequest::MusicTone;
  c.controlMode = kModeMusicTone;
  out = c;
  return true;
}

}  // namespace kyvo::simdevices::standins
