// "getdevices": the reply built from the list the server last copied.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include <nlohmann/json.hpp>

#include "back_end_fixture.h"
#include "diagnostics/server/json_server.h"

namespace kyvo::test {
namespace {

using namespace vireon::diagnostics;
using nlohmann::json;

// Hands the whole request over in one call with fresh parser state, so no test depends on an
// earlier one. EXPECT_TRUE does not stop the helper: without a reply, the empty body makes
// json::parse throw.
json GetDevices(JsonServer& server) {
  HttpRequestState state;
  const std::string request = "GET /?action=getdevices HTTP/1.1\r\n\r\n";
  std::stringstream body;
  bool send = false;
  server.HandleRequest(request.data(), static_cast<uint32_t>(request.size()), body, send, state);
  EXPECT_TRUE(send);
  return json::parse(body.str());
}

class DeviceListActionTest : public BackEndTest {};

// SetDeviceList is not called here, so the reply must still carry an empty array and -1.0, not
// null or missing keys.
TEST_F(DeviceListActionTest, EmptyListBeforeTheFirstRefresh) {
  JsonServer server(nullptr);
  const json reply = GetDevices(server);
  EXPECT_EQ(reply["BusUtilPerc"], -1.0);
  EXPECT_EQ(reply["DeviceArray"], json::array());
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
}

TEST_F(DeviceListActionTest, EveryDeviceWithItsTexts) {
  JsonServer server(nullptr);
  DeviceDescriptor a;
  // The low six bits give the number: 0xC5 is 1100 0101, which leaves 000101, or 5.
  a.key = 0x0204F7C5;  // bits above the device number never reach "ID"
  a.compliancy = 200;
  std::strcpy(a.displayName, "Left drive");
  std::strcpy(a.modelName, "Ferrik Q");
  std::strcpy(a.busName, "can0");
  std::strcpy(a.softwareStatus, "Running Application.");
  a.supportsConfigs = 1;
  // Any non-zero value must come out as JSON true, not as the number 7.
  a.supportsDecoratedSelfTest = 7;
  // Same key on another bus: both entries must survive, in list order.
  DeviceDescriptor b = a;
  std::strcpy(b.busName, "can1");
  server.SetDeviceList({a, b}, -1.0);
  const json reply = GetDevices(server);
  // Must stop the test here, since indexing a const json array past its end is undefined.
  ASSERT_EQ(reply["DeviceArray"].size(), 2u);
  const json& d = reply["DeviceArray"][0];
  EXPECT_EQ(d["ID"], 5);
  EXPECT_EQ(d["Compliancy"], 200);
  EXPECT_EQ(d["Name"], "Left drive");
  EXPECT_EQ(d["HavrelDevName"], "");
  EXPECT_EQ(d["SoftStatus"], "Running Application.");
  EXPECT_EQ(d["SupportsConfigs"], true);
  EXPECT_EQ(d["SupportsControl_v2"], false);
  EXPECT_EQ(d["SupportsDecoratedSelfTest"], true);
  // Pins the exact key count, so adding a key to the reply means updating this.
  EXPECT_EQ(d.size(), 16u);
  EXPECT_EQ(reply["DeviceArray"][1]["CANbus"], "can1");
}

}  // namespace
}  // namespace kyvo::test
