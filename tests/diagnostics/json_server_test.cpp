// The request handler of the diagnostics server without sockets: the reply envelope, the
// dispatch to global and device actions, and the device-free actions.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "back_end_fixture.h"
#include "diagnostics/server/json_server.h"
#include "platform/can/base_canbus_dispatcher.h"
#include "platform/runtime_state.h"
#include "platform/text_log.h"
#include "support/accepting_dispatcher.h"

namespace kyvo::test {
namespace {

using namespace vireon::diagnostics;
using nlohmann::json;

// Every reply the handler writes for the bytes, in order.
std::vector<std::string> Replies(JsonServer& server, HttpRequestState& state, const std::string& bytes) {
  std::vector<std::string> replies;
  const char* chunk = bytes.data();
  uint32_t length = static_cast<uint32_t>(bytes.size());
  for (;;) {
    std::stringstream body;
    bool send = false;
    server.HandleRequest(chunk, length, body, send, state);
    chunk = nullptr;
    length = 0;
    if (!send) return replies;
    replies.push_back(body.str());
  }
}

json Ask(JsonServer& server, const std::string& query) {
  HttpRequestState state;
  const auto replies = Replies(server, state, "GET /?" + query + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(replies.size(), 1u) << query;
  return replies.empty() ? json{} : json::parse(replies[0]);
}

DeviceDescriptor Device(const char* model, const char* bus, uint32_t number) {
  DeviceDescriptor d;
  d.key = 0x0204'0000u | (7u << 6) | number;  // bits above the device number never count
  std::strncpy(d.modelName, model, sizeof d.modelName - 1);
  std::strncpy(d.busName, bus, sizeof d.busName - 1);
  return d;
}

TEST(JsonServer, GetVersionReplyIsExact) {
  JsonServer server(nullptr);
  HttpRequestState state;
  const auto replies = Replies(server, state, "GET /?action=getversion HTTP/1.1\r\nHost: robot\r\n\r\n");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], R"({"Compliancy":19,"GeneralReturn":{"Action":"getversion","CANbus":"","Error":0,)"
                        R"("ErrorMessage":"No Error","ID":0,"Model":""},"ReleaseInfo":")" +
                            vireon::platform::GetReleaseInfoString() +
                            R"(","SearchDirectory":"/tmp/kyvo/","System":"Linux ARM64","Version":")" +
                            vireon::platform::GetVersionBuildString() + R"("})");
}

// A server without a device back end (as a program may make one) refuses the device actions
// that need it instead of calling through a null back end.
TEST(JsonServer, DeviceActionsWithoutABackEndAreRefused) {
  JsonServer server(nullptr);
  server.SetDeviceList({Device("Ferrik Q", "can0", 5)}, -1.0);
  for (const char* action : {"blink", "setid", "setname", "entercal", "factorydef", "getconfig", "getconfigv2",
                             "setconfig", "setconfigv2"}) {
    SCOPED_TRACE(action);
    const json reply = Ask(server, std::string("action=") + action + "&model=Ferrik+Q&canbus=can0&id=5&newid=7");
    EXPECT_EQ(reply["GeneralReturn"]["Error"], -101);
  }
}

TEST(JsonServer, ParserErrorsGetTheCorruptedPostEnvelope) {
  JsonServer server(nullptr);
  HttpRequestState state;
  const auto replies = Replies(server, state, "PUT /?action=getversion HTTP/1.1\r\n\r\n");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], R"({"GeneralReturn":{"Action":"","Device":"","Error":-127,)"
                        R"("ErrorMessage":"Only GET or POST with valid arguments is supported","ID":""}})");
}

