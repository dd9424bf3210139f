#pragma once
// A running sum over the last N int16 samples, the filter of the legacy firmware. The sample
// array belongs to the enclosing state block; the window length is rounded to one the
// firmware can divide by cheaply (a power of two, or 25 or 50).
#include <cstdint>

namespace kyvo::simdevices::legacy {

struct MovingAverage {
  int16_t* samples = nullptr;
  uint16_t capacity = 0;
  uint16_t requestedLength = 0;
  uint16_t length = 0;
  int32_t sum = 0;
  uint16_t writeIndex = 0;
  uint16_t count = 0;

  // The window length the filter uses for a request (already bounded by the capacity).
  static uint16_t EffectiveLength(uint16_t requested);

  void Init(int16_t* sampleArray, uint16_t sampleCapacity, uint16_t windowLength);
  void SetLength(uint16_t windowLength);
  void Push(int16_t sample);
  void Fill(int16_t value);
  // The sum divided by the window length, rounded half away from zero; it divides by the
  // whole window also while fewer samples have been pushed, as the device does.
  int16_t Average() const;

 private:
  void ZeroSamples();
};

}  // namespace kyvo::simdevices::legacy
