// The scan of the USB device tree: which devices become adapter records, and what the
// records hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "adapter_fixture.h"
#include "platform/can/havrel/havrel_adapter_list.h"

namespace kyvo::vireon::platform::can::test {
namespace {

TEST(HavrelAdapterList, MissingTreeFailsAndKeepsTheRecords) {
  UsbTree usb;
  usb.Plug("1-1", std::string("A-") + kId1 + "-robot1");
  HavrelAdapterList list(usb.root());
  ASSERT_EQ(list.Scan(), 0);
  ASSERT_EQ(list.Snapshot().size(), 1u);

  // A second list gets a root that does not exist. The first list has just scanned the real root
  // with success, so the path is the only difference; the failed scan returns -1 and adds no
  // record.
  HavrelAdapterList missing(usb.root() + "/nowhere");
  EXPECT_EQ(missing.Scan(), -1);
  EXPECT_TRUE(missing.Snapshot().empty());
}

// One device and the record expected from it. The members from vendor on have defaults, so a row
// may stop after its last difference, but it must spell out everything before that, in this order.
// The expected texts are compared only when listed is true.
struct DeviceCase {
  const char* what;
  std::string serial;
  std::string bcdDevice;
  std::string vendor = HavrelAdapterList::kVendorId;
  std::string product = HavrelAdapterList::kProductId;
  bool listed = true;
  const char* mode = "Application";
  const char* uniqueId = kId1;
  const char* devName = "robot1";
  // Belongs to release 0230: the first two digits stay together and the other two stand alone, as
  // 1234 gives 12.3.4.
  const char* version = "02.3.0";
};

// Every case has its own tree and list, so the scan must give exactly one record or none, and no
// device is seen by another case.
TEST(HavrelAdapterList, OneDeviceAtATime) {
  const std::string id = kId1;
  // A serial holds mode, unique id and device name, parted by dashes. Extra dashes between the
  // parts are ignored, while those inside the name stay, so my-robot-1 is kept whole. A missing
  // third part drops the device, but an unknown mode letter does not: it is listed as Invalid.
  const std::vector<DeviceCase> cases = {
      {"plain adapter", "A-" + id + "-robot1", "0230"},
      {"lower-case mode letter", "a-" + id + "-robot1", "0230"},
      {"bootloader", "Boot-" + id + "-robot1", "0230", HavrelAdapterList::kVendorId, HavrelAdapterList::kProductId,
       true, "Bootloader"},
      {"unknown mode letter", "X-" + id + "-robot1", "0230", HavrelAdapterList::kVendorId,
       HavrelAdapterList::kProductId, true, "Invalid"},
      {"runs of delimiters count once", "--A---" + id + "---robot1", "0230"},
      {"device name keeps its own dashes", "A-" + id + "-my-robot-1", "0230", HavrelAdapterList::kVendorId,
       HavrelAdapterList::kProductId, true, "Application", kId1, "my-robot-1"},
      {"release digits", "A-" + id + "-robot1", "1234", HavrelAdapterList::kVendorId, HavrelAdapterList::kProductId,
       true, "Application", kId1, "robot1", "12.3.4"},
      {"only two parts", "A-" + id, "0230", HavrelAdapterList::kVendorId, HavrelAdapterList::kProductId, false},
      {"two parts and a trailing dash", "A-" + id + "-", "0230", HavrelAdapterList::kVendorId,
       HavrelAdapterList::kProductId, false},
      {"empty serial", "", "0230", HavrelAdapterList::kVendorId, HavrelAdapterList::kProductId, false},
      {"other vendor", "A-" + id + "-robot1", "0230", "1234", HavrelAdapterList::kProductId, false},
      {"other product", "A-" + id + "-robot1", "0230", HavrelAdapterList::kVendorId, "1234", false},
      {"release number too short", "A-" + id + "-robot1", "230", HavrelAdapterList::kVendorId,
       HavrelAdapterList::kProductId, false},
      {"refused release", "A-" + id + "-robot1", "2210", HavrelAdapterList::kVendorId, HavrelAdapterList::kProductId,
       false},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.what);
    UsbTree usb;
    usb.Plug("1-1", c.serial, c.bcdDevice, c.vendor, c.product);
    HavrelAdapterList list(usb.root(), [] { return 100.0; });
    // The refused release may print a message; it is captured and discarded, since its timing has
    // a test of its own.
    testing::internal::CaptureStderr();
    ASSERT_EQ(list.Scan(), 0);
    testing::internal::GetCapturedStderr();
    const std::vector<HavrelAdapterInfo> records = list.Snapshot();
    // Must stay an assertion that ends the test, because the checks below read records[0].
    ASSERT_EQ(records.size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    EXPECT_STREQ(records[0].firmwareMode, c.mode);
    EXPECT_STREQ(records[0].uniqueId, c.uniqueId);
    EXPECT_STREQ(records[0].devName, c.devName);
    EXPECT_STREQ(records[0].firmwareVersion, c.version);
    EXPECT_FALSE(records[0].firmwareTooOld);
  }
}

TEST(HavrelAdapterList, SkipsWhatIsNotAnAdapterAndKeepsScanOrderOfTheRest) {
  UsbTree usb;
  usb.Plug("1-1", std::string("A-") + kId1 + "-robot1");
  usb.Plug("1-2", std::string("A-") + kId2 + "-robot2");
  // The serial has three parts and the release is a normal one, so only the vendor and product ids
  // can exclude this device.
  usb.Plug("1-3", "A-x-y", "0230", "abcd", "ef01");
  // Repeats the unique id of robot2, so the look-up by kId2 further down also shows that this
  // device left no record in its place.
  usb.Plug("1-4", std::string("A-") + kId2 + "-robot4");
  usb.SetAttribute("1-4", "bcdDevice", nullptr);  // unreadable release number
  usb.AddStrayFile("usb1");
  HavrelAdapterList list(usb.root());
  ASSERT_EQ(list.Scan(), 0);
  const auto records = list.Snapshot();
  ASSERT_EQ(records.size(), 2u);

  ASSERT_TRUE(list.FindInfo(kId2).has_value());
  EXPECT_STREQ(list.FindInfo(kId2)->devName, "robot2");
  ASSERT_TRUE(list.FindInfoByDevName("robot1").has_value());
  EXPECT_STREQ(list.FindInfoByDevName("robot1")->uniqueId, kId1);
  // Each look-up searches its own field only: a device name is not found as a unique id, nor the
  // other way round.
  EXPECT_FALSE(list.FindInfo("robot1").has_value());
  EXPECT_FALSE(list.FindInfoByDevName(kId1).has_value());
  // "*" is the first record in scan order, by either look-up.
  EXPECT_STREQ(list.FindInfo("*")->uniqueId, records[0].uniqueId);
  // Comparing with records[0] and not with a named adapter lets the test hold whichever of the two
  // the scan meets first.
  EXPECT_STREQ(list.FindInfoByDevName("*")->uniqueId, records[0].uniqueId);
  ASSERT_TRUE(list.Find(kId1).has_value());
  EXPECT_EQ(list.Find(kId1)->devName, "robot1");
  EXPECT_EQ(list.FindByDevName("robot2")->uniqueId, kId2);

  // The second scan must replace the records, not add to them, or the unplugged adapter would
  // still be found.
  usb.Unplug("1-1");
  ASSERT_EQ(list.Scan(), 0);
  EXPECT_FALSE(list.FindInfo(kId1).has_value());
  EXPECT_FALSE(list.Find("*").has_value() && list.Find("*")->uniqueId == kId1);
}

// Texts from the device are bounded and carry no control characters: the device name is
// printed and written into log files.
TEST(HavrelAdapterList, DeviceTextsAreBoundedAndStripped) {
  UsbTree usb;
  // The literals are split because a hex escape takes in every hex digit that follows: without the
  // break, \x01 and the b of "bo" would be read as one character. The tab inside the release is
  // dropped too, which leaves 0230.
  usb.Plug("1-1", std::string("A-") + kId1 + "-ro\x01" "bo\x1b" "t\x7f" "1\r", "02\t30");
  // With 4 characters before the name, a line of 127 leaves 123 of the 300, still more than the 99
  // the record keeps, so both limits are at work.
  usb.Plug("1-2", "A-1-" + std::string(300, 'n'));
  HavrelAdapterList list(usb.root());
  ASSERT_EQ(list.Scan(), 0);

  const auto stripped = list.FindInfo(kId1);
  ASSERT_TRUE(stripped.has_value());
  EXPECT_STREQ(stripped->devName, "robot1");
  EXPECT_STREQ(stripped->firmwareVersion, "02.3.0");

  // One attribute line is at most 127 characters; the record keeps at most 99 of them.
  const auto longName = list.FindInfo("1");
  ASSERT_TRUE(longName.has_value());
  EXPECT_EQ(std::strlen(longName->devName), 99u);
  EXPECT_EQ(std::string(longName->devName), std::string(99, 'n'));
}

// The refused firmware is reported at most every 3 s, on the list's own clock.
TEST(HavrelAdapterList, RefusedFirmwareIsReportedAtMostEveryThreeSeconds) {
  UsbTree usb;
  // Release 2210 is refused and 2300 accepted. Having both in one tree shows that a refusal does
  // not keep the other adapter from being listed.
  usb.Plug("1-1", std::string("A-") + kId1 + "-oldbot", "2210");
  usb.Plug("1-2", std::string("A-") + kId2 + "-newbot", "2300");
  double now = 10.0;
  // The clock reads now by reference, so each step moves the time by assignment and the test needs
  // no sleep.
  HavrelAdapterList list(usb.root(), [&] { return now; });

  const std::string message = "[vireon] Havrel firmware too old: oldbot";
  struct Step {
    double at;
    bool reported;
  };
  // The wait counts from the last report, not from the last scan: 12.99 is 2.99 s after the first
  // report and stays silent, 13.0 is exactly 3 s and prints. That report starts the next wait, so
  // 13.5 is silent and 16.2, 3.2 s later, prints again.
  const Step steps[] = {{10.0, true}, {10.1, false}, {12.99, false}, {13.0, true}, {13.5, false}, {16.2, true}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    now = step.at;
    testing::internal::CaptureStderr();
    ASSERT_EQ(list.Scan(), 0);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find(message) != std::string::npos, step.reported) << printed;
    const auto records = list.Snapshot();
    // The refused adapter must be left out at every step, also when its message is held back.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].devName, "newbot");
  }
}

}  // namespace
}  // namespace kyvo::vireon::platform::can::test
