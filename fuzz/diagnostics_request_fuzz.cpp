// Fuzz target over the diagnostics server's request path: the bytes of one connection,
// cut into reads at places the input chooses, go through the HTTP parser, the parameter
// reads, the dispatch and the actions that need no device, exactly as a connection's
// thread hands them over, and each answer is built as its HTTP reply. A completed POST's
// payload is base64-decoded as the file actions do. Buses are a stand-in with none listed,
// so no action reaches a real bus.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/server/json_server.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/text_log.h"
#include "quiet_bus.h"

namespace {

using namespace kyvo::vireon;

diagnostics::JsonServer& Server() {
  static kyvo::fuzz::QuietBus buses;
  static diagnostics::JsonServer* server = [] {
    platform::can::InstallDispatcher(&buses);
    auto* s = new diagnostics::JsonServer(nullptr);
    diagnostics::DeviceDescriptor device;
    device.key = 5;
    std::snprintf(device.modelName, sizeof device.modelName, "Ferrik Q");
    std::snprintf(device.busName, sizeof device.busName, "can0");
    s->SetDeviceList({device}, -1.0);
    s->EnableEarlyShutdown();  // "shutdown" only raises a flag here
    return s;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  diagnostics::JsonServer& server = Server();
  diagnostics::HttpRequestState state;
  // The first byte chooses where the connection's reads end.
  uint32_t cut = data[0];
  size_t at = 1;
  while (at < size) {
    cut = cut * 1103515245u + 12345u;
    const size_t length = std::min<size_t>(1 + (cut >> 16) % 128, size - at);
    const char* chunk = reinterpret_cast<const char*>(data + at);
    uint32_t chunkLength = static_cast<uint32_t>(length);
    at += length;
    // Every answer consumes input, so the requests of one read are few.
    for (size_t rounds = 0;; ++rounds) {
      if (rounds > size + 1) __builtin_trap();
      std::stringstream reply;
      bool sendReply = false;
      server.HandleRequest(chunk, chunkLength, reply, sendReply, state);
      chunk = nullptr;
      chunkLength = 0;
      if (!sendReply) break;
      if (reply.str().empty()) __builtin_trap();  // an answered request always has a body
      // The answer to a HEAD request is its head alone.
      const std::string http = server.BuildReply(reply.str(), !state.closeConnection, !state.headRequest);
      if (state.headRequest != (http.find("\r\n\r\n") + 4 == http.size())) __builtin_trap();
      if (!state.postActive && !state.body.empty()) {
        std::string payload(state.body.data(), state.body.size());
        size_t decoded = payload.size();
        diagnostics::Base64DecodeInPlace(payload.data(), decoded);
        if (decoded > state.body.size() || decoded > state.contentLength) __builtin_trap();
      }
      if (state.closeConnection) break;
    }
    if (state.closeConnection) break;
  }
  platform::ResetLogLevelMasks();
  return 0;
}