TEST(JsonServer, DispatchTable) {
  JsonServer server(nullptr);
  server.SetDeviceList({Device("Ferrik Q", "can0", 5), Device("Ferrik Q", "can1", 44)}, -1.0);
  struct Row {
    const char* query;
    int32_t error;
    int64_t id;  // echoed
  };
  const std::vector<Row> rows = {
      {"action=initcan", 0, 0},
      {"", -120, 0},                                                      // no action, no device
      {"model=Ferrik%20Q&canbus=can0&id=5", -116, 5},                     // no action, listed device
      {"action=nosuchaction&model=Ferrik+Q&canbus=can0&id=5", -116, 5},   // unknown action on a device
      {"action=nosuchaction&model=Ferrik+Q&canbus=can0&id=6", -120, 6},
      {"action=nosuchaction&model=Ferrik+Q&canbus=can1&id=44", -116, 44},
      {"action=nosuchaction&model=ferrik+q&canbus=can0&id=5", -120, 5},          // model text compared exactly
      {"action=getversion&action=nosuchaction&model=Ferrik+Q&canbus=can0&id=5", -116, 5},  // the later one wins
      {"action=shutdown&model=Ferrik+Q&canbus=can0&id=5", -116, 5},       // early shutdown not enabled
      {"action=shutdown", -120, 0},
      {"action=GetVersion", -120, 0},                                     // names are case-sensitive
      // An id outside 0..63 names no device; it is echoed as read. (300 would be device 44
      // if it were cut to 8 bits.)
      {"action=nosuchaction&model=Ferrik+Q&canbus=can1&id=300", -120, 300},
      {"action=nosuchaction&model=Ferrik+Q&canbus=can0&id=69", -120, 69},
      {"action=nosuchaction&model=Ferrik+Q&canbus=can0&id=-59", -120, -59},
      {"action=nosuchaction&model=Ferrik+Q&canbus=can0&id=5abc", -116, 5},
      // Nor is one beyond 32 bits cut down: each of these would be device 5 in 32 bits.
      {"action=nosuchaction&model=Ferrik+Q&canbus=can0&id=4294967301", -120, 4294967301},
      {"action=nosuchaction&model=Ferrik+Q&canbus=can0&id=-4294967291", -120, -4294967291},
      {"action=nosuchaction&model=Ferrik+Q&canbus=can0&id=8589934597", -120, 8589934597},
      {"action=initcan&id=x", 0, 0},
      // A control character in a parameter refuses the request before any action runs.
      {"action=initcan&newname=a%00b", -1002, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    const json reply = Ask(server, row.query);
    const json& general = reply["GeneralReturn"];
    EXPECT_EQ(general["Error"], row.error);
    EXPECT_EQ(general["ID"], row.id);
    EXPECT_EQ(general["ErrorMessage"], vireon::StatusCode(row.error).GetDescription());
    EXPECT_FALSE(general.contains("POSTResponse"));
  }
  EXPECT_FALSE(server.IsShutdownRequested());
}

TEST(JsonServer, EarlyShutdownAnswersZeroWhateverTheDeviceAndRaisesTheRequest) {
  JsonServer server(nullptr);
  server.EnableEarlyShutdown();
  EXPECT_FALSE(server.GetStopEvent().WaitForSignal(0));
  const json reply = Ask(server, "action=shutdown&model=x&canbus=y&id=99");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
  EXPECT_TRUE(server.IsShutdownRequested());
  EXPECT_TRUE(server.GetStopEvent().WaitForSignal(0));
}

TEST(JsonServer, CompletedPostEchoesItsArguments) {
  JsonServer server(nullptr);
  HttpRequestState state;
  const auto replies = Replies(server, state,
                               "POST /?action=initcan&newname=My%20Motor HTTP/1.1\r\nContent-Length: 4\r\n"
                               "X-Decoded-Size: 3\r\n\r\n$@$QUJD$@$");
  ASSERT_EQ(replies.size(), 1u);
  const json reply = json::parse(replies[0]);
  EXPECT_EQ(reply["GeneralReturn"]["POSTResponse"], "action=initcan&newname=My Motor");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
}

// A payload is its own POST's: once that POST is answered, its bytes go back to the system and
// to the allowance all connections share. A desktop tool that uploads once and then keeps its
// connection open with reads must not hold the room other uploads need.
TEST(JsonServer, AnsweredPostGivesItsPayloadBack) {
  JsonServer server(nullptr);
  HttpRequestState state;
  ASSERT_EQ(BufferedPayloadBytes(), 0u);
  const auto replies = Replies(server, state,
                               "POST /?action=initcan HTTP/1.1\r\nContent-Length: 4\r\n"
                               "X-Decoded-Size: 3\r\n\r\n$@$QUJD$@$");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0])["GeneralReturn"]["POSTResponse"], "action=initcan");
  EXPECT_TRUE(state.body.empty());
  EXPECT_EQ(BufferedPayloadBytes(), 0u);
  // The connection goes on: a read after the upload is answered, and another upload too.
  const auto more = Replies(server, state,
                            "GET /?action=getversion HTTP/1.1\r\n\r\n"
                            "POST /?action=initcan&n=2 HTTP/1.1\r\nContent-Length: 4\r\n"
                            "X-Decoded-Size: 3\r\n\r\n$@$QUJD$@$");
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(json::parse(more[0])["GeneralReturn"]["Action"], "getversion");
  EXPECT_EQ(json::parse(more[1])["GeneralReturn"]["POSTResponse"], "action=initcan&n=2");
  EXPECT_EQ(BufferedPayloadBytes(), 0u);
}

