#include "platform/can/iso15765.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/can/canbus_exports.h"

namespace kyvo::vireon::platform::can {

namespace {

// The frames the stream session keeps between two reads: every frame of the longest message
// (a first frame of 6 bytes and consecutive frames of 7), and a few more. A reader held back for
// a while (its thread waiting for a processor on a loaded machine) still finds a whole answer; a
// session of one read's worth dropped the rest of a long one.
constexpr uint32_t kSessionFrames = 1 + (Iso15765::kMaxRequestLength - 6 + 7 - 1) / 7 + 16;
// The reads that empty a full session.
constexpr uint32_t kReadsPerSession = kSessionFrames / Iso15765::kFramesPerRead + 1;

}  // namespace

Iso15765::Iso15765() : frames_(std::make_unique<canframe_t[]>(kFramesPerRead)) {}

Iso15765::Iso15765(const char* busName, uint8_t* rxBuffer, size_t rxCapacity, uint32_t secondReplyId,
                   uint32_t replyId, uint32_t requestId, uint8_t separationTime, uint32_t filterId,
                   uint32_t filterMask)
    : busName_(busName),
      rxBuffer_(rxBuffer),
      rxCapacity_(rxBuffer != nullptr ? rxCapacity : 0),
      replyId_(replyId),
      requestId_(requestId),
      secondReplyId_(secondReplyId),
      separationTime_(separationTime),
      frames_(std::make_unique<canframe_t[]>(kFramesPerRead)),
      session_(filterId, filterMask, kSessionFrames, busName != nullptr ? busName : "", false) {}

Iso15765& Iso15765::operator=(Iso15765&& o) noexcept {
  if (this == &o) return *this;
  busName_ = o.busName_;
  rxBuffer_ = o.rxBuffer_;
  rxCapacity_ = o.rxCapacity_;
  replyId_ = o.replyId_;
  requestId_ = o.requestId_;
  secondReplyId_ = o.secondReplyId_;
  separationTime_ = o.separationTime_;
  // A request held in the two-byte buffer must point at our own copy of it.
  std::memcpy(txSmall_, o.txSmall_, sizeof txSmall_);
  txData_ = (o.txData_ == o.txSmall_) ? txSmall_ : o.txData_;
  txLength_ = o.txLength_;
  anyResponder_ = o.anyResponder_;
  messageId_ = o.messageId_;
  messageLength_ = o.messageLength_;
  txPosition_ = o.txPosition_;
  txSequence_ = o.txSequence_;
  rxCount_ = o.rxCount_;
  rxSequence_ = o.rxSequence_;
  longConsecutiveFrames_ = o.longConsecutiveFrames_;
  messageReceived_ = o.messageReceived_;
  discardUntilNextRequest_ = o.discardUntilNextRequest_;
  rxState_ = o.rxState_;
  txState_ = o.txState_;
  rxTimeout_ = o.rxTimeout_;
  txTimeout_ = o.txTimeout_;
  flowStatus_ = o.flowStatus_;
  flowBlockSize_ = o.flowBlockSize_;
  flowSeparationTime_ = o.flowSeparationTime_;
  frames_ = std::move(o.frames_);
  if (!frames_) frames_ = std::make_unique<canframe_t[]>(kFramesPerRead);
  session_ = std::move(o.session_);
  return *this;
}

int32_t Iso15765::Transmit(const uint8_t* data, uint32_t length, bool anyResponder) {
  // Longer requests would wrap the first frame's 12-bit length: refuse rather than send
  // a message the device reads as something else.
  if (length > kMaxRequestLength || (data == nullptr && length > 0)) return -1;
  txData_ = data;
  txLength_ = length;
  anyResponder_ = anyResponder;
  txState_ = (length <= 6) ? kTxSingleDue : kTxFirstDue;
  txTimeout_ = 0;
  return 0;
}

int32_t Iso15765::TransmitByte(uint8_t b) {
  txSmall_[0] = b;
  return Transmit(txSmall_, 1, false);
}

int32_t Iso15765::TransmitBytePair(uint8_t b0, uint8_t b1) {
  txSmall_[0] = b0;
  txSmall_[1] = b1;
  return Transmit(txSmall_, 2, false);
}

bool Iso15765::SendClassic(const uint8_t* bytes, uint8_t count) {
  uint8_t frame[8];
  std::memset(frame, kPadding, sizeof frame);
  std::memcpy(frame, bytes, std::min<uint8_t>(count, 8));
  return CANbus_SendFrame(requestId_, frame, 8, busName_ != nullptr ? busName_ : "", false) == 0;
}

// The frame that begins a request (its single frame or its first frame). After an exchange
// that was given up, what came in up to now belongs to that one: it goes first.
bool Iso15765::SendOpeningFrame(const uint8_t* bytes, uint8_t count) {
  if (discardUntilNextRequest_) DiscardReceived();
  if (!SendClassic(bytes, count)) return false;
  discardUntilNextRequest_ = false;
  return true;
}

void Iso15765::DiscardReceived() {
  // Bounded: a bus that keeps sending matching frames cannot hold the caller here.
  for (uint32_t reads = 0; reads < kReadsPerSession; ++reads) {
    if (session_.Read(frames_.get(), kFramesPerRead) < kFramesPerRead) return;
  }
}

void Iso15765::Process() {
  switch (rxState_) {
    case kRxFlowControlDue: {
      const uint8_t fc[3] = {0x30, 0x00, separationTime_};
      if (SendClassic(fc, 3)) {
        rxState_ = kRxConsecutive;
        rxTimeout_ = kRxTimeoutTicks;
      }
      break;
    }
    case kRxIdle:
    case kRxConsecutive:
    case kRxComplete:
      break;
    default:
      Reset();
      return;
  }

  if (txState_ == kTxFirstDue) {
    uint8_t ff[8] = {static_cast<uint8_t>(0x10 | (txLength_ >> 8)), static_cast<uint8_t>(txLength_ & 0xFF)};
    const uint32_t n = std::min<uint32_t>(txLength_, 6);
    std::memcpy(ff + 2, txData_, n);
    if (SendOpeningFrame(ff, static_cast<uint8_t>(2 + n))) {
      txPosition_ = n;
      txSequence_ = 1;
      txState_ = kTxAwaitFlowControl;
      txTimeout_ = kFlowControlTimeoutTicks;
    }
  }

  if (txState_ == kTxConsecutive) {
    while (txPosition_ < txLength_) {
      uint8_t cf[8] = {static_cast<uint8_t>(0x20 | txSequence_)};
      const uint32_t n = std::min<uint32_t>(txLength_ - txPosition_, 7);
      std::memcpy(cf + 1, txData_ + txPosition_, n);
      if (!SendClassic(cf, static_cast<uint8_t>(1 + n))) break;
      txPosition_ += n;
      txSequence_ = (txSequence_ + 1) & 0x0F;
    }
    if (txPosition_ >= txLength_) txState_ = kTxIdle;
  }

  if (txState_ == kTxSingleDue) {
    uint8_t sf[7] = {static_cast<uint8_t>(txLength_)};
    if (txLength_ > 0) std::memcpy(sf + 1, txData_, txLength_);
    if (SendOpeningFrame(sf, static_cast<uint8_t>(1 + txLength_))) txState_ = kTxIdle;
  }
}

bool Iso15765::Accepts(const canframe_t& f) const {
  if (f.len < 1) return false;
  if (f.arbId == replyId_ || f.arbId == secondReplyId_) return true;
  return anyResponder_ && (f.arbId & kAnyResponderMask) != 0;
}

void Iso15765::HandleFrame(const canframe_t& f, const IsoReplyCallback& onReply) {
  // Every length below comes from the frame's own length: bytes behind it are not data.
  const uint32_t len = std::min<uint32_t>(f.len, kMaxFdPayload);
  const uint8_t pci = f.data[0];
  const uint8_t type = pci >> 4;

  if (type == 0x3) {
    if (txState_ != kTxAwaitFlowControl) return;
    flowStatus_ = pci;
    flowBlockSize_ = len > 1 ? f.data[1] : 0;
    flowSeparationTime_ = len > 2 ? f.data[2] : 0;
    switch (pci & 0x0F) {
      case 0:  // continue to send
        txState_ = kTxConsecutive;
        txTimeout_ = 0;
        break;
      case 1:  // wait: the device asks for more time
        txTimeout_ = kFlowControlTimeoutTicks;
        break;
      default:  // overflow or abort: the request did not go through
        txState_ = kTxTimedOut;
        txTimeout_ = 0;
        break;
    }
    return;
  }

  if (rxState_ == kRxIdle) {
    if (type == 0x0) {
      uint32_t n = 0;
      uint32_t from = 1;
      if (pci != 0) {
        n = std::min<uint32_t>({pci, 7u, len - 1});
      } else if (len >= 2) {
        n = std::min<uint32_t>({f.data[1], 62u, len - 2});
        from = 2;
      }
      n = static_cast<uint32_t>(std::min<uint64_t>(n, rxCapacity_));
      if (n > 0) std::memcpy(rxBuffer_, f.data + from, n);
      messageId_ = f.arbId;
      messageLength_ = n;
      rxState_ = kRxComplete;
      Complete(onReply, false);
      return;
    }
    if (type == 0x1) {
      uint32_t total = 0;
      uint32_t from = 2;
      bool fd = false;
      const uint32_t twelveBit = (static_cast<uint32_t>(pci & 0x0F) << 8) | (len > 1 ? f.data[1] : 0);
      if (twelveBit != 0) {
        if (len < 2) return;
        total = twelveBit;
      } else if (len >= 6) {
        // Escape form: the length is the 32-bit number in bytes 2-5.
        total = (static_cast<uint32_t>(f.data[2]) << 24) | (static_cast<uint32_t>(f.data[3]) << 16) |
                (static_cast<uint32_t>(f.data[4]) << 8) | f.data[5];
        from = 6;
        fd = true;
      }
      if (total > rxCapacity_) return;  // does not fit: ignored, the caller's wait times out
      const uint32_t first = std::min<uint32_t>({total, fd ? 58u : 6u, len > from ? len - from : 0});
      if (first > 0) std::memcpy(rxBuffer_, f.data + from, first);
      messageId_ = f.arbId;
      messageLength_ = total;
      rxCount_ = first;
      rxSequence_ = 1;
      longConsecutiveFrames_ = fd;
      rxState_ = kRxFlowControlDue;
      rxTimeout_ = kRxTimeoutTicks;
      return;
    }
    return;
  }

  if (rxState_ == kRxConsecutive && type == 0x2) {
    if ((pci & 0x0F) != rxSequence_) {
      // A frame was lost or repeated: the message would be corrupt, so drop it.
      ResetReceive();
      return;
    }
    rxSequence_ = (rxSequence_ + 1) & 0x0F;
    const uint32_t per = longConsecutiveFrames_ ? 63u : 7u;
    const uint32_t n = std::min<uint32_t>({messageLength_ - rxCount_, per, len - 1});
    if (n > 0) std::memcpy(rxBuffer_ + rxCount_, f.data + 1, n);
    rxCount_ += n;
    if (rxCount_ >= messageLength_) {
      rxState_ = kRxComplete;
      Complete(onReply, true);
    }
  }
}

void Iso15765::Complete(const IsoReplyCallback& onReply, bool byConsecutiveFrame) {
  if (onReply) onReply(busName_, messageId_, rxBuffer_, messageLength_);
  if (rxState_ == kRxComplete) {
    messageReceived_ = true;
    rxState_ = kRxIdle;
  }
  if (byConsecutiveFrame) {
    txState_ = kTxIdle;
    txPosition_ = 0;
    txSequence_ = 0;
    rxCount_ = 0;
    longConsecutiveFrames_ = false;
    rxTimeout_ = 0;
    txTimeout_ = 0;
  }
}

void Iso15765::Service(const IsoReplyCallback& onReply) {
  Process();
  Receive(onReply);
}

uint32_t Iso15765::Receive(const IsoReplyCallback& onReply) {
  if (rxState_ < kRxIdle || rxState_ > kRxComplete) return 0;
  if (discardUntilNextRequest_) {
    DiscardReceived();
    return 0;
  }
  const uint32_t count = session_.Read(frames_.get(), kFramesPerRead);
  if (session_.GetLastError() != 0 || count == 0) return count;
  for (uint32_t i = 0; i < count && i < kFramesPerRead; ++i) {
    if (Accepts(frames_[i])) HandleFrame(frames_[i], onReply);
  }
  return count;
}

void Iso15765::Tick() {
  if (rxTimeout_ > 0 && --rxTimeout_ == 0) {
    Reset();
    return;
  }
  if (txTimeout_ > 0 && --txTimeout_ == 0) txState_ = kTxTimedOut;
}

void Iso15765::ResetReceive() {
  rxCount_ = 0;
  rxSequence_ = 0;
  longConsecutiveFrames_ = false;
  rxState_ = kRxIdle;
  rxTimeout_ = 0;
}

void Iso15765::Abandon() {
  if (!IsTxDone()) txState_ = kTxTimedOut;
  txTimeout_ = 0;
  ResetReceive();
  messageReceived_ = false;
  discardUntilNextRequest_ = true;
}

void Iso15765::Reset() {
  txPosition_ = 0;
  txSequence_ = 0;
  rxCount_ = 0;
  rxSequence_ = 0;
  longConsecutiveFrames_ = false;
  messageReceived_ = false;
  rxState_ = kRxIdle;
  txState_ = kTxIdle;
  rxTimeout_ = 0;
  txTimeout_ = 0;
}

IsoTask::IsoTask(int32_t servicePeriodUs, IsoReplyCallback onReply)
    : servicePeriodUs_(servicePeriodUs), onReply_(std::move(onReply)), transport_(std::make_shared<Iso15765>()) {}

IsoTask::IsoTask(const IsoTask& other)
    : servicePeriodUs_(other.servicePeriodUs_), onReply_(other.onReply_), transport_(std::make_shared<Iso15765>()) {}

namespace {
int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepUs(int32_t us) {
  timespec ts{us / 1000000, static_cast<long>(us % 1000000) * 1000};
  while (::nanosleep(&ts, &ts) != 0) {
  }
}
}  // namespace

int32_t IsoTask::SpinUntil(const std::function<bool()>& predicate, int32_t timeoutMs) {
  constexpr int64_t kTickNs = 1'000'000;
  const int64_t start = MonotonicNs();
  int64_t lastTick = start;
  int64_t now = start;
  for (;;) {
    transport_->Service(onReply_);
    if (now - lastTick > kTickNs) {
      transport_->Tick();
      lastTick += kTickNs;
    }
    if (servicePeriodUs_ > 0) SleepUs(servicePeriodUs_);
    now = MonotonicNs();
    if (predicate()) return 0;
    if (timeoutMs >= 0 && now - start >= static_cast<int64_t>(timeoutMs) * kTickNs) return -1;
  }
}

int32_t IsoTask::WaitFor(const std::function<bool()>& predicate, int32_t timeoutMs) {
  if (SpinUntil(predicate, timeoutMs) == 0) return 0;
  // The time is up. An answer that came in time, though this thread may not have run to take it
  // (a loaded machine holds it back), is still taken, in as many reads as its frames need (a
  // long one spans several; these reads empty a full session); nothing is sent any more. The
  // caller is told the exchange failed, so it must not happen: the rest of the request never
  // goes out (the flow control that would release it may well be in), and what the device
  // still sends for it is no answer to the next request.
  for (uint32_t reads = 0; reads < kReadsPerSession; ++reads) {
    const uint32_t taken = transport_->Receive(onReply_);
    if (predicate()) return 0;
    if (taken < Iso15765::kFramesPerRead) break;
  }
  transport_->Abandon();
  return -1;
}

int32_t IsoTask::WaitForTxComplete(int32_t timeoutMs) {
  if (SpinUntil([this] { return transport_->IsTxFinished(); }, timeoutMs) != 0) {
    // The time is up. What the device sent meanwhile came, though this thread may not have run
    // to take it: serve once more for what is in (a flow control taken), and once more for what
    // that lets go out (the consecutive frames it allows). The request goes out whole within
    // this wait or not at all. Nothing new starts now: a request not yet on the bus, or the flow
    // control of an answer that would take longer, stays unsent.
    for (int pass = 0; pass < 2 && !transport_->IsTxFinished(); ++pass) {
      const int32_t tx = transport_->GetTxState();
      if (tx == Iso15765::kTxSingleDue || tx == Iso15765::kTxFirstDue ||
          transport_->GetRxState() == Iso15765::kRxFlowControlDue) {
        break;
      }
      transport_->Service(onReply_);
    }
  }
  if (transport_->IsTxDone()) return 0;
  // Reported as not sent: what is left of it never goes out.
  transport_->Abandon();
  return -1;
}

int32_t IsoTask::Send(const uint8_t* data, uint32_t length, bool anyResponder) {
  if (transport_->Transmit(data, length, anyResponder) != 0) return -1;
  return WaitForTxComplete(100);
}

int32_t IsoTask::WaitForRx(uint16_t timeoutMs) {
  return WaitFor([this] { return transport_->TakeMessageReceived(); }, timeoutMs);
}

void IsoTask::Spin(uint16_t timeMs) {
  (void)WaitFor([] { return false; }, timeMs);
}

}  // namespace kyvo::vireon::platform::can
