// Sending the single control requests: what reaches the export, and the applied control.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "controls/control_requests.h"
#include "export_recorder.h"
#include "support/alloc_counter.h"

namespace kyvo::test {
namespace {

using namespace vireon6::controls;
namespace signals = vireon6::signals;
using vireon::StatusCode;

constexpr uint32_t kHash = 0x00ABCDEFu;

// Distinct field values in the order they are asked for. Flags follow bit `pass` of their
// position, so over a few passes every flag has a pattern of its own.
class Marks {
 public:
  explicit Marks(int pass) : pass_(pass) {}
  double F64() { return 0.25 + 1.5 * next_++; }
  bool BOOL() { return ((next_++ >> pass_) & 1) != 0; }
  int32_t I32() {
    const int32_t n = next_++;
    return n % 2 == 0 ? 1000 + n : -1000 - n;
  }
  template <typename Value>
  Value Enum() {
    return Value{int32_t{40} + next_++};
  }
  signals::RGBWColor Color() {
    const int n = next_++;
    return signals::RGBWColor{static_cast<uint8_t>(200 + n), static_cast<uint8_t>(128 + n), static_cast<uint8_t>(n),
                              static_cast<uint8_t>(255 - n)};
  }

 private:
  int pass_;
  int next_ = 0;
};

using Params = std::map<std::string, std::string>;
void Expect(Params& p, const char* name, double v) { p[name] = ParamText(v); }
void Expect(Params& p, const char* name, bool v) { p[name] = ParamText(v); }
void Expect(Params& p, const char* name, int32_t v) { p[name] = ParamText(v); }
template <typename Value>
void Expect(Params& p, const char* name, const Value& v) {
  p[name] = ParamText(int32_t{v.value});
}
void Expect(Params& p, const char* name, const signals::RGBWColor& c) {
  const std::string n = name;
  p[n + "Red"] = ParamText(int32_t{c.Red});
  p[n + "Green"] = ParamText(int32_t{c.Green});
  p[n + "Blue"] = ParamText(int32_t{c.Blue});
  p[n + "White"] = ParamText(int32_t{c.White});
}

#define T_MARK_F64 F64
#define T_MARK_BOOL BOOL
#define T_MARK_I32 I32
#define T_MARK_ENUM(T) Enum<signals::T>
#define T_MARK_COLOR Color
#define T_ARG(Name, Kind, Suffix, Default) , marks.T_MARK_##Kind()
#define T_EXPECT(Name, Kind, Suffix, Default) Expect(expected, #Name, again.T_MARK_##Kind());
#define T_SET_FREQ_FREQ_FIELD request.UpdateFreqHz = 37.5;
#define T_SET_FREQ_FREQ_CONST0
#define T_FREQ_FREQ_FIELD 37.5
#define T_FREQ_FREQ_CONST0 0.0

struct Sentinel {
  const char* name;
  bool isFinal;
  // Builds the request from marked values of every field, sends it and checks the one call.
  void (*run)(int pass);
};

#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)              \
  Sentinel{#Name, std::is_final_v<Name>, [](int pass) {                                                   \
             Marks marks{pass};                                                                           \
             Name request{KYVO_CTL_DROP_FIRST(KYVO_CRF_##Name(T_ARG))};                                   \
             T_SET_FREQ_##FreqRule;                                                                       \
             Params expected;                                                                             \
             Marks again{pass};                                                                           \
             KYVO_CRF_##Name(T_EXPECT);                                                                   \
             expected["network"] = "bus7";                                                                \
             expected["deviceHash"] = ParamText(kHash);                                                   \
             expected["UpdateFreqHz"] = ParamText(T_FREQ_##FreqRule);                                     \
             std::shared_ptr<ControlRequest> applied;                                                     \
             SetExportResult(-3000 - pass);                                                               \
             EXPECT_EQ(request.SendRequest("bus7", kHash, applied), -3000 - pass);                        \
             SetExportResult(0);                                                                          \
             const auto calls = TakeExportCalls();                                                        \
             ASSERT_EQ(calls.size(), 1u);                                                                 \
             EXPECT_EQ(calls[0].name, #Name);                                                             \
             EXPECT_EQ(Params(calls[0].params.begin(), calls[0].params.end()), expected);                 \
             EXPECT_EQ(calls[0].params.size(), expected.size()) << "no parameter twice";                  \
             EXPECT_EQ(request.GetName(), #Name);                                                         \
             ASSERT_NE(dynamic_cast<const Name*>(applied.get()), nullptr);                                \
             EXPECT_EQ(applied->ToString(), request.ToString());                                          \
           }},
const Sentinel kSentinels[] = {
#include "capi/control_requests_table.def"
};

// Every field of every class reaches the export parameter of its own name with its value (an
// enumerated value as its number, a colour as four components widened without sign), the
// update frequency as the export's own, and the export's status comes back unchanged.
TEST(RequestSend, EveryFieldReachesItsExportParameter) {
  ASSERT_EQ(std::size(kSentinels), 56u) << "with EmptyControl, the 57 single requests";
  for (const Sentinel& s : kSentinels) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(s.isFinal);
    for (int pass = 0; pass < 4; ++pass) s.run(pass);
  }
  static_assert(std::is_final_v<EmptyControl>);
}

TEST(RequestSend, SolidColorIsAlwaysSentOnce) {
  std::shared_ptr<ControlRequest> applied;
  SolidColor solid{8, 67, signals::RGBWColor{255, 128, 0, 200}};
  ASSERT_EQ(solid.SendRequest("", kHash, applied), 0);
  const auto calls = TakeExportCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Param("UpdateFreqHz"), ParamText(0.0));
  EXPECT_EQ(calls[0].Param("ColorWhite"), "200");
}

TEST(RequestSend, EmptyControlCallsTheEmptyExportWithFrequencyZero) {
  std::shared_ptr<ControlRequest> applied = std::make_shared<EmptyControl>();
  const ControlRequest* held = applied.get();
  SetExportRecording(false);
  const uint64_t callsBefore = ExportCallCount();
  AllocationScope scope;
  EXPECT_EQ(EmptyControl{}.SendRequest("can0", kHash, applied), 0);
  EXPECT_EQ(scope.Count(), 0u) << "an EmptyControl is already applied";
  SetExportRecording(true);
  EXPECT_EQ(ExportCallCount() - callsBefore, 1u);
  EXPECT_EQ(applied.get(), held);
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
  std::weak_ptr<ControlRequest> before = applied;
  DutyCycleOut request{0.25};
  ASSERT_EQ(request.SendRequest("", kHash, applied), 0);
  ASSERT_NE(applied.get(), &request);
  ASSERT_NE(dynamic_cast<DutyCycleOut*>(applied.get()), nullptr);
  EXPECT_TRUE(before.expired()) << "the last holder released the empty control";
  // Changing the program's request afterwards leaves the applied copy as it was sent.
  request.Output = 0.75;
  EXPECT_EQ(static_cast<DutyCycleOut&>(*applied).Output, 0.25);
  TakeExportCalls();
}

TEST(RequestSend, SameClassIsUpdatedInPlaceWithoutAllocating) {
  std::shared_ptr<ControlRequest> applied;
  VelocityVoltage first{1.0};
  first.UpdateFreqHz = 50;
  ASSERT_EQ(first.SendRequest("", kHash, applied), 0);
  const std::shared_ptr<ControlRequest> seen = applied;  // as GetAppliedControl hands it out

  VelocityVoltage second{2.0, 3.0, false, 0.5, 2, true, true, true, true, true, true};
  second.UpdateFreqHz = 0;
  SetExportRecording(false);
  AllocationScope scope;
  ASSERT_EQ(second.SendRequest("", kHash, applied), 0);
  EXPECT_EQ(scope.Count(), 0u);
  SetExportRecording(true);
  EXPECT_EQ(applied.get(), seen.get());
  EXPECT_EQ(seen->ToString(), second.ToString());
  EXPECT_EQ(static_cast<VelocityVoltage&>(*seen).UpdateFreqHz, 0.0) << "UpdateFreqHz is assigned too";
  TakeExportCalls();
}

TEST(RequestSend, AnotherClassIsANewObjectAndTheOldOneKeepsItsValues) {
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
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::shared_ptr<ControlRequest> applied;
    ASSERT_EQ(row.first->SendRequest("", kHash, applied), 0);
    const std::shared_ptr<ControlRequest> old = applied;
    const std::string oldText = old->ToString();
    ASSERT_EQ(row.second->SendRequest("", kHash, applied), 0);
    EXPECT_NE(applied.get(), old.get());
    EXPECT_EQ(typeid(*applied), typeid(*row.second));
    EXPECT_EQ(applied->ToString(), row.second->ToString());
    EXPECT_EQ(old->ToString(), oldText) << "an earlier holder keeps the replaced request";
  }
  TakeExportCalls();
}

TEST(RequestSend, ResendingTheAppliedObjectCopiesNothingAndStillSends) {
  std::shared_ptr<ControlRequest> applied;
  ASSERT_EQ(MusicTone{440}.SendRequest("", kHash, applied), 0);
  auto& held = static_cast<MusicTone&>(*applied);
  held.AudioFrequency = 880;  // the program changes the object GetAppliedControl gave it
  TakeExportCalls();
  SetExportRecording(false);
  AllocationScope scope;
  ASSERT_EQ(held.SendRequest("", kHash, applied), 0);
  EXPECT_EQ(scope.Count(), 0u);
  SetExportRecording(true);
  EXPECT_EQ(applied.get(), &held);
  ASSERT_EQ(held.SendRequest("", kHash, applied), 0);
  const auto calls = TakeExportCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Param("AudioFrequency"), ParamText(880.0));
}

TEST(RequestSend, ARefusedSendStillLeavesTheRequestApplied) {
  std::shared_ptr<ControlRequest> applied = std::make_shared<EmptyControl>();
  StrictFollower follower{63};
  SetExportResult(StatusCode::InvalidIDToFollow);
  EXPECT_EQ(follower.SendRequest("", kHash, applied), StatusCode::InvalidIDToFollow);
  SetExportResult(0);
  ASSERT_NE(dynamic_cast<StrictFollower*>(applied.get()), nullptr);
  EXPECT_EQ(static_cast<StrictFollower&>(*applied).LeaderID, 63);

  // The export receives the request's values, not the applied copy's.
  PositionVoltage position{1.0};
  position.UpdateFreqHz = std::numeric_limits<double>::quiet_NaN();
  SetExportResult(StatusCode::InvalidParamValue);
  EXPECT_EQ(position.SendRequest("", kHash, applied), StatusCode::InvalidParamValue);
  SetExportResult(0);
  EXPECT_TRUE(std::isnan(static_cast<PositionVoltage&>(*applied).UpdateFreqHz));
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
  EXPECT_EQ(larson.BounceMode.value, 1);
  EXPECT_EQ(larson.Color.White, 4);
  EXPECT_EQ(larson.Size, 40);
}

}  // namespace
}  // namespace kyvo::test
