#pragma once
// The dynamic-id server of one bus. Several devices of one model may carry the same device
// id; every device that asks gets a dynamic id (0 to 62) on this bus, and the server learns
// which device each dynamic id belongs to. It runs a small protocol of broadcast requests,
// offers, claims and information answers over raw frames and publishes two maps: dynamic
// code -> real code, and real code -> its dynamic codes (newest last).
//
// Step and ReceiveFrames run on the back end's worker thread only; the lookups, the request
// flags, the reattach and the cycle-done wait are for other threads.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/can/can_frame.h"
#include "platform/can/can_stream_session.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::diagnostics {

class DynIdServer {
 public:
  enum State : int32_t { Reset = 0, Setup = 1, WaitDisc = 2, WaitLastInfo = 3, WaitLastGet = 4, Idle = 5, Err = -1 };

  static constexpr uint32_t kDiscoveryRequestId = 0x4F9BF;
  static constexpr uint32_t kInfoRequestId = 0x4F9FF;
  static constexpr uint32_t kOfferId = 0x4F87F;
  static constexpr uint32_t kAckId = 0x4F8FF;
  static constexpr uint32_t kStreamId = 0x4F800;
  static constexpr uint32_t kStreamMask = 0xFFFC00;
  static constexpr uint32_t kBatchSize = 128;
  static constexpr uint32_t kFirstDynamicId = 6;
  static constexpr uint32_t kLastDynamicId = 62;
  static constexpr int kTickMs = 20;

  // One dynamic code per sequence number; the highest is the newest.
  using CodeList = std::map<uint32_t, uint32_t>;
  using DynamicMap = std::map<uint32_t, uint32_t>;
  using RealMap = std::map<uint32_t, CodeList>;

  explicit DynIdServer(std::string busName);
  ~DynIdServer();
  DynIdServer(const DynIdServer&) = delete;
  DynIdServer& operator=(const DynIdServer&) = delete;

  void Step();
  void ReceiveFrames();

  // Number of devices that answer to the code (a class-61 key is searched in its class-63
  // form and the result given as a class-60 address); the newest dynamic code goes out.
  uint32_t LookupByReal(uint32_t code, uint32_t& dynamicCode);
  // 1 and the real code when the dynamic code is known (class 60 in gives class 61 out).
  uint32_t LookupByDynamic(uint32_t code, uint32_t& realCode);
  void Rekey(uint32_t oldReal, uint32_t dynamicCode, uint32_t newReal);
  void RequestInfoRefresh(bool force);
  void RequestRediscover(bool force);
  void ArmReattach(uint32_t realCode);
  // The waits of a firmware update: 0 once the armed device has come back (its new dynamic code
  // out) or the discovery cycle has ended, -1 after `ms` or as soon as `cancel` (null for none)
  // is signalled.
  int32_t WaitReattach(int ms, uint32_t& dynamicCode, const threading::ManualEvent* cancel = nullptr);
  void ClearCycleDone() { cycleDone_.Clear(); }
  int32_t WaitCycleDone(int ms, const threading::ManualEvent* cancel = nullptr);
  bool IsSettled() const { return idleTimeMs_.load(std::memory_order_relaxed) > 1000; }
  void Hold() { holdCount_.fetch_add(1); }
  void Release() { holdCount_.fetch_sub(1); }

  int32_t GetState() const { return state_.load(std::memory_order_relaxed); }
  uint32_t CyclesCompleted() const { return cyclesCompleted_.load(std::memory_order_relaxed); }
  // The id after the last one granted: the next offer is the first id from here on that no
  // device holds.
  uint32_t NextDynamicId() const { return nextDynamicId_.load(std::memory_order_relaxed); }
  const std::string& BusName() const { return busName_; }
  // Copies of the published maps.
  DynamicMap DynamicMapCopy();
  RealMap RealMapCopy();

  static const char* StateName(int32_t state);

 private:
  void ChangeState(int32_t next);
  bool SendFrame(uint32_t id, const uint8_t* data, uint8_t length);
  void TickEnd();
  void Record(uint32_t value, uint32_t key, DynamicMap& keyMap, RealMap& valueMap);
  void Commit();
  void ClearPending();
  void HandleFrame(const platform::can::canframe_t& frame, bool& offerSent);
  // The first id from `from` on, in offer order (62 is followed by 0), that no listed and no
  // pending device holds; kNoFreeDynamicId when every id is held.
  uint32_t FirstFreeDynamicId(uint32_t from);
  static constexpr uint32_t kNoFreeDynamicId = 0xFFFFFFFF;

  const std::string busName_;
  DynamicMap dynamicMap_;
  RealMap realMap_;
  DynamicMap pendingDynamicMap_;
  RealMap pendingRealMap_;
  std::atomic<uint32_t> nextDynamicId_{kFirstDynamicId};
  // The id a claim must name: the last one offered, or the next id while none was offered
  // since the last grant.
  uint32_t offeredId_ = kFirstDynamicId;
  uint32_t nextSequence_ = 0;
  std::atomic<uint32_t> cyclesCompleted_{0};
  std::atomic<uint32_t> idleTimeMs_{0};
  platform::can::CANStreamSession session_;
  std::atomic<int32_t> state_{Reset};
  uint32_t errorTicks_ = 0;
  uint32_t quietTicks_ = 0;
  uint32_t infoQuietTicks_ = 0;
  // A device took an id after this cycle's information request went out: it did not hear
  // the request, so the cycle's maps lack it and another cycle follows.
  bool grantedAfterInfoRequest_ = false;
  // Set once every id is held, so the report is given once until an id is offered again.
  bool noFreeIdReported_ = false;
  std::atomic<bool> infoRefreshRequested_{false};
  std::atomic<bool> rediscoverRequested_{false};
  std::atomic<uint16_t> sinceInfoRequestMs_{0};
  std::atomic<uint16_t> sinceDiscoveryRequestMs_{0};
  threading::ManualEvent cycleDone_;
  std::atomic<bool> reattachArmed_{false};
  std::atomic<uint32_t> expectedReal_{0};
  std::atomic<uint32_t> assignedDynamic_{0};
  threading::ManualEvent reattach_;
  std::atomic<uint64_t> holdCount_{0};
  std::recursive_mutex lock_;
  std::array<platform::can::canframe_t, kBatchSize> frames_{};
};

}  // namespace kyvo::vireon::diagnostics
