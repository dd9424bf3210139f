/*
 * Passes the simulation calls on to the single SimEngine and keeps no state of its own. Except in
 * SimDestroyAll, a call creates the engine if none exists yet.
 */
#include "sim/platform_sim.h"

#include "sim/sim_engine.h"

namespace kyvo::vireon::platform {

// Never destroyed, like the engine behind it: the exit hook may still reach it.
Platform_sim& Platform_sim::GetInstance() {
  static auto* const platform = new Platform_sim();
  return *platform;
}

// The platform the entry points use in this build when no other was installed.
BaseSimPlatform& OwnSimPlatform() { return Platform_sim::GetInstance(); }

NetworkListener Platform_sim::SimRegisterNetworkListener() {
  return SimEngine::GetInstance().RegisterNetworkListener();
}

// The named parameter is an lvalue, so the engine also resets the caller's listener to an empty
// one.
void Platform_sim::SimDeregisterNetworkListener(NetworkListener&& listener) {
  (void)SimEngine::GetInstance().DeregisterNetworkListener(listener);
}

StatusCode Platform_sim::SimCreate(DeviceType type, int id) { return SimEngine::GetInstance().CreateDevice(type, id); }

StatusCode Platform_sim::SimDestroy(DeviceType type, int id) {
  // CreateDevice converts the id the same way for its key, so a negative id still finds its
  // device.
  return SimEngine::GetInstance().DestroyDevice(type, static_cast<uint32_t>(id));
}

StatusCode Platform_sim::SimDestroyAll() {
  // GetInstance would build an engine only to empty it.
  if (SimEngine* engine = SimEngine::GetExisting()) (void)engine->DestroyAll();
  return StatusCode::OK;
}

StatusCode Platform_sim::SimSetPhysicsInput(DeviceType type, int id, std::string_view name, double value) {
  // OK may only mean queued: while the engine is behind, it can hold the input for a later step,
  // whose result is not reported here.
  return SimEngine::GetInstance().SetPhysicsInput(type, static_cast<uint32_t>(id), name, value);
}

StatusCode Platform_sim::SimGetPhysicsValue(DeviceType type, int id, std::string_view name, double& value) {
  return SimEngine::GetInstance().GetPhysicsValue(type, static_cast<uint32_t>(id), name, &value);
}

StatusCode Platform_sim::SimGetLastError(DeviceType type, int id) {
  return SimEngine::GetInstance().GetLastError(type, static_cast<uint32_t>(id));
}

}  // namespace kyvo::vireon::platform
