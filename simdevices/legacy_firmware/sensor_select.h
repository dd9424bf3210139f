#pragma once
// Feedback-sensor selection of the legacy motor controller: which sensor (or sum, difference
// or remote sensor) each loop closes on, with coefficients and inversion; setting the
// selected sensor's position; parameter-number access to sensor positions; the virtual
// sensor that integrates the motor output; the tachometer; and the pulse-width input's
// physics values. The sensors themselves sit behind SensorInputs.
#include <cstdint>

namespace kyvo::simdevices::legacy {

// The sensor models the selection reads and sets (positions in counts, velocities in counts
// per velocity period).
class SensorInputs {
 public:
  virtual ~SensorInputs() = default;
  virtual int32_t QuadraturePosition() const = 0;
  virtual void SetQuadraturePosition(int32_t position) = 0;
  virtual int32_t QuadratureVelocity() const = 0;
  // The quadrature model's state that a change of the selected sensor clears.
  virtual void ResetQuadratureTracking() = 0;
  virtual int32_t AnalogPosition() const = 0;  // 10-bit raw value in its low bits
  virtual void SetAnalogPosition(int32_t position) = 0;
  virtual int32_t AnalogVelocity() const = 0;
  virtual int32_t PulseWidthPosition() const = 0;  // 12-bit raw value in its low bits
  virtual void SetPulseWidthPosition(int32_t position) = 0;
  virtual int32_t PulseWidthVelocity() const = 0;
  virtual int32_t RemotePosition(int sensor) const = 0;
  virtual int32_t RemoteVelocity(int sensor) const = 0;
  virtual bool RemoteValid(int sensor) const = 0;
};

enum SensorCode : uint8_t {
  kSensorQuadrature = 0,
  kSensorAnalog = 2,
  kSensorTach = 4,
  kSensorPulseWidth = 8,
  kSensorSum = 9,
  kSensorDiff = 10,
  kSensorRemote0 = 11,
  kSensorRemote1 = 12,
  kSensorNone = 14,
  kSensorVirtual = 15,
};

// What the virtual sensor and tachometer read of the motor each timed pass.
struct MotorDrive {
  bool outputEnabled = false;
  int32_t signedOutput = 0;  // plus and minus 1023
  int32_t bridgeState = 0;  // 1, 2 forward; 3, 4 reverse
};

struct SensorSelect {
  static constexpr uint32_t kRawSensorBit = 1u << 13;
  static constexpr uint8_t kRemoteMissing = 0x01;
  static constexpr uint32_t kDefaultPulseWidthNs = 4000000;

  uint32_t configFlags{};  // bits 6 xor 7: primary inverted; bit 13: raw analog and pulse width
  uint8_t selection{};  // low nibble primary code, high nibble auxiliary code
  uint16_t sumSources{};  // bits 8-11 and 12-15
  uint8_t diffSources{};  // low nibble minuend, high nibble subtrahend
  uint16_t primaryCoefficient{};
  uint16_t auxCoefficient{};
  int8_t primarySensor{};
  int32_t analogOffset{};
  int32_t pulseWidthOffset{};
  int32_t virtualPosition{};  // 1/32 counts
  int32_t virtualPrevious{};
  int8_t virtualStill{};
  int32_t tachVelocity{};
  int32_t tachDirection{};
  uint8_t statusByte{};  // bit 0: a remote sensor was missing
  uint32_t pulseWidthNs{};
  uint8_t pulseWidthConnected{};
  uint8_t pulseWidthModel[3]{};
  // Non-zero on a device without a sensor port: only the remote sensors, the virtual sensor and
  // their sum and difference read; only the virtual sensor is set; parameter access knows only
  // 331; no tachometer.
  uint8_t noSensorPort{};
  // Records a new selected position in the model (set at boot).
  void (*positionChanged)(void* context, int32_t position) = nullptr;
  void* positionChangedContext = nullptr;

  bool PrimaryInverted() const { return ((configFlags >> 6) & 1u) != ((configFlags >> 7) & 1u); }
  bool RawSensor() const { return (configFlags & kRawSensorBit) != 0; }

  int32_t Position(const SensorInputs& in, uint8_t code, bool invert, uint16_t coefficient);
  int32_t Velocity(const SensorInputs& in, uint8_t code, bool invert, uint16_t coefficient);
  int32_t PrimaryPosition(const SensorInputs& in, int32_t* flagWord = nullptr);
  int32_t PrimaryVelocity(const SensorInputs& in, int32_t* flagWord = nullptr);
  int32_t AuxPosition(const SensorInputs& in, int32_t* flagWord = nullptr);
  int32_t AuxVelocity(const SensorInputs& in, int32_t* flagWord = nullptr);
  void SetPrimaryPosition(SensorInputs& in, int32_t position);
  void SetPrimarySensor(SensorInputs& in, uint8_t code);
  int32_t GetPositionByParam(const SensorInputs& in, uint16_t param, uint8_t loop);
  // data: a parameter frame's bytes (number = byte 0 x 16 + byte 1 >> 4, value = bytes 2-5
  // big-endian); flag non-zero keeps the selected position.
  void SetPositionByParam(SensorInputs& in, const uint8_t data[6], int32_t flag);
  int32_t TachVelocity() const { return tachVelocity; }
  void PulseWidthDefaults();
  uint32_t PulseWidthNs() const { return pulseWidthConnected != 0 ? pulseWidthNs : 0; }
  void SetPulseWidthConnected(bool connected) { pulseWidthConnected = connected ? 1 : 0; }
  void SetPulseWidthNs(uint32_t ns) {
    if (pulseWidthConnected != 0) pulseWidthNs = ns;
  }
  void VirtualSensorPass(const MotorDrive& drive);

 private:
  int32_t KindPosition(const SensorInputs& in, uint8_t code);
  int32_t KindVelocity(const SensorInputs& in, uint8_t code);
  int32_t Selected(const SensorInputs& in, uint8_t code, bool invert, uint16_t coefficient, bool velocity,
                   int32_t* flagWord);
};

}  // namespace kyvo::simdevices::legacy
