// The services of firmware_services.h that are not built yet: each does nothing, so the boot
// and the tick run their order unchanged. A service that is built moves out of this file.
#include "firmware_services.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {

bool RenumberServiceMarkerSet() { return false; }

void ClearServoPulse() {}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
