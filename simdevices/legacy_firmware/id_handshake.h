#pragma once
// The device-id handshake of the legacy devices: a device that nobody has numbered announces
// itself with a random token; a tool on the bus offers it a number, the device accepts, the
// tool grants it (echoing the token) and finally commits it, and the device takes the number
// over. All frames go to the device's transmit queue.
#include <array>
#include <cstdint>

#include "legacy_firmware/firmware_frames.h"
#include "legacy_firmware/firmware_identity.h"

namespace kyvo::simdevices::legacy {

// Eight bytes from the C library's generator, the low byte of each call.
void FillRandomBytes(uint8_t* out);

struct IdHandshake {
  enum State : uint32_t {
    kWaiting = 0,
    kAnnounceDue = 1,
    kAnnounced = 2,
    kOfferTaken = 4,
    kAccepted = 5,
    kGranted = 6,
  };
  static constexpr uint16_t kCommitRequested = 0xABCD;
  static constexpr uint16_t kCommitted = 0xEF01;
  // Messages, by arbitration id & 0xFFC0.
  static constexpr uint32_t kAnnounce = 0xF800;
  static constexpr uint32_t kOffer = 0xF840;
  static constexpr uint32_t kAccept = 0xF880;
  static constexpr uint32_t kGrant = 0xF8C0;
  static constexpr uint32_t kReset = 0xF980;
  static constexpr uint32_t kQuery = 0xF9C0;
  static constexpr uint32_t kCommit = 0xFA40;
  // The two command keys of the commit message; they share their first four bytes.
  static constexpr std::array<uint8_t, 8> kCommitKeyA = {0x6B, 0x79, 0x49, 0x44, 0x53, 0x65, 0x74, 0x31};
  static constexpr std::array<uint8_t, 8> kCommitKeyB = {0x6B, 0x79, 0x49, 0x44, 0x53, 0x65, 0x74, 0x32};

  uint16_t deviceId{};
  uint32_t state{};
  uint16_t tickCount{};
  uint16_t threshold{};
  uint16_t uptimeMs{};
  std::array<uint8_t, 8> token{};
  uint16_t claimedId{};
  uint8_t replyDelay{};
  uint16_t commitMarker{};
  uint8_t events{};  // bit 0: set up the receive endpoints again

  // Boot step: everything after deviceId cleared, first announce after 300 + 10 x deviceId ms.
  void Init();
  // Once per pass, after the received frames: sends an accept or an announce that is due.
  void Step(FirmwareTransmitQueue& tx, LegacyModel model);
  // Once per pass with elapsed time, once per elapsed millisecond.
  void Timer(int32_t elapsedMs, FirmwareTransmitQueue& tx, LegacyModel model);
  // A received broadcast frame for this device kind; frames of other kinds or devices are
  // ignored.
  void OnFrame(const FirmwareFrame& frame, FirmwareTransmitQueue& tx, LegacyModel model);
  // events bit 0, cleared.
  bool TakeEvents();
  // A requested commit in the granted state: takes the claimed number over (as deviceId),
  // marks it committed and returns true; the caller then stores the number and sets up its
  // endpoints and status state for it.
  bool ApplyCommit();

  // The number a frame id carries for the claimed device number.
  uint8_t ClaimedNumber() const { return static_cast<uint8_t>(claimedId & 0x3F); }

 private:
  bool QueueFrame(FirmwareTransmitQueue& tx, LegacyModel model, uint32_t message, uint8_t number,
                  uint16_t tail) const;
};

}  // namespace kyvo::simdevices::legacy
