/*
 * Translates the 412-byte parameter block to and from JSON groups through the fields of one tree
 * object. For display, the block is decoded into the members and ToJson writes them out; for an
 * upload, FromJson sets members that ToConfigBytes then encodes. The order of calls matters, since
 * the members carry all state between steps: FromJson after FromConfigBytes edits the decoded
 * values, while on a fresh tree it edits zeros.
 */
#include "diagnostics/config2/ferrik_q_group.h"

#include <cstring>

#include "diagnostics/config2/legacy_block_values.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics::config2 {

#define KYVO_PARAM_GROUP KYVO_BLOCK_ROWS_BEGIN
#define KYVO_PARAM_VALUE KYVO_BLOCK_ROW
#define KYVO_PARAM_GROUP_END KYVO_BLOCK_ROWS_END
#include "diagnostics/config2/ferrik_q_param_block_table.def"
#undef KYVO_PARAM_GROUP
#undef KYVO_PARAM_VALUE
#undef KYVO_PARAM_GROUP_END

KYVO_BLOCK_GROUP_OPERATIONS(SupplyCurrentLimitGroup)
KYVO_BLOCK_GROUP_OPERATIONS(StatorCurrentLimitGroup)
KYVO_BLOCK_GROUP_OPERATIONS(CustomParams)
KYVO_BLOCK_GROUP_OPERATIONS(FerrikQ_IntegratedSensor_Group)

namespace {

using nlohmann::json;

// The member for a group's "Type" (and slot ordinal): fn(member), or nothing. There is no
// "CurrentLimitGroup": its words hold the supply current limit.
struct VisitMember {
  // The groups share no common interface, so fn must accept each concrete member type. An empty
  // result means that no member serves the type.
  template <typename Fn>
  std::optional<int32_t> operator()(FerrikQGroup& tree, std::string_view type, int ordinal, Fn&& fn) const {
    if (type == "SupplyCurrentLimitGroup") return fn(tree.supplyCurrentLimit);
    if (type == "StatorCurrentLimitGroup") return fn(tree.statorCurrentLimit);
    if (type == "CustomParams") return fn(tree.customParams);
    if (type == "IntegratedSensor") return fn(tree.integratedSensor);
    return VisitSharedParamGroup(tree, type, ordinal, fn);
  }
};

}  // namespace

int32_t FerrikQGroup::FromJson(const json& document) { return ParamTreeFromJson(*this, document, VisitMember{}); }

int32_t FerrikQGroup::ToJson(const std::string& modelName, json& out) {
  return ParamTreeToJson(*this, modelName, out, VisitMember{});
}

int32_t FerrikQGroup::FromConfigBytes(const ConfigByteArray& block) {
  SharedParamGroupsFromConfigBytes(*this, block);
  supplyCurrentLimit.FromConfigBytes(block);
  statorCurrentLimit.FromConfigBytes(block);
  customParams.FromConfigBytes(block);
  integratedSensor.FromConfigBytes(block);
  return StatusCode::OK;
}

int32_t FerrikQGroup::ToConfigBytes(ConfigByteArray& block) {
  block.length = kFerrikQParamBlockSize;
  // Must come before the tag and the groups, which it would otherwise erase. Words no group owns
  // thus encode as 0 every time, which lets JsonToConfigBytes see them as unchanged and put back
  // the held device's words.
  std::memset(block.bytes, 0, kFerrikQParamBlockSize);
  WriteBlockWord(block, 0, kFerrikQParamBlockTag);
  SharedParamGroupsToConfigBytes(*this, block);
  supplyCurrentLimit.ToConfigBytes(block);
  statorCurrentLimit.ToConfigBytes(block);
  customParams.ToConfigBytes(block);
  integratedSensor.ToConfigBytes(block);
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics::config2
