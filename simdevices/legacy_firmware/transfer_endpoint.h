#pragma once
// The legacy firmware's ISO 15765-2 transfer endpoint: reassembles requests of up to 1537
// bytes that arrive on any of its receive filters and segments answers into the firmware's
// transmit queue, classic 8-byte frames padded with 0xAA. The firmware pass offers it every
// received frame, runs one service step per pass and one service step per elapsed
// millisecond together with its timers. It keeps no pointer into caller memory beyond the
// request buffer it was given and the answer being sent, both inside the device's block.
#include <array>
#include <cstdint>

#include "legacy_firmware/firmware_frames.h"

namespace kyvo::simdevices::legacy {

// A received frame belongs to the filter when (arbitration id & mask) == match; transfers
// through it are answered on responseId.
struct TransferFilter {
  uint32_t match = 0;
  uint32_t mask = 0;
  uint32_t responseId = 0;
};

class TransferEndpoint {
 public:
  static constexpr uint16_t kRequestCapacity = 1537;
  static constexpr uint16_t kMaxFilters = 8;
  static constexpr uint16_t kReceiveTimeoutMs = 500;
  static constexpr uint16_t kFlowControlWaitMs = 100;
  static constexpr uint8_t kPadding = 0xAA;
  // Option bits.
  static constexpr uint8_t kExtendedOnly = 0x02;
  static constexpr uint8_t kSendExtended = 0x04;
  static constexpr uint8_t kEnabled = 0x08;
  static constexpr uint8_t kAllOptions = kExtendedOnly | kSendExtended | kEnabled;

  enum RxState : uint8_t { kRxIdle = 0, kRxFlowControlDue = 1, kRxReceiving = 2, kRxComplete = 3 };
  enum TxState : uint8_t {
    kTxIdle = 0,
    kTxFailed = 1,
    kTxSingleDue = 2,
    kTxFirstDue = 3,
    kTxAwaitFlowControl = 4,
    kTxConsecutiveDue = 5,
    kTxSeparation = 6,
  };
  // Results of Send.
  static constexpr int32_t kSendAccepted = 0;
  static constexpr int32_t kSendBusy = 1;
  static constexpr int32_t kSendDisabled = 3;
  static constexpr int32_t kSendStillSending = -100;

  // Drops any transfer in progress and starts over with these filters (at most 8 are kept)
  // and the request buffer of `capacity` bytes (at most 1537 are used).
  void Init(uint8_t* requestBuffer, uint16_t capacity, const TransferFilter* filters, uint16_t count,
            uint8_t options);

  // Offers one received frame; frames of no filter, of the wrong kind or empty are ignored.
  // `extended` is the frame's extended-identifier flag.
  void OnFrame(const FirmwareFrame& frame, bool extended);
  // One service step without timers.
  void ServiceStep(FirmwareTransmitQueue& tx);
  // `ms` service steps, each followed by one millisecond of the timers.
  void Advance(uint16_t ms, FirmwareTransmitQueue& tx);

  // Starts an answer: up to 6 bytes go out at once as a single frame (when the queue has
  // room), longer ones after the peer's flow control. `data` must stay unchanged until the
  // transfer ends. Length 0 sends nothing.
  int32_t Send(const uint8_t* data, uint16_t length, uint32_t arbId, FirmwareTransmitQueue& tx);
  // 0 idle, 1 busy, 2 the last transfer failed.
  int32_t TxStatus() const;
  // An answer is still being sent.
  bool Sending() const { return txState_ > kTxFailed; }

  bool RequestComplete() const { return rxState_ == kRxComplete; }
  // The complete request's length and, through `bytes` when given, its bytes.
  uint16_t Request(const uint8_t** bytes) const;
  // The filter the complete request arrived through (null before any).
  const TransferFilter* MatchedFilter() const { return matched_ < 0 ? nullptr : &filters_[matched_]; }
  // The served request is consumed; the next one can arrive.
  void Release();

  uint8_t RxState() const { return rxState_; }
  uint8_t TxState() const { return txState_; }
  uint16_t FilterCount() const { return filterCount_; }
  const TransferFilter& Filter(uint16_t i) const { return filters_[i]; }

 private:
  int FindFilter(uint32_t arbId) const;
  void DropReception();
  bool QueuePadded(FirmwareTransmitQueue& tx, uint32_t arbId, const uint8_t* bytes, uint8_t count);
  void SendSingle(FirmwareTransmitQueue& tx);
  void TimersOneMs();

  std::array<TransferFilter, kMaxFilters> filters_{};
  uint16_t filterCount_ = 0;
  uint8_t options_ = 0;
  uint8_t* rxBuffer_ = nullptr;
  uint16_t rxCapacity_ = 0;
  const uint8_t* txData_ = nullptr;
  uint8_t rxState_ = kRxIdle;
  uint8_t txState_ = kTxIdle;
  uint32_t flowControlId_ = 0;
  uint16_t rxTimer_ = 0;
  uint16_t rxReceived_ = 0;
  uint16_t rxLength_ = 0;
  uint16_t txLength_ = 0;
  uint16_t txSent_ = 0;
  uint8_t txSequence_ = 0;
  uint16_t txTimer_ = 0;
  uint8_t separationTime_ = 0;
  uint8_t lastSequence_ = 0;
  uint8_t expectedSequence_ = 0;
  int matched_ = -1;
  uint32_t txArbId_ = 0;
};

// Opens a legacy device's diagnostic channels on `endpoint`: the main and the secondary
// channel of device `number` (each also through the broadcast number 63), answered under the
// device type and the manufacturer; with `claimGranted` the two channels of the confirmed new
// number `claimed` follow. Any transfer in progress is dropped.
void OpenDiagnosticChannels(TransferEndpoint& endpoint, uint8_t deviceType, uint16_t number, uint16_t claimed,
                            bool claimGranted, uint8_t* requestBuffer, uint16_t capacity);

}  // namespace kyvo::simdevices::legacy
