# Installing the kit the way robot programs consume it: `cmake --install build --prefix P`
# puts the shared libraries (versioned sonames) in P/lib, the public headers in
# P/include/KYVO_Vireon6, a CMake package in P/lib/cmake/KYVO_Vireon6 (imported targets
# KYVO::<library without its KYVO_ prefix>, e.g. KYVO::Vireon6_Sim) and one pkg-config file
# per library in P/lib/pkgconfig. The installed tree is relocatable: the package and the
# pkg-config files find the prefix from where they sit.
#
# Included once, at the end of the top CMakeLists.txt, when every target exists. Targets are
# installed by name; a name whose target does not exist (not built yet, or not in this
# configuration) is skipped, so a new deliverable is installed by adding its name here.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Libraries a robot program links; each gets an imported target and a pkg-config file.
set(KYVO_INSTALL_LIBRARIES
  KYVO_VireonTools
  KYVO_VireonTools_Sim
  KYVO_Vireon6
  KYVO_Vireon6_Sim
  KYVO_Vireon6_Replay)
# Libraries from outside the kit that a kit library links: the build makes a stand-in of each,
# which is not installed. The package and the pkg-config file name them, and a program links
# the one installed on its machine, beside the kit's libraries or on the linker's path.
set(KYVO_OUTSIDE_LIBRARIES
  KYVO_VireonTools_Replay)
# Device-model plug-ins: installed next to the simulation build that links them.
set(KYVO_INSTALL_PLUGINS
  KYVO_SimStandins
  KYVO_SimFerrikB
  KYVO_SimGandelB
  KYVO_SimOstrelIMU)

# What pkg-config and the package say about each library.
set(_kyvo_description_KYVO_VireonTools "KYVO Vireon tools library (C exports), hardware build")
set(_kyvo_description_KYVO_VireonTools_Sim "KYVO Vireon tools library (C exports), simulation build")
set(_kyvo_description_KYVO_Vireon6 "KYVO Vireon device interface library (C++20), hardware build")
set(_kyvo_description_KYVO_Vireon6_Sim "KYVO Vireon device interface library (C++20), simulation build")
set(_kyvo_description_KYVO_Vireon6_Replay "KYVO Vireon device interface library (C++20), replay build")

# Interface dependencies from outside the kit: how the package finds each, and the
# pkg-config module that gives its flags (none for a header in the default include path).
set(_kyvo_find_Threads::Threads "Threads")
set(_kyvo_find_units::units "units")
set(_kyvo_find_Eigen3::Eigen "Eigen3 NO_MODULE")
set(_kyvo_find_nlohmann_json::nlohmann_json "nlohmann_json")
set(_kyvo_pkg_Eigen3::Eigen "eigen3")
set(_kyvo_pkg_nlohmann_json::nlohmann_json "nlohmann_json")

