// Configuration transfer end to end: the C exports drive the ISO 15765-2 transport over the
// real bus stack on the virtual CAN network, and a simulated device thread on a peer socket
// keeps the values it is sent and answers reads from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capi/config_transfer.h"
#include "support/config_device_state.h"
#include "support/iso_tp_device.h"
#include "support/virtual_can_fixture.h"

namespace {

using kyvo::test::IsoTpDevice;
using kyvo::test::VirtualCanBench;
using kyvo::test::VirtualCanDevice;
using Bytes = std::vector<uint8_t>;
using Records = kyvo::test::ConfigRecords;
using ConfigState = kyvo::test::ConfigDeviceState;
using kyvo::test::ConfigRecordsOf;

constexpr uint32_t kHash = 1 | (2 << 6);  // device type 2, device 1
constexpr uint32_t kRequestId = 0x02047C01;
constexpr uint32_t kReplyId = 0x02047C41;

class ConfigVirtual : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench_.ok());
    ASSERT_TRUE(device_.IsOpen());
    kyvo::vireon6::networking::ClearAppliedConfigCache();
    device_.Start([this](const VirtualCanDevice::Frame& f) { iso_.OnFrame(f.id, f.data); });
  }
  void TearDown() override {
    device_.Stop();
    kyvo::vireon6::networking::ClearAppliedConfigCache();
  }

  int32_t Set(const std::string& text, bool full = false, bool resend = false, double timeout = 5.0,
              const char* network = "") {
    return c_kyvo_vireon6_set_configs(0, network, kHash, text.data(), static_cast<uint32_t>(text.size()), full,
                                      resend, false, timeout);
  }
  // Messages the device has received, once it has handled everything the kit sent so far.
  std::vector<Bytes> Messages() {
    EXPECT_TRUE(device_.Sync());
    return device_.Locked([&] { return iso_.messages; });
  }
  // Frames the kit put on the bus so far.
  size_t KitFrames() {
    EXPECT_TRUE(device_.Sync());
    return device_.SeenCount();
  }
  template <typename F>
  auto State(F&& f) {
    return device_.Locked([&] { return f(state_); });
  }

  VirtualCanBench bench_;
  VirtualCanDevice device_{bench_.network(), VirtualCanBench::kFdInterface, VirtualCanDevice::kBusFrameTime};
  ConfigState state_;
  IsoTpDevice iso_{kRequestId, kReplyId, [this](uint32_t id, const Bytes& d) { device_.Send(id, d); },
                   [this](const Bytes& m) { return state_.Answer(m); }};
};

TEST_F(ConfigVirtual, AppliedValuesAreCachedAndOnlyChangesAreSent) {
  const std::string config = "10,s_1\n11,f_0.5\n12,b_1\n";
  ASSERT_EQ(Set(config), 0);
  std::vector<Bytes> m = Messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][1], 6) << "partial configuration";
  EXPECT_EQ(ConfigRecordsOf(m[0]).size(), 3u);
  EXPECT_EQ(State([](ConfigState& s) { return s.values.size(); }), 3u);

  const size_t frames = KitFrames();
  EXPECT_EQ(Set(config), 0);
  EXPECT_EQ(KitFrames(), frames) << "everything acknowledged: nothing on the bus";

  EXPECT_EQ(Set("10,s_1\n11,f_0.75\n12,b_1\n"), 0);
  m = Messages();
  ASSERT_EQ(m.size(), 2u);
  ASSERT_EQ(ConfigRecordsOf(m[1]).size(), 1u) << "one changed value, one record";
  EXPECT_EQ(ConfigRecordsOf(m[1])[0].first, 11);

  EXPECT_EQ(Set("10,s_1\n", false, true), 0);
  EXPECT_EQ(Messages().size(), 3u) << "one-value writes re-send unconditionally";

  // A full configuration is sent whole and starts the cache afresh.
  EXPECT_EQ(Set("10,s_1\n11,f_0.75\n", true), 0);
  m = Messages();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[3][1], 3) << "full configuration";
  EXPECT_EQ(ConfigRecordsOf(m[3]).size(), 2u);
  EXPECT_EQ(Set("12,b_1\n"), 0);
  EXPECT_EQ(Messages().size(), 5u) << "value 12 left the cache with the full configuration";

  // "" and "can0" name one device.
  EXPECT_EQ(Set("12,b_1\n", false, false, 0.5, "can0"), 0);
  EXPECT_EQ(Messages().size(), 5u);
}

TEST_F(ConfigVirtual, A681RecordMessageIs4092BytesAndLongerIsRefused) {
  std::string text;
  for (int i = 0; i < 681; ++i) text += std::to_string(1000 + i) + ",s_" + std::to_string(i - 300) + "\n";
  ASSERT_EQ(Set(text), 0);
  const std::vector<Bytes> m = Messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].size(), 4092u);
  EXPECT_EQ(KitFrames(), 585u) << "one first frame and 584 consecutive frames";
  const Records records = ConfigRecordsOf(m[0]);
  ASSERT_EQ(records.size(), 681u);
  EXPECT_EQ(records.back(), (std::pair<uint16_t, int32_t>{1680, 380}));

  kyvo::vireon6::networking::ClearAppliedConfigCache();
  const size_t frames = KitFrames();
  EXPECT_EQ(Set(text + "5000,s_1\n"), -1002);
  EXPECT_EQ(KitFrames(), frames) << "never a cut message";
}

