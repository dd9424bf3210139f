// The legacy plug-in framework through the motor controller's exported table: creation,
// routing of frames to devices, the per-device queues, wanted ids and the last error.
#include <array>
#include <cstring>

#include "plugin_fixture.h"

namespace kyvo::test {
namespace {

using simdevices::ferrikb::FerrikBPlugin;
using simdevices::legacy::SimDeviceRegistry;

TEST_F(FerrikBPluginTest, TableIsCompleteAndFixedEntriesAnswerTheirCodes) {
  // The entries have different signatures, so each is cast to void* to fit into one list for the
  // null check.
  for (auto* slot : {(void*)api.Create, (void*)api.Start, (void*)api.Update, (void*)api.Reserved,
                     (void*)api.SetPhysicsInput, (void*)api.GetPhysicsValue, (void*)api.GetLastError,
                     (void*)api.RobotFrameIn, (void*)api.DeviceFrameIn, (void*)api.GetWantedArbIds,
                     (void*)api.GetArbIdFilter}) {
    EXPECT_NE(slot, nullptr);
  }
  EXPECT_EQ(api.Reserved(), 0);
  void* h = Started(1);
  std::unordered_set<uint32_t> ids;
  // The mask starts at 7 and the set starts empty, so the checks after the call show that the
  // refused filter request writes to neither output.
  uint32_t mask = 7;
  EXPECT_EQ(api.GetArbIdFilter(h, &ids, &mask), -10005);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(mask, 7u);
}

TEST_F(FerrikBPluginTest, CreatesDevicesZeroToSixtyTwoOnce) {
  struct Case {
    int32_t id;
    // The cases run in order against one registry: 5 is created the first time and refused the
    // second. 62 is the highest number accepted, because 63 in a frame's device field addresses
    // every device.
    int32_t result;
  } const cases[] = {{0, 0}, {62, 0}, {63, 1202}, {-1, 1202}, {5, 0}, {5, 1202}};
  for (const Case& c : cases) {
    // The handle starts non-null, so a refused Create passes only if it writes null itself. A
    // Create that left the handle untouched would fail the check below.
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(api.Create(c.id, &handle), c.result) << "id " << c.id;
    EXPECT_EQ(handle == nullptr, c.result != 0) << "id " << c.id;
    if (c.result == 0) {
      EXPECT_EQ(State(handle).size, sizeof(SimDeviceState));
    }
  }
}

TEST_F(FerrikBPluginTest, UnknownHandlesAnswerDeviceNotFound) {
  int unknown = 0;
  // The handle is non-null but points to a plain int that was never registered. Each entry has to
  // find it unknown before using it as a device block, since a read of device fields would run
  // past the int.
  void* h = &unknown;
  uint32_t id = 0;
  double v = 0;
  std::vector<uint32_t> ids;
  EXPECT_EQ(api.Start(h, &id), 1200);
  EXPECT_EQ(api.Update(h, 1), 1200);
  EXPECT_EQ(api.SetPhysicsInput(h, 10, "BusVoltage", 1.0), 1200);
  EXPECT_EQ(api.GetPhysicsValue(h, 10, "BusVoltage", &v), 1200);
  EXPECT_EQ(api.GetWantedArbIds(h, &ids), 1200);
}

TEST_F(FerrikBPluginTest, RobotFramesReachTheDevicesTheyAddress) {
  void* h5 = Started(5);
  Started(6);
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    // The low six bits of the id hold the device number: 0x02040005 gives 5. The 0x0204F906
    // channel is the exception: its low bits give 6, yet device 5 receives the frame too.
    uint32_t arbId;
    size_t to5, to6;
  } const cases[] = {
      {0x0204003F, 1, 1},  // device field 63: every device
      {0x02040005, 1, 0},  // device 5 only
      {0x0204F906, 1, 1},  // the renumbered-number channel: every device
      {0x02040007, 0, 0},  // nobody
  };
  for (const Case& c : cases) {
    // Nothing drains the queues inside this loop, so each case is measured as growth from the
    // counts taken here.
    const size_t before5 = Queued(5), before6 = Queued(6);
    EXPECT_EQ(api.RobotFrameIn(c.arbId, 8, data), 0);
    EXPECT_EQ(Queued(5) - before5, c.to5) << std::hex << c.arbId;
    EXPECT_EQ(Queued(6) - before6, c.to6) << std::hex << c.arbId;
  }
  // Frames from other devices are routed by the last argument, not by the id. Both calls carry the
  // same id, whose low bits are 5, and only the one with number 5 is queued.
  EXPECT_EQ(api.DeviceFrameIn(0x15042205, 8, data, 5), 0);
  EXPECT_EQ(api.DeviceFrameIn(0x15042205, 8, data, 40), 0) << "unknown number: dropped";
  // Three robot frames from the table and one device frame make 4.
  EXPECT_EQ(Queued(5), 4u);
  // An update of 0 ms still hands the whole queue to the firmware, whose receive counter then
  // shows the same 4 frames.
  api.Update(h5, 0);
  EXPECT_EQ(Queued(5), 0u);
  EXPECT_EQ(State(h5).rx.receivedTotal, 4);
}

// Sound form: a device whose firmware does not read keeps its newest 2000 frames; each frame
// beyond that drops the oldest one and counts it, where dropping the whole queue would lose
// the newest frames too.
TEST_F(FerrikBPluginTest, AQueueThatOverflowsDropsItsOldestFramesAndCountsThem) {
  // The device is never updated, so its queue only grows. Each frame carries its own index 0 to
  // 2000, which identifies the one that was dropped.
  Started(3);
  for (uint32_t i = 0; i < 2001; ++i) {
    uint8_t data[4];
    std::memcpy(data, &i, 4);
    api.RobotFrameIn(0x02040003, 4, data);
  }
  EXPECT_EQ(Queued(3), SimDeviceRegistry::kQueueLimit);
  EXPECT_EQ(FerrikBPlugin::Registry().DroppedFrames(3), 1u);
  // The log hook runs once for the single drop, and its value equals the drop count of 1.
  EXPECT_EQ(logCalls, 1);
  EXPECT_EQ(lastLogValue, 1u);
  uint32_t id = 0, length = 0;
  uint32_t first = 0;
  ASSERT_EQ(FerrikBPlugin::ReceiveFrame(FerrikBPlugin::Registry().Find(3), &id, &length, &first, 4), 0);
  EXPECT_EQ(first, 1u) << "frame 0 was the one dropped";
}

TEST_F(FerrikBPluginTest, ReceiveCopiesWhatFitsAndReportsTheFullLength) {
  Started(4);
  // Byte i holds i + 1, so a correct copy of 8 bytes ends with the value 8 in out[7]. The two
  // spare bytes of out stay 0 unless the copy overruns.
  std::array<uint8_t, 72> big{};
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i + 1);
  api.RobotFrameIn(0x02040004, 12, big.data());
  api.RobotFrameIn(0x02040004, 72, big.data());  // cut to 64
  auto* device = FerrikBPlugin::Registry().Find(4);
  uint32_t id = 0, length = 0;
  std::array<uint8_t, 10> out{};
  ASSERT_EQ(FerrikBPlugin::ReceiveFrame(device, &id, &length, out.data(), 8), 0);
  EXPECT_EQ(id, 0x02040004u);
  EXPECT_EQ(length, 12u);
  EXPECT_EQ(out[7], 8);
  EXPECT_EQ(out[8], 0) << "nothing beyond the destination's size";
  // The second frame went in with 72 bytes but was stored with 64, so the length reported is that
  // of the stored frame, not the one sent.
  ASSERT_EQ(FerrikBPlugin::ReceiveFrame(device, &id, &length, out.data(), 8), 0);
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(FerrikBPlugin::ReceiveFrame(device, &id, &length, out.data(), 8), -1) << "empty";
  EXPECT_EQ(FerrikBPlugin::ReceiveFrame(nullptr, &id, &length, out.data(), 8), -1);
}

