# Runs the simulation robot program in a fresh temporary directory, then reads the signal log
# it wrote ("./logs" there) with the dump tool. Arguments: -DROBOT=<program> -DDUMP=<dump tool>.
set(_robot_dir_prefix kyvo-sim-robot)
include(${CMAKE_CURRENT_LIST_DIR}/../support/run_robot_and_dump.cmake)
foreach(_expected "adapter \"Simulation\"" " frame id=" "name=\"RobotChecksFailed\"")
  string(FIND "${_listing}" "${_expected}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "the log's listing lacks '${_expected}':\n${_listing}")
  endif()
endforeach()
message("the robot program's signal log reads back")
