#pragma once
// The simulation and replay entry points. They forward to the build's platform object:
// the hardware build's is the plain base, whose answers are fixed (mostly NotSupported);
// the simulation build supplies its own for the simulation operations.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/yarl_user_types.h"
#include "platform/can/can_frame.h"
#include "platform/export.h"
#include "platform/status_code.h"

namespace kyvo::vireon::platform {

// Device models as the simulation calls and the device-model plug-ins number them.
enum class DeviceType : int32_t {
  FerrikB = 0,
  GandelB = 1,
  OstrelIMU = 2,
  AttachedOstrelIMU = 3,  // a legacy IMU attached to a legacy motor controller
  FerrikQ = 4,
  Rotalis = 5,
  Ostrel2 = 6,
  FerrikQE = 7,
  Farsel = 8,
  Pindra = 9,
  Glowen = 10,
};

// A tap on the simulated bus; all zero where there is none.
struct NetworkListener {
  using SendFunction = int32_t (*)(int32_t arbId, int32_t length, const void* data, int32_t flags);
  using ReceiveFunction = int32_t (*)(int64_t id, can::canframe_t* frames, int32_t count, uint32_t* received,
                                      int32_t timeoutMs);
  int64_t id = 0;
  SendFunction send = nullptr;
  ReceiveFunction receive = nullptr;
};

class BaseSimPlatform {
 public:
  virtual ~BaseSimPlatform() = default;

  // The build's platform (created on first use), or the one installed in its place.
  static BaseSimPlatform& GetInstance();

  virtual NetworkListener SimRegisterNetworkListener();
  virtual void SimDeregisterNetworkListener(NetworkListener&& listener);
  virtual StatusCode SimCreate(DeviceType type, int id);
  virtual StatusCode SimDestroy(DeviceType type, int id);
  virtual StatusCode SimDestroyAll();
  virtual StatusCode SimSetPhysicsInput(DeviceType type, int id, std::string_view name, double value);
  virtual StatusCode SimGetPhysicsValue(DeviceType type, int id, std::string_view name, double& value);
  virtual StatusCode SimGetLastError(DeviceType type, int id);
  virtual StatusCode ReplayLoadFile(const char* path);
  virtual void ReplayCloseFile();
  virtual bool ReplayIsFileLoaded();
  virtual StatusCode ReplayPlay();
  virtual StatusCode ReplayPause();
  virtual StatusCode ReplayStop();
  virtual bool ReplayIsRunning(uint16_t timeMs);
  virtual bool ReplayIsFinished();
  virtual void ReplaySetSpeed(double speed);
  virtual StatusCode ReplayStepTiming(double seconds);
  virtual StatusCode ReplayGetUserSignal(std::string_view name, std::string* units,
                                         vireon6::yarl::UserDataType& type, vireon6::yarl::UserSchemaType* schemaType,
                                         std::vector<uint8_t>& data, double& timestampSeconds);
};

// Puts another platform behind the entry points (tests); null restores the build's own.
void InstallSimPlatform(BaseSimPlatform* platform);

KYVO_EXPORT NetworkListener SimRegisterNetworkListener();
KYVO_EXPORT void SimDeregisterNetworkListener(NetworkListener&& listener);
KYVO_EXPORT StatusCode SimCreate(DeviceType type, int id);
KYVO_EXPORT StatusCode SimDestroy(DeviceType type, int id);
KYVO_EXPORT StatusCode SimDestroyAll();
KYVO_EXPORT StatusCode SimSetPhysicsInput(DeviceType type, int id, std::string_view name, double value);
KYVO_EXPORT StatusCode SimGetPhysicsValue(DeviceType type, int id, std::string_view name, double& value);
KYVO_EXPORT StatusCode SimGetLastError(DeviceType type, int id);
KYVO_EXPORT StatusCode ReplayLoadFile(const char* path);
KYVO_EXPORT void ReplayCloseFile();
KYVO_EXPORT bool ReplayIsFileLoaded();
KYVO_EXPORT StatusCode ReplayPlay();
KYVO_EXPORT StatusCode ReplayPause();
KYVO_EXPORT StatusCode ReplayStop();
KYVO_EXPORT bool ReplayIsRunning(uint16_t timeMs);
KYVO_EXPORT bool ReplayIsFinished();
KYVO_EXPORT void ReplaySetSpeed(double speed);
KYVO_EXPORT StatusCode ReplayStepTiming(double seconds);
KYVO_EXPORT StatusCode ReplayGetUserSignal(std::string_view name, std::string* units,
                                           vireon6::yarl::UserDataType& type,
                                           vireon6::yarl::UserSchemaType* schemaType, std::vector<uint8_t>& data,
                                           double& timestampSeconds);

}  // namespace kyvo::vireon::platform
