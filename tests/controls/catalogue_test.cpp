// The request table against the control ids, payload sizes and models the requests have.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "capi/control_catalogue.h"

namespace {

using namespace kyvo::vireon6::capi;

// One expected row for a single-motor request. There is no slot column, because the test requires
// slotAddressed to be false for all of these.
struct Expected {
  const char* name;
  ControlId id;
  uint8_t length;
  bool torqueOrTone;  // accepted by the integrated-motor model only
};

// The name is the key, since control ids repeat. NeutralOut and CoastOut share 3, and
// KinetraVoltage and DynamicKinetraVoltage share 15 but differ in payload, 8 bytes against 20.
// When adding a row, also adjust the total of 56 in the last test.
const Expected kRequests[] = {
    {"NeutralOut", 3, 8, false},
    {"CoastOut", 3, 8, false},
    {"StaticBrake", 4, 8, false},
    {"DutyCycleOut", 5, 8, false},
    {"VoltageOut", 6, 8, false},
    {"TorqueCurrentFOC", 7, 8, true},
    {"PositionDutyCycle", 8, 8, false},
    {"PositionVoltage", 9, 8, false},
    {"PositionTorqueCurrentFOC", 10, 8, true},
    {"VelocityDutyCycle", 11, 8, false},
    {"VelocityVoltage", 12, 8, false},
    {"VelocityTorqueCurrentFOC", 13, 8, true},
    {"KinetraDutyCycle", 14, 8, false},
    {"KinetraVoltage", 15, 8, false},
    {"KinetraTorqueCurrentFOC", 16, 8, true},
    {"DynamicKinetraDutyCycle", 14, 20, false},
    {"DynamicKinetraVoltage", 15, 20, false},
    {"DynamicKinetraTorqueCurrentFOC", 16, 20, true},
    {"KinetraVelocityDutyCycle", 17, 8, false},
    {"KinetraVelocityVoltage", 18, 8, false},
    {"KinetraVelocityTorqueCurrentFOC", 19, 8, true},
    {"KinetraExpoDutyCycle", 20, 8, false},
    {"KinetraExpoVoltage", 21, 8, false},
    {"KinetraExpoTorqueCurrentFOC", 22, 8, true},
    {"DynamicKinetraExpoDutyCycle", 20, 20, false},
    {"DynamicKinetraExpoVoltage", 21, 20, false},
    {"DynamicKinetraExpoTorqueCurrentFOC", 22, 20, true},
    {"Follower", 23, 8, false},
    {"StrictFollower", 23, 8, false},
    {"MusicTone", 40, 8, true},
};

TEST(ControlCatalogue, EveryRequestHasItsIdPayloadAndModels) {
  for (const Expected& e : kRequests) {
    SCOPED_TRACE(e.name);
    const ControlRequestInfo* info = FindControlRequest(e.name);
    // Ends the test at a missing name, before the pointer is dereferenced.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->controlId, e.id);
    EXPECT_FALSE(info->slotAddressed);
    EXPECT_EQ(info->payloadLength, e.length);
    // Compares the whole bit mask, so a request that accepts one model too many fails just like
    // one that lacks a model.
    EXPECT_EQ(info->models, e.torqueOrTone ? ControlModel::FerrikQ : (ControlModel::FerrikQ | ControlModel::FerrikQE));
    // Every request the external-motor model accepts is in its exclusive group, and only those.
    const bool inQeGroup = !ConflictingRequests(uint32_t{kModelFerrikQE} << 6, e.id).empty();
    // The group is looked up by control id, with a hash that has the external-motor model from bit
    // 6 up and device number 0. VoltageOut (6) must give a non-empty list and MusicTone (40) an
    // empty one. Requests that share an id therefore need the same torqueOrTone value.
    EXPECT_EQ(inQeGroup, !e.torqueOrTone);
  }
  // The empty request has an export but no catalogue entry, so a lookup by its name gives null.
  EXPECT_EQ(FindControlRequest("Empty"), nullptr);
}

// The checks below index fields by position, so a reordered declaration breaks them as well as the
// joined name list.
TEST(ControlCatalogue, FieldsInDeclarationOrderWithDefaults) {
  const ControlRequestInfo* pv = FindControlRequest("PositionVoltage");
  ASSERT_NE(pv, nullptr);
  std::string names;
  // Each name is followed by a comma, the last one too, which is why the expected string ends in
  // one.
  for (const ControlFieldInfo& f : pv->fields) names += std::string(f.name) + ",";
  EXPECT_EQ(names,
            "Position,Velocity,EnableFOC,FeedForward,Slot,OverrideBrakeDurNeutral,LimitForwardMotion,"
            "LimitReverseMotion,IgnoreHardwareLimits,IgnoreSoftwareLimits,UseTimesync,");
  EXPECT_TRUE(pv->fields[0].required);
  // Suffixes begin with a space so that they can follow a number directly.
  EXPECT_EQ(pv->fields[1].suffix, " rotations per second");
  // Defaults are held as floating-point numbers for boolean fields too, with 1.0 standing for
  // true.
  EXPECT_EQ(pv->fields[2].defaultValue, 1.0);  // EnableFOC defaults to true
  EXPECT_EQ(pv->fields[3].suffix, " Volts");
  // The control mode is a separate number from the control id, which is 9 for this request.
  EXPECT_EQ(pv->controlMode, 12);

  const ControlRequestInfo* follower = FindControlRequest("Follower");
  ASSERT_NE(follower, nullptr);
  // Guards the access to fields[1] below.
  ASSERT_EQ(follower->fields.size(), 2u);
  EXPECT_EQ(follower->fields[1].kind, ControlFieldKind::ENUM);
  EXPECT_EQ(follower->fields[1].enumType, "MotorAlignmentValue");

  const ControlRequestInfo* tc = FindControlRequest("TorqueCurrentFOC");
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(tc->outputKind, OutputKind::TC);
  EXPECT_EQ(tc->fields[1].defaultValue, 1.0);  // MaxAbsDutyCycle
  // The two escaped bytes are the UTF-8 form of a superscript two, so the unit reads as rotations
  // per second squared. The first suffix checked above has no such ending.
  EXPECT_EQ(FindControlRequest("VelocityVoltage")->fields[1].suffix, " rotations per second\xC2\xB2");
}

// Adds the slot flag and an explicit model mask, because these rows mix motor and LED requests and
// their slot addressing differs.
struct ExpectedMore {
  const char* name;
  ControlId id;
  bool slotAddressed;
  uint8_t length;
  uint8_t models;
};

// Both motor models as one mask, for the differential requests, which either model accepts.
constexpr uint8_t kMotors = ControlModel::FerrikQ | ControlModel::FerrikQE;

// The animations share id 176 and are the slot-addressed rows. EmptyAnimation has a 4-byte payload
// where the others have 8. DifferentialFollower and DifferentialStrictFollower use id 23, the same
// as Follower in the first table.
const ExpectedMore kDifferentialAndLed[] = {
    {"DifferentialDutyCycle", 24, false, 8, kMotors},
    {"DifferentialVoltage", 25, false, 8, kMotors},
    {"DifferentialPositionDutyCycle", 26, false, 8, kMotors},
    {"DifferentialPositionVoltage", 27, false, 8, kMotors},
    {"DifferentialVelocityDutyCycle", 28, false, 8, kMotors},
    {"DifferentialVelocityVoltage", 29, false, 8, kMotors},
    {"DifferentialKinetraDutyCycle", 30, false, 8, kMotors},
    {"DifferentialKinetraVoltage", 31, false, 8, kMotors},
    {"DifferentialKinetraExpoDutyCycle", 32, false, 8, kMotors},
    {"DifferentialKinetraExpoVoltage", 33, false, 8, kMotors},
    {"DifferentialKinetraVelocityDutyCycle", 34, false, 8, kMotors},
    {"DifferentialKinetraVelocityVoltage", 35, false, 8, kMotors},
    {"DifferentialFollower", 23, false, 8, kMotors},
    {"DifferentialStrictFollower", 23, false, 8, kMotors},
    {"ModulateVBatOut", 174, false, 2, ControlModel::Glowen},
    {"SolidColor", 175, false, 8, ControlModel::Glowen},
    {"EmptyAnimation", 176, true, 4, ControlModel::Glowen},
    {"ColorFlowAnimation", 176, true, 8, ControlModel::Glowen},
    {"FireAnimation", 176, true, 8, ControlModel::Glowen},
    {"LarsonAnimation", 176, true, 8, ControlModel::Glowen},
    {"RainbowAnimation", 176, true, 8, ControlModel::Glowen},
    {"RgbFadeAnimation", 176, true, 8, ControlModel::Glowen},
    {"SingleFadeAnimation", 176, true, 8, ControlModel::Glowen},
    {"StrobeAnimation", 176, true, 8, ControlModel::Glowen},
    {"TwinkleAnimation", 176, true, 8, ControlModel::Glowen},
    {"TwinkleOffAnimation", 176, true, 8, ControlModel::Glowen},
};

TEST(ControlCatalogue, DifferentialAndLedRequests) {
  for (const ExpectedMore& e : kDifferentialAndLed) {
    SCOPED_TRACE(e.name);
    const ControlRequestInfo* info = FindControlRequest(e.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->controlId, e.id);
    EXPECT_EQ(info->slotAddressed, e.slotAddressed);
    EXPECT_EQ(info->payloadLength, e.length);
    EXPECT_EQ(info->models, e.models);
  }
  // No null check is needed here or for the differential lookup below: both names are rows of the
  // table, so the loop has already stopped the test if one is missing.
  const ControlRequestInfo* larson = FindControlRequest("LarsonAnimation");
  std::string names;
  for (const ControlFieldInfo& f : larson->fields) names += std::string(f.name) + ",";
  // The positions used below follow this order: 3 is Color, 5 is BounceMode and 6 is FrameRate.
  EXPECT_EQ(names, "LEDStartIndex,LEDEndIndex,Slot,Color,Size,BounceMode,FrameRate,");
  EXPECT_EQ(larson->fields[3].kind, ControlFieldKind::COLOR);
  EXPECT_EQ(larson->fields[5].enumType, "LarsonBounceValue");
  EXPECT_EQ(larson->fields[6].defaultValue, 25.0);
  const ControlRequestInfo* closed = FindControlRequest("DifferentialKinetraVelocityVoltage");
  // The string is reused, so the LED names must be removed before the next list is built.
  names.clear();
  for (const ControlFieldInfo& f : closed->fields) names += std::string(f.name) + ",";
  EXPECT_EQ(names,
            "AverageVelocity,DifferentialPosition,EnableFOC,AverageSlot,DifferentialSlot,OverrideBrakeDurNeutral,"
            "LimitForwardMotion,LimitReverseMotion,IgnoreHardwareLimits,IgnoreSoftwareLimits,UseTimesync,");
  // Position 4 in the list above; AverageSlot comes just before it at 3.
  EXPECT_EQ(closed->fields[4].defaultValue, 1.0);  // DifferentialSlot defaults to 1
}

// 30 single-motor requests, 14 differential, 54 compound and 12 LED requests: with the empty
// request, 111 control exports, each under its own name.
TEST(ControlCatalogue, OneHundredElevenControlExports) {
  // 30 rows in the first table and 14 + 12 in the second. The 54 compound requests have no rows
  // here and are covered by the total and the uniqueness check below.
  EXPECT_EQ(std::size(kRequests) + std::size(kDifferentialAndLed), 56u);
  // The catalogue holds 110 entries, 56 + 54, and the empty request is added by hand because it
  // has none.
  EXPECT_EQ(ControlRequestCatalogue().size() + 1, 111u);
  std::set<std::string_view> names;
  for (const ControlRequestInfo& info : ControlRequestCatalogue()) names.insert(info.name);
  // A set drops duplicates, so the sizes match just when no name occurs twice. Lookup by name
  // depends on that, as a repeated name could not tell two requests apart.
  EXPECT_EQ(names.size(), ControlRequestCatalogue().size());
}

}  // namespace
