#pragma once
// The update-period manager: writes custom frame periods to devices again after they reset.
// It keeps the devices that have custom frame periods and visits one per tick; when the
// frame that carries a device's reset flags has arrived anew since the last successful
// visit, it re-sends that device's periods. The tick is 250 ms divided by the number of
// devices (at least 1 ms), so each device is looked at about every 250 ms.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/can/can_frame.h"
#include "platform/export.h"
#include "platform/threading/abstract_threaded_task.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon6::networking {

class KYVO_EXPORT SpnUpdatePeriodMgr final : public vireon::threading::AbstractThreadedTask {
 public:
  static constexpr int kCycleMs = 250;
  // A period of 0 would make the thread spin; with more than 250 devices it visits one
  // device per millisecond instead.
  static constexpr int kMinPeriodMs = 1;
  static constexpr double kResendTimeoutSeconds = 0.1;
  // Frame that carries a device's reset flags on both network types.
  static constexpr uint32_t kResetFlagsFrame = 2;

  // The process-wide manager, created (and its thread started) on first use.
  static SpnUpdatePeriodMgr* GetInstance();
  // Stops the manager's thread and empties its device list when the manager exists; creates
  // nothing. The object itself stays, so a late registration finds it stopped, not freed.
  static void Shutdown();
  // Shutdown for the rest of the process (the library's exit step): a manager that a robot
  // thread still makes afterwards, while the process exits, never starts a thread either.
  static void ShutdownForExit();
  // For tests that visit devices themselves (OnLoop): while disabled, creating the manager
  // does not start its thread, and disabling stops it; enabling starts it when it exists (never
  // after ShutdownForExit).
  static void SetThreadEnabled(bool enabled);

  // Adds the device if it is new (with the latest reset-flags frame it has sent, if any) and
  // restarts the cycle at the first device. Waits while a visit is in progress.
  void RegisterDevice(uint32_t deviceHash, std::string network);
  // One visit: the next device in the cycle.
  void OnLoop() override;

  // Arbitration id of the frame that carries the device's reset flags.
  static uint32_t ResetFlagsFrameId(uint32_t deviceHash) noexcept;

  ~SpnUpdatePeriodMgr() override { Stop(); }

 private:
  SpnUpdatePeriodMgr();

  using DeviceKey = std::pair<uint32_t, std::string>;
  using DeviceMap = std::map<DeviceKey, vireon::platform::can::canframe_t>;

  // Guards the device map and the visit position; held through a whole visit.
  kyvo::pi_mutex deviceMutex_;
  DeviceMap devices_;
  DeviceMap::iterator next_;
};

}  // namespace kyvo::vireon6::networking
