#pragma once
// The desktop tool's firmware update over HTTP, for the tests of updates of a stand-in FerrikQ
// on the simulated bus: the request that posts a file, its reply on a connection that stays
// open for as long as a whole update takes, and what the stand-in shows of the update.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base64_text.h"
#include "loopback_client.h"
#include "sim/sim_engine.h"
#include "standin_lookup.h"

namespace kyvo::test {

// The POST of `file` (base64, between the tool's markers) with the request parameters `query`;
// `decodedSize` is the size the request states for the file, its own size when left out.
inline std::string FirmwarePost(const std::string& query, const std::string& file, long decodedSize = -1) {
  const std::string encoded = Base64(file);
  return "POST /?" + query + " HTTP/1.1\r\nContent-Length: " + std::to_string(encoded.size()) +
         "\r\nX-Decoded-Size: " + std::to_string(decodedSize < 0 ? file.size() : decodedSize) + "\r\n\r\n$@$" +
         encoded + "$@$";
}

// The reply body to `request`, parsed, on a connection of its own to `port` that may stay open
// for a whole update; null when no reply came.
inline nlohmann::json AskLong(int port, const std::string& request) {
  LoopbackClient client(port);
  if (!client.Send(request)) return {};
  const std::string reply = client.ReadReply(60000);
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? nlohmann::json() : nlohmann::json::parse(reply.substr(body + 4), nullptr, false);
}

// What the tests read of a stand-in FerrikQ, copied under the engine lock: the device takes
// frames on the threads that send them (the server's back end among them).
struct StandinView {
  uint32_t restarts = 0;
  uint32_t erases = 0;
  bool inBootloader = false;
  int32_t dynamicId = 0;
  std::map<uint32_t, std::vector<uint8_t>> sectors;
};

inline StandinView DeviceNumbered(int number) {
  constexpr int32_t kFerrikQ = 4;  // the stand-ins' device kind
  StandinView view;
  vireon::platform::SimEngine::GetInstance().ReadDevicesLocked([&] {
    const simdevices::standins::StandinDevice* device = simdevices::standins::FindStandinDevice(kFerrikQ, number);
    EXPECT_NE(device, nullptr);
    if (device == nullptr) return;
    view = {device->Restarts(), device->Erases(), device->InBootloader(), device->DynamicId(),
            device->FlashedSectors()};
  });
  return view;
}

}  // namespace kyvo::test
