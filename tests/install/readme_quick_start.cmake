# A step of install_consumer.cmake (included after the kit is installed into ${P}): the
# README's quick start, taken from README.md itself so that the two cannot drift apart, is
# built against the installed prefix through pkg-config as the README builds it and run on the
# simulation build: it must print the line the README shows for it, with the README's figures
# (the velocity closely, the position within what a run varies). The same program without its
# enable feed must show what the README says such a program shows: no error, robot enable 0 and
# no motion.
#   Uses: readme_block(), readme_printed_line() and readme_expect_printed() (readme_block.cmake),
#   P WORK CXX, _san_flags, run() and pkg_config_link() of install_consumer.cmake.

# The section's first C++ block.
readme_block("## Quick start: a robot program in C++" cpp _qs_section _qs_program)

# The program without its enable feed: the feed's line taken out, which must be there once.
string(REGEX MATCHALL "\n[ ]*kyvo::vireon::unmanaged::FeedEnable\\(" _qs_feeds "${_qs_program}")
list(LENGTH _qs_feeds _qs_feed_count)
if(NOT _qs_feed_count EQUAL 1)
  message(FATAL_ERROR "the README's quick start feeds enable on ${_qs_feed_count} lines, not on one")
endif()
string(REGEX REPLACE "\n[ ]*kyvo::vireon::unmanaged::FeedEnable\\([0-9]+\\);[^\n]*\n" "\n" _qs_unfed "${_qs_program}")

set(_qs_dir ${WORK}/quick_start)
file(MAKE_DIRECTORY ${_qs_dir})
file(WRITE ${_qs_dir}/quick_start.cpp "${_qs_program}")
file(WRITE ${_qs_dir}/quick_start_unfed.cpp "${_qs_unfed}")

# The README's build command: the flags of pkg-config's KYVO_Vireon6_Sim and an rpath to its
# library folder (a sanitized build adds its runtime). Both programs compile at once.
pkg_config_link(KYVO_Vireon6_Sim _qs_flags _qs_libdir)
execute_process(
  COMMAND ${CXX} -std=c++20 ${_san_flags} quick_start.cpp ${_qs_flags} -Wl,-rpath,${_qs_libdir} -o quick_start
  COMMAND ${CXX} -std=c++20 ${_san_flags} quick_start_unfed.cpp ${_qs_flags} -Wl,-rpath,${_qs_libdir}
    -o quick_start_unfed
  WORKING_DIRECTORY ${_qs_dir} RESULTS_VARIABLE _qs_results OUTPUT_VARIABLE _qs_out ERROR_VARIABLE _qs_err)
foreach(_r IN LISTS _qs_results)
  if(NOT _r EQUAL 0)
    message(FATAL_ERROR "the README's quick start does not compile (${_qs_results}):\n${_qs_out}\n${_qs_err}")
  endif()
endforeach()
message(STATUS "README's quick start built: ok")

# Fed: the line the README says the program prints, with the README's figures. The velocity is
# the motor's settled speed and is the same in every run. The position is how far the motor
# turned in the loop's second, which varies from run to run (about 41.2 to 42.2 rotations on an
# idle machine); on a loaded one the loop's sleeps run long, so the motor turns for longer and
# the position comes out higher (49.8 measured on two cores shared with four busy loops), and it
# has not come out lower. The loop cannot run shorter than its second, so the motor turns at most
# the velocity times what the run took beyond that second on top of the idle figure: the window
# reaches that much further above the README's figure, and no further.
set(_qs_fed_pattern
  "SetControl OK, robot enable 1, position ([0-9]+\\.[0-9][0-9]) rotations, velocity ([0-9]+\\.[0-9]) rotations per second")
# The first line the section says "the program prints" (the fed run; the unfed one says "the
# program above prints").
readme_printed_line("the README's quick start" "${_qs_section}" "the program prints" _qs_fed_line)
if(NOT _qs_fed_line MATCHES "^${_qs_fed_pattern}$")
  message(FATAL_ERROR "the README's line for the quick start is not the program's line: ${_qs_fed_line}")