TEST_F(FerrikBPluginTest, WantedIdsAreTheListenIdsThatAreSet) {
  void* h = Started(8);
  // The vector starts with 99 to show that the call appends to the caller's list and does not
  // clear it.
  std::vector<uint32_t> ids{99};
  EXPECT_EQ(api.GetWantedArbIds(h, &ids), 0);
  EXPECT_EQ(ids, std::vector<uint32_t>{99}) << "a booted device listens to nothing";
  // Slots 1 and 4 are set with gaps around them: unset slots are skipped and the ids come out in
  // slot order.
  State(h).listenIds[1] = 0x02041441;
  State(h).listenIds[4] = 0x15042202;
  EXPECT_EQ(api.GetWantedArbIds(h, &ids), 0);
  EXPECT_EQ(ids, (std::vector<uint32_t>{99, 0x02041441, 0x15042202}));
}

TEST_F(FerrikBPluginTest, LastErrorIsTheWordOfTheDeviceAddressedLast) {
  void* a = Started(10);
  void* b = Started(11);
  double v = 0;
  EXPECT_EQ(Get(a, "NoSuchValue", &v), 1201);
  EXPECT_EQ(api.GetLastError(), 1201);
  EXPECT_EQ(api.Update(b, 1), 0);
  EXPECT_EQ(api.GetLastError(), 0) << "device B's word";
  // A successful update does not clear the word: device A still reports the 1201 of its failed
  // read. The successful read of BusVoltage below sets it to 0.
  EXPECT_EQ(api.Update(a, 1), 0);
  EXPECT_EQ(api.GetLastError(), 1201);
  EXPECT_EQ(Read(a, "BusVoltage"), 12.0);
  EXPECT_EQ(api.GetLastError(), 0);
}

