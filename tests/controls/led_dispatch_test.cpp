// The LED controller's requests through their exports: slots, side-by-side frames, stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "capi/control_dispatch.h"
#include "capi/control_exports.h"
#include "test_bus.h"

// Drives the LED controller's request exports against a recording bus and checks the frames that
// come out. An animation's slot picks its control id, 176 plus the slot, so eight animations can
// run beside the battery output (174) and the solid colour (175). Each test has its own network
// name, which selects both the active-request set it fills and the frames its helpers read back.
// Stops are not filtered by network, so a test clears the log before checking them.
extern "C" int32_t c_caller_compound(const char* network, uint32_t deviceHash, double average, double difference);
extern "C" int32_t c_caller_solid_color(const char* network, uint32_t deviceHash, int32_t red, int32_t green,
                                        int32_t blue);

namespace {

using namespace kyvo::vireon6::capi;
using kyvo::test::RecordingDispatcher;
using kyvo::vireon::StatusCode;

constexpr uint32_t kGlowen5 = 5 | uint32_t{kModelGlowen} << 6;

class LedDispatch : public ::testing::Test {
 protected:
  LedDispatch() {
    // Shared by the fixture's instances, so no test meets ids that an earlier one marked for the
    // same device.
    static std::atomic<int> counter{0};
    network_ = "led" + std::to_string(counter++);
  }
  const char* net() const { return network_.c_str(); }

  int32_t Strobe(int32_t slot, double hz, int32_t red = 255) {
    return c_kyvo_vireon6_RequestControlStrobeAnimation(net(), kGlowen5, 0, 7, slot, red, 0, 0, hz, 10.0, 0);
  }
  int32_t Rainbow(int32_t slot, double hz, double brightness = 1.0) {
    return c_kyvo_vireon6_RequestControlRainbowAnimation(net(), kGlowen5, 0, 60, slot, 0, hz, brightness, 50.0);
  }
  // Periodic frames of this network by control id.
  std::map<ControlId, RecordingDispatcher::Periodic> Periodic() const {
    std::map<ControlId, RecordingDispatcher::Periodic> mine;
    for (const auto& [key, frame] : bus_.PeriodicFrames()) {
      if (key.first != network_) continue;
      // Undoes the id's layout: nine bits above the six-bit device number, offset by 112. For
      // 0x160448C5 the field is 291, so the key is 179. The device number is dropped, so of two
      // devices running the same control emplace would keep only the first.
      mine.emplace(((key.second >> 6) & 0x1FFu) - 112u, frame);
    }
    return mine;
  }
  std::vector<RecordingDispatcher::Sent> MySends() const {
    std::vector<RecordingDispatcher::Sent> mine;
    for (const auto& s : bus_.Sends()) {
      if (s.network == network_) mine.push_back(s);
    }
    return mine;
  }
  bool Marked(ControlId id) const { return GetActiveRequestSet(kGlowen5, network_)->Lock()->contains(id); }

  RecordingDispatcher& bus_ = kyvo::test::TestBus();
  std::string network_;
};

TEST_F(LedDispatch, AnimationGoesOutOnItsSlotsControlId) {
  ASSERT_EQ(c_kyvo_vireon6_RequestControlEmptyAnimation(net(), kGlowen5, 3, 0.0), 0);
  const auto sends = MySends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].arbId, ControlArbitrationId(kGlowen5, 179));
  EXPECT_EQ(sends[0].arbId, 0x160448C5u);  // API field 291
  EXPECT_EQ(sends[0].data, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(sends[0].periodMs, 0);
}

TEST_F(LedDispatch, SlotOutsideZeroToSevenMarksAndSendsNothing) {
  ASSERT_EQ(Strobe(0, 50.0), 0);  // running before: a refused slot must leave it alone
  // Drops the first strobe's own send, so the empty logs below speak for the refused calls alone.
  bus_.ClearLog();
  for (int32_t slot : {8, -1, 100, INT32_MIN}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(Strobe(slot, 50.0), StatusCode::InvalidParamValue);
    EXPECT_EQ(c_kyvo_vireon6_RequestControlEmptyAnimation(net(), kGlowen5, slot, 0.0), StatusCode::InvalidParamValue);
    EXPECT_EQ(c_kyvo_vireon6_RequestControlTwinkleOffAnimation(net(), kGlowen5, 0, 7, slot, 1, 2, 3, 0.0, 1.0, 25.0, 4),
              StatusCode::InvalidParamValue);
  }
  EXPECT_TRUE(MySends().empty());
  EXPECT_TRUE(bus_.Stops().empty());
  // Copies the set within one statement, so the temporary from Lock() is gone before the
  // comparisons run.
  const auto ids = *GetActiveRequestSet(kGlowen5, network_)->Lock();
  EXPECT_EQ(ids, (ActiveRequestIds{176})) << "only slot 0's animation is marked";
  EXPECT_EQ(Periodic().size(), 1u);
}

