// What a stand-in device answers to the diagnostics back end's self-test request: a value for
// every signal its model's self-test page shows (the desktop tool fills the page with them, so
// a fault the device holds shows on the page), then the configuration values written to it.
// Each value is the raw record a device reports: a signal with a place in the frames as that
// field's bits from bit 0, any other as single-precision bits (a real value) or as a 32-bit
// integer.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <set>
#include <string_view>

#include "motor_config.h"
#include "platform/time_source.h"
#include "sensor_models.h"
#include "standin_device.h"
#include "service_codes.h"

namespace kyvo::simdevices::standins {

namespace {

namespace nw = vireon6::networking;

constexpr uint8_t kSelfTest = 0x07;
constexpr size_t kSelfTestHeader = 6;
constexpr size_t kSelfTestRecord = 6;
// The requester takes an answer of at most 1400 bytes (a longer one it ignores, and its wait
// runs out). The answer goes out at the separation time the requester asks for, so its receive
// queue never overflows however many frames it takes.
constexpr size_t kRequesterBytes = 1400;
constexpr size_t kSelfTestMaxRecords = (kRequesterBytes - kSelfTestHeader) / kSelfTestRecord;

// The signal numbers a self-test page shows, each once, in page order: the numeric keys of its
// "<!--[key]-->" placeholders. Taken from the pages when the library is built, so the device
// reports exactly what its model's page shows.
constexpr size_t kMaxPageSignals = 256;
struct PageSignals {
  std::array<uint16_t, kMaxPageSignals> spns{};
  size_t count = 0;
  bool overflow = false;
};

constexpr PageSignals SignalsOf(std::string_view page) {
  constexpr std::string_view kOpen = "<!--[";
  constexpr std::string_view kClose = "]-->";
  PageSignals out;
  for (size_t at = page.find(kOpen); at != std::string_view::npos; at = page.find(kOpen, at)) {
    at += kOpen.size();
    uint32_t spn = 0;
    size_t digits = 0;
    for (; at < page.size() && page[at] >= '0' && page[at] <= '9' && digits < 6; ++at, ++digits) {
      spn = spn * 10 + static_cast<uint32_t>(page[at] - '0');
    }
    if (digits == 0 || spn > 0xFFFF || page.substr(at, kClose.size()) != kClose) continue;  // a named key
    const auto number = static_cast<uint16_t>(spn);
    if (std::find(out.spns.begin(), out.spns.begin() + static_cast<std::ptrdiff_t>(out.count), number) !=
        out.spns.begin() + static_cast<std::ptrdiff_t>(out.count)) {
      continue;
    }
    if (out.count == kMaxPageSignals) {
      out.overflow = true;
      continue;
    }
    out.spns[out.count++] = number;
  }
  return out;
}

#define KYVO_SELFTEST_PAGE(Model, Html)                                                        \
  constexpr PageSignals k##Model##Signals = SignalsOf(Html);                                   \
  static_assert(!k##Model##Signals.overflow && k##Model##Signals.count <= kSelfTestMaxRecords, \
                "every signal of the " #Model " page fits one self-test answer");
#include "diagnostics/selftest/selftest_pages_table.def"

const PageSignals* PageOf(int32_t kind) {
  switch (kind) {
    case 4: return &kFerrikQSignals;
    case 5: return &kRotalisSignals;
    case 6: return &kOstrel2Signals;
    case 7: return &kFerrikQESignals;
    case 8: return &kFarselSignals;
    case 9: return &kPindraSignals;
    case 10: return &kGlowenSignals;
    default: return nullptr;
  }
}

// The raw record of `value` for a signal, as the device's report holds it.
uint32_t RawOf(const nw::SpnTableRow& row, double value) {
  const nw::SpnPlace& place = row.canFd.kind == nw::SpnFieldKind::Same ? row.can20 : row.canFd;
  if (place.kind != nw::SpnFieldKind::None) return static_cast<uint32_t>(EncodeSpnRaw(row, place, value));
  if (row.textKind == nw::SpnValueTextKind::Real) return std::bit_cast<uint32_t>(static_cast<float>(value));
  if (std::isnan(value)) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0)));
}

// A value as written: single-precision bits for a real value of the schema, a word for its
// other values. A setting the schema does not know (written by number through the diagnostics)
// is taken as single-precision bits unless it cannot be one: a word such as 1 or -1 reads as a
// denormal or not a number, which no setting is.
double WrittenValue(uint16_t spn, int32_t raw) {
  const auto bits = static_cast<uint32_t>(raw);
  bool word = false;
  if (const FactoryConfig* config = FindFactoryConfig(spn)) {
    word = !config->real;
  } else {
    constexpr uint32_t kExponent = 0x7F800000u;
    word = (bits & kExponent) == 0 ? bits != 0 : (bits & kExponent) == kExponent;
  }
  return word ? static_cast<double>(raw) : static_cast<double>(std::bit_cast<float>(bits));
}

// The fault words: the live fault bits of the fault frame's first word, the sticky ones of its
// second, as the frame carries them.
constexpr uint16_t kFaultWord = 844;
constexpr uint16_t kStickyFaultWord = 845;
constexpr uint32_t kFaultFrame = 173;

