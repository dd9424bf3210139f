# Library sources left out of the unity batches (KYVO_UNITY); each compiles as a translation
# unit of its own. Every other source keeps its names at file scope unique within its target,
# so any batch composition (a whole target in one batch too) compiles. Paths relative to the
# project root.
set(KYVO_UNITY_SKIP
  # Link seams: tests define these exports themselves (a recorder or fake of the C exports), or
  # the file refers to the plug-ins' exports that only the shared library links; each must stay
  # an archive member of its own, pulled in only where it is used.
  tools/capi/control_exports.cpp
  tools/capi/orchestra_exports.cpp
  tools/sim/sim_plugin_registry.cpp
)

function(kyvo_unity_skip)
  set(_files)
  foreach(_f IN LISTS KYVO_UNITY_SKIP)
    list(APPEND _files ${PROJECT_SOURCE_DIR}/${_f})
  endforeach()
  set(_targets)
  foreach(_t IN LISTS ARGN)
    if(TARGET ${_t})
      list(APPEND _targets ${_t})
    endif()
  endforeach()
  if(_files AND _targets)
    set_source_files_properties(${_files} TARGET_DIRECTORY ${_targets} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()
kyvo_unity_skip(kyvo_tools_shared_objects kyvo_tools_hardware_core kyvo_tools_sim_core kyvo_tools_replay_core
  kyvo_api_objects kyvo_api_swerve_math kyvo_sim_standins_objects kyvo_legacy_firmware kyvo_legacy_framework
  kyvo_sim_ferrikb_objects kyvo_sim_gandelb_objects kyvo_sim_ostrel_imu_objects)
# The swerve math: four template-heavy sources whose code, not their headers, takes the time; a
# batch would only serialise them, and the PID controller must stay an archive member of its
# own (it reports through the tools library, which not every program that links this one has).
if(TARGET kyvo_api_swerve_math)
  set_target_properties(kyvo_api_swerve_math PROPERTIES UNITY_BUILD OFF)
endif()
