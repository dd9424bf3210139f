// The stand-in plug-ins' side of the plug-in interface, called directly as the engine would.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_plugin_interface.h"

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

}  // namespace
}  // namespace kyvo::test
