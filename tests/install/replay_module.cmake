# A step of install_consumer.cmake (included after the kit is installed into ${P}): a program of
# the replay build, which calls the tools library as well as the device interface library
# (replay_robot/), links against the replay module through pkg-config and through the CMake
# package, and runs. The replay build of the tools library comes from outside the kit: the
# build's stand-in of it is installed beside the kit's libraries, as a robot's machine has it.
#   Uses: P WORK CXX REPLAY_TOOLS REPLAY_ROBOT, _san_flags, _robot_flags, run() and pkg_config_link()
#   of install_consumer.cmake.

file(COPY ${REPLAY_TOOLS} DESTINATION ${P}/lib FOLLOW_SYMLINK_CHAIN)
set(_rp_dir ${WORK}/replay)
file(MAKE_DIRECTORY ${_rp_dir})
set(_rp_printed "replay build 1, logger stop OK\n")

# Through pkg-config, as the README builds its programs.
pkg_config_link(KYVO_Vireon6_Replay _rp_flags _rp_libdir)
run("replay program built through pkg-config" DIR ${_rp_dir} COMMAND ${CXX} -std=c++20 ${_san_flags}
  ${REPLAY_ROBOT}/replay_robot.cpp ${_rp_flags} -Wl,-rpath,${_rp_libdir} -o replay_robot)
run("replay program built through pkg-config runs" DIR ${_rp_dir} COMMAND ${_rp_dir}/replay_robot)
if(NOT RUN_OUTPUT MATCHES "${_rp_printed}")
  message(FATAL_ERROR "the replay program printed something else:\n${RUN_OUTPUT}")
endif()

# Through the CMake package's imported target.
run("replay program configured with find_package" COMMAND ${CMAKE_COMMAND} -S ${REPLAY_ROBOT} -B ${_rp_dir}/cmake
  -G Ninja -DCMAKE_PREFIX_PATH=${P} ${_robot_flags})
run("replay program built with KYVO::Vireon6_Replay" COMMAND ${CMAKE_COMMAND} --build ${_rp_dir}/cmake)
run("replay program built with KYVO::Vireon6_Replay runs" DIR ${_rp_dir} COMMAND ${_rp_dir}/cmake/replay_robot)
if(NOT RUN_OUTPUT MATCHES "${_rp_printed}")
  message(FATAL_ERROR "the replay program printed something else:\n${RUN_OUTPUT}")
endif()
