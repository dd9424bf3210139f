#pragma once
// Fixtures of the signal-read tests: a dispatcher that holds the latest frame of each id and
// counts what the read asks of it, the kit's clock replaced by a settable one, and a motor
// controller that packs its status signals into frames the way the device does.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kyvo/vireon6/networking/spn_frame_id.h"
#include "kyvo/vireon6/networking/spn_signal_value.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/device_hash.h"
#include "support/accepting_dispatcher.h"

namespace kyvo::test {

using kyvo::vireon::StatusCode;
using kyvo::vireon::platform::can::canframe_t;

// --- Clock ------------------------------------------------------------------------------------

// The kit's time source while a SignalClock lives; starts at 1000 s.
class SignalClock {
 public:
  SignalClock();
  ~SignalClock();
  static void SetSeconds(double seconds);
  static void AdvanceMs(int64_t ms);
  static int64_t NowUs();
};

// --- Frames of a motor controller ---------------------------------------------------------------

// Bit n of the data is bit n % 8 of byte n / 8; one bit at a time, independent of the decoder.
inline void PutBits(uint8_t* data, unsigned bitOffset, unsigned bitLength, uint64_t value) {
  for (unsigned i = 0; i < bitLength; ++i) {
    const unsigned bit = bitOffset + i;
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (i < 64 && ((value >> i) & 1u) != 0) {
      data[bit / 8] |= mask;
    } else {
      data[bit / 8] &= static_cast<uint8_t>(~mask);
    }
  }
}

inline uint32_t MotorHash(uint32_t deviceNumber, bool diagnostics = false) {
  uint32_t hash = 0;
  kyvo::vireon6::networking::EncodeDeviceHash(
      diagnostics ? kyvo::vireon6::networking::ContextDiagnostics : kyvo::vireon6::networking::ContextRobotProgram,
      static_cast<int>(deviceNumber), "ferrik q", &hash);
  return hash;
}

// Arbitration id of a motor controller's frame (device type 2, manufacturer 4).
inline uint32_t MotorFrameId(uint32_t frameIndex, uint32_t deviceNumber) {
  return kyvo::vireon6::networking::FrameArbitrationId(frameIndex, 0x002, deviceNumber);
}

// The status frames a motor controller sends: frames 61 and 62 (64 bytes) on a CAN FD bus,
// 65 to 81 (8 bytes) on a CAN 2.0 bus. Raw field values are set by signal number at the
// signal's place on the bus's network type.
class MotorFrames {
 public:
  MotorFrames(uint32_t deviceNumber, bool fd) : deviceNumber_(deviceNumber), fd_(fd) {}

  // Sets the raw field of `spn`; returns the frame index it went to (0 when not placed).
  uint32_t SetRaw(uint16_t spn, uint64_t raw);
  // Sets a signed raw field (two's complement over its length).
  uint32_t SetSigned(uint16_t spn, int64_t raw) { return SetRaw(spn, static_cast<uint64_t>(raw)); }
  // The device timestamp (signals 1831 and 1873) in counts of 256 microseconds.
  void SetDeviceTimeCounts(uint64_t counts) {
    SetRaw(1831, counts);
    SetRaw(1873, counts);
  }

  // Every frame this device sends on its bus.
  std::vector<uint32_t> FrameIndices() const;
  // The frame as received: stamps in microseconds.
  canframe_t Frame(uint32_t frameIndex, uint64_t hwUs, uint64_t rxUs) const;
  uint32_t Id(uint32_t frameIndex) const { return MotorFrameId(frameIndex, deviceNumber_); }
  bool fd() const { return fd_; }

 private:
  uint32_t deviceNumber_;
  bool fd_;
  std::map<uint32_t, std::vector<uint8_t>> data_;
};

// --- A dispatcher that answers from latest frames -------------------------------------------------

class SignalBus final : public AcceptingDispatcher {
 public:
  // Installs itself behind the bus exports; uninstalls on destruction.
  explicit SignalBus(int networkType);
  ~SignalBus() override;

  // A frame received now (marks its id as arrived for waiters).
  void Deliver(const canframe_t& frame);
  // Every frame of a device, stamped `ageMs` before the clock's now; hardware stamp = receive stamp.
  void DeliverAll(const MotorFrames& device, int64_t ageMs = 0);

  // How many times the read fetched the latest frame of `arbId`.
  int Fetches(uint32_t arbId) const;
  int TotalFetches() const;
  int NetworkTypeQueries() const;
  // The bus name the last network-type query named.
  std::string LastNameAsked() const;

  struct Wait {
    std::set<uint32_t> ids;
    uint16_t timeoutMs;
  };
  std::vector<Wait> Waits() const;

  // Runs inside a wait, before it decides; may Deliver() frames as if they arrived meanwhile.
  std::function<void()> duringWait;
  // A wait blocks up to its time-out for frames from another thread instead of deciding at once.
  std::atomic<bool> blockingWaits{false};

  // AcceptingDispatcher: the bus list, the network type and the receive side
  std::vector<std::string> GetCANbusList() override { return {"can0"}; }
  int CANbus_GetNetworkType(const char* name) override;
  void CANComm_ReceiveMessage(uint32_t arbId, canframe_t& frame, int* status, const char* name,
                              bool announce) override;
  void CANComm_WaitForMessages(const std::set<uint32_t>& arbIds, uint16_t timeoutMs, int* status, const char* name,
                               bool announce) override;

  std::atomic<int> networkType;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<uint32_t, canframe_t> latest_;
  std::map<uint32_t, uint64_t> arrivals_;
  std::map<uint32_t, int> fetches_;
  int networkTypeQueries_ = 0;
  char lastName_[64] = {};  // no allocation while a read runs
  std::vector<Wait> waits_;
};

}  // namespace kyvo::test
