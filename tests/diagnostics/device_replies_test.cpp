// The back end's reply store and the texts it derives from device replies, the reply wait
// and the record store.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "back_end_fixture.h"
#include "diagnostics/devices/dev_iso_task.h"
#include "diagnostics/devices/reply_flags.h"

namespace kyvo::test {
namespace {

using namespace vireon::diagnostics;
namespace rf = reply_flags;
using vireon::StatusCode;

// The low six bits hold the device id and the six bits above bit 10 the class: 0xF403 >> 10 is 61
// and 0xF403 & 0x3F is 3.
constexpr uint32_t kKey = 0x0204F403;      // Ferrik Q type 2, id 3, class 61
// The key with bit 0x40 set. The id bits stay 3, so replies sent here land in the record that kKey
// names.
constexpr uint32_t kReplyId = 0x0204F443;  // its replies under its own key

struct Info {
  uint8_t major = 26, minor = 1, bootMajor = 1, bootMinor = 2;
  uint8_t day = 14, month = 12;
  uint16_t year = 2026;
  uint8_t format = 4, build = 0, revision = 0x80, product = 0;
  const char* model = "Ferrik Q";
};

// Bytes not assigned here stay zero. The model text relies on that for its terminator, so a model
// longer than 63 characters would run into byte 97.
std::vector<uint8_t> InformationReply(const Info& i) {
  std::vector<uint8_t> m(98, 0);
  m[0] = 0xF0;
  m[1] = i.major;
  m[2] = i.minor;
  m[3] = i.bootMajor;
  m[4] = i.bootMinor;
  // Ascending values make the byte order visible: the expected serial text starts with byte 32
  // (A7) and ends with byte 5 (10).
  for (int b = 0; b < 8; ++b) m[5 + b] = static_cast<uint8_t>(0x10 + b);   // serial, low half
  for (int b = 0; b < 8; ++b) m[25 + b] = static_cast<uint8_t>(0xA0 + b);  // serial, high half
  m[13] = i.day;
  m[14] = i.month;
  m[15] = static_cast<uint8_t>(i.year);
  // The year goes low byte first: 2026 is 0x07EA, so byte 15 is 0xEA and byte 16 is 0x07.
  m[16] = static_cast<uint8_t>(i.year >> 8);
  m[17] = 1;
  m[19] = i.product;
  m[20] = i.format;
  m[23] = i.build;
  m[24] = i.revision;
  std::memcpy(&m[33], i.model, std::strlen(i.model));
  // 200 lies above 127, so reading this byte as signed would give -56 and fail the compliancy
  // check.
  m[97] = 200;
  return m;
}

// Feeds byte vectors straight into the reply store, with no bus traffic, and reads the results
// back from the one record for kKey.
class ReplyStoreTest : public BackEndTest {
 protected:
  DeviceRecord* Record() { return backEnd_->FindOrCreateDeviceRecord("can0", kKey, 0); }
  void Reply(const std::vector<uint8_t>& bytes, uint32_t id = kReplyId) {
    backEnd_->ReplyStore("can0", id, bytes.data(), bytes.size());
  }
};

TEST_F(ReplyStoreTest, InformationReplyTexts) {
  struct Row {
    const char* what;
    Info info;
    const char* firmware;
    const char* date;
    const char* bootloader;
  };
  // The change must take its Info by reference, as the rows do; a lambda taking a copy would leave
  // the defaults in place.
  auto info = [](auto change) {
    Info i;
    change(i);
    return i;
  };
  // The bus has no dynamic-id server here, so every version says it has no dynamic id.
  const Row rows[] = {
      {"generation 6", Info{}, "26.1.0.0 (no dynId support) (Vireon 6)", "Dec 14, 2026", "1.2"},
      {"the fixed date", info([](Info& i) { i.month = 26, i.day = 1, i.year = 2022; }),
       "26.1.0.0 (no dynId support) (Vireon 6)", "Jan 26, 2022", "1.2"},
      {"no firmware, debug build",
       info([](Info& i) { i.major = i.minor = i.bootMajor = 255, i.format = 0; }),
       "255.255 (Debug Build) (no dynId support)", "Dec 14, 2026", "255.2"},
      {"no firmware", info([](Info& i) { i.major = i.minor = 255, i.format = 0; }),
       "255.255 (No firmware) (no dynId support)", "Dec 14, 2026", "1.2"},
      {"two parts, generation 5, beta, old bootloader",
       info([](Info& i) { i.major = 20, i.minor = 3, i.format = 0, i.revision = 0, i.month = 7, i.day = 4,
                          i.year = 2014, i.bootMajor = 2, i.bootMinor = 1; }),
       "20.3 (no dynId support) (Vireon 5)", "July 4, 2014 (Beta)", "2.1 (no support for dynIds)"},
      {"nova, month out of range", info([](Info& i) { i.major = 23, i.minor = 9, i.build = 4, i.month = 13, i.day = 5,
                                                      i.year = 2020; }),
       "23.9.4.0 (no dynId support) (Vireon Nova)", "2020/13/5", "1.2"},
  };
  // Every row writes to the same record, so a text left over from the row before would show up as
  // a mismatch.
  for (const Row& row : rows) {
    DeviceRecord* r = Record();
    Reply(InformationReply(row.info));
    // With major and minor both 255 the bootloader's major number decides the wording: 255 gives
    // "Debug Build", 1 gives "No firmware".
    EXPECT_STREQ(r->descriptor.firmwareVersion, row.firmware) << row.what;
    // Month 26 with day 1 in 2022 is read with the two swapped, as Jan 26. Month 13 with day 5 in
    // 2020 is not, and comes out as plain numbers, 2020/13/5.
    EXPECT_STREQ(r->descriptor.manufactureDate, row.date) << row.what;
    EXPECT_STREQ(r->descriptor.bootloaderRev, row.bootloader) << row.what;
  }
  // No row changes the fields checked from here on, so looking once after the last reply is
  // enough.
  const DeviceDescriptor& d = Record()->descriptor;
  EXPECT_STREQ(d.serialNumber, "A7A6A5A4A3A2A1A01716151413121110");
  EXPECT_STREQ(d.modelName, "Ferrik Q");
  EXPECT_STREQ(d.displayName, "Ferrik Q (Device ID 3)");
  EXPECT_STREQ(d.vendor, "Kyvo");
  EXPECT_STREQ(d.hardwareRev, "1.0");
  EXPECT_EQ(d.compliancy, 200);
  EXPECT_NE(d.replyFlags & rf::kInformation, 0u);
}

// With an empty model, byte 33 is zero and the name comes from the product code. Code 9 has a name
// of its own, while 77 falls back to the number. The second reply must replace the name derived
// from the first.
TEST_F(ReplyStoreTest, ModelWordAndDisplayNameFromTheProductCode) {
  Info i;
  i.model = "";
  i.product = 9;
  DeviceRecord* r = Record();
  Reply(InformationReply(i));
  EXPECT_STREQ(r->descriptor.modelName, "Ferrik B");
  EXPECT_STREQ(r->descriptor.displayName, "Ferrik B (Device ID 3)");
  i.product = 77;
  Reply(InformationReply(i));
  EXPECT_STREQ(r->descriptor.modelName, "Model:77");
  EXPECT_STREQ(r->descriptor.displayName, "Model:77 (Device ID 3)");
}

// All these replies go to one record, so their order matters: each check of a flag or value builds
// on what the earlier replies left behind.
TEST_F(ReplyStoreTest, HostileAndShortReplies) {
  DeviceRecord* r = Record();
  DeviceDescriptor& d = r->descriptor;

  // A name whose length field reaches past the message keeps only the bytes it has.
  Reply({0x08, 0x00, 200, 'a', 'b', 'c'});
  // The third byte claims 200 characters, but only three follow it in the six-byte message.
  EXPECT_STREQ(r->nameText, "abc");
  EXPECT_NE(d.replyFlags & rf::kNameText, 0u);

  // A configuration block longer than the array is cut and not reported as received.
  std::vector<uint8_t> longBlock(5000, 0x5A);
  longBlock[0] = 0x03;
  Reply(longBlock);
  EXPECT_EQ(r->configBlock->length, 4096u);
  EXPECT_EQ(d.replyFlags & rf::kConfigData, 0u);
  Reply({0x05, 0x02, 19, 0, 0, 0});
  // Six bytes less the first two leave four, which must replace the 4096 kept from the cut block.
  EXPECT_EQ(r->configBlock->length, 4u);
  EXPECT_NE(d.replyFlags & rf::kConfigData, 0u);

  // Status with capabilities, then a two-byte status that clears them.
  Reply({0xFB, 0x01, 0x01 | 0x40 | 0x80, 0x03});
  EXPECT_EQ(d.supportsConfigs, 1);
  EXPECT_EQ(d.usesDefinitionsSchema, 1);
  EXPECT_EQ(d.supportsControlV2, 1);
  EXPECT_EQ(d.supportsDecoratedSelfTest, 1);
  EXPECT_NE(d.replyFlags & rf::kSimulated, 0u);
  EXPECT_NE(d.replyFlags & rf::kApplicationRunning, 0u);
  Reply({0xFB, 0x00});
  // All four were 1 after the longer status, so a sum of 0 shows that missing capability bytes
  // count as unsupported instead of keeping old values.
  EXPECT_EQ(d.supportsConfigs + d.usesDefinitionsSchema + d.supportsControlV2 + d.supportsDecoratedSelfTest, 0);

  // A negative reply is remembered; any other unexpected reply clears it.
  Reply({0x7F, 0xC5, 0x13});
  // In a negative reply, 0x7F is followed by the rejected service and then the reason, so the code
  // kept is the third byte, 0x13.
  EXPECT_EQ(d.negativeSeen, 1);
  EXPECT_EQ(d.negativeCode, 0x13);
  Reply({0x55});
  EXPECT_EQ(d.negativeSeen, 0);
}

// The two ids differ only in bits 16 to 23, 0x04 against 0x05. The record's key is the reply id
// without bit 0x40: 0x0304F445 becomes 0x0304F405.
TEST_F(ReplyStoreTest, PresenceMakesRecordsOnlyForTheMaker) {
  const uint8_t presence[] = {0x7E, 0x00};
  backEnd_->ReplyStore("can0", 0x0304F445, presence, 2);
  backEnd_->ReplyStore("can0", 0x0305F445, presence, 2);  // another manufacturer
  std::lock_guard<std::recursive_mutex> lock(backEnd_->DeviceListMutex());
  EXPECT_NE(FindDeviceRecord(backEnd_->Store(), "can0", 0x0304F405), nullptr);
  EXPECT_EQ(backEnd_->Store().deviceMaps["can0"].size(), 1u);
}

TEST(ClassifyReplyId, OnlyReplyClassesOfTheMaker) {
  struct Row {
    uint32_t id;
    bool reply;
    bool dynamic;
  };
  // Classes 60 and 62 (0xF040, 0xF940) mark a dynamic address, 61 and 63 (0xF440, 0xFC43) do not.
  // The class alone is not enough: 0xF840 is also class 62 and 0xF000 class 60, yet neither is a
  // reply.
  const Row rows[] = {{0x0204F040, true, true},  {0x0204F940, true, true},   {0x0204F440, true, false},
                      {0x0204FC43, true, false}, {0x0204F840, false, false}, {0x0205F040, false, false},
                      {0x0204F000, false, false}};
  for (const Row& row : rows) {
    const ReplyIdClass c = ClassifyReplyId(row.id);
    EXPECT_EQ(c.isReply, row.reply) << std::hex << row.id;
    EXPECT_EQ(c.senderUsesDynamicAddress, row.dynamic) << std::hex << row.id;
  }
}

TEST_F(ReplyStoreTest, ListCopyTakesAnsweringDevicesOnly) {
  DeviceRecord* listed = backEnd_->FindOrCreateDeviceRecord("can0", 0x0204F401, 0);
  DeviceRecord* noStatus = backEnd_->FindOrCreateDeviceRecord("can0", 0x0204F402, 0);
  DeviceRecord* stale = backEnd_->FindOrCreateDeviceRecord("can1", 0x0204F401, 0);
  EXPECT_EQ(listed->serial, 1u);
  // Serials count across buses: this is the third record made, though the first on can1.
  EXPECT_EQ(stale->serial, 3u);
  listed->descriptor.replyFlags = rf::kInformation | rf::kStatus;
  noStatus->descriptor.replyFlags = rf::kInformation;
  stale->descriptor.replyFlags = rf::kInformation | rf::kStatus;
  // This record has both flags, so only the text in its firmware version can keep it out of the
  // copy.
  std::strcpy(stale->descriptor.firmwareVersion, "26.1 (Device is not responding, this is stale)");
  std::vector<DeviceDescriptor> out;
  backEnd_->SetVersionFileDirectory("/nonexistent-kyvo-dir/");
  EXPECT_EQ(backEnd_->CopyDeviceList(out), 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key, 0x0204F401u);

  EXPECT_EQ(backEnd_->FindAttachedRecord("can0", 0x0204F401), nullptr);  // a class-61 key
  // The class-63 key 0x0204FC01 finds the record stored under the class-61 key 0x0204F401; the id,
  // 1, is the same in both.
  EXPECT_EQ(backEnd_->FindAttachedRecord("can0", 0x0204FC01), listed);
  std::lock_guard<std::recursive_mutex> lock(backEnd_->DeviceListMutex());
  EXPECT_EQ(FindDeviceRecord(backEnd_->Store(), "never-seen", 1), nullptr);
  // Looking up an unknown bus leaves an empty map for it, so even a lookup changes the store and
  // needs the lock.
  EXPECT_EQ(backEnd_->Store().deviceMaps.count("never-seen"), 1u);
}

TEST_F(ReplyStoreTest, WaitsLastAtLeast100MsAndCountOnlyRepliesDuringTheWait) {
  DeviceRecord* r = Record();
  DevIsoTask task(backEnd_->MakeTask(KyvoDeviceInterface::kServicePeriodUs), r);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(task.WaitForIsoResp(rf::kStatus, 20, false), StatusCode::DeviceDidNotRespondToDiagReq);
  // The wait asked for 20 ms, so reaching 100 ms shows the minimum at work.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  r->descriptor.replyFlags |= rf::kStatus;  // set before the wait: does not count
  EXPECT_EQ(task.WaitForIsoResp(rf::kStatus, 20, false), StatusCode::DeviceDidNotRespondToDiagReq);
  // An empty mask names no reply to wait for, so the call succeeds where the same wait for a
  // status times out.
  EXPECT_EQ(task.WaitForIsoResp(0, 20, false), StatusCode::OK);

  DevIsoTask none(backEnd_->MakeTask(KyvoDeviceInterface::kServicePeriodUs), nullptr);
  // A task without a record reports that as its own status, distinct from a device that stays
  // silent.
  EXPECT_EQ(none.SendByte(0xBB, rf::kStatus, 20, false), StatusCode::DeviceIsNull);
}

}  // namespace
}  // namespace kyvo::test
