#pragma once
// The values of a legacy parameter block, one row per value: the sub-group field that holds it,
// its key in the group's "Values" object, its word's byte offset and its coding. A sub-group's
// four operations walk its rows; the rows are the only place a value's facts are written.
#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_byte_array.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics::config2 {

enum class BlockCoding : uint8_t {
#define KYVO_BLOCK_CODING(name, Field, fromWord, toWord) name,
#include "diagnostics/config2/legacy_block_codings_table.def"
#undef KYVO_BLOCK_CODING
};

// The field type that holds a value of each coding.
template <BlockCoding coding>
struct BlockCodingField;
#define KYVO_BLOCK_CODING(name, Field, fromWord, toWord) \
  template <>                                            \
  struct BlockCodingField<BlockCoding::name> {           \
    using type = Field;                                  \
  };
#include "diagnostics/config2/legacy_block_codings_table.def"
#undef KYVO_BLOCK_CODING

// Every coding's value passes through a double, which holds each int32, uint32 and flag exactly.
double DecodeBlockWord(BlockCoding coding, uint32_t word) noexcept;
uint32_t EncodeBlockWord(BlockCoding coding, double value) noexcept;

template <typename Group>
struct BlockValueRow {
  std::variant<int32_t Group::*, uint32_t Group::*, bool Group::*, double Group::*> field;
  const char* key;
  uint32_t offset;
  BlockCoding coding;
};

// A row whose field type is checked against its coding when the table compiles (a field of a
// base class of the group converts to the group's member pointer).
template <BlockCoding coding, typename Group, typename Member>
constexpr BlockValueRow<Group> MakeBlockValueRow(Member member, const char* key, uint32_t offset) {
  typename BlockCodingField<coding>::type Group::*field = member;
  return {field, key, offset, coding};
}

// Each sub-group's rows, in its field order; a block table specialises it through these macros:
// KYVO_BLOCK_ROWS_BEGIN(class) KYVO_BLOCK_ROW(field, key, offset, coding)... KYVO_BLOCK_ROWS_END
template <typename Group>
struct BlockRowsOf;
#define KYVO_BLOCK_ROWS_BEGIN(Class) \
  template <>                        \
  struct BlockRowsOf<Class> {        \
    using G = Class;                 \
    static constexpr BlockValueRow<Class> rows[] = {
#define KYVO_BLOCK_ROW(field, key, offset, coding) MakeBlockValueRow<BlockCoding::coding, G>(&G::field, key, offset),
#define KYVO_BLOCK_ROWS_END \
  }                         \
  ;                         \
  }                         \
  ;

// Reading an uploaded value by field type: a double takes any number and nothing else; an
// integer takes a number (a floating one truncated toward zero) or a boolean (1 or 0); a flag
// takes only a boolean. False for anything else.
bool ReadStrictJsonValue(const nlohmann::json& value, double& field);
bool ReadStrictJsonValue(const nlohmann::json& value, int32_t& field);
bool ReadStrictJsonValue(const nlohmann::json& value, uint32_t& field);
bool ReadStrictJsonValue(const nlohmann::json& value, bool& field);

// Decodes every row from the words at `base` + offset.
template <typename Group>
void DecodeBlockValues(Group& group, std::span<const BlockValueRow<Group>> rows, const ConfigByteArray& block,
                       uint32_t base = 0) {
  for (const BlockValueRow<Group>& row : rows) {
    const double value = DecodeBlockWord(row.coding, ReadBlockWord(block, base + row.offset));
    std::visit([&](auto member) { group.*member = static_cast<std::remove_reference_t<decltype(group.*member)>>(value); },
               row.field);
  }
}

// Encodes every row into the words at `base` + offset.
template <typename Group>
void EncodeBlockValues(const Group& group, std::span<const BlockValueRow<Group>> rows, ConfigByteArray& block,
                       uint32_t base = 0) {
  for (const BlockValueRow<Group>& row : rows) {
    const double value = std::visit([&](auto member) { return static_cast<double>(group.*member); }, row.field);
    WriteBlockWord(block, base + row.offset, EncodeBlockWord(row.coding, value));
  }
}

// Sets every row's key to its field (integers as integers, "Loop Period Ms" and other uint32
// fields as unsigned, flags as booleans, doubles as floating-point numbers). -700 when `values`
// is neither null nor an object.
template <typename Group>
int32_t WriteJsonValues(const Group& group, std::span<const BlockValueRow<Group>> rows, nlohmann::json& values) {
  if (!values.is_null() && !values.is_object()) return StatusCode::InvalidJson;
  for (const BlockValueRow<Group>& row : rows) {
    std::visit([&](auto member) { values[row.key] = group.*member; }, row.field);
  }
  return StatusCode::OK;
}

// Reads every row's key in row order; -700 at the first key that is missing or of the wrong
// kind (values read before it stay), or when `values` is not an object.
template <typename Group>
int32_t ReadJsonValues(Group& group, std::span<const BlockValueRow<Group>> rows, const nlohmann::json& values) {
  if (!values.is_object()) return StatusCode::InvalidJson;
  for (const BlockValueRow<Group>& row : rows) {
    const auto found = values.find(row.key);
    if (found == values.end()) return StatusCode::InvalidJson;
    const bool read = std::visit([&](auto member) { return ReadStrictJsonValue(*found, group.*member); }, row.field);
    if (!read) return StatusCode::InvalidJson;
  }
  return StatusCode::OK;
}

// The four operations of a sub-group whose values are exactly its rows.
#define KYVO_BLOCK_GROUP_OPERATIONS(Class)                                                                      \
  int32_t Class::FromJson(const nlohmann::json& values) {                                                      \
    return ReadJsonValues<Class>(*this, BlockRowsOf<Class>::rows, values);                                     \
  }                                                                                                            \
  int32_t Class::ToJson(nlohmann::json& values) { return WriteJsonValues<Class>(*this, BlockRowsOf<Class>::rows, values); } \
  int32_t Class::FromConfigBytes(const ConfigByteArray& block) {                                               \
    DecodeBlockValues<Class>(*this, BlockRowsOf<Class>::rows, block);                                          \
    return StatusCode::OK;                                                                                     \
  }                                                                                                            \
  int32_t Class::ToConfigBytes(ConfigByteArray& block) {                                                       \
    EncodeBlockValues<Class>(*this, BlockRowsOf<Class>::rows, block);                                          \
    return StatusCode::OK;                                                                                     \
  }

}  // namespace kyvo::vireon::diagnostics::config2
