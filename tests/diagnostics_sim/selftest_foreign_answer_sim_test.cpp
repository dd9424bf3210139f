// The server's self-test wait when another message comes first on the reply id: a device that
// answers every self-test id of its device type at once with a negative single frame (as a
// device that took the request for one of its own would) stands on the bus beside the device
// asked. The answer of the device asked is still taken; a negative answer alone, or none, ends
// the wait with its own status once the time-out has passed.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "diagnostics/selftest/selftest_values.h"
#include "platform/device_hash.h"
#include "sim_server_fixture.h"
#include "support/wait_until.h"
#include "twin_plugin.h"

namespace kyvo::test {
namespace selftest_foreign {

using vireon::StatusCode;
using vireon::platform::DeviceType;

// Self-test requests of device type 2 (both motor-controller models) to dynamic id `number`.
constexpr uint32_t kSelfTestIds = 0x0204F900;
constexpr uint32_t kNumberMask = 0x3F;
constexpr uint32_t kReplyStep = 0x40;
// The dynamic ids the foreign device answers for: all, or one.
constexpr int32_t kEveryId = -1;

// A plug-in for the FerrikQ kind whose devices answer no request but the self-test requests of
// their device type, each with a negative single frame on its reply id, at once.
struct ForeignAnswerPlugin : TestPlugin<ForeignAnswerPlugin> {
  static inline std::atomic<int32_t> answersFor{kEveryId};
  static inline std::atomic<uint32_t> answered{0};

  static int32_t Create(int32_t, void** handle) {
    *handle = &answered;
    return 0;
  }
  static int32_t RobotFrameIn(uint32_t arbId, uint32_t, const void*) {
    if ((arbId & ~kNumberMask) != kSelfTestIds || send == nullptr) return 0;
    const int32_t only = answersFor.load();
    if (only != kEveryId && static_cast<uint32_t>(only) != (arbId & kNumberMask)) return 0;
    const uint8_t negative[8] = {0x03, 0x7F, 0xC5, 0x12, 0xAA, 0xAA, 0xAA, 0xAA};
    if (send(arbId + kReplyStep, sizeof negative, negative, 0) == 0) ++answered;
    return 0;
  }
};

class SelfTestForeignAnswerTest : public DiagnosticsSimTest {
 protected:
  void SetUp() override {
    DiagnosticsSimTest::SetUp();
    ForeignAnswerPlugin::answersFor = kEveryId;
    ForeignAnswerPlugin::answered = 0;
    vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, &ForeignAnswerPlugin::Init);
    // The engine offers each frame to the plug-ins by device kind: the FerrikQ kind's answer
    // goes out before the FerrikQE's.
    ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, 50), 0);
  }
  void TearDown() override {
    DiagnosticsSimTest::TearDown();
    vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, nullptr);
  }
  // The server's exchange with dynamic id `number` of a motor controller.
  static StatusCode SelfTestOf(int number, std::vector<_ConfigAllElement>& elements) {
    uint32_t hash = 0;
    EXPECT_EQ(vireon6::networking::EncodeDeviceHash(vireon6::networking::ContextDiagnostics, number, "Ferrik QE", &hash),
              StatusCode::OK);
    // A request the loaded machine did not get onto the bus in time, or whose answer it did not
    // deliver before the wait ended, is sent again (a server that never hears the answer still
    // ends on the time-out the test then finds).
    const bool answers = number == static_cast<int>(ForeignAnswerPlugin::answersFor.load()) ||
                         ForeignAnswerPlugin::answersFor.load() == kEveryId;
    StatusCode status = StatusCode::TxFailed;
    EXPECT_TRUE(WaitUntil([&] {
      elements.clear();
      status = vireon::diagnostics::SelfTestContainer::GetSelfTest(elements, 1.0, hash, "", true);
      return status != StatusCode::TxFailed && !(answers && status == StatusCode::RxTimeout);
    }));
    return status;
  }
};

TEST_F(SelfTestForeignAnswerTest, TheAnswerOfTheDeviceAskedIsTakenAfterANegativeOne) {
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQE, 4), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik QE", 4).is_null());
  json reply;
  // A self-test answer the loaded machine lost is asked for again.
  EXPECT_TRUE(WaitAsking([&] {
    reply = Get("action=decoratedselftest&model=Ferrik+QE&canbus=&id=4");
    return reply.is_object() && reply["GeneralReturn"]["Error"] == 0 && reply["SelfTest"].contains("1781");
  })) << reply.dump().substr(0, 300);
  EXPECT_GT(ForeignAnswerPlugin::answered.load(), 0u) << "the negative answer never went out";
}

TEST_F(SelfTestForeignAnswerTest, ANegativeAnswerAloneIsAnEmptySelfTestAndSilenceATimeOut) {
  constexpr int kAnswering = 33;
  constexpr int kSilent = 34;
  ForeignAnswerPlugin::answersFor = kAnswering;
  std::vector<_ConfigAllElement> elements;
  EXPECT_EQ(SelfTestOf(kAnswering, elements), StatusCode::SelfTestIsEmpty);
  EXPECT_TRUE(elements.empty());
  EXPECT_GT(ForeignAnswerPlugin::answered.load(), 0u);
  EXPECT_EQ(SelfTestOf(kSilent, elements), StatusCode::RxTimeout);
  EXPECT_TRUE(elements.empty());
}

}  // namespace selftest_foreign
}  // namespace kyvo::test
