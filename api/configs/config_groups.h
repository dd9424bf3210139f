#pragma once
// The configuration groups: small value objects, each one named set of a device's configuration
// values bound to the signal numbers the device stores them under (config_groups_table.def).
// Fill one, hand it to the device's configurator, or let the configurator fill it from the
// device.
//
//   configs::CurrentLimitsConfigs limits;
//   limits.StatorCurrentLimit = 60;        // amperes, as the dump prints them
//   limits.StatorCurrentLimitEnable = true;
//   limits.Serialize();                    // "1906,f_60\n1907,b_1\n..."
//
// The feedback and limit-switch groups also take another device object as their remote sensor
// (WithRemoteRotalis(encoder), WithForwardLimitRemotePindraS1(inputModule), ...): each such
// setter writes the source and the device's number and returns the group, so calls chain.
#include <cstdint>
#include <string>

#include "configs/parent_configuration.h"
#include "configs/remote_sensor_sources.def"
#include "kyvo/vireon6/networking/signal_values.h"
#include "platform/status_code.h"

namespace kyvo::vireon6::hardware {
namespace core {
class CoreRotalis;
class CoreOstrel2;
class CorePindra;
class CoreFarsel;
}  // namespace core
namespace traits {
class CommonFerrik;
}  // namespace traits
}  // namespace kyvo::vireon6::hardware

namespace kyvo::vireon6::configs {

#define KYVO_CONFIG_SETTER_FEEDBACK_DECLARE(name, Device, number, Cls) Cls& With##name(const hardware::Device& device);
#define KYVO_CONFIG_SETTER_LIMIT_DECLARE(name, Device, number, Cls) \
  Cls& WithForwardLimit##name(const hardware::Device& device);      \
  Cls& WithReverseLimit##name(const hardware::Device& device);
#define KYVO_CONFIG_SETTERS_None(Cls)
#define KYVO_CONFIG_SETTERS_Feedback(Cls) KYVO_REMOTE_FEEDBACK_SOURCES(KYVO_CONFIG_SETTER_FEEDBACK_DECLARE, Cls)
#define KYVO_CONFIG_SETTERS_LimitSwitch(Cls) KYVO_REMOTE_LIMIT_SOURCES(KYVO_CONFIG_SETTER_LIMIT_DECLARE, Cls)

#define KYVO_CONFIG_GROUP_BEGIN(Name, Setters)                              \
  class Name##Configs final : public ParentConfiguration {                  \
   public:                                                                  \
    std::string Serialize() const override;                                 \
    std::string ToString() const override;                                  \
    vireon::StatusCode Deserialize(const std::string& text) override;       \
    KYVO_CONFIG_SETTERS_##Setters(Name##Configs)
#define KYVO_CONFIG_REAL(Field, spn, unit, def) double Field = def;
#define KYVO_CONFIG_INT(Field, spn, def) int32_t Field = def;
#define KYVO_CONFIG_FLAG(Field, spn, def) bool Field = def;
#define KYVO_CONFIG_ENUM(Field, Class, spn, def) signals::Class Field{def};
#define KYVO_CONFIG_GROUP_END(Name) \
  }                                 \
  ;
#include "configs/config_groups_table.def"
#include "configs/config_groups_table_undef.h"
#undef KYVO_CONFIG_SETTERS_LimitSwitch
#undef KYVO_CONFIG_SETTERS_Feedback
#undef KYVO_CONFIG_SETTERS_None
#undef KYVO_CONFIG_SETTER_LIMIT_DECLARE
#undef KYVO_CONFIG_SETTER_FEEDBACK_DECLARE

}  // namespace kyvo::vireon6::configs
