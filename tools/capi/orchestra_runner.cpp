#include "capi/orchestra_runner.h"

#include <atomic>
#include <mutex>

namespace kyvo::vireon6::orchestra {

namespace {

using vireon::StatusCode;
using vireon::threading::ManualEvent;

constexpr uint16_t kIdsExhausted = 65535;

std::atomic<OrchestraRunner*> g_existing{nullptr};

}  // namespace

OrchestraRunner::OrchestraRunner() : AbstractThreadedTask("", kDefaultPeriodMs) {}

OrchestraRunner::~OrchestraRunner() { AbstractThreadedTask::Stop(); }

OrchestraRunner& OrchestraRunner::GetInstance() {
  // Never destroyed: the exit hook stops it, and a late export still finds an object.
  static OrchestraRunner* const runner = [] {
    auto* r = new OrchestraRunner();
    g_existing.store(r, std::memory_order_release);
    return r;
  }();
  return *runner;
}

void OrchestraRunner::Shutdown() {
  OrchestraRunner* const r = g_existing.load(std::memory_order_acquire);
  if (r == nullptr) return;
  r->hasInstances_.Signal();
  r->AbstractThreadedTask::Stop();
  std::map<uint16_t, std::shared_ptr<OrchestraInstance>> dropped;
  {
    std::lock_guard lock(r->registryMutex_);
    dropped.swap(r->instances_);
    r->nextId_ = 1;
    r->hasInstances_.Clear();
  }
  // The instances go here, outside the lock, unless an export still holds one.
}

StatusCode OrchestraRunner::CreateInstance(uint16_t* id) {
  if (id == nullptr) return StatusCode::InvalidParamValue;
  bool start = false;
  {
    std::lock_guard lock(registryMutex_);
    if (nextId_ == kIdsExhausted) return StatusCode::InvalidOrchestraAction;
    instances_.emplace(nextId_, std::make_shared<OrchestraInstance>());
    *id = nextId_;
    ++nextId_;
    hasInstances_.Signal();
    start = threadEnabled_;
  }
  // Started outside the registry lock: a Shutdown holds the task mutex while it joins a
  // worker that may be waiting for the registry lock in a tick.
  if (start) Start();
  return StatusCode::OK;
}

StatusCode OrchestraRunner::CloseInstance(uint16_t id) {
  std::shared_ptr<OrchestraInstance> closed;
  StatusCode status = StatusCode::InvalidOrchestraAction;
  {
    std::lock_guard lock(registryMutex_);
    const auto it = instances_.find(id);
    if (it != instances_.end()) {
      closed = std::move(it->second);
      instances_.erase(it);
      status = StatusCode::OK;
    }
    if (instances_.empty()) hasInstances_.Clear();
  }
  return status;
}

std::shared_ptr<OrchestraInstance> OrchestraRunner::FindInstance(uint16_t id) {
  std::lock_guard lock(registryMutex_);
  const auto it = instances_.find(id);
  return it == instances_.end() ? nullptr : it->second;
}

void OrchestraRunner::OnLoop() {
  // Sleeps while no instance exists. The stop event ends the sleep too, so a stop always
  // gets through, even when the last instance was closed right after the stop began.
  const ManualEvent* const wakers[] = {&hasInstances_, &StopEvent()};
  (void)ManualEvent::WaitForAnySignal(-1, wakers);
  if (StopEvent().WaitForSignal(0)) return;
  TickOnce();
}

void OrchestraRunner::TickOnce() {
  std::lock_guard lock(registryMutex_);
  for (const auto& [id, instance] : instances_) instance->Tick();
}

void OrchestraRunner::SetThreadEnabled(bool enabled) {
  bool start = false;
  {
    std::lock_guard lock(registryMutex_);
    threadEnabled_ = enabled;
    start = enabled && !instances_.empty();
  }
  // Outside the registry lock, as in CreateInstance.
  if (start) Start();
  if (!enabled) AbstractThreadedTask::Stop();
}

}  // namespace kyvo::vireon6::orchestra
