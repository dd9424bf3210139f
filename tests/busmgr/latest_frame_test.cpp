#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "busmgr/fake_can_driver.h"
#include "platform/can/bus_manager.h"
#include "support/wait_until.h"

namespace {

using kyvo::test::FakeCANDriver;
using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::BusMgr;
using kyvo::vireon::platform::can::canframe_t;

// A frame whose every field follows from one number, so a copy mixed from two writes shows.
canframe_t Stamped(uint32_t arbId, uint32_t k) {
  canframe_t f{};
  f.arbId = arbId;
  f.hwTimestampUs = k;
  f.rxTimestampUs = uint64_t{k} * 3 + 1;
  f.kind = (k & 1u) != 0 ? 1u : 3u;
  f.len = static_cast<uint8_t>(k % 65);
  for (int i = 0; i < 64; ++i) f.data[i] = static_cast<uint8_t>(k * 7 + static_cast<uint32_t>(i));
  return f;
}

// Empty when the frame is Stamped(arbId, k) for k = its hardware timestamp, else what is off.
std::string Torn(const canframe_t& got, uint32_t arbId) {
  const canframe_t want = Stamped(arbId, static_cast<uint32_t>(got.hwTimestampUs));
  if (got.arbId != want.arbId) return "arbId " + std::to_string(got.arbId);
  if (got.rxTimestampUs != want.rxTimestampUs) return "rxTimestampUs " + std::to_string(got.rxTimestampUs);
  if (got.kind != want.kind) return "kind " + std::to_string(got.kind);
  if (got.len != want.len) return "len " + std::to_string(got.len);
  if (!std::equal(got.data, got.data + 64, want.data)) return "data";
  return {};
}

// Far more ids than fit the table's first index, so it grows several times; every id keeps
// its own latest frame through the growths, and ids never received stay unknown.
TEST(LatestFrameTable, ThousandsOfIdsEachKeepTheirLatestFrame) {
  FakeCANDriver driver;
  BusMgr mgr{BusMgr::NoBus(), &driver};
  std::vector<uint32_t> ids = {0u, 0xFFFFFFFFu, 0x1FFFFFFFu};
  for (uint32_t n = 0; n < 3000; ++n) ids.push_back(0x2040000u + n * 0x40u);  // only middle bits differ

  for (uint32_t round = 1; round <= 2; ++round) {
    std::vector<canframe_t> frames;
    for (const uint32_t id : ids) frames.push_back(Stamped(id, id * 2 + round));
    for (size_t at = 0; at < frames.size(); at += 16) {
      const auto n = static_cast<uint32_t>(std::min<size_t>(16, frames.size() - at));
      mgr.ProcessReceivedFrames(&frames[at], n);
    }
  }
  for (const uint32_t id : ids) {
    SCOPED_TRACE(id);
    canframe_t out{};
    ASSERT_EQ(mgr.ReceiveMessage(id, out), StatusCode::OK);
    EXPECT_EQ(out.hwTimestampUs, uint64_t{static_cast<uint32_t>(id * 2 + 2)});
    EXPECT_EQ(Torn(out, id), "");
  }
  for (const uint32_t unknown : {1u, 0x2040001u, 0x2040000u + 3000u * 0x40u}) {
    SCOPED_TRACE(unknown);
    canframe_t out = Stamped(0x7, 42);
    EXPECT_EQ(mgr.ReceiveMessage(unknown, out), StatusCode::RxTimeout);
    EXPECT_EQ(out.hwTimestampUs, 42u);  // untouched
  }
}

// Readers that run while the receive step stores batches always get a whole frame, never
// an older one than they already saw, and never lose an id the table has grown past: each
// batch first brings one new id, then a new frame of every hot id.
TEST(LatestFrameTable, ConcurrentReadersSeeWholeFramesWhileTheTableGrows) {
  FakeCANDriver driver;
  BusMgr mgr{BusMgr::NoBus(), &driver};
  constexpr uint32_t kHot[] = {0x100, 0x2040040, 0x2040080, 0x1FFFFFFF};
  // At least kBatches, and on until every reader has made some reads during the stores.
  constexpr uint32_t kBatches = 20000;
  constexpr uint32_t kMaxBatches = 2000000;
  constexpr uint64_t kMinReads = 2000;
  constexpr uint32_t kFreshIds = 3000;  // batches 1..kFreshIds each add one id
  auto freshId = [](uint32_t k) { return 0x3000000u + k * 0x40u; };

  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
  std::atomic<int> started{0};
  constexpr int kReaders = 3;
  std::vector<std::string> errors(kReaders);
  std::atomic<uint64_t> reads[kReaders] = {};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      uint64_t seen[std::size(kHot)] = {};
      started.fetch_add(1);
      while (!done.load(std::memory_order_acquire) && errors[r].empty()) {
        for (size_t h = 0; h < std::size(kHot) && errors[r].empty(); ++h) {
          canframe_t out{};
          if (mgr.ReceiveMessage(kHot[h], out) != StatusCode::OK) continue;  // not yet received
          reads[r].fetch_add(1, std::memory_order_relaxed);
          if (const std::string torn = Torn(out, kHot[h]); !torn.empty()) {
            errors[r] = "torn frame of hot id " + std::to_string(kHot[h]) + ": " + torn;
          } else if (out.hwTimestampUs < seen[h]) {
            errors[r] = "frame went back from " + std::to_string(seen[h]) + " to " + std::to_string(out.hwTimestampUs);
          } else {
            seen[h] = out.hwTimestampUs;
            const auto k = static_cast<uint32_t>(std::min<uint64_t>(out.hwTimestampUs, kFreshIds));
            canframe_t fresh{};
            if (mgr.ReceiveMessage(freshId(k), fresh) != StatusCode::OK) {
              errors[r] = "id of batch " + std::to_string(k) + " lost";
            } else if (fresh.hwTimestampUs != k || !Torn(fresh, freshId(k)).empty()) {
              errors[r] = "wrong frame for the id of batch " + std::to_string(k);
            }
          }
          if (!errors[r].empty()) failed.store(true);
        }
      }
    });
  }
  EXPECT_TRUE(kyvo::test::WaitUntil([&] { return started.load() == kReaders; }));

  std::vector<canframe_t> batch;
  auto readersBusy = [&] {
    return failed.load() ||
           std::all_of(std::begin(reads), std::end(reads), [&](const auto& n) { return n.load() >= kMinReads; });
  };
  uint32_t k = 1;
  for (; k <= kBatches || (k <= kMaxBatches && !readersBusy()); ++k) {
    batch.clear();
    if (k <= kFreshIds) batch.push_back(Stamped(freshId(k), k));
    for (const uint32_t id : kHot) batch.push_back(Stamped(id, k));
    mgr.ProcessReceivedFrames(batch.data(), static_cast<uint32_t>(batch.size()));
  }
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();

  for (int r = 0; r < kReaders; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(errors[r], "");
  }
  canframe_t last{};
  ASSERT_EQ(mgr.ReceiveMessage(kHot[0], last), StatusCode::OK);
  EXPECT_EQ(last.hwTimestampUs, k - 1);
}

}  // namespace