// Sound form: a device that adopted a new number is addressed by it and keeps reading its own
// queue; routing by the number it was created with would hand it another device's frames.
TEST_F(FerrikBPluginTest, ARenumberedDeviceIsAddressedByItsNewNumber) {
  void* h = Started(12);
  SimDeviceState& s = Select(h);
  // The handshake is placed directly in the granted state with 20 claimed, so no frames are needed
  // to negotiate it. 20 is 0x14, the low bits of the frame id sent next.
  s.renumber.state = simdevices::legacy::IdHandshake::kGranted;
  s.renumber.claimedId = 20;
  const uint8_t data[8] = {};
  api.RobotFrameIn(0x02040014, 8, data);
  // The queue is still looked up by 12, the number the device was created with, even after it
  // answers to 20.
  EXPECT_EQ(Queued(12), 1u) << "the confirmed new number reaches it before it is adopted";
  // The device takes the new number in its next update, which changes all three stored numbers and
  // moves the marker to committed. That update also drains the frame queued above.
  s.renumber.commitMarker = simdevices::legacy::IdHandshake::kCommitRequested;
  api.Update(h, 1);
  EXPECT_EQ(s.deviceNumber, 20);
  EXPECT_EQ(s.txDeviceNumber, 20);
  EXPECT_EQ(s.settings.storedDeviceNumber, 20);
  EXPECT_EQ(s.renumber.commitMarker, simdevices::legacy::IdHandshake::kCommitted);
  // 0x0C is the old number 12 and 0x14 the new number 20. Only the second frame may be queued,
  // which gives the count of 1.
  api.RobotFrameIn(0x0204000C, 8, data);
  api.RobotFrameIn(0x02040014, 8, data);
  EXPECT_EQ(Queued(12), 1u) << "the old number no longer";
  api.Update(h, 1);
  EXPECT_EQ(s.deviceNumber, 20) << "a second tick changes nothing more";
  EXPECT_EQ(Queued(12), 0u);
}

}  // namespace
}  // namespace kyvo::test
