/*
 * Checks the configuration transfer's C exports from text input to returned status, against a
 * simulated device on a scripted bus. A request goes out as ISO-TP frames through the bus
 * responder, the device reassembles and stores it, and its answer is delivered back on the reply
 * id. Tests then compare the status, the messages received and the values held. The cache of
 * acknowledged values outlives a single call and decides what the next one sends, so call order
 * inside a test matters, and the fixture empties the cache before each test. The last two tests
 * call the id and reply helpers directly, without a bus.
 */
#include "capi/config_transfer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/config_device_state.h"
#include "support/iso_tp_device.h"
#include "support/scripted_bus.h"

namespace {

using kyvo::test::IsoTpDevice;
using kyvo::test::MakeFrame;
using kyvo::test::ScriptedBus;
using Bytes = std::vector<uint8_t>;

// The device number sits in the low six bits and the model code above them, so this is 1 + 128 =
// 129.
constexpr uint32_t kHash = 1 | (2 << 6);  // FerrikQ, device 1
constexpr uint32_t kRequestId = 0x02047C01;
// The request id with bit 0x40 set: 0x01 becomes 0x41 in the last byte.
constexpr uint32_t kReplyId = 0x02047C41;

// A device on the scripted bus that keeps the values it is sent and answers reads from them.
class ConfigDevice : public kyvo::test::ConfigDeviceState {
 public:
  // Both callbacks refer to outside objects, the bus by reference and this device by pointer, so
  // the bus must outlive the device and the device must stay at its address.
  explicit ConfigDevice(ScriptedBus& bus, uint32_t requestId = kRequestId, uint32_t replyId = kReplyId)
      : iso(requestId, replyId, [&bus](uint32_t id, const Bytes& d) { bus.Deliver(MakeFrame(id, d)); },
            [this](const Bytes& m) { return Answer(m); }) {
    bus.responder = [this](const kyvo::test::SentFrame& f) { iso.OnFrame(f.arbId, f.data); };
  }

  IsoTpDevice iso;

  // Records carried by the n-th message received.
  kyvo::test::ConfigRecords Records(size_t n) const { return kyvo::test::ConfigRecordsOf(iso.messages.at(n)); }
};

class ConfigTransfer : public ::testing::Test {
 protected:
  // The tests share one device hash. Without this, values acknowledged in one test would be left
  // out of the messages the next one counts.
  void SetUp() override { kyvo::vireon6::networking::ClearAppliedConfigCache(); }
  int32_t Set(const std::string& text, bool full = false, bool resend = false, double timeout = 0.2,
              const char* network = "") {
    return c_kyvo_vireon6_set_configs(0, network, kHash, text.data(), static_cast<uint32_t>(text.size()), full,
                                      resend, false, timeout);
  }
  size_t Messages() const { return device_.iso.messages.size(); }

