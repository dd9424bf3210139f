// The swerve program's verdict on a failed odometry pass (examples/frame_holds.h): held back by
// the machine only when most of the devices' frames show a hold at that pass; a fault that leaves
// the other devices' frames on time fails the check.
#include "frame_holds.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using kyvo::examples::FailedPassesWithoutHold;
using kyvo::examples::Frame;
using kyvo::examples::HoldAt;
using kyvo::examples::PassRecord;

constexpr double kPeriod = 0.010;
constexpr std::size_t kDevices = 9;

// A run of passes every 10 ms in which every device's frames come every 10 ms, each received
// 0.2 ms after its values stood; `frameOf(pass, device)` may change a frame. Pass `failedAt` (and
// every later one) counts one failed pass.
template <typename Change>
std::vector<PassRecord> Passes(std::size_t failedAt, Change frameOf) {
  std::vector<PassRecord> passes;
  for (std::size_t pass = 0; pass < 20; ++pass) {
    PassRecord record;
    record.end = 1.0 + kPeriod * static_cast<double>(pass);
    record.failedSoFar = pass >= failedAt ? 1 : 0;
    for (std::size_t device = 0; device < kDevices; ++device) {
      // Device d's frames stand at d + 0.5 ms past each period's start.
      const double stamp = record.end - kPeriod + 0.001 * (static_cast<double>(device) + 0.5);
      Frame frame{stamp, stamp + 0.0002};
      frameOf(pass, device, frame);
      record.frames.push_back(frame);
    }
    passes.push_back(record);
  }
  return passes;
}

constexpr std::size_t kFailed = 10;

// The first `devices` devices bring nothing new from pass kFailed - 1 on, up to `silentUntil`,
// the first pass that shows their frames again.
auto Silent(std::size_t devices, std::size_t silentUntil) {
  return [=](std::size_t pass, std::size_t device, Frame& frame) {
    if (device >= devices) return;
    const double held = 1.0 + kPeriod * static_cast<double>(kFailed - 2) - kPeriod;
    if (pass >= kFailed - 1 && pass < silentUntil) frame = {held, held + 0.0002};
  };
}

// Frames of `devices` devices at the failed pass reached the program `lateBy` after their
// values stood, with no gap.
auto Late(std::size_t devices, double lateBy) {
  return [=](std::size_t pass, std::size_t device, Frame& frame) {
    if (device < devices && pass == kFailed) frame.arrival = frame.stamp + lateBy;
  };
}

