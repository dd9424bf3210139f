// Devices that hear one another keep the course of steps on time when the engine steps late: a
// differential pair (the leader hears its partner's position, the follower drives what the
// leader's output stage applied) and a plain follower, stepped 2 to 500 ms at a time, the enable
// fed every 20 ms meanwhile, run exactly as stepped every millisecond and come to rest on their
// targets.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "late_step_course.h"
#include "stepped_engine_fixture.h"

namespace kyvo::test::late_steps {
namespace {

class LateStepCourse : public SteppedEngineTest {};

TEST_F(LateStepCourse, DevicesThatHearOneAnotherKeepTheMillisecondCourseWhenTheEngineStepsLate) {
  constexpr int64_t kTotalMs = 2000;
  const std::vector<Sample> everyMs = RunCourse(g_steppedNowNs, 1, kTotalMs);
  ASSERT_EQ(everyMs.size(), static_cast<size_t>(kTotalMs)) << "the devices started and took their requests";
  for (const uint16_t stepMs : {2, 5, 20, 21, 200, 500}) {
    SCOPED_TRACE(testing::Message() << "steps of " << stepMs << " ms");
    const std::vector<Sample> late = RunCourse(g_steppedNowNs, stepMs, kTotalMs);
    ASSERT_EQ(late.size(), static_cast<size_t>(kTotalMs / stepMs));
    for (const MechanismMotors& m : Mechanisms()) {
      SCOPED_TRACE(m.name);
      // Each step's positions and velocities those of the course in 1 ms steps.
      const Distance d = LargestDistance(everyMs, late, m);
      EXPECT_LE(d.position, 1e-9);
      EXPECT_LE(d.velocity, 1e-9);
      for (size_t i = 0; i < m.numbers.size(); ++i) {
        EXPECT_NEAR(late.back().position[m.numbers[i]], m.targets[i], 0.01) << "FerrikQ " << m.numbers[i] << " at rest";
        EXPECT_NEAR(late.back().velocity[m.numbers[i]], 0.0, 0.05) << "FerrikQ " << m.numbers[i];
      }
    }
  }
}

}  // namespace
}  // namespace kyvo::test::late_steps
