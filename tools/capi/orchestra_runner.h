#pragma once
// The process-wide music player: a registry of orchestra instances and one 10 ms worker that
// ticks every instance in ascending id order.
#include <cstdint>
#include <map>
#include <memory>

#include "capi/orchestra_instance.h"
#include "platform/export.h"
#include "platform/status_code.h"
#include "platform/threading/abstract_threaded_task.h"
#include "platform/threading/manual_event.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon6::orchestra {

class KYVO_EXPORT OrchestraRunner final : public vireon::threading::AbstractThreadedTask {
 public:
  // The player, created on first use; never destroyed.
  static OrchestraRunner& GetInstance();
  // Stops the player's thread and drops its orchestra instances when the player exists;
  // creates nothing. The player object itself stays; ids start again from 1.
  static void Shutdown();

  // Creates an instance and writes its id (1 to 65534, never reused until Shutdown); starts
  // the worker when it does not run. InvalidOrchestraAction once the ids are used up.
  vireon::StatusCode CreateInstance(uint16_t* id);
  // Drops the instance from the registry; a call that found it earlier keeps it alive until
  // the call ends. InvalidOrchestraAction for an unknown id.
  vireon::StatusCode CloseInstance(uint16_t id);
  // The instance, shared with the caller, or null.
  std::shared_ptr<OrchestraInstance> FindInstance(uint16_t id);

  // The worker's step: sleeps while there is no instance (until one is created or the
  // player stops), then ticks every instance.
  void OnLoop() override;
  // Ticks every instance once on the calling thread.
  void TickOnce();

  // For tests and benchmarks that tick the player themselves: while disabled, creating an
  // instance does not start the worker (and disabling stops it).
  void SetThreadEnabled(bool enabled);

 private:
  OrchestraRunner();
  ~OrchestraRunner() override;

  kyvo::pi_mutex registryMutex_;
  vireon::threading::ManualEvent hasInstances_{false};
  std::map<uint16_t, std::shared_ptr<OrchestraInstance>> instances_;
  uint16_t nextId_ = 1;
  bool threadEnabled_ = true;  // under the registry lock
};

}  // namespace kyvo::vireon6::orchestra
