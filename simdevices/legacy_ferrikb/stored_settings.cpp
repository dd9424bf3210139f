// Stored data of the legacy motor controller: the settings block, the calibration record
// check, and the state machine that saves the parameter block into flash pages beside a
// sticky-fault record. The device's flash is emulated by plain memory in which chunk writes
// keep nothing, so only the behaviour around the stores shows: defaults after boot, the busy
// flag and counters, and readiness.
#include <algorithm>
#include <array>
#include <cstring>

#include "legacy_firmware/host_hooks.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

namespace hooks = legacy::host_hooks;

constexpr uint16_t kWatchdogTicks = 200;
constexpr uint16_t kChunk = 16;
constexpr uint16_t kFaultRecordAt = 480;
constexpr uint16_t kFaultRecordMarker = 0xCAAC;
// Fourteen bytes into the 16-byte record, so the checksum is its last two bytes.
constexpr uint16_t kFaultRecordChecksumAt = 494;
constexpr uint16_t kPageHeader = 0xD0;

// Store states.
constexpr uint16_t kIdle = 0;
constexpr uint16_t kFaultRecordDone = 1;
constexpr uint16_t kBoot = 16;
constexpr uint16_t kBootNext = 17;
constexpr uint16_t kEraseFirst = 48;
constexpr uint16_t kErasing = 49;
constexpr uint16_t kWritingPage = 64;
constexpr uint16_t kFaultRecordInSave = 80;

// Save guards, in ticks.
constexpr uint16_t kSaveSpacing = 300;
constexpr uint16_t kSaveSpacingWorn = 15000;
constexpr uint8_t kWornAfterSaves = 5;
constexpr uint16_t kAfterRestore = 1000;
constexpr uint16_t kChunkSpacing = 10;
constexpr uint16_t kFaultRecordSpacing = 100;

// The emulated flash: page 0, page 1 and the sticky-fault record. One per plug-in, erased by
// every device's boot.
std::array<uint8_t, kFlashSize> g_flash{};

// Serves both for making and for checking. A block is summed with its checksum field at zero and
// the result is stored there; a good block then sums to 0 as a whole.
uint16_t Checksum(const void* block, size_t length) { return hooks::BlockChecksum(block, length); }

// Uses the machine's own byte order, and memcpy allows an address that is not aligned.
void Put16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, sizeof v); }
uint16_t Get16(const uint8_t* at) {
  uint16_t v = 0;
  std::memcpy(&v, at, sizeof v);
  return v;
}

void Erase(uint16_t offset) { std::fill_n(g_flash.begin() + offset, kChunk, 0xFF); }

// Each change of state rearms the watchdog with 200 ticks unless another value is given. Idle
// passes 0, which disarms it, because the machine may rest there indefinitely.
void Goto(ParamStore& p, uint16_t state, uint16_t timer = kWatchdogTicks) {
  p.paramStoreState = state;
  p.paramStoreTimer = timer;
}

// Compares values rather than keeping a flag, so a word that returns to its saved value before
// being written needs no write.
bool FaultRecordDue(const ParamStore& p) {
  return p.faultRecordPending != p.faultRecordSaved && p.paramSinceFaultRecord >= kFaultRecordSpacing;
}

void WriteFaultRecord(ParamStore& p) {
  // A snapshot, because the pending word can change before the next step. That step marks the
  // snapshot as saved, so a newer word still differs and is written later.
  p.faultRecordWriting = p.faultRecordPending;
  uint8_t* record = g_flash.data() + kFaultRecordAt;
  std::fill_n(record, 16, 0);
  Put16(record, kFaultRecordMarker);
  Put16(record + 2, p.faultRecordWriting);
  Put16(record + (kFaultRecordChecksumAt - kFaultRecordAt), Checksum(record, 16));
  // Also delays the next page chunk, since WritePageStep and SaveDue both wait for this counter.
  p.paramSinceStep = 0;
  p.paramSinceFaultRecord = 0;
}

bool PageValid(const uint8_t* page) {
  return (page[0] & 0xF0) == kPageHeader && Checksum(page, kParamBlockSize) == 0;
}

