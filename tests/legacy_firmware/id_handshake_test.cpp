// The device-id handshake and identity of the legacy devices, driven millisecond by
// millisecond the way a firmware pass drives them: frames, then Step, then Timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "legacy_firmware/host_hooks.h"
#include "legacy_firmware/id_handshake.h"

namespace legacy = kyvo::simdevices::legacy;
using legacy::IdHandshake;

namespace {

// The device number is added to this base in the low bits, so device 5 announces as 0x0204F805.
constexpr uint32_t kFerrikAnnounce = 0x0204F800;

// The fixture plays both sides of the handshake. Broadcast delivers a tool's frame directly to the
// handshake, Pass lets the device act on it, and Take removes what the device queued in reply.
// Tests either walk through announce, offer, accept and grant in that order or set the state by
// hand to begin in the middle.
class IdHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::srand(31);  // repeatable tokens
    hs.Init();
    hs.deviceId = 5;  // Start sets the number after the boot, without touching the threshold
  }

  // One firmware pass with elapsed time: frames, Step, Timer.
  void Pass(int32_t ms = 1) {
    // Step comes before Timer, so an announce that Timer makes due goes out with the next pass. A
    // delayed query answer needs no extra pass, because Timer is given the queue as well.
    hs.Step(*tx, model);
    hs.Timer(ms, *tx, model);
  }
  // Passes of 1 ms until a frame is queued; the milliseconds it took, or -1.
  int PassesUntilFrame(int limit) {
    // The comparison is against the starting count, so frames already waiting do not end the
    // search. With a full queue nothing can be added, and the result is -1.
    const uint16_t before = tx->Count();
    for (int ms = 1; ms <= limit; ++ms) {
      Pass();
      if (tx->Count() != before) return ms;
    }
    return -1;
  }
  legacy::FirmwareFrame Take() {
    // A frame must be waiting; callers check the count or wait for a frame first.
    legacy::FirmwareFrame f = tx->Front();
    tx->Pop();
    return f;
  }
  void Broadcast(uint32_t message, std::vector<uint8_t> data, uint32_t type = 0x02) {
    legacy::FirmwareFrame f;
    // The identifier combines device type, manufacturer 4, message and device number 63, which
    // addresses all devices. An offer to the default type becomes 0x0204F87F.
    f.arbId = type << 24 | 4u << 16 | message | 63u;
    f.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.data.begin());
    hs.OnFrame(f, *tx, model);
  }
  // The handshake compares six token bytes and a 16-bit number with its high byte first, so a tail
  // of 10 ends in 00 0A.
  std::vector<uint8_t> TokenWith(uint16_t tail) const {
    std::vector<uint8_t> d(hs.token.begin(), hs.token.begin() + 6);
    d.push_back(static_cast<uint8_t>(tail >> 8));
    d.push_back(static_cast<uint8_t>(tail));
    return d;
  }
  // Announce, offer and grant: the device ends in the granted state.
  void GrantNumber(uint16_t number) {
    // Each step depends on the state left by the one before: the offer counts only after the
    // announce, and the grant only after the accept has been sent. Both device frames are taken
    // off the queue so that callers start with none of them left.
    ASSERT_NE(PassesUntilFrame(1000), -1);
    Take();
    Broadcast(IdHandshake::kOffer, {0, 0, 0, 0, 0, 0, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)});
    Pass();
    Take();
    Broadcast(IdHandshake::kGrant, TokenWith(number));
    ASSERT_EQ(hs.state, IdHandshake::kGranted);
  }

  IdHandshake hs;
  // The queue is held by pointer so that a test can replace it with an empty one.
  std::unique_ptr<legacy::FirmwareTransmitQueue> tx = std::make_unique<legacy::FirmwareTransmitQueue>();
  legacy::LegacyModel model = legacy::LegacyModel::FerrikB;
};

