#pragma once
// The simulation build's platform object: the simulation entry points reach the engine
// through it; the replay entry points keep the base's answers.
#include "platform/sim_platform.h"

namespace kyvo::vireon::platform {

class Platform_sim final : public BaseSimPlatform {
 public:
  static Platform_sim& GetInstance();

  NetworkListener SimRegisterNetworkListener() override;
  void SimDeregisterNetworkListener(NetworkListener&& listener) override;
  StatusCode SimCreate(DeviceType type, int id) override;
  StatusCode SimDestroy(DeviceType type, int id) override;
  // Forgets every device of an engine that exists and stops its thread; always 0.
  StatusCode SimDestroyAll() override;
  StatusCode SimSetPhysicsInput(DeviceType type, int id, std::string_view name, double value) override;
  StatusCode SimGetPhysicsValue(DeviceType type, int id, std::string_view name, double& value) override;
  StatusCode SimGetLastError(DeviceType type, int id) override;
};

}  // namespace kyvo::vireon::platform
