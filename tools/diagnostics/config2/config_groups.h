#pragma once
// Legacy configuration groups: the trees that turn a legacy device's fixed parameter block into
// the configuration document the desktop tool shows ({"Configs": [group, ...]}, each group
// {"Name", "Type", "Description", "Ordinal", "Sort", "Values"}) and an edited document back
// into a block. One tree per family of models, chosen by the lower-cased model text; a tree
// lives for one call. Every field of a fresh tree starts at zero; an upload to a device starts
// from what the device holds instead, so it changes only what it names.
//
// No state outlives a call; several diagnostics client threads may translate at once.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_byte_array.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics::config2 {

// The abstract tree. ToJson appends the tree's groups with their values to out's "Configs".
class IConfigGroup {
 public:
  virtual ~IConfigGroup() = default;
  virtual int32_t FromJson(const nlohmann::json& document) = 0;
  virtual int32_t ToJson(const std::string& modelName, nlohmann::json& out) = 0;
  virtual int32_t FromConfigBytes(const ConfigByteArray& block) = 0;
  virtual int32_t ToConfigBytes(ConfigByteArray& block) = 0;
};

// The families of legacy models, each with its own tree.
enum class ConfigTree { None, MotorController, FerrikQ, Rotalis, OstrelIMU, Glowen };

// The first of "ferrik b", "ferrik q" (so "ferrik qe" too), "gandel b", "rotalis", "ostrel",
// "glowen" that occurs anywhere in the model text, case-sensitive.
ConfigTree ChooseConfigTree(std::string_view modelName) noexcept;
// A fresh tree with every field zero; null for `ConfigTree::None`.
std::unique_ptr<IConfigGroup> MakeConfigTree(ConfigTree tree);

// Block to document: decodes the block into the model's tree and appends its groups to
// output's "Configs". -135 when no tree serves the model (nothing written), -700 for an
// output that cannot take the groups.
int32_t ConfigBytesToJson(const std::string& modelName, const ConfigByteArray& block, nlohmann::json& output);
// Document to block: reads the upload into the model's tree and encodes it. -135 when no tree
// serves the model, -700 for a document that does not read; the block is written only on 0.
int32_t JsonToConfigBytes(const std::string& modelName, const nlohmann::json& document, ConfigByteArray& block);
// The same over the block the device holds: the tree starts from `held`, so every word of a
// group the upload does not name (and of a value it gives as the device already holds it) goes
// back as the device holds it; a document naming no group gives the held words back.
int32_t JsonToConfigBytes(const std::string& modelName, const ConfigByteArray& held, const nlohmann::json& document,
                          ConfigByteArray& block);

// The built-in document of the model's groups, every "Values" an empty object; a document with
// an empty "Configs" array for a model that has none.
nlohmann::json DefaultConfigJson(const std::string& modelName);

// Removes every group whose "Values" is absent, null, {} or []; stops at an element that is not
// an object.
void PruneEmptyConfigGroups(nlohmann::json& configs);

// Read-back against upload, ignoring empty groups: each group the upload names has a group of
// the same Type (and, for a slot, the same Ordinal) in the read-back, with the same keys in the
// same order and equal values (the upload's groups may be a list or an object). Booleans
// compare exactly and texts without regard to case; a number is equal when it is the
// read-back number in single precision, or when it becomes the same block word as the
// read-back value without being clamped by its encoding (a peak output of 1.9 is not the 1.0
// the device holds); NaN is equal only to NaN.
// Groups the upload leaves out are not compared. Any malformed part reads as a difference; the
// documents are not changed.
bool CompareConfigJson(const nlohmann::json& readBack, const nlohmann::json& uploaded);

// The steps every tree's ToJson and FromJson share. A tree gives, for a group's Type and
// Ordinal, what handles it ("SlotGroup" passes its Ordinal 0..3; every other type, and a slot
// ordinal outside 0..3, passes -1).
//
// ToJson: for each group of the model's default document, `write` fills the group's "Values"
// and returns the sub-group's status, or nothing for a type the tree lacks; the group is
// appended to out's "Configs" either way and a non-zero status ends the walk.
using ValuesWriter = std::function<std::optional<int32_t>(std::string_view type, int ordinal, nlohmann::json& values)>;
int32_t TreeToJson(const std::string& modelName, nlohmann::json& out, const ValuesWriter& write);
// The same steps over a tree's own starting document instead of the model's default one.
int32_t TreeToJson(nlohmann::json document, nlohmann::json& out, const ValuesWriter& write);
// FromJson: walks the upload's "Configs" (array elements, or an object's member values; null
// reads nothing); `find` returns the reader of a group's "Values", or an empty function for a
// group the tree skips. The first non-zero status is returned; a JSON error gives -700.
using ValuesReader = std::function<int32_t(const nlohmann::json& values)>;
int32_t TreeFromJson(const nlohmann::json& document,
                     const std::function<ValuesReader(std::string_view type, int ordinal)>& find);

// A value of an uploaded "Values" object converted to a 32-bit integer as the JSON library
// converts (booleans and integers as they are, wider integers to their low 32 bits), except that
// a floating-point number truncates toward zero with saturation instead of an undefined cast.
int32_t JsonToInt32(const nlohmann::json& value);
// The same for an unsigned 32-bit field: a negative integer wraps as the library converts it; a
// floating-point number truncates toward zero, negative ones to 0, large ones to 4294967295.
uint32_t JsonToUint32(const nlohmann::json& value);
// A number or a boolean (0 or 1) as a double, as the library's single-precision read takes
// them; any other kind raises the library's type error.
double JsonNumberToDouble(const nlohmann::json& value);

}  // namespace kyvo::vireon::diagnostics::config2
