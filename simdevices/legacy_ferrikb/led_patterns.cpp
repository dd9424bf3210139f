// The two status LEDs: each alternates between two colours with an on and an off time, a
// phase offset and a position in its period. The state logic picks the patterns; the tick
// steps both once per pass with elapsed time. Nothing reports them on the bus.
#include <algorithm>

#include "firmware_services.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

constexpr uint8_t kColourMask = 0x03;

LedPattern* Led(uint8_t led) { return led < 2 ? &Current().leds[led] : nullptr; }

void StepLed(LedPattern& p) {
  if (p.ledCounter != 0xFFFF) ++p.ledCounter;
  if (p.ledCounter > p.period) p.ledCounter = 0;
  uint32_t t = static_cast<uint32_t>(p.ledCounter) + p.phaseOffset;
  if (t > p.period) t -= p.period;
  const uint8_t colourA = (p.colours >> 2) & kColourMask;
  const uint8_t colourB = (p.colours >> 4) & kColourMask;
  const uint8_t shown = t <= p.onTime ? colourA : colourB;
  if (t <= p.onTime && p.Shown() != colourA) ++p.toggleCount;
  p.colours = static_cast<uint8_t>((p.colours & ~kColourMask) | shown);
}

}  // namespace

void ClearLedPatterns() { Current().leds.fill(LedPattern{}); }

void StepLedPatterns() {
  for (LedPattern& p : Current().leds) StepLed(p);
}

void SetLedPattern(uint8_t led, uint8_t colourA, uint8_t colourB, uint16_t onTime, uint16_t offTime) {
  LedPattern* p = Led(led);
  if (p == nullptr) return;
  p->colours = static_cast<uint8_t>((p->colours & kColourMask) | (colourA & kColourMask) << 2 |
                                    (colourB & kColourMask) << 4);
  p->onTime = onTime;
  p->offTime = offTime;
  p->period = static_cast<uint16_t>(onTime + offTime);
}

void SetLedPhase(uint8_t led, uint16_t offset) {
  if (LedPattern* p = Led(led)) p->phaseOffset = offset;
}

void SetLedCounter(uint8_t led, uint16_t value) {
  if (LedPattern* p = Led(led)) p->ledCounter = value;
}

uint16_t BlinkTicks(uint16_t x) {
  if (x <= 1) return 20;
  return static_cast<uint16_t>(19 - ((std::min<uint16_t>(x, 535) - 1) >> 5));
}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