  // Declared before device_, because members are initialised in this order and the device installs
  // its responder on the bus while it is constructed.
  ScriptedBus bus_;
  ConfigDevice device_{bus_};
};

TEST_F(ConfigTransfer, AppliedValuesAreCachedAndOnlyChangesAreSent) {
  ASSERT_EQ(Set("10,s_1\n11,f_0.5\n12,b_1\n"), 0);
  ASSERT_EQ(Messages(), 1u);
  EXPECT_EQ(device_.iso.messages[0][1], 6) << "partial configuration";
  EXPECT_EQ(device_.values.size(), 3u);

  EXPECT_EQ(Set("10,s_1\n11,f_0.5\n12,b_1\n"), 0);
  EXPECT_EQ(Messages(), 1u) << "everything acknowledged: nothing on the bus";

  // Value 11 alone differs from the cache, so the second message carries one record instead of
  // three.
  EXPECT_EQ(Set("10,s_1\n11,f_0.75\n12,b_1\n"), 0);
  ASSERT_EQ(Messages(), 2u);
  ASSERT_EQ(device_.Records(1).size(), 1u);
  EXPECT_EQ(device_.Records(1)[0].first, 11);

  EXPECT_EQ(Set("10,s_1\n", false, true), 0);
  EXPECT_EQ(Messages(), 3u) << "one-value writes re-send unconditionally";

  // The text equals what is cached, yet a full configuration carries all three records.
  EXPECT_EQ(Set("10,s_1\n11,f_0.75\n12,b_1\n", true), 0);
  ASSERT_EQ(Messages(), 4u);
  EXPECT_EQ(device_.iso.messages[3][1], 3) << "full configuration";
  EXPECT_EQ(device_.Records(3).size(), 3u);
}

// With a separate cache entry for each name, the third call would still find 1 under the empty
// name, send nothing and leave the device at 2.
TEST_F(ConfigTransfer, TheDefaultNetworkNameIsOneDevice) {
  ASSERT_EQ(Set("10,s_1\n", false, false, 0.2, ""), 0);
  EXPECT_EQ(Set("10,s_2\n", false, false, 0.2, "can0"), 0);
  // "" and "can0" are the same bus: the device now holds 2, so setting 1 again must send.
  EXPECT_EQ(Set("10,s_1\n", false, false, 0.2, ""), 0);
  EXPECT_EQ(Messages(), 3u);
  EXPECT_EQ(device_.values[10], 1);
}

TEST_F(ConfigTransfer, A681RecordMessageIs4092BytesAndLongerIsRefused) {
  std::string text;
  // A record takes 6 bytes, a 2-byte id and a 4-byte value, after a 6-byte header: 6 + 681 * 6 =
  // 4092.
  for (int i = 0; i < 681; ++i) text += std::to_string(1000 + i) + ",s_" + std::to_string(i) + "\n";
  ASSERT_EQ(Set(text), 0);
  ASSERT_EQ(Messages(), 1u);
  EXPECT_EQ(device_.iso.messages[0].size(), 4092u);
  EXPECT_EQ(device_.Records(0).size(), 681u);

  // With the cache still filled, the 681 acknowledged values would drop out and one record would
  // be sent. Emptied, all 682 count: 6 + 682 * 6 = 4098 bytes, above the 4095 that a 12-bit ISO-TP
  // length can express.
  kyvo::vireon6::networking::ClearAppliedConfigCache();
  const size_t sentBefore = bus_.sent.size();
  EXPECT_EQ(Set(text + "5000,s_1\n"), -1002);
  EXPECT_EQ(bus_.sent.size(), sentBefore) << "never a cut message";
}

TEST_F(ConfigTransfer, ReadBackGivesOneLinePerValueAndDeserialisesToTheSameValues) {
  // 300 records make a reply of 6 + 300 * 6 = 1806 bytes.
  for (int n : {3, 300}) {  // 300 records do not fit a 1024-byte reply buffer
    SCOPED_TRACE(n);
    device_.values.clear();
    // Gives -5, 2, 9 and so on: a different value for each id, with a negative one to check the
    // sign.
    for (int i = 0; i < n; ++i) device_.values[static_cast<uint16_t>(100 + i)] = i * 7 - 5;
    char* text = nullptr;
    ASSERT_EQ(c_kyvo_vireon6_get_configs(0, "", kHash, &text, false, 0.5), 0);
    ASSERT_NE(text, nullptr);
    const std::string s(text);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), n);
    for (int i = 0; i < n; ++i) {
      int32_t v = 0;
      ASSERT_EQ(c_kyvo_vireon6_deserialize_int(100 + i, text, static_cast<uint32_t>(s.size()), &v), 0);
      EXPECT_EQ(v, i * 7 - 5);
    }
    c_kyvo_vireon6_free_memory(&text);
  }
  float f = 0.25f;
  // The device stores raw 32-bit values, so the float is handed over as its bit pattern. 0.25 is
  // exact in binary, which allows the plain equality check on the double below.
  int32_t bits;
  std::memcpy(&bits, &f, 4);
  device_.values = {{7, bits}, {8, 1}};
  char buf[64];
  ASSERT_EQ(c_kyvo_vireon6_get_configs_no_malloc(0, "", kHash, buf, sizeof buf, false, 0.5), 0);
  double d = 0;
  bool b = false;
  EXPECT_EQ(c_kyvo_vireon6_deserialize_double(7, buf, std::strlen(buf), &d), 0);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(c_kyvo_vireon6_deserialize_bool(8, buf, std::strlen(buf), &b), 0);
  EXPECT_TRUE(b);
  // Two lines need at least 12 characters, such as "7,s_1" and "8,s_1" with their newlines, so 8
  // bytes cannot hold them.
  EXPECT_EQ(c_kyvo_vireon6_get_configs_no_malloc(0, "", kHash, buf, 8, false, 0.5), -10026);
  EXPECT_STREQ(buf, "") << "text that does not fit is refused, not cut";
}

