// Two devices with one device type and number ask the bus's dynamic-id server for an id at the
// same moment (after its discovery request they announce on the same schedule): the server
// acknowledges one claim of the id it offers, and only the device whose claim that was takes
// the id; the other asks again and gets an id of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "model_traits.h"
#include "standin_device.h"

namespace kyvo::test {
namespace {

using simdevices::standins::FindModelTraits;
using simdevices::standins::StandinDevice;

struct DynIdFrame {
  uint32_t id;
  std::vector<uint8_t> data;
};
std::vector<DynIdFrame> g_dynIdFrames;

int32_t CaptureDynIdFrame(uint32_t id, uint32_t length, const void* data, uint32_t) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  g_dynIdFrames.push_back({id, std::vector<uint8_t>(bytes, bytes + length)});
  return 0;
}

// The frames of the exchange by arbitration id & 0xFFC0, of maker 4.
std::vector<DynIdFrame> SentOfKind(uint32_t api) {
  std::vector<DynIdFrame> out;
  for (const DynIdFrame& f : g_dynIdFrames) {
    if ((f.id & 0xFFC0u) == api && ((f.id >> 16) & 0xFFu) == 4u) out.push_back(f);
  }
  return out;
}

TEST(DynIdSharedNumber, TwoDevicesOfOneTypeAndNumberClaimingTogetherGetIdsOfTheirOwn) {
  constexpr uint32_t kAnnounce = 0xF800, kClaim = 0xF880;
  constexpr uint32_t kDiscoveryId = 0x0004F9BF, kOfferId = 0x0004F87F, kAckId = 0x0004F8FF;
  const struct {
    const char* name;
    int32_t kinds[2];  // simulation device kinds, both made with number 7
  } cases[] = {
      {"two models of one device type", {4, 7}},
      {"one model twice (as a renumbered device and one made with its new number)", {4, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandinDevice a(*FindModelTraits(c.kinds[0]), 7);
    StandinDevice b(*FindModelTraits(c.kinds[1]), 7);
    const auto both = [&](uint32_t id, const uint8_t* data, uint32_t length) {
      a.RobotFrame(id, length, data, &CaptureDynIdFrame);
      b.RobotFrame(id, length, data, &CaptureDynIdFrame);
    };
    // Runs both until `count` announcements went out, at most a second.
    const auto announced = [&](size_t count) {
      g_dynIdFrames.clear();
      for (int ms = 0; ms < 1000 && SentOfKind(kAnnounce).size() < count; ++ms) {
        a.Update(1, &CaptureDynIdFrame);
        b.Update(1, &CaptureDynIdFrame);
      }
      return SentOfKind(kAnnounce).size() == count;
    };
    // The server's answer to a batch of requests: one offer, and the acknowledgement of the
    // first claim of it (the claims, counted).
    const auto serve = [&](uint8_t offered) {
      g_dynIdFrames.clear();
      const uint8_t offer[8] = {0, 0, 0, 0, 0, 0, 0, offered};
      both(kOfferId, offer, 8);
      const std::vector<DynIdFrame> claims = SentOfKind(kClaim);
      if (!claims.empty()) both(kAckId, claims.front().data.data(), 8);
      return claims.size();
    };

    both(kDiscoveryId, nullptr, 0);
    ASSERT_TRUE(announced(2)) << "both announce";
    EXPECT_EQ(serve(6), 2u) << "both claim the id offered";
    EXPECT_NE(a.DynamicId() == 6, b.DynamicId() == 6) << "one of them, and only one, takes id 6";
    ASSERT_TRUE(announced(1)) << "the other asks again";
    EXPECT_EQ(serve(7), 1u);
    EXPECT_EQ(std::min(a.DynamicId(), b.DynamicId()), 6);
    EXPECT_EQ(std::max(a.DynamicId(), b.DynamicId()), 7);
  }
}

}  // namespace
}  // namespace kyvo::test
