// The firmware file reader and the flashing sequence against a scripted device: the checks
// of a file, the order of the bootloader exchange, the minimum-version rule, the chunked
// sectors and raw frames of the models that need them, and cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/devices/kyvo_device_interface.h"
#include "diagnostics/devices/qfw_file.h"
#include "diagnostics/devices/reply_flags.h"
#include "qfw_builder.h"
#include "support/iso_tp_device.h"
#include "support/scripted_bus.h"

namespace kyvo::test {
namespace firmware_unit {

namespace diag = vireon::diagnostics;
namespace rf = diag::reply_flags;
using Bytes = std::vector<uint8_t>;

// Views the string's bytes as unsigned without copying. The pointer stays valid only while the
// string lives unchanged, so callers keep the image in a named variable while a QfwFile reads from
// it.
const uint8_t* Data(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(QfwFileTest, OpenChecksTheWholeFile) {
  const QfwLayout good{.product = 7, .sectors = 3};
  const std::string valid = MakeQfw(good);
  // Copies the valid image and overwrites one byte, so a case differs from a good file in exactly
  // that byte and valid itself stays intact.
  auto with = [&](size_t at, uint8_t value) {
    std::string f = valid;
    f[at] = static_cast<char>(value);
    return f;
  };
  // Built with a 20-byte description whose length byte, at offset 5, is then raised to 25. The
  // copy taken before the insert still holds 20 bytes and opens with one sector. The original
  // gains five more bytes to match its announced 25 and fails the size check, so the reader skips
  // at most 20 bytes here.
  std::string longDescription = MakeQfw({.product = 7, .sectors = 1, .descriptionLength = 20});
  longDescription[5] = 25;
  std::string exactDescription25 = longDescription;
  longDescription.insert(QfwHeaderSize({.descriptionLength = 20}), "ddddd");
  // The size check comes before the product check and goes by the expected product: a file of
  // product 28 opened for product 7 gives -201, not -202. The sector count is already set when the
  // product or a sector header is refused, hence 3 in those rows, while a bad header or size
  // leaves it at 0. Ten bytes, the six fixed ones and a four-byte description, make a valid file
  // without sectors.
  const struct {
    const char* name;
    std::string file;
    int expectedProduct;
    int status;
    const char* text;
    uint32_t sectors;
  } cases[] = {
      {"valid", valid, 7, 0, "", 3},
      {"header only", valid.substr(0, 6 + 4), 7, 0, "", 0},
      {"five bytes", valid.substr(0, 5), 7, -200, "Invalid QFW File : Bad Header.", 0},
      {"bad magic", with(0, 0x55), 7, -200, "Invalid QFW File : Bad Header.", 0},
      {"description 25 skips 20 only", longDescription, 7, -201, "Invalid QFW File : File Size is invalid.", 0},
      {"description 25 with 20 bytes given", exactDescription25, 7, 0, "", 1},
      {"description past the end", valid.substr(0, 8), 7, -201, "Invalid QFW File : File Size is invalid.", 0},
      {"one byte short", valid.substr(0, valid.size() - 1), 7, -201, "Invalid QFW File : File Size is invalid.", 0},
      {"sectors of product 28 for another device", MakeQfw({.product = 28, .sectors = 1}), 7, -201,
       "Invalid QFW File : File Size is invalid.", 0},
      {"product 28", MakeQfw({.product = 28, .sectors = 2}), 28, 0, "", 2},
      {"wrong product", valid, 8, -202, "Selected QFW is for the wrong product.", 3},
      {"bad sector magic", with(QfwSectorOffset(good, 2), 0xAB), 7, -204, "Invalid QFW File : Bad Sector Header.", 3},
      {"bad sector size", with(QfwSectorOffset(good, 1) + 6, 0x07), 7, -205,
       "Invalid QFW File : Bad Size in Sector Header.", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diag::QfwFile file;
    file.Open(Data(c.file), c.file.size(), c.expectedProduct);
    EXPECT_EQ(file.GetStatus(), c.status);
    EXPECT_EQ(file.GetErrorText(), c.text);
    EXPECT_EQ(file.GetSectorCount(), c.sectors);
  }
  // A null pointer with a nonzero length is reported as a bad header.
  diag::QfwFile none;
  none.Open(nullptr, 100, 7);
  EXPECT_EQ(none.GetStatus(), -200);
}

TEST(QfwFileTest, SectorsAreHandedOutInOrderWithTheirPercent) {
  const QfwLayout layout{.product = 2, .version = 0x0304, .sectors = 4};
  const std::string f = MakeQfw(layout);
  diag::QfwFile file;
  file.Open(Data(f), f.size(), 2);
  ASSERT_EQ(file.GetStatus(), 0);
  EXPECT_EQ(file.GetAppVersion(), 0x0304);
  EXPECT_EQ(file.GetReservedByte(), 0x5A);
  EXPECT_EQ(file.GetSectorDataSize(), 1536u);
  std::vector<uint32_t> percents;
  diag::QfwFile::Sector s = file.FirstSector();
  // FirstSector rewinds and NextSector advances, so after the fourth pass s holds the end marker
  // that the checks below the loop look at. The percent counts the sectors before the current one:
  // with four sectors, the third is handed out at 2 * 100 / 4 = 50.
  for (uint32_t i = 0; i < 4; ++i, s = file.NextSector()) {
    EXPECT_EQ(s.address, static_cast<int32_t>(QfwSectorAddress(layout, i)));
    ASSERT_NE(s.data, nullptr);
    // The sector data is a pointer into the caller's buffer, nine bytes after the sector's start,
    // not a copy. The buffer therefore has to outlive every use of the sector.
    EXPECT_EQ(s.data, Data(f) + QfwSectorOffset(layout, i) + 9);
    percents.push_back(file.GetPercentDone());
  }
  EXPECT_EQ(percents, (std::vector<uint32_t>{0, 25, 50, 75}));
  // Running off the end is reported in three ways at once: address -1, null data and status -203,
  // while the percent reaches 100.
  EXPECT_EQ(s.address, -1);
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(file.GetStatus(), -203);
  EXPECT_EQ(file.GetErrorText(), "Invalid QFW Operation : No Sectors available.");
  EXPECT_EQ(file.GetPercentDone(), 100u);

  // The same object is opened again, which has to clear the -203 left by the loop above. A file
  // without sectors opens with status 0, and the error appears when its first sector is asked for.
  const std::string empty = f.substr(0, QfwHeaderSize(layout));
  file.Open(Data(empty), empty.size(), 2);
  EXPECT_EQ(file.GetStatus(), 0);
  EXPECT_EQ(file.FirstSector().address, -1);
  EXPECT_EQ(file.GetStatus(), -203);
}

// A scripted device on a bus that the back end's worker does not see (so no dynamic-id
// server): requests to its key, replies from the key's API index 1.
constexpr uint32_t kFwKey = 0x0204F405;

class FwBus : public ScriptedBus {
 public:
  std::vector<std::string> GetCANbusList() override { return {}; }
};

using FwScript = std::function<std::optional<Bytes>(const Bytes& message)>;

// Joins the back end to a device played by script_. A test adds a device record, sets script_,
// calls Update, then inspects whole messages in iso_.messages or single frames in bus_.sent.
class FirmwareUpdateTest : public ::testing::Test {
 protected:

  // Frames sent on the bus go to iso_, which passes complete messages to script_ and delivers the
  // answers under kFwKey | 0x40, here 0x0204F445. The lambda looks script_ up at each call, so a
  // test can replace it between updates, but it must be set before a message arrives because
  // calling an empty std::function throws.
  FirmwareUpdateTest()
      : iso_(kFwKey, kFwKey | 0x40, [this](uint32_t id, const Bytes& d) { bus_.Deliver(MakeFrame(id, d)); },
             [this](const Bytes& m) { return script_(m); }) {
    bus_.responder = [this](const SentFrame& f) { iso_.OnFrame(f.arbId, f.data); };
  }

  // Puts the record straight into the device list, under the list's lock, in place of a discovery.
  // The result is a copy, so a test can alter its descriptor without touching the record.
  diag::DeviceDescriptor AddDevice(const char* model, uint32_t flags, const char* date = "Dec 1, 2026") {
    std::lock_guard<std::recursive_mutex> lock(backEnd_->DeviceListMutex());
    diag::DeviceRecord* record = backEnd_->FindOrCreateDeviceRecord("can0", kFwKey, kFwKey);
    // Firmware files are checked against this code: product 5 is accepted for this device and
    // product 6 gives -202.
    record->productCode = 5;
    diag::DeviceDescriptor& d = record->descriptor;
    d.replyFlags = rf::kInformation | rf::kStatus | flags;
    diag::CopyText(d.modelName, model);
    diag::CopyText(d.manufactureDate, date);
    // Runs after the model name is filled in and before the copy is returned, because the tests
    // build their expected error texts from the copy's displayName.
    diag::SetDisplayName(*record);
    return d;
  }
  int32_t Update(const diag::DeviceDescriptor& d, const std::string& file) {
    return backEnd_->UpdateFirmware(d, Data(file), file.size(), text_, cancel_);
  }
  // The first byte of every message the device received, in order.
  std::vector<uint8_t> Codes() const {
    std::vector<uint8_t> out;
    for (const Bytes& m : iso_.messages) out.push_back(m.empty() ? 0 : m[0]);
    return out;
  }
  // Counts complete messages, so one that was spread over several frames counts once.
  size_t Count(uint8_t code) const { return std::ranges::count(Codes(), code); }
  // Index in the bus's frames of the first single frame that carries this message code.
  size_t FirstFrameOf(uint8_t code) const {
    // In ISO-TP a first byte below 0x10 marks a single frame with its length in the low four bits,
    // so the message code is the second byte. The result is bus_.sent.size() when no frame
    // matches.
    for (size_t i = 0; i < bus_.sent.size(); ++i) {
      const SentFrame& f = bus_.sent[i];
      if (f.arbId == kFwKey && f.data.size() >= 2 && f.data[0] < 0x10 && f.data[1] == code) return i;
    }
    return bus_.sent.size();
  }

  // Declared before backEnd_, so the bus is constructed first and destroyed after the back end.
  FwBus bus_;
  std::unique_ptr<diag::KyvoDeviceInterface> backEnd_ = std::make_unique<diag::KyvoDeviceInterface>();
  vireon::threading::ManualEvent cancel_;
  std::string text_;
  FwScript script_;
  IsoTpDevice iso_;
};

// A device in its bootloader: not restarted on entry, application state and minimum version
// as given.
FwScript BootloaderDevice(Bytes versionAnswer, Bytes validateAnswer) {
  // The first 0xB5 gets the version answer and each later one the validation answer. The counter
  // lives in the returned function, so every update needs a fresh one. A positive answer is the
  // request's code plus 0x40, such as 0xB9 to 0xF9; an unlisted code gets 0x7F followed by that
  // code.
  return [versionAnswer, validateAnswer, queries = 0](const Bytes& m) mutable -> std::optional<Bytes> {
    switch (m.at(0)) {
      case 0xB9: return Bytes{0xF9};
      case 0xBB: return Bytes{0xFB, 0x00};
      case 0xB5: return ++queries == 1 ? versionAnswer : validateAnswer;
      case 0xB7: return Bytes{0xF7};
      case 0xB1: return Bytes{0xF1};
      case 0xB8: return Bytes{0xF8};
      default: return Bytes{0x7F, m[0], 0x11};
    }
  };
}

// In the version answer, byte 1 tells whether a valid application is present and bytes 2 and 3 are
// the minimum, high byte first: 0x02, 0x00 is 0x0200, so file version 0x0105 is refused. Version
// 0xFFFF is refused whenever a minimum is reported, even 0, but passes when the answer stops after
// byte 1. A refused device gets 0xB8 only if it still has a valid application.
TEST_F(FirmwareUpdateTest, TheMinimumVersionRule) {
  const struct {
    const char* name;
    Bytes versionAnswer;
    uint16_t fileVersion;
    int status;
    bool erased;
    bool sentBackToApplication;
  } cases[] = {
      {"below the minimum, valid application kept", {0xF5, 0x01, 0x02, 0x00}, 0x0105, -112, false, true},
      {"0xFFFF against a minimum of 0", {0xF5, 0x01, 0x00, 0x00}, 0xFFFF, -112, false, true},
      {"below the minimum, no valid application", {0xF5, 0x00, 0x01, 0x02}, 0x0101, -112, false, false},
      {"at the minimum", {0xF5, 0x01, 0x01, 0x02}, 0x0102, -107, true, false},
      {"no minimum reported: even 0xFFFF", {0xF5, 0x01}, 0xFFFF, -107, true, false},
  };
  const diag::DeviceDescriptor d = AddDevice("Ferrik Q", 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages accumulate over updates, so without this the counts below would include the earlier
    // cases.
    iso_.messages.clear();
    // The validation is refused, so the cases that pass the rule end there (-107).
    script_ = BootloaderDevice(c.versionAnswer, Bytes{0xF5, 0x00});
    EXPECT_EQ(Update(d, MakeQfw({.product = 5, .version = c.fileVersion, .sectors = 1})), c.status);
    // A refused file must cause neither the erase (0xB7) nor the validation request (0xB1), which
    // leaves the application on the device as it was.
    EXPECT_EQ(Count(0xB7) == 1, c.erased);
    EXPECT_EQ(Count(0xB1), c.erased ? 1u : 0u);
    EXPECT_EQ(Count(0xB8), c.sentBackToApplication ? 1u : 0u);
    EXPECT_EQ(text_, std::string(d.displayName) + (c.status == -112 ? " : AppTooOld" : " : CouldNotValidate"));
  }
}

TEST_F(FirmwareUpdateTest, ARunningDeviceThatDoesNotComeBackIsNotErased) {
  const diag::DeviceDescriptor d = AddDevice("Ferrik Q", rf::kApplicationRunning);
  script_ = [](const Bytes& m) -> std::optional<Bytes> {
    if (m.at(0) == 0xBB) return Bytes{0xFB, 0x01};
    if (m[0] == 0xB9) return Bytes{0xF9};
    return Bytes{0x7F, m[0], 0x11};
  };
  EXPECT_EQ(Update(d, MakeQfw({.product = 5, .sectors = 2})), -301);
  EXPECT_EQ(text_, std::string(d.displayName) + " : DidNotGetDhcp");
  // The exact list shows that the sequence ends after 0xB9: no second 0xBB, no version query and
  // no erase.
  EXPECT_EQ(Codes(), (std::vector<uint8_t>{0xBB, 0xB9}));
  // Both start at values the checks reject, so the call has to write each of them.
  int32_t percent = -1;
  bool busy = true;
  backEnd_->GetFirmwareUpdateProgress(percent, busy);
  EXPECT_FALSE(busy);
  EXPECT_EQ(percent, 0);
}

TEST_F(FirmwareUpdateTest, AFileForAnotherProductSendsNothing) {
  const diag::DeviceDescriptor d = AddDevice("Ferrik Q", 0);
  script_ = BootloaderDevice({0xF5, 0x01}, {0xF5, 0x01});
  EXPECT_EQ(Update(d, MakeQfw({.product = 6, .sectors = 1})), -202);
  EXPECT_EQ(text_, std::string(d.displayName) + " : InvalidQfwWrongProduct");
  // The product is compared before any bus traffic, so a wrong file does not even take the device
  // out of its application.
  EXPECT_TRUE(bus_.sent.empty());
  // With one bit of the key flipped no device record matches, which gives -101 although the file
  // suits the product.
  diag::DeviceDescriptor gone = d;
  gone.key ^= 1;
  EXPECT_EQ(Update(gone, MakeQfw({.product = 5, .sectors = 1})), -101);
}

// A quiet-mode device reached through another one: raw bootloader frames before the erase,
// sectors in chunks, and after a cancel between sectors still the raw end frames.
TEST_F(FirmwareUpdateTest, ACancelBetweenChunkedSectorsStillSendsTheQuietEndFrames) {
  const diag::DeviceDescriptor d =
      AddDevice("Ostrel 2", rf::kApplicationRunning | rf::kReachedThroughOther, "Sept 26, 2022");
  Bytes sectorEnd;
  // The device reports a running application until 0xB9 has arrived and its bootloader afterwards,
  // which lets the update go on to the erase.
  script_ = [&, entered = false](const Bytes& m) mutable -> std::optional<Bytes> {
    switch (m.at(0)) {
      case 0xB9: entered = true; return Bytes{0xF9};
      case 0xBB: return Bytes{0xFB, static_cast<uint8_t>(entered ? 0 : 1)};
      case 0xB5: return Bytes{0xF5, 0x01, 0x00, 0x00};
      case 0xB7: return Bytes{0xF7};
      case 0xCC: return Bytes{0x0C};
      case 0xCD:
        sectorEnd = m;
        // Signalled while the first sector's end is being answered, so that sector completes and
        // the update stops before the second: one 0xCD out of three sectors, then -800.
        cancel_.Signal();  // during the sectors
        return Bytes{0x0D};
      default: return Bytes{0x7F, m[0], 0x11};
    }
  };
  const QfwLayout layout{.product = 5, .sectors = 3};
  EXPECT_EQ(Update(d, MakeQfw(layout)), -800);
  EXPECT_EQ(text_, std::string(d.displayName) + " : AppIsTerminating");

  // One sector in chunks of at most 110 bytes with their offsets, then its end with the address.
  std::vector<uint32_t> offsets, sizes;
  // Bytes 1 and 2 of a chunk hold its offset, high byte first, and byte 4 its data length,
  // followed by the data. The second chunk has offset 110, sent as 0x00, 0x6E.
  for (const Bytes& m : iso_.messages) {
    if (m[0] != 0xCC) continue;
    offsets.push_back(static_cast<uint32_t>(m.at(1)) << 8 | m.at(2));
    sizes.push_back(m.at(4));
    EXPECT_EQ(m.size(), 5u + m[4]);
  }
  // 1536 bytes make 13 full chunks of 110, which is 1430 bytes, and a last one of 106.
  ASSERT_EQ(offsets.size(), 14u);
  for (size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], 110u * i);
  EXPECT_EQ(sizes.back(), 1536u - 13u * 110u);
  const uint32_t address = QfwSectorAddress(layout, 0);
  EXPECT_EQ(sectorEnd, (Bytes{0xCD, static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                              static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)}));
  EXPECT_EQ(Count(0xCD), 1u);
  EXPECT_EQ(Count(0xB1), 0u);

  // Raw frames: five of each bootloader id before the erase, five run frames at the end.
  std::vector<uint32_t> raw;
  size_t lastEnter = 0;
  for (size_t i = 0; i < bus_.sent.size(); ++i) {
    const SentFrame& f = bus_.sent[i];
    // Clearing the low six bits leaves 0x0204F400 for frames addressed to the device itself; those
    // carry ISO-TP and are skipped. Raw ids such as 0x0204F93F give 0x0204F900 and are kept.
    if ((f.arbId & 0xFFFFFFC0u) == (kFwKey & 0xFFFFFFC0u)) continue;
    raw.push_back(f.arbId);
    // Keeps the bus position of the last raw bootloader frame, one message byte padded with 0xAB.
    if (f.data == Bytes{0x01, 0xB9, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}) lastEnter = i;
    if (f.arbId == 0x0004F93Fu) {
      EXPECT_EQ(f.data, (Bytes{0x01, 0xB8, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
    }
  }
  // The whole list is compared, so the order of the ids, five frames of each and the absence of
  // other raw frames are checked together: 25 frames, the run frames last.
  std::vector<uint32_t> expected;
  for (const uint32_t id : {0x0104F93Fu, 0x0204F93Fu, 0x1504F93Fu, 0x1604F93Fu, 0x0004F93Fu}) {
    expected.insert(expected.end(), 5, id);
  }
  EXPECT_EQ(raw, expected);
  // Both values are positions in bus_.sent, so this compares raw frames with ISO-TP traffic: the
  // last bootloader frame must go out before the erase request.
  EXPECT_LT(lastEnter, FirstFrameOf(0xB7));
}

}  // namespace firmware_unit
}  // namespace kyvo::test
