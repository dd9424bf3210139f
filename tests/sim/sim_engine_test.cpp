// The simulation engine stepped by the test: device lifecycle, physics values, step time,
// and the three frame routes.
#include <algorithm>
#include <cstring>

#include "sim/sim_test_fixture.h"

namespace kyvo::test {
namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::SetSimLibraryExport;

uint32_t Ids(const std::vector<canframe_t>& frames, uint32_t arbId) {
  return static_cast<uint32_t>(
      std::count_if(frames.begin(), frames.end(), [&](const canframe_t& f) { return f.arbId == arbId; }));
}

TEST_F(SimTest, KindsWithoutAPlugInAreRefusedAndLoadNothing) {
  // Both settings come before the first creation, which is what binds a kind to its plug-in.
  EchoPlugin<1>::S().holeInTable = true;
  SetSimLibraryExport(DeviceType::Glowen, &EchoPlugin<1>::Init);
  struct Case {
    int32_t kind;
    const char* why;
  } const cases[] = {
      {11, "beyond the last kind"},
      {-1, "negative kind"},
      {0, "legacy plug-in not linked into the test program"},
      {10, "export leaves a hole in the table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto type = static_cast<DeviceType>(c.kind);
    EXPECT_EQ(Engine().CreateDevice(type, 1), StatusCode::FeatureNotSupported);
    // A kind that is bound but lacks the device answers SimDeviceNotFound instead, so this code
    // shows that the kind itself stayed unbound.
    EXPECT_EQ(Engine().GetLastError(type, 1), StatusCode::FeatureNotSupported) << "no entry was made";
    double v = 0;
    EXPECT_EQ(Engine().GetPhysicsValue(type, 1, "Value", &v), StatusCode::FeatureNotSupported);
  }
  EXPECT_EQ(Engine().GetDeviceCount(), 0u);
}

TEST_F(SimTest, FailedCreateKeepsTheKindButNoDeviceAndNoThread) {
  Engine().SetThreadEnabled(true);
  // The plug-in's own refusal comes back to the caller unchanged.
  EchoPlugin<0>::S().createResult = 1202;
  EXPECT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), 1202);
  EXPECT_FALSE(Engine().IsThreadRunning());
  // SimDeviceNotFound, not FeatureNotSupported: the kind is bound by now and just the device is
  // missing.
  EXPECT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikQ, 3, "Value", 1.0), StatusCode::SimDeviceNotFound);
  EXPECT_EQ(Engine().DestroyDevice(DeviceType::FerrikQ, 3), StatusCode::SimDeviceNotFound);

  EchoPlugin<0>::S().createResult = 0;
  // The second way to fail: the plug-in accepts the create and then refuses the start. That result
  // is returned as it is too, and the thread must not be left running for a device that never
  // started.
  EchoPlugin<0>::S().startResult = 1200;
  EXPECT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 4), 1200);
  EXPECT_FALSE(Engine().IsThreadRunning());
  EXPECT_EQ(EchoPlugin<0>::S().inits, 1) << "the kind was bound once";
}

TEST_F(SimTest, TheThreadRunsExactlyWhileDevicesExist) {
  Engine().SetThreadEnabled(true);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  EXPECT_TRUE(Engine().IsThreadRunning());
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 2), StatusCode::OK);
  // The device created first goes first, so the thread cannot depend on the device that started
  // it.
  ASSERT_EQ(Engine().DestroyDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  EXPECT_TRUE(Engine().IsThreadRunning()) << "one device is left";
  ASSERT_EQ(Engine().DestroyDevice(DeviceType::Rotalis, 2), StatusCode::OK);
  EXPECT_FALSE(Engine().IsThreadRunning()) << "the last device stops and joins the thread";
  // After being joined the thread must be able to start again, not just once in the engine's life.
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 2), StatusCode::OK);
  EXPECT_TRUE(Engine().IsThreadRunning());
}

