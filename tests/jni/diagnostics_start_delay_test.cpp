/*
 * Checks that a start delay in seconds is cut to whole milliseconds, that negative and NaN input
 * means never, and that too large a value stops at the largest int.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "diagnostics/diagnostics_start_delay.h"

namespace diag = kyvo::vireon::diagnostics;

TEST(DiagnosticsStartDelay, SecondsBecomeWholeMillisecondsOrNever) {
  struct Case {
    double seconds;
    int ms;
  };
  // -1e-9 alone would cut to 0 ms, so the sign has to count before the conversion.
  const Case cases[] = {
      {2.5, 2500},
      {0.0, 0},
      {0.0019, 1},
      {-0.0, 0},
      {-1.0, diag::kNeverStart},
      {-1e-9, diag::kNeverStart},
      {std::nan(""), diag::kNeverStart},
      {-std::numeric_limits<double>::infinity(), diag::kNeverStart},
      {1e12, std::numeric_limits<int>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<int>::max()},
  };
  for (const Case& c : cases) {
    c_Vireon_Diagnostics_SetSecondsToStart(c.seconds);
    EXPECT_EQ(diag::GetDiagnosticsStartDelayMs(), c.ms) << "seconds " << c.seconds;
  }
  // The setting outlives the test, so the default is put back.
  c_Vireon_Diagnostics_SetSecondsToStart(diag::kDefaultStartDelayMs / 1000.0);
  EXPECT_EQ(diag::GetDiagnosticsStartDelayMs(), diag::kDefaultStartDelayMs);
}
