// "controlv2" and "plotpro" over HTTP on the loopback address against a stand-in motor
// controller of the simulation build: the device sees the control frames (marked as
// diagnostics requests), they stop nine passes after the last request, and the plotter's
// samples of the device's status signals rise.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "capi/control_dispatch.h"
#include "diagnostics/devices/control_worker.h"
#include "diagnostics/devices/signal_plotter.h"
#include "hardware/ferrik_q.h"
#include "platform/device_hash.h"
#include "platform/runtime_state.h"
#include "sim_server_fixture.h"

namespace kyvo::test {
namespace control_plot_sim {

using vireon::platform::DeviceType;
using vireon::platform::NetworkListener;
using vireon::platform::can::canframe_t;
using nlohmann::json;

constexpr const char* kDevice = "model=Ferrik%20Q&canbus=&id=3";
constexpr const char* kDutyCycle =
    "&controlmode=DutyCycleOut&controlen=true&Output=f_0.5&EnableFOC=b_True&OverrideBrakeDurNeutral=b_False"
    "&LimitForwardMotion=b_False&LimitReverseMotion=b_False&IgnoreHardwareLimits=b_False"
    "&IgnoreSoftwareLimits=b_False&UseTimesync=b_False";
constexpr uint32_t kEnableFrameId = 0x401BF;

class ControlPlotSimTest : public DiagnosticsSimTest {
 protected:
  void TearDown() override {
    Engine().DeregisterNetworkListener(listener_);
    DiagnosticsSimTest::TearDown();
    vireon::unmanaged::detail::ResetEnableFeedForTest();  // a test that fed enable
  }
  // Takes what reached the bus since the last call: control frames of `arbId` and enable frames.
  void Drain(uint32_t arbId) {
    canframe_t frames[64];
    uint32_t n = 0;
    while (listener_.receive(listener_.id, frames, 64, &n, 0) == 0 && n > 0) {
      for (uint32_t i = 0; i < n; ++i) {
        if (frames[i].arbId == arbId) controls_.push_back(frames[i]);
        if (frames[i].arbId == kEnableFrameId) ++enables_;
      }
    }
  }
  static int Error(const json& reply) { return reply.is_object() ? reply["GeneralReturn"]["Error"].get<int>() : -1; }