// The plug-in has no call to free a device. Destroying forgets it on the robot side; the
// same id can then be created again (the plug-in's device is started anew) instead of being
// refused for ever because the plug-in still holds it.
TEST_F(SimTest, DestroyingADeviceFreesItsIdForANewOne) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), StatusCode::OK);
  // The refusal comes from the plug-in, and the device already there is untouched by it: the
  // destroy on the next line still finds it.
  EXPECT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), 1202) << "the plug-in refuses a duplicate";
  ASSERT_EQ(Engine().DestroyDevice(DeviceType::FerrikQ, 3), StatusCode::OK);
  EXPECT_EQ(Engine().DestroyDevice(DeviceType::FerrikQ, 3), StatusCode::SimDeviceNotFound);
  EXPECT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikQ, 3, "Value", 1.0), StatusCode::SimDeviceNotFound);

  StepAfter(1);
  // The plug-in still holds device 3, so its counter can be read; no step ran before the destroy,
  // so it stands at 0 and must stay there.
  EXPECT_EQ(EchoPlugin<0>::Device(3)->updates, 0u) << "a destroyed device is not stepped";

  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), StatusCode::OK);
  // Two starts but one device in the plug-in and one init: the second creation takes over the
  // device the plug-in kept, without binding the kind again.
  EXPECT_EQ(EchoPlugin<0>::Device(3)->starts, 2);
  EXPECT_EQ(EchoPlugin<0>::S().devices.size(), 1u);
  EXPECT_EQ(EchoPlugin<0>::S().inits, 1);
  StepAfter(1);
  EXPECT_EQ(EchoPlugin<0>::Device(3)->updates, 1u);
}

TEST_F(SimTest, DestroyAllForgetsEveryDeviceAndStopsTheThread) {
  Engine().SetThreadEnabled(true);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 2), StatusCode::OK);
  EXPECT_EQ(Engine().DestroyAll(), StatusCode::OK);
  EXPECT_FALSE(Engine().IsThreadRunning());
  EXPECT_EQ(Engine().GetDeviceCount(), 0u);
  // The kind remains bound after all devices are forgotten, which is why the answer is about the
  // device and not the feature.
  EXPECT_EQ(Engine().GetLastError(DeviceType::FerrikQ, 1), StatusCode::SimDeviceNotFound);
  // The plug-in still knows device 1 here, so this works for the same reason as a creation after a
  // single destroy.
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  EXPECT_TRUE(Engine().IsThreadRunning());
}

TEST_F(SimTest, PhysicsValuesPassByName) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  // The name must match in full: one letter less ("Valu") or one more ("ValueX") is refused, by
  // set and get alike.
  struct Case {
    DeviceType type;
    uint32_t id;
    const char* name;
    int32_t setResult;
    int32_t getResult;
  } const cases[] = {
      {DeviceType::FerrikQ, 1, "Value", 0, 0},
      {DeviceType::FerrikQ, 1, "Valu", 1201, 1201},
      {DeviceType::FerrikQ, 1, "ValueX", 1201, 1201},
      {DeviceType::FerrikQ, 2, "Value", 1200, 1200},
      {DeviceType::Rotalis, 1, "Value", -125, -125},
      {DeviceType::Glowen, 1, "Value", -125, -125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(Engine().SetPhysicsInput(c.type, c.id, c.name, 2.5), c.setResult);
    // Starting at -1 makes sure that the 2.5 expected below was written by the get.
    double v = -1;
    EXPECT_EQ(Engine().GetPhysicsValue(c.type, c.id, c.name, &v), c.getResult);
    if (c.getResult == 0) {
      EXPECT_EQ(v, 2.5);
    }
  }
  // The name is passed by length: a longer buffer is not read past the view.
  const char buffer[] = "ValueGarbage";
  double v = 0;
  // The view covers the first 5 characters, "Value". Were the buffer read up to its terminator,
  // the name would be "ValueGarbage" and the call would be refused as "ValueX" is above.
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikQ, 1, std::string_view(buffer, 5), &v), 0);
}