// A new device number is judged whole, as the device's own id is: a number outside the device
// numbers is refused, never cut down to one (4294967301 would otherwise renumber the device to 5),
// and so is a text that is not wholly a number (read from its start, "" and "abc" would renumber
// the device to 0 and "3abc" to 3). "NewID" echoes what was asked.
TEST_F(BackEndTest, SetIdRefusesANewNumberOutsideTheDeviceNumbers) {
  JsonServer server(backEnd_.get());
  server.SetDeviceList({Device("Ferrik Q", "", 1)}, -1.0);
  const std::vector<std::pair<std::string, json>> rows = {
      {"&newid=63", 63},
      {"&newid=-1", 4294967295u},
      {"&newid=4294967296", 4294967295u},
      {"&newid=4294967301", 4294967295u},
      {"&newid=18446744073709551621", 4294967295u},
      {"&newid=99999999999999999999", 4294967295u},
      {"", ""},  // no "newid" at all
      {"&newid=", ""},
      {"&newid=abc", "abc"},
      {"&newid=3abc", "3abc"},
      {"&newid=%2B3", "+3"},
      {"&newid=3+", "3 "},
      {"&newid=0x3", "0x3"},
      {"&newid=3.0", "3.0"},
  };
  for (const auto& [param, echoed] : rows) {
    SCOPED_TRACE(param);
    HttpRequestState state;
    const auto replies = Replies(
        server, state, "GET /?action=setid&model=Ferrik+Q&canbus=&id=1" + param + " HTTP/1.1\r\n\r\n");
    ASSERT_EQ(replies.size(), 1u);
    const json reply = json::parse(replies[0]);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], -109) << reply.dump();
    EXPECT_EQ(reply["NewID"], echoed);
  }
}

TEST(JsonServer, TextThatIsNotUtf8IsStillAnswered) {
  JsonServer server(nullptr);
  const json reply = Ask(server, "action=initcan&model=%FF%FE&canbus=ok");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
  EXPECT_EQ(reply["GeneralReturn"]["Model"], "\xEF\xBF\xBD\xEF\xBF\xBD");  // replacement characters
}

TEST(JsonServer, DialsetIndexIsAJsonTextInAString) {
  JsonServer server(nullptr);
  const json reply = Ask(server, "action=getdialsetxindex");
  ASSERT_TRUE(reply["Versions"].is_string());
  const json index = json::parse(reply["Versions"].get<std::string>());
  EXPECT_EQ(index["latest"], "2023.1.0.0");
  EXPECT_EQ(index["mandatory"], "2023.1.0.0");
}

TEST(JsonServer, LogActionsSetAndRestoreTheMasks) {
  JsonServer server(nullptr);
  struct Row {
    const char* query;
    int ds, pf;
  };
  for (const Row& row : {Row{"action=enablelog", 1, 15}, Row{"action=enablelog&levels_ds=9&levels_pf=x", 9, 0},
                         Row{"action=enablelog&levels_ds=0&levels_pf=0", 0, 0}}) {
    SCOPED_TRACE(row.query);
    const json reply = Ask(server, row.query);
    EXPECT_EQ(reply["levels_ds"], row.ds);
    EXPECT_EQ(reply["levels_pf"], row.pf);
  }
  // Both outputs silenced: level 1 reaches neither.
  testing::internal::CaptureStderr();
  std::stringstream text("hidden");
  vireon::platform::LogText(1, "diagnostics", text);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(Ask(server, "action=disablelog")["GeneralReturn"]["Error"], 0);
  testing::internal::CaptureStderr();
  std::stringstream shown("shown");
  vireon::platform::LogText(1, "diagnostics", shown);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("shown"), std::string::npos);
}

