#pragma once
// The device side of the dynamic-id exchange that the diagnostics back end runs on every
// bus: a device announces that it wants a dynamic id (at start and after every discovery
// request), claims the id a server offers, takes it when the server acknowledges its claim
// (the acknowledgement echoes the claim, whose first six bytes are this device's token),
// and answers information requests with its dynamic id and its device id. A claim that is
// not acknowledged (another device took the id) is followed by a new announcement.
#include <array>
#include <cstdint>

namespace kyvo::simdevices::standins {

class DynIdClient {
 public:
  // The host's frame sender: 0 when the frame was taken.
  using SendFn = int32_t (*)(uint32_t arbId, uint32_t length, const void* data, uint32_t flags);

  static constexpr int32_t kNoDynamicId = -1;
  // Frames of the exchange, by arbitration id & 0xFFC0.
  static constexpr uint32_t kAnnounce = 0xF800;
  static constexpr uint32_t kOffer = 0xF840;
  static constexpr uint32_t kClaim = 0xF880;
  static constexpr uint32_t kAck = 0xF8C0;
  static constexpr uint32_t kDiscovery = 0xF980;
  static constexpr uint32_t kInfo = 0xF9C0;
  // How long an announcement or claim may go unanswered before the device asks again.
  static constexpr uint32_t kRetryMs = 200;

  // `instance` tells devices with the same type and number apart (their tokens and their
  // timing differ).
  DynIdClient(uint32_t deviceType, uint32_t number, uint32_t instance);

  // Power-on: no dynamic id, an announcement due shortly.
  void Start();
  // dtMs elapsed: sends an announcement that is due.
  void Timer(uint32_t dtMs, SendFn send);
  // A frame from the robot side. True when it belonged to the exchange.
  bool OnFrame(uint32_t arbId, uint32_t length, const uint8_t* data, SendFn send);

  int32_t DynamicId() const noexcept { return dynamicId_; }
  // The device number it reports (the device was renumbered); its dynamic id stays.
  void SetNumber(uint32_t number) noexcept { number_ = number & 0x3F; }

 private:
  enum class State : uint8_t { Waiting, Announced, Claimed, Granted };

  bool Send(SendFn send, uint32_t message, uint32_t number, uint8_t byte6, uint8_t byte7);
  void ScheduleAnnounce(uint32_t baseMs);

  uint32_t deviceType_;
  uint32_t number_;
  uint32_t instance_;
  // Distinct for every client made, and part of its token: two devices with one device type,
  // number and instance (a renumbered device and one made with its new number, two models of
  // one device type) announce at the same moment with the same attempt count, and must still
  // not take each other's acknowledgement (they would share a dynamic id).
  uint16_t serial_;
  State state_ = State::Waiting;
  uint32_t dueMs_ = 0;  // time left before the next announcement
  uint32_t claimed_ = 0;
  int32_t dynamicId_ = kNoDynamicId;
  uint8_t attempt_ = 0;
  std::array<uint8_t, 6> token_{};
};

}  // namespace kyvo::simdevices::standins
