// The latest ADC samples of each channel and the conversion of a current sample.
#include <algorithm>

#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

constexpr uint16_t kBusVoltageDefault = 411;  // 12 V
constexpr uint16_t kChannel8Default = 1000;
constexpr uint16_t kCurrentZero = 31;        // sample of no current
constexpr int32_t kMilliampsPerStep = 80;

// Set when the boot finds a valid current-sense calibration record; one per plug-in. The
// record is never valid here, so the fixed conversion stays in force.
bool g_calibrationValid = false;

}  // namespace

void DefaultAdcSamples() {
  AdcSamples& a = Current().adc;
  a.adcSupplyCurrent.fill(0);
  a.adcStatorCurrent.fill(0);
  a.adcBusVoltage.fill(kBusVoltageDefault);
  a.adcTemperature.fill(0);
  a.adcChannel8.fill(kChannel8Default);
}

void SetSupplyCurrentSamples(uint16_t value) { Current().adc.adcSupplyCurrent.fill(value); }
void SetStatorCurrentSamples(uint16_t value) { Current().adc.adcStatorCurrent.fill(value); }
void SetBusVoltageSamples(uint16_t value) { Current().adc.adcBusVoltage.fill(value); }

uint16_t AdcSample(uint8_t channel) {
  const AdcSamples& a = Current().adc;
  switch (channel) {
    case 1: return a.adcSupplyCurrent[0];
    case 6: return a.adcBusVoltage[0];
    case 7: return a.adcTemperature[0];
    case 8: return a.adcChannel8[0];
    default: return 0;
  }
}

uint16_t StatorCurrentSample() { return Current().adc.adcStatorCurrent[0]; }

int32_t CurrentFromSample(uint16_t sample) {
  return sample <= kCurrentZero - 1 ? 0 : (static_cast<int32_t>(sample) - kCurrentZero) * kMilliampsPerStep;
}

void LoadCurrentCalibration(bool valid, const uint8_t* /*record*/) { g_calibrationValid = valid; }

bool CalibrationValid() { return g_calibrationValid; }

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
