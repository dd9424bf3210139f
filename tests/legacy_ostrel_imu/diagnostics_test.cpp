// The legacy IMU's diagnostic request service over ISO 15765-2, byte for byte, with the
// device-id handshake that opens its second set of endpoints.
#include <cstdlib>

#include "imu_fixture.h"

namespace kyvo::test {
namespace {

constexpr uint32_t kRequest5 = 0x1504FC05;
constexpr uint32_t kAnswer5 = 0x1504FC45;

class ImuDiagnosticsTest : public OstrelImuTest {
 protected:
  Bytes Ask(void* imu, const Bytes& request) { return Diagnose(imu, kRequest5, kAnswer5, request, 300); }

  // Announce (after about 300 ms), offer `number`, accept, grant: handshake state 6.
  void Grant(void* imu, uint16_t number) {
    SimDeviceState& s = State(imu);
    for (int ms = 0; ms < 400 && s.renumber.state != simdevices::legacy::IdHandshake::kAnnounced; ++ms) Step(imu, 1);
    ASSERT_EQ(s.renumber.state, simdevices::legacy::IdHandshake::kAnnounced);
    Bytes offer(s.renumber.token.begin(), s.renumber.token.begin() + 6);
    offer.push_back(static_cast<uint8_t>(number >> 8));
    offer.push_back(static_cast<uint8_t>(number));
    Robot(0x1504F840 | 63, offer);
    Step(imu, 1, 2);
    ASSERT_EQ(s.renumber.state, simdevices::legacy::IdHandshake::kAccepted);
    Robot(0x1504F8C0 | 63, offer);
    Step(imu, 1, 2);
    ASSERT_EQ(s.renumber.state, simdevices::legacy::IdHandshake::kGranted);
  }
};

TEST_F(ImuDiagnosticsTest, ShortServicesAnswerByteExactly) {
  std::srand(7);
  void* imu = Started(5);
  struct Case {
    Bytes request;
    Bytes answer;
  };
  const Case cases[] = {
      {{0x3E}, {0x7E, 0x15, 0x04, 0xFC, 0x45, 0xFF}},
      {{0xB5}, {0xF5, 0x01}},
      {{0xB8}, {0xF8}},
      {{0xBB}, {0xFB, 0x01, 0x60, 0x00, 0x00, 0x00}},
      {{0xBD}, {0x7F, 0xBD, 0x0A}},
      {{0xBD, 0x01}, {0x7F, 0xBD, 0x11}},
      {{0xBD, 0x04}, {0x7F, 0xBD, 0x03}},
      {{0xBD, 0x03, 0x07}, {0x7F, 0xBD, 0x05}},
      {{0xBD, 0x03, 0x40, 0x02}, {0x7F, 0xBD, 0x01}},
      {{0xBD, 0x03, 0x07, 0x02}, {0xFD}},
      {{0xBF, 0x00}, {0x7F, 0xBF, 0xF6}},
      {{0xC1, 0x00}, {0x7F, 0xC1, 0xF6}},
      {{0xC3}, {0x7F, 0xC3, 0xFF}},
      {{0xC4, 0x01}, {0x7F, 0xC4, 0xFF}},
      {{0xC5}, {0x7F, 0xC5, 0xF6}},
      {{0xC5, 0x01}, {0x05, 0x01}},
      {{0xC5, 0x02}, {0x7F, 0xC5, 0xFF}},
      {{0xC5, 0x04}, {0x7F, 0xC5, 0x03}},
      {{0x22}, {0x7F, 0x22, 0x11}},
      {{0x11}, {0x51}},
      {{0xBC}, {0xFC}},
      {{0xB9}, {0xF9}},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(imu, c.request), c.answer) << std::hex << int(c.request[0]);
  // The number change is recorded, never applied.
  EXPECT_EQ(State(imu).diagnostics.pendingNumber, 7u);
  EXPECT_EQ(State(imu).deviceNumber, 5);
  // The broadcast number reaches the service too.
  EXPECT_EQ(Diagnose(imu, 0x1504FC3F, kAnswer5, {0xB8}), (Bytes{0xF8}));
  // The second channel is not served.
  EXPECT_TRUE(Diagnose(imu, 0x1504F405, 0x1504F445, {0x3E}, 20).empty());
}

TEST_F(ImuDiagnosticsTest, FaultCommandZeroClearsTheStickyFaults) {
  void* imu = Started(5);
  simdevices::ostrelimu::ImuFaults::Set(State(imu), 4);
  EXPECT_EQ(Ask(imu, {0xC5, 0x00}), (Bytes{0x05, 0x00}));
  EXPECT_EQ(State(imu).stickyFaults, 0);
}

TEST_F(ImuDiagnosticsTest, IdentityAndBlockReadsSegmentTheirAnswers) {
  void* imu = Started(5);
  const Bytes empty = Ask(imu, {0xBE});
  ASSERT_EQ(empty.size(), 1537u) << "a block read right after boot";
  EXPECT_EQ(empty[0], 0xFE);
  EXPECT_EQ(std::count(empty.begin() + 1, empty.end(), 0), 1536);

  const Bytes identity = Ask(imu, {0xB0});
  ASSERT_EQ(identity.size(), 23u);
  EXPECT_EQ(Bytes(identity.begin(), identity.begin() + 7), (Bytes{0xF0, 0x16, 0x00, 0x00, 0x01, 0x01, 0x00}));
  // A block read now shows the identity answer's bytes 2 to 22 after its first byte.
  const Bytes block = Ask(imu, {0xC0});
  ASSERT_EQ(block.size(), 1537u);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(Bytes(block.begin() + 1, block.begin() + 22), Bytes(identity.begin() + 2, identity.end()));
}

TEST_F(ImuDiagnosticsTest, BlockWritesTakeAWholeBlock) {
  void* imu = Started(5);
  Bytes write(1537, 0x5A);
  write[0] = 0xC1;
  EXPECT_EQ(Diagnose(imu, kRequest5, kAnswer5, write, 300), (Bytes{0x01}));
  EXPECT_EQ(State(imu).responseBuffer[1535], 0x5A);
  Bytes shortWrite{0xC2, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Ask(imu, shortWrite), (Bytes{0x02}));
  const auto& r = State(imu).responseBuffer;
  EXPECT_EQ(r[0], 0x02) << "the answer's byte: every answer starts at byte 0";
  EXPECT_EQ(r[1], 0xBE) << "block marker";
  EXPECT_EQ(r[2], 3);
  EXPECT_EQ(r[8], 0xFF) << "filled";
  EXPECT_EQ(r[1534], 0x00) << "check word";
}

TEST_F(ImuDiagnosticsTest, AGrantedNumberOpensItsEndpointsAndShowsInTesterPresent) {
  std::srand(3);
  void* imu = Started(5);
  Grant(imu, 9);
  EXPECT_EQ(State(imu).endpoints.FilterCount(), 8);
  EXPECT_EQ(Ask(imu, {0x3E}), (Bytes{0x7E, 0x15, 0x04, 0xFC, 0x45, 0x09}));
  EXPECT_EQ(Diagnose(imu, 0x1504F909, 0x1504F949, {0x3E}), (Bytes{0x7E, 0x15, 0x04, 0xFC, 0x45, 0x09}));
  EXPECT_TRUE(Diagnose(imu, 0x1504F009, 0x1504F049, {0x3E}, 20).empty()) << "second channel of the new number";
}

TEST_F(ImuDiagnosticsTest, ACommittedNumberSendsTheBootFrameAgain) {
  std::srand(5);
  void* imu = Started(5);
  Step(imu, 1, 2);
  EXPECT_EQ(SentWith(0x15042105).size(), 1u);
  Grant(imu, 7);
  sent.clear();
  Robot(0x1504FA40 | 63, {0x6B, 0x79, 0x49, 0x44, 0x53, 0x65, 0x74, 0x31});
  Step(imu, 1, 3);
  EXPECT_EQ(State(imu).deviceNumber, 7);
  const auto boot = SentWith(0x15042107);
  ASSERT_EQ(boot.size(), 1u);
  EXPECT_EQ(Bytes(boot[0].begin(), boot[0].begin() + 2), (Bytes{0x00, 0x02}));
  EXPECT_EQ(Diagnose(imu, 0x1504FC07, 0x1504FC47, {0x3E}), (Bytes{0x7E, 0x15, 0x04, 0xFC, 0x47, 0x07}));
}

TEST_F(ImuDiagnosticsTest, ARequestWhileAnAnswerIsGoingOutIsDropped) {
  void* imu = Started(5);
  sent.clear();
  // A long answer waits for flow control; a second request meanwhile must not overwrite it.
  Robot(kRequest5, {0x01, 0xB0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
  Step(imu, 1, 2);
  const auto first = SentWith(kAnswer5);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0][0], 0x10);
  Robot(kRequest5, {0x02, 0xC5, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
  Robot(kRequest5, {0x01, 0xBE, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
  Step(imu, 1);
  Robot(kRequest5, {0x30, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA});
  Step(imu, 1, 6);
  Bytes answer(first[0].begin() + 2, first[0].end());
  for (const Bytes& f : SentWith(kAnswer5)) {
    if ((f[0] >> 4) == 2) answer.insert(answer.end(), f.begin() + 1, f.end());
  }
  answer.resize(23);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 3), (Bytes{0xF0, 0x16, 0x00}));
  EXPECT_EQ(answer[22], 0xFF) << "identity bytes intact";
}

// The delayed action's countdown and a pending number change's count milliseconds, however the
// engine's updates cut them: an update of 20 ms (a late step's merged part) counts 20. They used to
// count updates, so that with 20 ms updates the reset ran after 2 s.
TEST_F(ImuDiagnosticsTest, AResetRunsItsDelayedActionAfter100Ms) {
  void* imu = Started(5);
  EXPECT_EQ(Ask(imu, {0x11}), (Bytes{0x51}));
  SimDeviceState& s = State(imu);
  EXPECT_GT(s.diagnostics.delayedCountdown, 0);
  Step(imu, 0, 200);
  const uint16_t left = s.diagnostics.delayedCountdown;
  EXPECT_GT(left, 20) << "passes without elapsed time do not count";
  Step(imu, 20);
  EXPECT_EQ(s.diagnostics.delayedCountdown, left - 20) << "an update of 20 ms counts 20";
  Step(imu, 20, (left - 20 + 19) / 20);
  EXPECT_EQ(s.diagnostics.delayedCountdown, 0) << "once its milliseconds have passed";
  EXPECT_EQ(s.deviceNumber, 5) << "the empty action leaves the device running";
  EXPECT_EQ(Ask(imu, {0xB8}), (Bytes{0xF8}));
  // A number change request stays pending for the seconds it names, in milliseconds too.
  s.diagnostics.pendingCountdown = 1000;
  Step(imu, 250, 3);
  EXPECT_EQ(s.diagnostics.pendingCountdown, 250);
  Step(imu, 250, 2);
  EXPECT_EQ(s.diagnostics.pendingCountdown, 0);
}

}  // namespace
}  // namespace kyvo::test
