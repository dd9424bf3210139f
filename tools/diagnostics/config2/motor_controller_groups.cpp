/*
 * Moves each group's values between its fields, its JSON "Values" object and its words in the
 * block. A row table per group, expanded from the .def file, drives both the JSON and the block
 * operations. Slots reuse one table at a shifted offset, and the home sensor can leave its last
 * row out of the JSON.
 */
#include "diagnostics/config2/motor_controller_groups.h"

#include <span>

#include "diagnostics/config2/legacy_block_values.h"

namespace kyvo::vireon::diagnostics::config2 {

#define KYVO_PARAM_GROUP KYVO_BLOCK_ROWS_BEGIN
#define KYVO_PARAM_VALUE KYVO_BLOCK_ROW
#define KYVO_PARAM_GROUP_END KYVO_BLOCK_ROWS_END
#include "diagnostics/config2/motor_controller_param_block_table.def"
#undef KYVO_PARAM_GROUP
#undef KYVO_PARAM_VALUE
#undef KYVO_PARAM_GROUP_END

namespace {

using nlohmann::json;

template <typename Group>
std::span<const BlockValueRow<Group>> RowsOf() {
  return BlockRowsOf<Group>::rows;
}

// The home sensor's quadrature-index value is its last row.
std::span<const BlockValueRow<HomeSensorGroup>> HomeSensorRows(bool withoutQuadIndex) {
  const auto rows = RowsOf<HomeSensorGroup>();
  // Three rows become two with the flag set, so a row added after the quadrature index one would
  // be dropped in its place.
  return withoutQuadIndex ? rows.first(rows.size() - 1) : rows;
}

bool IsSlotIndex(int32_t slotIndex) { return slotIndex >= 0 && slotIndex < kSlotGroupCount; }

}  // namespace

KYVO_BLOCK_GROUP_OPERATIONS(MotorOutputGroup)
KYVO_BLOCK_GROUP_OPERATIONS(CurrentLimitGroup)
KYVO_BLOCK_GROUP_OPERATIONS(VoltageCompGroup)
KYVO_BLOCK_GROUP_OPERATIONS(HardLimitSwitchGroup)
KYVO_BLOCK_GROUP_OPERATIONS(SoftLimitSwitchGroup)
KYVO_BLOCK_GROUP_OPERATIONS(KinetraGroup)
KYVO_BLOCK_GROUP_OPERATIONS(MotionProfileGroup)
KYVO_BLOCK_GROUP_OPERATIONS(ClosedLoopGroup)
KYVO_BLOCK_GROUP_OPERATIONS(RemoteSensorGroup)
KYVO_BLOCK_GROUP_OPERATIONS(AdvancedSensorMeas)

int32_t SlotGroup::FromJson(const json& values) { return ReadJsonValues(*this, RowsOf<SlotGroup>(), values); }

int32_t SlotGroup::ToJson(json& values) { return WriteJsonValues(*this, RowsOf<SlotGroup>(), values); }

int32_t SlotGroup::FromConfigBytes(const ConfigByteArray& block, int32_t slotIndex) {
  // Slot 2 is read 36 * 2 = 72 bytes past slot 0; a bad index leaves the fields unchanged and
  // still returns OK.
  if (IsSlotIndex(slotIndex)) DecodeBlockValues(*this, RowsOf<SlotGroup>(), block, kSlotGroupStride * slotIndex);
  return StatusCode::OK;
}

int32_t SlotGroup::ToConfigBytes(ConfigByteArray& block, int32_t slotIndex) {
  // The index check has to come first: the stride is unsigned, so -1 would give the offset
  // 4294967260.
  if (IsSlotIndex(slotIndex)) EncodeBlockValues(*this, RowsOf<SlotGroup>(), block, kSlotGroupStride * slotIndex);
  return StatusCode::OK;
}

int32_t HomeSensorGroup::FromJson(const json& values) {
  return ReadJsonValues(*this, HomeSensorRows(withoutQuadIndex), values);
}

int32_t HomeSensorGroup::ToJson(json& values) { return WriteJsonValues(*this, HomeSensorRows(withoutQuadIndex), values); }

int32_t HomeSensorGroup::FromConfigBytes(const ConfigByteArray& block) {
  DecodeBlockValues(*this, RowsOf<HomeSensorGroup>(), block);  // all three words, whatever the flag
  return StatusCode::OK;
}

int32_t HomeSensorGroup::ToConfigBytes(ConfigByteArray& block) {
  EncodeBlockValues(*this, RowsOf<HomeSensorGroup>(), block);
  // Comes after the encode, which writes the field itself, and a decode may have set that field
  // despite the flag.
  if (withoutQuadIndex) WriteBlockWord(block, RowsOf<HomeSensorGroup>().back().offset, 0);
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics::config2