TEST_F(SimTest, LastErrorAnswersForTheDeviceAsked) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), StatusCode::OK);
  double v = 0;
  // A refused get is what sets the device's last error in this test.
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikQ, 1, "Nope", &v), 1201);
  EXPECT_EQ(Engine().GetLastError(DeviceType::FerrikQ, 1), 1201);
  EXPECT_EQ(Engine().SetPhysicsInput(DeviceType::FerrikQ, 1, "Nope", 1.0), 1201);
  EXPECT_EQ(Engine().GetLastError(DeviceType::FerrikQ, 1), 1201) << "a refused set leaves it";
  // The step updates device 2 last; device 1's answer must not become device 2's.
  StepAfter(1);
  EXPECT_EQ(Engine().GetLastError(DeviceType::FerrikQ, 1), 1201);
  EXPECT_EQ(Engine().GetLastError(DeviceType::FerrikQ, 2), 0);
  EXPECT_EQ(Engine().GetPhysicsValue(DeviceType::FerrikQ, 1, "Value", &v), 0);
  // The successful get on the line before replaced the stored 1201 with 0.
  EXPECT_EQ(Engine().GetLastError(DeviceType::FerrikQ, 1), 0);
  EXPECT_EQ(Engine().GetLastError(DeviceType::FerrikQ, 9), StatusCode::SimDeviceNotFound);
}

TEST_F(SimTest, StepTimeFollowsTheTimeSourceInWholeMilliseconds) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  struct Case {
    int64_t advanceNs;
    uint16_t dt;
    const char* why;
  } const cases[] = {
      {0, 0, "the first step"},
      {1 * kMs, 1, "one millisecond"},
      {kMs - 1, 0, "less than a millisecond"},
      {1, 1, "the millisecond completes"},
      {3 * kMs + kMs / 2, 3, "3.5 ms"},
      {700 * kMs, 500, "a long stall is capped"},
      {-20 * kMs, 0, "a clock going backwards"},
      {25 * kMs, 25, "measured from the previous step, wherever its clock stood"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The advances add up, so each case depends on those before it. Counted from the first step,
    // the clock stands at 1 ms, then 1.999999 ms (dt 0), then 2 ms (dt 1): the fraction left over
    // by one step counts towards the next. After the stall it stands at 705.5 ms, goes back to
    // 685.5 and on to 710.5. The last dt is 25, from the previous step, and not 5, from the
    // furthest time reached.
    g_simNowNs += c.advanceNs;
    Engine().Step();
    // The step's dt reaches the device in parts of it (one part unless it is late).
    EXPECT_EQ(StepDts(*EchoPlugin<0>::Device(1)).back(), c.dt);
  }
}

TEST_F(SimTest, FramesSentFromUpdateReachTheRobotSideStampedByTheTimeSource) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 5), StatusCode::OK);
  StepAfter(1);
  StepAfter(2);
  const auto frames = DrainRobotQueue();
  // The first step has dt 0 and gives one frame; the second is split into two parts of 1 ms with a
  // frame from each. Index 2 is therefore the last part's frame, sent by the third update.
  ASSERT_EQ(frames.size(), 3u) << "the second step, 2 ms, in two parts";
  EXPECT_EQ(frames[2].arbId, EchoStatusId(5));
  EXPECT_EQ(frames[2].len, 16);
  EXPECT_EQ(frames[2].kind, 1u);
  EXPECT_EQ(frames[2].data[0], 1) << "dt of the second step's last part";
  EXPECT_EQ(frames[2].data[2], 3) << "the third update";
  // The time source counts nanoseconds and the frame microseconds, hence the division by 1000.
  EXPECT_EQ(frames[2].rxTimestampUs, static_cast<uint64_t>(g_simNowNs.load() / 1000));
  EXPECT_EQ(frames[2].hwTimestampUs, frames[2].rxTimestampUs);
  // Bytes past the length are zero up to the full 64, so nothing stale travels behind a short
  // payload.
  EXPECT_TRUE(std::all_of(frames[2].data + 16, frames[2].data + 64, [](uint8_t b) { return b == 0; }));
}

