// The follower's bus-voltage input: one analog channel sampled into a ring of 32, averaged
// by the millisecond service and converted with the plug-in's calibration pair.
#include <algorithm>

#include "gandelb_plugin.h"
#include "legacy_firmware/firmware_arith.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::gandelb::BusVoltage {
namespace {

using ferrikb::SimFirmware::Current;

// One pair per plug-in: a stored block loaded by one device's boot applies to every follower
// of the process. Unset (the default pair applies) until a boot finds a valid block.
struct CalibrationPair {
  uint16_t numerator = 0;
  uint16_t denominator = 0;
  bool set = false;
};
CalibrationPair g_calibration;

constexpr uint16_t kFourVolts = 1024;           // volts x 256
constexpr uint16_t kUndervoltageLimit = 1664;   // 6.5 V
constexpr uint16_t kSaturated = 0xFFFF;
constexpr uint8_t kFaultVoltageCheck = 10;

// Boot result codes that count as a clean start.
bool CleanBoot(uint16_t code) {
  return code == 0 || code == 2 || code == 3 || code == 64 || code == 131 || code == 195;
}

uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

}  // namespace

void SetRaw(int16_t raw) { Current().adc.adcBusVoltage.fill(static_cast<uint16_t>(raw)); }

uint16_t Channel(uint8_t channel) { return channel == kChannel ? Current().adc.adcBusVoltage[0] : 0; }

void LoadCalibration(bool valid, const uint8_t* block) {
  if (!valid || block == nullptr) {
    g_calibration = CalibrationPair{};
    return;
  }
  g_calibration = CalibrationPair{Get16(block + kCalibrationAt), Get16(block + kCalibrationAt + 2), true};
}

uint16_t ToQ8Volts(uint16_t raw) {
  return g_calibration.set ? legacy::RatioConvert(raw, g_calibration.numerator, g_calibration.denominator)
                           : legacy::RatioConvert(raw, kDefaultNumerator, kDefaultDenominator);
}

void Measure() {
  ferrikb::SimDeviceState& s = Current();
  ferrikb::TimedMeasurements& t = s.timed;
  const int16_t average = ferrikb::SimFirmware::FilterBusVoltage(Channel(kChannel));
  const uint16_t volts = ToQ8Volts(static_cast<uint16_t>(average));
  t.busVoltage256 = volts;
  // 20 steps per volt above 4 V.
  t.busVoltageByte = volts < kFourVolts ? 0 : static_cast<uint16_t>(static_cast<uint32_t>(volts) * 5 / 64 - 80);
  if (t.setupMs <= ferrikb::SimFirmware::kVoltageSettlePasses) {
    if (CleanBoot(s.status.resetCause)) {
      s.faults.faultFlags = static_cast<uint16_t>(s.faults.faultFlags & ~(1u << kFaultVoltageCheck));
    } else {
      ferrikb::SimFirmware::SetFault(kFaultVoltageCheck);
    }
  } else if (volts < kUndervoltageLimit) {
    t.undervoltageMs = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{t.undervoltageMs} + t.passMs, kSaturated));
  } else {
    t.undervoltageMs = 0;
  }
}

}  // namespace kyvo::simdevices::gandelb::BusVoltage
