// The request table against the control ids, payload sizes and models the requests have.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "capi/control_catalogue.h"

namespace {

using namespace kyvo::vireon6::capi;

struct Expected {
  const char* name;
  ControlId id;
  uint8_t length;
  bool torqueOrTone;  // accepted by the integrated-motor model only
};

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
  EXPECT_EQ(ControlRequestCatalogue().size(), std::size(kRequests));
  for (const Expected& e : kRequests) {
    SCOPED_TRACE(e.name);
    const ControlRequestInfo* info = FindControlRequest(e.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->controlId, e.id);
    EXPECT_FALSE(info->slotAddressed);
    EXPECT_EQ(info->payloadLength, e.length);
    EXPECT_EQ(info->models, e.torqueOrTone ? ControlModel::FerrikQ : (ControlModel::FerrikQ | ControlModel::FerrikQE));
    // Every request the external-motor model accepts is in its exclusive group, and only those.
    const bool inQeGroup = !ConflictingRequests(uint32_t{kModelFerrikQE} << 6, e.id).empty();
    EXPECT_EQ(inQeGroup, !e.torqueOrTone);
  }
  EXPECT_EQ(FindControlRequest("Empty"), nullptr);
}

TEST(ControlCatalogue, FieldsInDeclarationOrderWithDefaults) {
  const ControlRequestInfo* pv = FindControlRequest("PositionVoltage");
  ASSERT_NE(pv, nullptr);
  std::string names;
  for (const ControlFieldInfo& f : pv->fields) names += std::string(f.name) + ",";
  EXPECT_EQ(names,
            "Position,Velocity,EnableFOC,FeedForward,Slot,OverrideBrakeDurNeutral,LimitForwardMotion,"
            "LimitReverseMotion,IgnoreHardwareLimits,IgnoreSoftwareLimits,UseTimesync,");
  EXPECT_TRUE(pv->fields[0].required);
  EXPECT_EQ(pv->fields[1].suffix, " rotations per second");
  EXPECT_EQ(pv->fields[2].defaultValue, 1.0);  // EnableFOC defaults to true
  EXPECT_EQ(pv->fields[3].suffix, " Volts");
  EXPECT_EQ(pv->controlMode, 12);

  const ControlRequestInfo* follower = FindControlRequest("Follower");
  ASSERT_NE(follower, nullptr);
  ASSERT_EQ(follower->fields.size(), 2u);
  EXPECT_EQ(follower->fields[1].kind, ControlFieldKind::ENUM);
  EXPECT_EQ(follower->fields[1].enumType, "MotorAlignmentValue");

  const ControlRequestInfo* tc = FindControlRequest("TorqueCurrentFOC");
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(tc->outputKind, OutputKind::TC);
  EXPECT_EQ(tc->fields[1].defaultValue, 1.0);  // MaxAbsDutyCycle
  EXPECT_EQ(FindControlRequest("VelocityVoltage")->fields[1].suffix, " rotations per second\xC2\xB2");
}

}  // namespace
