// Stored settings, the parameter-page store and the ADC samples of the firmware model, by
// direct calls on a started device.
#include <cstring>

#include "plugin_fixture.h"

namespace kyvo::test {
namespace {

namespace fw = simdevices::ferrikb::SimFirmware;
using simdevices::ferrikb::ParamStore;

// The fixture starts device 3 and selects it, because the fw:: calls take no handle and work on
// the selected device, while P() reads the same device's store back. Ticks stands in for the
// passing of time, and ChangeAndSave builds on it and on UntilSaved to time one whole save.
class StoredSettingsTest : public FerrikBPluginTest {
 protected:
  void SetUp() override {
    FerrikBPluginTest::SetUp();
    handle = Started(3);
    Select(handle);
  }
  ParamStore& P() { return State(handle).paramStore; }
  // One tick's worth of the store: its step, then its counters.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      fw::ParamStoreStep();
      fw::ParamStoreCounters();
    }
  }
  // Ticks until the store is idle and clean again; returns how many it took.
  int UntilSaved(int limit = 40000) {
    // The limit turns a store that never goes idle into a failed range check instead of an endless
    // loop. An idle store returns 0.
    int n = 0;
    while (fw::ParamStoreBusy() && n < limit) {
      Ticks(1);
      ++n;
    }
    return n;
  }
  // Changes a byte and runs until the save after it has finished; returns the ticks.
  int ChangeAndSave(uint8_t value) {
    // The value must differ from the one already saved, or no save starts and the wait below runs
    // to its limit.
    P().paramLiveBlock.bytes[10] = value;
    int n = 0;
    while (!fw::ParamStoreBusy() && n < 40000) {
      Ticks(1);
      ++n;
    }
    // The sum covers the guard time, the scan that finds the change and the save itself.
    return n + UntilSaved();
  }
  void* handle = nullptr;
};

TEST_F(StoredSettingsTest, AChangeIsSavedInFourteenChunksAfterTheScanFindsIt) {
  Ticks(400);  // the first save waits 300 ticks after boot
  P().paramLiveBlock.bytes[100] = 7;
  int untilBusy = 0;
  while (!fw::ParamStoreBusy()) {
    Ticks(1);
    ++untilBusy;
  }
  // The 400 ticks above have used up the boot wait, so only the scan is measured here.
  EXPECT_LE(untilBusy, 224) << "one sweep of the scan";
  EXPECT_EQ(P().paramStoreState, 64) << "saving";
  const int saving = UntilSaved();
  // Fourteen chunks at about ten ticks each make 140; the upper bound leaves 20 ticks of slack.
  EXPECT_GE(saving, 140);
  EXPECT_LE(saving, 160);
  EXPECT_EQ(P().paramWriteCount, 1);
  EXPECT_EQ(P().paramPageWrites, 1);
  EXPECT_EQ(P().paramPageIndex, 1);
  EXPECT_EQ(P().paramSavedBlock.bytes[100], 7);
  // The header moves on after a save, so it is one ahead of the 0xD1 stored in the page.
  EXPECT_EQ(P().paramHeader, 0xD2);
  EXPECT_EQ(P().paramSavedBlock.bytes[0], 0xD1) << "the page carries the header it was saved with";
}

TEST_F(StoredSettingsTest, TheSixthSaveWaitsFifteenThousandTicks) {
  Ticks(300);
  for (uint8_t i = 1; i <= 5; ++i) {
    const int ticks = ChangeAndSave(i);
    // The bound adds the guard, one sweep and one save: 300 + 224 + 160 = 684 ticks.
    EXPECT_LT(ticks, 300 + 224 + 160) << "save " << int(i);
  }
  ASSERT_EQ(P().paramPageWrites, 5);
  // With five page writes counted, the guard rises from 300 to 15000 ticks, so this save ends
  // before tick 15384.
  const int sixth = ChangeAndSave(6);
  EXPECT_GE(sixth, 15000);
  EXPECT_LT(sixth, 15000 + 224 + 160);
}

