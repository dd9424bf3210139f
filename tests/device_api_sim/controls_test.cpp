// The single control requests sent through a device of the simulation build: the frame each
// puts on the simulated bus, and the device's applied control afterwards.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capi/control_dispatch.h"
#include "controls/compound_requests.h"
#include "controls/control_requests.h"
#include "device_api_fixture.h"
#include "standin_lookup.h"

namespace kyvo::test {
namespace {

using namespace vireon6::controls;
using namespace vireon6::controls::compound;
namespace signals = vireon6::signals;
using vireon::platform::NetworkListener;
using vireon::platform::can::canframe_t;

constexpr uint16_t kCompliancy = vireon6::hardware::ParentDevice::kCompliancySpn;

// Only the frame's real length is written, so comparing the text checks the length as well. The
// buffer holds a space, two digits and the terminator; the first byte has no space before it.
std::string Hex(const canframe_t& frame) {
  std::string s;
  char buf[4];
  for (uint8_t i = 0; i < frame.len; ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : " %02x", frame.data[i]);
    s += buf;
  }
  return s;
}

// A request sent once (update frequency 0); SolidColor always is.
template <typename Request>
std::shared_ptr<ControlRequest> Once(Request request) {
  // Request types without this field skip the assignment at compile time. The request is a copy,
  // so the caller's own frequency stays as it was.
  if constexpr (requires { request.UpdateFreqHz; }) request.UpdateFreqHz = 0;
  return std::make_shared<Request>(request);
}

class ControlsSim : public DeviceApiSim {
 protected:
  void SetUp() override {
    DeviceApiSim::SetUp();
    // This must follow the base SetUp, which resets the time source and would undo it. Time then
    // stands at 1000 s until a test advances it.
    FakeClock::Install(1000.0);
    listener_ = Engine().RegisterNetworkListener();
  }
  void TearDown() override {
    Engine().DeregisterNetworkListener(listener_);
    ReportRecorder::Take();
    DeviceApiSim::TearDown();
  }
  // A device whose firmware agrees with the interface, so requests go out as they are.
  static uint32_t Agreeing(int number, const char* model) {
    const uint32_t hash = Hash(number, model);
    // The base SetUp clears the script, so each test calls this again for its own device number.
    ScriptedReader::Set(hash, kCompliancy, {.value = 19});
    return hash;
  }

 public:
  // The frames with that arbitration id that reached the simulated bus since the last call.
  std::vector<canframe_t> Frames(uint32_t arbId) {
    std::vector<canframe_t> mine;
    canframe_t frames[64];
    uint32_t n = 0;
    // Reads batches of up to 64 until one comes back empty or the call fails, so a longer backlog
    // is emptied too.
    while (listener_.receive(listener_.id, frames, 64, &n, 0) == 0 && n > 0) {
      for (uint32_t i = 0; i < n; ++i) {
        if (frames[i].arbId == arbId) mine.push_back(frames[i]);
      }
    }
    return mine;
  }
  size_t ActiveControls(uint32_t hash) { return vireon6::capi::GetActiveRequestSet(hash, "")->Lock()->size(); }

  NetworkListener listener_;
};

struct FrameRow {
  std::shared_ptr<ControlRequest> request;
  vireon6::capi::ControlId id;
  const char* payload;
};

// Old frames of the id are discarded first, so exactly one frame must come from this send. The
// type check tells apart classes that share an id, and the text compares their fields. A failed
// ASSERT leaves only this function; the calling test goes on.
void ExpectFrames(ControlsSim& test, TestDevice& device, const std::vector<FrameRow>& rows) {
  for (const FrameRow& row : rows) {
    SCOPED_TRACE(row.request->ToString());
    const uint32_t arbId = vireon6::capi::ControlArbitrationId(device.GetDeviceHash(), row.id);
    test.Frames(arbId);
    ASSERT_EQ(device.SetControlPrivate(*row.request), 0);
    const auto sent = test.Frames(arbId);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Hex(sent[0]), row.payload);
    const auto applied = device.GetAppliedControl();
    EXPECT_EQ(typeid(*applied), typeid(*row.request));
    EXPECT_EQ(applied->ToString(), row.request->ToString());
  }
}

