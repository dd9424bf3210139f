#pragma once
// The desktop tool as the shutdown tests and the exit-time benchmark play it against
// ending_program's diagnostics server on the loopback address: clients that poll configurations
// and self-test pages, upload and set update frequencies, each on a kept-alive connection, and a
// firmware update with its progress. Header-only.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../diagnostics/base64_text.h"
#include "../diagnostics/loopback_client.h"
#include "../diagnostics/qfw_builder.h"

namespace kyvo::test::desktop_tool {

using nlohmann::json;
using namespace std::chrono_literals;

inline json BodyOf(const std::string& reply) {
  const size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? json() : json::parse(reply.substr(at + 4), nullptr, false);
}

// One request on a connection of its own; null when no whole answer came within the time.
inline json Ask(int port, const std::string& request, int timeoutMs = 30000) {
  LoopbackClient client(port);
  if (!client.Send(request)) return {};
  return BodyOf(client.ReadReply(timeoutMs));
}

inline std::string Get(const std::string& query) { return "GET /?" + query + " HTTP/1.1\r\n\r\n"; }

inline std::string Post(const std::string& query, const std::string& payload) {
  const std::string encoded = Base64(payload);
  return "POST /?" + query + " HTTP/1.1\r\nContent-Length: " + std::to_string(encoded.size()) +
         "\r\nX-Decoded-Size: " + std::to_string(payload.size()) + "\r\n\r\n$@$" + encoded + "$@$";
}

// The devices of ending_program's serve mode: model text and number, and the request parameters
// that name each.
inline const std::vector<std::pair<std::string, int>> kServedDevices = {
    {"Ferrik Q", 1}, {"Ostrel 2", 2}, {"Ferrik QE", 3}};
inline const char* const kDeviceQueries[] = {"model=Ferrik+Q&canbus=&id=1", "model=Ostrel+2&canbus=&id=2",
                                             "model=Ferrik+QE&canbus=&id=3"};

// Waits up to `limit` until every device named is listed by the server.
inline bool WaitListed(int port, const std::vector<std::pair<std::string, int>>& devices,
                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const json list = Ask(port, Get("action=getdevices"));
    size_t found = 0;
    if (list.is_object() && list.contains("DeviceArray")) {
      for (const auto& [model, id] : devices) {
        for (const json& d : list["DeviceArray"]) {
          if (d.value("Model", "") == model && d.value("ID", -1) == id) {
            ++found;
            break;
          }
        }
      }
    }
    if (found == devices.size()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// Slot 0's kP of a motor controller, as getconfigv2 lists it, for setconfigv2.
inline std::string GainUpload(double kP) {
  const json entry = {{"Name", "kP"},     {"Summary", ""},     {"Description", ""},         {"Ordinal", 0},
                      {"MinValue", 0},    {"MaxValue", 1000},  {"DefaultValue", 0},         {"Units", ""},
                      {"Type", "double"}, {"SignalId", 1877},  {"SignalName", "Slot0_kP"}, {"Value", kP},
                      {"EnumValues", json::array()}};
  const json group = {{"Name", "Slot 0"}, {"Summary", ""}, {"Description", ""}, {"Ordinal", 0},
                      {"Configs", json::array({entry})}};
  return json{{"Device", json::array({group})}}.dump();
}

// The n-th request of client `client`: client 0 reads configurations, 1 self-test pages, 2
// uploads slot 0's kP, 3 sets an update frequency (the last two to the FerrikQ and FerrikQE).
inline std::string ToolRequest(int client, int n) {
  const std::string device = kDeviceQueries[n % 3];
  const std::string motor = kDeviceQueries[(n % 2) * 2];
  switch (client % 4) {
    case 0: return Get("action=getconfigv2&" + device);
    case 1: return Get("action=decoratedselftest&" + device);
    case 2: return Post("action=setconfigv2&" + motor, GainUpload(0.25 * (n % 4)));
    default:
      return Get("action=setupdatefrequency&" + motor + "&signal=1790&frequencyhz=" + (n % 2 == 0 ? "50" : "100"));
  }
}

// Four clients polling the server, each on a kept-alive connection that it opens again when the
// server closes it, until Stop (or until the server is gone).
class PollingTool {
 public:
  static constexpr int kClients = 4;

  explicit PollingTool(int port) {
    for (int c = 0; c < kClients; ++c) {
      clients_.emplace_back([this, port, c] {
        for (int n = 0; !stop_.load();) {
          LoopbackClient client(port);
          if (!client.Connected()) break;  // the server is gone
          while (!stop_.load() && client.Send(ToolRequest(c, n))) {
            if (client.ReadReply(30000).empty()) break;
            answered_[c].fetch_add(1);
            ++n;
          }
        }
      });
    }
  }
  ~PollingTool() { Stop(); }
  PollingTool(const PollingTool&) = delete;
  PollingTool& operator=(const PollingTool&) = delete;

  // Waits up to `limit` until every client has had `answers` answers.
  bool WaitAnswered(int answers, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      bool all = true;
      for (const auto& a : answered_) all = all && a.load() >= answers;
      if (all) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

  void Stop() {
    stop_.store(true);
    for (std::thread& t : clients_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_[kClients] = {};
  std::vector<std::thread> clients_;
};

// The legacy FerrikB of ending_program's tool mode, and the requests that renumber the FerrikQ 1
// (to 5 and back, one after the other) and read the FerrikB's legacy self-test.
inline const std::pair<std::string, int> kLegacyDevice = {"Ferrik B", 4};
inline std::string RenumberRequest(int n) {
  return Get(n % 2 == 0 ? "action=setid&model=Ferrik+Q&canbus=&id=1&newid=5"
                        : "action=setid&model=Ferrik+Q&canbus=&id=5&newid=1");
}
inline std::string LegacySelfTestRequest(int) { return Get("action=selftest&model=Ferrik+B&canbus=&id=4"); }

// One client sending request(0), request(1), ... on a kept-alive connection (opened again when
// the server closes it) until Stop, or until the server is gone; it counts the answers of 0.
class RepeatingClient {
 public:
  RepeatingClient(int port, std::string (*request)(int)) {
    thread_ = std::thread([this, port, request] {
      for (int n = 0; !stop_.load();) {
        LoopbackClient client(port);
        if (!client.Connected()) break;
        while (!stop_.load() && client.Send(request(n))) {
          const std::string reply = client.ReadReply(30000);
          if (reply.empty()) break;
          const json body = BodyOf(reply);
          if (body.is_object() && body["GeneralReturn"].value("Error", -1) == 0) answered_.fetch_add(1);
          ++n;
        }
      }
    });
  }
  ~RepeatingClient() { Stop(); }
  RepeatingClient(const RepeatingClient&) = delete;
  RepeatingClient& operator=(const RepeatingClient&) = delete;

  // Waits up to `limit` until `answers` requests were answered 0.
  bool WaitAnswered(int answers, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (answered_.load() < answers) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// A firmware update of the FerrikQ 1 posted on a connection of its own, by default long enough
// (300 sectors) to run for seconds after its first sector; its answer once it came.
class FirmwareUpdate {
 public:
  explicit FirmwareUpdate(int port, uint32_t sectors = 300) : port_(port) {
    const std::string file = MakeQfw({.product = 0, .version = 0x1A02, .sectors = sectors});
    updater_ = std::thread([this, request = Post("action=fieldupgrade&" + std::string(kDeviceQueries[0]), file)] {
      answer_ = Ask(port_, request, 120000);
    });
  }
  ~FirmwareUpdate() { Join(); }
  FirmwareUpdate(const FirmwareUpdate&) = delete;
  FirmwareUpdate& operator=(const FirmwareUpdate&) = delete;

  // Polls the progress on another connection up to `limit` until the update reports a percent
  // from `lowest` to `highest`: 11 to 89 while it sends sectors, 99 for its last steps (the
  // final status request, then the wait for the rediscovery of the restarted device).
  bool WaitForProgress(int lowest, int highest, std::chrono::milliseconds limit) {
    LoopbackClient poll(port_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!poll.Send(Get("action=progress&" + std::string(kDeviceQueries[0])))) return false;
      const json progress = BodyOf(poll.ReadReply(30000));
      const int percent = progress.is_object() ? progress.value("Progress", 0) : 0;
      if (percent >= lowest && percent <= highest) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  bool WaitForSectors(std::chrono::milliseconds limit) { return WaitForProgress(11, 89, limit); }
  bool WaitForRediscovery(std::chrono::milliseconds limit) { return WaitForProgress(99, 99, limit); }

  // The update's answer (null when none came); waits for it.
  const json& Answer() {
    Join();
    return answer_;
  }

 private:
  void Join() {
    if (updater_.joinable()) updater_.join();
  }

  int port_;
  json answer_;
  std::thread updater_;
};

}  // namespace kyvo::test::desktop_tool
