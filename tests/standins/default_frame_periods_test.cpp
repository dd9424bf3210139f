// The default frame-period table.
#include <gtest/gtest.h>

#include <string>

#include "capi/default_frame_periods.h"

namespace kyvo::vireon6::networking {
namespace {

// The key is the model and the frame together: frame 61 has period 10 under model 2 but 0 under
// model 261, and the unknown model 9999 reads 0 as well.
TEST(DefaultFramePeriods, LookupsByModelAndFrame) {
  struct Case {
    uint16_t model;
    uint32_t frame;
    uint16_t period;
  } const cases[] = {
      {2, 61, 10},     {2, 71, 20},     {2, 173, 250},   {2, 319, 250},  {770, 247, 250}, {770, 251, 0},
      {261, 63, 10},   {533, 83, 20},   {533, 84, 100},  {1034, 215, 50}, {1291, 249, 50}, {1558, 255, 100},
      {2, 247, 0},     {9999, 61, 0},   {261, 61, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + "/" + std::to_string(c.frame));
    EXPECT_EQ(GetDefaultFramePeriod(c.model, c.frame), c.period);
  }
}

TEST(DefaultFramePeriods, FrameCountsPerModel) {
  struct Case {
    uint16_t model;
    size_t frames;
  } const cases[] = {{2, 19}, {770, 22}, {261, 6}, {533, 16}, {1034, 6}, {1291, 7}, {1558, 4}, {7, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(GetDefaultFramePeriods(c.model).size(), c.frames);
  }
  // The counts above add up to this total (19 + 22 + 6 + 16 + 6 + 7 + 4 = 80), so a row under a
  // model not listed there fails here.
  EXPECT_EQ(DefaultFramePeriodRows().size(), 80u);
}

}  // namespace
}  // namespace kyvo::vireon6::networking
