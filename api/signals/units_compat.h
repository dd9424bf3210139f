#pragma once
// The units the status signals and requests use that the units library (2.3) does not define:
// rotations per second, angular acceleration, and the two motor constants. Defined with the
// library's own macros, so they convert, print and take literals like its own units.
#include <units.h>

namespace units {

UNIT_ADD(angular_velocity, turns_per_second, turns_per_second, tps,
         compound_unit<angle::turns, inverse<time::seconds>>)

namespace category {
using angular_acceleration_unit =
    base_unit<detail::meter_ratio<0>, std::ratio<0>, std::ratio<-2>, std::ratio<1>>;
}  // namespace category

UNIT_ADD(angular_acceleration, radians_per_second_squared, radians_per_second_squared, rad_per_s_sq,
         unit<std::ratio<1>, category::angular_acceleration_unit>)
UNIT_ADD(angular_acceleration, turns_per_second_squared, turns_per_second_squared, tps_sq,
         compound_unit<angle::turns, inverse<squared<time::seconds>>>)
UNIT_ADD_CATEGORY_TRAIT(angular_acceleration)

}  // namespace units

namespace kyvo::vireon6 {

// Motor velocity constant: revolutions per minute per volt.
using rpm_per_volt = units::compound_unit<units::angular_velocity::revolutions_per_minute,
                                          units::inverse<units::voltage::volt>>;
using rpm_per_volt_t = units::unit_t<rpm_per_volt>;
// Motor torque constant: newton-metres per ampere.
using newton_meters_per_ampere =
    units::compound_unit<units::torque::newton_meters, units::inverse<units::current::ampere>>;
using newton_meters_per_ampere_t = units::unit_t<newton_meters_per_ampere>;

}  // namespace kyvo::vireon6
