#pragma once
// The device side of ISO 15765-2 on classic 8-byte frames: reassembles a request that arrives
// on the request id (single frame, or first frame + consecutive frames after this side's flow
// control), hands the complete message to the device, and sends the answer on the reply id
// (single frame, or first frame and then consecutive frames as the peer's flow control allows).
//
// Consecutive frames go out no faster than a real bus carries them (kFramesPerMs, and one per
// separation time when the peer asks for one of at least 1 ms): the rest of an answer follows
// on the device's 1 ms steps (Tick). A reader on the robot side buffers a bounded number of
// frames between two of its reads, so an answer of hundreds of frames sent in one burst would
// overflow it and never complete.
#include <cstdint>
#include <functional>
#include <vector>

namespace kyvo::simdevices::standins {

class IsoTpEndpoint {
 public:
  static constexpr uint32_t kMaxMessage = 4095;
  static constexpr uint8_t kPadding = 0xAA;
  // Classic 8-byte frames that a 1 Mbit/s bus carries in one millisecond.
  static constexpr uint32_t kFramesPerMs = 8;
  // At most this many frames in one step of the engine, however long the step was and in
  // however many parts it came: a step the engine took late (a loaded machine) makes up at most
  // 20 ms of the bus's frames, as a device's status frames make up their last 20 ms, so an answer
  // of a few hundred frames still comes within the reader's time-out; a stalled engine makes no
  // burst of a whole answer.
  static constexpr uint32_t kMaxFramesPerStep = 20 * kFramesPerMs;

  using Bytes = std::vector<uint8_t>;
  // Puts one classic frame (8 bytes) on the bus; true when the bus took it.
  using SendFrame = std::function<bool(uint32_t arbId, const uint8_t* data)>;
  // The answer to a complete request (empty: stay silent).
  using Handler = std::function<Bytes(const Bytes& request)>;

  IsoTpEndpoint(uint32_t requestId, uint32_t replyId) : requestId_(requestId), replyId_(replyId) {}

  uint32_t RequestId() const noexcept { return requestId_; }

  // One frame received on the request id.
  void OnFrame(const uint8_t* data, uint32_t length, const Handler& handler, const SendFrame& send);
  // The device's step of `elapsedMs` milliseconds: sends what the pace allows of an answer's
  // consecutive frames. `sameStep`: a further part of the engine step the previous Tick was in
  // (the step's frames count together).
  void Tick(uint32_t elapsedMs, const SendFrame& send, bool sameStep = false);
  // Back to idle: a partial request or a pending answer is dropped.
  void Reset();
  // True while consecutive frames of an answer remain to be sent.
  bool Sending() const noexcept { return !tx_.empty(); }

 private:
  void Answer(const Bytes& answer, const SendFrame& send);
  // Sends up to `credit` consecutive frames; returns how many went out.
  uint32_t SendConsecutive(uint32_t credit, const SendFrame& send);
  bool SendPadded(const uint8_t* bytes, uint8_t count, const SendFrame& send);

  uint32_t requestId_;
  uint32_t replyId_;
  // Receiving a segmented request.
  Bytes rx_;
  uint32_t rxExpected_ = 0;
  uint8_t rxSequence_ = 0;
  // Sending a segmented answer.
  Bytes tx_;
  uint32_t txPosition_ = 0;
  uint8_t txSequence_ = 0;
  bool awaitingFlowControl_ = false;
  uint32_t blockLeft_ = 0;      // frames before the next flow control; 0: no limit
  uint32_t separationMs_ = 0;   // the peer's separation time, whole milliseconds (0: bus pace)
  uint32_t separationWaitMs_ = 0;
  uint32_t sentInStep_ = 0;     // consecutive frames the Ticks of the engine's step sent
};

}  // namespace kyvo::simdevices::standins
