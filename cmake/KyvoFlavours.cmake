# One function builds the tools library in one flavour. Every flavour is built from the same
# sources; a flavour only adds its own folder (tools/sim for the simulation build) and a
# compile definition that the few flavour-dependent spots test.
#
#   kyvo_tools_<flavour>_core  static library (PIC) with all the code but the load-time
#                              services; unit tests link this one.
#   <shared name>              the deliverable shared library: core + load-time services.

set(KYVO_TOOLS_DIRS
  ${PROJECT_SOURCE_DIR}/tools/platform
  ${PROJECT_SOURCE_DIR}/tools/capi
  ${PROJECT_SOURCE_DIR}/tools/log
  ${PROJECT_SOURCE_DIR}/tools/diagnostics
  ${PROJECT_SOURCE_DIR}/vireon_protocol/src
  ${PROJECT_SOURCE_DIR}/tools/jni)

# The Java natives (tools/jni, and the swerve natives in api/swerve) need only jni.h, the
# swerve natives also jvmti.h (for the virtual machine's death event), and the platform part
# they include, of the JDK whose javac the build uses for the Java test classes.
find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
get_filename_component(_kyvo_javac ${Java_JAVAC_EXECUTABLE} REALPATH)
get_filename_component(_kyvo_jdk ${_kyvo_javac} DIRECTORY)
get_filename_component(_kyvo_jdk ${_kyvo_jdk} DIRECTORY)
find_path(KYVO_JNI_INCLUDE_DIR jni.h HINTS ${_kyvo_jdk}/include NO_DEFAULT_PATH)
if(NOT KYVO_JNI_INCLUDE_DIR)
  message(FATAL_ERROR "jni.h not found under ${_kyvo_jdk}/include")
endif()
set(KYVO_JNI_INCLUDE_DIRS ${KYVO_JNI_INCLUDE_DIR} ${KYVO_JNI_INCLUDE_DIR}/linux)

