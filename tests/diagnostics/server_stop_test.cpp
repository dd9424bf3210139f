// The diagnostics server's stop, piece by piece: the transport answers a request under way
// before it closes its connection, while a connection waiting for its next request ends at once;
// the firmware update's waits for a restarted device and for the rediscovery end at the cancel;
// the back end's device operations give up at the server's stop.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "diagnostics/config2/config_byte_array.h"
#include "diagnostics/devices/dyn_id_server.h"
#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/devices/reply_flags.h"
#include "diagnostics/selftest/selftest_values.h"
#include "diagnostics/server/tcp_server.h"
#include "loopback_client.h"
#include "qfw_builder.h"
#include "platform/threading/manual_event.h"
#include "support/scripted_bus.h"

namespace kyvo::test {
namespace server_stop {

using vireon::networking::TCPServer;
using namespace std::chrono_literals;

// Answers every request whose head has come with "done"; a request whose head names "slow" is
// held in its handler until the test opens the gate.
class GatedServer : public TCPServer {
 public:
  ~GatedServer() override {
    Open();
    Stop();
  }
  void HandleRequest(const char* chunk, uint32_t length, std::iostream& reply, bool& sendReply,
                     vireon::diagnostics::HttpRequestState&) override {
    sendReply = false;
    if (chunk == nullptr) return;  // nothing buffered beyond the request just answered
    const std::string request(chunk, length);
    if (request.find("\r\n\r\n") == std::string::npos) return;
    if (request.find("slow") != std::string::npos) {
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return open_; });
    }
    reply << "done";
    sendReply = true;
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return held_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  bool open_ = false;
};

TEST(ServerStop, ARequestUnderWayIsAnsweredAndAnIdleConnectionEndsAtOnce) {
  GatedServer server;
  ASSERT_EQ(server.Listen(0, TCPServer::BindAddress::Loopback), 0);
  const int port = server.BoundPort();
  LoopbackClient idle(port);
  ASSERT_TRUE(idle.Send("GET /?fast HTTP/1.1\r\n\r\n"));
  ASSERT_NE(idle.ReadReply(30000).find("keep-alive"), std::string::npos);
  LoopbackClient busy(port);
  ASSERT_TRUE(busy.Send("GET /?slow HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(server.WaitHeld());

  std::future<void> stopped = std::async(std::launch::async, [&] { server.Stop(); });
  // The kept-alive connection waits for nothing the server still owes it: it ends while the
  // other request is still held, so Stop cannot have returned yet.
  EXPECT_TRUE(idle.ClosedByServer(30000));
  EXPECT_EQ(stopped.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(server.BoundPort(), -1);
  EXPECT_FALSE(LoopbackClient(port).Connected());

  // The held request is answered, saying that the connection ends, and then it ends.
  server.Open();
  const std::string reply = busy.ReadReply(30000);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\ndone")) << reply;
  EXPECT_TRUE(busy.ClosedByServer(30000));
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(server.ClientCount(), 0u);
}

// Each wait of a firmware update that can last seconds (the device's restart, the rediscovery
// after the update) ends as soon as the cancel comes, whether it came before the wait or during
// it, and still ends with the event it waits for when no cancel comes.
TEST(ServerStop, AFirmwareUpdatesWaitsForTheDeviceEndAtTheCancel) {
  using vireon::diagnostics::DynIdServer;
  using vireon::threading::ManualEvent;
  struct Wait {
    const char* name;
    int32_t (*run)(DynIdServer& server, int ms, const ManualEvent* cancel);
  };
  const Wait waits[] = {
      {"reattach",
       [](DynIdServer& s, int ms, const ManualEvent* cancel) {
         uint32_t code = 0;
         return s.WaitReattach(ms, code, cancel);
       }},
      {"cycle done", [](DynIdServer& s, int ms, const ManualEvent* cancel) { return s.WaitCycleDone(ms, cancel); }},
  };
  for (const Wait& wait : waits) {
    SCOPED_TRACE(wait.name);
    for (const bool cancelFirst : {true, false}) {
      DynIdServer server("can0");
      server.ArmReattach(0x0204FC05);
      server.ClearCycleDone();
      ManualEvent cancel;
      if (cancelFirst) cancel.Signal();
      // Ten minutes: only the cancel ends it within the test's wait.
      std::future<int32_t> waited = std::async(std::launch::async, [&] { return wait.run(server, 600000, &cancel); });
      cancel.Signal();
      ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
      EXPECT_EQ(waited.get(), -1);
    }
  }
}

// While no cancel comes, the device's return ends the wait as it did without one.
TEST(ServerStop, AFirmwareUpdatesWaitWithACancelStillEndsWhenTheDeviceReturns) {
  using vireon::diagnostics::DynIdServer;
  ScriptedBus bus;
  DynIdServer server("can0");
  for (int tick = 0; tick < 2; ++tick) {  // the discovery is under way
    server.Step();
    server.ReceiveFrames();
  }
  ASSERT_EQ(server.GetState(), DynIdServer::WaitDisc);
  server.ArmReattach(0x0204FC05);
  vireon::threading::ManualEvent cancel;
  uint32_t code = 0;
  std::future<int32_t> waited = std::async(std::launch::async, [&] { return server.WaitReattach(600000, code, &cancel); });
  // Device 5 of a motor controller claims dynamic id 6 as it comes back.
  bus.Deliver(MakeFrame(2u << 24 | 0x4F880 | 5, {0x0C, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x06}));
  server.ReceiveFrames();
  ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waited.get(), 0);
  EXPECT_EQ(code, 0x0204F806u);
}

// A bus the back end's worker does not list: only the operations below send on it.
class StopTestBus : public ScriptedBus {
 public:
  std::vector<std::string> GetCANbusList() override { return {}; }
};

// Once the server stops, each one-device operation of the back end, the firmware update too,
// answers -800 (the program is ending) without sending anything to the device.
TEST(ServerStop, OnceTheServerStopsEveryDeviceOperationAnswersThatTheProgramEnds) {
  namespace diag = vireon::diagnostics;
  StopTestBus bus;
  diag::KyvoDeviceInterface backEnd;
  constexpr uint32_t kKey = 0x0204F404;  // a motor controller with device id 4
  diag::DeviceDescriptor device;
  {
    std::lock_guard<std::recursive_mutex> lock(backEnd.DeviceListMutex());
    diag::DeviceRecord* record = backEnd.FindOrCreateDeviceRecord("can0", kKey, kKey);
    record->descriptor.replyFlags = diag::reply_flags::kInformation | diag::reply_flags::kStatus |
                                    diag::reply_flags::kConfigBlocks;
    record->descriptor.versionFormat = 4;
    diag::CopyText(record->descriptor.modelName, "Ferrik Q");
    diag::SetDisplayName(*record);
    device = record->descriptor;
  }
  vireon::threading::ManualEvent stop;
  stop.Signal();
  backEnd.SetOperationStop(&stop);
  constexpr int32_t kEnding = -800;
  diag::ConfigByteArray block;
  diag::SelfTestElements elements;
  std::string report;
  const struct {
    const char* name;
    std::function<int32_t()> run;
  } operations[] = {
      {"blink", [&] { return static_cast<int32_t>(backEnd.BlinkDevice(device)); }},
      {"factory default", [&] { return static_cast<int32_t>(backEnd.FactoryDefault(device)); }},
      {"renumber", [&] { return static_cast<int32_t>(backEnd.AssignDeviceID(device, 5)); }},
      {"configuration read", [&] { return static_cast<int32_t>(backEnd.GetConfigParameters(device, block)); }},
      {"self-test values", [&] { return static_cast<int32_t>(backEnd.GetSelfTestElements(device, elements)); }},
      {"legacy self-test", [&] { return static_cast<int32_t>(backEnd.RunSelfTest(device, report)); }},
  };
  for (const auto& operation : operations) {
    SCOPED_TRACE(operation.name);
    EXPECT_EQ(operation.run(), kEnding);
  }
  const std::string file = MakeQfw({.product = 0, .sectors = 2});
  std::string text;
  EXPECT_EQ(backEnd.UpdateFirmware(device, reinterpret_cast<const uint8_t*>(file.data()), file.size(), text, stop),
            kEnding);
  EXPECT_TRUE(bus.sent.empty()) << bus.sent.size() << " frames sent";
}

}  // namespace server_stop
}  // namespace kyvo::test
