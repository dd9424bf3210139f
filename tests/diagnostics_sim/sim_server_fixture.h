#pragma once
// The diagnostics server in the simulation build on the loopback address, with the stand-in
// devices (and a twin plug-in for the distance sensor, whose devices come in pairs that share
// an id) on the simulated bus, and a raw HTTP client to talk to it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "diagnostics/vireon_diagnostics_server.h"
#include "loopback_client.h"
#include "schema_documents.h"
#include "sim/sim_engine.h"
#include "sim/sim_plugin_registry.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "twin_plugin.h"
#include "wait_asking.h"

namespace kyvo::test {

// Dynamic ids take about 1.7 s after the server's start; enumeration passes follow every
// 100 ms. Generous for loaded and sanitized runs.
inline constexpr auto kListLimit = std::chrono::seconds(30);

// Whether a device operation's answer tells what the operation did. One answered -102 (the device
// did not answer its presence check, the first thing an operation does, within 100 ms, which a
// loaded machine causes) or -128 (a legacy operation's first read of what the device holds timed
// out the same way) wrote nothing, and is asked again, as the tool's user would.
inline bool OperationRan(const nlohmann::json& reply) {
  constexpr int kNotPresent = -102;
  constexpr int kHeldNotRead = -128;
  return !reply.is_object() ||
         (reply["GeneralReturn"]["Error"] != kNotPresent && reply["GeneralReturn"]["Error"] != kHeldNotRead);
}

class DiagnosticsSimTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    Engine().Clear();
    for (int32_t kind = 0; kind < vireon::platform::kSimDeviceKindCount; ++kind) {
      vireon::platform::SetSimLibraryExport(static_cast<vireon::platform::DeviceType>(kind), nullptr);
    }
    vireon::platform::SetSimLibraryExport(vireon::platform::DeviceType::Farsel, &TwinPlugin<8>::Init);
  }
  void TearDown() override {
    server_.reset();
    Engine().Clear();
    vireon::platform::SetSimLibraryExport(vireon::platform::DeviceType::Farsel, nullptr);
  }
  static vireon::platform::SimEngine& Engine() { return vireon::platform::SimEngine::GetInstance(); }

  void StartServer() {
    server_ = std::make_unique<vireon::diagnostics::VireonDiagnosticsServer>(
        0, vireon::networking::TCPServer::BindAddress::Loopback);
    server_->GetBackEnd().SetVersionFileDirectory(versions_.path().string());
    server_->SetSecondsToStart(0);
    ASSERT_TRUE(WaitUntil([&] { return server_->GetJsonServer().BoundPort() > 0; }));
  }

  // One request's reply body, parsed; null when no reply came. Device operations may take
  // seconds (a renumbering alone pauses a third of one).
  json Ask(const std::string& request) {
    LoopbackClient client(server_->GetJsonServer().BoundPort());
    if (!client.Send(request)) return {};
    const std::string reply = client.ReadReply(20000);
    const size_t body = reply.find("\r\n\r\n");
    if (body == std::string::npos) return {};
    return json::parse(reply.substr(body + 4), nullptr, false);
  }
  json Get(const std::string& query) { return Ask("GET /?" + query + " HTTP/1.1\r\n\r\n"); }
  // Whether a reply was answered 0.
  static bool Answered0(const json& reply) { return reply.is_object() && reply["GeneralReturn"]["Error"] == 0; }
  // What the device `deviceQuery` names holds ("Device" of getconfig); a read a loaded machine let
  // time out is asked again, until answered or a minute has passed (far beyond any load).
  json HeldConfig(const std::string& deviceQuery) {
    const json reply = AskedAgainUntil([&] { return Get("action=getconfig&" + deviceQuery); }, Answered0);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    return reply.value("Device", json());
  }
  // A setconfig upload of `document` to the device `deviceQuery` names, asked until it ran and its
  // read-back came: one answered -136 was written and acknowledged, but a loaded machine held the
  // read-back past its wait, so what the device holds was not verified; the same upload again
  // writes the same values and reads them back.
  json UploadConfig(const std::string& deviceQuery, const std::string& document) {
    constexpr int kNotVerified = -136;
    const std::string request = Post("action=setconfig&" + deviceQuery, document);
    return AskedAgainUntil([&] { return Ask(request); }, [](const json& reply) {
      return OperationRan(reply) && !(reply.is_object() && reply["GeneralReturn"]["Error"] == kNotVerified);
    });
  }
  // The answer to a device operation (a GET of `query`, or a POST of `document` to it) once it
  // ran (see OperationRan), asked again until then or until a minute has passed (far beyond any
  // load). Not for a request expected to find the device absent.
  json Operate(const std::string& query) { return AskedUntilRan("GET /?" + query + " HTTP/1.1\r\n\r\n"); }
  json Operate(const std::string& query, const std::string& document) {
    return AskedUntilRan(Post(query, document));
  }
  // The same for a whole request of another form (a firmware file's POST).
  json AskedUntilRan(const std::string& request) {
    return AskedAgainUntil([&] { return Ask(request); }, OperationRan);
  }
  json GetDevices() { return Get("action=getdevices"); }

  // The listed device with that model and id, or null.
  static json Find(const json& reply, const std::string& model, int id) {
    if (!reply.is_object() || !reply.contains("DeviceArray")) return nullptr;
    for (const json& d : reply["DeviceArray"]) {
      if (d["Model"] == model && d["ID"] == id) return d;
    }
    return nullptr;
  }
  // Waits until the device is listed; its list entry, or null.
  json WaitListed(const std::string& model, int id, std::chrono::milliseconds limit = kListLimit) {
    json device;
    WaitAsking([&] { return !(device = Find(GetDevices(), model, id)).is_null(); }, limit);
    return device;
  }

  TempDir versions_{"kyvo-versions"};
  std::unique_ptr<vireon::diagnostics::VireonDiagnosticsServer> server_;
};

}  // namespace kyvo::test
