/*
 * Checks two lookups made by name: the catalogue of controls a device model offers, as JSON, and
 * the group of requests that conflict with a control on a device. The catalogue tests go through
 * Controls, which checks the status and hands on the part of the reply they compare, down to
 * limits and defaults held as strings. The conflict tests start from a device hash and a control
 * name, then hold the group found against the one the C entry point returns for the same control
 * id.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capi/control_dispatch.h"
#include "diagnostics/tables/control_catalogue_json.h"

namespace kyvo::vireon::diagnostics {
namespace {

using nlohmann::json;

// A wrong status is recorded without stopping the test, and at() throws if the reply has no
// "Controls" key. The key is therefore expected on failure too, where its value is null.
json Controls(const char* model, int32_t expectedStatus) {
  json reply = json::object();
  EXPECT_EQ(static_cast<int32_t>(GetControlsForModel(model, reply)), expectedStatus) << model;
  return reply.at("Controls");
}

// The device hash of device 1 of a model code (device type in bits 6 and up).
uint32_t Hash(uint16_t modelCode) { return (static_cast<uint32_t>(modelCode) << 6) | 1u; }

TEST(ControlCatalogue, ModelsGetTheirCataloguesInAnyCase) {
  // The 44 and 35 differ by the nine controls listed in the next test. Text after the model name
  // is accepted, yet "Ferrik QE" must not be taken for "Ferrik Q" with a suffix.
  EXPECT_EQ(Controls("Ferrik Q", 0).size(), 44u);
  EXPECT_EQ(Controls("FERRIK Q", 0), Controls("ferrik q", 0));
  EXPECT_EQ(Controls("Ferrik Q arm motor", 0).size(), 44u);
  EXPECT_EQ(Controls("Ferrik QE", 0).size(), 35u);
  EXPECT_EQ(Controls("Glowen", 0).size(), 12u);
  // A known model without controls answers 0 with an empty object; an unknown one answers -135
  // with null. Callers can tell the two apart.
  for (const char* empty : {"Rotalis", "Ostrel 2", "Farsel", "Pindra"}) {
    const json controls = Controls(empty, 0);
    EXPECT_TRUE(controls.is_object() && controls.empty()) << empty;
  }
  EXPECT_TRUE(Controls("Ferrik B", -135).is_null());
  EXPECT_TRUE(Controls("", -135).is_null());
  json reply = json::object();
  EXPECT_EQ(static_cast<int32_t>(GetControlsForModel(nullptr, reply)), -135);
}

TEST(ControlCatalogue, ExternalMotorCatalogueIsTheIntegratedOneWithoutNine) {
  const json q = Controls("Ferrik Q", 0);
  const json qe = Controls("Ferrik QE", 0);
  const std::set<std::string> missing = {"TorqueCurrentFOC", "PositionTorqueCurrentFOC", "VelocityTorqueCurrentFOC",
                                         "KinetraTorqueCurrentFOC", "MusicTone", "KinetraVelocityTorqueCurrentFOC",
                                         "KinetraExpoTorqueCurrentFOC", "DynamicKinetraTorqueCurrentFOC",
                                         "DynamicKinetraExpoTorqueCurrentFOC"};
  // Walks the larger catalogue only, so a control found solely in the smaller one goes unnoticed
  // here; the count of 35 in the test above covers that.
  for (const auto& [name, entry] : q.items()) {
    if (missing.count(name) != 0) {
      EXPECT_FALSE(qe.contains(name)) << name;
    } else {
      // Stops the test on a missing name, because at() on the next line would throw.
      ASSERT_TRUE(qe.contains(name)) << name;
      EXPECT_EQ(qe.at(name), entry) << name;
    }
  }
  EXPECT_EQ(q.at("DutyCycleOut"), qe.at("DutyCycleOut"));
}

TEST(ControlCatalogue, EntriesFollowTheRequestTable) {
  const json q = Controls("Ferrik Q", 0);
  const json& duty = q.at("DutyCycleOut");
  EXPECT_FALSE(duty.at("RequiresHavrel").get<bool>());
  EXPECT_TRUE(duty.at("Summary").is_string());
  std::vector<std::string> names;
  for (const json& p : duty.at("ConstructorParams")) names.push_back(p.at("Name"));
  // Compared as vectors, so the order of the constructor parameters counts as well as their names.
  EXPECT_EQ(names, (std::vector<std::string>{"Output", "EnableFOC", "OverrideBrakeDurNeutral", "LimitForwardMotion",
                                             "LimitReverseMotion", "IgnoreHardwareLimits", "IgnoreSoftwareLimits",
                                             "UseTimesync"}));
  const json& output = duty.at("ConstructorParams").at(0);
  // Whole-object equality also rejects extra keys, such as a Default. The description is copied
  // from the entry itself, so it must exist but its wording is left open.
  EXPECT_EQ(output, (json{{"Name", "Output"}, {"Units", "fractional"}, {"Type", "double"},
                          {"Description", output.at("Description")}, {"Min", "-1.0"}, {"Max", "1.0"}}));
  EXPECT_EQ(duty.at("ConstructorParams").at(1).at("Default"), "true");

  for (const char* none : {"NeutralOut", "CoastOut", "StaticBrake", "MusicTone"}) {
    EXPECT_TRUE(q.at(none).at("Description").is_null()) << none;
  }
  int havrel = 0;
  for (const auto& [name, entry] : q.items()) {
    EXPECT_TRUE(entry.at("Summary").is_string()) << name;
    havrel += entry.at("RequiresHavrel").get<bool>() ? 1 : 0;
    for (const json& p : entry.at("ConstructorParams")) {
      EXPECT_TRUE(p.at("Units").is_string() && p.at("Description").is_string()) << name;
    }
  }
  EXPECT_EQ(havrel, 6);

  // Returns a copy, so it can search a temporary catalogue. A missing field is recorded as a
  // failure and yields null, on which the caller's at() then throws.
  const auto param = [&](const json& catalogue, const char* control, const char* field) {
    for (const json& p : catalogue.at(control).at("ConstructorParams")) {
      if (p.at("Name") == field) return p;
    }
    ADD_FAILURE() << control << " has no " << field;
    return json();
  };
  const json voltage = param(q, "VoltageOut", "Output");
  EXPECT_EQ(voltage.at("DialsetMin"), "-14.0");
  EXPECT_EQ(voltage.at("Units"), "Volts");
  // Min and DialsetMin are separate limits: this field has the first without the second, and the
  // absent one is left out rather than set to null.
  EXPECT_EQ(param(q, "DynamicKinetraExpoVoltage", "FeedForward").at("Min"), "-16.0");
  EXPECT_FALSE(param(q, "DynamicKinetraExpoVoltage", "FeedForward").contains("DialsetMin"));
  EXPECT_EQ(param(q, "PositionVoltage", "FeedForward").at("DialsetMax"), "14.0");
  // A field's help text is what the field means to that control.
  EXPECT_NE(param(q, "PositionVoltage", "Velocity").at("Description").get<std::string>().find("feedforward"),
            std::string::npos);
  EXPECT_EQ(param(q, "VelocityVoltage", "Velocity").at("Description"), "The velocity to drive at.");
  EXPECT_EQ(param(q, "PositionVoltage", "Slot").at("Description"), "The gain slot the closed loop uses.");
  EXPECT_EQ(param(Controls("Glowen", 0), "LarsonAnimation", "Slot").at("Description"),
            "The animation slot that runs this animation.");
  // Defaults belong to the control, not to the field name: Velocity has "0.0" here, none in
  // VelocityVoltage and "0" in DynamicKinetraExpoVoltage. As strings, "0.0" and "0" are different
  // values.
  EXPECT_EQ(param(q, "PositionVoltage", "Velocity").at("Default"), "0.0");
  EXPECT_FALSE(param(q, "VelocityVoltage", "Velocity").contains("Default"));
  EXPECT_EQ(param(q, "DynamicKinetraExpoVoltage", "Velocity").at("Default"), "0");
  EXPECT_EQ(param(q, "DynamicKinetraVoltage", "Jerk").at("Units"), "rotations per second\u00B3");
  EXPECT_EQ(param(q, "DifferentialPositionVoltage", "DifferentialSlot").at("Default"), "1");

  const json follower = param(q, "Follower", "MotorAlignment");
  EXPECT_EQ(follower.at("Type"), "MotorAlignmentValue");
  EXPECT_EQ(follower.at("EnumValues").size(), 2u);
  EXPECT_EQ(follower.at("EnumValues").at(1).at("Name"), "Opposed");
  // json::array keeps the outer level an array holding one object, whose name is empty because the
  // value is a single plain int.
  EXPECT_EQ(follower.at("CType"), (json::array({{{"Name", ""}, {"Type", "int"}}})));

  const json led = Controls("Glowen", 0);
  const json color = param(led, "SolidColor", "Color");
  EXPECT_EQ(color.at("Type"), "RGBWColor");
  EXPECT_EQ(color.at("Default"), "RGBWColor()");
  ASSERT_EQ(color.at("CType").size(), 4u);
  EXPECT_EQ(color.at("CType").at(3).at("Name"), "White");
  EXPECT_FALSE(param(led, "EmptyAnimation", "Slot").contains("Default"));
  EXPECT_EQ(param(led, "LarsonAnimation", "Slot").at("Default"), "0");
  EXPECT_EQ(param(led, "LarsonAnimation", "BounceMode").at("EnumValues").size(), 3u);
  EXPECT_EQ(param(led, "StrobeAnimation", "FrameRate").at("Max"), "500");
  EXPECT_EQ(param(led, "TwinkleOffAnimation", "MaxLEDsOnProportion").at("Default"), "1.0");
}

// The kind says which value member counts; a Double made from this keeps its intValue but is
// refused as a Slot below.
ControlParameter Int(const char* name, int32_t value) {
  ControlParameter p;
  p.kind = ControlParameter::Int;
  p.name = name;
  p.intValue = value;
  return p;
}

TEST(ConflictingRequests, ControlIdsAndGroups) {
  // Model code 2 gives (2 << 6) | 1 = 129.
  const uint32_t q = Hash(2);
  int32_t id = -1;
  const auto neutral = GetConflictingRequestsByName(q, "NeutralOut", {}, id);
  EXPECT_EQ(id, 3);
  const auto coast = GetConflictingRequestsByName(q, "CoastOut", {}, id);
  EXPECT_EQ(id, 3);
  // Equal data pointers show that both names lead to the same stored group, not to equal copies.
  // The check for a non-empty group keeps two empty results from passing as a match.
  EXPECT_EQ(neutral.data(), coast.data());
  EXPECT_FALSE(neutral.empty());
  const auto direct = c_kyvo_vireon6_GetConflictingRequests(q, 3);
  EXPECT_EQ(neutral.data(), direct.data());
  EXPECT_EQ(neutral.size(), direct.size());

  GetConflictingRequestsByName(q, "DynamicKinetraVoltage", {}, id);
  EXPECT_EQ(id, 15);
  GetConflictingRequestsByName(q, "KinetraVoltage", {}, id);
  EXPECT_EQ(id, 15);
  GetConflictingRequestsByName(Hash(1558), "SolidColor", {}, id);
  EXPECT_EQ(id, 175);

  const uint32_t led = Hash(1558);
  // Slot is second in the list, so it has to be found by its name. Slot 3 selects id 179.
  std::vector<ControlParameter> params = {Int("LEDStartIndex", 0), Int("Slot", 3)};
  const auto larson = GetConflictingRequestsByName(led, "LarsonAnimation", params, id);
  EXPECT_EQ(id, 179);
  EXPECT_EQ(larson.data(), c_kyvo_vireon6_GetConflictingRequests(led, 179).data());

  // Slot must be present, spelled exactly, of kind Int and in range: -1 and 8 are both refused.
  // Control names are case-sensitive here, unlike model names in the catalogue.
  const struct {
    const char* name;
    std::vector<ControlParameter> params;
  } refused[] = {
      {"LarsonAnimation", {Int("Slot", 8)}},
      {"LarsonAnimation", {Int("Slot", -1)}},
      {"LarsonAnimation", {}},
      {"LarsonAnimation", {[] { ControlParameter p = Int("Slot", 3); p.kind = ControlParameter::Double; p.doubleValue = 3; return p; }()}},
      {"LarsonAnimation", {Int("slot", 3)}},
      {"dutycycleout", {}},
      {"Diff_DutyCycleOut_Position", {}},
      {"NoSuchControl", {}},
  };
  for (const auto& row : refused) {
    // Reset to -1 so that the 0 expected below must have been written by this call.
    id = -1;
    EXPECT_TRUE(GetConflictingRequestsByName(led, row.name, row.params, id).empty()) << row.name;
    EXPECT_EQ(id, 0) << row.name;
  }
  // A model without groups: the id is known, the group empty.
  EXPECT_TRUE(GetConflictingRequestsByName(Hash(261), "DutyCycleOut", {}, id).empty());
  // An empty group alone does not mean refusal: here the id is 5, while a refused request leaves
  // 0.
  EXPECT_EQ(id, 5);
}

}  // namespace
}  // namespace kyvo::vireon::diagnostics
