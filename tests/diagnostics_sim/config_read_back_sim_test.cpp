// A "setconfigv2" upload that the device takes and acknowledges, but whose read-back it does not
// answer (as a device held back for a moment right after the write): the answer says the write
// was acknowledged and not verified (-136, ConfigNotReadBack), never that the device has no
// configuration (-128); the upload is echoed, and the device holds it. Over HTTP on the loopback
// address, with a stand-in motor controller behind a plug-in that drops one read-back request.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/status_code.h"
#include "schema_documents.h"
#include "sim_server_fixture.h"
#include "twin_plugin.h"

namespace kyvo::test {
namespace config_read_back {

using vireon::platform::DeviceType;
using nlohmann::json;
using simdevices::standins::StandinDevice;

constexpr int32_t kFerrikQKind = 4;
constexpr int kNumber = 6;
const std::string kDevice = "model=Ferrik+Q&canbus=&id=6";
constexpr uint8_t kWriteBlock = 0xC4;
constexpr uint8_t kCommand = 0xC5;
constexpr uint8_t kReadConfig = 0x02;

// The payload of an ISO 15765-2 single or first frame (classic or CAN FD form), else empty.
struct Payload {
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;  // bytes of the payload in this frame
  uint32_t total = 0;   // bytes of the whole message
};
Payload PayloadOf(const uint8_t* data, uint32_t length) {
  if (length < 2) return {};
  const uint32_t pci = data[0] >> 4;
  const uint32_t low = data[0] & 0x0F;
  uint32_t offset = 0;
  uint32_t total = 0;
  if (pci == 0) {
    offset = low != 0 ? 1 : 2;
    total = low != 0 ? low : data[1];
  } else if (pci == 1) {
    total = (low << 8) | data[1];
    offset = total != 0 ? 2 : 6;
    if (total == 0 && length >= 6) total = (uint32_t{data[2]} << 24) | (data[3] << 16) | (data[4] << 8) | data[5];
  } else {
    return {};
  }
  if (offset >= length) return {};
  return {data + offset, length - offset, total};
}

// The FerrikQ kind's plug-in: stand-in motor controllers that take every frame, except that once
// armed, the first configuration read request after a configuration write is dropped, as if the
// device had not run between the write's acknowledgement and the read's time-out.
struct HeldReadBackPlugin : TestPlugin<HeldReadBackPlugin> {
  // Kept for the whole program, as a plug-in keeps its devices: the engine's thread may still
  // hand a frame on while a test ends.
  static inline std::map<int32_t, std::unique_ptr<StandinDevice>> devices;
  static inline std::atomic<bool> armed{false};
  static inline std::atomic<bool> writeSeen{false};
  static inline std::atomic<int> dropped{0};

  static int32_t Create(int32_t id, void** handle) {
    auto& device = devices[id];
    if (!device) {
      device = std::make_unique<StandinDevice>(*simdevices::standins::FindModelTraits(kFerrikQKind),
                                               static_cast<uint32_t>(id));
    }
    *handle = device.get();
    return 0;
  }
  static int32_t Start(void* handle, uint32_t*) {
    static_cast<StandinDevice*>(handle)->Start();
    return 0;
  }
  static int32_t Update(void* handle, uint16_t dtMs) {
    static_cast<StandinDevice*>(handle)->Update(dtMs, send);
    return 0;
  }
  static int32_t RobotFrameIn(uint32_t arbId, uint32_t length, const void* data) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    const Payload payload = PayloadOf(bytes, length);
    if (armed.load() && payload.length > 0) {
      if (payload.bytes[0] == kWriteBlock) writeSeen = true;
      const bool readRequest = payload.total == 2 && payload.length >= 2 && payload.bytes[0] == kCommand &&
                               payload.bytes[1] == kReadConfig;
      if (readRequest && writeSeen.load()) {
        armed = false;
        ++dropped;
        return 0;
      }
    }
    for (auto& [id, device] : devices) device->RobotFrame(arbId, length, bytes, send);
    return 0;
  }
};

class ConfigReadBackSimTest : public DiagnosticsSimTest {
 protected:
  void SetUp() override {
    DiagnosticsSimTest::SetUp();
    HeldReadBackPlugin::armed = false;
    HeldReadBackPlugin::writeSeen = false;
    HeldReadBackPlugin::dropped = 0;
    vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, &HeldReadBackPlugin::Init);
    ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, kNumber), 0);
  }
  void TearDown() override {
    DiagnosticsSimTest::TearDown();
    vireon::platform::SetSimLibraryExport(DeviceType::FerrikQ, nullptr);
  }
  // The value of `spn` the device holds; NaN when it could not be read (asked again when a loaded
  // machine lost the answer).
  double Held(uint16_t spn) {
    const json reply = AskedAgainUntil([&] { return Get("action=getconfigv2&" + kDevice); }, Answered0);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0) << reply.dump();
    const std::map<uint16_t, double> values =
        reply.is_object() && reply.contains("Device") ? Values(reply["Device"]) : std::map<uint16_t, double>{};
    const auto it = values.find(spn);
    return it != values.end() ? it->second : std::nan("");
  }
  // A setconfigv2 of `document`, asked again (as the tool's user would) when a loaded machine
  // held the device back past a wait: -102, its presence check unanswered, nothing written;
  // -133, the write unacknowledged; and, unless `readBackMayFail`, -136, its read-back unanswered.
  json Send(const json& document, bool readBackMayFail) {
    return AskedAgainUntil([&] { return Ask(Post("action=setconfigv2&" + kDevice, document.dump())); },
                           [&](const json& reply) {
                             if (!reply.is_object()) return true;
                             const json error = reply["GeneralReturn"]["Error"];
                             return error != -102 && error != -133 && (readBackMayFail || error != -136);
                           });
  }
};

TEST_F(ConfigReadBackSimTest, AKeptUploadWhoseReadBackDidNotComeIsAnsweredUnverified) {
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", kNumber).is_null());
  constexpr uint16_t kSlot0kP = 1877;
  ASSERT_EQ(Held(kSlot0kP), 0.0) << "the factory value";

  const json upload = Upload(std::map<uint16_t, double>{{kSlot0kP, 2.5}});
  HeldReadBackPlugin::armed = true;
  const json reply = Send(upload, true);
  ASSERT_EQ(HeldReadBackPlugin::dropped.load(), 1) << reply.dump();
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -136) << reply.dump();
  EXPECT_EQ(reply["GeneralReturn"]["ErrorMessage"], vireon::StatusCode(-136).GetDescription());
  EXPECT_EQ(reply["Device"], upload) << "the upload, echoed";
  EXPECT_EQ(Held(kSlot0kP), 2.5) << "the device kept the write";

  // Read back, the next upload is answered as ever: 0 and what the device holds.
  const json again = Send(Upload(std::map<uint16_t, double>{{kSlot0kP, 3.0}}), false);
  EXPECT_EQ(again["GeneralReturn"]["Error"], 0) << again.dump();
  EXPECT_EQ(Values(again["Device"]).at(kSlot0kP), 3.0);
}

}  // namespace config_read_back
}  // namespace kyvo::test
