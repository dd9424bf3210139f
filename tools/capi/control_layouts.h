#pragma once
// Payload layouts of the control requests. A layout knows where each field of a request
// goes, how it is scaled and clamped, and how long the payload is; the request table
// (control_requests_table.def) picks one layout and an output kind per request, and the
// generated encoder hands it the request's fields by name. A layout that names a field the
// request lacks does not compile.
#include <cstdint>

#include "capi/control_payload.h"
#include "platform/status_code.h"

namespace kyvo::vireon6::capi {

// Output kind of a request: picks the header flavour and the FeedForward coding.
enum class OutputKind : uint8_t { NONE, DC, V, TC };

namespace layouts {

using kyvo::vireon::StatusCode;
using payload::Flag;
using payload::Op;
using payload::Put;
using payload::Raw;
using payload::RawNonzero;
using payload::Scale;

inline constexpr uint8_t kWordBytes = 8;
// Largest device number a follower may follow.
inline constexpr uint32_t kMaxLeaderId = 62;

template <OutputKind K>
constexpr Scale FeedForwardScale() {
  static_assert(K != OutputKind::NONE, "FeedForward needs an output kind");
  if constexpr (K == OutputKind::DC) {
    return {Op::Mul, 1024.0, -1.0, 1.0};
  } else if constexpr (K == OutputKind::V) {
    return {Op::Div, 0.02, -32.0, 32.0};
  } else {
    return {Op::Div, 0.2, -327.0, 327.0};
  }
}

// Limit and output flags shared by every motor payload (bits 4-8).
template <class F>
constexpr uint64_t LimitFlags(uint64_t w, const F& f) {
  w = Flag(w, 4, f.IgnoreSoftwareLimits);
  w = Flag(w, 5, f.IgnoreHardwareLimits);
  w = Flag(w, 6, f.LimitForwardMotion);
  w = Flag(w, 7, f.LimitReverseMotion);
  return Flag(w, 8, f.UseTimesync);
}

// Bits 0-9 of a motor payload: the neutral override and, by output kind, EnableFOC or the
// constant 1 that torque-current requests carry in its place.
template <OutputKind K, class F>
constexpr uint64_t OutputFlags(const F& f) {
  uint64_t w = 0;
  if constexpr (K == OutputKind::TC) {
    w = Flag(w, 2, f.OverrideCoastDurNeutral);
    w = Flag(w, 9, true);
  } else {
    w = Flag(w, 3, f.OverrideBrakeDurNeutral);
    w = Flag(w, 9, f.EnableFOC);
  }
  return LimitFlags(w, f);
}

// A gain slot, 0..2 (signed comparison).
constexpr int32_t GainSlot(int32_t slot) { return slot < 0 ? 0 : (slot > 2 ? 2 : slot); }

// Bits 0-11 of the closed-loop control word: the flags and the gain slot.
template <OutputKind K, class F>
constexpr uint64_t ClosedLoopHeader(const F& f) {
  return Put(OutputFlags<K>(f), 10, 2, GainSlot(f.Slot));
}

// Scaled fields of the closed-loop word.
inline constexpr Scale kPosition25{Op::Mul, 2048.0, -8192.0, 8191.0};
inline constexpr Scale kVelocity14{Op::Mul, 16.0, -512.0, 511.0};
inline constexpr Scale kVelocity25{Op::Mul, 2048.0, -4096.0, 4095.0};
inline constexpr Scale kAcceleration14{Op::Mul, 4.0, -2048.0, 2047.0};

// DutyCycleOut, VoltageOut: flags and the output in bits 12-36; bits 10-11 stay clear.
template <OutputKind K>
struct OpenOutput {
  static_assert(K == OutputKind::DC || K == OutputKind::V);
  static constexpr uint8_t kLength = kWordBytes;
  static constexpr Scale kOutput = K == OutputKind::DC ? Scale{Op::Mul, 16384.0, -1.0, 1.0}
                                                       : Scale{Op::Div, 0.001, -32.0, 32.0};
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    payload::StoreWord(data, Put(OutputFlags<K>(f), 12, 25, Raw(kOutput, f.Output)));
    return StatusCode::OK;
  }
};

// TorqueCurrentFOC: output in 0.01 A, the duty-cycle limit and the deadband.
template <OutputKind K>
struct TorqueCurrentOutput {
  static_assert(K == OutputKind::TC);
  static constexpr uint8_t kLength = kWordBytes;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    uint64_t w = OutputFlags<K>(f);
    w = Put(w, 12, 16, Raw({Op::MulThenDiv, 1000.0, -327.0, 327.0}, f.Output));
    w = Put(w, 28, 12, Raw({Op::Mul, 1024.0, 0.0, 1.0}, f.MaxAbsDutyCycle));
    w = Put(w, 40, 4, Raw({Op::Mul, 1.0, 0.0, 15.0}, f.Deadband));
    payload::StoreWord(data, w);
    return StatusCode::OK;
  }
};