TEST_F(IdHandshakeTest, UnansweredDeviceAnnouncesAfterThreeHundredMsThenEveryFewHundred) {
  EXPECT_EQ(hs.threshold, 300);
  // tickCount must exceed 300: the announce goes out on the pass after the 301st millisecond.
  EXPECT_EQ(PassesUntilFrame(1000), 302);
  legacy::FirmwareFrame announce = Take();
  EXPECT_EQ(announce.arbId, kFerrikAnnounce + 5);
  EXPECT_EQ(announce.length, 8);
  EXPECT_EQ(announce.data[6], 0);
  EXPECT_EQ(announce.data[7], 0);
  std::vector<std::vector<uint8_t>> tokens{{announce.data.begin(), announce.data.begin() + 6}};
  for (int i = 0; i < 5; ++i) {
    // Each new wait is drawn from 100 to 355 ms. Two more are added: one to exceed the threshold
    // and one pass to send, just as 300 gave 302.
    const int gap = PassesUntilFrame(1000);
    EXPECT_GE(gap, 100 + 2) << i;
    EXPECT_LE(gap, 355 + 2) << i;
    const auto again = Take();
    EXPECT_EQ(again.arbId, kFerrikAnnounce + 5);
    tokens.emplace_back(again.data.begin(), again.data.begin() + 6);
    EXPECT_NE(tokens.back(), tokens[tokens.size() - 2]) << "a fresh token each time";
  }
}

TEST_F(IdHandshakeTest, ResetFrameRestartsWithTheDeviceNumberDelay) {
  // Fifty passes stay short of the first announce but give the uptime a value that a restart could
  // visibly lose.
  for (int i = 0; i < 50; ++i) Pass();
  const uint16_t uptime = hs.uptimeMs;
  Broadcast(IdHandshake::kReset, {});
  EXPECT_EQ(hs.state, IdHandshake::kWaiting);
  EXPECT_EQ(hs.threshold, 350);  // 300 + 10 x 5
  EXPECT_EQ(hs.uptimeMs, uptime);
  EXPECT_EQ(hs.deviceId, 5);
  EXPECT_TRUE(hs.TakeEvents());
  // Reading the events also clears them, so a second call reports nothing.
  EXPECT_FALSE(hs.TakeEvents());
  // The new threshold of 350 takes the same two extra passes.
  EXPECT_EQ(PassesUntilFrame(1000), 352);
}

TEST_F(IdHandshakeTest, FramesAreObeyedOnlyInTheirStates) {
  struct Case {
    const char* what;
    uint32_t startState;
    uint32_t message;
    bool matchingToken;
    uint32_t endState;
  };
  const Case cases[] = {
      {"offer while waiting", IdHandshake::kWaiting, IdHandshake::kOffer, true, IdHandshake::kWaiting},
      {"offer while an announce is due", IdHandshake::kAnnounceDue, IdHandshake::kOffer, true, IdHandshake::kAnnounceDue},
      {"offer after the announce", IdHandshake::kAnnounced, IdHandshake::kOffer, true, IdHandshake::kOfferTaken},
      {"grant with the token", IdHandshake::kAccepted, IdHandshake::kGrant, true, IdHandshake::kGranted},
      {"grant with one token byte changed", IdHandshake::kAccepted, IdHandshake::kGrant, false, IdHandshake::kAccepted},
      {"grant before the accept", IdHandshake::kAnnounced, IdHandshake::kGrant, true, IdHandshake::kAnnounced},
      {"reset when granted", IdHandshake::kGranted, IdHandshake::kReset, true, IdHandshake::kWaiting},
  };
  for (const auto& c : cases) {
    // The state is forced after Init, so no case depends on where the previous one ended.
    hs.Init();
    hs.state = c.startState;
    hs.token = {1, 2, 3, 4, 5, 6, 7, 8};
    hs.claimedId = 9;
    std::vector<uint8_t> data = TokenWith(9);
    // Byte 3 lies within the compared token, and flipping a single bit there must be enough to
    // refuse the grant.
    if (!c.matchingToken) data[3] ^= 0x01;
    Broadcast(c.message, data);
    EXPECT_EQ(hs.state, c.endState) << c.what;
  }
}

TEST_F(IdHandshakeTest, OfferIsAcceptedOnTheNextPassWithTheOfferedNumber) {
  ASSERT_EQ(PassesUntilFrame(1000), 302);
  Take();
  // An offer needs no token: its first six bytes are zero here and it is still taken. The number
  // 0x2A, or 42, sits in the last two bytes.
  Broadcast(IdHandshake::kOffer, {0, 0, 0, 0, 0, 0, 0x00, 0x2A});
  EXPECT_EQ(hs.state, IdHandshake::kOfferTaken);
  hs.Step(*tx, model);  // a pass without elapsed time sends it too
  ASSERT_EQ(tx->Count(), 1);
  const auto accept = Take();
  // The accept still goes out under the current number 5; the offered number travels only in the
  // data.
  EXPECT_EQ(accept.arbId, 0x0204F880u + 5);
  EXPECT_TRUE(std::equal(hs.token.begin(), hs.token.begin() + 6, accept.data.begin()));
  EXPECT_EQ(accept.data[6], 0x00);
  EXPECT_EQ(accept.data[7], 0x2A);
  EXPECT_EQ(hs.state, IdHandshake::kAccepted);
}