TEST(FrameHolds, AFailedPassIsHeldBackOnlyWhenMostDevicesFramesShowAHold) {
  const struct {
    std::string what;
    std::vector<PassRecord> passes;
    bool heldBack;
    std::size_t held;
  } cases[] = {
      // The machine held the engine or the bus: every device silent past a period, then again.
      {"every device silent, then back", Passes(kFailed, Silent(kDevices, kFailed + 2)), true, kDevices},
      {"most devices silent, then back", Passes(kFailed, Silent(5, kFailed + 1)), true, 5},
      // The held frames came in a burst just before the pass ended: on time by their stamps'
      // age, but late by their arrival.
      {"a burst of late frames", Passes(kFailed, Late(kDevices, 0.005)), true, kDevices},
      {"most frames late", Passes(kFailed, Late(5, 0.003)), true, 5},
      // Faults: a device or a few that send too slowly or stop, the others on time; a pass that
      // fails with every frame on time; every device silent for good (the bus stopped).
      {"one device silent", Passes(kFailed, Silent(1, kFailed + 2)), false, 1},
      {"four of nine devices silent", Passes(kFailed, Silent(4, kFailed + 2)), false, 4},
      {"every frame on time", Passes(kFailed, [](std::size_t, std::size_t, Frame&) {}), false, 0},
      {"frames a millisecond late, as on an idle machine", Passes(kFailed, Late(kDevices, 0.0012)), false, 0},
      {"every device silent for good", Passes(kFailed, Silent(kDevices, 100)), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto evidence = HoldAt(c.passes, kFailed, kPeriod);
    EXPECT_EQ(evidence.devices, kDevices);
    EXPECT_EQ(evidence.held, c.held);
    EXPECT_EQ(evidence.HeldBack(), c.heldBack);
    std::size_t failed = 0;
    double longestGap = 0.0;
    const std::vector<std::size_t> unexplained = FailedPassesWithoutHold(c.passes, kPeriod, &failed, &longestGap);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(unexplained, c.heldBack ? std::vector<std::size_t>{} : std::vector<std::size_t>{kFailed});
  }
}

// A device silent at a pass near the run's end shows its frames again only in the record taken
// after the drive: that counts, however many passes later it comes.
TEST(FrameHolds, TheRecordAfterTheDriveShowsTheDevicesBack) {
  std::vector<PassRecord> passes = Passes(kFailed, Silent(kDevices, 100));
  EXPECT_FALSE(HoldAt(passes, kFailed, kPeriod).HeldBack());
  PassRecord after = passes.back();
  for (Frame& frame : after.frames) frame = {after.end + 0.1, after.end + 0.1002};
  passes.push_back(after);
  EXPECT_TRUE(HoldAt(passes, kFailed, kPeriod).HeldBack());
}

// Of two failed passes, the one without a hold is the one named; the longest gap is that of the
// held one.
TEST(FrameHolds, EachFailedPassIsJudgedOnItsOwn) {
  std::vector<PassRecord> passes = Passes(kFailed, Silent(kDevices, kFailed + 2));
  for (std::size_t pass = 15; pass < passes.size(); ++pass) passes[pass].failedSoFar = 2;
  std::size_t failed = 0;
  double longestGap = 0.0;
  EXPECT_EQ(FailedPassesWithoutHold(passes, kPeriod, &failed, &longestGap), std::vector<std::size_t>{15});
  EXPECT_EQ(failed, 2u);
  EXPECT_GT(longestGap, 2 * kPeriod);
}

// The odometry's own thread held at the failed pass (it waited for a processor for longer than
// half a period in it, or the pass took that much more than its wait may) while every device's
// frames came on time: held back. A device that stops sending at that pass fails the check all
// the same; so does a thread that waited less.
TEST(FrameHolds, APassWhoseOwnThreadWasHeldIsHeldBackUnlessADeviceStopped) {
  const auto withThreadWait = [](std::vector<PassRecord> passes, double waitAtFailed) {
    double total = 0.0;
    for (std::size_t pass = 0; pass < passes.size(); ++pass) {
      total += pass == kFailed ? waitAtFailed : 0.0001;
      passes[pass].threadWait = total;
    }
    return passes;
  };
  const auto onTime = [](std::size_t, std::size_t, Frame&) {};
  struct {
    std::string what;
    std::vector<PassRecord> passes;
    bool heldBack;
  } cases[] = {
      {"the thread waited 25 ms, every frame on time", withThreadWait(Passes(kFailed, onTime), 0.025), true},
      {"the thread waited 25 ms, one device stopped for good",
       withThreadWait(Passes(kFailed, Silent(1, 100)), 0.025), false},
      {"the thread waited 3 ms, every frame on time", withThreadWait(Passes(kFailed, onTime), 0.003), false},
      {"the thread waited 8 ms, every frame on time", withThreadWait(Passes(kFailed, onTime), 0.008), true},
      // The whole program stopped for 100 ms in the failed pass: the thread waited for no
      // processor, but the pass took 100 ms more than its wait may.
      {"the pass took 100 ms more, every frame on time", withThreadWait(Passes(kFailed, onTime), 0.0), true},
      {"the pass took 100 ms more, one device stopped for good", withThreadWait(Passes(kFailed, Silent(1, 100)), 0.0),
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool stopped = c.what.find("100 ms more") != std::string::npos;
    // From the failed pass on, every pass and every frame comes 100 ms later: the devices stood
    // still with the program.
    if (stopped) {
      for (std::size_t pass = kFailed; pass < c.passes.size(); ++pass) {
        c.passes[pass].end += 0.1;
        for (Frame& frame : c.passes[pass].frames) frame = {frame.stamp + 0.1, frame.arrival + 0.1};
      }
    }
    std::size_t failed = 0;
    double longestGap = 0.0;
    double longestWait = 0.0;
    const std::vector<std::size_t> unexplained =
        FailedPassesWithoutHold(c.passes, kPeriod, &failed, &longestGap, &longestWait);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(unexplained, c.heldBack ? std::vector<std::size_t>{} : std::vector<std::size_t>{kFailed});
    const double waited = c.passes[kFailed].threadWait - c.passes[kFailed - 1].threadWait;
    EXPECT_NEAR(longestWait, !c.heldBack ? 0.0 : stopped ? 0.1 - kPeriod : waited, 1e-9);
  }
}

}  // namespace