endif()
set(_qs_readme_position ${CMAKE_MATCH_1})
set(_qs_readme_velocity ${CMAKE_MATCH_2})
string(TIMESTAMP _qs_start_us "%s%f" UTC)
run("README's quick start runs" DIR ${_qs_dir} COMMAND ${_qs_dir}/quick_start)
string(TIMESTAMP _qs_end_us "%s%f" UTC)
message(STATUS "${RUN_OUTPUT}")
if(NOT RUN_OUTPUT MATCHES "${_qs_fed_pattern}\n")
  message(FATAL_ERROR "the README's quick start printed something else:\n${RUN_OUTPUT}")
endif()
set(_qs_position ${CMAKE_MATCH_1})
set(_qs_velocity ${CMAKE_MATCH_2})
# math() takes whole numbers: the figures are compared in hundredths of a rotation and tenths of
# a rotation per second (as printed, the point taken out, without leading zeros).
function(_qs_whole figure out)
  string(REPLACE "." "" _digits "${figure}")
  string(REGEX REPLACE "^0+([0-9])" "\\1" _digits "${_digits}")
  set(${out} ${_digits} PARENT_SCOPE)
endfunction()
_qs_whole(${_qs_position} _qs_position_c)
_qs_whole(${_qs_readme_position} _qs_readme_position_c)
_qs_whole(${_qs_velocity} _qs_velocity_d)
_qs_whole(${_qs_readme_velocity} _qs_readme_velocity_d)
math(EXPR _qs_position_off "${_qs_position_c} - ${_qs_readme_position_c}")
math(EXPR _qs_velocity_off "${_qs_velocity_d} - ${_qs_readme_velocity_d}")
# What the run took beyond the loop's second (µs), and the hundredths of a rotation the motor
# turns at the README's velocity meanwhile.
math(EXPR _qs_over_us "${_qs_end_us} - ${_qs_start_us} - 1000000")
if(_qs_over_us LESS 0)
  set(_qs_over_us 0)
endif()
math(EXPR _qs_over_c "${_qs_readme_velocity_d} * ${_qs_over_us} / 100000")
math(EXPR _qs_above_c "300 + ${_qs_over_c}")
# Velocity within 0.1 rotations per second; position from 5 below (the motor turns once the
# enable reaches it, which a loaded machine holds back by up to some 100 ms) to 3 above, and above
# that what the run's overtime turned.
if(_qs_velocity_off LESS -1 OR _qs_velocity_off GREATER 1 OR
   _qs_position_off LESS -500 OR _qs_position_off GREATER _qs_above_c)
  message(FATAL_ERROR "the README's quick start printed other figures than the README shows:\n"
    "printed: position ${_qs_position}, velocity ${_qs_velocity}\n"
    "README:  position ${_qs_readme_position}, velocity ${_qs_readme_velocity}\n"
    "(the velocity must be within 0.1 of the README's, the position from 5 below to "
    "${_qs_above_c} hundredths above it: 3 rotations, and what the run took beyond one second, "
    "${_qs_over_us} µs, turns at the README's velocity)")
endif()

# Unfed: the same run without an error, printing the line the README gives for it, which says
# that the device was not enabled and that nothing moved.
readme_printed_line("the README's quick start without its enable feed" "${_qs_section}"
  "FeedEnable` line the program above prints" _qs_unfed_line)
if(NOT _qs_unfed_line MATCHES "robot enable 0, position 0\\.00 rotations, velocity 0\\.0 rotations per second$")
  message(FATAL_ERROR "the README's line for the program without its enable feed shows motion: ${_qs_unfed_line}")
endif()
readme_expect_printed("README's quick start without its enable feed" ${_qs_dir} ${_qs_dir}/quick_start_unfed
  "${_qs_unfed_line}")
