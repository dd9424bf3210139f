// Answers docs/diagnostics-http.md describes in words, with no example to run: an upload the
// device keeps part of, and the LED controller's colour and slot words on its self-test page.
// Over HTTP on the loopback address, beside a running robot program.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "controls/control_requests.h"
#include "hardware/glowen.h"
#include "robot_program_fixture.h"
#include "schema_documents.h"

namespace kyvo::test {
namespace http_doc_answers {

using vireon::StatusCode;
using vireon::platform::DeviceType;
namespace controls = vireon6::controls;
namespace signals = vireon6::signals;
using nlohmann::json;

class HttpDocAnswersSimTest : public RobotProgramSimTest {};

// A message of which the device keeps one value (slot 0's kP) and not the other (a supply
// voltage, a status number): -132, the kept value written, and "Device", what the device then
// holds, shows it and lacks the other.
TEST_F(HttpDocAnswersSimTest, AnUploadTheDeviceKeepsPartOfIsAnsweredMismatchWithTheKeptValueWritten) {
  constexpr int kNumber = 17;
  const std::string device = "model=Ferrik+Q&canbus=&id=" + std::to_string(kNumber);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::FerrikQ, kNumber), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Ferrik Q", kNumber).is_null());

  json document = Upload({{1877, 0.25}});
  json supply = document["Device"][0]["Configs"][0];
  supply["SignalId"] = 1781;
  supply["Value"] = 3.0;
  document["Device"][0]["Configs"].push_back(supply);
  const json reply = Operate("action=setconfigv2&" + device, document.dump());
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -132) << reply.dump();
  ASSERT_TRUE(reply.contains("Device")) << reply.dump();
  const std::map<uint16_t, double> shown = Values(reply["Device"]);
  EXPECT_EQ(shown.count(1877) == 1 ? shown.at(1877) : -1.0, 0.25) << reply.dump();
  EXPECT_EQ(shown.count(1781), 0u) << "a status number is no value the device holds";

  json held;
  EXPECT_TRUE(WaitAsking([&] {
    held = Get("action=getconfigv2&" + device);
    return held.is_object() && held["GeneralReturn"]["Error"] == 0;
  })) << held.dump();
  EXPECT_EQ(Values(held["Device"]).at(1877), 0.25);
}

// An onboard LED's value is its colour word as a signed 32-bit number (red, green, blue, white
// from the low byte up); a slot's, its type, first and last LED packed into 5, 9 and 9 bits, with
// the type by name under the slot's own number.
TEST_F(HttpDocAnswersSimTest, TheLedControllersColourWordsReadSignedAndItsSlotWordsPackTypeAndRange) {
  constexpr int kNumber = 18;
  const std::string device = "model=Glowen&canbus=&id=" + std::to_string(kNumber);
  ASSERT_EQ(Engine().CreateDevice(DeviceType::Glowen, kNumber), 0);
  StartServer();
  ASSERT_FALSE(WaitListed("Glowen", kNumber).is_null());
  vireon6::hardware::Glowen leds{kNumber, ""};
  const EnableFeed feed;
  ASSERT_EQ(leds.SetControl(controls::SolidColor(0, 3, signals::RGBWColor{10, 20, 30, 255})), StatusCode::OK);
  ASSERT_EQ(leds.SetControl(controls::LarsonAnimation(8, 40, 2, signals::RGBWColor{1, 2, 3, 4})), StatusCode::OK);
  // Signal number -> the value's text.
  const std::map<std::string, std::string> expected = {
      {"2659", "-14806006"},  // 0xFF1E140A
      {"2662", "-14806006"},
      {"2663", "0"},                                    // not lit
      {"2669", std::to_string(3 | 8 << 5 | 40 << 14)},  // "655619"
      {"2677", "Larson"},
      {"2667", "0"},
      {"2675", "Empty"},
  };
  std::map<std::string, std::string> shown;
  WaitAsking([&] {
    const json reply = Get("action=decoratedselftest&" + device);
    if (!reply.is_object() || reply["GeneralReturn"]["Error"] != 0) return false;
    for (const auto& entry : expected) {
      const std::string& spn = entry.first;
      shown[spn] = reply["SelfTest"].contains(spn) ? reply["SelfTest"][spn]["Value"].get<std::string>() : "(none)";
    }
    return shown == expected;
  });
  EXPECT_EQ(shown, expected);
}

}  // namespace http_doc_answers
}  // namespace kyvo::test