TEST_F(StoredSettingsTest, TheSaveAfterARestoreOfDefaultsWaitsAThousandTicks) {
  Ticks(300);
  // Bits 0 and 1 are both set, so the restore shows which one it keeps: 0x03 becomes 0x02.
  P().paramLiveBlock.bytes[152] = 0x03;
  P().paramLiveBlock.bytes[20] = 9;
  fw::RestoreParamDefaults(0);
  EXPECT_EQ(P().paramLiveBlock.bytes[152], 0x02) << "bit 1 of byte 152 kept";
  EXPECT_EQ(P().paramLiveBlock.bytes[20], 0);
  while (!fw::ParamStoreBusy()) Ticks(1);
  UntilSaved();
  EXPECT_LT(P().paramSinceReload, 200) << "the restore's save restarts the reload count";
  EXPECT_EQ(P().paramStoreFlags & ParamStore::kRestoreDefaultsRequest, 0);
  P().paramLiveBlock.bytes[10] = 1;
  // The test waits for state 64 itself, since the reload count has to be read at the moment saving
  // begins.
  for (int n = 0; P().paramStoreState != 64 && n < 5000; ++n) Ticks(1);
  EXPECT_GE(P().paramSinceReload, 1000) << "the change waited for the reload guard, not the 300";
  // A tick runs the counters after the step, so a save begun at 1000 can already read 1001 here.
  EXPECT_LE(P().paramSinceReload, 1001);
  fw::RestoreParamDefaults(1);
  EXPECT_EQ(P().paramLiveBlock.bytes[152], 0) << "clear-all clears it too";
}

TEST_F(StoredSettingsTest, AStickyFaultIsRecordedAtMostOncePerHundredTicks) {
  Ticks(150);
  fw::SetFaultRecordPending(0x0004);
  Ticks(1);
  EXPECT_EQ(P().paramStoreState, 1) << "recording";
  EXPECT_EQ(fw::SavedFaultRecord(), 0);
  Ticks(1);
  EXPECT_EQ(fw::SavedFaultRecord(), 0x0004) << "one step later";
  uint16_t marker = 0;
  std::memcpy(&marker, fw::FlashImage() + 480, 2);
  EXPECT_EQ(marker, 0xCAAC);
  // 0x000C adds a bit to the recorded 0x0004, which makes it a new word to record.
  fw::SetFaultRecordPending(0x000C);
  int n = 0;
  while (fw::SavedFaultRecord() != 0x000C && n < 500) {
    Ticks(1);
    ++n;
  }
  // Two ticks have gone by since the first record was requested, hence 98 and not 100 as the lower
  // bound.
  EXPECT_GE(n, 98);
  EXPECT_LE(n, 101);
}

TEST_F(StoredSettingsTest, TheWatchdogRestartsAStuckStore) {
  P().paramStoreState = 99;
  P().paramStoreTimer = 200;
  Ticks(199);
  EXPECT_EQ(P().paramStoreState, 99);
  // Calling the counters alone takes the timer through its last count without a step, so state 16
  // can be seen before the store moves on.
  fw::ParamStoreCounters();
  EXPECT_EQ(P().paramStoreState, 16) << "restarted";
  P().paramLiveBlock.bytes[30] = 4;
  Ticks(40);
  EXPECT_EQ(P().paramStoreState, 0) << "erased and reloaded";
  EXPECT_EQ(P().paramLiveBlock.bytes[30], 4) << "a loaded live block is kept";
  EXPECT_EQ(P().paramSavedBlock.bytes[30], 0);
}

