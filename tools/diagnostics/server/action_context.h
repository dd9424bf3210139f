#pragma once
// What the diagnostics action handlers run on: the device back end and the reply object.
// A handler puts its results into the reply root and returns a status; the request
// handler adds the "GeneralReturn" envelope afterwards.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/server/http_request.h"
#include "platform/export.h"
#include "platform/status_code.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::diagnostics {

// Where the firmware and configuration actions look for a file named without a leading "/".
inline constexpr const char* kSearchDirectory = "/tmp/kyvo/";

class KYVO_EXPORT ActionContext {
 public:
  ActionContext(KyvoDeviceInterface* backEnd, nlohmann::json& root) : backEnd_(backEnd), root_(root) {}

  // "getversion": version, API compliancy, search directory, release and system texts.
  StatusCode GetVersion();
  // "getdialsetxindex": the desktop tool's version index, a JSON text carried as a string.
  StatusCode GetDialsetXIndex();
  // "getcanbusstats": utilisation and error counters of one bus ("" is the default bus).
  StatusCode GetCanBusStats(const std::string& bus);
  // "enablelog": sets the text log's report and output masks and echoes them.
  StatusCode EnableLog(int32_t reportLevels, int32_t outputLevels);
  // "getdevices": "BusUtilPerc" and one "DeviceArray" object per device of the copy given.
  StatusCode GetDevices(const DeviceDescriptor* devices, size_t count, double busUtilPerc);

  // "setid": renumbers the device to the number that the "newid" text gives (the descriptor
  // follows on success); "NewID" echoes the id asked for, whatever the outcome. A text that is
  // not wholly a number in 0..62 gets -109 without reaching the device.
  StatusCode SetId(DeviceDescriptor& device, const std::string& newId);
  // "setname": stores the device's name; "NewName" echoes it.
  StatusCode SetName(DeviceDescriptor& device, const std::string& name);
  // "selftest": the legacy text report as "SelfTest"; -144 without contacting a device that
  // offers only the page self-test.
  StatusCode SelfTest(const DeviceDescriptor& device);
  // "getconfig": the legacy configuration document as "Device" (null when unread). A
  // current-generation device not described by the definitions document gets -125, "Device"
  // null and a "ConfigMessage" that points to "getconfigv2", without being asked.
  StatusCode GetConfig(const DeviceDescriptor& device, const std::string& model);
  // "getconfigv2": the schema configuration as "Device" (null when unread), "JsonVersion" 2.
  StatusCode GetConfigV2(const DeviceDescriptor& device, const std::string& model);

  // "fieldupgrade": flashes the device with the file that "file" names or with the POST's
  // payload; answers when the update has ended ("UpdateMessage", "Path", "Size"). `cancel` is
  // the server's stop event.
  StatusCode FieldUpgrade(const DeviceDescriptor& device, const std::string& file,
                          const threading::ManualEvent& cancel, bool isPost, HttpRequestState& state);
  // "progress": the running update's percent as "Progress"; -126 when none runs.
  StatusCode GetProgress();

  KyvoDeviceInterface* BackEnd() const { return backEnd_; }
  nlohmann::json& Root() { return root_; }

 private:
  KyvoDeviceInterface* backEnd_;
  nlohmann::json& root_;
};

// "disablelog": restores the text log's initial masks.
KYVO_EXPORT StatusCode DisableLog();

// "ostrel2workaround" on one bus: five keep-alive frames, the work-around frame, five more
// keep-alive frames, 10 ms apart. The status of the work-around frame's send. Every frame goes;
// the pauses between them end at `stop` (the server's stop; null for none).
KYVO_EXPORT StatusCode SendOstrel2Workaround(const std::string& bus,
                                             const threading::ManualEvent* stop = nullptr);

// True for a bus name a request may use: the default bus ("") or a listed bus. Other names
// are refused before they reach the buses, which would bring up a bus for any name.
KYVO_EXPORT bool IsKnownBusName(const std::string& bus);

}  // namespace kyvo::vireon::diagnostics
