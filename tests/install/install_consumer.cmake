# Installs the kit into a temporary prefix and uses it as a robot program outside the tree
# would (see tests/install/CMakeLists.txt). Fails at the first step that does not work.
#   BUILD KYVO_SH WORK LISTS ROBOT_SOURCE C_ROBOT CC CXX SANITIZE DEVICE_HEADERS_CHECK README IMU_YAW
#   NAMED_PARAMETERS REPLAY_TOOLS REPLAY_ROBOT
cmake_minimum_required(VERSION 3.25)

function(run what)
  cmake_parse_arguments(R "" "DIR" "COMMAND" ${ARGN})
  if(NOT R_DIR)
    set(R_DIR ${WORK})
  endif()
  execute_process(COMMAND ${R_COMMAND} WORKING_DIRECTORY ${R_DIR}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    list(JOIN R_COMMAND " " _cmd)
    message(FATAL_ERROR "${what} failed (${_rc}):\n${_cmd}\n${_out}\n${_err}")
  endif()
  message(STATUS "${what}: ok")
  set(RUN_OUTPUT "${_out}" PARENT_SCOPE)
endfunction()

# pkg_config_link(<module> <flags-var> <libdir-var>): what a program of the installed prefix
# builds with: pkg-config's compile and link flags of <module> (a list) and its library folder
# (for the rpath).
function(pkg_config_link module flags_var libdir_var)
  set(ENV{PKG_CONFIG_PATH} ${P}/lib/pkgconfig)
  run("pkg-config" COMMAND pkg-config --cflags --libs ${module})
  string(STRIP "${RUN_OUTPUT}" _flags)
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  run("pkg-config" COMMAND pkg-config --variable=libdir ${module})
  string(STRIP "${RUN_OUTPUT}" _libdir)
  set(${flags_var} "${_flags}" PARENT_SCOPE)
  set(${libdir_var} "${_libdir}" PARENT_SCOPE)
endfunction()

# Flags of a sanitized build: the programs must carry the same runtime as the libraries.
set(_san_flags)
if(SANITIZE)
  string(REPLACE "," ";" _sans "${SANITIZE}")
  foreach(_s IN LISTS _sans)
    list(APPEND _san_flags -fsanitize=${_s})
    if(_s STREQUAL "undefined")
      list(APPEND _san_flags -fsanitize=float-cast-overflow)
    endif()
  endforeach()
  list(APPEND _san_flags -fno-omit-frame-pointer)
endif()
list(JOIN _san_flags " " _san_string)
# A C program linked by clang takes the sanitizers' C runtime only; the kit's libraries are C++,
# and the C++ runtime's checks need the C++ library.
set(_c_san_flags ${_san_flags})
if(_san_flags AND CC MATCHES "clang")
  list(APPEND _c_san_flags -fsanitize-link-c++-runtime -lstdc++)
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(P ${WORK}/prefix)

# 1. Install: as the README says, or the build at hand.
if(KYVO_SH)
  run("./kyvo.sh install" COMMAND ${KYVO_SH} install ${P})
else()
  run("install" COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${P})
endif()
foreach(_tool yarl_dump)
  if(NOT EXISTS ${P}/bin/${_tool})
    message(FATAL_ERROR "${_tool} is not installed in ${P}/bin")
  endif()
endforeach()

# 2. Every library and plug-in: libX.so -> libX.so.<major> (the soname) -> the file.
file(STRINGS ${LISTS}/libraries.txt _libraries)
foreach(_lib IN LISTS _libraries)
  set(_dev ${P}/lib/lib${_lib}.so)
  if(NOT IS_SYMLINK ${_dev})
    message(FATAL_ERROR "${_dev} is not a link to a versioned library")
  endif()
  file(READ_SYMLINK ${_dev} _soname)
  if(NOT _soname MATCHES "^lib${_lib}\\.so\\.[0-9]+$" OR NOT IS_SYMLINK ${P}/lib/${_soname})
    message(FATAL_ERROR "${_dev} links to ${_soname}, not to the soname link")
  endif()
  run("soname of ${_lib}" COMMAND readelf -d ${P}/lib/${_soname})
  if(NOT RUN_OUTPUT MATCHES "SONAME\\)[^\n]*\\[${_soname}\\]")
    message(FATAL_ERROR "lib${_lib}.so carries no soname ${_soname}:\n${RUN_OUTPUT}")
  endif()
endforeach()

# 3. The installed headers with nothing but the prefix (through pkg-config) and the Debian
#    packages: the C export headers compiled together as C11; every header preprocessed as
#    C++20, which finds every include (the in-tree build compiles them all already).
set(ENV{PKG_CONFIG_PATH} ${P}/lib/pkgconfig)
run("pkg-config" COMMAND pkg-config --cflags KYVO_VireonTools_Sim)
string(STRIP "${RUN_OUTPUT}" _c_cflags)
separate_arguments(_c_cflags UNIX_COMMAND "${_c_cflags}")
run("pkg-config" COMMAND pkg-config --cflags KYVO_Vireon6_Sim)
string(STRIP "${RUN_OUTPUT}" _cxx_cflags)
separate_arguments(_cxx_cflags UNIX_COMMAND "${_cxx_cflags}")

file(STRINGS ${LISTS}/c_headers.txt _c_headers)
set(_c_unit "")
foreach(_h IN LISTS _c_headers)
  string(APPEND _c_unit "#include \"${_h}\"\n")
endforeach()
file(WRITE ${WORK}/c_headers.c "${_c_unit}int kyvo_c_headers_unit;\n")
run("C export headers as C11" COMMAND ${CC} -std=c11 -Wall -Wextra -Werror -Wstrict-prototypes
  ${_c_cflags} -c c_headers.c -o c_headers.o)

# Control requests from C, every argument a variable named after the parameter it is passed as
# (tests/standins_sim/named_parameters.c, whose test reads each field on the stand-in devices):
# the installed control-export header alone declares them, by those names and in that order.
run("C control requests by the header's parameter names" COMMAND ${CC} -std=c11 -Wall -Wextra -Werror
  -pedantic-errors ${_c_cflags} -c ${NAMED_PARAMETERS} -o named_parameters.o)
file(READ ${P}/include/KYVO_Vireon6/capi/control_exports.h _exports)
include(${CMAKE_CURRENT_LIST_DIR}/../docs/text_span.cmake)
text_span("${_exports}" "int32_t c_kyvo_vireon6_RequestControlDutyCycleOut(" ");"
  "the installed capi/control_exports.h" _duty)
string(REGEX REPLACE "/[*][^*]*[*]+([^/*][^*]*[*]+)*/" "" _duty "${_duty}")
string(REGEX REPLACE "[ 
]+" " " _duty "${_duty}")
string(CONCAT _duty_expected "int32_t c_kyvo_vireon6_RequestControlDutyCycleOut( const char* network, "
  "uint32_t deviceHash, bool EnableFOC, bool OverrideBrakeDurNeutral, bool LimitForwardMotion, "
  "bool LimitReverseMotion, bool IgnoreHardwareLimits, bool IgnoreSoftwareLimits, double UpdateFreqHz, "
  "double Output, bool UseTimesync")
if(NOT _duty STREQUAL _duty_expected)
  message(FATAL_ERROR "the installed DutyCycleOut export is not declared with its parameters named in their order:
${_duty}")
endif()
message(STATUS "DutyCycleOut's parameters named in the installed header: ok")

file(GLOB_RECURSE _all_headers RELATIVE ${P}/include/KYVO_Vireon6 ${P}/include/KYVO_Vireon6/*.h)
set(_cxx_unit "")
foreach(_h IN LISTS _all_headers)
  string(APPEND _cxx_unit "#include \"${_h}\"\n")
endforeach()
file(WRITE ${WORK}/all_headers.cpp "${_cxx_unit}int kyvo_cxx_headers_unit;\n")
run("every header found as C++20" COMMAND ${CXX} -std=c++20 ${_cxx_cflags} -E all_headers.cpp -o all_headers.ii)
# The device class headers as a reader finds them: every operation of a device class declared
# by name, each under its one-line comment.
run("device class headers" COMMAND ${DEVICE_HEADERS_CHECK} ${P}/include/KYVO_Vireon6)

# 4. The main C program through pkg-config, on the simulation build (it writes ./logs).
pkg_config_link(KYVO_VireonTools_Sim _c_flags _libdir)
# The C calls the README tells a robot program to make, declared by the installed headers
# and exported by the simulation build (the port before the start time, which keeps the
# server closed).
file(WRITE ${WORK}/readme_calls.c "${_c_unit}int main(void) {
  c_Vireon_Diagnostics_Create_On_Port(1251);
  c_Vireon_Diagnostics_SetSecondsToStart(-1.0);
  c_Vireon_Diagnostics_EnableEarlyShutdown();
  return c_kyvo_vireon6_is_simulation() ? 0 : 1;
}
")
run("README's C calls declared and linked" COMMAND ${CC} -std=c11 -Wall -Wextra -Werror ${_c_san_flags}
  readme_calls.c ${_c_flags} -o readme_calls)
run("C robot program built through pkg-config" COMMAND ${CC} ${_c_san_flags} ${C_ROBOT} ${_c_flags} -lm
  -Wl,-rpath,${_libdir} -o sim_robot_c)
file(MAKE_DIRECTORY ${WORK}/c_run)

# 4b. The headers written from the request, configuration and model tables (readable_headers.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/readable_headers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/readme_block.cmake)
# 4c. The README's C program (readme_c_program.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/readme_c_program.cmake)

# 5. The C++ robot program with find_package, on the simulation build, configured as the
#    README's command does (a sanitized build adds its runtime).
set(_robot_flags)
if(_san_string)
  set(_robot_flags -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${_san_string}"
    "-DCMAKE_EXE_LINKER_FLAGS=${_san_string}")
endif()
run("robot program configured with find_package" COMMAND ${CMAKE_COMMAND} -S ${ROBOT_SOURCE} -B ${WORK}/robot
  -G Ninja -DCMAKE_PREFIX_PATH=${P} -DROBOT_SIM=ON ${_robot_flags})

# The C program spends its run waiting on its simulated devices in real time: it runs while the
# C++ program compiles. The two start together (execute_process runs its commands at once);
# the C program writes to a file of its own, never to the compiler's input.
execute_process(
  COMMAND sh -c "cd \"$1\" && exec \"$2\" >c_run.log 2>&1" sh ${WORK}/c_run ${WORK}/sim_robot_c
  COMMAND ${CMAKE_COMMAND} --build ${WORK}/robot
  WORKING_DIRECTORY ${WORK} RESULTS_VARIABLE _results OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
list(GET _results 0 _c_run)
list(GET _results 1 _cxx_build)
if(NOT _c_run EQUAL 0)
  file(READ ${WORK}/c_run/c_run.log _c_log)
  message(FATAL_ERROR "C robot program runs failed (${_c_run}):\n${WORK}/sim_robot_c\n${_c_log}")
endif()
message(STATUS "C robot program runs: ok")
if(NOT _cxx_build EQUAL 0)
  message(FATAL_ERROR "robot program built failed (${_cxx_build}):\n${CMAKE_COMMAND} --build ${WORK}/robot\n${_out}\n${_err}")
endif()
message(STATUS "robot program built: ok")
run("robot program runs" DIR ${WORK}/robot COMMAND ${WORK}/robot/robot)
message(STATUS "${RUN_OUTPUT}")
if(NOT RUN_OUTPUT MATCHES "connected 1, duty cycle 0\\.5 sent \\(status 0\\)" OR
   NOT RUN_OUTPUT MATCHES "supply 12\\.[0-9]+ V")
  message(FATAL_ERROR "the robot program printed something else:\n${RUN_OUTPUT}")
endif()
# The installed yarl_dump reads the log the C program wrote.
file(GLOB_RECURSE _c_logs ${WORK}/c_run/logs/*.yarl)
run("installed yarl_dump reads the C program's log" COMMAND ${P}/bin/yarl_dump ${_c_logs})

# 6. The README's quick start, fed and unfed (readme_quick_start.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/readme_quick_start.cmake)

# 7. A program on the replay module, with the replay tools library beside the kit (replay_module.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/replay_module.cmake)

file(REMOVE_RECURSE ${WORK})
