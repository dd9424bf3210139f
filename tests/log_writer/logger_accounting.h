#pragma once
// The accounting of the signal-logger tests of both builds: producers that log while the
// logger is started and stopped, the check that every value answered OK is in the files or
// in their drop counts, and the check that every frame received before a Stop is in its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "log/base_yarl_logger.h"
#include "writer_fixture.h"

namespace kyvo::test {

// Threads that log doubles into a logger until stopped, about one value per 50 us each,
// counting what they are answered. The first logs under the name of the writer's drop counter
// (as a double, with units), as a program may.
class UserSignalProducers {
 public:
  UserSignalProducers(vireon::platform::can::BaseYarlLogger& logger, int count) {
    for (int p = 0; p < count; ++p) {
      threads_.emplace_back([this, &logger, p] {
        const std::string name = p == 0 ? std::string(YarlWriter::kUserSignalsDroppedName) : "p" + std::to_string(p);
        double v = 0;
        while (!done_.load()) {
          v += 1;
          const vireon::StatusCode s =
              logger.LogUserSignal(name, "m", "", vireon6::yarl::UserSchemaType{}, vireon6::yarl::UserDataType::Double,
                                   reinterpret_cast<const uint8_t*>(&v), 8, 0.0);
          if (s == vireon::StatusCode::OK) {
            answeredOk_.fetch_add(1);
          } else if (s != vireon::StatusCode::LoggerNotRunning) {
            otherAnswers_.fetch_add(1);
          }
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      });
    }
  }
  ~UserSignalProducers() { Stop(); }
  UserSignalProducers(const UserSignalProducers&) = delete;
  UserSignalProducers& operator=(const UserSignalProducers&) = delete;

  void Stop() {
    done_ = true;
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  uint64_t AnsweredOk() const { return answeredOk_.load(); }
  // Answers other than OK and LoggerNotRunning.
  uint64_t OtherAnswers() const { return otherAnswers_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::atomic<uint64_t> answeredOk_{0};
  std::atomic<uint64_t> otherAnswers_{0};
  std::vector<std::thread> threads_;
};

// Logs n doubles under `name`; returns how many were answered OK.
inline uint64_t LogValues(vireon::platform::can::BaseYarlLogger& logger, const std::string& name, int n) {
  uint64_t answeredOk = 0;
  for (int i = 0; i < n; ++i) {
    const double v = i;
    const vireon::StatusCode s =
        logger.LogUserSignal(name, "", "", vireon6::yarl::UserSchemaType{}, vireon6::yarl::UserDataType::Double,
                             reinterpret_cast<const uint8_t*>(&v), 8, 1.0);
    answeredOk += s == vireon::StatusCode::OK ? 1 : 0;
  }
  return answeredOk;
}

// Starts and stops the logger `runs` times; each run lasts until `ran` returns, true when
// the run went as it should. Returns the runs completed.
inline int StartAndStop(vireon::platform::can::BaseYarlLogger& logger, int runs, const std::function<bool()>& ran) {
  for (int run = 0; run < runs; ++run) {
    if (logger.Start() != vireon::StatusCode::OK || !ran() || logger.Stop() != vireon::StatusCode::OK) return run;
  }
  return runs;
}

// Every value answered OK (`answeredOk`, with those the kit logged itself) is in one of the
// files or in their drop counts, each under a definition of its kind, and every file is whole.
inline void ExpectEveryValueInAFileOrCounted(const std::vector<std::filesystem::path>& files, uint64_t answeredOk) {
  const UserSignalTally tally = TallyUserSignals(files);
  EXPECT_EQ(tally.values + tally.countedDropped, answeredOk)
      << "in files " << tally.values << ", counted dropped " << tally.countedDropped;
  EXPECT_EQ(tally.mixedKinds, 0u);
  EXPECT_EQ(tally.incompleteFiles, 0u);
}

// The frames of `arbId` a program received while a logger ran, checked against that run's
// file: each carries a counter (4 bytes, little-endian, at `counterAt` of its payload) that
// the sender raised by one per frame. The file must be whole and hold every counter the
// program received from the first one the file holds on: the frames before that may have come
// before the logger could listen, but none that reached the program before Stop may be
// missing at the end.
inline void ExpectEveryReceivedFrameInTheFile(const std::filesystem::path& file, uint32_t arbId,
                                              const std::vector<uint32_t>& received, std::size_t counterAt) {
  const LogContents log = ReadLog(file);
  EXPECT_TRUE(log.complete) << file;
  std::vector<uint32_t> logged;
  for (const auto& f : log.frames) {
    if ((f.header.idWord & vireon6::yarl::kYarlIdMask) != arbId || f.payload.size() < counterAt + 4) continue;
    uint32_t counter = 0;
    std::memcpy(&counter, f.payload.data() + counterAt, 4);
    logged.push_back(counter);
  }
  ASSERT_FALSE(logged.empty()) << file;
  ASSERT_FALSE(received.empty()) << file;
  std::sort(logged.begin(), logged.end());
  std::size_t missing = 0;
  uint32_t firstMissing = 0;
  for (const uint32_t counter : received) {
    if (counter < logged.front() || std::binary_search(logged.begin(), logged.end(), counter)) continue;
    if (missing++ == 0) firstMissing = counter;
  }
  EXPECT_EQ(missing, 0u) << file << ": received up to " << received.back() << ", logged " << logged.front() << " to "
                         << logged.back() << ", first missing " << firstMissing;
}

// Nothing stops a thread started after the library's exit step (the logger's Dispose), nor
// closes its file: a start after it is refused and starts none, a change of folder included.
inline void ExpectAStartAfterTheExitStepRefused(vireon::platform::can::BaseYarlLogger& logger,
                                                const std::filesystem::path& folder) {
  ASSERT_EQ(logger.SetLoggerPath(folder.c_str()), vireon::StatusCode::OK);
  ASSERT_EQ(logger.Start(), vireon::StatusCode::OK);
  logger.Dispose();
  EXPECT_FALSE(logger.IsRunning());
  EXPECT_EQ(logger.Start(), vireon::StatusCode::AppIsTerminating);
  EXPECT_EQ(logger.SetLoggerPath(folder.c_str()), vireon::StatusCode::OK) << "the folder may still be set";
  EXPECT_FALSE(logger.IsRunning());
  EXPECT_EQ(logger.Stop(), vireon::StatusCode::OK);
}

}  // namespace kyvo::test
