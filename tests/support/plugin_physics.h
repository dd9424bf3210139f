#pragma once
// A plug-in's entry-point table in a test that calls the plug-in directly, with its named
// physics quantities by name (the table takes a name and its length).
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "sim/sim_plugin_interface.h"

namespace kyvo::test {

struct PluginPhysics {
  int32_t Set(void* handle, std::string_view name, double value) {
    return api.SetPhysicsInput(handle, name.size(), name.data(), value);
  }
  int32_t Get(void* handle, std::string_view name, double* value) {
    return api.GetPhysicsValue(handle, name.size(), name.data(), value);
  }
  // The value, which the device must know (a failure otherwise, and -12345).
  double Read(void* handle, std::string_view name) {
    double v = -12345.0;
    EXPECT_EQ(Get(handle, name, &v), 0) << name;
    return v;
  }

  _SimApiInterface_t api{};
};

}  // namespace kyvo::test
