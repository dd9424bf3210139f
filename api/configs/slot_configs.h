#pragma once
// The three gain slots of the motor controllers. Slot0Configs, Slot1Configs and Slot2Configs each
// hold one slot under that slot's signal numbers; SlotConfigs holds the same gains for the slot
// its SlotNumber names and is written to and read from that slot.
//
//   configs::SlotConfigs gains;
//   gains.SlotNumber = 1;
//   gains.kP = 0.5;
//   gains.Serialize();                                   // "1885,f_0.5\n..."
//   configs::Slot1Configs slot1 = configs::Slot1Configs::From(gains);
//
// A SlotNumber other than 0, 1 or 2 makes Serialize and Deserialize throw std::out_of_range;
// ToString works for any slot number.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "configs/parent_configuration.h"
#include "kyvo/vireon6/networking/signal_values.h"
#include "platform/status_code.h"

namespace kyvo::vireon6::configs {

class SlotConfigs;

#define KYVO_SLOT_REAL(Field, unit, spn0, spn1, spn2, def) double Field = def;
#define KYVO_SLOT_ENUM(Field, Class, spn0, spn1, spn2, def) signals::Class Field{def};

class Slot0Configs final : public ParentConfiguration {
 public:
#include "configs/slot_fields_table.def"

  // The gains of `generic`; its slot number is ignored.
  static Slot0Configs From(const SlotConfigs& generic);
  std::string Serialize() const override;
  std::string ToString() const override;
  vireon::StatusCode Deserialize(const std::string& text) override;
};

class Slot1Configs final : public ParentConfiguration {
 public:
#include "configs/slot_fields_table.def"

  static Slot1Configs From(const SlotConfigs& generic);
  std::string Serialize() const override;
  std::string ToString() const override;
  vireon::StatusCode Deserialize(const std::string& text) override;
};

class Slot2Configs final : public ParentConfiguration {
 public:
#include "configs/slot_fields_table.def"

  static Slot2Configs From(const SlotConfigs& generic);
  std::string Serialize() const override;
  std::string ToString() const override;
  vireon::StatusCode Deserialize(const std::string& text) override;
};

class SlotConfigs final : public ParentConfiguration {
 public:
#include "configs/slot_fields_table.def"
  // The slot (0, 1 or 2) whose signal numbers the texts use; never written to a text itself.
  int32_t SlotNumber = 0;

#undef KYVO_SLOT_ENUM
#undef KYVO_SLOT_REAL

  // The signal numbers of one slot, one per gain field, in field order.
  struct SlotSpns {
#define KYVO_SLOT_REAL(Field, unit, spn0, spn1, spn2, def) int32_t Field;
#define KYVO_SLOT_ENUM(Field, Class, spn0, spn1, spn2, def) int32_t Field;
#include "configs/slot_fields_table.def"
#undef KYVO_SLOT_ENUM
#undef KYVO_SLOT_REAL
  };
  // Slot number -> its signal numbers, for slots 0, 1 and 2. Built before the program's own
  // code runs and never changed.
  static const std::unordered_map<int, SlotSpns> genericMap;

  // The gains of a per-slot group, with the slot number of that group.
  static SlotConfigs From(const Slot0Configs& slot);
  static SlotConfigs From(const Slot1Configs& slot);
  static SlotConfigs From(const Slot2Configs& slot);

  std::string Serialize() const override;
  std::string ToString() const override;
  vireon::StatusCode Deserialize(const std::string& text) override;
};

}  // namespace kyvo::vireon6::configs