// NeutralOut, CoastOut, StaticBrake: constant bits (2 coast, 3 brake) and UseTimesync.
template <uint64_t ConstantBits>
struct NeutralLayout {
  static constexpr uint8_t kLength = kWordBytes;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    payload::StoreWord(data, Flag(ConstantBits, 8, f.UseTimesync));
    return StatusCode::OK;
  }
};
template <OutputKind>
using NeutralOut = NeutralLayout<0x0>;
template <OutputKind>
using CoastOut = NeutralLayout<0x4>;
template <OutputKind>
using StaticBrake = NeutralLayout<0x8>;

// Follower, StrictFollower: the follow mode in bits 12-13 and the leader in bits 14-42. A
// leader outside 0..62 is refused; nothing is written then. The differential followers, which
// follow the leader's differential output, also set bit 43.
template <bool Strict, bool Differential = false>
struct FollowerLayout {
  static constexpr uint8_t kLength = kWordBytes;
  static constexpr unsigned kOpposedBit = 12;
  static constexpr unsigned kStrictBit = 13;
  static constexpr unsigned kLeaderFirstBit = 14;
  static constexpr unsigned kLeaderBits = 29;
  static constexpr unsigned kDifferentialBit = 43;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    const uint32_t leader = static_cast<uint32_t>(f.LeaderID);
    if (leader > kMaxLeaderId) return StatusCode::InvalidIDToFollow;
    uint64_t w = Flag(0, kDifferentialBit, Differential);
    if constexpr (Strict) {
      w = Flag(w, kStrictBit, true);
    } else {
      w = Flag(w, kOpposedBit, f.MotorAlignment == 1);  // Opposed; any other value follows aligned
    }
    payload::StoreWord(data, Put(w, kLeaderFirstBit, kLeaderBits, leader));
    return StatusCode::OK;
  }
};
template <OutputKind>
using Follower = FollowerLayout<false>;
template <OutputKind>
using StrictFollower = FollowerLayout<true>;
template <OutputKind>
using DifferentialFollower = FollowerLayout<false, true>;
template <OutputKind>
using DifferentialStrictFollower = FollowerLayout<true, true>;

// MusicTone: the tone in whole hertz, 0..20000.
template <OutputKind>
struct MusicTone {
  static constexpr uint8_t kLength = kWordBytes;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    payload::StoreWord(data, Put(0, 0, 16, Raw({Op::Mul, 1.0, 0.0, 20000.0}, f.AudioFrequency)));
    return StatusCode::OK;
  }
};

// Position payload: header, Position (12-36), Velocity (37-50), FeedForward (51-62).
template <OutputKind K, class F>
uint64_t PositionWord(const F& f, double velocity) {
  uint64_t w = ClosedLoopHeader<K>(f);
  w = Put(w, 12, 25, Raw(kPosition25, f.Position));
  w = Put(w, 37, 14, Raw(kVelocity14, velocity));
  return Put(w, 51, 12, Raw(FeedForwardScale<K>(), f.FeedForward));
}

template <OutputKind K>
struct Position {
  static constexpr uint8_t kLength = kWordBytes;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    payload::StoreWord(data, PositionWord<K>(f, f.Velocity));
    return StatusCode::OK;
  }
};

// Velocity payload: header, Velocity (12-36), Acceleration (37-50), FeedForward (51-62).
// The duty-cycle flavour keeps small nonzero values from reaching the device as zero.
template <OutputKind K, class F>
uint64_t VelocityWord(const F& f, double acceleration) {
  constexpr Scale ff = FeedForwardScale<K>();
  auto raw = [](const Scale& s, double v) { return K == OutputKind::DC ? RawNonzero(s, v) : Raw(s, v); };
  uint64_t w = ClosedLoopHeader<K>(f);
  w = Put(w, 12, 25, raw(kVelocity25, f.Velocity));
  w = Put(w, 37, 14, raw(kAcceleration14, acceleration));
  return Put(w, 51, 12, raw(ff, f.FeedForward));
}

template <OutputKind K>
struct Velocity {
  static constexpr uint8_t kLength = kWordBytes;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    payload::StoreWord(data, VelocityWord<K>(f, f.Acceleration));
    return StatusCode::OK;
  }
};

// Kinetra and KinetraExpo: the position payload with bits 37-50 clear.
template <OutputKind K>
struct Kinetra {
  static constexpr uint8_t kLength = kWordBytes;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    payload::StoreWord(data, PositionWord<K>(f, 0.0));
    return StatusCode::OK;
  }
};

