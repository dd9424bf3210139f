// Sending the single control requests: what reaches the export, and the applied control.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "controls/compound_requests.h"
#include "controls/control_requests.h"
#include "export_recorder.h"
#include "field_marks.h"
#include "support/alloc_counter.h"

namespace kyvo::test {
namespace {

using namespace vireon6::controls;
using namespace vireon6::controls::compound;
namespace signals = vireon6::signals;
using vireon::StatusCode;

// Same hash that SendForOneCall passes on. Only calls made through that helper have their
// deviceHash parameter compared; the direct sends below just need some device.
constexpr uint32_t kHash = kMarkedHash;

// Draws the next value from `again`, so this must expand over the same field list, in the same
// order, as T_ARG did from `marks`. The type of the mark picks the Expect overload, and a colour
// spreads into four keys. In pass 0, a double followed by a flag gives 0.25, then true (bit 0 of
// position 1).
#define T_EXPECT(Name, Kind, Suffix, Default) Expect(expected, #Name, again.T_MARK_##Kind());
// The FreqRule of a table row is pasted onto T_SET_FREQ_ to pick one of these two. FREQ_CONST0
// expands to nothing, so no assignment to UpdateFreqHz is compiled for such a row. Marked doubles
// end in .25 or .75, so 37.5 can't be mistaken for one.
#define T_SET_FREQ_FREQ_FIELD request.UpdateFreqHz = 37.5;
#define T_SET_FREQ_FREQ_CONST0
// Must stay equal to the value assigned above. A FREQ_CONST0 row still expects the parameter to be
// sent, as 0.0.
#define T_FREQ_FREQ_FIELD 37.5
#define T_FREQ_FREQ_CONST0 0.0

// One row per request class. The class is known only inside the lambda behind `run`; the loop over
// the rows needs no type.
struct Sentinel {
  const char* name;
  // Kept as a value and checked at run time, so that a failure is reported with the class name and
  // the other rows still run.
  bool isFinal;
  // Builds the request from marked values of every field, sends it and checks the one call.
  void (*run)(int pass);
};

// Turns a row of the request table into a Sentinel initialiser. T_ARG puts a comma before each
// argument, hence KYVO_CTL_DROP_FIRST. The request is built with braces because they evaluate
// their arguments left to right; parentheses would leave the order of the draws from `marks` open,
// and `again` could no longer repeat it. The names `marks`, `again`, `request` and `expected` are
// used by the helper macros and can't be changed here alone.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)              \
  Sentinel{#Name, std::is_final_v<Name>, [](int pass) {                                                   \
             Marks marks{pass};                                                                           \
             Name request{KYVO_CTL_DROP_FIRST(KYVO_CRF_##Name(T_ARG))};                                   \
             T_SET_FREQ_##FreqRule;                                                                       \
             Params expected;                                                                             \
             Marks again{pass};                                                                           \
             KYVO_CRF_##Name(T_EXPECT);                                                                   \
             expected["UpdateFreqHz"] = ParamText(T_FREQ_##FreqRule);                                     \
             std::shared_ptr<ControlRequest> applied;                                                     \
             SendForOneCall(request, applied, pass, #Name, expected);                                     \
             EXPECT_EQ(request.GetName(), #Name);                                                         \
             ASSERT_NE(dynamic_cast<const Name*>(applied.get()), nullptr);                                \
             EXPECT_EQ(applied->ToString(), request.ToString());                                          \
           }},
// The included table expands to a comma-terminated initialiser per row, so its row order is the
// order of the test runs.
const Sentinel kSentinels[] = {
#include "capi/control_requests_table.def"
};

// Every field of every class reaches the export parameter of its own name with its value (an
// enumerated value as its number, a colour as four components widened without sign), the
// update frequency as the export's own, and the export's status comes back unchanged.
TEST(RequestSend, EveryFieldReachesItsExportParameter) {
  // A row lost from the table would otherwise go unnoticed, since the loop only runs what is
  // there.
  ASSERT_EQ(std::size(kSentinels), 56u) << "with EmptyControl, the 57 single requests";
  for (const Sentinel& s : kSentinels) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(s.isFinal);
    // Four passes read bits 0 to 3 of a flag's position, which tells positions 0 to 15 apart.
    // Position 5 gives true, false, true, false and position 6 gives false, true, true, false, so
    // swapping them fails in passes 0 and 1. The status asked for also changes, from -3000 to
    // -3003.
    for (int pass = 0; pass < 4; ++pass) s.run(pass);
  }
  // EmptyControl has no table row, so its check stands here, at compile time.
  static_assert(std::is_final_v<EmptyControl>);
}

TEST(RequestSend, SolidColorIsAlwaysSentOnce) {
  std::shared_ptr<ControlRequest> applied;
  // White is 200 because it lies above 127: widened through a signed byte it would arrive as -56.
  SolidColor solid{8, 67, signals::RGBWColor{255, 128, 0, 200}};
  ASSERT_EQ(solid.SendRequest("", kHash, applied), 0);
  const auto calls = TakeExportCalls();
  ASSERT_EQ(calls.size(), 1u);
  // ParamText keeps the bit pattern of a double, so -0.0 would not pass here.
  EXPECT_EQ(calls[0].Param("UpdateFreqHz"), ParamText(0.0));
  EXPECT_EQ(calls[0].Param("ColorWhite"), "200");
}

TEST(RequestSend, EmptyControlCallsTheEmptyExportWithFrequencyZero) {
  std::shared_ptr<ControlRequest> applied = std::make_shared<EmptyControl>();
  // Only compared, not dereferenced, so it adds no owner and stays usable even if the send
  // replaces the object.
  const ControlRequest* held = applied.get();
  // Recording builds strings and would show up in the allocation count. The call counter still
  // runs while it is off.
  SetExportRecording(false);
  const uint64_t callsBefore = ExportCallCount();
  AllocationScope scope;
  EXPECT_EQ(EmptyControl{}.SendRequest("can0", kHash, applied), 0);
  EXPECT_EQ(scope.Count(), 0u) << "an EmptyControl is already applied";
  SetExportRecording(true);
  EXPECT_EQ(ExportCallCount() - callsBefore, 1u);
  EXPECT_EQ(applied.get(), held);
  // Sent again with recording on, because the measured send left no parameters to look at.
  ASSERT_EQ(EmptyControl{}.SendRequest("can0", kHash, applied), 0);
  const auto calls = TakeExportCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "Empty");
  EXPECT_EQ(calls[0].Param("network"), "can0");
  EXPECT_EQ(calls[0].Param("UpdateFreqHz"), ParamText(0.0));
}

// --- The applied control ---------------------------------------------------------------------

TEST(RequestSend, FirstSendReplacesTheEmptyControlWithACopy) {
  std::shared_ptr<ControlRequest> applied = std::make_shared<EmptyControl>();
  // Watches the object without owning it, so that `applied` is its single owner and a replacement
  // must destroy it.
  std::weak_ptr<ControlRequest> before = applied;
  DutyCycleOut request{0.25};
  ASSERT_EQ(request.SendRequest("", kHash, applied), 0);
  ASSERT_NE(applied.get(), &request);
  ASSERT_NE(dynamic_cast<DutyCycleOut*>(applied.get()), nullptr);
  EXPECT_TRUE(before.expired()) << "the last holder released the empty control";
  // Changing the program's request afterwards leaves the applied copy as it was sent.
  request.Output = 0.75;
  EXPECT_EQ(static_cast<DutyCycleOut&>(*applied).Output, 0.25);
  // The recorder is shared by all tests here; a call left in it would break the next test that
  // expects exactly one.
  TakeExportCalls();
}

// Sends `first`, then `second` of the same class, and expects the object applied by the first
// send to take the second's values in place, allocating nothing; that object.
std::shared_ptr<ControlRequest> SendTwiceInPlace(const ControlRequest& first, const ControlRequest& second) {
  std::shared_ptr<ControlRequest> applied;
  EXPECT_EQ(first.SendRequest("", kHash, applied), 0);
  // A second owner, as a program would be. It makes sure that the update happens in the object
  // others already hold, not in a fresh one.
  const std::shared_ptr<ControlRequest> seen = applied;  // as GetAppliedControl hands it out
  SetExportRecording(false);
  {
    AllocationScope scope;
    EXPECT_EQ(second.SendRequest("", kHash, applied), 0);
    EXPECT_EQ(scope.Count(), 0u);
  }
  SetExportRecording(true);
  EXPECT_EQ(applied.get(), seen.get());
  EXPECT_EQ(seen->ToString(), second.ToString());
  // Holds just the first call, since the second was sent with recording off.
  TakeExportCalls();
  return seen;
}

TEST(RequestSend, SameClassIsUpdatedInPlaceWithoutAllocating) {
  VelocityVoltage first{1.0};
  first.UpdateFreqHz = 50;
  // Differs from `first` in each of the eleven printed fields, so a field missed by the assignment
  // shows up in the text comparison.
  VelocityVoltage second{2.0, 3.0, false, 0.5, 2, true, true, true, true, true, true};
  second.UpdateFreqHz = 0;
  const auto held = SendTwiceInPlace(first, second);
  // Needs its own check because ToString does not print the frequency.
  EXPECT_EQ(static_cast<VelocityVoltage&>(*held).UpdateFreqHz, 0.0) << "UpdateFreqHz is assigned too";

  // A compound: its requests' own frequencies are copied as well, although neither is sent.
  KinetraVoltage average{5.0, false, 1.5, 1};
  // Three different frequencies, 7, 0 and 30, so that one copied into the wrong place is noticed.
  average.UpdateFreqHz = 7;
  VelocityVoltage differential{6.0, 0.5};
  differential.UpdateFreqHz = 0;
  Diff_KinetraVoltage_Velocity compound{average, differential};
  compound.UpdateFreqHz = 30;
  const auto heldPtr =
      SendTwiceInPlace(Diff_KinetraVoltage_Velocity{KinetraVoltage{1.0}, VelocityVoltage{2.0}}, compound);
  const auto& heldCompound = static_cast<const Diff_KinetraVoltage_Velocity&>(*heldPtr);
  EXPECT_EQ(heldCompound.UpdateFreqHz, 30.0);
  EXPECT_EQ(heldCompound.AverageRequest.UpdateFreqHz, 7.0);
  EXPECT_EQ(heldCompound.DifferentialRequest.UpdateFreqHz, 0.0);
}

TEST(RequestSend, AnotherClassIsANewObjectAndTheOldOneKeepsItsValues) {
  // Pairs that are easy to confuse: some have the same fields and values, others hold one
  // another's class as a part. Only the class itself may decide between updating and replacing.
  struct Row {
    const char* what;
    std::shared_ptr<ControlRequest> first;
    std::shared_ptr<ControlRequest> second;
  } rows[] = {
      {"coast after neutral", std::make_shared<NeutralOut>(true), std::make_shared<CoastOut>(true)},
      {"differential follower after follower", std::make_shared<Follower>(3, signals::MotorAlignmentValue::Aligned),
       std::make_shared<DifferentialFollower>(3, signals::MotorAlignmentValue::Aligned)},
      {"Kinetra after its Expo twin", std::make_shared<KinetraExpoDutyCycle>(1.0), std::make_shared<KinetraDutyCycle>(1.0)},
      {"DynamicKinetra after DynamicKinetraExpo", std::make_shared<DynamicKinetraExpoDutyCycle>(1.0, 2.0, 3.0),
       std::make_shared<DynamicKinetraDutyCycle>(1.0, 2.0, 3.0)},
      {"rainbow after fire", std::make_shared<FireAnimation>(0, 7), std::make_shared<RainbowAnimation>(0, 7)},
      {"compound after its average request's class", std::make_shared<DutyCycleOut>(0.5),
       std::make_shared<Diff_DutyCycleOut_Position>(DutyCycleOut{0.25}, PositionDutyCycle{3.0})},
      {"compound after its differential request's class", std::make_shared<PositionDutyCycle>(1.0),
       std::make_shared<Diff_DutyCycleOut_Position>(DutyCycleOut{0.25}, PositionDutyCycle{3.0})},
      {"compound after another compound",
       std::make_shared<Diff_DutyCycleOut_Velocity>(DutyCycleOut{0.5}, VelocityDutyCycle{1.0}),
       std::make_shared<Diff_DutyCycleOut_Position>(DutyCycleOut{0.25}, PositionDutyCycle{3.0})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::shared_ptr<ControlRequest> applied;
    ASSERT_EQ(row.first->SendRequest("", kHash, applied), 0);
    // Keeps the first applied object alive, so its address can't be reused by the second and its
    // text can be compared afterwards.
    const std::shared_ptr<ControlRequest> old = applied;
    const std::string oldText = old->ToString();
    ASSERT_EQ(row.second->SendRequest("", kHash, applied), 0);
    EXPECT_NE(applied.get(), old.get());
    // Compares the exact dynamic type; a dynamic_cast would also accept a derived class.
    EXPECT_EQ(typeid(*applied), typeid(*row.second));
    EXPECT_EQ(applied->ToString(), row.second->ToString());
    EXPECT_EQ(old->ToString(), oldText) << "an earlier holder keeps the replaced request";
  }
  TakeExportCalls();
}

TEST(RequestSend, ResendingTheAppliedObjectCopiesNothingAndStillSends) {
  struct Row {
    std::shared_ptr<ControlRequest> first;
    // The program changes the object GetAppliedControl gave it.
    void (*change)(ControlRequest& held);
    // The export parameter that must show the change. For a compound it is the part's name, an
    // underscore and the field.
    const char* param;
    double value;
  } rows[] = {
      {std::make_shared<MusicTone>(440), [](ControlRequest& held) { static_cast<MusicTone&>(held).AudioFrequency = 880; },
       "AudioFrequency", 880.0},
      {std::make_shared<Diff_VoltageOut_Open>(VoltageOut{1.0}, VoltageOut{2.0}),
       [](ControlRequest& held) { static_cast<Diff_VoltageOut_Open&>(held).DifferentialRequest.Output = 4.5; },
       "DifferentialRequest_Output", 4.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.param);
    std::shared_ptr<ControlRequest> applied;
    ASSERT_EQ(row.first->SendRequest("", kHash, applied), 0);
    // The request sent below is the very object `applied` points to, so source and target of the
    // update are the same.
    ControlRequest& held = *applied;
    row.change(held);
    // Drops the first send, leaving one call to find after the recorded resend.
    TakeExportCalls();
    SetExportRecording(false);
    {
      AllocationScope scope;
      ASSERT_EQ(held.SendRequest("", kHash, applied), 0);
      EXPECT_EQ(scope.Count(), 0u);
    }
    SetExportRecording(true);
    EXPECT_EQ(applied.get(), &held);
    ASSERT_EQ(held.SendRequest("", kHash, applied), 0);
    const auto calls = TakeExportCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Param(row.param), ParamText(row.value));
  }
}

TEST(RequestSend, ARefusedSendStillLeavesTheRequestApplied) {
  std::shared_ptr<ControlRequest> applied = std::make_shared<EmptyControl>();
  StrictFollower follower{63};
  SetExportResult(StatusCode::InvalidIDToFollow);
  EXPECT_EQ(follower.SendRequest("", kHash, applied), StatusCode::InvalidIDToFollow);
  // The chosen status stays until it is set again. It is reset before the first ASSERT, which
  // could leave the test and hand the refusal on to later tests.
  SetExportResult(0);
  ASSERT_NE(dynamic_cast<StrictFollower*>(applied.get()), nullptr);
  EXPECT_EQ(static_cast<StrictFollower&>(*applied).LeaderID, 63);

  // The export receives the request's values, not the applied copy's.
  PositionVoltage position{1.0};
  position.UpdateFreqHz = std::numeric_limits<double>::quiet_NaN();
  SetExportResult(StatusCode::InvalidParamValue);
  EXPECT_EQ(position.SendRequest("", kHash, applied), StatusCode::InvalidParamValue);
  SetExportResult(0);
  // NaN is unequal to itself, so EXPECT_EQ could not confirm the copy.
  EXPECT_TRUE(std::isnan(static_cast<PositionVoltage&>(*applied).UpdateFreqHz));
  // A compound likewise, in place of a single request.
  Diff_PositionTorqueCurrentFOC_Velocity compound{PositionTorqueCurrentFOC{1.0}, VelocityTorqueCurrentFOC{2.0}};
  compound.UpdateFreqHz = std::numeric_limits<double>::quiet_NaN();
  SetExportResult(StatusCode::InvalidParamValue);
  EXPECT_EQ(compound.SendRequest("", kHash, applied), StatusCode::InvalidParamValue);
  SetExportResult(0);
  ASSERT_NE(dynamic_cast<Diff_PositionTorqueCurrentFOC_Velocity*>(applied.get()), nullptr);
  EXPECT_TRUE(std::isnan(static_cast<Diff_PositionTorqueCurrentFOC_Velocity&>(*applied).UpdateFreqHz));
  TakeExportCalls();
}

TEST(RequestSend, ConstructionDefaultsAndSettableFields) {
  // Defaults not visible in the text forms: the update frequency and the default colour.
  EXPECT_EQ(DutyCycleOut{0.1}.UpdateFreqHz, kDefaultUpdateFreqHz);
  EXPECT_EQ(ColorFlowAnimation(0, 7).Color, signals::RGBWColor{});
  EXPECT_EQ(SolidColor(0, 7).Color, (signals::RGBWColor{0, 0, 0, 0}));
  EXPECT_EQ(EmptyAnimation{3}.UpdateFreqHz, kDefaultUpdateFreqHz);
  // Every field can be set after construction and reads back.
  LarsonAnimation larson{0, 7};
  larson.BounceMode = signals::LarsonBounceValue::Center;
  larson.Color = signals::RGBWColor{1, 2, 3, 4};
  larson.Size = 40;
  // Pins the number behind the named value, which is what the export receives.
  EXPECT_EQ(larson.BounceMode.value, 1);
  EXPECT_EQ(larson.Color.White, 4);
  EXPECT_EQ(larson.Size, 40);
}

}  // namespace
}  // namespace kyvo::test
