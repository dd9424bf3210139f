// A legacy device's own id handshake (the shared legacy firmware) against the back end's
// dynamic-id server: the legacy plug-ins get dynamic ids on the same exchange as the
// stand-ins, under the legacy code forms (class 62 addresses, class 63 keys).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "diagnostics/devices/dyn_id_server.h"
#include "legacy_firmware/id_handshake.h"
#include "support/scripted_bus.h"

namespace kyvo::test {
namespace {

namespace legacy = simdevices::legacy;
using vireon::diagnostics::DynIdServer;

TEST(LegacyDynamicIds, LegacyMotorControllersGetDynamicIdsFromTheServer) {
  std::srand(7);
  ScriptedBus bus;
  auto tx = std::make_unique<legacy::FirmwareTransmitQueue>();
  legacy::IdHandshake devices[2];
  devices[0].deviceId = 3;
  devices[1].deviceId = 3;  // both numbered 3
  for (auto& d : devices) d.Init();
  const auto model = legacy::LegacyModel::FerrikB;
  // What the server sends reaches both devices; what they queue reaches the server.
  bus.responder = [&](const SentFrame& f) {
    legacy::FirmwareFrame frame;
    frame.arbId = f.arbId;
    frame.length = static_cast<uint8_t>(f.data.size());
    std::copy(f.data.begin(), f.data.end(), frame.data.begin());
    for (auto& d : devices) d.OnFrame(frame, *tx, model);
  };
  DynIdServer server("can0");
  uint32_t address = 0;
  // 20 ms server ticks, the devices' firmware passes every millisecond in between.
  for (int tick = 0; tick < 400 && !(server.GetState() == DynIdServer::Idle &&
                                     server.LookupByReal(0x0204FC03, address) == 2);
       ++tick) {
    for (int ms = 0; ms < 20; ++ms) {
      for (auto& d : devices) {
        d.Step(*tx, model);
        d.Timer(1, *tx, model);
      }
      while (tx->Count() != 0) {
        const legacy::FirmwareFrame& f = tx->Front();
        bus.Deliver(MakeFrame(f.arbId, std::vector<uint8_t>(f.data.begin(), f.data.begin() + f.length)));
        tx->Pop();
      }
    }
    server.Step();
    server.ReceiveFrames();
  }
  ASSERT_EQ(server.LookupByReal(0x0204FC03, address), 2u);
  EXPECT_EQ(address & 0xFFFFFFC0u, 0x0204F800u);  // a class-62 address of device type 2
  EXPECT_GE(address & 0x3Fu, DynIdServer::kFirstDynamicId);
  uint32_t key = 0;
  EXPECT_EQ(server.LookupByDynamic(address, key), 1u);
  EXPECT_EQ(key, 0x0204FC03u);
}

}  // namespace
}  // namespace kyvo::test
