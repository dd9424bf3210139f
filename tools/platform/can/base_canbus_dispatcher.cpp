/*
 * Supplies the dispatcher's fallback answers and selects the dispatcher the exports reach.
 * WithBusFrames wraps a name in a stack adapter that forwards each call to the dispatcher's own
 * virtual slots. Dispatcher() reads one atomic pointer, set by InstallDispatcher, and uses the
 * build's own object while it is null.
 */
#include "platform/can/base_canbus_dispatcher.h"

#include <atomic>

namespace kyvo::vireon::platform::can {

StatusCode BaseCANbusDispatcher::HavrelDiagTransaction(uint8_t*, uint32_t, uint32_t, uint32_t&, uint32_t,
                                                       const char*, bool) {
  return StatusCode::FeatureNotSupported;
}
StatusCode BaseCANbusDispatcher::RegisterCANbus(const char*, bool) { return StatusCode::NotImplemented; }
std::string BaseCANbusDispatcher::GetHavrelDevName(const char*) { return {}; }
StatusCode BaseCANbusDispatcher::GetBusKey(const char* name, std::string& key) {
  key = name;
  return StatusCode::OK;
}
int BaseCANbusDispatcher::CANComm_SetRxSchedPriority(int, bool, const char*, bool) {
  return StatusCode::NotSupported;
}
int BaseCANbusDispatcher::CANComm_SetTxSchedPriority(int, bool, const char*, bool) {
  return StatusCode::NotSupported;
}

namespace {

class NamedBusFrames final : public BusFrames {
 public:
  NamedBusFrames(BaseCANbusDispatcher& dispatcher, const char* name) : dispatcher_(dispatcher), name_(name) {}
  int NetworkType() override { return dispatcher_.CANbus_GetNetworkType(name_); }
  int ReceiveMessage(uint32_t arbId, canframe_t& frame) override {
    int status = 0;
    dispatcher_.CANComm_ReceiveMessage(arbId, frame, &status, name_, true);
    return status;
  }
  int WaitForMessages(std::span<const uint32_t> arbIds, uint16_t timeoutMs) override {
    int status = 0;
    // The slot takes a set, so each wait builds one from the span.
    dispatcher_.CANComm_WaitForMessages(std::set<uint32_t>(arbIds.begin(), arbIds.end()), timeoutMs, &status, name_,
                                        true);
    return status;
  }

 private:
  BaseCANbusDispatcher& dispatcher_;
  // Borrowed, not copied: the adapter lives only within WithBusFrames, while the caller's name is
  // still valid.
  const char* name_;
};

}  // namespace

int BaseCANbusDispatcher::WithBusFrames(const char* name, bool, BusFramesUse use, void* context) {
  // Destroyed on return, so `use` must not keep a reference to it.
  NamedBusFrames frames(*this, name);
  return use(frames, context);
}

// Defined by the build flavour: the dispatcher the exports use when none was installed.
BaseCANbusDispatcher& OwnDispatcher();

namespace {
std::atomic<BaseCANbusDispatcher*> g_installed{nullptr};
}  // namespace

BaseCANbusDispatcher& Dispatcher() {
  // Pairs with the release store in InstallDispatcher: a thread that sees the pointer also sees
  // the object as it was before installation.
  BaseCANbusDispatcher* d = g_installed.load(std::memory_order_acquire);
  return d != nullptr ? *d : OwnDispatcher();
}

void InstallDispatcher(BaseCANbusDispatcher* dispatcher) {
  // Swaps the pointer only; references Dispatcher() already returned still name the earlier
  // object.
  g_installed.store(dispatcher, std::memory_order_release);
}

const char* DefaultNetworkName() { return "can0"; }

}  // namespace kyvo::vireon::platform::can
