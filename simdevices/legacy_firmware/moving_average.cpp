/*
 * Keeps a moving average over a ring of samples without adding the window up again. Push swaps the
 * slot at writeIndex for the new sample and corrects sum by the difference; Average divides that
 * sum with shifts. This relies on sum matching the samples in the window, so Init, SetLength and
 * Fill bring samples, sum, writeIndex and count into step together.
 */
#include "legacy_firmware/moving_average.h"

#include <algorithm>

#include "legacy_firmware/firmware_arith.h"

namespace kyvo::simdevices::legacy {
namespace {

// |value| >> shift plus the last bit shifted out, sign restored.
int32_t ShiftRounded(int64_t value, unsigned shift) {
  // Works on the magnitude so that halves round away from zero: -5 with shift 1 gives 2 + 1 = 3,
  // then -3. shift must be at least 1, hence the separate case for length 1 in Average.
  const uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const uint64_t q = (magnitude >> shift) + ((magnitude >> (shift - 1)) & 1u);
  return static_cast<int32_t>(value < 0 ? 0u - q : q);
}

}  // namespace

uint16_t MovingAverage::EffectiveLength(uint16_t requested) {
  if (requested == 25 || requested == 50) return requested;
  return PowerOfTwoLength(requested);
}

void MovingAverage::ZeroSamples() {
  if (samples != nullptr) std::fill(samples, samples + capacity, int16_t{0});
}

void MovingAverage::Init(int16_t* sampleArray, uint16_t sampleCapacity, uint16_t windowLength) {
  samples = sampleArray;
  capacity = sampleArray == nullptr ? uint16_t{0} : sampleCapacity;
  sum = 0;
  writeIndex = 0;
  count = 0;
  ZeroSamples();
  requestedLength = 0;
  if (windowLength == 0) return;
  length = EffectiveLength(std::min(capacity, windowLength));
  requestedLength = windowLength;
}

void MovingAverage::SetLength(uint16_t windowLength) {
  if (windowLength == requestedLength) return;
  length = EffectiveLength(std::min(windowLength, capacity));
  // The request is stored unrounded, so asking for the same length again returns early and leaves
  // the samples alone.
  requestedLength = windowLength;
  if (count == 0) {
    sum = 0;
    writeIndex = 0;
    count = 0;
    ZeroSamples();
    return;
  }
  // A new length restarts a full window of the sample at the write index, so the average
  // does not jump to a partly filled window.
  const int16_t v = samples[writeIndex];
  ZeroSamples();
  Fill(v);
}

void MovingAverage::Push(int16_t sample) {
  if (samples == nullptr || capacity == 0) return;
  // Slots not yet filled hold 0, so subtracting the old value is right from the first sample on.
  const int16_t old = samples[writeIndex];
  samples[writeIndex] = sample;
  sum = WrapAdd(sum, static_cast<int32_t>(sample) - old);
  writeIndex = static_cast<uint16_t>(writeIndex + 1);
  if (writeIndex >= length) writeIndex = 0;
  if (count < length) ++count;
}

void MovingAverage::Fill(int16_t value) {
  if (samples != nullptr) std::fill(samples, samples + std::min(length, capacity), value);
  writeIndex = 0;
  sum = static_cast<int32_t>(value) * length;
  count = length;
}

int16_t MovingAverage::Average() const {
  int32_t result = 0;
  switch (length) {
    case 1: result = sum; break;
    case 2: result = ShiftRounded(sum, 1); break;
    case 4: result = ShiftRounded(sum, 2); break;
    case 8: result = ShiftRounded(sum, 3); break;
    case 16: result = ShiftRounded(sum, 4); break;
    case 32: result = ShiftRounded(sum, 5); break;
    case 64: result = ShiftRounded(sum, 6); break;
    // 41/1024 stands for 1/25.
    case 25: result = ShiftRounded(static_cast<int64_t>(sum) * 41, 10); break;
    // Half of 41/1024. The factor is slightly high: a steady 10000 over 50 samples gives 500000 x
    // 41 / 2048 = 10009.8, read as 10010.
    case 50: result = ShiftRounded(static_cast<int64_t>(sum) * 41, 11); break;
    default: result = 0; break;
  }
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xFFFFu));
}

}  // namespace kyvo::simdevices::legacy
