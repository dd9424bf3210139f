#pragma once
#include <cstdint>
#include <set>

#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon::platform {

// Device numbers of the legacy IMUs attached to a legacy motor controller. Such an IMU is
// reached through its controller's identifiers on the bus: the frames of a few API classes
// carry the controller's device type where the IMU model expects its own.
class AttachedOstrelSet {
 public:
  void Add(int32_t id);
  void Remove(int32_t id);
  void Clear();

  // Robot side to the IMU: controller's type in the upper half becomes the IMU's.
  void MapToImu(uint32_t& arbId) const;
  // IMU to the robot side: the IMU's type in the upper half becomes the controller's.
  void MapToHost(uint32_t& arbId) const;

 private:
  bool Concerned(uint32_t arbId) const;

  std::set<int32_t> ids_;
  mutable kyvo::pi_mutex mutex_;
};

}  // namespace kyvo::vireon::platform