uint32_t FaultWord(const SignalStore& signals, bool sticky) {
  const StatusFrameLayout* layout = FindStatusFrameLayout(kFaultFrame);
  if (layout == nullptr) return 0;
  uint8_t data[64] = {};
  EncodeStatusFrame(*layout, signals, data);
  const size_t first = sticky ? 4 : 0;
  return static_cast<uint32_t>(data[first]) | static_cast<uint32_t>(data[first + 1]) << 8 |
         static_cast<uint32_t>(data[first + 2]) << 16 | static_cast<uint32_t>(data[first + 3]) << 24;
}

constexpr int32_t kRotalisKind = 5;
constexpr int32_t kFarselKind = 8;
constexpr int32_t kGlowenKind = 10;
// The LED controller's page: the colour words of its onboard LEDs, each slot's info word, each
// slot's animation type.
constexpr uint16_t kOnboardColors = 2659;
constexpr uint16_t kAnimationInfos = 2667;
constexpr uint16_t kAnimationTypes = 2675;
constexpr double kMetresPerInch = 0.0254;

}  // namespace

std::vector<uint8_t> StandinDevice::HandleSelfTestMessage(const std::vector<uint8_t>& request) const {
  if (request.size() < 2 || request[0] != kConfigService || request[1] != kSelfTest) {
    return {kNegativeAnswer, request.empty() ? uint8_t{0} : request[0], kModeNotSupported};
  }
  // What the device holds for a signal: one of its model's configuration values as written (its
  // factory value until then), a setting as written, else the signal's live value (whatever a
  // configuration message named); a page shows some signals under the numbers other models
  // report them with.
  const int64_t nowNs = vireon6::utils::GetTimeNs();
  const auto valueOf = [this, nowNs](uint16_t spn) -> double {
    if (IsModelConfig(traits_->kind, spn)) {
      const auto it = configs_.find(spn);
      return it != configs_.end() ? WrittenValue(spn, it->second) : FactoryValue(spn);
    }
    if (IsDeviceSetting(spn)) {
      const auto it = configs_.find(spn);
      return it != configs_.end() ? WrittenValue(spn, it->second) : signals_.Get(spn);
    }
    if (spn == 831) return Enabled() ? 1.0 : 0.0;  // RobotEnable: the enable it hears
    if (spn == kFaultWord || spn == kStickyFaultWord) return FaultWord(signals_, spn == kStickyFaultWord);
    if (traits_->kind == kRotalisKind) {
      // The encoder's page shows its position and velocity under the numbers of the motor
      // controllers' feedback.
      switch (spn) {
        case 877: return signals_.Get(1952);  // Velocity
        case 878: return signals_.Get(1953);  // Position
        case 733: return signals_.Get(1954);  // AbsolutePosition
        case 829: {  // the absolute position without the magnet offset, within the same rotation
          const auto it = configs_.find(2457);
          const double point = it != configs_.end() ? WrittenValue(2457, it->second) : FactoryValue(2457);
          return WithinOneRotation(signals_.Get(1957), std::clamp(point, 0.0, 1.0));
        }
        default: return signals_.Get(spn);
      }
    }
    if (traits_->kind == kGlowenKind && spn >= kOnboardColors && spn < kAnimationTypes + LedControllerState::kSlots) {
      // What it shows and runs now. A colour word is a 32-bit record: as a signed integer here.
      if (spn < kAnimationInfos) return static_cast<int32_t>(OnboardLedColor(leds_, spn - kOnboardColors, nowNs));
      if (spn < kAnimationTypes) return AnimationInfo(leds_.slots[spn - kAnimationInfos]);
      const LedAnimation& slot = leds_.slots[spn - kAnimationTypes];
      return slot.running ? slot.type : 0;
    }
    if (traits_->kind == kFarselKind && spn == 2141) return signals_.Get(2140) / kMetresPerInch;  // Distance (in)
    if (!traits_->motor) return signals_.Get(spn);
    const double ratio = motorConfig_.sensorToMechanismRatio;
    const double sensorRatio = std::isfinite(ratio) && ratio != 0.0 ? ratio : 1.0;  // as the feedback takes it
    switch (spn) {
      case 877: return signals_.Get(motor::kVelocity);  // the feedback's velocity
      case 878: return signals_.Get(motor::kPosition);  // and position
      case 1025: return signals_.Get(motor::kDeviceEnable);
      case 1987: return signals_.Get(motor::kPosition) * sensorRatio;  // the sensor, before its ratio
      case 1988: return signals_.Get(motor::kVelocity) * sensorRatio;
      default: return signals_.Get(spn);
    }
  };
  std::vector<uint8_t> answer{kPositiveAnswer, kSelfTest, kFormatVersion, 0, 0, 0};
  std::set<uint16_t> taken;
  const auto put = [&](uint16_t spn) {
    const nw::SpnTableRow* row = nw::FindSpnTableRow(spn);
    if (row == nullptr || taken.size() == kSelfTestMaxRecords || !taken.insert(spn).second) return;
    const uint32_t raw = RawOf(*row, valueOf(spn));
    answer.push_back(static_cast<uint8_t>(spn));
    answer.push_back(static_cast<uint8_t>(spn >> 8));
    for (int i = 0; i < 4; ++i) answer.push_back(static_cast<uint8_t>(raw >> (8 * i)));
  };
  if (const PageSignals* page = PageOf(traits_->kind)) {
    for (size_t i = 0; i < page->count; ++i) put(page->spns[i]);
  }
  for (const auto& [spn, raw] : configs_) put(spn);
  return answer;
}

}  // namespace kyvo::simdevices::standins
