#pragma once
// The calling contract between the simulation engine and a device-model plug-in. This one
// header is shared by the tools library and every plug-in library; both must be built with
// the same C++ standard library, because std::vector and std::unordered_set cross it.
//
// A plug-in exports exactly one function with C++ linkage (its symbol carries the parameter
// types), fills every member of the entry-point table and keeps the host callbacks for all
// of its devices. Every entry point is called with the engine lock held, from the engine
// thread or from the robot program's threads in turn; a plug-in starts no thread and never
// throws across this interface.
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

// Host callbacks handed to the plug-in's export. The table lives only for the call.
struct _SimLibInterface_t {
  // A frame a simulated device puts on the bus: 29-bit id, at most 64 data bytes, frame kind
  // (0 classic, 1 CAN FD, 3 CAN FD with bit-rate switching). 0 when the frame was taken.
  int32_t (*SendFrame)(uint32_t arbId, uint32_t length, const void* data, uint32_t flags);
  // Diagnostic hook for one printf-style message with one integer argument; returns value.
  uint32_t (*Log)(const char* format, uint32_t value);
};

// Entry points of a plug-in, in this order. The engine hands the export a zero-filled table.
struct _SimApiInterface_t {
  // 0 and a valid handle, or a code the engine returns unchanged (nothing is recorded).
  int32_t (*Create)(int32_t deviceId, void** handle);
  // Called right after a successful Create, and again when a forgotten device is created
  // anew under its id.
  int32_t (*Start)(void* handle, uint32_t* deviceId);
  // One step of one device; dtMs is the time since the previous step, at most 500.
  int32_t (*Update)(void* handle, uint16_t dtMs);
  // Never called by the engine.
  int32_t (*Reserved)();
  // Named physics quantities: 1201 for a name the device does not know, 1200 for an unknown
  // handle. The name is not terminated.
  int32_t (*SetPhysicsInput)(void* handle, size_t nameLength, const char* name, double value);
  int32_t (*GetPhysicsValue)(void* handle, size_t nameLength, const char* name, double* value);
  // The last error of the device the most recent per-device call addressed.
  int32_t (*GetLastError)();
  // A frame the robot side sent, offered to the whole library (0 to 64 data bytes).
  int32_t (*RobotFrameIn)(uint32_t arbId, uint32_t length, const void* data);
  // A frame another simulated device sent during the previous step, for one device.
  int32_t (*DeviceFrameIn)(uint32_t arbId, uint32_t length, const void* data, uint32_t deviceId);
  // Appends the ids of frames from other devices this device wants and returns 0; nonzero
  // means "not supported" and the engine asks GetArbIdFilter instead.
  int32_t (*GetWantedArbIds)(void* handle, std::vector<uint32_t>* ids);
  // One filter per device kind: frames whose (id & mask) is in ids are delivered.
  int32_t (*GetArbIdFilter)(void* handle, std::unordered_set<uint32_t>* ids, uint32_t* mask);
};

// Fills the entry-point table from a plug-in class whose static members carry the names of
// the table's members.
template <typename Plugin>
void BindSimApi(_SimApiInterface_t& api) {
  api.Create = &Plugin::Create;
  api.Start = &Plugin::Start;
  api.Update = &Plugin::Update;
  api.Reserved = &Plugin::Reserved;
  api.SetPhysicsInput = &Plugin::SetPhysicsInput;
  api.GetPhysicsValue = &Plugin::GetPhysicsValue;
  api.GetLastError = &Plugin::GetLastError;
  api.RobotFrameIn = &Plugin::RobotFrameIn;
  api.DeviceFrameIn = &Plugin::DeviceFrameIn;
  api.GetWantedArbIds = &Plugin::GetWantedArbIds;
  api.GetArbIdFilter = &Plugin::GetArbIdFilter;
}

// The export of a plug-in library.
using SimInitLibraryFn = int32_t (*)(const _SimLibInterface_t& host, _SimApiInterface_t& api);

// The exports, one per plug-in library (device kinds 2 and 3 share one), each defined by
// its plug-in library. The tools library refers to them weakly (it defines
// KYVO_SIM_EXPORT_LINKAGE before including this header), so it runs without the plug-ins
// that were not linked into it and answers FeatureNotSupported for their device kinds.
#ifndef KYVO_SIM_EXPORT_LINKAGE
#define KYVO_SIM_EXPORT_LINKAGE
#endif
#define KYVO_SIM_PLUGIN(kind, enumerator, library, exportName, frameTiming)         \
  KYVO_SIM_EXPORT_LINKAGE __attribute__((visibility("default"))) int32_t exportName( \
      const _SimLibInterface_t& host, _SimApiInterface_t& api);
#include "sim/sim_plugin_table.def"
#undef KYVO_SIM_PLUGIN
