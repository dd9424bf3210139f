/*
 * Runs the exchange through which a device obtains a new device number over broadcast frames.
 * Timer moves a waiting device to kAnnounceDue, Step sends the announcement with a random token,
 * and OnFrame takes an offer, which Step then accepts. A grant that matches token and claimed id
 * ends the exchange in kGranted. A commit frame only leaves a request, which ApplyCommit carries
 * out later. Step and Timer both have to be called regularly, since OnFrame itself sends only
 * query replies.
 */
#include "legacy_firmware/id_handshake.h"

#include <algorithm>
#include <cstdlib>

namespace kyvo::simdevices::legacy {
namespace {

uint16_t BigEndian16(const std::array<uint8_t, 8>& data, size_t at) {
  return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}

}  // namespace

void FillRandomBytes(uint8_t* out) {
  if (out == nullptr) return;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(std::rand() & 0xFF);
}

void IdHandshake::Init() {
  const uint16_t keep = deviceId;
  *this = IdHandshake{};
  deviceId = keep;
  // The wait depends on the device id, so devices with different ids announce at different times:
  // id 5 waits 350 ms.
  threshold = static_cast<uint16_t>(300 + 10 * deviceId);
}

bool IdHandshake::QueueFrame(FirmwareTransmitQueue& tx, LegacyModel model, uint32_t message,
                             uint8_t number, uint16_t tail) const {
  uint8_t data[8] = {};
  std::copy(token.begin(), token.begin() + 6, data);
  data[6] = static_cast<uint8_t>(tail >> 8);
  data[7] = static_cast<uint8_t>(tail);
  const uint32_t arbId = static_cast<uint32_t>(DeviceTypeOf(model)) << 24 | kManufacturer << 16 | message |
                         (number & 0x3Fu);
  return tx.Queue(arbId, data, 8);
}

void IdHandshake::Step(FirmwareTransmitQueue& tx, LegacyModel model) {
  if (state == kOfferTaken) {
    // The state moves on only when the queue has room, so a full queue means another try at the
    // next Step.
    if (!tx.TxFull()) {
      QueueFrame(tx, model, kAccept, static_cast<uint8_t>(deviceId), claimedId);
      state = kAccepted;
    }
  } else if (state == kAnnounceDue) {
    FillRandomBytes(token.data());
    if (!tx.TxFull()) {
      QueueFrame(tx, model, kAnnounce, static_cast<uint8_t>(deviceId), 0);
      state = kAnnounced;
    }
  }
}

void IdHandshake::Timer(int32_t elapsedMs, FirmwareTransmitQueue& tx, LegacyModel model) {
  for (int32_t ms = 0; ms < elapsedMs; ++ms) {
    if (state == kWaiting || state == kAnnounced || state == kAccepted) {
      ++tickCount;
      // Without a grant the exchange starts again from the announcement, after a new random wait
      // threshold of 100 to 355 ms.
      if (tickCount > threshold) {
        state = kAnnounceDue;
        tickCount = 0;
        uint8_t fresh[8];
        FillRandomBytes(fresh);
        threshold = static_cast<uint16_t>(100 + fresh[0]);
      }
    }
    if (uptimeMs != 0xFFFF) ++uptimeMs;
    if (replyDelay != 0 && --replyDelay == 0) {
      QueueFrame(tx, model, kQuery, ClaimedNumber(), deviceId);  // lost when the queue is full
    }
  }
}

void IdHandshake::OnFrame(const FirmwareFrame& frame, FirmwareTransmitQueue& tx, LegacyModel model) {
  const uint32_t type = legacy::DeviceTypeOf(frame.arbId);
  // Only broadcast frames of this manufacturer count; device type 0 addresses every model.
  if (DeviceNumberOf(frame.arbId) != kBroadcastDevice || ManufacturerOf(frame.arbId) != kManufacturer ||
      (type != 0 && type != DeviceTypeOf(model))) {
    return;
  }
  const uint32_t message = frame.arbId & 0xFFC0u;
  // Offers, grants and commits carry eight bytes; a shorter frame holds no valid token,
  // number or key.
  const bool complete = frame.length >= 8;
  switch (message) {
    case kOffer:
      if (state == kAnnounced && complete) {
        claimedId = BigEndian16(frame.data, 6);
        state = kOfferTaken;
      }
      break;
    case kGrant:
      if (state == kAccepted && complete && std::equal(token.begin(), token.begin() + 6, frame.data.begin()) &&
          BigEndian16(frame.data, 6) == claimedId) {
        state = kGranted;
        events |= 0x01;
      }
      break;
    // Unlike Init, this also keeps the uptime and raises the event that TakeEvents reports.
    case kReset: {
      const uint16_t keepId = deviceId;
      const uint16_t keepUptime = uptimeMs;
      *this = IdHandshake{};
      deviceId = keepId;
      uptimeMs = keepUptime;
      threshold = static_cast<uint16_t>(300 + 10 * deviceId);
      events |= 0x01;
      break;
    }
    case kQuery:
      if (state == kGranted) {
        // In the first 4000 ms the reply waits 100 ms and is sent by Timer; a repeated query
        // starts that wait again.
        if (uptimeMs > 4000) {
          QueueFrame(tx, model, kQuery, ClaimedNumber(), deviceId);
        } else {
          replyDelay = 100;
        }
      }
      break;
    case kCommit:
      if (complete && (std::equal(kCommitKeyA.begin(), kCommitKeyA.end(), frame.data.begin()) ||
                       std::equal(kCommitKeyB.begin(), kCommitKeyB.end(), frame.data.begin()))) {
        // A change already committed is not requested a second time.
        if (commitMarker != kCommitted) commitMarker = kCommitRequested;
      }
      break;
    default:
      break;
  }
}

// Reading the event clears it, so each one is reported once.
bool IdHandshake::TakeEvents() {
  const bool due = (events & 0x01) != 0;
  events &= static_cast<uint8_t>(~0x01);
  return due;
}

// A commit that arrives before the grant stays requested and takes effect once the state is
// kGranted.
bool IdHandshake::ApplyCommit() {
  if (commitMarker != kCommitRequested || state != kGranted) return false;
  deviceId = ClaimedNumber();
  commitMarker = kCommitted;
  return true;
}

}  // namespace kyvo::simdevices::legacy
