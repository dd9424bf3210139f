// The compound differential requests: their text forms, what reaches their exports and the
// update frequency they are sent at (the applied control they leave: request_send_test.cpp).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "controls/compound_requests.h"
#include "export_recorder.h"
#include "field_marks.h"

namespace kyvo::test {
namespace {

using namespace vireon6::controls;
using namespace vireon6::controls::compound;
using vireon::StatusCode;

// Device hash for the requests that tests here send directly; the table-driven members go through
// SendForOneCall.
constexpr uint32_t kCompoundHash = kMarkedHash;

// getline drops the newlines, so the result is the same whether or not the text ends with one. A
// test that cares about the final newline has to check the text itself.
std::vector<std::string> CompoundLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The search resumes one character after each match, so overlapping occurrences count separately:
// "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A request's own text without its "Control: " line, every line four spaces further in.
std::string Nested(const std::string& text) {
  std::string out;
  const auto lines = CompoundLines(text);
  // Index 0 is the header line and is skipped. Field lines already have four spaces, so they end
  // up with eight, below a label that has four.
  for (size_t i = 1; i < lines.size(); ++i) out += "    " + lines[i] + "\n";
  return out;
}

// The names of the export parameters after network and device hash, as sent; and split into
// the integer-class ones and the floating ones, each in the order it had.
struct Sequence {
  std::vector<std::string> integers;
  std::vector<std::string> floats;
  // Compares both vectors element by element, so a different order within either kind is a
  // mismatch.
  bool operator==(const Sequence&) const = default;
  // GoogleTest finds this function by argument-dependent lookup and prints both name lists when a
  // comparison fails, where it would otherwise show raw bytes.
  friend void PrintTo(const Sequence& s, std::ostream* out) {
    *out << "integers:";
    for (const auto& n : s.integers) *out << " " << n;
    *out << "; floats:";
    for (const auto& n : s.floats) *out << " " << n;
  }
};

// The field tables pass a kind as a bare token, which is pasted onto this prefix. A field of a
// kind without a definition here does not compile, so a new kind has to be classified first.
#define T_IS_FLOAT_F64 true
#define T_IS_FLOAT_BOOL false
#define T_IS_FLOAT_I32 false
// Relies on variables named expected and again in the scope where it is expanded. Each use takes
// the next mark from again, so the expansions must follow the order in which the request's
// arguments took theirs.
#define T_EXPECT_AS(Prefix, Name, Kind) Expect(expected, Prefix #Name, again.T_MARK_##Kind());
#define T_AVG_EXPECT(Name, Kind, Suffix, Default) T_EXPECT_AS("AverageRequest_", Name, Kind)
#define T_DIF_EXPECT(Name, Kind, Suffix, Default) T_EXPECT_AS("DifferentialRequest_", Name, Kind)
// Both branches are vectors of the same type, so the conditional yields the chosen vector itself
// and push_back changes that one, not a copy. It needs a variable named order in scope.
#define T_ORDER_AS(Prefix, Name, Kind) \
  (T_IS_FLOAT_##Kind ? order.floats : order.integers).push_back(Prefix #Name);
#define T_AVG_ORDER(Name, Kind, Suffix, Default) T_ORDER_AS("AverageRequest_", Name, Kind)
#define T_DIF_ORDER(Name, Kind, Suffix, Default) T_ORDER_AS("DifferentialRequest_", Name, Kind)

// Splits the recorded parameters by the type tag at the front of their value text. How integers
// and floats are interleaved in the call is not compared, just the order inside each kind.
Sequence SentOrder(const ExportCall& call) {
  Sequence sent;
  for (const auto& [name, value] : call.params) {
    // These two address the call and are no fields of the request, so the expected order does not
    // list them.
    if (name == "network" || name == "deviceHash") continue;
    (value.starts_with("f64:") ? sent.floats : sent.integers).push_back(name);
  }
  return sent;
}

// One row per compound. The lambda stored in run captures nothing, which is what lets it convert
// to a plain function pointer; what it needs beyond the pass number is fixed by the macro.
struct Member {
  std::string name;
  bool isFinal;
  // Builds the compound from marked values of both requests, sends it and checks the one call
  // and the text forms.
  void (*run)(int pass);
};

// Turns one table entry into a Member. The average request draws its marks first and the
// differential continues from there; the expectations replay that with a second Marks of the same
// pass, so the two halves must stay in this order. Braces matter as well, since they evaluate the
// arguments left to right. In pass 0 the halves have frequencies 11 and 13, so the compound's 11
// shows which one it took. Setting 37.5 afterwards shows that the compound's own value is sent.
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                      \
  Member{"Diff_" #Average "_" #Kind, std::is_final_v<Diff_##Average##_##Kind>,                              \
         [](int pass) {                                                                                     \
           using Compound = Diff_##Average##_##Kind;                                                        \
           static_assert(std::is_same_v<decltype(Compound::AverageRequest), Average>);                      \
           static_assert(std::is_same_v<decltype(Compound::DifferentialRequest), Differential>);            \
           Marks marks{pass};                                                                               \
           Average average{KYVO_CTL_DROP_FIRST(KYVO_CRF_##Average(T_ARG))};                                 \
           Differential differential{KYVO_CTL_DROP_FIRST(KYVO_CRF_##Differential(T_ARG))};                  \
           average.UpdateFreqHz = 11.0 + pass;                                                              \
           differential.UpdateFreqHz = 13.0;                                                                \
           Compound request{average, differential};                                                         \
           EXPECT_EQ(request.UpdateFreqHz, 11.0 + pass) << "taken from the average request";              \
           request.UpdateFreqHz = 37.5;                                                                     \
           Params expected;                                                                                 \
           Marks again{pass};                                                                               \
           KYVO_CRF_##Average(T_AVG_EXPECT) KYVO_CRF_##Differential(T_DIF_EXPECT);                          \
           expected["UpdateFreqHz"] = ParamText(37.5);                                                      \
           Sequence order;                                                                                  \
           order.floats.push_back("UpdateFreqHz");                                                          \
           KYVO_CRF_##Average(T_AVG_ORDER) KYVO_CRF_##Differential(T_DIF_ORDER);                            \
                                                                                                            \
           std::shared_ptr<ControlRequest> applied;                                                         \
           const ExportCall call = SendForOneCall(request, applied, pass, "Diff_" #Average "_" #Kind, expected); \
           EXPECT_EQ(SentOrder(call), order) << "average fields first, each kind in declaration order";     \
           ASSERT_NE(dynamic_cast<const Compound*>(applied.get()), nullptr);                                \
           EXPECT_EQ(applied->ToString(), request.ToString());                                              \
                                                                                                            \
           EXPECT_EQ(request.GetName(), "Diff_" #Average "_" #Kind);                                        \
           EXPECT_EQ(request.ToString(), "Control: Diff_" #Average "_" #Kind "\n    AverageRequest:\n" +    \
                                             Nested(average.ToString()) + "    DifferentialRequest:\n" +    \
                                             Nested(differential.ToString()));                             \
           const std::map<std::string, std::string> info = {                                                \
               {"Name", "Diff_" #Average "_" #Kind},                                                        \
               {"AverageRequest", average.ToString()},                                                      \
               {"DifferentialRequest", differential.ToString()}};                                           \
           EXPECT_EQ(request.GetControlInfo(), info);                                                       \
         }},
// The table also lists the plain requests. Expanding them to nothing leaves just the compounds in
// the array, and both macros have to be defined before the table is included.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)
const Member kMembers[] = {
#include "capi/control_requests_table.def"
};

// Every compound: its two requests' fields reach the export under their own names with their
// values, after the compound's own frequency, the average request's first; the export's status
// comes back unchanged; the text forms nest the two requests' own.
TEST(CompoundRequest, EveryMemberSendsBothRequestsAndNestsTheirTexts) {
  // A set, so a name that appears twice counts once and the total below falls short if it
  // displaced another.
  std::set<std::string> names;
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    names.insert(m.name);
    EXPECT_TRUE(m.isFinal);
    // The average request's frequency is 11 + pass, so the value the compound takes over runs from
    // 11 to 14.
    for (int pass = 0; pass < 4; ++pass) m.run(pass);
  }
  EXPECT_EQ(names.size(), 54u) << "six average requests, three differential kinds, three output kinds";
  // The cross product by name: each output kind's averages with its three differential kinds.
  const char* const averages[] = {"{}Out", "Position{}", "Velocity{}", "Kinetra{}", "KinetraExpo{}",
                                  "KinetraVelocity{}"};
  for (const char* kind : {"DutyCycle", "Voltage", "TorqueCurrentFOC"}) {
    // Each name is copied into a new string, so filling in the placeholder leaves the pattern
    // intact for the next output kind.
    for (std::string average : averages) {
      // Every pattern must contain "{}": without it find returns npos and replace throws.
      average.replace(average.find("{}"), 2, kind);
      // The first pattern yields "TorqueCurrentFOCOut", but the torque-current request has no
      // "Out" in its name.
      if (average == "TorqueCurrentFOCOut") average = "TorqueCurrentFOC";
      for (const char* differential : {"Position", "Velocity", "Open"}) {
        // Six averages, three output kinds and three differentials make 54 different names. With
        // the set's size already checked to be 54, finding each of them also proves that it holds
        // no others.
        EXPECT_TRUE(names.count("Diff_" + average + "_" + differential)) << average << " " << differential;
      }
    }
  }
}

TEST(CompoundRequest, DutyCycleOutPositionText) {
  // The flags of the first request alternate, so two neighbours exchanged in the constructor or
  // the text would show. The second request leaves its last three flags out, and they appear as 0
  // in the expected text.
  const Diff_DutyCycleOut_Position request{DutyCycleOut{0.25, false, true, false, true, false, true, false},
                                           PositionDutyCycle{-1.5, 2.75, true, 0.125, 2, false, true, true}};
  const std::vector<std::string> expected = {
      "Control: Diff_DutyCycleOut_Position",
      "    AverageRequest:",
      "        Output: 0.25 fractional",
      "        EnableFOC: 0",
      "        OverrideBrakeDurNeutral: 1",
      "        LimitForwardMotion: 0",
      "        LimitReverseMotion: 1",
      "        IgnoreHardwareLimits: 0",
      "        IgnoreSoftwareLimits: 1",
      "        UseTimesync: 0",
      "    DifferentialRequest:",
      "        Position: -1.5 rotations",
      "        Velocity: 2.75 rotations per second",
      "        EnableFOC: 1",
      "        FeedForward: 0.125 fractional",
      "        Slot: 2",
      "        OverrideBrakeDurNeutral: 0",
      "        LimitForwardMotion: 1",
      "        LimitReverseMotion: 1",
      "        IgnoreHardwareLimits: 0",
      "        IgnoreSoftwareLimits: 0",
      "        UseTimesync: 0",
  };
  const std::string text = request.ToString();
  EXPECT_EQ(CompoundLines(text), expected);
  // Checked separately because CompoundLines gives the same lines with or without the last
  // newline.
  EXPECT_TRUE(text.ends_with("\n"));
  EXPECT_EQ(Count(text, "Control: "), 1u) << "no header of a nested request";
  // The frequency is a member of the compound and of both halves, yet none of the text forms
  // mentions it.
  EXPECT_EQ(Count(text, "UpdateFreqHz"), 0u);

  // Unlike the nested text, the map holds each half's text as the request itself writes it, with
  // its "Control: " line and four-space indentation.
  const auto info = request.GetControlInfo();
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info.at("Name"), "Diff_DutyCycleOut_Position");
  EXPECT_TRUE(info.at("AverageRequest").starts_with("Control: DutyCycleOut\n    Output: 0.25 fractional\n"));
  EXPECT_TRUE(info.at("DifferentialRequest").starts_with("Control: PositionDutyCycle\n    Position: -1.5 rotations\n"));
  EXPECT_EQ(Count(info.at("DifferentialRequest"), "Output"), 0u) << "nothing of the average request";
  EXPECT_EQ(Count(info.at("AverageRequest") + info.at("DifferentialRequest"), "UpdateFreqHz"), 0u);
}

// Where both halves are of one class, only the block labels tell them apart, and the export gets
// that class's fields twice, the average request's first.
TEST(CompoundRequest, SameClassPairs) {
  const Diff_PositionDutyCycle_Position position{PositionDutyCycle{1.0}, PositionDutyCycle{2.0}};
  const auto lines = CompoundLines(position.ToString());
  // One header, then twice a label with eleven fields: 1 + 2 * 12 = 25.
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[1], "    AverageRequest:");
  EXPECT_EQ(lines[2], "        Position: 1 rotations");
  EXPECT_EQ(lines[13], "    DifferentialRequest:");
  EXPECT_EQ(lines[14], "        Position: 2 rotations");
  for (size_t i = 3; i < 13; ++i) EXPECT_EQ(lines[i], lines[i + 12]);

  std::shared_ptr<ControlRequest> applied;
  ASSERT_EQ(position.SendRequest("", kCompoundHash, applied), 0);
  auto calls = TakeExportCalls();
  ASSERT_EQ(calls.size(), 1u);
  // Network, device hash and frequency, then eleven fields for each half: 3 + 2 * 11 = 25. That it
  // equals the number of text lines is a coincidence.
  EXPECT_EQ(calls[0].params.size(), 25u);
  EXPECT_EQ(calls[0].Param("AverageRequest_Position"), ParamText(1.0));
  EXPECT_EQ(calls[0].Param("DifferentialRequest_Position"), ParamText(2.0));
  // The slot and the flags are missing because SentOrder puts them with the integers.
  const std::vector<std::string> floats = {"UpdateFreqHz",
                                           "AverageRequest_Position",
                                           "AverageRequest_Velocity",
                                           "AverageRequest_FeedForward",
                                           "DifferentialRequest_Position",
                                           "DifferentialRequest_Velocity",
                                           "DifferentialRequest_FeedForward"};
  EXPECT_EQ(SentOrder(calls[0]).floats, floats);

  const Diff_TorqueCurrentFOC_Open open{TorqueCurrentFOC{3.0}, TorqueCurrentFOC{-4.0}};
  const std::string text = open.ToString();
  EXPECT_EQ(Count(text, "        Output: "), 2u);
  EXPECT_EQ(Count(text, "        OverrideCoastDurNeutral: "), 2u);
  EXPECT_EQ(Count(text, "EnableFOC"), 0u) << "a torque-current request has none";
  // Index 2 is the first field, after the header and the label of the average request.
  EXPECT_EQ(CompoundLines(text).at(2), "        Output: 3 A");
  ASSERT_EQ(open.SendRequest("", kCompoundHash, applied), 0);
  calls = TakeExportCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The same three leading parameters, then nine fields for each half, 21 in total.
  EXPECT_EQ(calls[0].params.size(), 3u + 2 * 9);
  EXPECT_EQ(calls[0].Param("DifferentialRequest_Output"), ParamText(-4.0));
}

// Only the compound's own frequency is sent; the sub-requests' own are carried, never sent.
TEST(CompoundRequest, OnlyTheCompoundsUpdateFrequencyIsSent) {
  // The first row sends 0 while both halves say 100, so a zero must not be taken as unset and
  // replaced by a half's rate. The second row is the reverse, and the third has three different
  // values, so a sum, maximum or mix-up would show.
  struct Row {
    double compound, average, differential;
  } rows[] = {{0.0, 100.0, 100.0}, {100.0, 0.0, 0.0}, {250.0, 20.0, 1000.0}};
  for (const Row& row : rows) {
    VelocityVoltage average{1.0};
    average.UpdateFreqHz = row.average;
    VoltageOut differential{2.0};
    differential.UpdateFreqHz = row.differential;
    Diff_VelocityVoltage_Open request{average, differential};
    // Must come after construction, which has already copied the average request's frequency into
    // the compound.
    request.UpdateFreqHz = row.compound;
    std::shared_ptr<ControlRequest> applied;
    ASSERT_EQ(request.SendRequest("", kCompoundHash, applied), 0);
    const auto calls = TakeExportCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Param("UpdateFreqHz"), ParamText(row.compound));
    // The recorder answers "<missing>" for a name the call did not have, so these checks prove
    // that no such parameter was passed.
    EXPECT_EQ(calls[0].Param("AverageRequest_UpdateFreqHz"), "<missing>");
    EXPECT_EQ(calls[0].Param("DifferentialRequest_UpdateFreqHz"), "<missing>");
  }
  // Built from its two requests, a compound goes at the average request's rate.
  KinetraExpoDutyCycle average{1.0};
  average.UpdateFreqHz = 0;
  // Zero is taken over like any other rate. The outer parentheses are needed because the
  // preprocessor does not treat braces as grouping and would split the macro's arguments at the
  // comma inside them.
  EXPECT_EQ((Diff_KinetraExpoDutyCycle_Velocity{average, VelocityDutyCycle{1.0}}.UpdateFreqHz), 0.0);
}

}  // namespace
}  // namespace kyvo::test
