#include "capi/spn_update_period_mgr.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "capi/update_frequencies.h"
#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "platform/can/canbus_exports.h"
#include "platform/device_hash.h"

namespace kyvo::vireon6::networking {

namespace {

using vireon::platform::can::canframe_t;

std::atomic<SpnUpdatePeriodMgr*> g_instance{nullptr};
std::atomic<bool> g_threadEnabled{true};
std::atomic<bool> g_exiting{false};  // set by ShutdownForExit, never cleared

std::mutex& CreationMutex() {
  static auto* mutex = new std::mutex();  // outlives every caller at exit
  return *mutex;
}

bool IsNewFrame(const canframe_t& latest, const canframe_t& stored) {
  return latest.rxTimestampUs != stored.rxTimestampUs || latest.hwTimestampUs != stored.hwTimestampUs;
}

}  // namespace

SpnUpdatePeriodMgr::SpnUpdatePeriodMgr() : AbstractThreadedTask("", kCycleMs), next_(devices_.end()) {}

SpnUpdatePeriodMgr* SpnUpdatePeriodMgr::GetInstance() {
  if (SpnUpdatePeriodMgr* existing = g_instance.load(std::memory_order_acquire)) return existing;
  std::lock_guard<std::mutex> hold(CreationMutex());
  SpnUpdatePeriodMgr* instance = g_instance.load(std::memory_order_acquire);
  if (instance == nullptr) {
    // Never destroyed: the exit hook stops it, and a late call finds it stopped.
    instance = new SpnUpdatePeriodMgr();
    if (g_threadEnabled.load() && !g_exiting.load()) instance->Start();
    g_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

void SpnUpdatePeriodMgr::Shutdown() {
  SpnUpdatePeriodMgr* instance = g_instance.load(std::memory_order_acquire);
  if (instance == nullptr) return;
  instance->Stop();
  std::lock_guard<kyvo::pi_mutex> hold(instance->deviceMutex_);
  instance->devices_.clear();
  instance->next_ = instance->devices_.end();
}

void SpnUpdatePeriodMgr::ShutdownForExit() {
  {
    // Under the creation mutex: a manager made from now on finds the flag set.
    std::lock_guard<std::mutex> hold(CreationMutex());
    g_exiting.store(true);
  }
  Shutdown();
}

void SpnUpdatePeriodMgr::SetThreadEnabled(bool enabled) {
  std::lock_guard<std::mutex> hold(CreationMutex());
  g_threadEnabled.store(enabled);
  SpnUpdatePeriodMgr* instance = g_instance.load(std::memory_order_acquire);
  if (instance == nullptr) return;
  if (enabled && !g_exiting.load()) {
    instance->Start();
  } else {
    instance->Stop();
  }
}

uint32_t SpnUpdatePeriodMgr::ResetFlagsFrameId(uint32_t deviceHash) noexcept {
  uint32_t number = 0;
  uint16_t model = 0;
  int32_t context = 0;
  DecodeDeviceHash(deviceHash, &number, &model, &context);
  return FrameArbitrationId(kResetFlagsFrame, model, number);
}

void SpnUpdatePeriodMgr::RegisterDevice(uint32_t deviceHash, std::string network) {
  std::lock_guard<kyvo::pi_mutex> hold(deviceMutex_);
  DeviceKey key{deviceHash, std::move(network)};
  if (devices_.find(key) == devices_.end()) {
    canframe_t latest{};
    int32_t status = 0;
    // Not examined: a device that has sent no reset-flags frame yet keeps an all-zero record,
    // so its first one counts as new.
    vireon::platform::can::CANComm_ReceiveMessage(ResetFlagsFrameId(deviceHash), latest, &status,
                                                  key.second.c_str(), true);
    devices_.emplace(std::move(key), latest);
  }
  next_ = devices_.begin();
  SetPeriodMs(std::max(kMinPeriodMs, kCycleMs / static_cast<int>(std::min<size_t>(devices_.size(), kCycleMs + 1))));
}

void SpnUpdatePeriodMgr::OnLoop() {
  std::lock_guard<kyvo::pi_mutex> hold(deviceMutex_);
  if (devices_.empty()) return;
  if (next_ == devices_.end()) next_ = devices_.begin();
  const auto& [key, stored] = *next_;
  canframe_t latest{};
  int32_t status = 0;
  vireon::platform::can::CANComm_ReceiveMessage(ResetFlagsFrameId(key.first), latest, &status, key.second.c_str(),
                                                true);
  // The stored frame changes only when the re-send succeeded, so a failure is tried again at
  // the next visit.
  if (status == 0 && IsNewFrame(latest, stored) &&
      c_kyvo_vireon6_ResendUpdateFrequencies(0, key.second.c_str(), key.first, kResendTimeoutSeconds) == 0) {
    next_->second = latest;
  }
  ++next_;
}

}  // namespace kyvo::vireon6::networking
