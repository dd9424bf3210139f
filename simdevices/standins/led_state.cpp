#include "led_state.h"

#include "capi/control_catalogue.h"
#include "capi/control_led_layouts.h"

namespace kyvo::simdevices::standins {

namespace {

namespace capi = vireon6::capi;
namespace led = capi::layouts::led;

uint8_t Byte(uint64_t word, led::Bits bits) { return static_cast<uint8_t>(led::Get(word, bits)); }

LedAnimation ReadAnimation(uint64_t w) {
  LedAnimation a;
  a.type = Byte(w, led::kType);
  a.running = a.type != 0;  // the empty request's zero payload clears the slot
  if (!a.running) return a;
  a.startIndex = static_cast<uint16_t>(led::Get(w, led::kStartIndex));
  a.endIndex = static_cast<uint16_t>(led::Get(w, led::kEndIndex));
  a.framePeriodMs = static_cast<uint16_t>(led::Get(w, led::kPeriod));
  using led::AnimationType;
  switch (static_cast<AnimationType>(a.type)) {
    case AnimationType::Fire:
      a.sparking = Byte(w, led::kSparking);
      a.cooling = Byte(w, led::kCooling);
      [[fallthrough]];
    case AnimationType::Rainbow:
      a.direction = Byte(w, led::kBrightnessDirection);
      [[fallthrough]];
    case AnimationType::RgbFade:
      a.brightness = Byte(w, led::kBrightness);
      return a;
    default:
      break;
  }
  a.red = Byte(w, led::kRed7);
  a.green = Byte(w, led::kGreen7);
  a.blue = Byte(w, led::kBlue7);
  a.white = Byte(w, led::kWhite5);
  switch (static_cast<AnimationType>(a.type)) {
    case AnimationType::ColorFlow:
      a.direction = Byte(w, led::kColorDirection);
      break;
    case AnimationType::Larson:
      a.bounceMode = Byte(w, led::kBounceMode);
      a.size = Byte(w, led::kSize);
      break;
    case AnimationType::Twinkle:
    case AnimationType::TwinkleOff:
      a.twinkleCode = Byte(w, led::kTwinkleCode);
      break;
    default:
      break;
  }
  return a;
}

}  // namespace

bool ReadLedFrame(uint32_t controlId, const uint8_t* data, uint32_t length, LedControllerState& state) noexcept {
  const capi::ControlRequestInfo* info = nullptr;
  for (const capi::ControlRequestInfo& i : capi::ControlRequestCatalogue()) {
    if ((i.models & capi::ControlModel::Glowen) == 0) continue;
    const bool matches = i.slotAddressed ? controlId - i.controlId < LedControllerState::kSlots : controlId == i.controlId;
    if (!matches) continue;
    info = &i;
    break;
  }
  // Every animation of a slot shares its id; the shortest payload (the empty request's) is
  // the least a slot's frame carries, and the type in it says which animation it is.
  if (info == nullptr || data == nullptr || length < info->payloadLength) return false;
  const uint64_t w = capi::payload::LoadWord(data, length);
  if (info->slotAddressed) {
    if (Byte(w, led::kType) != 0 && length < capi::layouts::kWordBytes) return false;
    state.slots[controlId - info->controlId] = ReadAnimation(w);
  } else if (info->name == "ModulateVBatOut") {
    state.vbatModulation = led::Get(w, led::kVBatOutput) / led::kVBatPerUnit;
  } else {
    LedSolidColor& s = state.solid;
    s.set = true;
    s.startIndex = static_cast<uint16_t>(led::Get(w, led::kStartIndex));
    s.endIndex = static_cast<uint16_t>(led::Get(w, led::kEndIndex));
    s.red = Byte(w, led::kRed8);
    s.green = Byte(w, led::kGreen8);
    s.blue = Byte(w, led::kBlue8);
    s.white = Byte(w, led::kWhite8);
  }
  return true;
}

}  // namespace kyvo::simdevices::standins
