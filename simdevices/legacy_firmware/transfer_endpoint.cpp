/*
 * Splits long messages into 8-byte frames and joins them again, in the manner of ISO-TP, with
 * separate state for receiving and sending. OnFrame advances both sides as frames arrive,
 * ServiceStep queues the frames that are due, and TimersOneMs runs the timeouts; Advance calls the
 * last two once per millisecond. When the transmit queue is full the state stays put and the next
 * step tries again. A finished request waits in the caller's buffer until Release.
 */
#include "legacy_firmware/transfer_endpoint.h"

#include <algorithm>
#include <cstring>

namespace kyvo::simdevices::legacy {
namespace {

constexpr uint8_t kSingleFrame = 0x0;
constexpr uint8_t kFirstFrame = 0x1;
constexpr uint8_t kConsecutiveFrame = 0x2;
constexpr uint8_t kFlowControl = 0x3;

// Separation-time byte of a flow control: 0xF1 to 0xF9 are 100 to 900 microseconds, which
// the millisecond timers round up to one.
uint8_t SeparationMs(uint8_t stMin) { return stMin >= 0xF1 && stMin <= 0xF9 ? 1 : stMin; }

}  // namespace

// The request buffer is kept by pointer and must stay valid while the endpoint uses it, whereas
// the filters are copied. Transfers under way are forgotten. A null buffer gives capacity 0, so
// nothing is written through it.
void TransferEndpoint::Init(uint8_t* requestBuffer, uint16_t capacity, const TransferFilter* filters, uint16_t count,
                            uint8_t options) {
  *this = TransferEndpoint{};
  rxBuffer_ = requestBuffer;
  rxCapacity_ = requestBuffer == nullptr ? 0 : std::min(capacity, kRequestCapacity);
  filterCount_ = filters == nullptr ? 0 : std::min(count, kMaxFilters);
  std::copy(filters, filters + filterCount_, filters_.begin());
  options_ = options;
}

int TransferEndpoint::FindFilter(uint32_t arbId) const {
  for (uint16_t i = 0; i < filterCount_; ++i) {
    if ((arbId & filters_[i].mask) == filters_[i].match) return i;
  }
  return -1;
}

void TransferEndpoint::DropReception() {
  rxState_ = kRxIdle;
  rxTimer_ = 0;
  rxReceived_ = 0;
}

void TransferEndpoint::OnFrame(const FirmwareFrame& frame, bool extended) {
  if ((options_ & kEnabled) == 0 || extended != ((options_ & kExtendedOnly) != 0) || frame.length == 0) return;
  const int entry = FindFilter(frame.arbId);
  if (entry < 0) return;
  const uint8_t pci = frame.data[0];
  const uint8_t type = pci >> 4;

  switch (rxState_) {
    case kRxIdle:
      if (type == kSingleFrame) {
        const uint16_t length = std::min<uint16_t>(std::min<uint16_t>(pci, 7), rxCapacity_);
        if (length != 0) std::memcpy(rxBuffer_, &frame.data[1], length);
        rxLength_ = length;
        matched_ = entry;
        rxState_ = kRxComplete;
      } else if (type == kFirstFrame) {
        // Twelve bits of length: 0x10 0x14 announces 20 bytes. Six come with this frame, then 7
        // and 7 in two consecutive frames.
        const auto length = static_cast<uint16_t>((pci & 0x0F) << 8 | frame.data[1]);
        rxReceived_ = 0;
        rxLength_ = length;
        if (length > rxCapacity_) break;  // too long: no flow control, still idle
        const auto first = std::min<uint16_t>(length, 6);
        if (first != 0) std::memcpy(rxBuffer_, &frame.data[2], first);
        rxReceived_ = first;
        rxTimer_ = kReceiveTimeoutMs;
        flowControlId_ = filters_[entry].responseId;
        rxState_ = kRxFlowControlDue;
      }
      break;
    // Until the flow control is queued, and while a finished request has not been released, new
    // frames leave the buffer alone.
    case kRxFlowControlDue:
    case kRxComplete:
      break;
    case kRxReceiving:
      if (type != kConsecutiveFrame) break;
      if (pci == expectedSequence_) {
        uint16_t n = std::min<uint16_t>(7, static_cast<uint16_t>(rxLength_ - rxReceived_));
        n = std::min<uint16_t>(n, static_cast<uint16_t>(rxCapacity_ - rxReceived_));
        if (n != 0) std::memcpy(rxBuffer_ + rxReceived_, &frame.data[1], n);
        lastSequence_ = expectedSequence_;
        // The counter wraps within four bits: 0x2F is followed by 0x20.
        expectedSequence_ = static_cast<uint8_t>(0x20 | ((pci + 1) & 0x0F));
        rxTimer_ = kReceiveTimeoutMs;
        rxReceived_ = static_cast<uint16_t>(rxReceived_ + n);
        if (rxReceived_ >= rxLength_) {
          rxState_ = kRxComplete;
          rxTimer_ = 0;
          rxReceived_ = 0;
          matched_ = entry;
        }
      } else if (lastSequence_ == 0 || pci != lastSequence_) {
        DropReception();  // a sequence number skipped; the same frame again is ignored
      }
      break;
    default:
      DropReception();
      break;
  }

  // Separate from the receive switch, so a message can go out while a request comes in. A flow
  // control counts for this transfer when its filter's response id is the id being sent on.
  if (txState_ == kTxAwaitFlowControl && filters_[entry].responseId == txArbId_ && type == kFlowControl) {
    const uint8_t separation = SeparationMs(frame.data[2]);
    if (separation == 0) {
      txState_ = kTxConsecutiveDue;
      // Stops the flow-control timeout, which would otherwise fail the transfer when it ran out.
      txTimer_ = 0;
    } else {
      separationTime_ = separation;
      txState_ = kTxSeparation;
      txTimer_ = separation;
    }
  }
}

// Fills the frame up to 8 bytes with kPadding. On false the callers keep their state, which makes
// the next step try again.
bool TransferEndpoint::QueuePadded(FirmwareTransmitQueue& tx, uint32_t arbId, const uint8_t* bytes, uint8_t count) {
  if (tx.TxFull()) return false;
  uint8_t data[8];
  std::fill(std::begin(data), std::end(data), kPadding);
  std::copy(bytes, bytes + std::min<uint8_t>(count, 8), data);
  return tx.Queue(arbId, data, 8);
}

void TransferEndpoint::ServiceStep(FirmwareTransmitQueue& tx) {
  if (rxState_ == kRxFlowControlDue) {
    // Continue to send, with no block limit and no separation time, so the sender may deliver the
    // rest without another flow control.
    const uint8_t flowControl[3] = {0x30, 0x00, 0x00};
    if (QueuePadded(tx, flowControlId_, flowControl, 3)) {
      rxState_ = kRxReceiving;
      rxTimer_ = kReceiveTimeoutMs;
      // No consecutive frame has come yet; 0 makes a wrong first one end the reception instead of
      // passing as a repeat.
      lastSequence_ = 0;
      expectedSequence_ = 0x21;
    }
  } else if (rxState_ > kRxComplete) {
    DropReception();
  }

  uint8_t frame[8];
  switch (txState_) {
    case kTxFirstDue: {
      const auto count = static_cast<uint8_t>(std::min<uint16_t>(txLength_, 6));
      frame[0] = static_cast<uint8_t>(0x10 | (txLength_ >> 8));
      frame[1] = static_cast<uint8_t>(txLength_ & 0xFF);
      std::copy(txData_, txData_ + count, frame + 2);
      if (QueuePadded(tx, txArbId_, frame, static_cast<uint8_t>(2 + count))) {
        txSent_ = count;
        txSequence_ = 1;
        txTimer_ = kFlowControlWaitMs;
        txState_ = kTxAwaitFlowControl;
      }
      break;
    }
    case kTxConsecutiveDue: {
      const auto count = static_cast<uint8_t>(std::min<uint16_t>(7, static_cast<uint16_t>(txLength_ - txSent_)));
      frame[0] = static_cast<uint8_t>(0x20 | txSequence_);
      std::copy(txData_ + txSent_, txData_ + txSent_ + count, frame + 1);
      if (QueuePadded(tx, txArbId_, frame, static_cast<uint8_t>(1 + count))) {
        // Moved on after the frame is queued, so a full queue leads to the same bytes with the
        // same sequence number next time.
        txSent_ = static_cast<uint16_t>(txSent_ + count);
        txSequence_ = static_cast<uint8_t>((txSequence_ + 1) & 0x0F);
        if (txSent_ >= txLength_) {
          txState_ = kTxIdle;
        } else if (separationTime_ != 0) {
          txState_ = kTxSeparation;
          txTimer_ = separationTime_;
        }
      }
      break;
    }
    case kTxSingleDue:
      SendSingle(tx);
      break;
    default:
      break;
  }
}

void TransferEndpoint::SendSingle(FirmwareTransmitQueue& tx) {
  uint8_t frame[8];
  frame[0] = static_cast<uint8_t>(txLength_);
  std::copy(txData_, txData_ + txLength_, frame + 1);
  if (QueuePadded(tx, txArbId_, frame, static_cast<uint8_t>(1 + txLength_))) txState_ = kTxIdle;
}

// A timer at 0 is stopped. Running out ends a stalled reception; on the sending side it makes the
// next frame due after a separation, or else marks the transfer failed.
void TransferEndpoint::TimersOneMs() {
  if (rxTimer_ != 0 && --rxTimer_ == 0) DropReception();
  if (txTimer_ != 0 && --txTimer_ == 0) txState_ = txState_ == kTxSeparation ? kTxConsecutiveDue : kTxFailed;
}

void TransferEndpoint::Advance(uint16_t ms, FirmwareTransmitQueue& tx) {
  for (uint16_t i = 0; i < ms; ++i) {
    // Service comes before the timers, so a separation of 1 ms loaded here runs out in the same
    // round and the next frame leaves one round later.
    ServiceStep(tx);
    TimersOneMs();
  }
}

// The data is not copied: later steps read it through the pointer, so it has to stay unchanged
// until the transfer ends. A null pointer or zero length sends nothing and asks whether a transfer
// is still running, also on a disabled endpoint.
int32_t TransferEndpoint::Send(const uint8_t* data, uint16_t length, uint32_t arbId, FirmwareTransmitQueue& tx) {
  if (length == 0 || data == nullptr) return Sending() ? kSendStillSending : kSendAccepted;
  if ((options_ & kEnabled) == 0) return kSendDisabled;
  if (Sending()) return kSendBusy;
  txData_ = data;
  txLength_ = length;
  txArbId_ = arbId;
  txSent_ = 0;
  if (length <= 6) {
    txState_ = kTxSingleDue;
    SendSingle(tx);  // at once when the queue has room, else at the next step
  } else {
    txState_ = kTxFirstDue;
  }
  return kSendAccepted;
}

int32_t TransferEndpoint::TxStatus() const {
  if (txState_ == kTxFailed) return 2;
  return Sending() ? 1 : 0;
}

uint16_t TransferEndpoint::Request(const uint8_t** bytes) const {
  if (bytes != nullptr) *bytes = rxBuffer_;
  return rxLength_;
}

// Acts on a finished request alone, so a call at another time does not cut off a reception in
// progress.
void TransferEndpoint::Release() {
  if (rxState_ == kRxComplete) rxState_ = kRxIdle;
}

void OpenDiagnosticChannels(TransferEndpoint& endpoint, uint8_t deviceType, uint16_t number, uint16_t claimed,
                            bool claimGranted, uint8_t* requestBuffer, uint16_t capacity) {
  const uint32_t n = number & 0x3Fu;
  const uint32_t c = claimed & 0x3Fu;
  const uint32_t base = static_cast<uint32_t>(deviceType) << 24 | kManufacturer << 16;
  // Each entry pairs a request id with a response id: number 5 is asked on 0xFC05 or on the shared
  // 0xFC3F and answers on 0xFC45. The mask compares the low 16 bits, so device type and
  // manufacturer play no part in the match. The claimed number's entries come last, because a
  // count of 4 leaves them out until the claim is granted.
  const TransferFilter filters[TransferEndpoint::kMaxFilters] = {
      {0xFC00 + n, 0xFFFF, base | (0xFC40 + n)}, {0xFC3F, 0xFFFF, base | (0xFC40 + n)},
      {0xF400 + n, 0xFFFF, base | (0xF440 + n)}, {0xF43F, 0xFFFF, base | (0xF440 + n)},
      {0xF900 + c, 0xFFFF, base | (0xF940 + c)}, {0xF93F, 0xFFFF, base | (0xF940 + c)},
      {0xF000 + c, 0xFFFF, base | (0xF040 + c)}, {0xF03F, 0xFFFF, base | (0xF040 + c)},
  };
  endpoint.Init(requestBuffer, capacity, filters, claimGranted ? 8 : 4, TransferEndpoint::kAllOptions);
}

}  // namespace kyvo::simdevices::legacy
