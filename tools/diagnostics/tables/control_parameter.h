#pragma once
// One typed parameter of a "controlv2" request, as the control worker builds it from the
// request's query: the key, and the value in the kind its text was read as.
#include <cstdint>
#include <string>

namespace kyvo::vireon::diagnostics {

struct ControlParameter {
  enum Kind : int32_t { Invalid = -1, Int = 0, UInt = 1, Double = 2, Bool = 3 };

  int32_t kind = Invalid;
  std::string name;
  int32_t intValue = 0;
  uint32_t uintValue = 0;
  double doubleValue = 0.0;
  bool boolValue = false;
};

}  // namespace kyvo::vireon::diagnostics
