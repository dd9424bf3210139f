# The README's command that builds and runs geared_arm (which neither `./kyvo.sh run` nor
# `install` builds) names the build's target and the file the build writes for it.
#   -DREADME=<README.md> -DBINARY=<build folder> -DPROGRAM=<geared_arm as built>
cmake_minimum_required(VERSION 3.25)
file(READ ${README} _readme)
string(REPLACE "\n" " " _readme "${_readme}")
if(NOT _readme MATCHES "`cmake --build build --target ([a-z_]+) && \\./build/([^` ]+)`")
  message(FATAL_ERROR "the README gives no command that builds and runs geared_arm")
endif()
set(_target "${CMAKE_MATCH_1}")
set(_path "${CMAKE_MATCH_2}")
file(RELATIVE_PATH _built ${BINARY} ${PROGRAM})
if(NOT _target STREQUAL "geared_arm" OR NOT _path STREQUAL _built)
  message(FATAL_ERROR "the README builds --target ${_target} and runs ./build/${_path}; "
    "the build makes geared_arm as ./build/${_built}")
endif()
message(STATUS "the README builds geared_arm as ./build/${_built}")