TEST_F(SimTest, RobotFramesReachEveryPlugInAndTheFirstNonzeroAnswerIsKept) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 1), StatusCode::OK);
  const uint8_t payload[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Plug-in 0 still answers 0 here, so the 7 of plug-in 1 is the first nonzero answer. Once
  // plug-in 0 answers 3 as well, its answer wins because it is asked first.
  EchoPlugin<1>::S().robotFrameResult = 7;
  EXPECT_EQ(Engine().SendFrame(0x123, payload, sizeof(payload)), 7);
  EchoPlugin<0>::S().robotFrameResult = 3;
  EXPECT_EQ(Engine().SendFrame(0x124, payload, sizeof(payload)), 3);
  // Both plug-ins hold both frames: the nonzero answer of plug-in 0 to 0x124 did not keep that
  // frame from plug-in 1.
  for (const auto* frames : {&EchoPlugin<0>::S().robotFrames, &EchoPlugin<1>::S().robotFrames}) {
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ((*frames)[0].arbId, 0x123u);
    EXPECT_EQ((*frames)[0].data, std::vector<uint8_t>(payload, payload + 12));
  }
  // One byte more than the 64 a CAN FD frame can carry.
  uint8_t big[65] = {};
  EXPECT_EQ(Engine().SendFrame(0x125, big, 65), StatusCode::InvalidParamValue);
  EXPECT_EQ(EchoPlugin<0>::S().robotFrames.size(), 2u) << "an oversized frame reaches nobody";
}

TEST_F(SimTest, AnswersSentFromRobotFrameInComeBackAtOnce) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 7), StatusCode::OK);
  const uint8_t payload[3] = {0xAB, 0xCD, 0xEF};
  ASSERT_EQ(Engine().SendFrame(EchoRequestId(7), payload, 3), 0);
  // No step was made since the send: the plug-in answers inside SendFrame, and its reply is in the
  // robot-side queue when that call returns.
  const auto frames = DrainRobotQueue();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].arbId, EchoReplyId(7));
  EXPECT_EQ(frames[0].len, 3);
  EXPECT_EQ(frames[0].data[2], 0xEF);
}

TEST_F(SimTest, DeviceFramesArriveOneStepLaterThroughTheWantedIds) {
  // Without status frames the replies of device 2 are the only device frames here, so the counts
  // below are exact.
  EchoPlugin<0>::S().sendStatus = false;
  EchoPlugin<0>::S().wanted[1] = {EchoReplyId(2), EchoStatusId(9)};
  // An empty list is an answer in itself and means no frames. It differs from a plug-in that does
  // not support wanted ids, for which the engine turns to the kind's filter.
  EchoPlugin<0>::S().wanted[2] = {};
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), StatusCode::OK);
  // Device 2 answers twice between two steps: only the later answer is delivered.
  const uint8_t first[1] = {1};
  const uint8_t second[1] = {2};
  ASSERT_EQ(Engine().SendFrame(EchoRequestId(2), first, 1), 0);
  ASSERT_EQ(Engine().SendFrame(EchoRequestId(2), second, 1), 0);
  // Device 1 wants this reply, but a frame sent between steps is held until the next step delivers
  // it.
  EXPECT_TRUE(EchoPlugin<0>::Device(1)->deviceFrames.empty());
  StepAfter(1);
  // A reference to the plug-in's own list, so the check after the second step sees anything
  // delivered by then.
  const auto& got = EchoPlugin<0>::Device(1)->deviceFrames;
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].arbId, EchoReplyId(2));
  EXPECT_EQ(got[0].data, std::vector<uint8_t>{2});
  EXPECT_EQ(got[0].deviceId, 1u);
  EXPECT_TRUE(EchoPlugin<0>::Device(2)->deviceFrames.empty()) << "device 2 asked for nothing";
  StepAfter(1);
  EXPECT_EQ(got.size(), 1u) << "a frame is delivered once";
}

