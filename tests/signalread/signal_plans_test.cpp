// The descriptors a read looks up once per network type give, for every signal number, what the
// per-call lookups give: the descriptor, the units written into the answer, the frame's device
// timestamp and the variant selector.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kyvo/vireon6/networking/spn_table.h"
#include "platform/can/signal_plans.h"

namespace kyvo::test {
namespace signal_plans_test {

using namespace kyvo::vireon6::networking;

// Field by field: the padding of a descriptor is not part of it.
void ExpectSameDescriptor(const SpnDescriptor& got, const SpnDescriptor& want) {
  EXPECT_EQ(got.spn, want.spn);
  EXPECT_EQ(got.deviceHash, want.deviceHash);
  EXPECT_EQ(std::memcmp(&got.minimum, &want.minimum, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&got.maximum, &want.maximum, sizeof(double)), 0);
  EXPECT_EQ(got.frameIndex, want.frameIndex);
  EXPECT_EQ(got.decodeKind, want.decodeKind);
  EXPECT_EQ(got.bitOffset, want.bitOffset);
  EXPECT_EQ(got.bitLength, want.bitLength);
  EXPECT_EQ(std::memcmp(&got.scale, &want.scale, sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&got.offset, &want.offset, sizeof(double)), 0);
  EXPECT_EQ(static_cast<int>(got.status), static_cast<int>(want.status));
}

TEST(SignalPlansTest, EveryNumberOnEveryNetworkTypeMatchesTheLookups) {
  // Both bus types, the units-only and no-place types, and types the lookups refuse.
  for (const int32_t networkType : {kNetworkTypeCan20, kNetworkTypeCanFD, 0, kNetworkTypeBoth, -1, 4, -1100}) {
    SCOPED_TRACE(networkType);
    const SignalPlans& plans = SignalPlans::For(networkType);
    EXPECT_EQ(&plans, &SignalPlans::For(networkType));  // made once
    int placed = 0;
    int stamped = 0;
    int variants = 0;
    // Past the table every number is one without a descriptor: its first few and the last stand for all.
    std::vector<uint32_t> numbers;
    for (uint32_t n = 0; n < kSpnTableSize + 3; ++n) numbers.push_back(n);
    numbers.push_back(0xFFFF);
    for (const uint32_t n : numbers) {
      const auto spn = static_cast<uint16_t>(n);
      const SignalPlan& plan = plans.Of(spn);

      SpnDescriptor want;
      SignalValue info{};
      FillSpnDescriptor(want, spn, networkType, &info, nullptr);
      want.valueRecord = nullptr;
      if (::testing::Test::HasFailure()) return;  // one report, not thousands
      SCOPED_TRACE(n);
      ExpectSameDescriptor(plan.descriptor, want);
      EXPECT_EQ(plan.descriptor.valueRecord, nullptr);
      EXPECT_EQ(plan.units, info.units);
      if (want.decodeKind >= kSpnDecodeSigned) ++placed;

      SpnDescriptor stamp;
      FillFrameTimestampDescriptor(stamp, want.frameIndex, networkType);
      if (stamp.status == kyvo::vireon::StatusCode::OK && stamp.frameIndex == want.frameIndex) {
        ASSERT_NE(plan.stamp, nullptr);
        ExpectSameDescriptor(*plan.stamp, stamp);
        ++stamped;
      } else {
        EXPECT_EQ(plan.stamp, nullptr);
      }

      if (FindSpnVariantGroup(want.spn) != nullptr) {
        SpnDescriptor selector;
        FillVariantSelectorDescriptor(selector, static_cast<uint16_t>(want.spn), networkType);
        ASSERT_NE(plan.selector, nullptr);
        ExpectSameDescriptor(*plan.selector, selector);
        ++variants;
      } else {
        EXPECT_EQ(plan.selector, nullptr);
      }
    }
    // The table is exercised, not just its empty rows.
    if (networkType == kNetworkTypeCan20 || networkType == kNetworkTypeCanFD) {
      EXPECT_GT(placed, 1000);
      EXPECT_GT(variants, 0);
    }
    // Only the CAN FD status frames carry the device's own timestamp.
    if (networkType == kNetworkTypeCanFD) EXPECT_GT(stamped, 0);
  }
}

}  // namespace signal_plans_test
}  // namespace kyvo::test
