// The serial link to an attached legacy IMU. Nothing feeds the serial port in the simulation,
// so no message ever arrives: the link settings that the status frame reports while an IMU is
// attached remain, and every request handed to the IMU goes unanswered by it.
#include "firmware_services.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

constexpr uint32_t kBootBitRate = 115200;
constexpr uint32_t kLinkBitRate = 1000000;
constexpr uint32_t kAttached = 5;

bool Attached() { return (Current().inputPins & kPinImuAttached) != 0; }

}  // namespace

void InitLinkSettings() {
  LinkSettings& l = Current().link;
  const uint16_t wordB = l.linkWordB;
  l = LinkSettings{};
  l.linkWordB = wordB;
  l.linkBitRate = kBootBitRate;
}

void RefreshLinkSettings() {
  LinkSettings& l = Current().link;
  l.linkBitRate = kLinkBitRate;
  l.linkVersion = 1;
  l.linkState = Attached() ? kAttached : 0;
  l.linkMode = 1;
  l.linkOptions = {1, 1};
  l.linkWordA = 1;
  l.linkWordB = 1;
}

bool ImuLinkStatusDue() { return Attached(); }

void ImuLinkStatusPayload(uint8_t out[8]) {
  const LinkSettings& l = Current().link;
  const uint32_t rate = l.linkBitRate / 100;
  out[0] = l.linkVersion;
  out[1] = static_cast<uint8_t>(l.linkOptions[0] << 4 | (l.linkState & 0x0F));
  out[2] = static_cast<uint8_t>(rate >> 8);
  out[3] = static_cast<uint8_t>(rate & 0xFF);
  out[4] = l.linkMode;
  out[5] = l.linkOptions[1];
  out[6] = static_cast<uint8_t>(l.linkWordA & 0xFF);
  out[7] = static_cast<uint8_t>(l.linkWordB & 0xFF);
}

int32_t ImuPassThrough(const uint8_t* /*request*/, uint16_t /*length*/, uint32_t responseId) {
  Current().link.linkResponseId = responseId;
  return 1;
}

// The serial receiver: with no byte source it has nothing to reset, assemble or time out.
void ResetImuReceiver() {}
void ImuReceiverStep() {}
void ImuReceiverTimeout() {}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