TEST_F(IdHandshakeTest, GrantMustEchoTheClaimedNumber) {
  hs.state = IdHandshake::kAccepted;
  hs.claimedId = 9;
  // The token is right but the number is 10 instead of the claimed 9, so the state must not
  // change.
  Broadcast(IdHandshake::kGrant, TokenWith(10));
  EXPECT_EQ(hs.state, IdHandshake::kAccepted);
  Broadcast(IdHandshake::kGrant, TokenWith(9));
  EXPECT_EQ(hs.state, IdHandshake::kGranted);
  EXPECT_TRUE(hs.TakeEvents());
}

TEST_F(IdHandshakeTest, QueryAnswerTiming) {
  struct Case {
    uint16_t uptimeAtQuery;
    int delayMs;  // 0 = at once
  };
  // An uptime of up to 4000 ms delays the answer by 100 ms, and from 4001 it is sent at once. The
  // two middle rows pin that edge.
  const Case cases[] = {{500, 100}, {4000, 100}, {4001, 0}, {65535, 0}};
  for (const auto& c : cases) {
    tx = std::make_unique<legacy::FirmwareTransmitQueue>();
    hs.Init();
    hs.state = IdHandshake::kGranted;
    hs.claimedId = 12;
    hs.token = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0, 0};
    hs.uptimeMs = c.uptimeAtQuery;
    Broadcast(IdHandshake::kQuery, {});
    // A count of 1 right after the broadcast means the answer was queued while the frame was being
    // handled, before any pass.
    int answeredAfter = tx->Count() == 1 ? 0 : PassesUntilFrame(1000);
    EXPECT_EQ(answeredAfter, c.delayMs) << "uptime " << c.uptimeAtQuery;
    ASSERT_EQ(tx->Count(), 1);
    const auto answer = Take();
    // The identifier carries the claimed number 12, while the last two data bytes match the
    // fixture's device number 5.
    EXPECT_EQ(answer.arbId, 0x0204F9C0u + 12);
    EXPECT_EQ(std::vector<uint8_t>(answer.data.begin(), answer.data.end()),
              (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x00, 0x05}));
  }
}

TEST_F(IdHandshakeTest, QueryOutsideTheGrantedStateIsIgnored) {
  hs.state = IdHandshake::kAccepted;
  // At this uptime a granted device would answer at once, so the silence can come only from the
  // state.
  hs.uptimeMs = 5000;
  Broadcast(IdHandshake::kQuery, {});
  EXPECT_EQ(tx->Count(), 0);
  EXPECT_EQ(hs.replyDelay, 0);
}

TEST_F(IdHandshakeTest, CommitBeforeTheGrantOnlyMarks) {
  const auto key = std::vector<uint8_t>(IdHandshake::kCommitKeyA.begin(), IdHandshake::kCommitKeyA.end());
  Broadcast(IdHandshake::kCommit, key);
  EXPECT_EQ(hs.commitMarker, IdHandshake::kCommitRequested);
  // The mark alone is not enough: applying needs a granted number, and until then the device keeps
  // its old one.
  EXPECT_FALSE(hs.ApplyCommit());
  EXPECT_EQ(hs.deviceId, 5);
  GrantNumber(17);
  ASSERT_EQ(hs.commitMarker, IdHandshake::kCommitRequested);  // still marked
  // The earlier mark survives the whole handshake, so no second commit frame is needed once the
  // grant has arrived. Applying it works once.
  EXPECT_TRUE(hs.ApplyCommit());
  EXPECT_EQ(hs.deviceId, 17);
  EXPECT_EQ(hs.commitMarker, IdHandshake::kCommitted);
  EXPECT_FALSE(hs.ApplyCommit());
  Broadcast(IdHandshake::kCommit, key);  // a committed marker stays
  EXPECT_EQ(hs.commitMarker, IdHandshake::kCommitted);
}

