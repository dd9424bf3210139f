# Part of install_consumer.cmake (included there, with its variables): the headers written from the
# request, configuration and model tables, as a reader and a compiler meet them in the prefix.
#   - a grep finds each class by name and each field with its units on the comment above it;
#   - the C++ headers compile with nothing but the prefix;
#   - a C program reads an IMU's yaw by the name capi/signal_numbers.h gives its number.
set(_inc ${P}/include/KYVO_Vireon6)

# The line `line` of `header` (as written), and the comment right above it, which must match the
# regular expression `comment`.
function(expect_declared header line comment)
  file(READ ${_inc}/${header} _text)
  string(FIND "${_text}" "\n${line}\n" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "${header} holds no line \"${line}\"")
  endif()
  string(SUBSTRING "${_text}" 0 ${_at} _before)
  string(FIND "${_before}" "\n" _start REVERSE)
  math(EXPR _start "${_start} + 1")
  string(SUBSTRING "${_before}" ${_start} -1 _previous)
  if(NOT _previous MATCHES "^ *(//|/\\*) .*${comment}")
    message(FATAL_ERROR "${header}: \"${line}\" is not under a comment matching \"${comment}\": \"${_previous}\"")
  endif()
  message(STATUS "${header}: ${line}  ${_previous}: ok")
endfunction()

# grep -n "PositionVoltage" finds the class, and its fields with their units and defaults.
run("grep PositionVoltage" COMMAND grep -rn "PositionVoltage" ${_inc}/controls/control_requests.h)
if(NOT RUN_OUTPUT MATCHES "class PositionVoltage final")
  message(FATAL_ERROR "grep finds no class PositionVoltage:\n${RUN_OUTPUT}")
endif()
file(READ ${_inc}/controls/control_requests.h _requests)
string(FIND "${_requests}" "class PositionVoltage final" _begin)
string(SUBSTRING "${_requests}" ${_begin} -1 _position_voltage)
string(FIND "${_position_voltage}" "\n};\n" _end)
string(SUBSTRING "${_position_voltage}" 0 ${_end} _position_voltage)
foreach(_field
    "// The position to drive to, in rotations. Required.\n  double Position;"
    "// The velocity feedforward, in rotations per second: the velocity to drive at together with the position, for a profile the program generates. Default 0.0.\n  double Velocity;"
    "in volts; -32.0 to 32.0. Default 0.0.\n  double FeedForward;"
    "// The gain slot the closed loop uses; 0 to 2. Default 0.\n  int32_t Slot;"
    "in hertz; 0 sends it once. Default 100.\n  double UpdateFreqHz = kDefaultUpdateFreqHz;")
  string(FIND "${_position_voltage}" "${_field}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "PositionVoltage declares no field as \"${_field}\":\n${_position_voltage}")
  endif()
endforeach()
message(STATUS "PositionVoltage's fields with their units, ranges and defaults: ok")

# A slot gain and a configuration value, with their units.
expect_declared(configs/slot_configs.h "  double kP = 0;" "Proportional gain.* Units: output per unit of error")
expect_declared(configs/slot_configs.h "  double GravityArmPositionOffset = 0;" "offset in rotations .* Range -0\\.25 to 0\\.25\\.")
expect_declared(configs/config_groups.h "  double StatorCurrentLimit = 120;" ", in amperes\\. .* Range 0 to 800\\. Signal 1906\\.")
# The IMU's yaw for C programs.
expect_declared(capi/signal_numbers.h "  KYVO_SIGNAL_OSTREL2_Yaw = 949," "yaw.*, in deg\\.")

# The written C++ headers compile with nothing but the prefix (the C header is one of the C
# export headers compiled as C11 above).
file(WRITE ${WORK}/readable_headers.cpp "#include \"controls/control_requests.h\"
#include \"controls/compound_requests.h\"
#include \"configs/config_groups.h\"
#include \"configs/slot_configs.h\"
#include \"capi/signal_numbers.h\"
int kyvo_readable_headers_unit;
")
run("written request and configuration headers compile" COMMAND ${CXX} -std=c++20 -Wall -Wextra -Werror
  ${_cxx_cflags} -fsyntax-only readable_headers.cpp)

# The IMU's yaw read by its name, in C through pkg-config, on the simulation build.
run("C program reading the IMU's yaw built" COMMAND ${CC} -std=c11 -Wall -Wextra -Werror ${_c_san_flags} ${IMU_YAW}
  ${_c_flags} -lm -Wl,-rpath,${_libdir} -o imu_yaw)
file(MAKE_DIRECTORY ${WORK}/imu_run)
run("C program reads the IMU's yaw by name" DIR ${WORK}/imu_run COMMAND ${WORK}/imu_yaw)
message(STATUS "${RUN_OUTPUT}")
