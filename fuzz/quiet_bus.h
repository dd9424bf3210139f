#pragma once
// The bus stand-in of the fuzz targets: it lists no bus, sends nowhere and receives nothing,
// so no input reaches a real bus. Targets that feed frames override the stream reads.
#include <cstdint>
#include <set>

#include "support/accepting_dispatcher.h"

namespace kyvo::fuzz {

class QuietBus : public kyvo::test::AcceptingDispatcher {
 public:
  int CANbus_GetNetworkType(const char*) override { return 1; }
  void CANComm_ReceiveMessage(uint32_t, canframe_t&, int* status, const char*, bool) override { *status = -1; }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    *status = -1;
  }
};

}  // namespace kyvo::fuzz