TEST_F(IdHandshakeTest, CommitKeys) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    bool marks;
  };
  std::vector<uint8_t> a(IdHandshake::kCommitKeyA.begin(), IdHandshake::kCommitKeyA.end());
  std::vector<uint8_t> b(IdHandshake::kCommitKeyB.begin(), IdHandshake::kCommitKeyB.end());
  std::vector<uint8_t> wrong = a;
  // One flipped bit in the last byte shows that the key is compared to its end.
  wrong[7] ^= 0x40;
  std::vector<uint8_t> shortKey(a.begin(), a.begin() + 7);
  const Case cases[] = {{"first key", a, true},
                        {"second key", b, true},
                        {"one byte off", wrong, false},
                        {"seven bytes", shortKey, false}};
  for (const auto& c : cases) {
    // Init removes the mark of the previous case, which would otherwise make a refused key look
    // accepted.
    hs.Init();
    Broadcast(IdHandshake::kCommit, c.data);
    EXPECT_EQ(hs.commitMarker == IdHandshake::kCommitRequested, c.marks) << c.what;
  }
  // The two keys share their first four bytes, so a comparison of that part alone could not tell
  // them apart.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 4, b.begin()));
  EXPECT_NE(a, b);
}

TEST_F(IdHandshakeTest, ResetClearsAPendingCommitAndClaim) {
  GrantNumber(17);
  Broadcast(IdHandshake::kCommit,
            std::vector<uint8_t>(IdHandshake::kCommitKeyB.begin(), IdHandshake::kCommitKeyB.end()));
  // The reset arrives with a granted number and a commit both outstanding. Both must go, or a
  // later apply would give the device a number from the abandoned handshake.
  Broadcast(IdHandshake::kReset, {});
  EXPECT_EQ(hs.commitMarker, 0);
  EXPECT_EQ(hs.claimedId, 0);
  EXPECT_FALSE(hs.ApplyCommit());
  EXPECT_TRUE(hs.TakeEvents());
}

TEST_F(IdHandshakeTest, OnlyBroadcastsToThisKindAreObeyed) {
  struct Case {
    const char* what;
    uint32_t arbId;
    bool obeyed;
  };
  // Device type 0 addresses every type, but the manufacturer must match and the low six bits must
  // be 63. Each refused row changes one of these parts.
  const Case cases[] = {
      {"own type", 0x0204F840u | 63, true},
      {"any type", 0x0004F840u | 63, true},
      {"other type", 0x0104F840u | 63, false},
      {"addressed to one device", 0x0204F840u | 5, false},
      {"other manufacturer", 0x0205F840u | 63, false},
  };
  for (const auto& c : cases) {
    hs.Init();
    // The announced state is the one in which an offer is obeyed, so a refusal can come only from
    // the identifier.
    hs.state = IdHandshake::kAnnounced;
    legacy::FirmwareFrame f;
    f.arbId = c.arbId;
    f.length = 8;
    f.data = {0, 0, 0, 0, 0, 0, 0, 7};
    hs.OnFrame(f, *tx, model);
    EXPECT_EQ(hs.state == IdHandshake::kOfferTaken, c.obeyed) << c.what;
  }
}

TEST_F(IdHandshakeTest, FullTransmitQueueDelaysTheAnnounceAndLosesADelayedAnswer) {
  for (int i = 0; i < legacy::FirmwareTransmitQueue::kCapacity; ++i) tx->Queue(0x1, nullptr, 0);
  // 400 passes go well beyond the first threshold, so the announce is due but finds no room.
  for (int ms = 0; ms < 400; ++ms) Pass();
  EXPECT_EQ(hs.state, IdHandshake::kAnnounceDue);  // tries again each pass
  tx->Pop();
  // The freed place is used by the waiting announce, which fills the queue again for the second
  // half of the test.
  Pass();
  EXPECT_EQ(hs.state, IdHandshake::kAnnounced);

  hs.state = IdHandshake::kGranted;
  // A low uptime selects the delayed answer. Unlike the announce, it is not tried again when it
  // falls due without room.
  hs.uptimeMs = 0;
  Broadcast(IdHandshake::kQuery, {});
  for (int ms = 0; ms < 200; ++ms) Pass();
  EXPECT_EQ(hs.replyDelay, 0);  // the answer fell due while the queue was full: lost
  EXPECT_EQ(tx->Count(), legacy::FirmwareTransmitQueue::kCapacity);
}

