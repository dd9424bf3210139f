# Runs an example program and checks what it prints (standard output and error merged in the
# order written).
#   -DPROGRAM=<program> [-DARGS=<arguments, ;-separated>] -DEXPECT=<regular expressions, ;-separated>
#   [-DQUIET_UNTIL=<regular expression>]
# Fails when the program exits with another status than 0, when an expression of EXPECT matches
# no line of its output, or when the output holds a failed check or an error report of a signal
# that was stale or not received. With QUIET_UNTIL those reports count only up to the first line
# that matches it: a loop that waits on simulated devices with a deadline of a few milliseconds
# may find a late frame while the machine is loaded, but the start of a program that waits for
# its signals before it reads them is quiet.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE _rc OUTPUT_VARIABLE _all ERROR_VARIABLE _all)
message("${_all}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${ARGS} exited with ${_rc}")
endif()
string(REPLACE ";" "\\;" _lines "${_all}")
string(REPLACE "\n" ";" _lines "${_lines}")
foreach(_expected IN LISTS EXPECT)
  set(_found FALSE)
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "${_expected}")
      set(_found TRUE)
      break()
    endif()
  endforeach()
  if(NOT _found)
    message(FATAL_ERROR "no line of the output matches '${_expected}'")
  endif()
endforeach()
set(_checked "${_all}")
if(QUIET_UNTIL)
  set(_checked "")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "${QUIET_UNTIL}")
      break()
    endif()
    string(APPEND _checked "${_line}\n")
  endforeach()
endif()
if(_all MATCHES "FAILED")
  message(FATAL_ERROR "a check of the program failed")
endif()
foreach(_forbidden "[Ss]tale" "not received")
  if(_checked MATCHES "${_forbidden}")
    message(FATAL_ERROR "the output holds '${_forbidden}'")
  endif()
endforeach()
