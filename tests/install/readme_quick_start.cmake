# A step of install_consumer.cmake (included after the kit is installed into ${P}): the
# README's quick start, taken from README.md itself so that the two cannot drift apart, is
# built against the installed prefix through pkg-config as the README builds it and run on the
# simulation build. The same program without its enable feed must show what the README says
# such a program shows: no error, robot enable 0 and no motion.
#   Uses: README P WORK CXX, _san_flags and run() of install_consumer.cmake.

file(READ ${README} _readme)
string(FIND "${_readme}" "\n## Quick start" _qs_at)
if(_qs_at EQUAL -1)
  message(FATAL_ERROR "README.md has no \"## Quick start\" section")
endif()
string(SUBSTRING "${_readme}" ${_qs_at} -1 _qs_section)
# The section's first C++ block.
string(FIND "${_qs_section}" "\n```cpp\n" _qs_begin)
if(_qs_begin EQUAL -1)
  message(FATAL_ERROR "the README's quick start has no C++ block")
endif()
math(EXPR _qs_begin "${_qs_begin} + 8")
string(SUBSTRING "${_qs_section}" ${_qs_begin} -1 _qs_program)
string(FIND "${_qs_program}" "\n```" _qs_end)
string(SUBSTRING "${_qs_program}" 0 ${_qs_end} _qs_program)
string(APPEND _qs_program "\n")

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
set(ENV{PKG_CONFIG_PATH} ${P}/lib/pkgconfig)
run("pkg-config" COMMAND pkg-config --cflags --libs KYVO_Vireon6_Sim)
string(STRIP "${RUN_OUTPUT}" _qs_flags)
separate_arguments(_qs_flags UNIX_COMMAND "${_qs_flags}")
run("pkg-config" COMMAND pkg-config --variable=libdir KYVO_Vireon6_Sim)
string(STRIP "${RUN_OUTPUT}" _qs_libdir)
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

# Fed: no error, the device enabled and the motor turning forward.
run("README's quick start runs" DIR ${_qs_dir} COMMAND ${_qs_dir}/quick_start)
message(STATUS "${RUN_OUTPUT}")
if(NOT RUN_OUTPUT MATCHES
   "SetControl OK, robot enable 1, position ([0-9.]+) rotations, velocity ([0-9.]+) rotations per second\n")
  message(FATAL_ERROR "the README's quick start printed something else:\n${RUN_OUTPUT}")
endif()
if(NOT CMAKE_MATCH_1 GREATER 1 OR NOT CMAKE_MATCH_2 GREATER 1)
  message(FATAL_ERROR "the README's quick start did not move the motor:\n${RUN_OUTPUT}")
endif()

# Unfed: the same run without an error, printing the line the README gives for it, which says
# that the device was not enabled and that nothing moved.
if(NOT _qs_section MATCHES "FeedEnable`[ \n]+line[ \n]+the[ \n]+program[ \n]+above[ \n]+prints\n\n```text\n([^\n]*)\n```")
  message(FATAL_ERROR "the README's quick start does not say what the program prints without its enable feed")
endif()
set(_qs_unfed_line "${CMAKE_MATCH_1}")
if(NOT _qs_unfed_line MATCHES "robot enable 0, position 0\\.00 rotations, velocity 0\\.0 rotations per second$")
  message(FATAL_ERROR "the README's line for the program without its enable feed shows motion: ${_qs_unfed_line}")
endif()
run("README's quick start without its enable feed runs" DIR ${_qs_dir} COMMAND ${_qs_dir}/quick_start_unfed)
message(STATUS "${RUN_OUTPUT}")
string(FIND "${RUN_OUTPUT}" "${_qs_unfed_line}\n" _qs_found)
if(_qs_found EQUAL -1)
  message(FATAL_ERROR "the README's quick start without its enable feed printed something else than\n"
    "${_qs_unfed_line}\n:\n${RUN_OUTPUT}")
endif()