  NetworkListener listener_;
  std::vector<canframe_t> controls_;
  size_t enables_ = 0;
};

TEST_F(ControlPlotSimTest, Controlv2DrivesTheDeviceAndStopsAfterItsResends) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 3).is_null());
  listener_ = Engine().RegisterNetworkListener();
  uint32_t hash = 0;
  ASSERT_EQ(vireon6::networking::EncodeDeviceHash(vireon6::networking::ContextDiagnostics, 3, "Ferrik Q", &hash), 0);
  const uint32_t arbId = vireon6::capi::ControlArbitrationId(hash, 5);
  EXPECT_NE(arbId & 0x8000u, 0u) << "marked as a diagnostics request";
  vireon::diagnostics::Control& worker = server_->GetJsonServer().GetControlWorker();

  // One request: nine control frames, each followed by the enable frame (the robot program
  // has not allowed transmitting), then nothing.
  ASSERT_EQ(Error(Get(std::string("action=controlv2&") + kDevice + kDutyCycle)), 0);
  ASSERT_TRUE(WaitUntil([&] {
    Drain(arbId);
    return worker.DeviceCount() == 0 && controls_.size() >= 9;
  }));
  // Proving that no tenth frame comes: a bound longer than several passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Drain(arbId);
  EXPECT_EQ(controls_.size(), 9u);
  EXPECT_GE(enables_, 9u);
  ASSERT_FALSE(controls_.empty());
  EXPECT_EQ(controls_[0].len, 8);

  // Repeated about every 50 ms, the control keeps flowing: the device's own status frames
  // show the duty cycle it runs, as the plotter samples them.
  const std::string plot = std::string("action=plotpro&") + kDevice + "&signals=1776";
  json sample;
  const bool driven = WaitUntil(
      [&] {
        EXPECT_EQ(Error(Get(std::string("action=controlv2&") + kDevice + kDutyCycle)), 0);
        const json reply = Get(plot);
        Drain(arbId);
        for (const json& point : reply["Points"]) {
          if (point["Signals"].value("1776", 0.0) == 0.5) sample = point;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the desktop tool's pace
        return !sample.is_null();
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(driven);
  ASSERT_TRUE(WaitUntil([&] { return worker.DeviceCount() == 0; }));
}

// A request the worker could never send is answered with an error at once, and nothing
// reaches the device: fields missing, not wholly numbers of their type or outside the
// catalogue's range (read as far as they go, "f_abc" would drive the motor with 0), or a
// control the device does not have.
TEST_F(ControlPlotSimTest, Controlv2ThatCannotBeSentIsRefusedAtOnce) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 3).is_null());
  listener_ = Engine().RegisterNetworkListener();
  vireon::diagnostics::Control& worker = server_->GetJsonServer().GetControlWorker();
  const std::string duty = std::string(kDutyCycle).replace(std::string(kDutyCycle).find("f_0.5"), 5, "f_abc");
  const std::string position =
      "&controlmode=PositionVoltage&controlen=true&Velocity=f_0&EnableFOC=b_True&OverrideBrakeDurNeutral=b_False"
      "&LimitForwardMotion=b_False&LimitReverseMotion=b_False&IgnoreHardwareLimits=b_False"
      "&IgnoreSoftwareLimits=b_False&UseTimesync=b_False";
  for (const std::string& fields :
       {duty, position + "&Position=f_&FeedForward=f_0&Slot=i_0", position + "&Position=f_1&FeedForward=f_0&Slot=i_abc",
        position + "&Position=f_1&FeedForward=f_0&Slot=i_3", position + "&Position=f_1&FeedForward=f_1000&Slot=i_0",
        std::string("&controlmode=DutyCycleOut&controlen=true&Output=f_0.3"),
        std::string("&controlmode=SolidColor&controlen=true&LEDStartIndex=i_0&LEDEndIndex=i_7&Color_Red=i_255"
                    "&Color_Green=i_0&Color_Blue=i_0&Color_White=i_0")}) {
    SCOPED_TRACE(fields);
    const json reply = Get(std::string("action=controlv2&") + kDevice + fields);
    EXPECT_EQ(Error(reply), -1002) << reply.dump();
    EXPECT_EQ(worker.DeviceCount(), 0u);
  }
  // Proving that no control frame follows: a bound longer than several passes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Drain(0);
  EXPECT_EQ(enables_, 0u) << "no send was tried";
}

TEST_F(ControlPlotSimTest, PlotproSamplesRise) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 3).is_null());
  const std::string plot = std::string("action=plotpro&") + kDevice + "&signals=1781,1776";

  json reply = Get(plot);
  EXPECT_EQ(Error(reply), 0);
  EXPECT_EQ(reply["Points"], json::array());
  EXPECT_EQ(reply["Count"], 0);
  EXPECT_EQ(reply["Signals"], json::array());
  ASSERT_TRUE(WaitAsking([&] { return (reply = Get(plot))["Count"].get<int>() >= 5; })) << reply.dump();
  EXPECT_EQ(reply["Signals"], (json{1781, 1776}));
  int last = -1;
  double lastTime = -1.0;
  for (const json& point : reply["Points"]) {
    EXPECT_EQ(point["Ordinal"].get<int>(), last < 0 ? point["Ordinal"].get<int>() : last + 1);
    EXPECT_GT(point["Timestamp"].get<double>(), lastTime);
    last = point["Ordinal"];
    lastTime = point["Timestamp"];
    EXPECT_EQ(point["Signals"].value("1781", 0.0), 12.0);
  }
  // Later polls answer newer samples.
  ASSERT_TRUE(WaitAsking([&] { return (reply = Get(plot))["Points"].back()["Ordinal"].get<int>() > last; }));

  // A device that is not listed is not plotted.
  EXPECT_EQ(Error(Get("action=plotpro&model=Ferrik%20Q&canbus=&id=4&signals=1781")), -120);
}