set(KYVO_INSTALL_INCLUDE_SUBDIR KYVO_Vireon6)
set(KYVO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KYVO_Vireon6)
set(KYVO_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Roots of the include paths, in the order the build searches them; the installed headers
# keep their path below their root, so every include directive resolves as in the build.
set(KYVO_PUBLIC_HEADER_ROOTS
  ${PROJECT_SOURCE_DIR}/tools
  ${PROJECT_SOURCE_DIR}/vireon_protocol/include
  ${PROJECT_SOURCE_DIR}/api
  ${KYVO_GENERATED_API_DIR})
# The device class headers are written at build time (api/CMakeLists.txt), so a first
# configuration finds none: each stands for its name, and its template (api/<name>.in), which
# holds the same includes, is read in its place.

# Headers that declare C exports, read by C programs too (C11): the list that
# tests/c_headers compiles, each on its own, as C11 and as C++.
file(READ ${PROJECT_SOURCE_DIR}/tests/c_headers/CMakeLists.txt _kyvo_c_headers_file)
if(NOT _kyvo_c_headers_file MATCHES "set\\(_c_export_headers([^)]*)\\)")
  message(FATAL_ERROR "tests/c_headers/CMakeLists.txt holds no list _c_export_headers")
endif()
string(REGEX REPLACE "#[^\n]*" "" _kyvo_c_headers_file "${CMAKE_MATCH_1}")
string(REGEX REPLACE "[ \t\r\n]+" ";" KYVO_PUBLIC_C_HEADERS "${_kyvo_c_headers_file}")
list(FILTER KYVO_PUBLIC_C_HEADERS EXCLUDE REGEX "^$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/c_headers/CMakeLists.txt)

# Headers of the device interface library that only its tests use.
set(KYVO_PRIVATE_API_HEADERS
  hardware/tools_calls.h)

# The file a quoted include names: beside the including file first, then on the roots.
function(_kyvo_resolve_include from name out)
  get_filename_component(_dir ${from} DIRECTORY)
  set(_found "")
  foreach(_root IN ITEMS ${_dir} ${KYVO_PUBLIC_HEADER_ROOTS})
    if(EXISTS ${_root}/${name})
      get_filename_component(_found ${_root}/${name} ABSOLUTE)
      break()
    endif()
  endforeach()
  if(NOT _found AND name IN_LIST KYVO_GENERATED_API_HEADERS)
    set(_found ${KYVO_GENERATED_API_DIR}/${name})
  endif()
  set(${out} "${_found}" PARENT_SCOPE)
endfunction()

# The public headers (absolute paths): the C export headers, every header of the device
# interface library but its test seams, the device class headers and every kit header or
# table these include.
function(kyvo_public_headers out)
  set(_todo)
  foreach(_h IN LISTS KYVO_PUBLIC_C_HEADERS)
    _kyvo_resolve_include(${PROJECT_SOURCE_DIR}/tools/. ${_h} _f)
    if(NOT _f)
      message(FATAL_ERROR "public C header ${_h} not found")
    endif()
    list(APPEND _todo ${_f})
  endforeach()
  file(GLOB_RECURSE _api RELATIVE ${PROJECT_SOURCE_DIR}/api CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/api/*.h)
  foreach(_h IN LISTS _api)
    if(NOT _h IN_LIST KYVO_PRIVATE_API_HEADERS)
      list(APPEND _todo ${PROJECT_SOURCE_DIR}/api/${_h})
    endif()
  endforeach()
  foreach(_h IN LISTS KYVO_GENERATED_API_HEADERS)
    list(APPEND _todo ${KYVO_GENERATED_API_DIR}/${_h})
  endforeach()
  set(_done)
  while(_todo)
    list(POP_FRONT _todo _f)
    if(_f IN_LIST _done)
      continue()
    endif()
    list(APPEND _done ${_f})
    set(_read ${_f})
    if(NOT EXISTS ${_f})
      file(RELATIVE_PATH _rel ${KYVO_GENERATED_API_DIR} ${_f})
      set(_read ${PROJECT_SOURCE_DIR}/api/${_rel}.in)
    endif()
    file(STRINGS ${_read} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(_l IN LISTS _lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" _name "${_l}")
      _kyvo_resolve_include(${_f} ${_name} _inc)
      if(_inc)
        list(APPEND _todo ${_inc})
      else()
        message(WARNING "public header ${_f} includes \"${_name}\", which is not part of the kit")
      endif()
    endforeach()
  endwhile()
  set(${out} ${_done} PARENT_SCOPE)
endfunction()

# The path of a header below its include root.
function(_kyvo_header_relative file out)
  foreach(_root IN LISTS KYVO_PUBLIC_HEADER_ROOTS)
    file(RELATIVE_PATH _rel ${_root} ${file})
    if(NOT _rel MATCHES "^\\.\\./")
      set(${out} ${_rel} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "${file} is outside the include roots")
endfunction()

kyvo_public_headers(_kyvo_headers)
foreach(_h IN LISTS _kyvo_headers)
  _kyvo_header_relative(${_h} _rel)
  get_filename_component(_sub ${_rel} DIRECTORY)
  install(FILES ${_h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${KYVO_INSTALL_INCLUDE_SUBDIR}/${_sub})
endforeach()

# Libraries and plug-ins: versioned sonames (libX.so -> libX.so.<major> -> libX.so.<version>);
# each finds the kit libraries it needs beside itself.
set(KYVO_INSTALLED_LIBRARIES)
set(_kyvo_installed_all)
foreach(_t IN LISTS KYVO_INSTALL_LIBRARIES KYVO_INSTALL_PLUGINS)
  if(NOT TARGET ${_t})
    continue()
  endif()
  set_target_properties(${_t} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${_t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  list(APPEND _kyvo_installed_all ${_t})
  if(_t IN_LIST KYVO_INSTALL_LIBRARIES)
    list(APPEND KYVO_INSTALLED_LIBRARIES ${_t})
  endif()
endforeach()

# The package: one imported target per installed library, with the interface dependencies
# of the built target (kit libraries become their imported targets; libraries from outside the
# kit are linked by name, searched beside the kit's too; the packages of other dependencies are
# found first). A library among them that is none of these would leave programs without it, and
# stops the configuration.
file(RELATIVE_PATH _kyvo_up /kyvo_prefix/${KYVO_INSTALL_CMAKEDIR} /kyvo_prefix)
file(RELATIVE_PATH _kyvo_pc_up /kyvo_prefix/${KYVO_INSTALL_PKGCONFIGDIR} /kyvo_prefix)
string(REGEX REPLACE "/$" "" _kyvo_up ${_kyvo_up})
string(REGEX REPLACE "/$" "" _kyvo_pc_up ${_kyvo_pc_up})
set(_kyvo_targets "# Generated by cmake/KyvoInstall.cmake.\n")
set(_kyvo_finds)
foreach(_t IN LISTS KYVO_INSTALLED_LIBRARIES)
  get_target_property(_iface ${_t} INTERFACE_LINK_LIBRARIES)
  if(NOT _iface)
    set(_iface)
  endif()
  set(_links)
  set(_requires)
  set(_by_name "")
  foreach(_d IN LISTS _iface)
    if(_d IN_LIST KYVO_INSTALLED_LIBRARIES)
      string(REGEX REPLACE "^KYVO_" "KYVO::" _imported ${_d})
      list(APPEND _links ${_imported})
      list(APPEND _requires ${_d})
    elseif(_d IN_LIST KYVO_OUTSIDE_LIBRARIES)
      list(APPEND _links ${_d})
      string(APPEND _by_name " -l${_d}")
    elseif(DEFINED _kyvo_find_${_d})
      list(APPEND _links ${_d})
      list(APPEND _kyvo_finds "${_kyvo_find_${_d}}")
      if(DEFINED _kyvo_pkg_${_d})
        list(APPEND _requires ${_kyvo_pkg_${_d}})
      endif()
    elseif(TARGET ${_d})
      get_target_property(_type ${_d} TYPE)
      if(NOT _type STREQUAL "INTERFACE_LIBRARY")
        message(FATAL_ERROR "${_t} links ${_d}, which is neither installed nor listed in KYVO_OUTSIDE_LIBRARIES")
      endif()
    endif()
  endforeach()
  string(REGEX REPLACE "^KYVO_" "KYVO::" _imported ${_t})
  set(_features "")
  if(_t MATCHES "^KYVO_Vireon6")
    set(_features cxx_std_20)
  endif()
  string(APPEND _kyvo_targets
    "_kyvo_import(${_imported} \"$<TARGET_FILE_NAME:${_t}>\" \"$<TARGET_SONAME_FILE_NAME:${_t}>\" "
    "\"${_links}\" \"${_features}\")\n")
  if(_by_name)
    string(APPEND _kyvo_targets
      "set_property(TARGET ${_imported} PROPERTY INTERFACE_LINK_DIRECTORIES \"\${_kyvo_libdir}\")\n")
  endif()

  list(JOIN _requires " " _requires)
  set(KYVO_PC_NAME ${_t})
  set(KYVO_PC_DESCRIPTION "${_kyvo_description_${_t}}")
  set(KYVO_PC_REQUIRES "${_requires}")
  set(KYVO_PC_LIBS_BY_NAME "${_by_name}")
  set(KYVO_PC_PREFIX "\${pcfiledir}/${_kyvo_pc_up}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kyvo_library.pc.in ${PROJECT_BINARY_DIR}/kyvo_install/${_t}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kyvo_install/${_t}.pc DESTINATION ${KYVO_INSTALL_PKGCONFIGDIR})
endforeach()
list(REMOVE_DUPLICATES _kyvo_finds)
set(KYVO_PACKAGE_FIND_DEPENDENCIES "")
foreach(_f IN LISTS _kyvo_finds)
  string(APPEND KYVO_PACKAGE_FIND_DEPENDENCIES "find_dependency(${_f})\n")
endforeach()
set(KYVO_PACKAGE_PREFIX_FROM_HERE ${_kyvo_up})
configure_file(${PROJECT_SOURCE_DIR}/cmake/KYVO_Vireon6Config.cmake.in
  ${PROJECT_BINARY_DIR}/kyvo_install/KYVO_Vireon6Config.cmake @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/kyvo_install/KYVO_Vireon6Targets.cmake CONTENT "${_kyvo_targets}")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kyvo_install/KYVO_Vireon6ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/kyvo_install/KYVO_Vireon6Config.cmake
  ${PROJECT_BINARY_DIR}/kyvo_install/KYVO_Vireon6ConfigVersion.cmake
  ${PROJECT_BINARY_DIR}/kyvo_install/KYVO_Vireon6Targets.cmake
  DESTINATION ${KYVO_INSTALL_CMAKEDIR})

# For the test that builds programs against an installed prefix.
list(JOIN KYVO_PUBLIC_C_HEADERS "\n" _kyvo_c_list)
file(WRITE ${PROJECT_BINARY_DIR}/kyvo_install/c_headers.txt "${_kyvo_c_list}\n")
list(JOIN _kyvo_installed_all "\n" _kyvo_lib_list)
file(WRITE ${PROJECT_BINARY_DIR}/kyvo_install/libraries.txt "${_kyvo_lib_list}\n")
