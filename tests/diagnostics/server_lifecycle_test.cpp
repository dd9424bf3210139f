// The diagnostics server's state thread: start delay, opening the port (retried while it is
// taken), the stop request and disposal. Each server listens on a free loopback port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "back_end_fixture.h"
#include "diagnostics/vireon_diagnostics_server.h"
#include "platform/text_log.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

using vireon::diagnostics::VireonDiagnosticsServer;
using Where = vireon::networking::TCPServer::BindAddress;

// A listening loopback socket on a free port: keeps that port taken while it lives.
class PortBlocker {
 public:
  PortBlocker() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      Release();
    }
    port_ = ntohs(a.sin_port);
  }
  ~PortBlocker() { Release(); }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ServerLifecycleTest : public BackEndTest {
 protected:
  void SetUp() override {
    BackEndTest::SetUp();
    vireon::platform::SetLogLevelMasks(1 | 8, 0);
    testing::internal::CaptureStderr();
  }
  void TearDown() override {
    if (!logTaken_) (void)Log();
    vireon::platform::ResetLogLevelMasks();
    BackEndTest::TearDown();
  }
  std::string Log() {
    logTaken_ = true;
    return testing::internal::GetCapturedStderr();
  }
  static bool Running(VireonDiagnosticsServer& s) {
    return s.GetState() == VireonDiagnosticsServer::Running && s.GetJsonServer().BoundPort() > 0;
  }
  bool logTaken_ = false;
};

// Port 0 takes a port the system picks: the log names the port opened (it used to say 0).
TEST_F(ServerLifecycleTest, StartTimeZeroOpensThePortAndDisposeRunsOnce) {
  int32_t opened = 0;
  {
    VireonDiagnosticsServer server(0, Where::Loopback);
    // Five seconds by default; the state thread may already have counted a tick or two down.
    EXPECT_LE(server.GetStartDelayMs(), 5000);
    EXPECT_GT(server.GetStartDelayMs(), 4000);
    server.SetSecondsToStart(0.0);
    ASSERT_TRUE(WaitUntil([&] { return Running(server); }));
    opened = server.GetJsonServer().BoundPort();
    server.Dispose();
    server.Dispose();
    EXPECT_FALSE(server.IsStateThreadRunning());
    EXPECT_EQ(server.GetJsonServer().BoundPort(), -1);
  }
  const std::string log = Log();
  const std::string running = "[vireon-diagnostics] Server  running on port: " + std::to_string(opened) + "\n";
  for (const std::string& line : {std::string("[vireon-bootstrap] State Transition0 => 0"),
                                  std::string("State Transition0 => 1"), std::string("State Transition1 => 2"),
                                  std::string("State Transition2 => 3"), running,
                                  std::string("State Transition3 => 5")}) {
    EXPECT_EQ(Occurrences(log, line), 1u) << line << "\n" << log;
  }
  EXPECT_EQ(Occurrences(log, "Server shutdown cleanly. (dur:"), 1u) << log;
}

TEST_F(ServerLifecycleTest, NegativeStartTimeNeverOpensOrClosesAnOpenPort) {
  VireonDiagnosticsServer never(0, Where::Loopback);
  never.SetSecondsToStart(-1.0);
  ASSERT_TRUE(WaitUntil([&] { return !never.IsStateThreadRunning(); }));
  EXPECT_EQ(never.GetState(), VireonDiagnosticsServer::Done);
  EXPECT_EQ(never.GetJsonServer().BoundPort(), -1);

  VireonDiagnosticsServer running(0, Where::Loopback);
  running.SetSecondsToStart(0.0);
  ASSERT_TRUE(WaitUntil([&] { return Running(running); }));
  running.SetSecondsToStart(std::nan(""));  // not a start time: stop
  ASSERT_TRUE(WaitUntil([&] { return !running.IsStateThreadRunning(); }));
  EXPECT_EQ(running.GetJsonServer().BoundPort(), -1);
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "State Transition0 => 4"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "State Transition3 => 4"), 1u) << log;
  EXPECT_EQ(Occurrences(log, "State Transition4 => 5"), 2u) << log;
}

