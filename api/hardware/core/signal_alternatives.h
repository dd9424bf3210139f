#pragma once
// The map filler of a generated device class's closed-loop signal: shared by every device
// class expanded from a model table (device_class_defs.inc).
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "signals/base_status_signal.h"

namespace kyvo::vireon6::hardware::core {

// A map filler over the alternatives of a closed-loop signal, each with an empty units text the
// signal fills in.
inline BaseStatusSignal::VariantFiller Alternatives(std::initializer_list<uint16_t> spns) {
  return [list = std::vector<uint16_t>(spns)] {
    std::map<uint16_t, std::string> map;
    for (const uint16_t spn : list) map.emplace(spn, std::string{});
    return map;
  };
}

}  // namespace kyvo::vireon6::hardware::core
