/*
 * Plays the two layers beneath the network state manager so that tests can drive it without
 * hardware. A test fills the dispatcher's public script fields, runs the manager, then reads back
 * what reached the dispatcher and in which order. Sends, stops, polls, receives and waits are
 * logged under one mutex, so a heartbeat thread may call in while the test reads; bus list,
 * network type, status and stream calls leave no entry. The script fields are mostly read without
 * that mutex, so set them while no other thread is calling.
 */
#pragma once
// Stand-ins under the network state manager: a dispatcher that records every call and
// answers as scripted, and a signal logger that records user signals.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "log/base_yarl_logger.h"
#include "platform/can/base_canbus_dispatcher.h"

namespace kyvo::test {

using vireon::StatusCode;
using vireon::platform::can::canframe_t;

// Record() fills this by position, so the field order matters. Fields a kind has no use for stay
// zero or empty, and Wait keeps its timeout in periodMs.
struct DispatcherCall {
  enum Kind { SendFrame, SendMessage, SendPeriodic, StopPeriodic, Poll, Receive, Wait };
  Kind kind;
  std::string bus;
  uint32_t arbId = 0;
  std::vector<uint8_t> data;
  int periodMs = 0;
  bool announce = false;
};

class RecordingDispatcher final : public vireon::platform::can::BaseCANbusDispatcher {
 public:
  // Scripted answers.
  std::vector<std::string> buses{"can0"};
  std::set<std::string> failingSendFrameBuses;   // CANbus_SendFrame fails on these
  // Takes precedence over periodicStatusById: an id in both answers -1.
  std::set<uint32_t> failingPeriodicIds;         // CANComm_SendPeriodicMessage fails for these
  std::map<uint32_t, int> periodicStatusById;    // else this status for these ids
  int messageStatus = 0;                         // CANComm_SendMessage / StopPeriodicMessage
  // With {-1, 0, 0, -1} the first and fourth polls answer -1, and the fifth and later ones 0.
  std::map<std::string, std::deque<int>> pollAnswers;  // next scheduler answers per bus, then 0
  // Looked up by id alone, so the same frame is served whatever bus name is asked for.
  std::map<uint32_t, canframe_t> received;       // latest frame per id (one bus)
  int waitStatus = 0;
  // While set, CANComm_SendPeriodicMessage on this bus blocks until Release().
  std::string blockingBus;