// One request of each parameter shape reaches the bus as the frame its fields make.
TEST_F(ControlsSim, MotorControllerRequestsPutTheirFramesOnTheBus) {
  Agreeing(60, "ferrik q");
  TestDevice device{60, "ferrik q", ""};
  // Ids are not unique to a class: the follower kinds share 23, and KinetraDutyCycle and
  // DynamicKinetraDutyCycle share 14, where the payload differs in length too, 8 bytes against 20.
  // In MusicTone the fraction is dropped: 440.7 goes out as b8 01, which is 0x01b8 or 440.
  const std::vector<FrameRow> rows = {
      {Once(DutyCycleOut(0.5, false)), 5, "00 00 00 02 00 00 00 00"},
      {Once(VoltageOut(12.0, false)), 6, "00 00 ee 02 00 00 00 00"},
      {Once(TorqueCurrentFOC(0.29, 0.5, 2.9)), 7, "00 d2 01 00 20 02 00 00"},
      {Once(CoastOut(true)), 3, "04 01 00 00 00 00 00 00"},
      {Once(StaticBrake()), 4, "08 00 00 00 00 00 00 00"},
      {Once(Follower(5, signals::MotorAlignmentValue::Opposed)), 23, "00 50 01 00 00 00 00 00"},
      {Once(StrictFollower(62)), 23, "00 a0 0f 00 00 00 00 00"},
      {Once(DifferentialFollower(5, signals::MotorAlignmentValue::Opposed)), 23, "00 50 01 00 00 08 00 00"},
      {Once(MusicTone(440.7)), 40, "b8 01 00 00 00 00 00 00"},
      {Once(PositionDutyCycle(1.0, 0.0, true, 0.0, 1)), 8, "00 06 80 00 00 00 00 00"},
      {Once(PositionVoltage(-2.5, 1.5, false, 0.58, 5)), 9, "00 08 c0 fe 1f 03 e0 00"},
      {Once(VelocityTorqueCurrentFOC(0, 0, 0, 0, false, true, true, true, true, true)), 13, "f0 03 00 00 00 00 00 00"},
      {Once(KinetraDutyCycle(3.0, false, 0.5)), 14, "00 00 80 01 00 00 00 10"},
      {Once(KinetraVelocityVoltage(10.0, -50000.0, false)), 18, "00 00 00 05 80 ff 03 00"},
      {Once(DynamicKinetraDutyCycle(3.0, -600.0, 20.0, 30000.0, false)), 14,
       "00 00 80 01 00 fe 03 00 00 00 16 44 00 00 a0 41 00 3e 9c 46"},
      {Once(DifferentialDutyCycle(0.5, 1.0, false)), 24, "00 10 00 08 00 00 04 00"},
      {Once(DifferentialPositionDutyCycle(10.0, 0.5)), 26, "00 12 00 14 00 00 02 00"},
  };
  ExpectFrames(*this, device, rows);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

TEST_F(ControlsSim, LedControllerRequestsPutTheirFramesOnTheBus) {
  Agreeing(61, "glowen");
  TestDevice device{61, "glowen", ""};
  // An animation's id is 176 plus its slot: EmptyAnimation(3) goes out on 179, and FireAnimation,
  // with slot 1, on 177. The refused slot 8 below would therefore be 184.
  const std::vector<FrameRow> rows = {
      {Once(ModulateVBatOut(0.5)), 174, "00 02"},
      {Once(SolidColor(0, 7, signals::RGBWColor{255, 0, 0, 0})), 175, "00 c0 01 00 ff 00 00 00"},
      {Once(EmptyAnimation(3)), 179, "00 00 00 00"},
      {Once(FireAnimation(0, 63, 1, 1.0, signals::AnimationDirectionValue::Backward)), 177, "02 c0 8f 08 ff 01 99 4d"},
      {Once(SingleFadeAnimation(0, 7, 0, signals::RGBWColor{64, 2, 3, 8}, 100)), 176, "06 c0 01 05 20 81 40 00"},
      {Once(LarsonAnimation(0, 7, 0, signals::RGBWColor{0, 255, 0, 0}, 0, signals::LarsonBounceValue{5}, 25)), 176,
       "03 c0 01 14 80 3f 00 18"},
      {Once(TwinkleAnimation(0, 7, 0, signals::RGBWColor{255, 0, 0, 0}, 0.5, 100)), 176, "08 c0 01 05 7f 00 00 40"},
      {Once(StrobeAnimation(0, 7, 0, signals::RGBWColor{255, 255, 255, 255}, 100)), 176, "07 c0 81 02 ff ff ff 03"},
  };
  ExpectFrames(*this, device, rows);

  // A slot beyond 7 is refused before anything is sent; the request is applied all the same.
  const uint32_t slot8 = vireon6::capi::ControlArbitrationId(device.GetDeviceHash(), 184);
  Frames(slot8);
  EXPECT_EQ(device.SetControlPrivate(*Once(EmptyAnimation(8))), StatusCode::InvalidParamValue);
  EXPECT_TRUE(Frames(slot8).empty());
  EXPECT_EQ(device.GetAppliedControl()->ToString(), "Control: EmptyAnimation\n    Slot: 8\n");
}

TEST_F(ControlsSim, SameClassIsUpdatedInPlaceAnotherClassReplacesTheAppliedControl) {
  Agreeing(62, "ferrik q");
  TestDevice device{62, "ferrik q", ""};
  const uint32_t dutyId = vireon6::capi::ControlArbitrationId(device.GetDeviceHash(), 5);
  Frames(dutyId);
  DutyCycleOut request{0.5, false};
  // Set by hand instead of through Once, because the same object is changed and sent a second time
  // below.
  request.UpdateFreqHz = 0;
  ASSERT_EQ(device.SetControlPrivate(request), 0);
  const auto first = device.GetAppliedControl();
  // This check also makes the static_casts to DutyCycleOut further down valid.
  ASSERT_NE(dynamic_cast<const DutyCycleOut*>(first.get()), nullptr) << "the initial EmptyControl was replaced";

  request.Output = 1.0;
  ASSERT_EQ(device.SetControlPrivate(request), 0);
  // Pointer equality is the point here: whoever already holds the applied control sees the new
  // Output through it.
  EXPECT_EQ(device.GetAppliedControl().get(), first.get()) << "same class: the held copy is updated";
  EXPECT_EQ(static_cast<const DutyCycleOut&>(*first).Output, 1.0);
  // The listener was not read between the two sends, so both frames are here in order. Doubling
  // the output from 0.5 to 1.0 doubles the fourth byte from 02 to 04.
  const auto sent = Frames(dutyId);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Hex(sent[0]), "00 00 00 02 00 00 00 00");
  EXPECT_EQ(Hex(sent[1]), "00 00 00 04 00 00 00 00");

  ASSERT_EQ(device.SetControlPrivate(*Once(VoltageOut(12.0, false))), 0);
  const auto second = device.GetAppliedControl();
  EXPECT_NE(second.get(), first.get()) << "another class: a new copy";
  EXPECT_NE(dynamic_cast<const VoltageOut*>(second.get()), nullptr);
  // The shared pointer keeps the replaced object alive, and the voltage request has not written
  // into it.
  EXPECT_EQ(static_cast<const DutyCycleOut&>(*first).Output, 1.0) << "the earlier holder keeps its request";
}

