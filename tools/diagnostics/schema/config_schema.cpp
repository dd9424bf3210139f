/*
 * Joins constant tables of entries, enumerated values, groups and models into a schema that the
 * caller owns. Macros redefined around each include expand the .def files into static arrays.
 * GetConfigSchema takes the first model row that matches the name, follows its group keys to group
 * rows, and resolves each group's signal numbers through a lazily built index to entry rows,
 * copying texts and numbers on the way.
 */
#include "diagnostics/schema/config_schema.h"

#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>

namespace kyvo::vireon::diagnostics {

namespace {

// A row of the entry table. A plain entry has one signal number and key; a series has one per
// member (at most three), the unused slots zero and null.
struct EntryRow {
  // Parallel to keys: the same position in both arrays describes one member.
  uint16_t ids[3];
  const char* name;
  const char* keys[3];
  const char* type;
  const char* units;
  double minValue;
  double maxValue;
  double defaultValue;
  int16_t ordinal;
  const char* summary;
  const char* description;
};

// Variadic, so that a list with commas can pass through the row macros as one argument and come
// out as a braced initializer.
#define KYVO_SCHEMA_IDS(...) {__VA_ARGS__}
#define KYVO_SCHEMA_KEYS(...) {__VA_ARGS__}
// Expands to two initializers, so the single range argument of a row fills both minValue and
// maxValue.
#define KYVO_SCHEMA_RANGE(lo, hi) lo, hi
#define KYVO_SCHEMA_UNBOUNDED \
  std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max()

// The initializers follow the field order of EntryRow, so reordering the fields means changing
// both macros. The type is stored as text, which is what ties an entry to its enumerated values.
constexpr EntryRow kEntryRows[] = {
#define KYVO_SCHEMA_ENTRY(id, name, key, type, units, range, def, ordinal, summary, description) \
  {{id}, name, {key}, #type, units, range, def, ordinal, summary, description},
#define KYVO_SCHEMA_SERIES(ids, name, keys, type, units, range, def, ordinal, summary, description) \
  {ids, name, keys, #type, units, range, def, ordinal, summary, description},
#include "diagnostics/schema/config_schema_entries_table.def"
#undef KYVO_SCHEMA_SERIES
#undef KYVO_SCHEMA_ENTRY
};

struct EnumValueRow {
  // Matched by text against EntryRow::type.
  const char* type;
  uint16_t value;
  const char* name;
  const char* comment;
};

constexpr EnumValueRow kEnumValueRows[] = {
#define KYVO_SCHEMA_ENUM_VALUE(type, value, name, comment) {#type, value, name, comment},
#include "diagnostics/schema/config_schema_enum_values_table.def"
#undef KYVO_SCHEMA_ENUM_VALUE
};

// Group keys name the group rows; the model rows list them.
namespace group_key {
// Enumerators count from 0 in table order, and kGroupRows is expanded from the same table, so a
// key is also the index of its row. The underlying type limits the table to 256 groups.
enum GroupKey : uint8_t {
#define KYVO_SCHEMA_GROUP(key, name, ordinal, summary, description, ids) key,
#include "diagnostics/schema/config_schema_groups_table.def"
#undef KYVO_SCHEMA_GROUP
};
}  // namespace group_key

// Gives each group's numbers a named array with static storage, because the span in GroupRow only
// points at them.
#define KYVO_SCHEMA_GROUP(key, name, ordinal, summary, description, ids) \
  constexpr uint16_t kGroupIds_##key[] = ids;
#include "diagnostics/schema/config_schema_groups_table.def"
#undef KYVO_SCHEMA_GROUP

struct GroupRow {
  const char* name;
  int16_t ordinal;
  const char* summary;
  const char* description;
  std::span<const uint16_t> ids;
};

constexpr GroupRow kGroupRows[] = {
#define KYVO_SCHEMA_GROUP(key, name, ordinal, summary, description, ids) \
  {name, ordinal, summary, description, kGroupIds_##key},
#include "diagnostics/schema/config_schema_groups_table.def"
#undef KYVO_SCHEMA_GROUP
};

using namespace group_key;
#define KYVO_SCHEMA_GROUPS(...) {__VA_ARGS__}
#define KYVO_SCHEMA_MODEL(model, key, groups) constexpr GroupKey kModelGroups_##model[] = groups;
#include "diagnostics/schema/config_schema_models_table.def"
#undef KYVO_SCHEMA_MODEL

struct ModelRow {
  std::string_view key;
  std::span<const GroupKey> groups;
};

// Row order matters: the first matching row wins in GetConfigSchema.
constexpr ModelRow kModelRows[] = {
#define KYVO_SCHEMA_MODEL(model, key, groups) {key, kModelGroups_##model},
#include "diagnostics/schema/config_schema_models_table.def"
#undef KYVO_SCHEMA_MODEL
};

#undef KYVO_SCHEMA_GROUPS
#undef KYVO_SCHEMA_UNBOUNDED
#undef KYVO_SCHEMA_RANGE
#undef KYVO_SCHEMA_KEYS
#undef KYVO_SCHEMA_IDS

// Where a signal number is written: its row and its member within a series.
struct EntrySlot {
  const EntryRow* row;
  // Index into the row's ids and keys, 0 for a plain entry.
  uint8_t member;
};

// Never destroyed: a static object first used while the program runs is destroyed at exit before
// the library's exit step has ended the diagnostics server's clients, which read this index.
const std::unordered_map<uint16_t, EntrySlot>& EntryIndex() {
  static const auto* const index = [] {
    auto* built = new std::unordered_map<uint16_t, EntrySlot>();
    for (const EntryRow& row : kEntryRows) {
      // The first null key ends the row, which keeps the zeros of unused slots out of the index.
      // If a number occurs twice, emplace keeps the earlier row.
      for (uint8_t m = 0; m < 3 && row.keys[m] != nullptr; ++m) built->emplace(row.ids[m], EntrySlot{&row, m});
    }
    return built;
  }();
  return *index;
}

// Values come in table order; a type without rows, such as a plain number type, gives an empty
// list.
std::vector<ConfigSchemaEnumValue> EnumValuesOf(const char* type) {
  std::vector<ConfigSchemaEnumValue> values;
  for (const EnumValueRow& row : kEnumValueRows) {
    if (std::strcmp(row.type, type) == 0) values.push_back({row.name, row.value, row.comment});
  }
  return values;
}

ConfigSchemaEntry BuildEntry(uint16_t signalId) {
  // Throws std::out_of_range for a number without an entry row, so every number listed in a group
  // needs one.
  const EntrySlot& slot = EntryIndex().at(signalId);
  const EntryRow& row = *slot.row;
  ConfigSchemaEntry entry;
  entry.Name = row.name;
  entry.Summary = row.summary;
  entry.Description = row.description;
  entry.Ordinal = row.ordinal;
  entry.MinValue = row.minValue;
  entry.MaxValue = row.maxValue;
  entry.DefaultValue = row.defaultValue;
  entry.Units = row.units;
  entry.Type = row.type;
  entry.SignalId = signalId;
  // Members of a series share all the row's texts and limits; only the number and this key differ.
  // The second number of a series has member 1 and takes keys[1].
  entry.SignalName = row.keys[slot.member];
  entry.Value = row.defaultValue;
  entry.EnumValues = EnumValuesOf(row.type);
  return entry;
}

ConfigSchemaGroup BuildGroup(const GroupRow& row) {
  ConfigSchemaGroup group;
  group.Name = row.name;
  group.Summary = row.summary;
  group.Description = row.description;
  group.Ordinal = row.ordinal;
  group.Configs.reserve(row.ids.size());
  for (uint16_t id : row.ids) group.Configs.push_back(BuildEntry(id));
  return group;
}

ConfigSchema BuildSchema(const ModelRow& model) {
  ConfigSchema schema;
  schema.reserve(model.groups.size());
  // Groups keep the order in which the model row lists them.
  for (GroupKey key : model.groups) schema.push_back(BuildGroup(kGroupRows[key]));
  return schema;
}

}  // namespace

bool ModelNameMatches(std::string_view modelName, std::string_view key) noexcept {
  // Needed apart from the search below, which wants a blank after the key and so misses a name
  // that ends with it.
  if (modelName == key) return true;
  // The key must end at a blank: "ferrik q" must not claim "ferrik qe".
  for (size_t at = modelName.find(key); at != std::string_view::npos; at = modelName.find(key, at + 1)) {
    const size_t end = at + key.size();
    // For "ferrik qe 3", the key "ferrik q" ends at index 8, an 'e', and fails; "ferrik qe" ends
    // at 9, a blank, and matches. The size test comes first to keep the index within the name.
    if (end < modelName.size() && modelName[end] == ' ') return true;
  }
  return false;
}

std::optional<ConfigSchema> GetConfigSchema(std::string_view modelName) {
  for (const ModelRow& model : kModelRows) {
    // The comparison is case-sensitive, so callers lower-case the name beforehand.
    if (ModelNameMatches(modelName, model.key)) return BuildSchema(model);
  }
  return std::nullopt;
}

}  // namespace kyvo::vireon::diagnostics
