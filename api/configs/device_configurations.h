#pragma once
// Device configurations: every configuration group of one device model in one object, which
// serialises, prints and reads back as a whole (device_configurations_table.def).
//
//   configs::FarselConfiguration farsel;
//   farsel.FovParams.FOVRangeX = 15;
//   configurator.Apply(farsel);            // one transfer of every group
//
// The whole-configuration flag (true in a new object; CompleteConfiguration on the distance
// sensor and the input module, WholeConfiguration on the others) says that the text is the
// device's whole configuration: the configurator then sends every value, not only those that
// changed since the last apply. It takes no part in the text forms.
#include <string>
#include <tuple>

#include "configs/config_groups.h"
#include "configs/parent_configuration.h"
#include "configs/slot_configs.h"
#include "platform/status_code.h"

namespace kyvo::vireon6::configs {

#define KYVO_DEVICE_CONFIGURATION_BEGIN(Model, Flag)                   \
  class Model##Configuration final : public ParentConfiguration {      \
   public:                                                             \
    bool Flag = true;
#define KYVO_DEVICE_CONFIGURATION_GROUP(Group) Group##Configs Group;
#define KYVO_DEVICE_CONFIGURATION_END(Model)                           \
  std::string Serialize() const override;                              \
  std::string ToString() const override;                               \
  vireon::StatusCode Deserialize(const std::string& text) override;    \
  }                                                                    \
  ;
#include "configs/device_configurations_table.def"
#include "configs/device_configurations_table_undef.h"

// The group types of each device configuration, in member order (ending in void):
// `ModelConfigurationGroups`, for the configurator's Apply and Refresh of single groups.
#define KYVO_DEVICE_CONFIGURATION_BEGIN(Model, Flag) using Model##ConfigurationGroups = std::tuple<
#define KYVO_DEVICE_CONFIGURATION_GROUP(Group) Group##Configs,
#define KYVO_DEVICE_CONFIGURATION_END(Model) void>;
#include "configs/device_configurations_table.def"
#include "configs/device_configurations_table_undef.h"

// The whole-configuration flag of each device configuration, under whichever name its model
// gives it: what the configurator passes on when the configuration is applied.
namespace detail {
#define KYVO_DEVICE_CONFIGURATION_BEGIN(Model, Flag) \
  inline bool WholeConfigurationFlag(const Model##Configuration& configs) noexcept { return configs.Flag; }
#define KYVO_DEVICE_CONFIGURATION_GROUP(Group)
#define KYVO_DEVICE_CONFIGURATION_END(Model)
#include "configs/device_configurations_table.def"
#include "configs/device_configurations_table_undef.h"
}  // namespace detail

}  // namespace kyvo::vireon6::configs
