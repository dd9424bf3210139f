/*
 * Keeps a mutex-guarded set of device numbers and swaps the upper 16 bits of frame ids that belong
 * to them. Both directions share one test, and an id that fails it, or carries another upper half,
 * stays as it is.
 */
#include "sim/attached_ostrel_set.h"

#include <mutex>

namespace kyvo::vireon::platform {

namespace {

constexpr uint32_t kHostUpperHalf = 0x0204;  // legacy motor controller, manufacturer 4
constexpr uint32_t kImuUpperHalf = 0x1504;   // legacy IMU, manufacturer 4
// API classes 3, 7, 8, 10 and 11: the ones the attached IMU answers through its controller.
constexpr uint32_t kRemappedApiClasses = 0xD88;

void ReplaceUpperHalf(uint32_t& arbId, uint32_t from, uint32_t to) {
  if ((arbId >> 16) == from) arbId = (to << 16) | (arbId & 0xFFFFu);
}

}  // namespace

void AttachedOstrelSet::Add(int32_t id) {
  std::lock_guard lock(mutex_);
  ids_.insert(id);
}

void AttachedOstrelSet::Remove(int32_t id) {
  std::lock_guard lock(mutex_);
  ids_.erase(id);
}

void AttachedOstrelSet::Clear() {
  std::lock_guard lock(mutex_);
  ids_.clear();
}

// For 0x02041C05 the class is 7 and the device number 5; bit 7 of the mask is set, so with 5 in
// the set MapToImu gives 0x15041C05.
bool AttachedOstrelSet::Concerned(uint32_t arbId) const {
  const uint32_t apiClass = (arbId >> 10) & 0x3F;
  // Six bits reach 63, and shifting a 32-bit mask by 32 or more is undefined, so those classes
  // leave first. Other classes never take the lock.
  if (apiClass >= 32 || ((kRemappedApiClasses >> apiClass) & 1u) == 0) return false;
  std::lock_guard lock(mutex_);
  return ids_.count(static_cast<int32_t>(arbId & 0x3F)) != 0;
}

void AttachedOstrelSet::MapToImu(uint32_t& arbId) const {
  if (Concerned(arbId)) ReplaceUpperHalf(arbId, kHostUpperHalf, kImuUpperHalf);
}

void AttachedOstrelSet::MapToHost(uint32_t& arbId) const {
  if (Concerned(arbId)) ReplaceUpperHalf(arbId, kImuUpperHalf, kHostUpperHalf);
}

}  // namespace kyvo::vireon::platform