TEST_F(IdHandshakeTest, ClaimedNumberStaysInsideTheDeviceNumberField) {
  // A tool may offer any 16-bit number; the answers still carry a device number of 6 bits,
  // so they never land on another message id.
  hs.state = IdHandshake::kGranted;
  // 0x0141 is 321, or 5 x 64 + 1, so its low six bits are 1. Added whole, it would turn the
  // identifier into 0x0204FB01.
  hs.claimedId = 0x0141;
  hs.uptimeMs = 5000;
  Broadcast(IdHandshake::kQuery, {});
  ASSERT_EQ(tx->Count(), 1);
  EXPECT_EQ(Take().arbId, 0x0204F9C0u + 1);
  EXPECT_EQ(hs.ClaimedNumber(), 1);
}

TEST_F(IdHandshakeTest, TheUptimeHoldsAtItsMaximum) {
  hs.uptimeMs = 65534;
  // In 16 bits, 65534 + 5 would wrap to 3, and the device would delay its query answers as if it
  // had just started.
  hs.Timer(5, *tx, model);
  EXPECT_EQ(hs.uptimeMs, 65535);
}

TEST(LegacyIdentity, RecordsAndDeviceTypes) {
  struct Case {
    legacy::LegacyModel model;
    uint8_t deviceType;
    std::array<uint8_t, 20> record;
  };
  const Case cases[] = {
      {legacy::LegacyModel::FerrikB, 0x02, {3, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0x0D, 0x08, 0xDF, 0x07, 1, 7, 9, 0, 0xFF, 0xFF}},
      {legacy::LegacyModel::OstrelIMU, 0x15, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x09, 0xE0, 0x07, 1, 0, 0x0D, 0, 0xFF, 0xFF}},
      {legacy::LegacyModel::GandelB, 0x01, {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x01, 0xE1, 0x07, 1, 0, 0x10, 0, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    legacy::FirmwareIdentity identity(c.model);
    // The record is written before it is read back through the three accessors.
    identity.Write();
    EXPECT_EQ(identity.Record(), c.record) << int(c.deviceType);
    EXPECT_EQ(legacy::DeviceTypeOf(c.model), c.deviceType);
    EXPECT_EQ(*identity.VersionWord(), 0x0016);
    const auto answer = identity.Answer();
    // The answer starts with the version word, low byte first, so 0x0016 appears as 16 00. The 20
    // record bytes follow from index 2.
    EXPECT_EQ(answer[0], 0x16);
    EXPECT_EQ(answer[1], 0x00);
    EXPECT_TRUE(std::equal(c.record.begin(), c.record.end(), answer.begin() + 2));
  }
}

TEST(LegacyIdentity, AnnounceCarriesTheModelsDeviceType) {
  const std::pair<legacy::LegacyModel, uint32_t> cases[] = {{legacy::LegacyModel::FerrikB, 0x0204F800u},
                                                            {legacy::LegacyModel::GandelB, 0x0104F800u},
                                                            {legacy::LegacyModel::OstrelIMU, 0x1504F800u}};
  for (const auto& [model, announceBase] : cases) {
    IdHandshake hs;
    hs.Init();
    hs.deviceId = 3;
    // Starting with the announce due lets a single Step send it, without the wait of 300 ms.
    hs.state = IdHandshake::kAnnounceDue;
    legacy::FirmwareTransmitQueue tx;
    hs.Step(tx, model);
    ASSERT_EQ(tx.Count(), 1);
    // Between the models only the top byte of the identifier differs; the device number 3 is added
    // to each base in the same way.
    EXPECT_EQ(tx.Front().arbId, announceBase + 3);
  }
}

TEST(LegacyHostHooks, StoredBlockMarkerAndCheck) {
  std::array<uint8_t, 1536> block{};
  // An all-zero block has no marker and is refused until the marker has been written.
  EXPECT_FALSE(legacy::host_hooks::CheckStoredBlock(block.data(), block.size()));
  legacy::host_hooks::WriteBlockMarker(block.data(), block.size());
  EXPECT_TRUE(legacy::host_hooks::CheckStoredBlock(block.data(), block.size()));
  // A length of 3 is refused even though the block itself holds a valid marker, and so is a null
  // pointer with a full length.
  EXPECT_FALSE(legacy::host_hooks::CheckStoredBlock(block.data(), 3));
  EXPECT_FALSE(legacy::host_hooks::CheckStoredBlock(nullptr, 1536));
  EXPECT_EQ(legacy::host_hooks::HardwareState(), 0);
  int32_t a = 11, b = 12;
  EXPECT_EQ(legacy::host_hooks::HardwareReading(&a, &b), 0);
  // The reading reports 0 and leaves the caller's variable as it was, so callers must set their
  // own starting values.
  EXPECT_EQ(a, 11);
}

}  // namespace