TEST_F(ConfigTransfer, TimeoutsAndDeviceAnswers) {
  // A zero timeout has its own status, different from the -1003 of a wait that ran out.
  EXPECT_EQ(Set("10,s_1\n", false, false, 0.0), -10032);
  EXPECT_EQ(Messages(), 1u) << "sent without waiting";
  EXPECT_EQ(Set("10,s_1\n"), 0) << "the entry was emptied: sent again";
  EXPECT_EQ(Messages(), 2u);

  device_.mode = ConfigDevice::Mode::Silent;
  EXPECT_EQ(Set("10,s_2\n", false, false, 0.02), -1003);
  // 0.4 ms is cut to 0 ms but still counts as a wait, hence -1003 and not the -10032 of an exact
  // zero.
  EXPECT_EQ(Set("10,s_2\n", false, false, 0.0004), -1003) << "below 1 ms waits 0 ms";

  struct Case {
    Bytes answer;
    int32_t status;
  };
  // A refusal is recognised by its exact three bytes, and the last one selects the status. Another
  // code, a trailing byte or a different first byte falls back to -2009.
  const Case cases[] = {{{0x7F, 0xC5, 0xEE}, -10042},
                        {{0x7F, 0xC5, 0xEF}, -10028},
                        {{0x7F, 0xC5, 0x31}, -2009},
                        {{0x7F, 0xC5, 0xEE, 0x00}, -2009},
                        {{0x06, 0x00}, -2009}};
  device_.mode = ConfigDevice::Mode::Refuse;
  // The same value is used for each case. Had one refusal been cached as applied, the next call
  // would send nothing and return 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answer));
    device_.refusal = c.answer;
    EXPECT_EQ(Set("10,s_3\n"), c.status);
  }
  // A non-null start value shows that the call itself resets the pointer on failure. It must not
  // be dereferenced or freed.
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(c_kyvo_vireon6_get_configs(0, "", kHash, &text, false, 0.0), -10032);
  EXPECT_EQ(text, nullptr);
  device_.mode = ConfigDevice::Mode::Answer;
  device_.readVersion = 0x12;
  EXPECT_EQ(c_kyvo_vireon6_get_configs(0, "", kHash, &text, false, 0.2), -10028);
  EXPECT_EQ(text, nullptr);
}

TEST_F(ConfigTransfer, ADeviceThatNeverAnswersTheFirstFrameFailsTheSend) {
  // Two records make 18 bytes, too long for a single frame, so the sender waits for flow control
  // after its first frame. The failure is -1001, not the -1003 of a missing answer.
  device_.iso.withholdFlowControl = true;
  EXPECT_EQ(Set("10,s_1\n11,s_2\n"), -1001);
}

TEST_F(ConfigTransfer, BadArgumentsAndText) {
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", kHash, nullptr, 4, false, false, false, 0.1), -1002);
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, nullptr, kHash, "1,s_1", 5, false, false, false, 0.1), -1002);
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", kHash, "1,s_1", 0, false, false, false, 0.1), 0);
  // The whole text is refused, including its valid first line.
  EXPECT_EQ(Set("10,s_1\n\n"), -1002) << "an empty last line";
  EXPECT_EQ(Set("10,s_1"), 0) << "no newline on the last line";
  EXPECT_EQ(c_kyvo_vireon6_get_configs(0, "", kHash, nullptr, false, 0.1), -1002);
  EXPECT_EQ(c_kyvo_vireon6_get_configs_no_malloc(0, "", kHash, nullptr, 4, false, 0.1), -1002);
  // A model code whose device type does not fit 5 bits addresses nothing.
  const uint32_t wideType = 1 | (0x25 << 6);
  EXPECT_EQ(c_kyvo_vireon6_set_configs(0, "", wideType, "1,s_1", 5, false, false, false, 0.1), -1002);
  EXPECT_EQ(c_kyvo_vireon6_requestConfigApply("", kHash, "1,s_1", 5, false, 0.1), 0);
  // The one message comes from the text without a final newline. The zero-length text and the
  // apply request both return 0 without adding a message.
  EXPECT_EQ(Messages(), 1u);
}

// A device whose answer is repeated on the bus (a retransmission, a second device on the same
// number): the first complete answer is the answer, so the read-back text holds each value once.
TEST_F(ConfigTransfer, ARepeatedReadAnswerIsReadOnce) {
  // One record in one CAN FD single frame (escape form: length in the second byte).
  const Bytes answer = {0x00, 12, 0x05, 0x02, 0x13, 0, 0, 0, 100, 0, 7, 0, 0, 0};
  // Replaces the responder installed by device_, which therefore sees none of these frames.
  bus_.responder = [&](const kyvo::test::SentFrame& f) {
    if (f.arbId != kRequestId) return;
    bus_.Deliver(MakeFrame(kReplyId, answer));
    bus_.Deliver(MakeFrame(kReplyId, answer));
  };
  char* text = nullptr;
  ASSERT_EQ(c_kyvo_vireon6_get_configs(0, "", kHash, &text, false, 0.2), 0);
  ASSERT_NE(text, nullptr);
  const std::string s(text);
  c_kyvo_vireon6_free_memory(&text);
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1) << s;
}