TEST_F(SimTest, UpdateFramesReachOtherDevicesAtTheNextStep) {
  EchoPlugin<0>::S().wanted[1] = {EchoStatusId(2)};
  EchoPlugin<0>::S().wanted[2] = {EchoStatusId(1)};
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), StatusCode::OK);
  StepAfter(1);
  // A step delivers the waiting frames before it updates the devices, so what the first update
  // sends has to wait for the second step.
  EXPECT_TRUE(EchoPlugin<0>::Device(1)->deviceFrames.empty()) << "nothing was sent before the first step";
  StepAfter(1);
  for (int id : {1, 2}) {
    const auto& got = EchoPlugin<0>::Device(id)->deviceFrames;
    ASSERT_EQ(got.size(), 1u);
    uint32_t updates = 0;
    // The update counter starts at byte 2, behind the two bytes of dt. By now each device has made
    // two updates, yet the frame delivered carries 1, because it was sent in the step before.
    std::memcpy(&updates, got[0].data.data() + 2, sizeof(updates));
    EXPECT_EQ(updates, 1u) << "the frame of the previous step";
  }
}

TEST_F(SimTest, WithoutWantedIdsTheKindsFilterSelectsFrames) {
  // Plug-in 1 answers "not supported" for wanted ids and has no filter yet.
  EchoPlugin<0>::S().wanted[1] = {};
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 4), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Rotalis, 5), StatusCode::OK);
  StepAfter(1);
  StepAfter(1);
  // Two Rotalis devices over two steps make 4 queries. An empty filter is not remembered, so a
  // plug-in may fill it in later.
  EXPECT_EQ(EchoPlugin<1>::S().filterQueries, 4) << "asked for each device at every step while empty";
  EXPECT_TRUE(EchoPlugin<1>::Device(4)->deviceFrames.empty());

  EchoPlugin<1>::S().filterIds = {kEchoStatusBase};
  // The mask leaves out the low six bits, so the status ids of devices 1, 4 and 5, which differ
  // just there, all match the one base id.
  EchoPlugin<1>::S().filterMask = 0xFFFFFFC0u;
  StepAfter(1);
  const auto& got = EchoPlugin<1>::Device(4)->deviceFrames;
  // Device 4's own status is among them: the filter goes by id alone and does not leave out the
  // sender. There is one frame for each id, although two steps have sent status frames by now.
  ASSERT_EQ(got.size(), 3u) << "the status frames of devices 1, 4 and 5";
  EXPECT_EQ(got[0].arbId, EchoStatusId(1));
  EXPECT_EQ(got[1].arbId, EchoStatusId(4));
  EXPECT_EQ(got[2].arbId, EchoStatusId(5));
  const int queries = EchoPlugin<1>::S().filterQueries;
  StepAfter(1);
  EXPECT_EQ(EchoPlugin<1>::S().filterQueries, queries) << "a filled filter is kept for the kind";
}

// A plug-in that answers a device frame at once sends while the engine delivers; the answer
// goes out like any other device frame instead of locking up the engine.
TEST_F(SimTest, APlugInMaySendFromDeviceFrameIn) {
  // The answer is sent from inside the engine's own delivery, so the send callback must not wait
  // for something the delivering step already holds.
  EchoPlugin<0>::S().answerDeviceFrames = true;
  EchoPlugin<0>::S().wanted[1] = {EchoStatusId(2)};
  EchoPlugin<0>::S().wanted[2] = {EchoReplyId(1)};
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 2), StatusCode::OK);
  StepAfter(1);
  StepAfter(1);  // device 1 gets device 2's status and answers with ReplyId(1)
  StepAfter(1);  // device 2 gets that answer
  const auto frames = DrainRobotQueue();
  // At least one and not exactly one: device 2 sends a status at each step, so device 1 answers in
  // the second step and again in the third.
  EXPECT_GE(Ids(frames, EchoReplyId(1)), 1u);
  ASSERT_FALSE(EchoPlugin<0>::Device(2)->deviceFrames.empty());
  EXPECT_EQ(EchoPlugin<0>::Device(2)->deviceFrames[0].arbId, EchoReplyId(1));
}