TEST_F(LedDispatch, SlotsRunSideBySideAndTheEmptyRequestStopsThemAll) {
  ASSERT_EQ(c_kyvo_vireon6_RequestControlModulateVBatOut(net(), kGlowen5, 100.0, 0.5), 0);
  ASSERT_EQ(c_kyvo_vireon6_RequestControlSolidColor(net(), kGlowen5, 0, 7, 255, 0, 0, 0, 100.0), 0);
  // Even slots strobe and odd ones run a rainbow: the id follows the slot, not the kind of
  // animation.
  for (int32_t slot = 0; slot < 8; ++slot) ASSERT_EQ(slot % 2 ? Rainbow(slot, 50.0) : Strobe(slot, 50.0), 0);
  auto frames = Periodic();
  ASSERT_EQ(frames.size(), 10u);
  for (ControlId id = 174; id <= 183; ++id) EXPECT_EQ(frames.count(id), 1u) << id;
  EXPECT_EQ(frames[174].data, (std::vector<uint8_t>{0x00, 0x02}));
  EXPECT_EQ(frames[178].periodMs, 20);

  // Slot 2 again replaces only slot 2's frame.
  bus_.ClearLog();
  // Red 64 instead of 255 changes the payload, and 25 Hz changes the period from 20 to 40 ms, so
  // the new frame differs from the old in both.
  ASSERT_EQ(Strobe(2, 25.0, 64), 0);
  const auto again = Periodic();
  ASSERT_EQ(again.size(), 10u);
  for (const auto& [id, frame] : again) {
    if (id == 178) continue;
    EXPECT_EQ(frame.data, frames[id].data) << id;
    EXPECT_EQ(frame.periodMs, frames[id].periodMs) << id;
  }
  EXPECT_EQ(again.at(178).periodMs, 40);
  EXPECT_NE(again.at(178).data, frames[178].data);
  EXPECT_TRUE(bus_.Stops().empty()) << "a slot's own frame is replaced, not stopped";

  // A one-shot solid colour replaces the periodic one; the others keep running.
  ASSERT_EQ(c_caller_solid_color(net(), kGlowen5, 0, 0, 255), 0);
  EXPECT_EQ(Periodic().size(), 9u);

  EXPECT_EQ(c_kyvo_vireon6_RequestControlEmpty(net(), kGlowen5, 0.0), 0);
  EXPECT_TRUE(Periodic().empty());
  EXPECT_TRUE(GetActiveRequestSet(kGlowen5, network_)->Lock()->empty());
}

TEST_F(LedDispatch, SolidColorAndTheBatteryOutputFromC) {
  // Channels clamp instead of wrapping: 300 arrives as ff in byte 4, not as 2c, and -5 as 00 in
  // byte 6, not as fb. 128 passes unchanged as 80.
  ASSERT_EQ(c_caller_solid_color(net(), kGlowen5, 300, 128, -5), 0);
  const auto sends = MySends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].arbId, ControlArbitrationId(kGlowen5, 175));
  EXPECT_EQ(sends[0].data, (std::vector<uint8_t>{0x00, 0xc0, 0x01, 0x00, 0xff, 0x80, 0x00, 0x00}));
  // A compound request from C reaches the bus as one frame too.
  constexpr uint32_t kFerrikQ9 = 9 | uint32_t{kModelFerrikQ} << 6;
  bus_.ClearLog();
  ASSERT_EQ(c_caller_compound(net(), kFerrikQ9, 0.5, -0.25), 0);
  ASSERT_EQ(MySends().size(), 1u);
  // More than the 8 bytes of a classic CAN frame, yet logged as a single send.
  EXPECT_EQ(MySends()[0].data.size(), 18u);
}

}  // namespace