TEST_F(ServerLifecycleTest, TakenPortIsRetriedAndOpensOnceFree) {
  PortBlocker blocker;
  ASSERT_GT(blocker.Port(), 0);
  VireonDiagnosticsServer server(blocker.Port(), Where::Loopback);
  server.SetSecondsToStart(0.0);
  ASSERT_TRUE(WaitUntil([&] { return server.GetState() == VireonDiagnosticsServer::Open; }));
  // Only shows that the server keeps trying without opening; not a synchronisation.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server.GetState(), VireonDiagnosticsServer::Open);
  blocker.Release();
  ASSERT_TRUE(WaitUntil([&] { return Running(server); }));
  EXPECT_EQ(server.GetJsonServer().BoundPort(), blocker.Port());
  server.Dispose();
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "Server  first attempt to open server failed at port " + std::to_string(blocker.Port())),
            1u)
      << log;
}

TEST_F(ServerLifecycleTest, PortIsSetOnlyDuringTheStartDelay) {
  int port = 0;
  {
    PortBlocker probe;  // a port that was free a moment ago
    port = probe.Port();
  }
  VireonDiagnosticsServer server(0, Where::Loopback);
  server.SetPort(port);
  server.SetSecondsToStart(0.0);
  ASSERT_TRUE(WaitUntil([&] { return Running(server); }));
  EXPECT_EQ(server.GetJsonServer().BoundPort(), port);
  server.SetPort(port + 1);
  EXPECT_EQ(server.GetPort(), port);
}

// A number that is no port would be cut to 16 bits (70000 to 4464, -1 to 65535) and open a port
// nobody asked for: the server keeps the port it has and says so.
TEST_F(ServerLifecycleTest, ANumberOutsideThePortsIsNotTaken) {
  int port = 0;
  {
    PortBlocker probe;  // a port that was free a moment ago
    port = probe.Port();
  }
  VireonDiagnosticsServer server(0, Where::Loopback);
  server.SetPort(port);
  const int32_t notPorts[] = {-1, 65536, 70000, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max()};
  for (const int32_t notPort : notPorts) {
    server.SetPort(notPort);
    EXPECT_EQ(server.GetPort(), port) << notPort;
  }
  server.SetSecondsToStart(0.0);
  ASSERT_TRUE(WaitUntil([&] { return Running(server); }));
  EXPECT_EQ(server.GetJsonServer().BoundPort(), port);
  server.Dispose();
  const std::string log = Log();
  for (const int32_t notPort : notPorts) {
    EXPECT_EQ(Occurrences(log, "Server  port " + std::to_string(notPort) + " is not a port; keeping port " +
                                   std::to_string(port)),
              1u)
        << log;
  }
}

}  // namespace
}  // namespace kyvo::test

namespace kyvo::test {
namespace {

// The desktop tool's "shutdown" ends the process with status 0 once early shutdown is on;
// the reply still reaches the tool first.
void ServeUntilShutdown() {
  NoBuses bus;
  vireon::platform::can::InstallDispatcher(&bus);
  VireonDiagnosticsServer server(0, Where::Loopback);
  server.EnableEarlyShutdown();
  server.SetSecondsToStart(0.0);
  if (!WaitUntil([&] { return server.GetJsonServer().BoundPort() > 0; })) std::_Exit(2);
  const int port = server.GetJsonServer().BoundPort();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::_Exit(3);
  const std::string request = "GET /?action=shutdown HTTP/1.1\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::_Exit(4);
  char reply[512];
  if (recv(fd, reply, sizeof reply, 0) <= 0) std::_Exit(5);
  // The state thread ends the process; this thread only waits for it.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  std::_Exit(6);
}

TEST(ServerEarlyShutdown, ShutdownActionEndsTheProcessWithStatus0) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ServeUntilShutdown(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kyvo::test
