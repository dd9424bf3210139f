#pragma once
// What the facade tests put behind the tools library's entry points: a logger that keeps every
// record it is handed, and a replay that answers from records (the logger's, or a test's).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/replay_query.h"
#include "hardware/tools_calls.h"
#include "log/base_yarl_logger.h"
#include "platform/can/logger_entry_points.h"
#include "platform/sim_platform.h"
#include "platform/status_code.h"
#include "platform/time_source.h"

namespace kyvo::test::facades {

using vireon::StatusCode;
using vireon6::yarl::UserDataType;
using vireon6::yarl::UserSchemaType;
using Bytes = std::vector<uint8_t>;

// One user-signal record as the log was handed it.
struct Record {
  std::string name{};
  std::string units{};
  std::string schemaName{};
  uint16_t schemaKind = 0;
  uint8_t kind = 0;
  Bytes bytes{};
  double timestamp = 0.0;
};

class RecordingLogger final : public vireon::platform::can::BaseYarlLogger {
 public:
  bool running = true;
  std::vector<Record> records;
  std::vector<Record> schemas;  // name, kind, bytes

  void Dispose() override {}
  bool IsRunning() override { return running; }
  StatusCode LogUserSignal(std::string_view name, std::string_view units, std::string_view schemaName,
                           UserSchemaType schemaType, UserDataType dataType, const uint8_t* data, uint32_t size,
                           double timestampSeconds) override {
    if (!running) return StatusCode::LoggerNotRunning;
    std::lock_guard lock(mutex_);
    records.push_back({std::string(name), std::string(units), std::string(schemaName),
                       static_cast<uint16_t>(schemaType), static_cast<uint8_t>(dataType), Bytes(data, data + size),
                       timestampSeconds});
    return StatusCode::OK;
  }
  StatusCode AddUserSchema(std::string_view name, UserSchemaType type, const uint8_t* data, uint32_t size) override {
    if (!running) return StatusCode::LoggerNotRunning;
    std::lock_guard lock(mutex_);
    schemas.push_back({.name = std::string(name), .schemaKind = static_cast<uint16_t>(type),
                       .bytes = Bytes(data, data + size)});
    return StatusCode::OK;
  }
  bool HasUserSchema(std::string_view name, UserSchemaType type) override {
    std::lock_guard lock(mutex_);
    for (const Record& s : schemas) {
      if (s.name == name && s.schemaKind == static_cast<uint16_t>(type)) return running;
    }
    return false;
  }

 private:
  std::mutex mutex_;
};

// Answers the replay's user-signal reads from records kept by name; remembers the wait asked
// for; answers the loader and the controls with a scripted status.
class ScriptedReplay final : public vireon::platform::BaseSimPlatform {
 public:
  std::map<std::string, Record, std::less<>> signals;
  StatusCode loadStatus = StatusCode::OK;
  StatusCode controlStatus = StatusCode::OK;
  int lastWaitMs = -1;
  bool playing = false;
  double lastSpeed = 0.0;
  double lastStep = 0.0;
  int reads = 0;

  void Put(const Record& record) { signals[record.name] = record; }

  StatusCode ReplayLoadFile(const char*) override { return loadStatus; }
  StatusCode ReplayPlay() override { return controlStatus; }
  StatusCode ReplayPause() override { return controlStatus; }
  StatusCode ReplayStop() override { return controlStatus; }
  bool ReplayIsRunning(uint16_t timeMs) override {
    lastWaitMs = timeMs;
    return playing;
  }
  void ReplaySetSpeed(double speed) override { lastSpeed = speed; }
  StatusCode ReplayStepTiming(double seconds) override {
    lastStep = seconds;
    return controlStatus;
  }
  StatusCode ReplayGetUserSignal(std::string_view name, std::string* units, UserDataType& type,
                                 UserSchemaType* schemaType, std::vector<uint8_t>& data,
                                 double& timestampSeconds) override {
    ++reads;
    const auto it = signals.find(name);
    if (it == signals.end()) return StatusCode::NotFound;
    if (units != nullptr) *units = it->second.units;
    if (schemaType != nullptr) *schemaType = static_cast<UserSchemaType>(it->second.schemaKind);
    type = static_cast<UserDataType>(it->second.kind);
    data = it->second.bytes;
    timestampSeconds = it->second.timestamp;
    return StatusCode::OK;
  }
};

// Every test starts with the fakes installed, the clock held at 10 s and the replay question
// answered "not the replay build"; the tools library's own answers come back afterwards.
class FacadeTest : public ::testing::Test {
 protected:
  static inline bool replayBuild = false;
  static bool AskReplay() { return replayBuild; }
  static int64_t TenSeconds() { return 10'000'000'000; }

  void SetUp() override {
    replayBuild = false;
    vireon::platform::can::InstallSignalLogger(&logger);
    vireon::platform::InstallSimPlatform(&replay);
    vireon6::detail::SetReplayQuery(&AskReplay);
    vireon6::utils::SetTimeSource(&TenSeconds);
  }
  void TearDown() override {
    vireon::platform::can::InstallSignalLogger(nullptr);
    vireon::platform::InstallSimPlatform(nullptr);
    vireon6::detail::SetReplayQuery(nullptr);
    vireon6::detail::SetErrorReporter(nullptr);
    vireon6::utils::SetTimeSource(nullptr);
  }

  // What the log was handed, replayed as it was recorded.
  void ReplayWhatWasLogged() {
    for (const Record& r : logger.records) replay.Put(r);
  }

  RecordingLogger logger;
  ScriptedReplay replay;
};

template <typename T>
Bytes BytesOf(const T& value) {
  Bytes out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace kyvo::test::facades