// End of the boot's erase sequence: the newest valid page becomes the parameter block. The
// erased image holds none, so the block is all zero.
void LoadPages(ParamStore& p) {
  const uint8_t* page0 = g_flash.data();
  const uint8_t* page1 = g_flash.data() + kParamBlockSize;
  const bool valid0 = PageValid(page0);
  const bool valid1 = PageValid(page1);
  const uint8_t* newest = nullptr;
  if (valid0 && valid1) {
    // The low four bits of the header are a sequence number that wraps. With page 0 at 15 and page
    // 1 at 0, page 1 counts as newer because (15 + 1) & 15 is 0.
    newest = (page1[0] & 0x0F) == ((page0[0] + 1) & 0x0F) ? page1 : page0;
  } else if (valid0 || valid1) {
    newest = valid0 ? page0 : page1;
  }
  ParamBlock loaded;
  if (newest != nullptr) {
    std::copy_n(newest, kParamBlockSize, loaded.bytes.begin());
    p.paramHeader = static_cast<uint16_t>(kPageHeader | ((newest[0] + 1) & 0x0F));
    // The next save goes to the other page, so the newest valid copy is not overwritten while it
    // is the only good one.
    p.paramPageIndex = newest == page0 ? 1 : 0;
  } else {
    p.paramHeader = kPageHeader | 0x01;
  }
  // After a watchdog restart the live block is kept, since it may hold changes not yet saved. The
  // saved block is still replaced, and the idle sweep then finds the differences.
  if ((p.paramStoreFlags & ParamStore::kLoaded) == 0) {
    p.paramLiveBlock = loaded;
    p.paramStoreFlags |= ParamStore::kLoaded;
  }
  p.paramSavedBlock = loaded;
  p.paramStoreFlags |= ParamStore::kReady;
  const uint8_t* record = g_flash.data() + kFaultRecordAt;
  if (Get16(record) == kFaultRecordMarker && Checksum(record, 16) == 0) {
    p.faultRecordSaved = p.faultRecordPending = Get16(record + 2);
  } else {
    p.faultRecordSaved = p.faultRecordPending = 0;
  }
}

bool SaveDue(const ParamStore& p) {
  // The first five saves are spaced by 300 ticks; from then on 15000 must pass, which limits flash
  // wear.
  const uint16_t spacing = p.paramPageWrites < kWornAfterSaves ? kSaveSpacing : kSaveSpacingWorn;
  return (p.paramDirty & 0x01) != 0 && p.paramSinceReload >= kAfterRestore && p.paramSinceSave >= spacing &&
         p.paramSinceStep >= kChunkSpacing;
}

void BeginSave(ParamStore& p) {
  p.paramLiveBlock.bytes[0] = static_cast<uint8_t>(p.paramHeader);
  // The checksum field must be zero while the sum is taken, or PageValid would not get 0 for the
  // finished page.
  p.paramLiveBlock.bytes[222] = 0;
  p.paramLiveBlock.bytes[223] = 0;
  Put16(p.paramLiveBlock.bytes.data() + 222, Checksum(p.paramLiveBlock.bytes.data(), kParamBlockSize));
  // The page is written from this copy, so parameters changed during the save do not mix into it.
  // The idle sweep picks them up afterwards.
  p.paramSavedBlock = p.paramLiveBlock;
  p.paramStoreOffset = static_cast<uint16_t>(p.paramPageIndex * kParamBlockSize);
  p.paramStoreEnd = static_cast<uint16_t>(p.paramStoreOffset + kParamBlockSize);
  p.paramWritePointer = 0;
  // Prepares the next save's sequence number: 0xD1 becomes 0xD2 and 0xDF wraps to 0xD0.
  p.paramHeader = static_cast<uint16_t>(kPageHeader | ((p.paramHeader + 1) & 0x0F));
  ++p.paramWriteCount;
  if (p.paramPageWrites != 255) ++p.paramPageWrites;
  p.paramDirty &= static_cast<uint8_t>(~0x01);
  if ((p.paramStoreFlags & ParamStore::kRestoreDefaultsRequest) != 0) {
    p.paramStoreFlags &= static_cast<uint8_t>(~ParamStore::kRestoreDefaultsRequest);
    // Holds off the save after this one for 1000 ticks once restored defaults have been taken into
    // a save.
    p.paramSinceReload = 0;
  }
  Goto(p, kWritingPage);
}

