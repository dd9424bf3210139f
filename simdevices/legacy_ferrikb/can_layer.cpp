// The firmware's CAN layer: its two rings, the pump to the plug-in framework, and the
// classification and routing of received frames.
#include "firmware_services.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

// EnableStep leaves ages of 100 and above alone, so an age of 255 stays put until something writes
// it again.
constexpr uint8_t kDisabledAge = 255;

bool PendingNumberConfirmed(const SimDeviceState& s) { return s.renumber.state == legacy::IdHandshake::kGranted; }

}  // namespace

void PumpCan() {
  SimDeviceState& s = Current();
  legacy::PumpCan(s, s.tx, s.rx);
}

bool TxFull() { return Current().tx.TxFull(); }
legacy::FirmwareFrame& TxSlot() { return Current().tx.TxSlot(); }
void TxCommit() { Current().tx.TxCommit(); }

uint16_t RxCount() { return Current().rx.Count(); }
const legacy::FwRxRecord& RxHead() { return Current().rx.Head(); }
void RxPop() { Current().rx.Pop(); }

uint8_t ClassifyFrame(const legacy::FwRxRecord& record) {
  const SimDeviceState& s = Current();
  return legacy::ClassifyFrame(record, Variant().deviceType, s.deviceNumber, PendingNumberConfirmed(s),
                               s.renumber.ClaimedNumber());
}

void RouteFrame(const legacy::FwRxRecord& record, uint8_t kind) {
  SimDeviceState& s = Current();
  // The own number is tested first, so a frame with this bit goes to HandleFrame whatever other
  // bits it has. The low six bits, the device number, are cleared so that HandleFrame can compare
  // plain frame ids.
  if ((kind & legacy::kFrameOwnNumber) != 0) {
    HandleFrame(record.frame.arbId & ~0x3Fu, record);
  } else if (kind == legacy::kFrameIdZero) {
    s.ages.enableAge = kDisabledAge;
    ++s.zeroIdFrameCount;
  } else if ((kind & legacy::kFrameBroadcast) != 0) {
    const uint32_t id = record.frame.arbId;
    if ((id == kEnableFrame || id == kLegacyEnableFrame) && record.frame.length >= 2) {
      // A clear bit disables at once with 255 instead of letting the age run out. The enable token
      // itself changes later, when ApplyControlWord or HandleListenedFrame next reads this age.
      s.ages.enableAge = (record.frame.data[0] & 0x01) != 0 ? 0 : kDisabledAge;
    }
  }
  // A frame for the pending number alone is left to the transport endpoint.
}

void SetTxDeviceNumber(uint16_t number) {
  Current().txDeviceNumber = static_cast<uint8_t>(number & 0x3F);
  ResetCanState();
}

// Ages of 255 keep frames heard before the reset from counting as fresh, and let older control
// frames in again.
void ResetCanState() {
  SimDeviceState& s = Current();
  s.listenIds.fill(legacy::kNoListenId);
  s.ages = FrameAges{kDisabledAge, kDisabledAge, kDisabledAge, kDisabledAge};
  ResetStatusState();
}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