TEST_F(ConfigVirtual, ReadBackGivesOneLinePerValueAndDeserialisesToTheSameValues) {
  for (int n : {3, 170, 300}) {  // more than 169 values do not fit a 1024-byte reply
    SCOPED_TRACE(n);
    State([n](ConfigState& s) {
      s.values.clear();
      for (int i = 0; i < n; ++i) s.values[static_cast<uint16_t>(100 + i)] = i * 7 - 5;
      return 0;
    });
    char* text = nullptr;
    // The answer of 300 values is some hundred frames: the time they may take on a starved machine.
    ASSERT_EQ(c_kyvo_vireon6_get_configs(0, "", kHash, &text, false, 30.0), 0);
    ASSERT_NE(text, nullptr);
    const std::string s(text);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), n);
    EXPECT_EQ(s.substr(0, s.find('\n') + 1), "100,s_-5\n");
    for (int i = 0; i < n; ++i) {
      int32_t v = 0;
      ASSERT_EQ(c_kyvo_vireon6_deserialize_int(100 + i, text, static_cast<uint32_t>(s.size()), &v), 0) << i;
      EXPECT_EQ(v, i * 7 - 5);
    }
    c_kyvo_vireon6_free_memory(&text);
  }

  // Values written as text are read back to the same values.
  ASSERT_EQ(Set("7,f_0.25\n8,b_1\n9,s_-40\n", true), 0);
  char buf[64];
  ASSERT_EQ(c_kyvo_vireon6_get_configs_no_malloc(0, "", kHash, buf, sizeof buf, false, 30.0), 0);
  double d = 0;
  bool b = false;
  int32_t i = 0;
  EXPECT_EQ(c_kyvo_vireon6_deserialize_double(7, buf, std::strlen(buf), &d), 0);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(c_kyvo_vireon6_deserialize_bool(8, buf, std::strlen(buf), &b), 0);
  EXPECT_TRUE(b);
  EXPECT_EQ(c_kyvo_vireon6_deserialize_int(9, buf, std::strlen(buf), &i), 0);
  EXPECT_EQ(i, -40);
  EXPECT_EQ(c_kyvo_vireon6_get_configs_no_malloc(0, "", kHash, buf, 8, false, 30.0), -10026);
  EXPECT_STREQ(buf, "") << "text that does not fit is refused, not cut";
}

// An answer to an exchange that no longer waits would be taken by the next exchange on the
// same ids (the transport has no way to tell them apart), so the device stays silent
// whenever the kit does not wait.
TEST_F(ConfigVirtual, TimeoutsAndDeviceAnswers) {
  State([](ConfigState& s) { return s.mode = ConfigState::Mode::Silent; });
  EXPECT_EQ(Set("10,s_1\n", false, false, 0.0), -10032);
  EXPECT_EQ(Messages().size(), 1u) << "sent without waiting";
  State([](ConfigState& s) { return s.mode = ConfigState::Mode::Answer; });
  EXPECT_EQ(Set("10,s_1\n"), 0) << "the entry was emptied: sent again";
  EXPECT_EQ(Messages().size(), 2u);

  State([](ConfigState& s) { return s.mode = ConfigState::Mode::Silent; });
  EXPECT_EQ(Set("10,s_2\n", false, false, 0.02), -1003);
  EXPECT_EQ(Messages().size(), 3u) << "the silent device got the message";

  struct Case {
    Bytes answer;
    int32_t status;
  };
  const Case cases[] = {{{0x7F, 0xC5, 0xEE}, -10042},
                        {{0x7F, 0xC5, 0xEF}, -10028},
                        {{0x7F, 0xC5, 0x31}, -2009},
                        {{0x7F, 0xC5, 0xEE, 0x00}, -2009},
                        {{0x06, 0x00}, -2009}};
  State([](ConfigState& s) { return s.mode = ConfigState::Mode::Refuse; });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answer));
    State([&](ConfigState& s) { return s.refusal = c.answer; });
    EXPECT_EQ(Set("10,s_3\n"), c.status);
  }
  EXPECT_EQ(Set("10,s_3\n"), -2009) << "a refused value is not cached";

  State([](ConfigState& s) { return s.mode = ConfigState::Mode::Silent; });
  char* text = reinterpret_cast<char*>(1);
  EXPECT_EQ(c_kyvo_vireon6_get_configs(0, "", kHash, &text, false, 0.0), -10032);
  EXPECT_EQ(Messages().size(), 10u) << "the read request went out";
  EXPECT_EQ(text, nullptr);
  State([](ConfigState& s) {
    s.mode = ConfigState::Mode::Answer;
    return s.readVersion = 0x12;
  });
  EXPECT_EQ(c_kyvo_vireon6_get_configs(0, "", kHash, &text, false, 30.0), -10028);
  EXPECT_EQ(text, nullptr);
}

TEST_F(ConfigVirtual, ADeviceThatNeverAnswersTheFirstFrameFailsTheSend) {
  device_.Locked([&] { return iso_.withholdFlowControl = true; });
  EXPECT_EQ(Set("10,s_1\n11,s_2\n"), -1001);
  EXPECT_EQ(KitFrames(), 1u) << "only the first frame";
  EXPECT_TRUE(Messages().empty());
}

}  // namespace
