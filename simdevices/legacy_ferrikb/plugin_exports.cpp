// The export of the legacy motor controller's plug-in library.
#include "ferrikb_plugin.h"
#include "sim/sim_plugin_interface.h"

int32_t SIMULATION_Ferrik_InitLibrary(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
  return kyvo::simdevices::ferrikb::FerrikBPlugin::InitLibrary(host, api);
}
