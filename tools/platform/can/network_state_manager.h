#pragma once
// The process-wide coordinator between the kit's senders and receivers and the bus
// dispatcher: the 10 ms heartbeat (debounced broadcast enable frame, scheduler polls,
// re-registration of periodic frames after a bus lost its table), the stores of periodic
// frames per network, and the checks on received frames.
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>

#include "log/logger_manager.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/can/can_frame.h"
#include "platform/export.h"
#include "platform/status_code.h"

namespace kyvo::vireon::platform::can {

class KYVO_EXPORT NetworkStateManager {
 public:
  // How the heartbeat is driven: by its own 10 ms thread, or only by TickOnce calls (tests,
  // benchmarks: tick-exact without waiting).
  enum class Heartbeat { Thread, Manual };

  // The singleton; the first call creates it and starts its heartbeat. Never fails.
  static NetworkStateManager& GetInstance();
  // Disposes the singleton when it exists; the object stays and keeps answering calls.
  static void DisposeInstance();

  explicit NetworkStateManager(Heartbeat heartbeat = Heartbeat::Thread);
  ~NetworkStateManager();
  NetworkStateManager(const NetworkStateManager&) = delete;
  NetworkStateManager& operator=(const NetworkStateManager&) = delete;

  // Stops the heartbeat, forgets every network and disposes the logger manager.
  void Dispose();
  bool IsRunning() const;
  // The time source in whole milliseconds.
  static int64_t GetTimeMs();
  void StartThread();
  void StopThread();
  int SetEnableSignalSchedPriority(int priority, bool roundRobin);

  // One heartbeat tick, exactly as the heartbeat thread runs it every 10 ms.
  void TickOnce();
  // The scheduler poll, the enable frame and the automatic-logging step of one tick.
  void UpdateControllerState_10ms();
  // Debounced enable state: enabled after 5 enabled ticks in a row, disabled after 9
  // disabled ticks in a row, unchanged in between.
  uint32_t DebounceDisable(uint32_t rawEnable);
  // Sends the broadcast enable frame once on every listed bus; the first failure or 0.
  StatusCode SendEn(bool enabled);

  // Frames to send. The empty network name and the default bus name are one network.
  StatusCode SendTxFrame(const std::string& network, const canframe_t& frame);
  // A period below 1 ms sends once and forgets the id, as SendTxFrame.
  StatusCode SendPeriodicTxFrame(const std::string& network, const canframe_t& frame, int periodMs);
  StatusCode UpdatePeriodicTxFrame(const std::string& network, const canframe_t& frame);
  StatusCode StopPeriodicTxFrame(const std::string& network, uint32_t arbId);
  bool ChangeTxPeriod(const std::string& network, uint32_t arbId, int periodMs);
  StatusCode GetLastTx(const std::string& network, uint32_t arbId, canframe_t& frame);

  // Recovery of a network's periodic frames after its bus lost its periodic table.
  void BuildRecoveryList(const std::string& network);
  void RecoveryProc(const std::string& network);

  // Frames received: 0, CanMessageStale (1000) or HwTimestampOutOfSync (10001) with the
  // frame, or RxTimeout (-1003) with a zeroed frame.
  StatusCode GetRxFrame(const char* network, uint32_t arbId, canframe_t& frame, uint32_t staleLimitMs);
  // The same from a bus already looked up, checked against `nowMs` (GetTimeMs, taken once by
  // a caller that fetches several frames).
  // Inline: a signal read calls it once per frame.
  static StatusCode GetRxFrame(BusFrames& bus, uint32_t arbId, canframe_t& frame, uint32_t staleLimitMs,
                               int64_t nowMs) {
    return CheckRxFrame(bus.ReceiveMessage(arbId, frame), frame, nowMs, staleLimitMs);
  }
  StatusCode WaitForRxFrames(const char* network, const std::set<uint32_t>& arbIds, uint16_t timeoutMs);
  static StatusCode WaitForRxFrames(BusFrames& bus, std::span<const uint32_t> arbIds, uint16_t timeoutMs);

  // Writes "[vireon] " and the stream's text to standard error as a report.
  static void LogStream(std::stringstream& text, bool isError);

  LoggerManager _loggerManager;

  // The one instance, null until GetInstance creates it.
  static std::atomic<NetworkStateManager*> _instance;

  // Arbitration id of the broadcast enable frame.
  static constexpr uint32_t kEnableFrameId = 0x401BF;

 private:
  // A received frame's hardware and receive stamps further apart than this are out of sync.
  static constexpr int64_t kMaxSkewMs = 10;

  // The status of a frame fetched with `status` at `now`.
  static StatusCode CheckRxFrame(int status, canframe_t& frame, int64_t now, uint32_t staleLimitMs) {
    if (status != 0) {
      frame = canframe_t{};
      return StatusCode::RxTimeout;
    }
    const int64_t age = now - static_cast<int64_t>(frame.rxTimestampUs / 1000);
    if (age > static_cast<int64_t>(staleLimitMs)) return StatusCode::CanMessageStale;
    const uint64_t hw = frame.hwTimestampUs;
    const uint64_t rx = frame.rxTimestampUs;
    const uint64_t skewMs = (hw > rx ? hw - rx : rx - hw) / 1000;
    return skewMs <= static_cast<uint64_t>(kMaxSkewMs) ? StatusCode(StatusCode::OK)
                                                       : StatusCode(StatusCode::HwTimestampOutOfSync);
  }

  struct Network;
  struct NetworkTable;
  struct Impl;

  void Background();
  // Finds or adds the network; the empty name is the default bus. Takes no lock when found.
  Network& FindNetwork(const std::string& network);
  void BuildRecoveryListLocked(Network& net);
  void RecoveryProcLocked(Network& net);

  std::unique_ptr<Impl> impl_;
};

// The same operations without the instance; each calls GetInstance first.
KYVO_EXPORT StatusCode Network_GetLastTx(const std::string& network, uint32_t arbId, canframe_t& frame);
KYVO_EXPORT bool Network_ChangeTxPeriod(const std::string& network, uint32_t arbId, int periodMs);
KYVO_EXPORT StatusCode Network_SendTxFrame(const std::string& network, const canframe_t& frame);
KYVO_EXPORT StatusCode Network_SendPeriodicTxFrame(const std::string& network, const canframe_t& frame,
                                                   int periodMs);
KYVO_EXPORT StatusCode Network_UpdatePeriodicTxFrame(const std::string& network, const canframe_t& frame);
KYVO_EXPORT StatusCode Network_StopPeriodicTxFrame(const std::string& network, uint32_t arbId);
KYVO_EXPORT StatusCode Network_GetRxFrame(const char* network, uint32_t arbId, canframe_t& frame,
                                          uint32_t staleLimitMs);
KYVO_EXPORT StatusCode Network_WaitForRxFrames(const char* network, const std::set<uint32_t>& arbIds,
                                               uint16_t timeoutMs);
KYVO_EXPORT int Network_SetEnableSignalSchedPriority(int priority, bool roundRobin);

}  // namespace kyvo::vireon::platform::can
