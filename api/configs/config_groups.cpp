// The three text forms of every configuration group, and the remote-sensor setters, expanded
// once from the group table.
#include "configs/config_groups.h"

#include "configs/config_fields.h"
#include "hardware/core/core_farsel.h"
#include "hardware/core/core_ostrel2.h"
#include "hardware/core/core_pindra.h"
#include "hardware/core/core_rotalis.h"
#include "hardware/traits/common_ferrik.h"

namespace kyvo::vireon6::configs {
namespace {

// Walks every field of a group (const for the written forms), in table order, through one
// walker of config_fields.h.
#define KYVO_CONFIG_GROUP_BEGIN(Name, Setters) \
  template <typename Group, typename Walker>   \
  void Walk##Name(Group& g, Walker& w) {
// The field name becomes text through #Field, and g.Field is passed as the member itself, so the
// same row can read it or write it. Serialize and ToString are const, so Group is deduced const
// there. Deserialize passes a non-const group, which DeserializeWalker needs because it takes
// double&. The unit matters only to DumpWalker, and def is ignored here.
#define KYVO_CONFIG_REAL(Field, spn, unit, def) w.Real(#Field, spn, unit, g.Field);
#define KYVO_CONFIG_INT(Field, spn, def) w.Integer(#Field, spn, g.Field);
#define KYVO_CONFIG_FLAG(Field, spn, def) w.Flag(#Field, spn, g.Field);
// Class is not needed in the walk, since Enumeration deduces the type from the member and passes
// on its int32_t value.
#define KYVO_CONFIG_ENUM(Field, Class, spn, def) w.Enumeration(#Field, spn, g.Field);
// Closes the function body that the group's BEGIN row opened.
#define KYVO_CONFIG_GROUP_END(Name) }
#include "configs/config_groups_table.def"
#include "configs/config_groups_table_undef.h"

// Points a group's remote-sensor pair at a device: the source and the device's number.
template <typename Source>
void SetRemoteSensor(Source& source, int32_t& remoteId, int32_t number, const hardware::traits::CommonDevice& device) {
  // Both parameters refer to members of the group, so this changes only the object in memory. A
  // device sees the choice once the group is applied.
  source = Source{number};
  // Copies the number at the time of the call. The group keeps no link to the device object.
  remoteId = device.GetDeviceID();
}

}  // namespace

// Second pass over the same table: BEGIN alone now writes three complete members, each handing
// *this to the Walk function made by the first pass. For example, a StatorCurrentLimit of 60 under
// signal number 1906 leaves Serialize as the line "1906,f_60". Deserialize returns OK even if no
// line matched, because unread fields simply keep their values.
#define KYVO_CONFIG_GROUP_BEGIN(Name, Setters)                                   \
  std::string Name##Configs::Serialize() const {                                 \
    detail::SerializeWalker walker;                                              \
    Walk##Name(*this, walker);                                                   \
    return walker.Take();                                                        \
  }                                                                              \
  std::string Name##Configs::ToString() const {                                  \
    detail::DumpWalker walker{#Name};                                            \
    Walk##Name(*this, walker);                                                   \
    return walker.Take();                                                        \
  }                                                                              \
  vireon::StatusCode Name##Configs::Deserialize(const std::string& text) {       \
    detail::DeserializeWalker walker{text};                                      \
    Walk##Name(*this, walker);                                                   \
    return vireon::StatusCode::OK;                                               \
  }
// The field rows are still in the table, so they must be defined as nothing here, or their names
// would be left as stray tokens between the member definitions.
#define KYVO_CONFIG_REAL(Field, spn, unit, def)
#define KYVO_CONFIG_INT(Field, spn, def)
#define KYVO_CONFIG_FLAG(Field, spn, def)
#define KYVO_CONFIG_ENUM(Field, Class, spn, def)
// Empty because BEGIN has already closed its last function.
#define KYVO_CONFIG_GROUP_END(Name)
#include "configs/config_groups_table.def"
#include "configs/config_groups_table_undef.h"

// The source and ID members arrive as macro arguments because the two feedback groups name their
// source member differently. Calling a second setter on the same group overwrites the pair, so the
// last call in a chain wins.
#define KYVO_CONFIG_SETTER_FEEDBACK_DEFINE(name, Device, number, Cls, SourceField, IdField) \
  Cls& Cls::With##name(const hardware::Device& device) {                                   \
    SetRemoteSensor(SourceField, IdField, number, device);                                 \
    return *this;                                                                          \
  }
// One row defines two setters. Each writes its own source and ID pair, so the forward and reverse
// limits can use different devices.
#define KYVO_CONFIG_SETTER_LIMIT_DEFINE(name, Device, number, Cls)                            \
  Cls& Cls::WithForwardLimit##name(const hardware::Device& device) {                          \
    SetRemoteSensor(ForwardLimitSource, ForwardLimitRemoteSensorID, number, device);          \
    return *this;                                                                             \
  }                                                                                           \
  Cls& Cls::WithReverseLimit##name(const hardware::Device& device) {                          \
    SetRemoteSensor(ReverseLimitSource, ReverseLimitRemoteSensorID, number, device);          \
    return *this;                                                                             \
  }
// These lists also produce the declarations in config_groups.h, so a row added there is declared
// and defined together.
KYVO_REMOTE_FEEDBACK_SOURCES(KYVO_CONFIG_SETTER_FEEDBACK_DEFINE, FeedbackConfigs, FeedbackSensorSource,
                             FeedbackRemoteSensorID)
KYVO_REMOTE_FEEDBACK_SOURCES(KYVO_CONFIG_SETTER_FEEDBACK_DEFINE, ExternalFeedbackConfigs,
                             ExternalFeedbackSensorSource, FeedbackRemoteSensorID)
KYVO_REMOTE_LIMIT_SOURCES(KYVO_CONFIG_SETTER_LIMIT_DEFINE, HardwareLimitSwitchConfigs)
#undef KYVO_CONFIG_SETTER_LIMIT_DEFINE
#undef KYVO_CONFIG_SETTER_FEEDBACK_DEFINE

}  // namespace kyvo::vireon6::configs