  // Hands out a copy, so a test can walk it while another thread goes on recording.
  std::vector<DispatcherCall> Calls() const {
    std::lock_guard<std::mutex> l(mutex_);
    return calls_;
  }
  // Takes no lock itself: Calls() locks the mutex, which is not recursive.
  std::vector<DispatcherCall> Calls(DispatcherCall::Kind kind) const {
    std::vector<DispatcherCall> out;
    for (const auto& c : Calls())
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  // Empties the log only; scripted answers and the blocked and released flags stay.
  void ClearCalls() {
    std::lock_guard<std::mutex> l(mutex_);
    calls_.clear();
  }
  // blocked_ is never reset, so once one send has blocked, later calls return at once.
  void WaitUntilBlocked() {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait(l, [&] { return blocked_; });
  }
  // released_ stays set, so later sends on blockingBus pass without waiting.
  void Release() {
    std::lock_guard<std::mutex> l(mutex_);
    released_ = true;
    cv_.notify_all();
  }

  std::vector<std::string> GetCANbusList() override { return buses; }
  int CANbus_GetNetworkType(const char*) override { return 2; }
  void CANbus_GetStatus(float&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, int& status, const char*,
                        bool) override {
    status = 0;
  }
  StatusCode CANbus_SendFrame(uint32_t arbId, const uint8_t* data, uint8_t length, const char* name,
                              bool announce) override {
    Record(DispatcherCall::SendFrame, name, arbId, data, length, 0, announce);
    return failingSendFrameBuses.count(name) != 0 ? StatusCode(StatusCode::TxFailed) : StatusCode(0);
  }
  void CANComm_SendMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status, const char* name,
                           bool announce) override {
    Record(DispatcherCall::SendMessage, name, arbId, data, length, 0, announce);
    *status = messageStatus;
  }
  void CANComm_SendPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int periodMs,
                                   int* status, const char* name, bool announce) override {
    // A held send is not in Calls() until it is released, because the wait comes before Record().
    // The wait gives up the mutex, so other threads can still record, and the block's end unlocks
    // it before Record() locks it again.
    if (!blockingBus.empty() && blockingBus == name) {
      std::unique_lock<std::mutex> l(mutex_);
      blocked_ = true;
      cv_.notify_all();
      cv_.wait(l, [&] { return released_; });
    }
    Record(DispatcherCall::SendPeriodic, name, arbId, data, length, periodMs, announce);
    // Chosen after recording, so refused sends show up in the log too.
    const auto scripted = periodicStatusById.find(arbId);
    *status = failingPeriodicIds.count(arbId) != 0 ? -1 : scripted != periodicStatusById.end() ? scripted->second : 0;
  }
  void CANComm_StopPeriodicMessage(uint32_t arbId, const uint8_t* data, uint8_t length, int* status,
                                   const char* name, bool announce) override {
    Record(DispatcherCall::StopPeriodic, name, arbId, data, length, 0, announce);
    *status = messageStatus;
  }
  void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char* name,
                              bool announce) override {
    Record(DispatcherCall::Receive, name, arbId, nullptr, 0, 0, announce);
    auto it = received.find(arbId);
    if (it == received.end()) {
      *status = StatusCode::RxTimeout;  // the frame is left as it was
      return;
    }
    frame = it->second;
    *status = 0;
  }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t timeoutMs, int* status, const char* name,
                               bool announce) override {
    Record(DispatcherCall::Wait, name, 0, nullptr, 0, timeoutMs, announce);
    *status = waitStatus;
  }
  void CANComm_OpenStreamSession(uint32_t*, uint32_t, uint32_t, uint32_t, int* status, const char*,
                                 bool) override {
    *status = -1;
  }
  void CANComm_CloseStreamSession(uint32_t, const char*, bool) override {}
  void CANComm_ReadStreamSession(uint32_t, canframe_t*, uint32_t, uint32_t* count, int* status, const char*,
                                 bool) override {
    *count = 0;
    *status = -1;
  }
  int CANComm_GetTxSchedulerStatus(void*, const char* name, bool announce) override {
    // Must come before the lock below, since Record() takes the same mutex.
    Record(DispatcherCall::Poll, name, 0, nullptr, 0, 0, announce);
    std::lock_guard<std::mutex> l(mutex_);
    auto& answers = pollAnswers[name];
    if (answers.empty()) return 0;
    const int r = answers.front();
    answers.pop_front();
    return r;
  }

 private:
  void Record(DispatcherCall::Kind kind, const char* name, uint32_t arbId, const uint8_t* data, uint8_t length,
              int periodMs, bool announce) {
    // The name becomes a std::string, so it must not be null.
    DispatcherCall c{kind, name, arbId, {}, periodMs, announce};
    // Copies the payload, as the caller's buffer need not outlive the call.
    if (data != nullptr) c.data.assign(data, data + length);
    std::lock_guard<std::mutex> l(mutex_);
    calls_.push_back(std::move(c));
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool blocked_ = false;
  bool released_ = false;
  std::vector<DispatcherCall> calls_;
};

// Owns copies of the text and bytes, which the logger is only lent as views and a pointer.
struct UserSignalRecord {
  std::string name, units, schemaName;
  uint16_t schemaType;
  uint8_t dataType;
  std::vector<uint8_t> data;
  double timestamp;
};

// Has no lock: log and read records from one thread, or join first.
class RecordingLogger final : public vireon::platform::can::BaseYarlLogger {
 public:
  std::vector<UserSignalRecord> records;
  bool running = false;

  void Dispose() override { running = false; }
  StatusCode Start() override {
    running = true;
    return 0;
  }
  StatusCode Stop() override {
    running = false;
    return 0;
  }
  bool IsRunning() override { return running; }
  // Records whether or not the logger is running, so tests need not start it.
  StatusCode LogUserSignal(std::string_view name, std::string_view units, std::string_view schemaName,
                           vireon6::yarl::UserSchemaType schemaType, vireon6::yarl::UserDataType dataType,
                           const uint8_t* data, uint32_t size, double timestamp) override {
    records.push_back({std::string(name), std::string(units), std::string(schemaName),
                       static_cast<uint16_t>(schemaType), static_cast<uint8_t>(dataType),
                       std::vector<uint8_t>(data, data + size), timestamp});
    return 0;
  }
};

}  // namespace kyvo::test
