// The export of the legacy IMU's plug-in library (device kinds 2 and 3).
#include "imu_plugin.h"
#include "sim/sim_plugin_interface.h"

int32_t SIMULATION_OstrelIMU_InitLibrary(const _SimLibInterface_t& host, _SimApiInterface_t& api) {
  return kyvo::simdevices::ostrelimu::OstrelImuPlugin::InitLibrary(host, api);
}
