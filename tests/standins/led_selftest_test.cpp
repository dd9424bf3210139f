// What the LED controller's self-test answer says it holds: the colour each onboard LED shows at
// that moment (its solid colour, or what an animation covering it draws in its current frame),
// each slot's info word and animation type, an empty slot after the empty request.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

#include "capi/control_led_layouts.h"
#include "platform/time_source.h"
#include "standin_bus.h"

namespace kyvo::simdevices::standins::led_selftest {
namespace {

namespace led = vireon6::capi::layouts::led;
using led::AnimationType;
using stepped::Bus;

int64_t g_ledNowNs = 0;
int64_t LedNow() { return g_ledNowNs; }

// The device's time is g_ledNowNs while the clock lives.
struct LedClock {
  LedClock() {
    g_ledNowNs = 1'000'000'000;
    vireon6::utils::SetTimeSource(&LedNow);
  }
  ~LedClock() { vireon6::utils::SetTimeSource(nullptr); }
  LedClock(const LedClock&) = delete;
  LedClock& operator=(const LedClock&) = delete;
  static void Advance(int64_t ms) { g_ledNowNs += ms * 1'000'000; }
};

// A payload as the LED requests lay it out.
struct LedPayload {
  uint64_t word = 0;
  LedPayload& Put(led::Bits bits, uint32_t value) {
    word = led::Put(word, bits, value);
    return *this;
  }
};
LedPayload Animation(AnimationType type, uint32_t first, uint32_t last, uint32_t periodMs) {
  return LedPayload{}
      .Put(led::kType, static_cast<uint32_t>(type))
      .Put(led::kStartIndex, first)
      .Put(led::kEndIndex, last)
      .Put(led::kPeriod, periodMs);
}
// A colour of an animation, full scale: 127 per component, 31 for white.
LedPayload& Colour(LedPayload& p, uint32_t r7, uint32_t g7, uint32_t b7, uint32_t w5) {
  return p.Put(led::kRed7, r7).Put(led::kGreen7, g7).Put(led::kBlue7, b7).Put(led::kWhite5, w5);
}

void Send(Bus& bus, StandinDevice& glowen, uint32_t controlId, const LedPayload& p) {
  bus.Send(glowen, static_cast<vireon6::capi::ControlId>(controlId), [&](uint8_t* d, uint8_t, uint8_t* l) {
    for (int i = 0; i < 8; ++i) d[i] = static_cast<uint8_t>(p.word >> (8 * i));
    *l = 8;
    return 0;
  });
}
void SolidColour(Bus& bus, StandinDevice& glowen, uint32_t first, uint32_t last, uint32_t word) {
  Send(bus, glowen, 175,
       LedPayload{}
           .Put(led::kStartIndex, first)
           .Put(led::kEndIndex, last)
           .Put(led::kRed8, word & 0xFF)
           .Put(led::kGreen8, (word >> 8) & 0xFF)
           .Put(led::kBlue8, (word >> 16) & 0xFF)
           .Put(led::kWhite8, word >> 24));
}

// The raw records of the self-test answer, by signal number.
std::map<uint16_t, uint32_t> SelfTest(const StandinDevice& d) {
  const std::vector<uint8_t> answer = d.HandleSelfTestMessage({0xC5, 0x07});
  std::map<uint16_t, uint32_t> out;
  EXPECT_GE(answer.size(), 6u);
  for (size_t at = 6; at + 6 <= answer.size(); at += 6) {
    out[static_cast<uint16_t>(answer[at] | answer[at + 1] << 8)] =
        answer[at + 2] | answer[at + 3] << 8 | answer[at + 4] << 16 | static_cast<uint32_t>(answer[at + 5]) << 24;
  }
  return out;
}
std::array<uint32_t, 8> Lamps(const StandinDevice& d) {
  const std::map<uint16_t, uint32_t> values = SelfTest(d);
  std::array<uint32_t, 8> out{};
  for (uint16_t i = 0; i < 8; ++i) out[i] = values.at(static_cast<uint16_t>(2659 + i));
  return out;
}
uint32_t Info(uint32_t type, uint32_t first, uint32_t last) { return type | first << 5 | last << 14; }

constexpr uint32_t kRed = ColorWord(255, 0, 0, 0);
constexpr uint32_t kBlue = ColorWord(0, 0, 255, 0);
constexpr uint32_t kGreen = ColorWord(0, 255, 0, 0);
constexpr uint32_t kWarmWhite = ColorWord(255, 64, 0, 255);  // white past 127: the word's top bit

TEST(LedControllerSelfTest, LampsShowTheSolidColoursAndSlotsTheirAnimations) {
  LedClock clock;
  StandinDevice glowen(*FindModelTraits(10), 4);
  Bus bus{{&glowen}};
  EXPECT_EQ(Lamps(glowen), (std::array<uint32_t, 8>{})) << "dark after the start";

  // Two solid colours, each on its own LEDs; a strip-only animation leaves the lamps alone.
  SolidColour(bus, glowen, 0, 7, kRed);
  SolidColour(bus, glowen, 6, 7, kWarmWhite);
  LedPayload rainbow = Animation(AnimationType::Rainbow, 8, 20, 10);
  Send(bus, glowen, 176 + 0, rainbow.Put(led::kBrightness, 255));
  std::map<uint16_t, uint32_t> values = SelfTest(glowen);
  EXPECT_EQ(Lamps(glowen), (std::array<uint32_t, 8>{kRed, kRed, kRed, kRed, kRed, kRed, kWarmWhite, kWarmWhite}));
  EXPECT_EQ(values.at(2667), Info(4, 8, 20));
  EXPECT_EQ(values.at(2675), 4u) << "Rainbow";
  for (uint16_t slot = 1; slot < 8; ++slot) {
    EXPECT_EQ(values.at(static_cast<uint16_t>(2667 + slot)), 0u) << slot;
    EXPECT_EQ(values.at(static_cast<uint16_t>(2675 + slot)), 0u) << slot;
  }

  // A strobe in slot 3 over LEDs 5 down to 2 (a range given backwards): blue in its even frames,
  // dark in its odd ones, over the solid colours; the others keep theirs.
  LedPayload strobe = Animation(AnimationType::Strobe, 5, 2, 50);
  Send(bus, glowen, 176 + 3, Colour(strobe, 0, 0, 127, 0));
  values = SelfTest(glowen);
  EXPECT_EQ(values.at(2670), Info(7, 5, 2));
  EXPECT_EQ(values.at(2678), 7u) << "Strobe";
  EXPECT_EQ(Lamps(glowen), (std::array<uint32_t, 8>{kRed, kRed, kBlue, kBlue, kBlue, kBlue, kWarmWhite, kWarmWhite}));
  LedClock::Advance(60);
  EXPECT_EQ(Lamps(glowen), (std::array<uint32_t, 8>{kRed, kRed, 0, 0, 0, 0, kWarmWhite, kWarmWhite}));
  // The request sent again at its update frequency goes on with the animation.
  Send(bus, glowen, 176 + 3, strobe);
  EXPECT_EQ(Lamps(glowen), (std::array<uint32_t, 8>{kRed, kRed, 0, 0, 0, 0, kWarmWhite, kWarmWhite}));
  LedClock::Advance(50);
  EXPECT_EQ(Lamps(glowen)[2], kBlue);

  // A colour flow in a later slot over LEDs 1 to 3 fills them one a frame, drawn over the strobe.
  LedPayload flow = Animation(AnimationType::ColorFlow, 1, 3, 20);
  Send(bus, glowen, 176 + 5, Colour(flow, 0, 127, 0, 0));
  EXPECT_EQ(Lamps(glowen), (std::array<uint32_t, 8>{kRed, kGreen, 0, 0, kBlue, kBlue, kWarmWhite, kWarmWhite}));
  LedClock::Advance(40);  // frame 2: all three lit; the strobe is in an odd frame again
  EXPECT_EQ(Lamps(glowen), (std::array<uint32_t, 8>{kRed, kGreen, kGreen, kGreen, 0, 0, kWarmWhite, kWarmWhite}));
  LedClock::Advance(20);  // frame 3: draining from the first
  EXPECT_EQ(Lamps(glowen)[1], 0u);
  EXPECT_EQ(Lamps(glowen)[2], kGreen);

  // The empty request clears its slot: its LEDs show what lies beneath again.
  Send(bus, glowen, 176 + 3, LedPayload{});
  Send(bus, glowen, 176 + 5, LedPayload{});
  values = SelfTest(glowen);
  for (const uint16_t spn : {2670, 2678, 2672, 2680}) EXPECT_EQ(values.at(spn), 0u) << spn;
  EXPECT_EQ(values.at(2667), Info(4, 8, 20)) << "the other slot runs on";
  EXPECT_EQ(Lamps(glowen), (std::array<uint32_t, 8>{kRed, kRed, kRed, kRed, kRed, kRed, kWarmWhite, kWarmWhite}));
}

// Every animation type draws only the colours its request allows on the lamps it covers, and the
// lamps change as its frames go by (a twinkle of every LED, the one exception, stays lit).
TEST(LedControllerSelfTest, EveryAnimationDrawsItsOwnColoursFrameByFrame) {
  LedClock clock;
  const struct {
    AnimationType type;
    bool changes;  // whether the lamps change within 300 frames
  } cases[] = {
      {AnimationType::ColorFlow, true}, {AnimationType::Fire, true},        {AnimationType::Larson, true},
      {AnimationType::Rainbow, true},   {AnimationType::RgbFade, true},     {AnimationType::SingleFade, true},
      {AnimationType::Strobe, true},    {AnimationType::Twinkle, false},    {AnimationType::TwinkleOff, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    StandinDevice glowen(*FindModelTraits(10), 4);
    Bus bus{{&glowen}};
    LedPayload p = Animation(c.type, 0, 7, 10);
    Colour(p, 0, 127, 0, 0);  // green; a twinkle's code 0: every LED on
    if (c.type == AnimationType::Larson) p.Put(led::kSize, 2);
    if (c.type == AnimationType::Fire || c.type == AnimationType::Rainbow || c.type == AnimationType::RgbFade) {
      p = Animation(c.type, 0, 7, 10).Put(led::kBrightness, 255).Put(led::kSparking, 128).Put(led::kCooling, 64);
    }
    Send(bus, glowen, 176 + 1, p);
    std::array<uint32_t, 8> first = Lamps(glowen);
    bool changed = false;
    for (int frame = 0; frame < 300; ++frame) {
      const std::array<uint32_t, 8> lamps = Lamps(glowen);
      changed = changed || lamps != first;
      for (const uint32_t word : lamps) {
        const bool allowed = c.type == AnimationType::Fire || c.type == AnimationType::Rainbow ||
                             c.type == AnimationType::RgbFade || (word & ~kGreen) == 0;
        EXPECT_TRUE(allowed) << std::hex << word;
        if (c.type == AnimationType::Fire) {
          EXPECT_EQ(word >> 24, 0u) << "no white in a fire";
        }
      }
      LedClock::Advance(10);
    }
    EXPECT_EQ(changed, c.changes);
    const std::array<uint32_t, 8> allGreen{kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kGreen};
    if (!c.changes) {
      EXPECT_EQ(first, allGreen);
    }
  }
}

}  // namespace
}  // namespace kyvo::simdevices::standins::led_selftest
