# Library sources left out of the unity batches (KYVO_UNITY): each defines a name at file scope
# that a neighbour in its target also defines, or is changed often on its own; it compiles as a
# translation unit of its own. Paths relative to the project root.
set(KYVO_UNITY_SKIP
  # Link seams: tests define these exports themselves (a recorder or fake of the C exports), or
  # the file refers to the plug-ins' exports that only the shared library links; each must stay
  # an archive member of its own, pulled in only where it is used.
  tools/capi/control_exports.cpp
  tools/capi/orchestra_exports.cpp
  tools/sim/sim_plugin_registry.cpp
  # Clash with a neighbour at file scope.
  api/hardware/core/core_rotalis.cpp
  api/hardware/core/core_pindra.cpp
  api/hardware/core/core_ostrel2.cpp
  tools/diagnostics/config2/rotalis_group.cpp
  simdevices/standins/standin_identity.cpp
  simdevices/legacy_ferrikb/timed_services.cpp
  api/hardware/core/core_glowen.cpp
  tools/jni/status_signal_jni.cpp
  tools/diagnostics/devices/signal_plotter.cpp
  tools/capi/frame_signals.cpp
  tools/diagnostics/config2/motor_controller_group.cpp
  simdevices/standins/standin_diagnostics.cpp
  simdevices/legacy_ferrikb/status_frames.cpp
  api/hardware/core/core_ferrik_qe.cpp
  tools/jni/platform_jni.cpp
  tools/diagnostics/server/json_server.cpp
  tools/diagnostics/diagnostics_start_delay.cpp
  tools/diagnostics/devices/identity_operations.cpp
  tools/platform/can/network_state_manager.cpp
  tools/capi/config_transfer.cpp
  simdevices/standins/standin_device.cpp
  tools/sim/sim_canbus.cpp
  tools/diagnostics/config2/legacy_block_values.cpp
  simdevices/legacy_ferrikb/parameters.cpp
  api/hardware/yarl_replay.cpp
  api/hardware/core/core_ferrik_q.cpp
  tools/capi/update_frequencies.cpp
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