// Who sends the enable frame while the desktop tool drives: the server sends it itself (its own
// two-byte frame) only while the robot program has not fed enable since it started or since it
// turned transmitting off. A program that fed enable once and stopped sends its own frame,
// disabled, and the server none: the tool's requests reach the device but do not move it.
// Turning transmitting off hands the enable frame back to the server, and the motor runs.
TEST_F(ControlPlotSimTest, TheServerSendsTheEnableFrameOnlyWhileTheProgramHasNotFedIt) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 3), 0);
  vireon6::hardware::FerrikQ motor{3, ""};  // the robot program's: its bus carries the program's enable frame
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", 3).is_null());
  listener_ = Engine().RegisterNetworkListener();
  size_t serverEnables = 0;
  bool programDisabled = false;
  const auto drain = [&] {
    canframe_t frames[64];
    uint32_t n = 0;
    while (listener_.receive(listener_.id, frames, 64, &n, 0) == 0 && n > 0) {
      for (uint32_t i = 0; i < n; ++i) {
        if (frames[i].arbId != kEnableFrameId) continue;
        if (frames[i].len == 2) ++serverEnables;
        if (frames[i].len == 8 && (frames[i].data[0] & 1u) == 0) programDisabled = true;
      }
    }
  };
  const std::string drive = std::string("action=controlv2&") + kDevice + kDutyCycle;
  const std::string plot = std::string("action=plotpro&") + kDevice + "&signals=1776";
  // Drives for a while at the desktop tool's pace: whether a sample showed the duty cycle.
  // Drives for a while at the desktop tool's pace: whether a sample taken meanwhile showed the
  // duty cycle.
  int sampled = -1;  // the last sample's ordinal
  std::string last;
  const auto drives = [&](std::chrono::milliseconds span) {
    bool driven = false;
    const int before = sampled;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end && !driven) {
      EXPECT_EQ(Error(Get(drive)), 0);
      const json reply = Get(plot);
      last = reply.dump();
      for (const json& point : reply["Points"]) {
        if (point["Ordinal"].get<int>() <= before) continue;
        sampled = std::max(sampled, point["Ordinal"].get<int>());
        driven = driven || point["Signals"].value("1776", 0.0) == 0.5;
      }
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return driven;
  };
  static_cast<void>(Get(plot));  // the plotter samples from here on

  c_kyvo_vireon6_unmanaged_feed_enable(100);
  ASSERT_TRUE(WaitUntil([] { return !c_kyvo_vireon6_unmanaged_get_enable_state(); }));
  drain();
  programDisabled = false;
  ASSERT_TRUE(WaitUntil([&] {
    drain();
    return programDisabled;
  })) << "the program's enable, no longer fed, goes out disabled";
  vireon::diagnostics::Control& worker = server_->GetJsonServer().GetControlWorker();
  ASSERT_TRUE(WaitUntil([&] { return worker.DeviceCount() == 0; }));
  drain();
  serverEnables = 0;
  EXPECT_FALSE(drives(std::chrono::seconds(1))) << "the tool moved the motor of a disabled robot program";
  EXPECT_EQ(serverEnables, 0u);

  c_kyvo_vireon6_unmanaged_set_transmit_enable(false);
  EXPECT_TRUE(drives(std::chrono::seconds(20))) << last.substr(0, 3000);
  EXPECT_GT(serverEnables, 0u);
  ASSERT_TRUE(WaitUntil([&] { return worker.DeviceCount() == 0; }));
}

}  // namespace control_plot_sim
}  // namespace kyvo::test
