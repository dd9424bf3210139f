// The configurator base's call-rate warning on the replaceable clock, and how it reports failed
// transfers. These calls never reach a bus: an empty text returns 0 without a transfer, an
// unreadable one fails at once, and both count as configuration calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "configs/parent_configurator.h"
#include "device_api_sim/device_api_fixture.h"

namespace kyvo::test {
namespace {

namespace configs = vireon6::configs;
using namespace units::literals;

class OpenConfigurator : public configs::ParentConfigurator {
 public:
  using ParentConfigurator::GetConfigsPrivate;
  using ParentConfigurator::ParentConfigurator;
  using ParentConfigurator::SetConfigsPrivate;
};

// Farsel 3: model code 0x40A, device number 3.
const vireon6::hardware::DeviceIdentifier kFarsel{"", "farsel", 3, 3u | (0x40Au << 6)};
constexpr const char* kWarningDetails = "farsel 3 (\"\") Config";

class ConfiguratorClock : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeClock::Install(0.0);
    vireon6::detail::SetErrorReporter(&ReportRecorder::Record);
    ReportRecorder::Take();
  }
  void TearDown() override {
    vireon6::detail::SetErrorReporter(nullptr);
    FakeClock::Remove();
  }

  // Moves the clock to each time in turn and makes one configuration call there; returns the
  // times at which the call warned.
  static std::vector<double> WarningTimes(OpenConfigurator& configurator, const std::vector<double>& times,
                                          bool failing = false) {
    std::vector<double> warned;
    double now = 0.0;
    for (const double t : times) {
      FakeClock::Advance(t - now);
      now = t;
      const vireon::StatusCode status = configurator.SetConfigsPrivate(failing ? "no record" : "", 0.1_s, false, false);
      EXPECT_EQ(status, failing ? StatusCode::InvalidParamValue : StatusCode::OK);
      for (const Report& r : ReportRecorder::Take()) {
        if (r.code != StatusCode::FrequentConfigCalls) continue;
        EXPECT_EQ(r.isError, 0);
        EXPECT_EQ(r.details, kWarningDetails);
        EXPECT_EQ(r.description, std::string(StatusCode{StatusCode::FrequentConfigCalls}.GetDescription()));
        warned.push_back(t);
      }
    }
    return warned;
  }

  static std::vector<double> Every(double step, double from, double to) {
    std::vector<double> times;
    for (double t = from; t <= to + 1e-9; t += step) times.push_back(t);
    return times;
  }
};

TEST_F(ConfiguratorClock, ARunWarnsOnceItIsMoreThanThreeSecondsOld) {
  // Created at 0, calls every 0.5 s from 10 s: the run starts at 10 (the call before the first
  // close one); 13 s is exactly 3 s and does not warn yet; every later call does.
  OpenConfigurator configurator{kFarsel};
  EXPECT_EQ(WarningTimes(configurator, Every(0.5, 10.0, 15.0)), (std::vector<double>{13.5, 14.0, 14.5, 15.0}));
}

TEST_F(ConfiguratorClock, CallsInTheFirstFiveSecondsNeverCount) {
  // Every 0.5 s from construction: the run starts at 4.5, the call before the first one at or
  // after 5 s, and warns from 8 s on.
  OpenConfigurator configurator{kFarsel};
  EXPECT_EQ(WarningTimes(configurator, Every(0.5, 0.5, 9.0)), (std::vector<double>{8.0, 8.5, 9.0}));
}

TEST_F(ConfiguratorClock, AGapOfOneSecondEndsTheRun) {
  OpenConfigurator configurator{kFarsel};
  std::vector<double> times = Every(0.5, 10.0, 12.5);  // a run from 10 s, not yet warning
  for (const double t : Every(0.5, 13.5, 17.5)) times.push_back(t);  // 1 s gap; a new run from 13.5
  EXPECT_EQ(WarningTimes(configurator, times), (std::vector<double>{17.0, 17.5}));

  // Just under 1 s apart keeps a run going.
  FakeClock::Install(0.0);
  ReportRecorder::Take();
  OpenConfigurator other{kFarsel};
  EXPECT_EQ(WarningTimes(other, {10.0, 10.999, 11.998, 12.997, 13.996, 14.995}), (std::vector<double>{13.996, 14.995}));
}

TEST_F(ConfiguratorClock, FailedCallsCountTheSame) {
  OpenConfigurator configurator{kFarsel};
  EXPECT_EQ(WarningTimes(configurator, Every(0.5, 10.0, 14.0), true), (std::vector<double>{13.5, 14.0}));
}

TEST_F(ConfiguratorClock, AFailedWriteIsReportedUnderTheDevicesText) {
  OpenConfigurator configurator{kFarsel};
  EXPECT_EQ(configurator.SetConfigsPrivate("1905,f_x\n", 0.1_s, false, false), StatusCode::InvalidParamValue);
  const std::vector<Report> reports = ReportRecorder::Take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].isError, 1);
  EXPECT_EQ(reports[0].code, StatusCode::InvalidParamValue);
  EXPECT_EQ(reports[0].details, "farsel 3 (\"\") Apply Config");

  // Nothing to send is no failure.
  EXPECT_EQ(configurator.SetConfigsPrivate("", 0.1_s, true, true), StatusCode::OK);
  EXPECT_THAT(ReportRecorder::Take(), testing::IsEmpty());
  EXPECT_EQ(configurator.DefaultTimeout, 0.1_s);
}

}  // namespace
}  // namespace kyvo::test
