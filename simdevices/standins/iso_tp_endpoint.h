#pragma once
// The device side of ISO 15765-2 on classic 8-byte frames: reassembles a request that arrives
// on the request id (single frame, or first frame + consecutive frames after this side's flow
// control), hands the complete message to the device, and sends the answer on the reply id
// (single frame, or first frame and then consecutive frames as the peer's flow control allows).
#include <cstdint>
#include <functional>
#include <vector>

namespace kyvo::simdevices::standins {

class IsoTpEndpoint {
 public:
  static constexpr uint32_t kMaxMessage = 4095;
  static constexpr uint8_t kPadding = 0xAA;

  using Bytes = std::vector<uint8_t>;
  // Puts one classic frame (8 bytes) on the bus; true when the bus took it.
  using SendFrame = std::function<bool(uint32_t arbId, const uint8_t* data)>;
  // The answer to a complete request (empty: stay silent).
  using Handler = std::function<Bytes(const Bytes& request)>;

  IsoTpEndpoint(uint32_t requestId, uint32_t replyId) : requestId_(requestId), replyId_(replyId) {}

  uint32_t RequestId() const noexcept { return requestId_; }

  // One frame received on the request id.
  void OnFrame(const uint8_t* data, uint32_t length, const Handler& handler, const SendFrame& send);
  // Back to idle: a partial request or a pending answer is dropped.
  void Reset();
  // One device step: the next consecutive frames of an answer that is going out. A device sends
  // at most kFramesPerStep per step, as a bus carries only so many frames per millisecond, so a
  // long answer never arrives all at once and floods the peer's receive queue.
  void Step(const SendFrame& send);

  static constexpr uint32_t kFramesPerStep = 8;

 private:
  void Answer(const Bytes& answer, const SendFrame& send);
  void SendConsecutive(const SendFrame& send);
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
  // Between flow controls: the frames the peer's block size still allows (0: no limit), and
  // whether frames are due at the next step.
  uint8_t blockSize_ = 0;
  uint32_t blockSent_ = 0;
  bool sending_ = false;
};

}  // namespace kyvo::simdevices::standins
