#pragma once
// NaN and infinity under short names, for the tests' tables of cases.
#include <limits>

namespace kyvo::test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace kyvo::test
