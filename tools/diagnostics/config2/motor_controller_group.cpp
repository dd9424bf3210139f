/*
 * Converts one tree of parameter groups between its JSON document and its parameter block. Both
 * JSON directions find a group's member by its "Type" through one visitor, while the block
 * directions call each group directly, with the current limit handled beside the shared groups.
 */
#include "diagnostics/config2/motor_controller_group.h"

#include <cstring>

#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics::config2 {

namespace {

using nlohmann::json;

// The member for a group's "Type" (and slot ordinal): fn(member), or nothing.
struct VisitMotorControllerMember {
  template <typename Fn>
  std::optional<int32_t> operator()(MotorControllerGroup& tree, std::string_view type, int ordinal, Fn&& fn) const {
    // The shared lookup has no branch for this type, so it is matched here first.
    if (type == "CurrentLimitGroup") return fn(tree.currentLimit);
    return VisitSharedParamGroup(tree, type, ordinal, fn);
  }
};

}  // namespace

int32_t MotorControllerGroup::FromJson(const json& document) { return ParamTreeFromJson(*this, document, VisitMotorControllerMember{}); }

int32_t MotorControllerGroup::ToJson(const std::string& modelName, json& out) {
  return ParamTreeToJson(*this, modelName, out, VisitMotorControllerMember{});
}

int32_t MotorControllerGroup::FromConfigBytes(const ConfigByteArray& block) {
  SharedParamGroupsFromConfigBytes(*this, block);
  currentLimit.FromConfigBytes(block);
  return StatusCode::OK;
}

int32_t MotorControllerGroup::ToConfigBytes(ConfigByteArray& block) {
  block.length = kMotorControllerParamBlockSize;
  std::memset(block.bytes, 0, kMotorControllerParamBlockSize);
  // Must follow the memset, which would otherwise set the tag back to 0.
  WriteBlockWord(block, 0, kMotorControllerParamBlockTag);
  SharedParamGroupsToConfigBytes(*this, block);
  currentLimit.ToConfigBytes(block);
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics::config2