// A strict follower never follows a device that was not asked for: a leader outside 0..62 is
// refused like a plain follower's, nothing is sent, and the refusal is reported.
TEST_F(ControlsSim, StrictFollowersRefuseAnInvalidLeader) {
  Agreeing(63, "ferrik q");
  TestDevice device{63, "ferrik q", ""};
  const uint32_t followId = vireon6::capi::ControlArbitrationId(device.GetDeviceHash(), 23);
  Frames(followId);
  // Reports made so far are dropped, so that each pass of the loop can expect exactly one.
  ReportRecorder::Take();
  // 63 and -1 lie just outside the two ends of the range; 62, the last valid leader, is accepted
  // at the end of the test.
  const std::shared_ptr<ControlRequest> refused[] = {
      Once(StrictFollower(63)), Once(StrictFollower(-1)), Once(DifferentialStrictFollower(63)),
      Once(DifferentialStrictFollower(-1)), Once(Follower(63, signals::MotorAlignmentValue::Aligned)),
      Once(DifferentialFollower(-1, signals::MotorAlignmentValue::Aligned)),
  };
  for (const auto& request : refused) {
    SCOPED_TRACE(request->ToString());
    EXPECT_EQ(device.SetControlPrivate(*request), StatusCode::InvalidIDToFollow);
    EXPECT_TRUE(Frames(followId).empty());
    EXPECT_EQ(device.GetAppliedControl()->ToString(), request->ToString()) << "applied before the export refused";
    // Taking the reports also empties the recorder for the next pass. The details must name both
    // the device and the request class.
    const auto reports = ReportRecorder::Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].details, device.GetDeviceIdentifier().ToString() + " Control Request " +
                                      std::string(request->GetName()));
  }
  // A valid leader still goes out after the refusals. The frame matches that of StrictFollower(62)
  // except for the 08 in its sixth byte.
  ASSERT_EQ(device.SetControlPrivate(*Once(DifferentialStrictFollower(62))), 0);
  const auto sent = Frames(followId);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Hex(sent[0]), "00 a0 0f 00 00 08 00 00");
}

TEST_F(ControlsSim, PeriodicRequestRepeatsUntilTheEmptyControl) {
  Agreeing(59, "ferrik q");
  TestDevice device{59, "ferrik q", ""};
  const uint32_t neutralId = vireon6::capi::ControlArbitrationId(device.GetDeviceHash(), 3);
  NeutralOut neutral;
  // 100 Hz is a period of 10 ms, so every 0.01 s step of the clock below makes one more
  // transmission due. Without those steps time would stand still.
  neutral.UpdateFreqHz = 100;
  ASSERT_EQ(device.SetControlPrivate(neutral), 0);
  size_t seen = 0;
  EXPECT_TRUE(WaitUntil([&] {
    FakeClock::Advance(0.01);  // the transmit thread follows the library's clock
    // Each call takes the frames away, so the count has to be summed over the polls.
    seen += Frames(neutralId).size();
    return seen >= 3;
  })) << "sent again and again at 100 Hz";
  ASSERT_EQ(device.SetControlPrivate(EmptyControl{}), 0);
  // The empty control must take the periodic request out of the device's active set; otherwise it
  // would go on being sent.
  EXPECT_EQ(ActiveControls(device.GetDeviceHash()), 0u);
  EXPECT_EQ(device.GetAppliedControl()->ToString(), "class: EmptyControl");
}

