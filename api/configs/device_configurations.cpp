// The three text forms of every device configuration, one pass over the table each: every
// form goes through the groups in member order and appends each group's text unchanged.
#include "configs/device_configurations.h"

#include <locale>
#include <ostream>
#include <sstream>

namespace kyvo::vireon6::configs {

#define KYVO_DEVICE_CONFIGURATION_BEGIN(Model, Flag)          \
  std::string Model##Configuration::Serialize() const { \
    std::ostringstream text;
#define KYVO_DEVICE_CONFIGURATION_GROUP(Group) text << Group.Serialize();
#define KYVO_DEVICE_CONFIGURATION_END(Model) \
  return text.str();                         \
  }
#include "configs/device_configurations_table.def"
#include "configs/device_configurations_table_undef.h"

#define KYVO_DEVICE_CONFIGURATION_BEGIN(Model, Flag)         \
  std::string Model##Configuration::ToString() const { \
    std::ostringstream text;                           \
    text.imbue(std::locale::classic());                \
    text << #Model "Configuration" << std::endl;
#define KYVO_DEVICE_CONFIGURATION_GROUP(Group) text << Group.ToString();
#define KYVO_DEVICE_CONFIGURATION_END(Model) \
  return text.str();                         \
  }
#include "configs/device_configurations_table.def"
#include "configs/device_configurations_table_undef.h"

// Every group reads the same text and picks out its own signal numbers.
#define KYVO_DEVICE_CONFIGURATION_BEGIN(Model, Flag) \
  vireon::StatusCode Model##Configuration::Deserialize(const std::string& text) {
#define KYVO_DEVICE_CONFIGURATION_GROUP(Group) Group.Deserialize(text);
#define KYVO_DEVICE_CONFIGURATION_END(Model) \
  return vireon::StatusCode::OK;             \
  }
#include "configs/device_configurations_table.def"
#include "configs/device_configurations_table_undef.h"

}  // namespace kyvo::vireon6::configs
