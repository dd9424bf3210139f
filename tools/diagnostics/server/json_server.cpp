#include "diagnostics/server/json_server.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string_view>

#include "diagnostics/devices/control_worker.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/devices/legacy_control.h"
#include "diagnostics/devices/legacy_plotter.h"
#include "diagnostics/devices/signal_plotter.h"
#include "diagnostics/selftest/selftest_values.h"
#include "diagnostics/server/action_context.h"
#include "diagnostics/server/config_actions.h"
#include "diagnostics/server/hvrl_runner.h"
#include "diagnostics/server/signal_actions.h"
#include "diagnostics/server/table_actions.h"
#include "platform/can/canbus_exports.h"
#include "platform/status_code.h"

namespace kyvo::vireon::diagnostics {

namespace {

using nlohmann::json;

constexpr int32_t kNetworkTypeCanFd = 2;

bool Matches(const DeviceDescriptor& device, const std::string& model, const std::string& canbus, int32_t id) {
  return static_cast<int32_t>(device.key & 0x3F) == id && DescriptorTextView(device.modelName) == model &&
         DescriptorTextView(device.busName) == canbus;
}

// "ostrel2workaround": the named bus, or with "*" every listed CAN FD bus. The status of the
// last run that failed, or 0.
int32_t RunOstrel2Workaround(const std::string& busName, const threading::ManualEvent* stop) {
  if (busName.empty()) return StatusCode::InvalidParamValue;
  if (busName != "*") {
    if (!IsKnownBusName(busName)) return StatusCode::InvalidParamValue;
    return SendOstrel2Workaround(busName, stop);
  }
  int32_t status = StatusCode::OK;
  for (const std::string& bus : platform::can::GetCANbusList()) {
    if (platform::can::CANbus_GetNetworkType(bus.c_str()) != kNetworkTypeCanFd) continue;
    const int32_t result = SendOstrel2Workaround(bus, stop);
    if (result != StatusCode::OK) status = result;
  }
  return status;
}

// The actions that need no device, in the order they are matched.
struct GlobalAction {
  std::string_view name;
  int32_t (*run)(ActionContext& context, DiagnosticsRequest& request);
};

constexpr GlobalAction kGlobalActions[] = {
    {"getversion", [](ActionContext& c, DiagnosticsRequest&) -> int32_t { return c.GetVersion(); }},
    {"getdialsetxindex", [](ActionContext& c, DiagnosticsRequest&) -> int32_t { return c.GetDialsetXIndex(); }},
    {"getcommonsignals", [](ActionContext& c, DiagnosticsRequest&) -> int32_t { return GetCommonSignals(c); }},
    {"runhvrl",
     [](ActionContext& c, DiagnosticsRequest& r) -> int32_t { return RunHvrlAction(c, r.params["cmd"], r.stopEvent); }},
    {"getcanbusstats",
     [](ActionContext& c, DiagnosticsRequest& r) -> int32_t {
       const std::string& bus = r.params["canbus"];
       if (!IsKnownBusName(bus)) return StatusCode::InvalidParamValue;
       return c.GetCanBusStats(bus);
     }},
    {"ostrel2workaround",
     [](ActionContext&, DiagnosticsRequest& r) -> int32_t {
       return RunOstrel2Workaround(r.params["havrelname"], r.stopEvent);
     }},
    {"enablelog",
     [](ActionContext& c, DiagnosticsRequest& r) -> int32_t {
       return c.EnableLog(GetIntParam(r.params, "levels_ds", 1), GetIntParam(r.params, "levels_pf", 15));
     }},
    {"disablelog", [](ActionContext&, DiagnosticsRequest&) -> int32_t { return DisableLog(); }},
    {"initcan", [](ActionContext&, DiagnosticsRequest&) -> int32_t { return StatusCode::OK; }},
};

// A request parameter; the empty text when it is absent.
std::string Param(const DiagnosticsRequest& request, const std::string& name) {
  const auto it = request.params.find(name);
  return it == request.params.end() ? std::string() : it->second;
}

// An action that waits on the device through the robot program's own paths, whose short waits
// (0.1 s) the server's stop does not cut: once the program ends it is not begun, and a failure
// it met while the end came is the end's (-800), not the device's.
template <typename Run>
int32_t UnlessEnded(const DiagnosticsRequest& request, Run run) {
  const auto ended = [&] { return request.stopEvent != nullptr && request.stopEvent->WaitForSignal(0); };
  if (ended()) return StatusCode::AppIsTerminating;
  const int32_t status = run();
  return status < 0 && ended() ? static_cast<int32_t>(StatusCode::AppIsTerminating) : status;
}

// The actions on one listed device, which runs on a private copy of its descriptor.
struct DeviceAction {
  std::string_view name;
  int32_t (*run)(ActionContext& context, DiagnosticsRequest& request, DeviceDescriptor& device);
  bool updatesList;  // the handler changes the device's id or name: the list entry follows
};

// Rows are added here as the device operations behind them are built.
constexpr DeviceAction kDeviceActions[] = {
    {"getcontrols", [](ActionContext& c, DiagnosticsRequest&, DeviceDescriptor& d) -> int32_t {
       return GetControlsAction(c, d);
     }, false},
    {"decoratedselftesttemplate", [](ActionContext& c, DiagnosticsRequest&, DeviceDescriptor& d) -> int32_t {
       return SelfTestTemplateAction(c, d);
     }, false},
    {"setupdatefrequency", [](ActionContext& c, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       return UnlessEnded(r, [&] { return SetSignalUpdateFrequency(c, d, r.params); });
     }, false},
    {"setgenericsignal", [](ActionContext& c, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       return UnlessEnded(r, [&] { return SetGenericSignal(c, d, r.params); });
     }, false},
    {"decoratedselftest", [](ActionContext& c, DiagnosticsRequest&, DeviceDescriptor& d) -> int32_t {
       return DecoratedSelfTestAction(c, d);
     }, false},
    {"deviceinformation", [](ActionContext& c, DiagnosticsRequest&, DeviceDescriptor& d) -> int32_t {
       return GetDeviceInformation(c, d);
     }, false},
    {"calmountpose", [](ActionContext&, DiagnosticsRequest&, DeviceDescriptor& d) -> int32_t {
       return SendMountPoseCalibration(d);
     }, false},
    {"getsignals", [](ActionContext& c, DiagnosticsRequest&, DeviceDescriptor& d) -> int32_t {
       return GetModelSignals(c, d);
     }, false},
    {"getsetters", [](ActionContext& c, DiagnosticsRequest&, DeviceDescriptor& d) -> int32_t {
       return GetModelSetters(c, d);
     }, false},
    {"getsignalvalue", [](ActionContext& c, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       return GetSignalValues(c, d, r.params);
     }, false},
    {"forceresetupdatefreq", [](ActionContext& c, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       // A frame write a time, each up to its time-out: the end is asked before each one.
       return UnlessEnded(r, [&] {
         return ForceResetUpdateFrequencies(c, d, [&] { return r.stopEvent != nullptr && r.stopEvent->WaitForSignal(0); });
       });
     }, false},
    {"selftest", [](ActionContext& c, DiagnosticsRequest&, DeviceDescriptor& d) -> int32_t {
       return c.SelfTest(d);
     }, false},
    {"blink", [](ActionContext& c, DiagnosticsRequest&, DeviceDescriptor& d) -> int32_t {
       if (c.BackEnd() == nullptr) return StatusCode::InvalidDeviceSpec;
       return c.BackEnd()->BlinkDevice(d);
     }, false},
    {"setid", [](ActionContext& c, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       return c.SetId(d, Param(r, "newid"));
     }, true},
    {"setname", [](ActionContext& c, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       return c.SetName(d, Param(r, "newname"));
     }, true},
    {"entercal", [](ActionContext& c, DiagnosticsRequest&, DeviceDescriptor& d) -> int32_t {
       if (c.BackEnd() == nullptr) return StatusCode::InvalidDeviceSpec;
       return c.BackEnd()->EnterCalibration(d);
     }, false},
    {"factorydef", [](ActionContext& c, DiagnosticsRequest&, DeviceDescriptor& d) -> int32_t {
       return FactoryDefault(c, d);
     }, false},
    {"getconfig", [](ActionContext& c, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       return c.GetConfig(d, r.model);
     }, false},
    {"getconfigv2", [](ActionContext& c, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       return c.GetConfigV2(d, r.model);
     }, false},
    {"setconfig", [](ActionContext& c, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       return SetConfig(c, d, Param(r, "file"), r.model, r.isPost, r.state);
     }, false},
    {"setconfigv2", [](ActionContext& c, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       return SetConfigV2(c, d, Param(r, "file"), r.model, r.isPost, r.state);
     }, false},
    {"fieldupgrade", [](ActionContext& c, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       // Never destroyed: an update waits on it, also while the process's static objects go.
       static const threading::ManualEvent* const kNeverCancelled = new threading::ManualEvent();
       return c.FieldUpgrade(d, Param(r, "file"), r.stopEvent != nullptr ? *r.stopEvent : *kNeverCancelled, r.isPost,
                             r.state);
     }, false},
    {"progress", [](ActionContext& c, DiagnosticsRequest&, DeviceDescriptor&) -> int32_t {
       return c.GetProgress();
     }, false},
    {"controlv2", [](ActionContext&, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       if (r.server == nullptr) return StatusCode::FeatureNotSupported;
       return r.server->GetControlWorker().ProcessRequest(d, r.params);
     }, false},
    {"plotpro", [](ActionContext&, DiagnosticsRequest& r, DeviceDescriptor& d) -> int32_t {
       if (r.server == nullptr) return StatusCode::FeatureNotSupported;
       return r.server->GetPlotter().ProcessRequest(d, r.params, r.root);
     }, false},
};

json ErrorReturn(const std::string& message) {
  json general = json::object();
  general["Action"] = "";
  general["Device"] = "";
  general["Error"] = static_cast<int32_t>(StatusCode::CorruptedPOST);
  general["ErrorMessage"] = message;
  general["ID"] = "";
  return general;
}

}  // namespace

JsonServer::JsonServer(KyvoDeviceInterface* backEnd)
    : legacyPlotter_(std::make_unique<legacy::diagnostics::Plotter>()),
      legacyControl_(std::make_unique<legacy::diagnostics::Control>()),
      backEnd_(backEnd),
      control_(std::make_unique<Control>()),
      plotter_(std::make_unique<Plotter>()) {}

void JsonServer::StopLegacyWorkers() {
  legacyPlotter_->Stop();
  legacyControl_->Stop();
}

JsonServer::~JsonServer() {
  // No connection may run a handler on the parts of the object destroyed below.
  Stop();
}

void JsonServer::StopWorkers() {
  control_->Stop();
  plotter_->Stop();
  StopLegacyWorkers();
}

void JsonServer::WriteJson(std::ostream& out, const json& root) {
  out << root.dump(-1, ' ', false, json::error_handler_t::replace);
}

void JsonServer::HandleRequest(const char* chunk, uint32_t length, std::iostream& reply, bool& sendReply,
                               HttpRequestState& state) {
  if (chunk != nullptr && length > 0) state.Append(chunk, length);
  bool wait = false, error = false, complete = false;
  ParseHttpRequest(state, wait, error, complete);
  sendReply = true;
  if (error) {
    json root = json::object();
    root["GeneralReturn"] = ErrorReturn(state.errorText);
    WriteJson(reply, root);
    state.Reset();
    return;
  }
  if (wait) {
    sendReply = false;
    return;
  }

  json general = json::object();
  const bool isPost = complete;
  try {
    if (isPost) {
      general["POSTResponse"] = state.arguments;
      state.Reset();
    }
    RequestParams params;
    const bool clean = ExtractParams(state.query, params);
    // A missing standard parameter reads as empty.
    const std::string action = params["action"];
    const std::string canbus = params["canbus"];
    const std::string model = params["model"];
    // The id is judged whole: one outside int32 is never cut down to a device number (4294967297
    // would otherwise name device 1); it names no device and is echoed as asked.
    const long long askedId = std::strtoll(params["id"].c_str(), nullptr, 10);
    const int32_t id = askedId >= INT32_MIN && askedId <= INT32_MAX ? static_cast<int32_t>(askedId) : -1;
    general["Action"] = action;
    general["CANbus"] = canbus;
    general["Model"] = model;
    general["ID"] = static_cast<int64_t>(askedId);

    json root = json::object();
    DiagnosticsRequest request{action, std::move(params), root, canbus, model, id, isPost, state, this};
    request.stopEvent = &stopEvent_;
    const int32_t status = clean ? RunGlobalAction(request) : static_cast<int32_t>(StatusCode::InvalidParamValue);
    general["Error"] = status;
    general["ErrorMessage"] = StatusCode(status).GetDescription();
    root["GeneralReturn"] = std::move(general);
    WriteJson(reply, root);
  } catch (...) {
    // A failing handler still answers, so the client never waits for a reply that is not coming.
    json root = json::object();
    general["Error"] = static_cast<int32_t>(StatusCode::GeneralError);
    general["ErrorMessage"] = StatusCode(StatusCode::GeneralError).GetDescription();
    root["GeneralReturn"] = std::move(general);
    WriteJson(reply, root);
  }
  // The payload was this request's alone: once it is answered, its room goes back to the system
  // and to the allowance every connection shares, not only when the connection posts again or ends.
  if (isPost) state.ReleaseBody();
}

int32_t JsonServer::RunGlobalAction(DiagnosticsRequest& request) {
  ActionContext context(backEnd_, request.root);
  for (const GlobalAction& row : kGlobalActions) {
    if (row.name == request.action) return row.run(context, request);
  }
  if (request.action == "getdevices") {
    // The handler works on a copy, so a refresh of the list never waits for the reply.
    std::vector<DeviceDescriptor> devices;
    double busUtilPerc = -1.0;
    {
      std::lock_guard<std::recursive_mutex> lock(listMutex_);
      devices = devices_;
      busUtilPerc = busUtilPerc_;
    }
    return context.GetDevices(devices.data(), devices.size(), busUtilPerc);
  }
  if (request.action == "shutdown" && earlyShutdownEnabled_.load(std::memory_order_acquire)) {
    shutdownRequested_.store(true, std::memory_order_release);
    stopEvent_.Signal();
    if (threading::ManualEvent* wake = shutdownWake_.load(std::memory_order_acquire)) wake->Signal();
    return StatusCode::OK;
  }
  return RunDeviceAction(request);
}

int32_t JsonServer::RunDeviceAction(DiagnosticsRequest& request) {
  DeviceDescriptor device;
  if (!FindDevice(request.model, request.canbus, request.id, device)) return StatusCode::NodeIsInvalid;
  ActionContext context(backEnd_, request.root);
  if (request.action == "plot") return legacyPlotter_->ProcessRequest(device, request.params, request.root);
  if (request.action == "control") return legacyControl_->ProcessRequest(device, request.params);
  for (const DeviceAction& row : kDeviceActions) {
    if (row.name != request.action) continue;
    const int32_t status = row.run(context, request, device);
    if (row.updatesList) UpdateDevice(request.model, request.canbus, request.id, device);
    return status;
  }
  return StatusCode::InvalidTask;
}

bool JsonServer::FindDevice(const std::string& model, const std::string& canbus, int32_t id, DeviceDescriptor& out) {
  // An id outside the device numbers names no device; it is never cut down to one.
  if (id < 0 || id > kMaxDeviceId) return false;
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  for (const DeviceDescriptor& device : devices_) {
    if (Matches(device, model, canbus, id)) {
      out = device;
      return true;
    }
  }
  return false;
}

bool JsonServer::UpdateDevice(const std::string& model, const std::string& canbus, int32_t id,
                              const DeviceDescriptor& updated) {
  if (id < 0 || id > kMaxDeviceId) return false;
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  for (DeviceDescriptor& device : devices_) {
    if (Matches(device, model, canbus, id)) {
      device = updated;
      return true;
    }
  }
  return false;
}

void JsonServer::SetDeviceList(std::vector<DeviceDescriptor> devices, double busUtilPerc) {
  std::lock_guard<std::recursive_mutex> lock(listMutex_);
  devices_ = std::move(devices);
  busUtilPerc_ = busUtilPerc;
}

}  // namespace kyvo::vireon::diagnostics
