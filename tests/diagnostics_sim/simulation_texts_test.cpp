// The three answers that name the bus or the system differently in the simulation build: the
// legacy self-test report's first line, the self-test page's bus row and the version answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "diagnostics/selftest/legacy_selftest.h"
#include "diagnostics/server/json_server.h"
#include "platform/runtime_state.h"

namespace kyvo::test {
namespace {

using vireon::diagnostics::CopyText;

TEST(SimulationTexts, LegacyReportNamesTheSimulatedBusWhateverTheNetworkName) {
  for (const char* bus : {"", "can7", "HV-1234"}) {
    vireon::diagnostics::DeviceRecord record;
    record.deviceType = 4;  // no printer: no session, only the framing lines
    record.descriptor.key = 0x0404FC01;
    CopyText(record.descriptor.displayName, "Device 1");
    vireon::diagnostics::DeviceDescriptor request;
    CopyText(request.busName, bus);
    std::string text;
    EXPECT_EQ(vireon::diagnostics::LegacySelfTest::BuildReport(request, record, text),
              vireon::StatusCode::FeatureNotSupported);
    const std::string first = "This device is simulated on the default CAN Bus\n";
    EXPECT_EQ(text.substr(0, first.size()), first) << bus;
    EXPECT_NE(text.find("\nBuild:"), std::string::npos);
  }
}

TEST(SimulationTexts, VersionAnswerNamesTheSimulationSystem) {
  vireon::diagnostics::JsonServer server(nullptr);
  vireon::diagnostics::HttpRequestState state;
  std::stringstream body;
  bool send = false;
  const std::string request = "GET /?action=getversion HTTP/1.1\r\n\r\n";
  server.HandleRequest(request.data(), static_cast<uint32_t>(request.size()), body, send, state);
  const nlohmann::json reply = nlohmann::json::parse(body.str(), nullptr, false);
  ASSERT_TRUE(reply.is_object());
  EXPECT_EQ(reply["System"], "Linux x86-64");
  EXPECT_EQ(reply["Compliancy"], 19);
  EXPECT_EQ(reply["SearchDirectory"], "/tmp/kyvo/");
  EXPECT_EQ(reply["Version"], vireon::platform::GetVersionBuildString());
  EXPECT_EQ(reply["ReleaseInfo"], vireon::platform::GetReleaseInfoString());
}

}  // namespace
}  // namespace kyvo::test
