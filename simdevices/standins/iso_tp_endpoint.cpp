/*
 * Turns received frames into complete requests and each request's answer back into frames, as one
 * state machine for both directions. OnFrame collects a request and passes the handler's result to
 * Answer, which sends a short answer at once or keeps a long one in tx_ after its first frame.
 * From there a flow control frame releases the consecutive frames and Tick paces the rest. A
 * non-empty tx_ marks an answer in progress, and awaitingFlowControl_ holds it still until the
 * peer allows more.
 */
#include "iso_tp_endpoint.h"

#include <algorithm>
#include <cstring>

namespace kyvo::simdevices::standins {

namespace {
constexpr uint8_t kSingle = 0x0;
constexpr uint8_t kFirst = 0x1;
constexpr uint8_t kConsecutive = 0x2;
constexpr uint8_t kFlowControl = 0x3;
constexpr uint8_t kFlowContinue = 0x0;
constexpr uint8_t kFlowWait = 0x1;
}  // namespace

void IsoTpEndpoint::Reset() {
  rx_.clear();
  rxExpected_ = 0;
  rxSequence_ = 0;
  tx_.clear();
  txPosition_ = 0;
  txSequence_ = 0;
  awaitingFlowControl_ = false;
  blockLeft_ = 0;
  separationMs_ = 0;
  separationWaitMs_ = 0;
  sentInStep_ = 0;
}

bool IsoTpEndpoint::SendPadded(const uint8_t* bytes, uint8_t count, const SendFrame& send) {
  uint8_t frame[8];
  std::memset(frame, kPadding, sizeof frame);
  std::memcpy(frame, bytes, std::min<uint8_t>(count, 8));
  return send(replyId_, frame);
}

void IsoTpEndpoint::OnFrame(const uint8_t* data, uint32_t length, const Handler& handler, const SendFrame& send) {
  if (data == nullptr || length == 0) return;
  const uint8_t type = data[0] >> 4;
  switch (type) {
    case kSingle: {
      const uint32_t n = data[0] & 0x0F;
      // The length nibble must fit the bytes received: with n = 7 the frame needs all 8.
      if (n == 0 || n > 7 || n + 1 > length) return;
      // A single frame ends any partly received request, so later consecutive frames of it are
      // ignored.
      rxExpected_ = 0;
      Answer(handler(Bytes(data + 1, data + 1 + n)), send);
      return;
    }
    case kFirst: {
      if (length < 8) return;
      // The length has 12 bits: 0x10 0x14 announces 20 bytes, 6 here and 7 in each of two
      // consecutive frames.
      const uint32_t n = (static_cast<uint32_t>(data[0] & 0x0F) << 8) | data[1];
      if (n < 8) return;
      rx_.assign(data + 2, data + 8);
      rxExpected_ = n;
      rxSequence_ = 1;
      const uint8_t fc[3] = {static_cast<uint8_t>(kFlowControl << 4 | kFlowContinue), 0, 0};
      SendPadded(fc, 3, send);
      return;
    }
    case kConsecutive: {
      if (rxExpected_ == 0) return;
      if ((data[0] & 0x0F) != rxSequence_) {  // a lost frame: the request is dropped
        rxExpected_ = 0;
        rx_.clear();
        return;
      }
      rxSequence_ = (rxSequence_ + 1) & 0x0F;
      // Cuts the padding off the last frame: of a 10-byte request, 6 bytes came first, so only 4
      // are taken here.
      const uint32_t take = std::min<uint32_t>(length - 1, rxExpected_ - static_cast<uint32_t>(rx_.size()));
      rx_.insert(rx_.end(), data + 1, data + 1 + take);
      if (rx_.size() >= rxExpected_) {
        rxExpected_ = 0;
        Bytes request;
        // Empties rx_ before the handler runs, so the endpoint is already idle for the next
        // request.
        request.swap(rx_);
        Answer(handler(request), send);
      }
      return;
    }
    case kFlowControl: {
      if (!awaitingFlowControl_) return;
      const uint8_t status = data[0] & 0x0F;
      if (status == kFlowWait) return;
      if (status != kFlowContinue) {  // overflow or an unknown status: the answer is abandoned
        tx_.clear();
        awaitingFlowControl_ = false;
        return;
      }
      blockLeft_ = length > 1 ? data[1] : 0;
      // 0x01-0x7F are milliseconds; 0xF1-0xF9 (100-900 us) are below the bus pace.
      const uint8_t separation = length > 2 ? data[2] : 0;
      separationMs_ = separation <= 0x7F ? separation : 0;
      separationWaitMs_ = 0;
      awaitingFlowControl_ = false;
      // The first consecutive frame may follow the flow control at once; the rest of this
      // millisecond's share of the bus goes with it.
      SendConsecutive(separationMs_ > 0 ? 1 : kFramesPerMs, send);
      return;
    }
    default:
      return;
  }
}

void IsoTpEndpoint::Answer(const Bytes& answer, const SendFrame& send) {
  // A new answer replaces one still being sent.
  tx_.clear();
  awaitingFlowControl_ = false;
  if (answer.empty() || answer.size() > kMaxMessage) return;
  if (answer.size() <= 7) {
    uint8_t sf[8] = {static_cast<uint8_t>(answer.size())};
    std::memcpy(sf + 1, answer.data(), answer.size());
    SendPadded(sf, static_cast<uint8_t>(answer.size() + 1), send);
    return;
  }
  const auto n = static_cast<uint32_t>(answer.size());
  // A length of 300 (0x12C) gives the bytes 0x11 0x2C.
  uint8_t ff[8] = {static_cast<uint8_t>(kFirst << 4 | (n >> 8)), static_cast<uint8_t>(n & 0xFF)};
  std::memcpy(ff + 2, answer.data(), 6);
  // tx_ is filled only once the bus took the first frame; otherwise the answer is dropped, not
  // retried.
  if (!SendPadded(ff, 8, send)) return;
  tx_ = answer;
  txPosition_ = 6;
  txSequence_ = 1;
  awaitingFlowControl_ = true;
}

void IsoTpEndpoint::Tick(uint32_t elapsedMs, const SendFrame& send, bool sameStep) {
  if (!sameStep) sentInStep_ = 0;
  if (tx_.empty() || awaitingFlowControl_ || elapsedMs == 0) return;
  // The product is taken in 64 bits so that a huge elapsed time cannot wrap before the cap.
  auto credit = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{elapsedMs} * kFramesPerMs, kMaxFramesPerStep));
  if (separationMs_ > 0) {
    separationWaitMs_ += elapsedMs;
    credit = separationWaitMs_ / separationMs_;
    // Keeps the remainder for the next step: at a separation of 5 ms, 12 ms allow 2 frames and
    // carry 2 ms over.
    separationWaitMs_ %= separationMs_;
  }
  // sentInStep_ cannot pass the cap, since each grant is limited to what is left of it, so the
  // unsigned subtraction does not wrap.
  sentInStep_ += SendConsecutive(std::min(credit, kMaxFramesPerStep - sentInStep_), send);
}

uint32_t IsoTpEndpoint::SendConsecutive(uint32_t credit, const SendFrame& send) {
  uint32_t sent = 0;
  for (; sent < credit && txPosition_ < tx_.size(); ++sent) {
    uint8_t cf[8] = {static_cast<uint8_t>(kConsecutive << 4 | txSequence_)};
    const uint32_t take = std::min<uint32_t>(7, static_cast<uint32_t>(tx_.size()) - txPosition_);
    std::memcpy(cf + 1, tx_.data() + txPosition_, take);
    // Position and sequence number advance only after a successful send, so the retry builds the
    // same frame.
    if (!SendPadded(cf, static_cast<uint8_t>(take + 1), send)) return sent;  // the bus is full: again next step
    txPosition_ += take;
    txSequence_ = (txSequence_ + 1) & 0x0F;
    // A block that ends together with the answer needs no further flow control and falls through
    // to the clearing below.
    if (blockLeft_ != 0 && --blockLeft_ == 0 && txPosition_ < tx_.size()) {
      awaitingFlowControl_ = true;  // the block is done: wait for the next flow control
      return sent + 1;
    }
  }
  if (txPosition_ >= tx_.size()) tx_.clear();
  return sent;
}

}  // namespace kyvo::simdevices::standins
