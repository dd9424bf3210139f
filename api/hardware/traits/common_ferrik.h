#pragma once
// What both motor-controller models share, whichever class carries it. Only the common device
// part is here so far; a motor controller of either model can be handed on as a CommonFerrik,
// for example as a remote limit switch.
#include "hardware/common_device.h"

namespace kyvo::vireon6::hardware::traits {

class CommonFerrik : public virtual CommonDevice {
 public:
  ~CommonFerrik() override = default;

 protected:
  CommonFerrik() = default;
  CommonFerrik(const CommonFerrik&) = default;
  CommonFerrik& operator=(const CommonFerrik&) = default;
};

}  // namespace kyvo::vireon6::hardware::traits
