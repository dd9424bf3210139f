#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/can/socketcan/bring_up.h"
#include "platform/can/socketcan/adapter_lookup.h"
#include "platform/can/socketcan/bus_messages.h"
#include "platform/can/socketcan/virtual_can.h"
#include "support/temp_dir.h"

namespace kyvo::vireon::platform::can::test {

// The bus messages printed while a test runs.
class MessageLog {
 public:
  static void Record(bool isError, const std::string& line) {
    std::lock_guard lock(mutex());
    lines().emplace_back(isError, line);
  }
  static size_t Size() {
    std::lock_guard lock(mutex());
    return lines().size();
  }
  static std::vector<std::pair<bool, std::string>> Take() {
    std::lock_guard lock(mutex());
    return std::exchange(lines(), {});
  }
  static std::vector<std::string> TakeLines() {
    std::vector<std::string> out;
    for (auto& [error, line] : Take()) out.push_back(line);
    return out;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<bool, std::string>>& lines() {
    static std::vector<std::pair<bool, std::string>> l;
    return l;
  }
};

// An adapter list in memory; "*" matches the first adapter.
class TestAdapters final : public AdapterLookup {
 public:
  std::vector<Adapter> adapters;
  std::optional<Adapter> Find(const std::string& uniqueId) const override {
    for (const Adapter& a : adapters) {
      if (uniqueId == "*" || a.uniqueId == uniqueId) return a;
    }
    return std::nullopt;
  }
  std::optional<Adapter> FindByDevName(const std::string& devName) const override {
    for (const Adapter& a : adapters) {
      if (devName == "*" || a.devName == devName) return a;
    }
    return std::nullopt;
  }
};

// The hardware address an adapter's interface carries: the two halves of its unique id
// XORed together.
std::array<uint8_t, 8> FoldUniqueId(const std::string& uniqueId);

// A stand-in bring-up program: records each argument in "runs" beside it and exits with
// the status written in "status" (0 when there is none).
class BringUpScript {
 public:
  BringUpScript() : dir_("kyvo-bringup") {
    path_ = dir_.WriteFile("bring_up.sh",
                           "#!/bin/sh\n"
                           "d=$(dirname \"$0\")\n"
                           "echo \"$1\" >> \"$d/runs\"\n"
                           "while [ -f \"$d/hold\" ]; do sleep 0.01; done\n"
                           "[ -f \"$d/status\" ] && exit $(cat \"$d/status\")\n"
                           "exit 0\n");
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }
  const std::filesystem::path& path() const { return path_; }
  void SetStatus(int status) const { dir_.WriteFile("status", std::to_string(status) + "\n"); }
  // While held, a run waits before it exits.
  void Hold() const { dir_.WriteFile("hold", ""); }
  void Release() const { std::filesystem::remove(path_.parent_path() / "hold"); }
  std::vector<std::string> Runs() const;

 private:
  kyvo::test::TempDir dir_;
  std::filesystem::path path_;
};

// A virtual CAN network selected for the test, bus messages recorded, and the bring-up
// program replaced by the script (no retry delay). Everything is put back afterwards.
class VirtualCanFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    SelectOsCalls(&network);
    SetBusMessageSink(&MessageLog::Record);
    MessageLog::Take();
    SetBringUpProgram(script.path().string());
    SetBringUpRetryDelay(std::chrono::milliseconds(0));
  }
  void TearDown() override {
    StopBringUpThreads();
    SetBringUpProgram("");
    SetBringUpRetryDelay(kBringUpRetryDelay);
    SetBusMessageSink(nullptr);
    SelectOsCalls(nullptr);
  }

  VirtualCanNetwork network;
  BringUpScript script;
};

}  // namespace kyvo::vireon::platform::can::test
