#pragma once
// The legacy motion-profile point buffer: the robot program streams trajectory points into a
// 100-point ring in the device; the executer takes them out at the pace their durations set,
// interpolates towards the next buffered point and hands the active point(s) to the closed
// loop. The same buffer serves the motor controller and the follower.
#include <array>
#include <cstdint>

namespace kyvo::simdevices::legacy {

// Eight bytes exactly as they arrive in a point frame.
struct TrajectoryPoint {
  std::array<uint8_t, 8> bytes{};

  uint8_t Sequence() const { return bytes[0] >> 6; }
  uint8_t GainSlot() const { return (bytes[0] >> 4) & 0x3; }
  bool ZeroPosition() const { return (bytes[0] & 0x08) != 0; }
  bool TwoPointsPerStep() const { return (bytes[0] & 0x04) != 0; }
  uint8_t DurationMs() const { return bytes[1] & 0x7F; }
  bool IsLast() const { return (bytes[1] & 0x80) != 0; }
  int8_t FeedForward() const { return static_cast<int8_t>(bytes[2]); }
  int16_t Velocity() const { return static_cast<int16_t>(static_cast<uint16_t>(bytes[3] << 8 | bytes[4])); }
  int32_t Position() const;
  void SetVelocity(int16_t v);
  void SetPosition(int32_t p);  // low 24 bits
};

// What the executer reads of, and does to, the device around it.
struct ProfileContext {
  uint8_t baseDurationMs = 0;  // added to every point's duration
  uint8_t configFlagsByte = 0;  // bit 3 switches interpolation off
  // Sets the selected sensor's position to 0 when a point asks for it.
  void (*zeroSelectedPosition)(void* context) = nullptr;
  void* context = nullptr;
};

struct MotionProfileBuffer {
  static constexpr uint16_t kCapacity = 100;
  // flags bits
  static constexpr uint8_t kUnderrun = 0x02;
  static constexpr uint8_t kUnderrunSeen = 0x04;
  static constexpr uint8_t kPointReceived = 0x08;
  static constexpr uint8_t kActiveMask = 0x30;
  static constexpr uint8_t kTwoPoints = 0x40;

  uint16_t writeIndex{};
  uint16_t readIndex{};
  uint16_t count{};
  uint16_t lastSequence{};
  uint16_t mode{};  // 0 off, 1 run, 2 hold
  uint16_t pointElapsedMs{};
  uint16_t pointDurationMs{};
  std::array<TrajectoryPoint, kCapacity> points{};
  TrajectoryPoint active{}, activeAux{};
  TrajectoryPoint from{}, fromAux{};
  std::array<TrajectoryPoint, 2> staged{};
  uint8_t flags{};

  void Clear();
  // frameIndex 0 for the first point frame, 1 for the second.
  void PushPoint(const uint8_t data[8], uint8_t frameIndex);
  void SetMode(uint16_t value, const ProfileContext& ctx);
  // Runs the executer once per elapsed millisecond; the outputs are null or point at
  // `active` / `activeAux`.
  void Execute(const TrajectoryPoint** primary, const TrajectoryPoint** aux, int32_t elapsedMs,
               const ProfileContext& ctx);
  void WriteStatus(uint8_t out[4]) const;
  void WriteActivePoint(uint8_t out[8], uint8_t which) const;
  bool TakePointReceived();
  // Reads and clears the sticky underrun bit.
  bool TakeUnderrunSeen();

  uint8_t ActivePoints() const { return (flags & kActiveMask) >> 4; }
  uint8_t PointsPerStep() const { return (flags & kTwoPoints) != 0 ? 2 : 1; }

 private:
  void PopPoint(const ProfileContext& ctx);
  void Interpolate(uint8_t loops);
  void Append(const TrajectoryPoint& p);
  const TrajectoryPoint& Take();
};

}  // namespace kyvo::simdevices::legacy
