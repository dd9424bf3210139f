// A device that reboots over and over (a motor controller that browns out, a loose connector)
// asks for a dynamic id at every boot, and the server's counter comes round to the ids of the
// devices that stay. Each boot here waits only for the device's claim, not for the server's
// information cycle, so the counter comes round in a few seconds; the listing is then
// checked over HTTP.
#include <chrono>
#include <string>

#include "diagnostics/devices/dyn_id_server.h"
#include "sim_server_fixture.h"

namespace kyvo::test {
namespace {

using vireon::platform::DeviceType;
using vireon::diagnostics::DynIdServer;
using nlohmann::json;

constexpr uint32_t kFerrikQKey = 0x0204FC00;  // class-63 key of a Ferrik Q, device id in bits 0-5
constexpr uint32_t kIdCount = DynIdServer::kLastDynamicId + 1;

TEST_F(DiagnosticsSimTest, ADeviceRebootingOverAndOverNeverTakesTheIdOfADeviceThatStays) {
  for (int id : {1, 2, 3}) ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, id), 0);
  StartServer();
  json reply;
  const auto allListed = [&] {
    reply = GetDevices();
    return !Find(reply, "Ferrik Q", 1).is_null() && !Find(reply, "Ferrik Q", 2).is_null() &&
           !Find(reply, "Ferrik Q", 3).is_null();
  };
  ASSERT_TRUE(WaitAsking(allListed, kListLimit)) << reply.dump(1);
  DynIdServer* const ids = server_->GetBackEnd().FindDynIdServer("");
  ASSERT_NE(ids, nullptr);

  // Round 1 comes round to the id of device 1, round 2 to that of device 2: each ends with
  // the first boot whose id is not below it after the counter wrapped, the boot that would
  // take that very id if the counter did not pass over held ones.
  for (const uint32_t stayer : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "counter round to device " << stayer);
    uint32_t address = 0;
    ASSERT_EQ(ids->LookupByReal(kFerrikQKey | stayer, address), 1u);
    const uint32_t held = address & 0x3F;
    bool wrapped = false;
    uint32_t granted = 0;
    for (int boot = 0; !(wrapped && granted >= held); ++boot) {
      ASSERT_LT(boot, 2 * static_cast<int>(kIdCount));
      const uint32_t before = ids->NextDynamicId();
      ASSERT_EQ(Engine().DestroyDevice(DeviceType::FerrikQ, 3), 0);
      ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), 0);
      ASSERT_TRUE(WaitUntil([&] { return ids->NextDynamicId() != before; }, kListLimit)) << "boot " << boot;
      const uint32_t next = ids->NextDynamicId();
      const uint32_t previous = granted;
      granted = (next + kIdCount - 1) % kIdCount;  // the id the claim just took
      if (boot > 0 && granted < previous) wrapped = true;
    }
    EXPECT_NE(granted, held);
    ASSERT_TRUE(WaitAsking(allListed, kListLimit)) << reply.dump(1);
  }
}

}  // namespace
}  // namespace kyvo::test
