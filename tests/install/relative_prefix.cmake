# `./kyvo.sh install PREFIX` with a relative PREFIX installs where the caller stands, not inside
# the checkout the script moves to. Runs a copy of the script in a scratch checkout with
# stand-ins for the package query and for cmake, which record what they are asked.
#   KYVO_SH WORK
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
set(_checkout ${WORK}/checkout)
set(_bin ${WORK}/bin)
set(_caller ${WORK}/caller)
file(MAKE_DIRECTORY ${_checkout}/build/kyvo_install ${_bin} ${_caller})
file(COPY ${KYVO_SH} DESTINATION ${_checkout})
file(WRITE ${_checkout}/build/kyvo_install/libraries.txt "KYVO_Vireon6\n")
file(WRITE ${_bin}/dpkg-query "#!/bin/sh\necho 'install ok installed'\n")
file(WRITE ${_bin}/cmake "#!/bin/sh\necho \"$*\" >> '${WORK}/cmake.log'\n")
file(CHMOD ${_bin}/dpkg-query ${_bin}/cmake PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

foreach(_row "rel/prefix;${_caller}/rel/prefix" "${WORK}/abs;${WORK}/abs")
  list(GET _row 0 _given)
  list(GET _row 1 _expected)
  file(REMOVE ${WORK}/cmake.log)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${_bin}:$ENV{PATH}" ${_checkout}/kyvo.sh install ${_given}
    WORKING_DIRECTORY ${_caller} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "kyvo.sh install ${_given} failed (${_rc}):\n${_out}\n${_err}")
  endif()
  file(STRINGS ${WORK}/cmake.log _calls REGEX "^--install ")
  if(NOT _calls STREQUAL "--install build --prefix ${_expected}")
    message(FATAL_ERROR "kyvo.sh install ${_given} from ${_caller}: expected the prefix ${_expected}, got:\n${_calls}")
  endif()
endforeach()
message(STATUS "relative and absolute prefixes: ok")
