# Included by the -P scripts of tests that run a robot program and read back its signal log:
# runs ROBOT in a fresh temporary directory (its "./logs" goes there), lists the one ".yarl"
# file it wrote with DUMP into _listing, removes the directory, and fails unless the program
# exited with 0, wrote exactly one log and the dump tool read it to its end code.
# Input: ROBOT, DUMP, and _robot_dir_prefix (the temporary directory's name prefix).
if(DEFINED ENV{TMPDIR})
  set(_tmp "$ENV{TMPDIR}")
else()
  set(_tmp "/tmp")
endif()
string(RANDOM LENGTH 12 _suffix)
set(_work "${_tmp}/${_robot_dir_prefix}-${_suffix}")
file(MAKE_DIRECTORY "${_work}")

execute_process(COMMAND "${ROBOT}" WORKING_DIRECTORY "${_work}" RESULT_VARIABLE _rc OUTPUT_VARIABLE _out
                ERROR_VARIABLE _err)
message("${_out}")
file(GLOB_RECURSE _logs "${_work}/logs/*.yarl")
list(LENGTH _logs _count)
set(_listing "")
set(_dump_rc "not run")
if(_count EQUAL 1)
  execute_process(COMMAND "${DUMP}" ${_logs} RESULT_VARIABLE _dump_rc OUTPUT_VARIABLE _listing)
endif()
file(REMOVE_RECURSE "${_work}")

if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the robot program failed (${_rc}):\n${_out}\n${_err}")
endif()
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "expected one signal-log file, found ${_count}: ${_logs}")
endif()
if(NOT _dump_rc EQUAL 0)
  message(FATAL_ERROR "the dump tool did not read the log to its end (${_dump_rc}):\n${_listing}")
endif()