TEST_F(StoredSettingsTest, TextsAreCutTo128Bytes) {
  uint8_t text[200];
  for (int i = 0; i < 200; ++i) text[i] = static_cast<uint8_t>('a' + i % 26);
  // The return value is the stored length, 128, and not the 200 bytes offered.
  EXPECT_EQ(fw::StoreText(1, text, 200), 128);
  EXPECT_EQ(State(handle).settings.settingsMagic, 0xFACE);
  uint8_t out[200] = {};
  EXPECT_EQ(fw::ReadText(1, out, sizeof out), 128);
  EXPECT_EQ(std::memcmp(out, text, 128), 0);
  // A short buffer limits the copy too: the smaller of the stored length and the buffer size wins.
  EXPECT_EQ(fw::ReadText(1, out, 5), 5);
  EXPECT_EQ(fw::ReadText(0, out, sizeof out), 0);
  State(handle).settings.firstTextLength = 129;
  EXPECT_EQ(fw::ReadText(0, out, sizeof out), 0) << "a stored length above 128 reads nothing";
}

TEST_F(StoredSettingsTest, StoredSettingsSupplyTheDeviceNumberWhenValid) {
  auto& s = State(handle);
  struct Case {
    // A wrong magic or a stored number of 63 gives device number 0, and that 0 is written back to
    // the settings.
    uint16_t magic, stored, deviceNumber, storedAfter;
  } const cases[] = {{0xFACE, 17, 17, 17}, {0xFACE, 63, 0, 0}, {0x1234, 17, 0, 0}};
  for (const Case& c : cases) {
    s.settings.settingsMagic = c.magic;
    s.settings.storedDeviceNumber = c.stored;
    s.deviceNumber = 5;
    fw::LoadSettings();
    EXPECT_EQ(s.deviceNumber, c.deviceNumber) << c.magic << " " << c.stored;
    EXPECT_EQ(s.settings.storedDeviceNumber, c.storedAfter);
  }
  // Only the low six bits count: 70 - 64 = 6.
  fw::SetStoredDeviceNumber(70);
  EXPECT_EQ(s.deviceNumber, 6);
  EXPECT_EQ(s.settings.settingsMagic, 0xFACE);
  s.settings.neutralModeMarker = fw::kNeutralBrake;
  EXPECT_TRUE(fw::BrakeModeStored());
}

TEST_F(StoredSettingsTest, TheCalibrationRecordNeedsItsMarker) {
  // The marker is 0xBEEF with its low byte first. A length of 3 is refused although the marker
  // itself would fit.
  uint8_t area[8] = {0xEF, 0xBE};
  EXPECT_TRUE(fw::CheckCalibrationRecord(area, sizeof area));
  EXPECT_FALSE(fw::CheckCalibrationRecord(area, 3));
  area[0] = 0;
  EXPECT_FALSE(fw::CheckCalibrationRecord(area, sizeof area));
}

TEST_F(StoredSettingsTest, AdcSamplesStartAtTheirDefaults) {
  struct Case {
    uint8_t channel;
    uint16_t sample;
  } const cases[] = {{1, 0}, {2, 0}, {6, 411}, {7, 0}, {8, 1000}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(fw::AdcSample(c.channel), c.sample) << int(c.channel);
  EXPECT_EQ(fw::StatorCurrentSample(), 0);
  fw::SetBusVoltageSamples(500);
  for (uint16_t v : State(handle).adc.adcBusVoltage) EXPECT_EQ(v, 500);
  EXPECT_EQ(fw::AdcSample(6), 500);
}

TEST_F(StoredSettingsTest, CurrentSamplesConvertToMilliamperes) {
  struct Case {
    uint16_t sample;
    // Samples up to 31 read as zero current; above that each count is 80 mA, so 156 gives (156 -
    // 31) x 80 = 10000.
    int32_t milliamperes;
  } const cases[] = {{0, 0}, {30, 0}, {31, 0}, {32, 80}, {156, 10000}, {65535, (65535 - 31) * 80}};
  for (const Case& c : cases) EXPECT_EQ(fw::CurrentFromSample(c.sample), c.milliamperes) << c.sample;
}

}  // namespace
}  // namespace kyvo::test