void IdleStep(ParamStore& p) {
  if (FaultRecordDue(p)) {
    WriteFaultRecord(p);
    Goto(p, kFaultRecordDone);
    return;
  }
  // One byte is compared per idle step, so a change can take a whole sweep to be noticed. Code
  // that edits the live block need not mark it dirty.
  if (p.paramScanIndex != 0 &&
      p.paramLiveBlock.bytes[p.paramScanIndex] != p.paramSavedBlock.bytes[p.paramScanIndex]) {
    p.paramDirty |= 0x01;
  }
  // Byte 0 is the page header: the sweep passes it without a comparison.
  p.paramScanIndex = p.paramScanIndex == kParamBlockSize - 1 ? 0 : static_cast<uint8_t>(p.paramScanIndex + 1);
  if (SaveDue(p)) BeginSave(p);
}

void WritePageStep(ParamStore& p) {
  if (p.paramSinceStep < kChunkSpacing) return;
  // A fault record may go in between two chunks. The offset and write pointer are untouched, so
  // the page resumes where it stopped.
  if (FaultRecordDue(p)) {
    WriteFaultRecord(p);
    Goto(p, kFaultRecordInSave);
    return;
  }
  if (p.paramStoreOffset < p.paramStoreEnd) {
    // The chunk write of the emulated flash keeps nothing.
    hooks::FlashProgram(p.paramStoreOffset, p.paramSavedBlock.bytes.data() + p.paramWritePointer, kChunk);
    p.paramStoreOffset = static_cast<uint16_t>(p.paramStoreOffset + kChunk);
    p.paramWritePointer = static_cast<uint16_t>(p.paramWritePointer + kChunk);
    p.paramSinceStep = 0;
    Goto(p, kWritingPage);
    return;
  }
  Goto(p, kIdle, 0);
  p.paramSinceSave = 0;
  // Switched after the last chunk, so an unfinished page is not counted as the current one.
  p.paramPageIndex = static_cast<uint16_t>(1 - p.paramPageIndex);
}

uint16_t& TextLength(SettingsBlock& b, int which) { return which == 0 ? b.firstTextLength : b.secondTextLength; }
std::array<uint8_t, SettingsBlock::kTextSize>& Text(SettingsBlock& b, int which) {
  return which == 0 ? b.firstText : b.secondText;
}

}  // namespace

const uint8_t* FlashImage() { return g_flash.data(); }

void LoadSettings() {
  SimDeviceState& s = Current();
  SettingsBlock& b = s.settings;
  hooks::FlashRead(0, &b, sizeof b);  // the emulated memory holds nothing to read
  if (b.settingsMagic == kSettingsMagic && Checksum(&b, sizeof b) == 0) {
    // A stored number of 63 or more is replaced by 0, both in the settings block and on the
    // device.
    if (b.storedDeviceNumber < 63) {
      s.deviceNumber = b.storedDeviceNumber;
    } else {
      b.storedDeviceNumber = 0;
      s.deviceNumber = 0;
    }
  } else {
    b = SettingsBlock{};
    s.deviceNumber = 0;
  }
}

void StoreSettings() {
  SettingsBlock& b = Current().settings;
  b.settingsMagic = kSettingsMagic;
  // Cleared first so that the old checksum does not enter the new one.
  b.settingsChecksum = 0;
  b.settingsChecksum = Checksum(&b, sizeof b);
  hooks::FlashProgram(0, &b, sizeof b);
}

void AdoptDeviceNumber(uint16_t number) {
  SimDeviceState& s = Current();
  // Keeps six bits, so 70 becomes 6. This changes memory alone; SetStoredDeviceNumber also writes
  // the settings block.
  s.settings.storedDeviceNumber = static_cast<uint16_t>(number & 0x3F);
  s.deviceNumber = static_cast<uint16_t>(number & 0x3F);
}

void SetStoredDeviceNumber(uint16_t number) {
  AdoptDeviceNumber(number);
  StoreSettings();
}

uint16_t StoreText(int which, const uint8_t* bytes, uint32_t length) {
  SettingsBlock& b = Current().settings;
  const auto kept = static_cast<uint16_t>(std::min<uint32_t>(length, SettingsBlock::kTextSize));
  auto& text = Text(b, which);
  // Longer text is cut to kTextSize. A null pointer clears the length but leaves the old
  // characters in place, where ReadText does not reach them.
  if (bytes != nullptr) std::copy_n(bytes, kept, text.begin());
  TextLength(b, which) = bytes != nullptr ? kept : 0;
  StoreSettings();
  return TextLength(b, which);
}

