# Runs the signal robot in a fresh temporary directory, then lists the signal log it wrote
# ("./logs" there) with the dump tool, and checks that every user signal is there with its
# name, its units and its value. Arguments: -DROBOT=<program> -DDUMP=<dump tool>.
cmake_minimum_required(VERSION 3.25)
set(_robot_dir_prefix kyvo-signal-robot)
include(${CMAKE_CURRENT_LIST_DIR}/../support/run_robot_and_dump.cmake)

# name|type|units ("" for none)|value as the dump tool shows it
set(_signals
  "RawBytes|raw||bytes CA FE"
  "Enabled|boolean||true"
  "Ticks|integer|ticks|-42"
  "Current|float|A|2.5"
  "SupplyVoltage|double|V|"
  "Mode|string||\"auto\""
  "Switches|boolean[]||[true, false, true]"
  "Counts|integer[]|counts|[3, -4]"
  "Speeds|float[]|rps|[1.5, -0.25]"
  "Lengths|double[]|m|[0.125, 2]"
  "Modes|string[]||[\"auto\", \"teleop\"]"
  "Names|string[]||[\"left\", \"\"]"
  "RobotPose|schema-value||bytes 10 20 30"
  "ArmAngle|double||0.75")
foreach(_row IN LISTS _signals)
  string(REPLACE "|" ";" _f "${_row}")
  list(GET _f 0 _name)
  list(GET _f 1 _type)
  list(GET _f 2 _units)
  list(GET _f 3 _value)
  string(REGEX REPLACE "([][.+*?^$()])" "\\\\\\1" _type_re "${_type}")
  string(REGEX REPLACE "([][.+*?^$()])" "\\\\\\1" _value_re "${_value}")
  if(_value STREQUAL "")
    set(_value_re "[-0-9.e]+")  # what the simulated device read
  endif()
  # The name record, and the value line that carries the name.
  if(NOT _listing MATCHES "name signal=([0-9]+) type=${_type_re} \"${_name}\"\n")
    message(FATAL_ERROR "no name record of ${_name} (${_type}):\n${_listing}")
  endif()
  set(_id ${CMAKE_MATCH_1})
  if(NOT _listing MATCHES "value signal=${_id} type=${_type_re} name=\"${_name}\" t=\\+[0-9]+\\.[0-9]+ len=[0-9]+ ${_value_re}")
    message(FATAL_ERROR "no value '${_value}' of ${_name} (${_type}):\n${_listing}")
  endif()
  if(NOT _units STREQUAL "")
    if(NOT _listing MATCHES "units signal=${_id} type=${_type_re} \"${_units}\"\n")
      message(FATAL_ERROR "no units '${_units}' of ${_name}:\n${_listing}")
    endif()
  elseif(_listing MATCHES "units signal=${_id} type=${_type_re} \"[^\"]+\"\n")
    message(FATAL_ERROR "${_name} carries units:\n${_listing}")
  endif()
endforeach()
# The schema itself, under its name and linked kind.
if(NOT _listing MATCHES "value schema=[0-9]+ type=schema name=\"Pose2d\" t=[^\n]* bytes 78 3A 66 36 34 3B 79 3A 66 36 34\n")
  message(FATAL_ERROR "the schema Pose2d is not in the log:\n${_listing}")
endif()
message("every user signal reads back with its name, units and value")
