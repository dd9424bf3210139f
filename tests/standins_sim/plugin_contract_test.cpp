// The stand-in plug-ins' side of the plug-in interface, called directly as the engine would.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sim/sim_plugin_interface.h"
#include "standin_lookup.h"

namespace kyvo::test {
namespace {

std::vector<std::pair<uint32_t, uint32_t>> g_frames;  // id, length
int32_t HostSend(uint32_t id, uint32_t length, const void*, uint32_t) {
  g_frames.emplace_back(id, length);
  return 0;
}
uint32_t HostLog(const char*, uint32_t value) { return value; }

_SimApiInterface_t Bind(SimInitLibraryFn init) {
  _SimApiInterface_t api{};
  const _SimLibInterface_t host{&HostSend, &HostLog};
  EXPECT_EQ(init(host, api), 0);
  return api;
}

TEST(StandinPluginContract, EveryExportFillsTheWholeTable) {
  const SimInitLibraryFn exports[] = {&SIMULATION_NOVA_FerrikQ_InitLibrary, &SIMULATION_NOVA_Rotalis_InitLibrary,
                                      &SIMULATION_NOVA_Ostrel2_InitLibrary, &SIMULATION_NOVA_FerrikQE_InitLibrary,
                                      &SIMULATION_NOVA_Farsel_InitLibrary,  &SIMULATION_NOVA_Pindra_InitLibrary,
                                      &SIMULATION_NOVA_Glowen_InitLibrary};
  for (SimInitLibraryFn init : exports) {
    const _SimApiInterface_t api = Bind(init);
    void* const* slots = reinterpret_cast<void* const*>(&api);
    for (size_t i = 0; i < sizeof api / sizeof(void*); ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
  }
}

TEST(StandinPluginContract, HandlesIdsPhysicsAndLastError) {
  const _SimApiInterface_t api = Bind(&SIMULATION_NOVA_Farsel_InitLibrary);
  void* h = nullptr;
  EXPECT_EQ(api.Create(63, &h), 1202) << "beyond the bus's device numbers";
  EXPECT_EQ(api.Create(-1, &h), 1202);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(api.Create(17, &h), 0);
  uint32_t id = 17;
  ASSERT_EQ(api.Start(h, &id), 0);
  void* again = nullptr;
  ASSERT_EQ(api.Create(17, &again), 0);
  EXPECT_EQ(again, h) << "the device the plug-in holds is handed out again";

  int probe = 0;
  EXPECT_EQ(api.Start(&probe, &id), 1200);
  EXPECT_EQ(api.Update(&probe, 1), 1200);
  EXPECT_EQ(api.SetPhysicsInput(&probe, 8, "Distance", 1.0), 1200);

  const std::string name = "DistanceX";
  EXPECT_EQ(api.SetPhysicsInput(h, 8, name.data(), 1.5), 0) << "the name is a length and characters";
  EXPECT_EQ(api.GetLastError(), 0);
  double v = 0;
  EXPECT_EQ(api.GetPhysicsValue(h, 8, "Distance", &v), 1201) << "an input, not a value to read";
  EXPECT_EQ(api.GetLastError(), 1201);
  EXPECT_EQ(api.SetPhysicsInput(h, 9, name.data(), 1.5), 1201);
  EXPECT_EQ(api.Reserved(), 0);

  std::vector<uint32_t> ids{1, 2};
  EXPECT_EQ(api.GetWantedArbIds(h, &ids), 0);
  EXPECT_EQ(ids.size(), 2u) << "wants nothing, appends nothing";
  EXPECT_EQ(api.GetArbIdFilter(h, nullptr, nullptr), -10005);
  EXPECT_EQ(api.DeviceFrameIn(0x123, 0, nullptr, 17), 0);

  g_frames.clear();
  for (int i = 0; i < 10; ++i) api.Update(h, 1);
  EXPECT_FALSE(g_frames.empty()) << "frames go out through the host's sender";
  for (const auto& [fid, len] : g_frames) EXPECT_EQ(fid & 0x3F, 17u);
  EXPECT_EQ(api.RobotFrameIn(0x401BF, 65, nullptr), 0) << "a frame beyond 64 bytes is ignored";
}

// A frame addressed by device number goes to that device only; the enable frame (device
// type 0) and frames to device number 63 go to every device; a frame of another maker or
// device type to none.
TEST(StandinPluginContract, RobotFramesReachTheDevicesTheyAddress) {
  const _SimApiInterface_t api = Bind(&SIMULATION_NOVA_FerrikQ_InitLibrary);
  void* h3 = nullptr;
  void* h5 = nullptr;
  uint32_t id = 0;
  ASSERT_EQ(api.Create(3, &h3), 0);
  ASSERT_EQ(api.Start(h3, &id), 0);
  ASSERT_EQ(api.Create(5, &h5), 0);
  ASSERT_EQ(api.Start(h5, &id), 0);
  const auto* d3 = simdevices::standins::FindStandinDevice(4, 3);
  const auto* d5 = simdevices::standins::FindStandinDevice(4, 5);
  ASSERT_NE(d3, nullptr);
  ASSERT_NE(d5, nullptr);
  using simdevices::standins::OutputRequest;

  const uint8_t enable[8] = {0x35, 0x00, 0x80};
  EXPECT_EQ(api.RobotFrameIn(0x000401BF, 8, enable), 0);
  EXPECT_TRUE(d3->Enabled());
  EXPECT_TRUE(d5->Enabled());

  const uint8_t duty[8] = {0x00, 0x02, 0x00, 0x02};
  api.RobotFrameIn(0x02051D40 | 5, 8, duty);  // another maker
  api.RobotFrameIn(0x03041D40 | 5, 8, duty);  // another device type
  EXPECT_EQ(d5->Control().request, OutputRequest::Neutral);
  api.RobotFrameIn(0x02041D40 | 5, 8, duty);
  EXPECT_EQ(d5->Control().request, OutputRequest::DutyCycle);
  EXPECT_EQ(d3->Control().request, OutputRequest::Neutral) << "addressed to device 5 only";
  api.RobotFrameIn(0x02041D40 | 3, 8, duty);
  EXPECT_EQ(d3->Control().request, OutputRequest::DutyCycle);

  // A start puts both back; the dynamic-id discovery request on number 63 reaches both,
  // which then announce themselves again.
  ASSERT_EQ(api.Start(h3, &id), 0);
  ASSERT_EQ(api.Start(h5, &id), 0);
  // Announced at 50 and 250 ms (device 3) and 70 and 270 ms (device 5); the next retries
  // would come at 450 and 470 ms, after the 70 ms watched below.
  for (int i = 0; i < 280; ++i) {
    api.Update(h3, 1);
    api.Update(h5, 1);
  }
  const uint8_t none[8] = {};
  api.RobotFrameIn(0x0204F980 | 63, 8, none);  // discovery, device type 2
  g_frames.clear();
  for (int i = 0; i < 70; ++i) {
    api.Update(h3, 1);
    api.Update(h5, 1);
  }
  std::set<uint32_t> announced;
  for (const auto& [fid, len] : g_frames) {
    if ((fid & 0xFFC0) == 0xF800) announced.insert(fid & 0x3F);
  }
  EXPECT_EQ(announced, (std::set<uint32_t>{3, 5}));
}

}  // namespace
}  // namespace kyvo::test
