// Signal, update-frequency, self-test and adapter-tool actions of the diagnostics server over
// HTTP on the loopback address, against the stand-in devices of the simulation build.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "diagnostics/server/hvrl_runner.h"
#include "diagnostics/vireon_diagnostics_server.h"
#include "platform/can/canbus_exports.h"
#include "loopback_client.h"
#include "sim/sim_engine.h"
#include "sim_server_fixture.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "wait_asking.h"

namespace kyvo::test {
namespace {

using vireon::platform::DeviceType;
using vireon::platform::SimEngine;
namespace diag = vireon::diagnostics;
using nlohmann::json;

constexpr auto kSignalListLimit = std::chrono::seconds(30);

std::string UrlEncode(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A process that has ended (gone, or a zombie no longer ours to reap).
bool ProcessEnded(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

class SignalActionsSimTest : public ::testing::Test {
 protected:
  void SetUp() override { SimEngine::GetInstance().Clear(); }
  void TearDown() override {
    server_.reset();
    SimEngine::GetInstance().Clear();
    diag::SetHvrlRunnerSettings(diag::HvrlRunnerSettings{});
  }

  void StartServer() {
    server_ = std::make_unique<diag::VireonDiagnosticsServer>(0, vireon::networking::TCPServer::BindAddress::Loopback);
    server_->GetBackEnd().SetVersionFileDirectory(versions_.path().string());
    server_->SetSecondsToStart(0);
    ASSERT_TRUE(WaitUntil([&] { return server_->GetJsonServer().BoundPort() > 0; }));
  }

  // One GET with the query given (already encoded); its JSON body, or null.
  json Ask(const std::string& query, int timeoutMs = 10000) {
    LoopbackClient client(server_->GetJsonServer().BoundPort());
    if (!client.Send("GET /?" + query + " HTTP/1.1\r\n\r\n")) return nullptr;
    const std::string reply = client.ReadReply(timeoutMs);
    const size_t body = reply.find("\r\n\r\n");
    if (body == std::string::npos) return nullptr;
    return json::parse(reply.substr(body + 4), nullptr, false);
  }
  // A device operation's answer once it ran (see OperationRan).
  json Operate(const std::string& query) { return AskedAgainUntil([&] { return Ask(query); }, OperationRan); }
  static int Error(const json& reply) {
    return reply.is_object() ? reply["GeneralReturn"]["Error"].get<int>() : INT32_MIN;
  }

  // Waits until "getdevices" lists the device.
  void WaitListed(const std::string& model, int id) {
    json reply;
    ASSERT_TRUE(WaitAsking(
        [&] {
          reply = Ask("action=getdevices");
          if (!reply.is_object() || !reply.contains("DeviceArray")) return false;
          for (const json& d : reply["DeviceArray"]) {
            if (d["Model"] == model && d["ID"] == id) return true;
          }
          return false;
        },
        kSignalListLimit))
        << reply.dump(1);
  }

  static std::string Device(const std::string& action, const std::string& model, int id) {
    return "action=" + action + "&model=" + UrlEncode(model) + "&canbus=&id=" + std::to_string(id);
  }

  TempDir versions_{"kyvo-versions"};
  std::unique_ptr<diag::VireonDiagnosticsServer> server_;
};

// ---- the adapter tool runner ------------------------------------------------------------

constexpr const char* kStubTool = R"(#!/bin/sh
case "$1" in
  args) shift; for a in "$@"; do printf '[%s]\n' "$a"; done ;;
  long) i=0; while [ $i -lt 20 ]; do echo "line $i of the stub tool's long output"; i=$((i+1)); done ;;
  fail) echo "adapter not found" >&2; exit 3 ;;
  endless) while :; do echo "endless output of a stub tool that never stops"; done ;;
  hang) echo "$$"; sleep 30 & echo "$!"; : > "$0.started"; wait ;;
  fds) for f in /proc/$$/fd/*; do readlink "$f"; done; exit 0 ;;
  bytes) printf 'ok \377\376 end\n' ;;
  --version) echo "hvrl stub 1.0" ;;
esac
)";

class RunhvrlSimTest : public SignalActionsSimTest {
 protected:
  void SetUp() override {
    SignalActionsSimTest::SetUp();
    const auto tool = toolDir_.WriteFile("hvrl", kStubTool);
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    diag::HvrlRunnerSettings settings;
    settings.directory = toolDir_.path().string() + "/";
    settings.deadline = std::chrono::milliseconds(2000);
    settings.outputCap = 64 * 1024;
    diag::SetHvrlRunnerSettings(settings);
    StartServer();
  }
  json Run(const std::string& cmd, const std::string& path = "/usr/bin/") {
    return Ask("action=runhvrl&cmd=" + UrlEncode(cmd) + "&path=" + UrlEncode(path));
  }
  std::string Program() const { return "\"" + toolDir_.path().string() + "/hvrl\""; }

  TempDir toolDir_{"kyvo-hvrl"};
};

TEST_F(RunhvrlSimTest, ArgumentsReachTheFixedToolWithoutAShell) {
  // Shell syntax is plain text to the tool; quotes only group.
  json reply = Run(R"(args "two words" 'single' $(id) ;ls `x` a 2>&1 >out)");
  EXPECT_EQ(Error(reply), 0) << reply.dump(1);
  EXPECT_EQ(reply["Output"], "[two words]\n['single']\n[$(id)]\n[;ls]\n[`x`]\n[a]\n[>out]\n");
  EXPECT_EQ(reply["Command"], Program() + R"( args "two words" 'single' $(id) ;ls `x` a 2>&1 >out 2>&1)");

  // The directory the request names has no say, whatever quotes it holds.
  reply = Run("args x", "/tmp/\" /bin/echo \"pwned ");
  EXPECT_EQ(Error(reply), 0);
  EXPECT_EQ(reply["Output"], "[x]\n");
  reply = Run("args x", "");
  EXPECT_EQ(reply["Output"], "[x]\n");

  // A quote that closes nothing starts no program.
  reply = Run(R"(args "open)");
  EXPECT_EQ(Error(reply), -145);
  EXPECT_EQ(reply["Output"], "");

  // Output past the first 64 bytes comes whole; standard error is captured; a failing tool
  // still hands its output over.
  reply = Run("long");
  EXPECT_EQ(Error(reply), 0);
  const std::string text = reply["Output"];
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
  EXPECT_TRUE(text.ends_with("line 19 of the stub tool's long output\n"));
  reply = Run("fail");
  EXPECT_EQ(Error(reply), -145);
  EXPECT_EQ(reply["Output"], "adapter not found\n");

  // Bytes that are not text still get an answer.
  reply = Run("bytes");
  EXPECT_EQ(Error(reply), 0);
  EXPECT_EQ(reply["Output"], "ok \xEF\xBF\xBD\xEF\xBF\xBD end\n");

  // A directory without the tool: nothing runs.
  diag::HvrlRunnerSettings settings = diag::GetHvrlRunnerSettings();
  settings.directory = "/nonexistent/";
  diag::SetHvrlRunnerSettings(settings);
  reply = Run("--version");
  EXPECT_EQ(Error(reply), -145);
  EXPECT_EQ(reply["Output"], "");
}

TEST_F(RunhvrlSimTest, EndlessOutputIsCutAndNoSocketIsInherited) {
  json reply = Run("endless");
  EXPECT_EQ(Error(reply), -145);
  EXPECT_EQ(reply["Output"].get<std::string>().size(), 64u * 1024u);

  // A socket of this process opened without close-on-exec: the tool sees none of ours.
  const int leaky = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaky, 0);
  reply = Run("fds");
  close(leaky);
  EXPECT_EQ(Error(reply), 0);
  const std::string fds = reply["Output"];
  EXPECT_NE(fds.find("pipe:"), std::string::npos) << fds;  // its output
  EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
}

TEST_F(RunhvrlSimTest, HangingToolIsKilledAtItsDeadlineWhileVersionQueriesGoOn) {
  std::atomic<bool> hangAnswered{false};
  json hang;
  std::thread runner([&] {
    hang = Run("hang");
    hangAnswered = true;
  });
  // While the hanging run holds the runner, a version query does not wait for it.
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(toolDir_.path() / "hvrl.started"); }));
  const json version = Run("--version");
  EXPECT_FALSE(hangAnswered.load());
  EXPECT_EQ(Error(version), 0);
  EXPECT_EQ(version["Output"], "hvrl stub 1.0\n");
  runner.join();

  EXPECT_EQ(Error(hang), -145) << hang.dump(1);
  std::istringstream pids(hang["Output"].get<std::string>());
  std::string shell, sleeper;
  ASSERT_TRUE(pids >> shell >> sleeper) << hang.dump(1);
  // The tool and what it started are gone.
  EXPECT_TRUE(ProcessEnded(shell));
  EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(sleeper); }));
}

// Disposing the server ends a run that is under way, with what it started, instead of waiting
// for its deadline: the program that ends does not hang on a tool.
TEST_F(RunhvrlSimTest, DisposeEndsARunUnderWay) {
  diag::HvrlRunnerSettings settings = diag::GetHvrlRunnerSettings();
  settings.deadline = std::chrono::milliseconds(30000);
  diag::SetHvrlRunnerSettings(settings);
  std::thread runner([&] { Run("hang", "/usr/bin/"); });
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(toolDir_.path() / "hvrl.started"); }));
  std::atomic<bool> disposed{false};
  std::thread disposer([&] {
    server_->Dispose();
    disposed = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return disposed.load(); }));
  disposer.join();
  runner.join();
}

// ---- signals, update frequencies, self-test values --------------------------------------

constexpr int kSupplyVoltage = 1781;  // 12 V on every stand-in
constexpr int kDutyCycle = 1776;

TEST_F(SignalActionsSimTest, SignalListsValuesWritesAndUpdateFrequencies) {
  ASSERT_EQ(SimEngine::GetInstance().CreateDevice(DeviceType::FerrikQ, 3), 0);
  ASSERT_EQ(SimEngine::GetInstance().CreateDevice(DeviceType::Farsel, 5), 0);
  StartServer();
  WaitListed("Ferrik Q", 3);
  WaitListed("Farsel", 5);

  json reply = Ask(Device("getsignals", "Ferrik Q", 3));
  EXPECT_EQ(Error(reply), 0);
  ASSERT_FALSE(reply["Signals"].empty());
  const json& first = reply["Signals"][0];
  for (const char* key : {"Name", "Id", "Units", "Summary"}) EXPECT_TRUE(first.contains(key)) << key;
  EXPECT_FALSE(Ask(Device("getsetters", "Ferrik Q", 3))["Signals"].empty());
  reply = Ask(Device("getsetters", "Farsel", 5));
  EXPECT_EQ(Error(reply), 0);
  EXPECT_EQ(reply["Signals"], json::array());
  reply = Ask("action=getcommonsignals");
  EXPECT_EQ(Error(reply), 0);
  EXPECT_TRUE(reply["Signals"].is_object() && !reply["Signals"].empty());

  // Values decoded from the stand-in's status frames, keyed by the token text.
  const std::string values = Device("getsignalvalue", "Ferrik Q", 3) + "&signals=";
  ASSERT_TRUE(WaitAsking([&] { return Error(reply = Ask(values + "1781,1776")) == 0; })) << reply.dump(1);
  EXPECT_EQ(reply["Values"], (json{{"1776", 0.0}, {"1781", 12.0}}));
  // An empty parameter is no parameter.
  EXPECT_EQ(Error(Ask(values)), -1002);
  reply = Ask(values + "abc");
  EXPECT_EQ(Error(reply), -10003);
  EXPECT_EQ(reply["Values"], (json{{"abc", 0.0}}));
  EXPECT_EQ(Error(Ask(Device("getsignalvalue", "Ferrik Q", 3))), -1002);

  // Refused before the device is asked: out-of-range signal numbers, missing or non-finite values.
  const std::string generic = Device("setgenericsignal", "Ferrik Q", 3);
  const std::string frequency = Device("setupdatefrequency", "Ferrik Q", 3);
  const struct {
    std::string query;
    int error;
  } refused[] = {
      {generic + "&signal=70000&value=1", -10003},
      {generic + "&signal=x1&value=1", -10003},      {generic + "&value=1", -1002},
      {generic + "&signal=837", -1002},              {generic + "&signal=837&value=nan", -10003},
      {generic + "&signal=837&value=inf", -10003},   {generic + "&signal=837&value=1e999", -10003},
      {frequency + "&signal=65536&frequencyhz=100", -10003}, {frequency + "&signal=1781&frequencyhz=-inf", -10003},
      {frequency + "&signal=1781", -1002},
  };
  for (const auto& row : refused) EXPECT_EQ(Error(Ask(row.query)), row.error) << row.query;

  // Frequency 0 switches the frame off: its signals turn stale (1000); the defaults bring it back.
  EXPECT_EQ(Error(Ask(frequency + "&signal=1781&frequencyhz=0")), 0);
  ASSERT_TRUE(WaitAsking([&] { return Error(reply = Ask(values + "1781")) == 1000; })) << reply.dump(1);
  EXPECT_EQ(Error(Ask(Device("forceresetupdatefreq", "Ferrik Q", 3))), 0);
  ASSERT_TRUE(WaitAsking([&] { return Error(reply = Ask(values + "1781")) == 0; })) << reply.dump(1);
  // Trailing text after the number is ignored.
  EXPECT_EQ(Error(Ask(frequency + "&signal=1781&frequencyhz=100abc")), 0);

  // A device the request does not name exactly is not found.
  EXPECT_EQ(Error(Ask(Device("getsignalvalue", "Ferrik Q", 67) + "&signals=1781")), -120);
}

TEST_F(SignalActionsSimTest, SelfTestValuesDeviceInformationAndMountPose) {
  ASSERT_EQ(SimEngine::GetInstance().CreateDevice(DeviceType::FerrikQ, 3), 0);
  StartServer();
  WaitListed("Ferrik Q", 3);

  json reply = Operate(Device("decoratedselftest", "Ferrik Q", 3));
  ASSERT_EQ(Error(reply), 0) << reply.dump(1);
  const json& values = reply["SelfTest"];
  EXPECT_EQ(values["Device Name"], (json{{"Units", ""}, {"Value", "Ferrik Q (Device ID 3)"}}));
  EXPECT_EQ(values["CAN Bus Info"]["Value"], "This device is simulated on the default CAN Bus");
  EXPECT_EQ(values["Vireon Version"]["Value"], "26.2.0");
  EXPECT_EQ(values["Firmware Version"]["Value"], "26.1.0.0 (Vireon 6)");
  EXPECT_EQ(values["Serial No"]["Value"], "000000000000594B0000000000020003");
  EXPECT_TRUE(values["Build-Info"]["Value"].get<std::string>().starts_with("Build: "));
  // Decoded elements: the supply voltage from its field bits, with its units.
  ASSERT_TRUE(values.contains(std::to_string(kSupplyVoltage))) << values.dump(1);
  EXPECT_EQ(values[std::to_string(kSupplyVoltage)]["Units"], "V");
  EXPECT_EQ(std::stod(values[std::to_string(kSupplyVoltage)]["Value"].get<std::string>()), 12.0);
  EXPECT_TRUE(values.contains(std::to_string(kDutyCycle)));

  // No LED settings written yet: the self-test reports every signal its page shows, the LED
  // settings and the lock among them, so the details are the factory ones (all off, unlocked).
  reply = Operate(Device("deviceinformation", "Ferrik Q", 3));
  EXPECT_EQ(Error(reply), 0);
  EXPECT_EQ(reply["DeviceDetails"],
            (json{{"LED1 On Color", "Off"}, {"LED1 Off Color", "Off"}, {"LED2 On Color", "Off"},
                  {"LED2 Off Color", "Off"}, {"LED1 On Time", "0.000000"}, {"LED1 Off Time", "0.000000"},
                  {"LED2 On Time", "0.000000"}, {"LED2 Off Time", "0.000000"}, {"Frc Lock", false}}))
      << reply.dump(1);
  // A written LED on-time (seconds, exponent notation) and colours come back through the
  // self-test values: 4 s is 250 counts of 16 ms.
  const std::string generic = Device("setgenericsignal", "Ferrik Q", 3);
  ASSERT_EQ(Error(Ask(generic + "&signal=837&value=4e0")), 0);
  ASSERT_EQ(Error(Ask(generic + "&signal=833&value=2")), 0);
  ASSERT_EQ(Error(Ask(generic + "&signal=834&value=7")), 0);
  ASSERT_EQ(Error(Ask(generic + "&signal=830&value=1")), 0);
  reply = Operate(Device("deviceinformation", "Ferrik Q", 3));
  EXPECT_EQ(Error(reply), 0) << reply.dump(1);
  EXPECT_EQ(reply["DeviceDetails"], (json{{"LED1 On Time", "4.000000"}, {"LED1 On Color", "Green"},
                                          {"LED1 Off Color", "White"}, {"LED2 On Color", "Off"},
                                          {"LED2 Off Color", "Off"}, {"LED1 Off Time", "0.000000"},
                                          {"LED2 On Time", "0.000000"}, {"LED2 Off Time", "0.000000"},
                                          {"Frc Lock", true}}));

  // The mount-pose calibration frame goes out on the device's bus for its number.
  vireon::platform::NetworkListener tap = SimEngine::GetInstance().RegisterNetworkListener();
  EXPECT_EQ(Error(Ask(Device("calmountpose", "Ferrik Q", 3))), 0);
  bool seen = false;
  ASSERT_TRUE(WaitUntil([&] {
    vireon::platform::can::canframe_t frames[64];
    uint32_t n = 0;
    while (!seen && tap.receive(tap.id, frames, 64, &n, 0) == 0 && n > 0) {
      for (uint32_t i = 0; i < n; ++i) {
        seen = seen || (frames[i].arbId == (0x15042840u | 3) && frames[i].len == 8 && frames[i].data[0] == 1);
      }
    }
    return seen;
  }));
  SimEngine::GetInstance().DeregisterNetworkListener(tap);
  EXPECT_EQ(Error(Ask(Device("calmountpose", "Ferrik Q", 4))), -120);

  // The simulated bus's counters; a bus name nobody listed is refused and brings up no bus.
  reply = Ask("action=getcanbusstats");
  EXPECT_EQ(Error(reply), 0) << reply.dump(1);
  EXPECT_TRUE(reply.contains("BusUtilPerc") && reply.contains("TEC"));
  EXPECT_EQ(Error(Ask("action=getcanbusstats&canbus=nosuch0")), -1002);
  EXPECT_EQ(Error(Ask("action=ostrel2workaround&havrelname=nosuch0")), -1002);
  const std::vector<std::string> buses = vireon::platform::can::GetCANbusList();
  EXPECT_EQ(std::find(buses.begin(), buses.end(), "nosuch0"), buses.end());
}

}  // namespace
}  // namespace kyvo::test
