/*
 * Routes the simulation and replay functions to one current platform object and supplies the base
 * class's fixed answers. Each of these functions asks GetInstance for the object at the time of
 * the call and passes its arguments through, so a derived platform changes behaviour by overriding
 * just the methods it needs. The only state kept here besides the build's own platform is the
 * installed pointer; while it is null, calls go to what OwnSimPlatform returns.
 */
#include "platform/sim_platform.h"

#include <atomic>
#include <utility>

namespace kyvo::vireon::platform {

// The default listener has id 0 and null send and receive pointers, so a caller must test these
// before calling through them.
NetworkListener BaseSimPlatform::SimRegisterNetworkListener() { return {}; }
// Assigning through the reference clears the caller's own object, so a released listener keeps no
// stale id or function pointers.
void BaseSimPlatform::SimDeregisterNetworkListener(NetworkListener&& listener) { listener = {}; }
StatusCode BaseSimPlatform::SimCreate(DeviceType, int) { return StatusCode::NotSupported; }
StatusCode BaseSimPlatform::SimDestroy(DeviceType, int) { return StatusCode::NotSupported; }
StatusCode BaseSimPlatform::SimDestroyAll() { return StatusCode::NotSupported; }
StatusCode BaseSimPlatform::SimSetPhysicsInput(DeviceType, int, std::string_view, double) {
  return StatusCode::NotSupported;
}
// The base leaves value untouched, so a caller must check the status before using it.
StatusCode BaseSimPlatform::SimGetPhysicsValue(DeviceType, int, std::string_view, double&) {
  return StatusCode::NotSupported;
}
StatusCode BaseSimPlatform::SimGetLastError(DeviceType, int) { return StatusCode::NotSupported; }
StatusCode BaseSimPlatform::ReplayLoadFile(const char*) { return StatusCode::NotSupported; }
void BaseSimPlatform::ReplayCloseFile() {}
bool BaseSimPlatform::ReplayIsFileLoaded() { return false; }
StatusCode BaseSimPlatform::ReplayPlay() { return StatusCode::NotSupported; }
StatusCode BaseSimPlatform::ReplayPause() { return StatusCode::NotSupported; }
StatusCode BaseSimPlatform::ReplayStop() { return StatusCode::NotSupported; }
bool BaseSimPlatform::ReplayIsRunning(uint16_t) { return true; }
bool BaseSimPlatform::ReplayIsFinished() { return true; }
void BaseSimPlatform::ReplaySetSpeed(double) {}
StatusCode BaseSimPlatform::ReplayStepTiming(double) { return StatusCode::NotSupported; }
StatusCode BaseSimPlatform::ReplayGetUserSignal(std::string_view, std::string*, vireon6::yarl::UserDataType&,
                                                vireon6::yarl::UserSchemaType*, std::vector<uint8_t>&, double&) {
  return StatusCode::NotSupported;
}

// Defined by the build flavour: the platform the entry points use when none was installed.
BaseSimPlatform& OwnSimPlatform();

namespace {
std::atomic<BaseSimPlatform*> g_installed{nullptr};
}  // namespace

// The pointer is read afresh on each call, so an install affects the next call, while a reference
// obtained earlier still names the former platform. The acquire load pairs with the release store
// in InstallSimPlatform, which makes the object's prior construction visible to the reading
// thread.
BaseSimPlatform& BaseSimPlatform::GetInstance() {
  BaseSimPlatform* p = g_installed.load(std::memory_order_acquire);
  return p != nullptr ? *p : OwnSimPlatform();
}

// Takes no ownership and does not wait for calls in progress: the caller must keep the object
// alive until no thread can still be using it, even after installing null.
void InstallSimPlatform(BaseSimPlatform* platform) { g_installed.store(platform, std::memory_order_release); }

#if !defined(KYVO_FLAVOUR_SIM)
// Compiled only when KYVO_FLAVOUR_SIM is undefined; a build that defines it must link its own
// definition for GetInstance.
BaseSimPlatform& OwnSimPlatform() {
  // Never destroyed: robot threads, which no exit step stops, may still call it during exit.
  static BaseSimPlatform* const platform = new BaseSimPlatform();
  return *platform;
}
#endif

NetworkListener SimRegisterNetworkListener() { return BaseSimPlatform::GetInstance().SimRegisterNetworkListener(); }
void SimDeregisterNetworkListener(NetworkListener&& listener) {
  // The named parameter is an lvalue, so std::move is needed to pass it on; the platform then
  // works on the caller's object, not on a copy.
  BaseSimPlatform::GetInstance().SimDeregisterNetworkListener(std::move(listener));
}
StatusCode SimCreate(DeviceType type, int id) { return BaseSimPlatform::GetInstance().SimCreate(type, id); }
StatusCode SimDestroy(DeviceType type, int id) { return BaseSimPlatform::GetInstance().SimDestroy(type, id); }
StatusCode SimDestroyAll() { return BaseSimPlatform::GetInstance().SimDestroyAll(); }
StatusCode SimSetPhysicsInput(DeviceType type, int id, std::string_view name, double value) {
  return BaseSimPlatform::GetInstance().SimSetPhysicsInput(type, id, name, value);
}
StatusCode SimGetPhysicsValue(DeviceType type, int id, std::string_view name, double& value) {
  return BaseSimPlatform::GetInstance().SimGetPhysicsValue(type, id, name, value);
}
StatusCode SimGetLastError(DeviceType type, int id) { return BaseSimPlatform::GetInstance().SimGetLastError(type, id); }
StatusCode ReplayLoadFile(const char* path) { return BaseSimPlatform::GetInstance().ReplayLoadFile(path); }
void ReplayCloseFile() { BaseSimPlatform::GetInstance().ReplayCloseFile(); }
bool ReplayIsFileLoaded() { return BaseSimPlatform::GetInstance().ReplayIsFileLoaded(); }
StatusCode ReplayPlay() { return BaseSimPlatform::GetInstance().ReplayPlay(); }
StatusCode ReplayPause() { return BaseSimPlatform::GetInstance().ReplayPause(); }
StatusCode ReplayStop() { return BaseSimPlatform::GetInstance().ReplayStop(); }
bool ReplayIsRunning(uint16_t timeMs) { return BaseSimPlatform::GetInstance().ReplayIsRunning(timeMs); }
bool ReplayIsFinished() { return BaseSimPlatform::GetInstance().ReplayIsFinished(); }
void ReplaySetSpeed(double speed) { BaseSimPlatform::GetInstance().ReplaySetSpeed(speed); }
StatusCode ReplayStepTiming(double seconds) { return BaseSimPlatform::GetInstance().ReplayStepTiming(seconds); }
StatusCode ReplayGetUserSignal(std::string_view name, std::string* units, vireon6::yarl::UserDataType& type,
                               vireon6::yarl::UserSchemaType* schemaType, std::vector<uint8_t>& data,
                               double& timestampSeconds) {
  return BaseSimPlatform::GetInstance().ReplayGetUserSignal(name, units, type, schemaType, data, timestampSeconds);
}

}  // namespace kyvo::vireon::platform