// Bus side of the bus actions: records what reaches the buses.
class RecordingBuses : public AcceptingDispatcher {
 public:
  struct Sent {
    uint32_t id;
    std::vector<uint8_t> data;
    std::string bus;
  };
  std::vector<std::string> GetCANbusList() override { return listed; }
  int CANbus_GetNetworkType(const char* name) override { return std::strncmp(name, "fd", 2) == 0 ? 2 : 1; }
  void CANbus_GetStatus(float& utilization, uint32_t& busOff, uint32_t& txFull, uint32_t& rec, uint32_t& tec,
                        int& status, const char* name, bool) override {
    statusAsked.push_back(name);
    utilization = 0.25f;
    busOff = 1;
    txFull = 2;
    rec = 3;
    tec = 4000000000u;
    status = std::strcmp(name, "fd2") == 0 ? -1 : 0;
  }
  StatusCode CANbus_SendFrame(uint32_t id, const uint8_t* data, uint8_t length, const char* name, bool) override {
    sent.push_back({id, std::vector<uint8_t>(data, data + length), name});
    return std::strcmp(name, failingBus) == 0 && id != 0x4F93F ? StatusCode::InvalidNetwork : StatusCode::OK;
  }
  void CANComm_ReceiveMessage(uint32_t, canframe_t&, int* status, const char*, bool) override { *status = -1; }
  void CANComm_WaitForMessages(const std::set<uint32_t>&, uint16_t, int* status, const char*, bool) override {
    *status = -1;
  }
  std::vector<std::string> listed = {"can0", "fd1", "fd2"};
  std::vector<Sent> sent;
  std::vector<std::string> statusAsked;
  const char* failingBus = "";
};

class BusActions : public testing::Test {
 protected:
  void SetUp() override { vireon::platform::can::InstallDispatcher(&buses); }
  void TearDown() override { vireon::platform::can::InstallDispatcher(nullptr); }
  RecordingBuses buses;
  JsonServer server{nullptr};
};

TEST_F(BusActions, CanBusStatsOfAListedOrTheDefaultBus) {
  json reply = Ask(server, "action=getcanbusstats&canbus=fd1");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
  EXPECT_EQ(reply["BusUtilPerc"], 0.25);
  EXPECT_EQ(reply["BusOffCnt"], 1);
  EXPECT_EQ(reply["TxFullCnt"], 2);
  EXPECT_EQ(reply["REC"], 3);
  EXPECT_EQ(reply["TEC"], 4000000000u);

  reply = Ask(server, "action=getcanbusstats");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
  EXPECT_EQ(buses.statusAsked.back(), "can0");  // the default bus

  reply = Ask(server, "action=getcanbusstats&canbus=fd2");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], -10018);
  EXPECT_FALSE(reply.contains("BusUtilPerc"));

  // A name that no bus has never reaches the buses (which would bring a bus up for it).
  const size_t asked = buses.statusAsked.size();
  EXPECT_EQ(Ask(server, "action=getcanbusstats&canbus=vcan9")["GeneralReturn"]["Error"], -1002);
  EXPECT_EQ(buses.statusAsked.size(), asked);
}

TEST_F(BusActions, WorkaroundFramesOnOneBusOrEveryCanFdBus) {
  json reply = Ask(server, "action=ostrel2workaround&havrelname=can0");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
  ASSERT_EQ(buses.sent.size(), 11u);
  for (size_t i = 0; i < buses.sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buses.sent[i].bus, "can0");
    if (i == 5) {
      // Bits 29 to 31 of the work-around id are no part of an extended id: cleared.
      EXPECT_EQ(buses.sent[i].id, 0x1F04FFFEu);
      EXPECT_EQ(buses.sent[i].data, (std::vector<uint8_t>{0x33, 0, 0, 0, 0, 0, 0, 0}));
    } else {
      EXPECT_EQ(buses.sent[i].id, 0x4F93Fu);
      EXPECT_EQ(buses.sent[i].data, (std::vector<uint8_t>{0x01, 0xB9, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB}));
    }
  }

  buses.sent.clear();
  buses.failingBus = "fd1";
  reply = Ask(server, "action=ostrel2workaround&havrelname=*");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], static_cast<int32_t>(vireon::StatusCode::InvalidNetwork));
  ASSERT_EQ(buses.sent.size(), 22u);
  EXPECT_EQ(buses.sent.front().bus, "fd1");
  EXPECT_EQ(buses.sent.back().bus, "fd2");

  buses.sent.clear();
  EXPECT_EQ(Ask(server, "action=ostrel2workaround")["GeneralReturn"]["Error"], -1002);
  EXPECT_EQ(Ask(server, "action=ostrel2workaround&havrelname=nobus")["GeneralReturn"]["Error"], -1002);
  EXPECT_TRUE(buses.sent.empty());
}

TEST_F(BusActions, WorkaroundOnEveryCanFdBusWithNoneListedGivesZero) {
  buses.listed = {"can0"};
  EXPECT_EQ(Ask(server, "action=ostrel2workaround&havrelname=*")["GeneralReturn"]["Error"], 0);
  EXPECT_TRUE(buses.sent.empty());
}

}  // namespace
}  // namespace kyvo::test
