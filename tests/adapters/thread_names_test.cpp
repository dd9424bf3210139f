// The kit's threads carry names, so `top -H` and `ps -L` tell the heartbeat, the adapter
// engine, a bus's receive and transmit threads and a bring-up apart.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "adapter_fixture.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/canbus_dispatcher.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/network_state_manager.h"
#include "platform/threading/thread_name.h"

namespace kyvo::vireon::platform::can::test {
namespace {

namespace fs = std::filesystem;

// Lists the names of the process's own threads as the kernel shows them under /proc and compares
// them with the expected ones. One test starts the kit's threads through the fixture and polls
// until each name shows up, since a thread may be running before its name is set; the other names
// a thread of its own and reads the name back from inside it.
std::multiset<std::string> ThreadNames() {
  std::multiset<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread can end between the directory listing and this read; its entry then yields no line
    // and is left out.
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

bool Named(const std::string& name) { return ThreadNames().count(name) != 0; }

using ThreadNamesTest = DispatcherFixture;

TEST_F(ThreadNamesTest, EveryThreadTheKitStartsIsNamed) {
  ASSERT_GE(network.AddInterface("can0", CANFD_MTU), 0);
  bringUp.Hold();
  engine.Start();
  ASSERT_EQ(RegisterCANbus("can0", false), StatusCode::OK);
  NetworkStateManager nsm(NetworkStateManager::Heartbeat::Thread);

  for (const char* name : {"KYVO:HVEngine", "KYVO:Heartbeat", "KYVO:Rx:can0", "KYVO:Tx:can0", "KYVO:BringUp"}) {
    EXPECT_TRUE(Eventually([&] { return Named(name); })) << name;
  }
  bringUp.Release();
  nsm.StopThread();
}

TEST(ThreadName, LongNamesAreCutToWhatTheSystemKeeps) {
  std::string seen;
  // A fresh thread keeps the test runner's own name untouched, and join() finishes the write to
  // seen before it is compared.
  std::thread([&] {
    threading::SetCurrentThreadName("KYVO:Rx:a-very-long-bus-name");
    std::ifstream comm("/proc/thread-self/comm");
    std::getline(comm, seen);
  }).join();
  EXPECT_EQ(seen, "KYVO:Rx:a-very-");
  EXPECT_EQ(seen.size(), threading::kMaxThreadNameLength);
}

}  // namespace
}  // namespace kyvo::vireon::platform::can::test
