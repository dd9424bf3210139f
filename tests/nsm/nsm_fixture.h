#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

#include "nsm_fakes.h"
#include "platform/can/canbus_exports.h"
#include "platform/can/logger_entry_points.h"
#include "platform/can/network_state_manager.h"
#include "platform/runtime_state.h"
#include "platform/time_source.h"

namespace kyvo::test {

using vireon::platform::can::NetworkStateManager;

// The kit's time source in tests: set by hand, in nanoseconds.
inline std::atomic<int64_t> g_fakeNowNs{0};
inline int64_t FakeNow() { return g_fakeNowNs.load(); }

// A manager driven tick by tick over a recording dispatcher and logger, with the enable
// feed as before any feed (disabled, transmitting not allowed).
class NsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vireon::platform::can::InstallDispatcher(&dispatcher);
    vireon::platform::can::InstallSignalLogger(&logger);
    vireon::unmanaged::detail::ResetEnableFeedForTest();
    g_fakeNowNs = 1'000'000'000'000;  // 1000 s
    vireon6::utils::SetTimeSource(&FakeNow);
  }
  void TearDown() override {
    vireon6::utils::SetTimeSource(nullptr);
    vireon::unmanaged::detail::ResetEnableFeedForTest();
    vireon::platform::can::InstallSignalLogger(nullptr);
    vireon::platform::can::InstallDispatcher(nullptr);
  }

  static void FeedEnabled() { vireon::unmanaged::FeedEnable(1'000'000); }
  static void FeedDisabled() { vireon::unmanaged::FeedEnable(0); }

  // Runs n ticks; the dispatcher calls of each are kept under the tick's number (from 1).
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      const size_t before = dispatcher.Calls().size();
      nsm.TickOnce();
      ++tick;
      const auto all = dispatcher.Calls();
      for (size_t k = before; k < all.size(); ++k) perTick[tick].push_back(all[k]);
      recordsAt[tick] = logger.records.size();
    }
  }
  // Ticks (in order) at which calls of this kind were made.
  std::vector<int> TicksWith(DispatcherCall::Kind kind) const {
    std::vector<int> out;
    for (const auto& [t, calls] : perTick)
      for (const auto& c : calls)
        if (c.kind == kind) {
          out.push_back(t);
          break;
        }
    return out;
  }
  std::vector<DispatcherCall> CallsAt(int t, DispatcherCall::Kind kind) const {
    std::vector<DispatcherCall> out;
    auto it = perTick.find(t);
    if (it == perTick.end()) return out;
    for (const auto& c : it->second)
      if (c.kind == kind) out.push_back(c);
    return out;
  }

  static canframe_t Frame(uint32_t id, uint8_t fill, uint8_t len = 8) {
    canframe_t f;
    f.arbId = id;
    f.len = len;
    for (int i = 0; i < len; ++i) f.data[i] = static_cast<uint8_t>(fill + i);
    return f;
  }
  static bool SameFrame(const canframe_t& a, const canframe_t& b) {
    return a.arbId == b.arbId && a.hwTimestampUs == b.hwTimestampUs && a.rxTimestampUs == b.rxTimestampUs &&
           std::memcmp(a.data, b.data, sizeof a.data) == 0 && a.kind == b.kind && a.len == b.len;
  }
  static std::vector<uint8_t> Bytes(const canframe_t& f) { return std::vector<uint8_t>(f.data, f.data + f.len); }

  RecordingDispatcher dispatcher;
  RecordingLogger logger;
  NetworkStateManager nsm{NetworkStateManager::Heartbeat::Manual};
  int tick = 0;
  std::map<int, std::vector<DispatcherCall>> perTick;
  std::map<int, size_t> recordsAt;
};

}  // namespace kyvo::test
