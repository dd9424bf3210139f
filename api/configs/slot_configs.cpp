// The gain slots: the per-slot groups and the generic group, all walking the fields of
// slot_fields_table.def with the signal numbers of one slot.
#include "configs/slot_configs.h"

#include <string_view>

#include "configs/config_fields.h"

namespace kyvo::vireon6::configs {
namespace {

using SlotSpns = SlotConfigs::SlotSpns;

// The signal-number columns of the table, one per slot.
#define KYVO_SLOT_ENUM(Field, Class, spn0, spn1, spn2, def) KYVO_SLOT_REAL(Field, "", "", spn0, spn1, spn2, def)
constexpr SlotSpns kSlot0Spns{
#define KYVO_SLOT_REAL(Field, unit, units, spn0, spn1, spn2, def) spn0,
#include "configs/slot_fields_table.def"
#undef KYVO_SLOT_REAL
};
constexpr SlotSpns kSlot1Spns{
#define KYVO_SLOT_REAL(Field, unit, units, spn0, spn1, spn2, def) spn1,
#include "configs/slot_fields_table.def"
#undef KYVO_SLOT_REAL
};
constexpr SlotSpns kSlot2Spns{
#define KYVO_SLOT_REAL(Field, unit, units, spn0, spn1, spn2, def) spn2,
#include "configs/slot_fields_table.def"
#undef KYVO_SLOT_REAL
};
#undef KYVO_SLOT_ENUM

// Walks the gain fields of any slot group (const for the written forms) with the signal
// numbers `spns`.
template <typename Group, typename Walker>
void WalkSlot(Group& g, const SlotSpns& spns, Walker& w) {
#define KYVO_SLOT_REAL(Field, unit, units, spn0, spn1, spn2, def) w.Real(#Field, spns.Field, unit, g.Field);
#define KYVO_SLOT_ENUM(Field, Class, spn0, spn1, spn2, def) w.Enumeration(#Field, spns.Field, g.Field);
#include "configs/slot_fields_table.def"
#undef KYVO_SLOT_ENUM
#undef KYVO_SLOT_REAL
}

template <typename Group>
std::string SerializeSlot(const Group& g, const SlotSpns& spns) {
  detail::SerializeWalker walker;
  WalkSlot(g, spns, walker);
  return walker.Take();
}

// The dump names no signal number, so any slot's numbers serve.
template <typename Group>
std::string DumpSlot(const Group& g, std::string_view name) {
  detail::DumpWalker walker{name};
  WalkSlot(g, kSlot0Spns, walker);
  return walker.Take();
}

template <typename Group>
vireon::StatusCode DeserializeSlot(Group& g, const SlotSpns& spns, const std::string& text) {
  detail::DeserializeWalker walker{text};
  WalkSlot(g, spns, walker);
  return vireon::StatusCode::OK;
}

// The gain fields of `from` in a new group of type To; nothing else is copied.
template <typename To, typename From>
To CopyGains(const From& from) {
  To to;
#define KYVO_SLOT_REAL(Field, unit, units, spn0, spn1, spn2, def) to.Field = from.Field;
#define KYVO_SLOT_ENUM(Field, Class, spn0, spn1, spn2, def) to.Field = from.Field;
#include "configs/slot_fields_table.def"
#undef KYVO_SLOT_ENUM
#undef KYVO_SLOT_REAL
  return to;
}

std::unordered_map<int, SlotSpns> MakeGenericMap() {
  return {{0, kSlot0Spns}, {1, kSlot1Spns}, {2, kSlot2Spns}};
}

}  // namespace

const std::unordered_map<int, SlotSpns> SlotConfigs::genericMap = MakeGenericMap();

#define KYVO_SLOT_GROUP_DEFINE(N)                                                         \
  Slot##N##Configs Slot##N##Configs::From(const SlotConfigs& generic) {                   \
    return CopyGains<Slot##N##Configs>(generic);                                          \
  }                                                                                       \
  std::string Slot##N##Configs::Serialize() const { return SerializeSlot(*this, kSlot##N##Spns); } \
  std::string Slot##N##Configs::ToString() const { return DumpSlot(*this, "Slot" #N); }    \
  vireon::StatusCode Slot##N##Configs::Deserialize(const std::string& text) {             \
    return DeserializeSlot(*this, kSlot##N##Spns, text);                                  \
  }                                                                                       \
  SlotConfigs SlotConfigs::From(const Slot##N##Configs& slot) {                           \
    SlotConfigs generic = CopyGains<SlotConfigs>(slot);                                   \
    generic.SlotNumber = N;                                                               \
    return generic;                                                                       \
  }
KYVO_SLOT_GROUP_DEFINE(0)
KYVO_SLOT_GROUP_DEFINE(1)
KYVO_SLOT_GROUP_DEFINE(2)
#undef KYVO_SLOT_GROUP_DEFINE

std::string SlotConfigs::Serialize() const { return SerializeSlot(*this, genericMap.at(SlotNumber)); }

std::string SlotConfigs::ToString() const { return DumpSlot(*this, "Slot"); }

vireon::StatusCode SlotConfigs::Deserialize(const std::string& text) {
  return DeserializeSlot(*this, genericMap.at(SlotNumber), text);
}

}  // namespace kyvo::vireon6::configs