// A compound request reaches the stand-in device as one frame on its output kind's id: the
// average request's standalone payload, the differential request's, then the two requests'
// control-mode numbers; the device runs both halves.
TEST_F(ControlsSim, CompoundRequestIsOneFrameOfTheTwoStandalonePayloads) {
  Engine().SetThreadEnabled(false);  // the stand-in is looked at between sends
  ASSERT_EQ(c_kyvo_vireon6_platform_sim_create(kFerrikQKind, 58), 0);
  Agreeing(58, "ferrik q");
  TestDevice device{58, "ferrik q", ""};
  const uint32_t hash = device.GetDeviceHash();
  // The payload a request puts on the bus with that id when sent on its own.
  const auto payload = [&](const ControlRequest& request, vireon6::capi::ControlId id) {
    const uint32_t arbId = vireon6::capi::ControlArbitrationId(hash, id);
    Frames(arbId);
    EXPECT_EQ(device.SetControlPrivate(request), 0);
    const auto sent = Frames(arbId);
    return sent.size() == 1 ? Hex(sent[0]) : "<" + std::to_string(sent.size()) + " frames>";
  };
  struct Row {
    std::shared_ptr<ControlRequest> average;
    vireon6::capi::ControlId averageId;
    std::shared_ptr<ControlRequest> differential;
    vireon6::capi::ControlId differentialId;
    std::shared_ptr<ControlRequest> compound;
    vireon6::capi::ControlId compoundId;
    const char* modes;
  };
  // The same objects are sent alone and placed inside the compound requests, so both sides of the
  // comparison are made from equal fields.
  const PositionDutyCycle positionDc{1.0, 0.0, true, 0.0, 1};
  const VelocityVoltage velocityV{10.0, 2.0, false};
  const KinetraExpoTorqueCurrentFOC expoTc{2.0, 1.5};
  const TorqueCurrentFOC openTc{0.29, 0.5, 2.9};
  // The compound id follows the output kind: 36 for duty cycle, 37 for voltage, 38 for torque
  // current. The modes are hex bytes, average first: "0d 0d" is 13 twice, since both halves are
  // VelocityVoltage.
  const Row rows[] = {
      {Once(DutyCycleOut(0.5, false)), 5, Once(positionDc), 8,
       Once(Diff_DutyCycleOut_Position{DutyCycleOut(0.5, false), positionDc}), 36, "03 04"},
      {Once(velocityV), 12, Once(VelocityVoltage(-5.0)), 12,
       Once(Diff_VelocityVoltage_Velocity{velocityV, VelocityVoltage(-5.0)}), 37, "0d 0d"},
      {Once(expoTc), 22, Once(openTc), 7, Once(Diff_KinetraExpoTorqueCurrentFOC_Open{expoTc, openTc}), 38, "25 13"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.compound->GetName());
    // For the first row this is 8 + 8 + 2 = 18 bytes. C++ does not fix which payload call runs
    // first, but each empties its id before sending, so the second row, with id 12 for both
    // halves, works in either order.
    const std::string expected =
        payload(*row.average, row.averageId) + " " + payload(*row.differential, row.differentialId) + " " + row.modes;
    EXPECT_EQ(payload(*row.compound, row.compoundId), expected);
    const auto applied = device.GetAppliedControl();
    EXPECT_EQ(typeid(*applied), typeid(*row.compound));
  }

  // Both halves reach the device: the average duty cycle, and the open-loop half's as the difference.
  ASSERT_EQ(device.SetControlPrivate(*Once(Diff_DutyCycleOut_Open{DutyCycleOut(0.5), DutyCycleOut(0.25)})), 0);
  const simdevices::standins::StandinDevice* standin = simdevices::standins::FindStandinDevice(kFerrikQKind, 58);
  ASSERT_NE(standin, nullptr);
  EXPECT_EQ(standin->Control().request, simdevices::standins::OutputRequest::DutyCycle);
  // The outputs have been packed into a frame and unpacked again, so they are compared within a
  // tolerance and not exactly.
  EXPECT_NEAR(standin->Control().output, 0.5, 1e-3);
  EXPECT_NEAR(standin->Control().differential, 0.25, 1e-3);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
}

}  // namespace
}  // namespace kyvo::test
