#pragma once
// The control worker behind "controlv2": it keeps the latest request per device and control
// id and, while the desktop tool keeps repeating it, sends it every 10 ms as one control
// frame. A request that is not repeated is sent on the nine passes that follow it and then
// forgotten. A request removes the stored requests of the same device that exclude it. While
// the robot program has not allowed transmitting, every send is followed by the enable frame.
//
// Devices are told apart by bus name and device hash, so two devices of one model and number
// on two buses never share (or swap) their controls.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/devices/worker_thread.h"
#include "diagnostics/server/http_request.h"
#include "diagnostics/tables/control_parameter.h"
#include "platform/export.h"

namespace kyvo {
class pi_mutex;
}

namespace kyvo::vireon::diagnostics {

// One request parameter by the prefix of its value text: "i_" a signed 32-bit integer, "u_"
// an unsigned one, "f_" a double, "b_" exactly "True" or "False". The rest of the text must be
// wholly a number of that type ("i_7x", "i_", "f_abc" and "i_2147483648" are none; a double
// beyond the type reads as infinite). Anything else is invalid: kind -1, no name, so a control
// field given that way counts as absent.
KYVO_EXPORT ControlParameter ParseControlParameter(const std::string& key, std::string_view text);
// "controlen": true for a text that begins with 't' or 'T', or is exactly "1".
KYVO_EXPORT bool IsControlEnabledText(std::string_view text);

class KYVO_EXPORT Control {
 public:
  // Arbitration id and data of the broadcast enable frame.
  static constexpr uint32_t kEnableFrameId = 0x401BF;
  // Idle units after which a stored request is dropped (every pass adds 10).
  static constexpr uint32_t kMaxIdle = 99;

  // What a pass reaches outside: the control exports, the robot program's transmit switch and
  // the bus. Tests replace them.
  struct Hooks {
    int32_t (*sendControl)(const char* network, uint32_t deviceHash, std::string_view controlName,
                           std::span<const ControlParameter> params);
    bool (*transmitEnabled)();
    void (*sendEnableFrame)(const char* network);
  };
  KYVO_EXPORT static Hooks DefaultHooks();

  // `startThread` false: nothing runs until RunPass is called (tests).
  explicit Control(Hooks hooks = DefaultHooks(), bool startThread = true);
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // 0; -125 for a device without configurations or a request without "controlmode"; -1002
  // for a control name the device's model does not offer, a field of the control that is
  // absent, of another kind, not wholly a number of its type, outside the catalogue's minimum
  // and maximum, not one of the values of its enumeration, a colour component outside 0..255,
  // or a double that is not finite. Nothing is stored or sent then.
  // Writes nothing to the reply.
  int32_t ProcessRequest(const DeviceDescriptor& device, const RequestParams& params);
  // Ends the thread; stored requests stay but are no longer sent.
  void Stop();

  // One pass on the calling thread.
  void RunPass();
  // Stored devices and, of one device, the stored control ids in ascending order (tests).
  size_t DeviceCount();
  std::vector<int32_t> StoredControls(const std::string& bus, uint32_t deviceHash);

 private:
  struct Entry {
    uint32_t idle = 0xFFFF;
    bool enabled = false;
    std::string controlName;
    std::vector<ControlParameter> params;
  };
  // Ascending device hash, then bus name.
  using DeviceKey = std::pair<uint32_t, std::string>;
  using Controls = std::map<int32_t, Entry>;

  Hooks hooks_;
  // Priority-inheritance: the pass runs at real-time priority and shares it with client threads.
  std::unique_ptr<pi_mutex> dataMutex_;
  std::map<DeviceKey, Controls> devices_;  // guarded by dataMutex_
  WorkerThread worker_;
};

}  // namespace kyvo::vireon::diagnostics