uint16_t ReadText(int which, uint8_t* destination, uint32_t room) {
  SettingsBlock& b = Current().settings;
  const uint16_t stored = TextLength(b, which);
  // A length beyond the buffer is treated as no text, which prevents reading past the array. The
  // copy has no terminator, so the caller must use the returned count.
  if (stored > SettingsBlock::kTextSize || destination == nullptr) return 0;
  const auto n = static_cast<uint16_t>(std::min<uint32_t>(room, stored));
  std::copy_n(Text(b, which).begin(), n, destination);
  return n;
}

bool BrakeModeStored() { return Current().settings.neutralModeMarker == kNeutralBrake; }

bool CheckCalibrationRecord(const uint8_t* area, uint32_t length) {
  // Happens before the argument checks, so the current calibration is loaded even when the call
  // returns false.
  LoadCurrentCalibration(false, nullptr);
  if (area == nullptr || length <= 3) return false;
  // The calibration memory holds nothing to read into the area here.
  return hooks::CheckStoredBlock(area, length);
}

void InitParamStore() {
  ParamStore& p = Current().paramStore;
  p = ParamStore{};
  p.paramStoreState = kBoot;
  // Starts at the ceiling so that the guard after a restore does not delay the first save after
  // boot.
  p.paramSinceReload = 0xFFFF;
}

// Does one small piece of work per call: one erased chunk, one written chunk or one compared byte.
// Boot erases the whole image before LoadPages looks at it.
void ParamStoreStep() {
  ParamStore& p = Current().paramStore;
  switch (p.paramStoreState) {
    case kBoot:
      Goto(p, kBootNext);
      break;
    case kBootNext:
      Goto(p, kEraseFirst);
      break;
    case kEraseFirst:
      p.paramStoreOffset = 0;
      Erase(0);
      p.paramStoreOffset = kChunk;
      Goto(p, kErasing);
      break;
    case kErasing:
      if (p.paramStoreOffset >= kFlashSize) {
        LoadPages(p);
        Goto(p, kIdle, 0);
      } else {
        Erase(p.paramStoreOffset);
        p.paramStoreOffset = static_cast<uint16_t>(p.paramStoreOffset + kChunk);
        Goto(p, kErasing);
      }
      break;
    case kIdle:
      IdleStep(p);
      break;
    case kWritingPage:
      WritePageStep(p);
      break;
    case kFaultRecordInSave:
      p.faultRecordSaved = p.faultRecordWriting;
      Goto(p, kWritingPage);
      break;
    case kFaultRecordDone:
      p.faultRecordSaved = p.faultRecordWriting;
      Goto(p, kIdle, 0);
      break;
    default:
      // An unknown state waits for the watchdog, which starts the machine over.
      break;
  }
}

void ParamStoreCounters() {
  ParamStore& p = Current().paramStore;
  // A timer of 0 is disarmed and is skipped. When an armed timer runs out, the next step starts
  // the boot sequence again, including the erase.
  if (p.paramStoreTimer != 0 && --p.paramStoreTimer == 0) p.paramStoreState = kBoot;
  for (uint16_t* counter : {&p.paramSinceSave, &p.paramSinceStep, &p.paramSinceFaultRecord, &p.paramSinceReload}) {
    // The counters stop at 0xFFFF; wrapping to 0 would make a long-satisfied delay start over.
    if (*counter != 0xFFFF) ++*counter;
  }
}

void RestoreParamDefaults(uint8_t clearAll) {
  ParamStore& p = Current().paramStore;
  // Bit 1 of byte 152 survives a restore unless clearAll is non-zero. The rest becomes the default
  // block, and the sweep in IdleStep notices the differences and leads to a save.
  const uint8_t kept = p.paramLiveBlock.bytes[152] & 0x02;
  p.paramLiveBlock = ParamBlock{};
  if (clearAll == 0) p.paramLiveBlock.bytes[152] = kept;
  p.paramStoreFlags |= ParamStore::kRestoreDefaultsRequest;
}

void SetFaultRecordPending(uint16_t word) { Current().paramStore.faultRecordPending = word; }

uint16_t SavedFaultRecord() { return Current().paramStore.faultRecordSaved; }

bool ParamStoreBusy() {
  const ParamStore& p = Current().paramStore;
  // A change counts as busy from the moment it is marked dirty, even while the machine is idle and
  // waiting out the save spacing.
  return p.paramStoreState != kIdle || p.paramDirty != 0;
}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
