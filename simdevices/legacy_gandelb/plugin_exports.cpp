// The export of the legacy follower's plug-in library.
#include "gandelb_plugin.h"
#include "sim/sim_plugin_interface.h"

int32_t SIMULATION_GandelB_InitLibrary(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
  return kyvo::simdevices::gandelb::GandelBPlugin::InitLibrary(host, api);
}
