/*
 * Runs the device's half of the exchange as a state machine with two inputs. Timer counts down to
 * each announcement, and OnFrame moves from offer to claim to grant. Both share one token, rebuilt
 * for each announcement and repeated in the claim, so an acknowledgement can be matched to its
 * claimant.
 */
#include "dyn_id_client.h"
#include "service_codes.h"

#include <algorithm>
#include <atomic>

namespace kyvo::simdevices::standins {

namespace {
constexpr uint32_t kBroadcastNumber = 63;

uint16_t NextDynIdTokenSerial() {
  static std::atomic<uint16_t> next{0};
  // Relaxed order is enough, as only distinct values matter; serials repeat after 65536 clients.
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

DynIdClient::DynIdClient(uint32_t deviceType, uint32_t number, uint32_t instance)
    : deviceType_(deviceType & 0x1F), number_(number & 0x3F), instance_(instance), serial_(NextDynIdTokenSerial()) {
  Start();
}

// With base 20, number 4, instance 1 and type 2 the wait is 20 + 40 + 7 + 6 = 73 ms.
void DynIdClient::ScheduleAnnounce(uint32_t baseMs) {
  // Devices answer one after another, so one batch of the server rarely holds two requests.
  dueMs_ = baseMs + 10 * number_ + 7 * instance_ + 3 * (deviceType_ % 5);
  state_ = State::Waiting;
}

void DynIdClient::Start() {
  dynamicId_ = kNoDynamicId;
  claimed_ = 0;
  attempt_ = 0;
  ScheduleAnnounce(20);
}

bool DynIdClient::Send(SendFn send, uint32_t message, uint32_t number, uint8_t byte6, uint8_t byte7) {
  if (send == nullptr) return false;
  uint8_t data[8] = {};
  std::copy(token_.begin(), token_.end(), data);
  data[6] = byte6;
  data[7] = byte7;
  const uint32_t id = deviceType_ << 24 | kManufacturer << 16 | message | (number & 0x3F);
  return send(id, 8, data, 0) == 0;
}

void DynIdClient::Timer(uint32_t dtMs, SendFn send) {
  if (state_ == State::Granted) return;
  dueMs_ = dueMs_ > dtMs ? dueMs_ - dtMs : 0;
  if (dueMs_ > 0) return;
  token_ = {static_cast<uint8_t>(deviceType_), static_cast<uint8_t>(number_), static_cast<uint8_t>(instance_),
            attempt_++, static_cast<uint8_t>(serial_), static_cast<uint8_t>(serial_ >> 8)};
  // A failed send leaves the due time at 0, so the next Timer call tries again with a new attempt
  // count.
  if (Send(send, kAnnounce, number_, 0, 0)) {
    state_ = State::Announced;
    // A claim does not restart this countdown, so offer and acknowledgement must both arrive
    // within it.
    dueMs_ = kRetryMs + 13 * instance_;
  }
}

bool DynIdClient::OnFrame(uint32_t arbId, uint32_t length, const uint8_t* data, SendFn send) {
  const uint32_t type = (arbId >> 24) & 0x1F;
  if (((arbId >> 16) & 0xFF) != kManufacturer || (arbId & 0x3F) != kBroadcastNumber ||
      (type != 0 && type != deviceType_)) {
    return false;
  }
  const bool full = data != nullptr && length >= 8;
  switch (arbId & 0xFFC0) {
    case kDiscovery:
      dynamicId_ = kNoDynamicId;
      ScheduleAnnounce(10);
      return true;
    case kOffer:
      // The offer is not compared with the token: several announced clients may claim one id, and
      // the acknowledgement's token settles whose it is.
      if (state_ == State::Announced && full) {
        claimed_ = static_cast<uint32_t>(data[6]) << 8 | data[7];
        if (Send(send, kClaim, number_, data[6], data[7])) state_ = State::Claimed;
      }
      return true;
    case kAck:
      if (state_ == State::Claimed && full && std::equal(token_.begin(), token_.end(), data) &&
          (static_cast<uint32_t>(data[6]) << 8 | data[7]) == claimed_) {
        // Only the low six bits become the id: a claimed 0x0105 gives 5.
        dynamicId_ = static_cast<int32_t>(claimed_ & 0x3F);
        state_ = State::Granted;
      }
      return true;
    case kInfo:
      if (state_ == State::Granted) Send(send, kInfo, static_cast<uint32_t>(dynamicId_), 0, static_cast<uint8_t>(number_));
      return true;
    default:
      return false;
  }
}

}  // namespace kyvo::simdevices::standins