TEST_F(SimTest, AttachedImuFramesAreRemappedBothWays) {
  SetSimLibraryExport(DeviceType::AttachedOstrelIMU, &EchoPlugin<1>::Init);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::AttachedOstrelIMU, 1), StatusCode::OK);
  // A reference, so clearing it between the cases empties the plug-in's own record and leaves one
  // frame to check.
  auto& seen = EchoPlugin<1>::S().robotFrames;
  const uint8_t b[1] = {0};
  // The remapping swaps the top byte, the device type, between 0x02 and 0x15 and keeps the rest.
  // Bits 10 to 15 hold the API class and the low six bits the device number: for 0x02041C01,
  // 0x1C01 >> 10 is 7 and the low bits give 1. Classes 3, 7 and 11 are remapped here, and class 4
  // (0x1001 >> 10) is not.
  struct Case {
    uint32_t robotId;
    uint32_t pluginSees;
    const char* why;
  } const cases[] = {
      {0x02041C01, 0x15041C01, "controller id, API class 7, attached device 1"},
      {0x02040C01, 0x15040C01, "API class 3"},
      {0x02042C01, 0x15042C01, "API class 11"},
      {0x02041001, 0x02041001, "API class 4 is not remapped"},
      {0x02041C02, 0x02041C02, "device 2 is not attached"},
      {0x03041C01, 0x03041C01, "another device type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    seen.clear();
    ASSERT_EQ(Engine().SendFrame(c.robotId, b, 1), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].arbId, c.pluginSees);
  }
  // The IMU's own frame reaches the robot side under its id and under the controller's.
  ASSERT_EQ(EchoPlugin<1>::S().host.SendFrame(0x15041C01, 1, b, 0), 0);
  // Class 4 is not remapped in this direction either, so the two frames sent arrive as three: the
  // class 7 frame under both ids, this one under its own.
  ASSERT_EQ(EchoPlugin<1>::S().host.SendFrame(0x15041001, 1, b, 0), 0);
  auto frames = DrainRobotQueue();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].arbId, 0x15041C01u);
  EXPECT_EQ(frames[1].arbId, 0x02041C01u);
  EXPECT_EQ(frames[2].arbId, 0x15041001u);

  // A destroyed IMU no longer bends the controller's frames.
  ASSERT_EQ(Engine().DestroyDevice(DeviceType::AttachedOstrelIMU, 1), StatusCode::OK);
  // The plug-in stays bound without its device and still gets the robot's frames, so the id can be
  // checked once more.
  seen.clear();
  ASSERT_EQ(Engine().SendFrame(0x02041C01, b, 1), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].arbId, 0x02041C01u);
}

TEST_F(SimTest, PlugInFramesAreCheckedAtTheCallback) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 1), StatusCode::OK);
  // These are the callbacks the engine handed to the plug-in; calling them directly tests the
  // checks without going through a device.
  const auto& host = EchoPlugin<0>::S().host;
  uint8_t big[80] = {};
  // The buffer has 80 bytes, so it is the length above 64 that is refused, not a short buffer.
  EXPECT_EQ(host.SendFrame(0x1, 65, big, 1), StatusCode::InvalidParamValue);
  EXPECT_EQ(host.SendFrame(0x1, 4, nullptr, 1), StatusCode::InvalidParamValue);
  EXPECT_EQ(host.SendFrame(0x1, 64, big, 1), 0);
  // A null pointer is accepted when the length is 0, as there is nothing to read; with length 4
  // above it is refused.
  EXPECT_EQ(host.SendFrame(0x2, 0, nullptr, 1), 0);
  EXPECT_EQ(host.Log("%u", 42), 42u);
  // Two frames for four sends: the refused ones left nothing in the queue.
  EXPECT_EQ(DrainRobotQueue().size(), 2u);
}

}  // namespace
}  // namespace kyvo::test