// Profile limits: the device uses magnitudes only.
inline constexpr double kProfileLimit = 9999.0;
inline constexpr double kJerkLimit = 19999.0;

// KinetraVelocity: the velocity payload with the acceleration's magnitude.
template <OutputKind K>
struct KinetraVelocity {
  static constexpr uint8_t kLength = kWordBytes;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    payload::StoreWord(data, VelocityWord<K>(f, payload::Magnitude(f.Acceleration, kProfileLimit)));
    return StatusCode::OK;
  }
};

// DynamicKinetra (acceleration, jerk) and DynamicKinetraExpo (kV, kA): the position word
// with the cruise magnitude as its velocity, then three single-precision values.
template <OutputKind K, bool Expo>
struct DynamicLayout {
  static constexpr uint8_t kLength = 20;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    const double cruise = payload::Magnitude(f.Velocity, kProfileLimit);
    double second;
    double third;
    if constexpr (Expo) {
      second = std::fabs(f.kV);
      third = std::fabs(f.kA);
    } else {
      second = payload::Magnitude(f.Acceleration, kProfileLimit);
      third = payload::Magnitude(f.Jerk, kJerkLimit);
    }
    payload::StoreWord(data, PositionWord<K>(f, cruise));
    payload::StoreFloat(data + 8, cruise);
    payload::StoreFloat(data + 12, second);
    payload::StoreFloat(data + 16, third);
    return StatusCode::OK;
  }
};
template <OutputKind K>
using DynamicKinetra = DynamicLayout<K, false>;
template <OutputKind K>
using DynamicKinetraExpo = DynamicLayout<K, true>;

// Differential requests: an average target in bits 14-38 and the differential position in
// bits 39-63, after the motor flags (bits 3-9) and the gain slots. No feed-forward, and no
// nonzero rule: the duty-cycle and voltage twins of a closed-loop kind send the same bytes.
inline constexpr unsigned kDifferentialAverageFirstBit = 14;
inline constexpr unsigned kDifferentialFieldBits = 25;

template <OutputKind K, class F>
uint64_t DifferentialWord(uint64_t w, const F& f, int64_t average) {
  w = Put(w, 12, 2, GainSlot(f.DifferentialSlot));
  w = Put(w, kDifferentialAverageFirstBit, kDifferentialFieldBits, average);
  return Put(w, 39, kDifferentialFieldBits, Raw(kPosition25, f.DifferentialPosition));
}

// DifferentialDutyCycle, DifferentialVoltage: an open-loop average output, coded as the
// request's open-loop twin codes its output; bits 10-11 stay clear.
template <OutputKind K>
struct DifferentialOpen {
  static constexpr uint8_t kLength = kWordBytes;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    const int64_t average = Raw(OpenOutput<K>::kOutput, f.AverageOutput);
    payload::StoreWord(data, DifferentialWord<K>(OutputFlags<K>(f), f, average));
    return StatusCode::OK;
  }
};

// The closed-loop differential requests: the average slot in bits 10-11 and an average
// position (position, Kinetra, KinetraExpo) or velocity (velocity, KinetraVelocity).
template <OutputKind K, bool Velocity>
struct DifferentialClosed {
  static constexpr uint8_t kLength = kWordBytes;
  template <class F>
  static StatusCode Fill(uint8_t* data, const F& f) {
    int64_t average;
    if constexpr (Velocity) {
      average = Raw(kVelocity25, f.AverageVelocity);
    } else {
      average = Raw(kPosition25, f.AveragePosition);
    }
    const uint64_t w = Put(OutputFlags<K>(f), 10, 2, GainSlot(f.AverageSlot));
    payload::StoreWord(data, DifferentialWord<K>(w, f, average));
    return StatusCode::OK;
  }
};
template <OutputKind K>
using DifferentialAveragePosition = DifferentialClosed<K, false>;
template <OutputKind K>
using DifferentialAverageVelocity = DifferentialClosed<K, true>;

// The encoder contract around a layout: refuse a null buffer, refuse a capacity below the
// payload with length 0, otherwise fill and report the length.
template <class L, class F>
StatusCode Encode(uint8_t* data, uint8_t capacity, uint8_t* length, const F& f) {
  if (data == nullptr || length == nullptr) return StatusCode::InvalidParamValue;
  if (capacity < L::kLength) {
    *length = 0;
    return StatusCode::CouldNotSerialize;
  }
  const StatusCode status = L::Fill(data, f);
  if (status != StatusCode::OK) return status;
  *length = L::kLength;
  return StatusCode::OK;
}

}  // namespace layouts
}  // namespace kyvo::vireon6::capi
