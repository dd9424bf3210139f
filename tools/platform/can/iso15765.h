#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/can/can_frame.h"
#include "platform/can/can_stream_session.h"

namespace kyvo::vireon::platform::can {

// Called when a complete reply has arrived: bus name, id of the frame that began the reply,
// the receive buffer and the reply's length.
using IsoReplyCallback = std::function<void(const char* bus, uint32_t messageId, uint8_t* data, uint64_t length)>;

// The transport state of one request-reply exchange with one device in the manner of
// ISO 15765-2. It never blocks and starts no thread: it moves only when its owner calls
// Service (one step) and Tick (the 1 ms timer).
class Iso15765 {
 public:
  // Receive states.
  static constexpr int32_t kRxIdle = 0;
  static constexpr int32_t kRxFlowControlDue = 1;
  static constexpr int32_t kRxConsecutive = 2;
  static constexpr int32_t kRxComplete = 3;
  // Transmit states.
  static constexpr int32_t kTxIdle = 0;
  static constexpr int32_t kTxTimedOut = 1;
  static constexpr int32_t kTxSingleDue = 2;
  static constexpr int32_t kTxFirstDue = 3;
  static constexpr int32_t kTxAwaitFlowControl = 4;
  static constexpr int32_t kTxConsecutive = 5;

  static constexpr uint32_t kMaxRequestLength = 4095;  // the first frame's 12-bit length
  static constexpr uint32_t kAnyResponderMask = 0x4FC00;
  static constexpr int32_t kRxTimeoutTicks = 500;
  static constexpr int32_t kFlowControlTimeoutTicks = 100;
  static constexpr uint32_t kFramesPerRead = 64;
  static constexpr uint8_t kPadding = 0xAA;

  Iso15765();
  Iso15765(const char* busName, uint8_t* rxBuffer, size_t rxCapacity, uint32_t secondReplyId, uint32_t replyId,
           uint32_t requestId, uint8_t separationTime, uint32_t filterId, uint32_t filterMask);
  Iso15765(const Iso15765&) = delete;
  Iso15765& operator=(const Iso15765&) = delete;
  Iso15765& operator=(Iso15765&& other) noexcept;
  ~Iso15765() = default;

  // Starts a request; nothing is sent before the next Service. Returns 0, or -1 for a
  // request longer than a first frame can announce (it is refused, not cut).
  int32_t Transmit(const uint8_t* data, uint32_t length, bool anyResponder);
  int32_t TransmitByte(uint8_t b);
  int32_t TransmitBytePair(uint8_t b0, uint8_t b1);
  void CloseStreamSession() { session_.Close(); }

  void Service(const IsoReplyCallback& onReply);
  // The receive half of a service step: takes what came in (one read of at most
  // kFramesPerRead frames) and sends nothing (neither a frame of the request nor a flow
  // control). Returns the frames the read took off the session.
  uint32_t Receive(const IsoReplyCallback& onReply);
  void Tick();
  void Reset();
  // Gives the exchange up, for a caller that was told it failed: what is left of the request
  // never goes out (the transmit state becomes 1 unless it all went out), a reply being received
  // is dropped, and so is everything that comes in before the next request's first frame goes
  // out (what the device still sends for this request is no answer to the next).
  void Abandon();

  bool IsTxFinished() const { return txState_ < kTxSingleDue; }
  bool IsTxDone() const { return txState_ == kTxIdle; }
  bool TakeMessageReceived() {
    const bool r = messageReceived_;
    messageReceived_ = false;
    return r;
  }
  int32_t GetRxState() const { return rxState_; }
  int32_t GetTxState() const { return txState_; }

 private:
  bool SendClassic(const uint8_t* bytes, uint8_t count);
  bool SendOpeningFrame(const uint8_t* bytes, uint8_t count);
  void DiscardReceived();
  void Process();
  bool Accepts(const canframe_t& frame) const;
  void HandleFrame(const canframe_t& frame, const IsoReplyCallback& onReply);
  void Complete(const IsoReplyCallback& onReply, bool byConsecutiveFrame);
  void ResetReceive();

  const char* busName_ = nullptr;
  uint8_t* rxBuffer_ = nullptr;
  uint64_t rxCapacity_ = 0;
  uint32_t replyId_ = 0;
  uint32_t requestId_ = 0;
  uint32_t secondReplyId_ = 0;
  uint8_t separationTime_ = 0;
  const uint8_t* txData_ = nullptr;
  uint32_t txLength_ = 0;
  bool anyResponder_ = false;
  uint32_t messageId_ = 0;
  uint32_t messageLength_ = 0;
  uint32_t txPosition_ = 0;
  uint8_t txSequence_ = 0;
  uint32_t rxCount_ = 0;
  uint8_t rxSequence_ = 0;  // sequence number the next consecutive frame must carry
  bool longConsecutiveFrames_ = false;
  bool messageReceived_ = false;
  bool discardUntilNextRequest_ = false;  // set by Abandon
  int32_t rxState_ = kRxIdle;
  int32_t txState_ = kTxIdle;
  int32_t rxTimeout_ = 0;
  int32_t txTimeout_ = 0;
  uint8_t flowStatus_ = 0;
  uint8_t flowBlockSize_ = 0;
  uint8_t flowSeparationTime_ = 0;
  std::unique_ptr<canframe_t[]> frames_;
  CANStreamSession session_;
  uint8_t txSmall_[2] = {};
};

// Drives one Iso15765 in the caller's own thread: spins it (service step, 1 ms timer,
// short sleep) until a condition holds or a time-out passes.
class IsoTask {
 public:
  IsoTask(int32_t servicePeriodUs, IsoReplyCallback onReply);
  // A copy gets its own idle transport: transport state is never shared.
  IsoTask(const IsoTask& other);
  IsoTask& operator=(const IsoTask&) = delete;
  ~IsoTask() = default;

  Iso15765& Transport() { return *transport_; }

  // A wait for an answer: 0 when the predicate held, -1 when the time-out passed (a negative
  // time-out never ends). A wait that gave up gives its exchange up (Iso15765::Abandon).
  int32_t WaitFor(const std::function<bool()>& predicate, int32_t timeoutMs);
  // A wait for the request to go out whole: 0, or -1 with the request given up.
  int32_t WaitForTxComplete(int32_t timeoutMs);
  int32_t Send(const uint8_t* data, uint32_t length, bool anyResponder);
  int32_t WaitForRx(uint16_t timeoutMs);
  // Serves the transport for that long, then gives the exchange up as a wait that gave up does.
  void Spin(uint16_t timeMs);

 private:
  // Service steps and 1 ms ticks until the predicate holds (0) or the time-out passes (-1).
  int32_t SpinUntil(const std::function<bool()>& predicate, int32_t timeoutMs);

  int32_t servicePeriodUs_;
  IsoReplyCallback onReply_;
  std::shared_ptr<Iso15765> transport_;
};

}  // namespace kyvo::vireon::platform::can
