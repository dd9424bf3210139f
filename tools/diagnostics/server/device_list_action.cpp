// "getdevices": the devices the server knows on every bus, as the state thread last copied
// them out of the device back end. It talks to no device.
#include <cstring>
#include <string>

#include "diagnostics/server/action_context.h"
#include "platform/can/canbus_exports.h"

namespace kyvo::vireon::diagnostics {

// Builds the answer from the descriptors passed in and returns OK even when there are none: a null
// pointer or a zero count gives an empty "DeviceArray".
StatusCode ActionContext::GetDevices(const DeviceDescriptor* devices, size_t count, double busUtilPerc) {
  root_["BusUtilPerc"] = busUtilPerc;
  // Made an array explicitly, because a default json value is null and an empty list would be
  // written as null instead of [].
  nlohmann::json array = nlohmann::json::array();
  for (size_t i = 0; devices != nullptr && i < count; ++i) {
    const DeviceDescriptor& d = devices[i];
    nlohmann::json device = nlohmann::json::object();
    device["Name"] = DescriptorText(d.displayName);
    device["Model"] = DescriptorText(d.modelName);
    device["CANbus"] = DescriptorText(d.busName);
    device["HavrelDevName"] = platform::can::GetHavrelDevName(DescriptorText(d.busName).c_str());
    // Only the low six bits of the key are reported, so the ID lies between 0 and 63: a key of
    // 0x1C5 gives 5.
    device["ID"] = static_cast<uint32_t>(d.key & 0x3F);
    device["CurrentVers"] = DescriptorText(d.firmwareVersion);
    device["Compliancy"] = static_cast<uint32_t>(d.compliancy);
    device["HardwareRev"] = DescriptorText(d.hardwareRev);
    device["Vendor"] = DescriptorText(d.vendor);
    device["BootloaderRev"] = DescriptorText(d.bootloaderRev);
    device["ManDate"] = DescriptorText(d.manufactureDate);
    device["SoftStatus"] = DescriptorText(d.softwareStatus);
    device["SerialNo"] = DescriptorText(d.serialNumber);
    // The comparison makes this a JSON true or false, not a number.
    device["SupportsConfigs"] = d.supportsConfigs != 0;
    device["SupportsControl_v2"] = d.supportsControlV2 != 0;
    device["SupportsDecoratedSelfTest"] = d.supportsDecoratedSelfTest != 0;
    array.push_back(std::move(device));
  }
  root_["DeviceArray"] = std::move(array);
  return StatusCode::OK;
}

}  // namespace kyvo::vireon::diagnostics