function(kyvo_collect_sources out)
  set(_all)
  foreach(_d IN LISTS ARGN)
    file(GLOB_RECURSE _src CONFIGURE_DEPENDS ${_d}/*.cpp)
    list(APPEND _all ${_src})
  endforeach()
  # Load-time services live only in the shared library, never in the unit-test core.
  list(FILTER _all EXCLUDE REGEX "/lifecycle/")
  set(${out} ${_all} PARENT_SCOPE)
endfunction()

# Whether a file names a flavour macro or includes one of the given headers (paths as they are
# written in include directives, relative to tools/ or vireon_protocol/include/).
function(kyvo_names_flavour file headers out)
  file(STRINGS ${file} _lines REGEX "KYVO_FLAVOUR_|#include \"")
  set(_hit FALSE)
  foreach(_l IN LISTS _lines)
    if(_l MATCHES "KYVO_FLAVOUR_")
      set(_hit TRUE)
      break()
    endif()
    if(_l MATCHES "#include \"([^\"]+)\"")
      if(CMAKE_MATCH_1 IN_LIST headers)
        set(_hit TRUE)
        break()
      endif()
    endif()
  endforeach()
  set(${out} ${_hit} PARENT_SCOPE)
endfunction()

# The tools headers whose contents depend on the flavour: those that name a flavour macro, and
# those that include such a header, to a fixed point.
function(kyvo_flavoured_headers out)
  set(_all)
  foreach(_root ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR}/vireon_protocol/include)
    file(GLOB_RECURSE _h RELATIVE ${_root} CONFIGURE_DEPENDS ${_root}/*.h)
    foreach(_rel IN LISTS _h)
      list(APPEND _all "${_root}|${_rel}")
    endforeach()
  endforeach()
  set(_found)
  set(_changed TRUE)
  while(_changed)
    set(_changed FALSE)
    foreach(_entry IN LISTS _all)
      string(REPLACE "|" ";" _parts "${_entry}")
      list(GET _parts 0 _root)
      list(GET _parts 1 _rel)
      if(_rel IN_LIST _found)
        continue()
      endif()
      kyvo_names_flavour(${_root}/${_rel} "${_found}" _hit)
      if(_hit)
        list(APPEND _found ${_rel})
        set(_changed TRUE)
      endif()
    endforeach()
  endwhile()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# Most sources test no flavour and compile to the same objects in both: they are compiled
# once, into an object library that both cores take in whole. A source that names a flavour
# macro, or includes (directly or through other headers) a header that does, is compiled per
# flavour. The shared objects see the flavour macros poisoned, so a
# shared header or source that starts testing a flavour fails to compile instead of building
# one flavour's behaviour into both (re-running cmake moves such a source to the flavours).
function(kyvo_add_shared_tools_objects)
  if(TARGET kyvo_tools_shared_objects)
    return()
  endif()
  kyvo_collect_sources(_src ${KYVO_TOOLS_DIRS})
  kyvo_flavoured_headers(_flavoured_headers)
  set(_shared)
  set(_flavoured)
  foreach(_f IN LISTS _src)
    kyvo_names_flavour(${_f} "${_flavoured_headers}" _hits)
    if(_hits)
      list(APPEND _flavoured ${_f})
    else()
      list(APPEND _shared ${_f})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY KYVO_TOOLS_FLAVOURED_SOURCES ${_flavoured})
  add_library(kyvo_tools_shared_objects OBJECT ${_shared})
  target_include_directories(kyvo_tools_shared_objects PUBLIC
    ${PROJECT_SOURCE_DIR}/tools
    ${PROJECT_SOURCE_DIR}/vireon_protocol/include)
  target_include_directories(kyvo_tools_shared_objects SYSTEM PUBLIC ${KYVO_JNI_INCLUDE_DIRS})
  # kyvo_api_device_headers (api/CMakeLists.txt): the C header of the control-request exports,
  # capi/control_exports.h, is written at build time from the request table with the API's headers.
  target_link_libraries(kyvo_tools_shared_objects PUBLIC Threads::Threads nlohmann_json::nlohmann_json
    kyvo_api_device_headers)
  target_compile_options(kyvo_tools_shared_objects PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>
    -include ${PROJECT_SOURCE_DIR}/cmake/no_flavour.h)
endfunction()

function(kyvo_add_tools_flavour flavour shared_name)
  kyvo_add_shared_tools_objects()
  get_property(_src GLOBAL PROPERTY KYVO_TOOLS_FLAVOURED_SOURCES)
  if(flavour STREQUAL "sim")
    kyvo_collect_sources(_sim ${PROJECT_SOURCE_DIR}/tools/sim)
    list(APPEND _src ${_sim})
  endif()
  set(core kyvo_tools_${flavour}_core)
  add_library(${core} STATIC ${_src} $<TARGET_OBJECTS:kyvo_tools_shared_objects>)
  target_include_directories(${core} PUBLIC
    ${PROJECT_SOURCE_DIR}/tools
    ${PROJECT_SOURCE_DIR}/vireon_protocol/include)
  string(TOUPPER ${flavour} _F)
  target_compile_definitions(${core} PUBLIC KYVO_FLAVOUR_${_F}=1)
  target_include_directories(${core} SYSTEM PUBLIC ${KYVO_JNI_INCLUDE_DIRS})
  target_link_libraries(${core} PUBLIC Threads::Threads nlohmann_json::nlohmann_json ${CMAKE_DL_LIBS}
    kyvo_api_device_headers)
  # Unique global symbols would pin the shared library in memory, so unloading it would
  # not run its exit hook.
  target_compile_options(${core} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)

  file(GLOB_RECURSE _life CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*/lifecycle/*.cpp)
  add_library(${shared_name} SHARED ${_life})
  target_link_libraries(${shared_name} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${core}>")
  target_include_directories(${shared_name} INTERFACE
    ${PROJECT_SOURCE_DIR}/tools
    ${PROJECT_SOURCE_DIR}/vireon_protocol/include)
  target_compile_definitions(${shared_name} INTERFACE KYVO_FLAVOUR_${_F}=1)
  target_link_libraries(${shared_name} PUBLIC Threads::Threads kyvo_api_device_headers)
  set_target_properties(${shared_name} PROPERTIES OUTPUT_NAME ${shared_name})
endfunction()