// A device that answers after its caller gave up: the late answer reaches the next transfer
// ahead of that transfer's own answer, and a positive answer to the other kind of request is
// not taken for it.
TEST_F(ConfigTransfer, ALateAnswerToAnEarlierRequestIsNotThisOnesAnswer) {
  // Holds id 10 with value 1, the same value the set requests below write, so matching content
  // cannot make it pass as their acknowledgement. The second payload byte tells the kinds apart:
  // 0x02 here, 0x06 in the set answer.
  const Bytes lateReadAnswer = {0x00, 12, 0x05, 0x02, 0x13, 0, 0, 0, 10, 0, 1, 0, 0, 0};
  const Bytes lateSetAnswer = {0x02, 0x05, 0x06};
  struct Case {
    const char* what;
    Bytes late;
    Bytes own;  // the device's answer to this request; empty: none
    bool read;
    int32_t status;
  };
  const Case cases[] = {
      {"a refused set after a late read answer", lateReadAnswer, {0x03, 0x7F, 0xC5, 0xEE}, false, -10042},
      {"an unanswered set after a late read answer", lateReadAnswer, {}, false, -1003},
      {"a read after a late set answer", lateSetAnswer, {0x00, 12, 0x05, 0x02, 0x13, 0, 0, 0, 20, 0, 2, 0, 0, 0},
       true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A set case ends with 10 = 1 acknowledged. Left in the cache, it would make the next set
    // return 0 without sending.
    kyvo::vireon6::networking::ClearAppliedConfigCache();
    // Flow control for a first frame; the answers once the request is whole.
    bus_.responder = [&](const kyvo::test::SentFrame& f) {
      if (f.arbId != kRequestId) return;
      // A high nibble of 1 marks a first frame. The reply 0x30, 0, 0 lets the sender continue with
      // no block limit and no gap. A one-record set is 12 bytes, 6 in the first frame and 6 in one
      // consecutive frame, so the answers below go out once.
      if (f.data[0] >> 4 == 1) return bus_.Deliver(MakeFrame(kReplyId, {0x30, 0, 0}));
      bus_.Deliver(MakeFrame(kReplyId, c.late));
      if (!c.own.empty()) bus_.Deliver(MakeFrame(kReplyId, c.own));
    };
    if (c.read) {
      char* text = nullptr;
      ASSERT_EQ(c_kyvo_vireon6_get_configs(0, "", kHash, &text, false, 0.05), c.status);
      ASSERT_NE(text, nullptr);
      // The text comes from the request's own answer, id 20 with value 2, delivered after the late
      // one.
      EXPECT_STREQ(text, "20,s_2\n");
      c_kyvo_vireon6_free_memory(&text);
      continue;
    }
    EXPECT_EQ(Set("10,s_1\n", false, false, 0.05), c.status);
    // Nothing was acknowledged, so the value is sent again.
    bus_.responder = [&](const kyvo::test::SentFrame& f) {
      if (f.arbId != kRequestId) return;
      bus_.Deliver(MakeFrame(kReplyId, f.data[0] >> 4 == 1 ? Bytes{0x30, 0, 0} : Bytes{0x02, 0x05, 0x06}));
    };
    const size_t sentBefore = bus_.sent.size();
    EXPECT_EQ(Set("10,s_1\n"), 0);
    EXPECT_GT(bus_.sent.size(), sentBefore);
  }
}

TEST(ConfigArbIds, ContextAndAlternateIds) {
  uint32_t req = 0, rep = 0;
  // The last two arguments receive the request and reply ids. Context and alternate choice change
  // the ids, but the reply still differs from the request by 0x40.
  ASSERT_TRUE(kyvo::vireon6::networking::ConfigArbIds(kHash, 1, true, req, rep));
  EXPECT_EQ(req, 0x0204F901u);
  EXPECT_EQ(rep, 0x0204F941u);
  ASSERT_TRUE(kyvo::vireon6::networking::ConfigArbIds(kHash, 0, false, req, rep));
  EXPECT_EQ(req, kRequestId);
  EXPECT_EQ(rep, kReplyId);
}

TEST(ConfigReadReply, RecordsAndRemainders) {
  // After the 6-byte header come records 1 = 5 and 2 = -1, little-endian. The four trailing bytes
  // are too short for a 6-byte record and are ignored without an error.
  const Bytes reply = {0x05, 0x02, 0x13, 0, 0, 0, 1, 0, 5, 0, 0, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9, 9, 9};
  std::vector<_ConfigAllElement> out;
  EXPECT_EQ(kyvo::vireon6::networking::ParseConfigReadReply(reply.data(), reply.size(), out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(int32_t{out[1].value}, -1);
}

}  // namespace
