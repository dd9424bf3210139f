/*
 * Turns C calls that name an orchestra by a 16-bit id into method calls on the instance registered
 * under it. Create and Close go to the runner, which keeps the registry; the other exports go
 * through WithInstance, which looks the id up and runs a lambda on the result. Those exports
 * refuse null pointers before the lookup, so a null argument gives InvalidParamValue even for an
 * id that is not open.
 */
#include "capi/orchestra_exports.h"

#include "capi/orchestra_runner.h"
#include "platform/c_export_guard.h"
#include "platform/status_code.h"

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::GuardedExport;
using kyvo::vireon6::orchestra::OrchestraInstance;
using kyvo::vireon6::orchestra::OrchestraRunner;

// Runs `op` on the open instance `id`. The instance is shared for the call, so a Close on
// another thread cannot free it underneath.
template <typename Op>
int32_t WithInstance(uint16_t id, Op&& op) noexcept {
  return GuardedExport(StatusCode::InvalidOrchestraAction, [&]() -> StatusCode {
    // The registry lock is held only for this lookup; op then relies on the instance's own lock or
    // atomics against the worker's tick.
    const auto instance = OrchestraRunner::GetInstance().FindInstance(id);
    if (!instance) return StatusCode::InvalidOrchestraAction;
    return op(*instance);
  });
}

}  // namespace

int32_t c_kyvo_vireon6_orchestra_Create(uint16_t* id) {
  return GuardedExport(StatusCode::InvalidOrchestraAction,
                       [&] { return OrchestraRunner::GetInstance().CreateInstance(id); });
}

int32_t c_kyvo_vireon6_orchestra_Close(uint16_t id) {
  return GuardedExport(StatusCode::InvalidOrchestraAction,
                       [&] { return OrchestraRunner::GetInstance().CloseInstance(id); });
}

int32_t c_kyvo_vireon6_orchestra_AddDevice(uint16_t id, const char* network, uint32_t deviceHash) {
  if (network == nullptr) return StatusCode::InvalidParamValue;
  return WithInstance(id, [&](OrchestraInstance& o) { return o.AddDevice(network, deviceHash); });
}

int32_t c_kyvo_vireon6_orchestra_AddDeviceWithTrack(uint16_t id, const char* network, uint32_t deviceHash,
                                                    uint16_t track) {
  if (network == nullptr) return StatusCode::InvalidParamValue;
  // The following AddDevice continues from here: after track 4 it uses 5, and after 65535 it wraps
  // to 0.
  return WithInstance(id, [&](OrchestraInstance& o) { return o.AddDevice(network, deviceHash, track); });
}

int32_t c_kyvo_vireon6_orchestra_ClearDevices(uint16_t id) {
  return WithInstance(id, [](OrchestraInstance& o) { return o.ClearDevices(); });
}

int32_t c_kyvo_vireon6_orchestra_LoadMusic(uint16_t id, const char* path) {
  // Refused here, a null path leaves the current piece loaded; MusicFile::Load would forget it
  // first.
  if (path == nullptr) return StatusCode::InvalidParamValue;
  return WithInstance(id, [&](OrchestraInstance& o) { return o.LoadMusic(path); });
}

int32_t c_kyvo_vireon6_orchestra_Play(uint16_t id) {
  return WithInstance(id, [](OrchestraInstance& o) { return o.Play(); });
}

int32_t c_kyvo_vireon6_orchestra_Pause(uint16_t id) {
  // Pausing a stopped orchestra succeeds and leaves it stopped.
  return WithInstance(id, [](OrchestraInstance& o) { return o.Pause(); });
}

int32_t c_kyvo_vireon6_orchestra_Stop(uint16_t id) {
  return WithInstance(id, [](OrchestraInstance& o) { return o.Stop(); });
}

int32_t c_kyvo_vireon6_orchestra_IsPlaying(uint16_t id, int32_t* isPlaying) {
  if (isPlaying == nullptr) return StatusCode::InvalidParamValue;
  return WithInstance(id, [&](OrchestraInstance& o) {
    *isPlaying = o.IsPlaying() ? 1 : 0;
    return StatusCode{StatusCode::OK};
  });
}

int32_t c_kyvo_vireon6_orchestra_GetCurrentTime(uint16_t id, double* seconds) {
  if (seconds == nullptr) return StatusCode::InvalidParamValue;
  // The position moves only in ticks while playing; 1230 ms reads as 1.23.
  return WithInstance(id, [&](OrchestraInstance& o) {
    *seconds = o.GetCurrentTime();
    return StatusCode{StatusCode::OK};
  });
}
