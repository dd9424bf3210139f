// The diagnostics server on a real socket: an ephemeral port on the loopback address, a
// real HTTP client (curl) and raw clients that split, pipeline, abort or misbehave.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/server/json_server.h"
#include "loopback_client.h"
#include "platform/runtime_state.h"
#include "platform/text_log.h"
#include "support/run_program.h"
#include "support/wait_until.h"

namespace kyvo::test {
namespace {

using namespace vireon::diagnostics;
using vireon::networking::TCPServer;
using nlohmann::json;

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::string Body(const std::string& reply) {
  const size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string{} : reply.substr(at + 4);
}

std::string GetVersionBody() {
  return R"({"Compliancy":19,"GeneralReturn":{"Action":"getversion","CANbus":"","Error":0,)"
         R"("ErrorMessage":"No Error","ID":0,"Model":""},"ReleaseInfo":")" +
         vireon::platform::GetReleaseInfoString() + R"(","SearchDirectory":"/tmp/kyvo/","System":"Linux ARM64",)"
         R"("Version":")" + vireon::platform::GetVersionBuildString() + R"("})";
}

// The server under test, counting the reads its connections have handed it: a test knows when
// bytes it sent have left the socket.
class ReadCountingServer : public JsonServer {
 public:
  using JsonServer::JsonServer;
  ~ReadCountingServer() override { Stop(); }  // no connection runs a handler while this part goes
  void HandleRequest(const char* chunk, uint32_t length, std::iostream& reply, bool& sendReply,
                     HttpRequestState& state) override {
    if (chunk != nullptr) reads.fetch_add(1, std::memory_order_acq_rel);
    JsonServer::HandleRequest(chunk, length, reply, sendReply, state);
  }
  std::atomic<size_t> reads{0};
};

class DiagnosticsTcp : public testing::Test {
 protected:
  // A sanitizer's runtime starts a thread of its own with the first thread created: let it
  // exist before the count.
  static void SetUpTestSuite() { std::thread([] {}).join(); }

  void SetUp() override {
    threadsBefore = ThreadCount();
    server = std::make_unique<ReadCountingServer>(nullptr);
    threadsUnopened = ThreadCount();  // with the workers' threads, which live as long as the server
    ASSERT_EQ(server->Listen(0, TCPServer::BindAddress::Loopback), 0);
    port = server->BoundPort();
    ASSERT_GT(port, 0);
  }
  void TearDown() override {
    server.reset();
    // No listener or connection thread left. A joined thread can still be listed for a moment
    // while the kernel ends it, and one of the test before may still be listed at SetUp.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; })) << ThreadCount() << " threads";
  }

  std::string Url(const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/?" + query;
  }

  // Opens `count` connections, each answered once and kept alive, idle from then on.
  void OpenKeptAlive(std::vector<std::unique_ptr<LoopbackClient>>& into, int count) const {
    for (int i = 0; i < count; ++i) {
      into.push_back(std::make_unique<LoopbackClient>(port));
      ASSERT_TRUE(into.back()->Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
      ASSERT_EQ(Body(into.back()->ReadReply()), GetVersionBody());
    }
  }

  size_t threadsBefore = 0;
  size_t threadsUnopened = 0;
  std::unique_ptr<ReadCountingServer> server;
  int port = -1;
};

TEST_F(DiagnosticsTcp, CurlGetsTheExactReplyToGetVersion) {
  int status = -1;
  const std::string reply = RunProgram({"curl", "-s", "-i", "--max-time", "10", Url("action=getversion")}, status);
  ASSERT_EQ(status, 0) << "curl must be installed (kyvo.sh installs it)";
  EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\n"
                   "Connection: keep-alive\r\n"
                   "Content-Type: application/json\r\n"
                   "Content-Length: " + std::to_string(GetVersionBody().size()) + "\r\n"
                   "Cache-Control: no-cache, no-store\r\n"
                   "\r\n" + GetVersionBody());
}

TEST_F(DiagnosticsTcp, CurlPostsAMarkedPayload) {
  int status = -1;
  const std::string body =
      RunProgram({"curl", "-s", "--max-time", "10", "-H", "X-Decoded-Size: 3", "--data-binary", "$@$QUJD$@$",
                  Url("action=initcan&model=Ferrik%20Q")},
                 status);
  ASSERT_EQ(status, 0);
  const json reply = json::parse(body);
  EXPECT_EQ(reply["GeneralReturn"]["POSTResponse"], "action=initcan&model=Ferrik Q");
  EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
}

TEST_F(DiagnosticsTcp, PostSplitInChunksCompletesOnItsLastChunk) {
  LoopbackClient client(port);
  ASSERT_TRUE(client.Connected());
  const std::vector<std::string> parts = {"POST /?action=initcan&id=3 HTTP/1.1\r\n",
                                          "Content-Length: 8\r\nX-Decoded-Size: 5\r\n\r\n", "$@$SGVs", "bG8=$", "@$"};
  for (const std::string& part : parts) {
    ASSERT_TRUE(client.Send(part));
    // Only to make each part its own read on the server; nothing waits on the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string reply = client.ReadReply();
  ASSERT_FALSE(reply.empty());
  const json body = json::parse(Body(reply));
  EXPECT_EQ(body["GeneralReturn"]["POSTResponse"], "action=initcan&id=3");
  EXPECT_EQ(body["GeneralReturn"]["ID"], 3);
  // One request, one reply; the connection stays open for the next.
  ASSERT_TRUE(client.Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Body(client.ReadReply()), GetVersionBody());
  EXPECT_TRUE(client.Unread().empty());
}

TEST_F(DiagnosticsTcp, EachConnectionKeepsItsOwnRequestState) {
  LoopbackClient posting(port), asking(port);
  ASSERT_TRUE(posting.Send("POST /?action=initcan&id=1 HTTP/1.1\r\nContent-Length: 4\r\nX-Decoded-Size: 3\r\n\r\n$@$QU"));
  // Another connection is served while the POST is half-way.
  ASSERT_TRUE(asking.Send("GET /?action=initcan&id=2 HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(json::parse(Body(asking.ReadReply()))["GeneralReturn"]["ID"], 2);
  ASSERT_TRUE(posting.Send("JD$@$"));
  const json body = json::parse(Body(posting.ReadReply()));
  EXPECT_EQ(body["GeneralReturn"]["POSTResponse"], "action=initcan&id=1");
  EXPECT_EQ(body["GeneralReturn"]["ID"], 1);
}

TEST_F(DiagnosticsTcp, PipelinedRequestsGetOneReplyEachInOrder) {
  LoopbackClient client(port);
  std::string requests;
  for (const char* action : {"initcan", "getversion", "nosuchaction"}) {
    requests += "GET /?action=" + std::string(action) + " HTTP/1.1\r\nHost: robot\r\n\r\n";
  }
  ASSERT_TRUE(client.Send(requests));
  EXPECT_EQ(json::parse(Body(client.ReadReply()))["GeneralReturn"]["Action"], "initcan");
  EXPECT_EQ(Body(client.ReadReply()), GetVersionBody());
  EXPECT_EQ(json::parse(Body(client.ReadReply()))["GeneralReturn"]["Error"], -120);
}

TEST_F(DiagnosticsTcp, ClientThatResetsBeforeItsRepliesNeverKillsTheProcess) {
  std::string burst;
  for (int i = 0; i < 300; ++i) burst += "GET /?action=getversion HTTP/1.1\r\n\r\n";
  for (int round = 0; round < 20; ++round) {
    LoopbackClient client(port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(client.Send(burst));
    client.Abort();  // the server's sends of the replies meet a reset connection
  }
  // Still alive and still serving.
  LoopbackClient client(port);
  ASSERT_TRUE(client.Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Body(client.ReadReply()), GetVersionBody());
}

TEST_F(DiagnosticsTcp, ForeignProtocolsAreClosedWithoutAReply) {
  struct Row {
    const char* what;
    std::string bytes;
  };
  const std::vector<Row> rows = {
      {"TLS ClientHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
      {"NUL first byte", std::string("\0GET /?action=getversion HTTP/1.1\r\n\r\n", 37)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoopbackClient client(port);
    ASSERT_TRUE(client.Send(row.bytes));
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_TRUE(client.Unread().empty());
  }
}

TEST_F(DiagnosticsTcp, OversizedRequestIsAnsweredWithAnErrorAndClosed) {
  LoopbackClient client(port);
  ASSERT_TRUE(client.Send("GET /?action=" + std::string(kMaxHeadBytes + 10, 'a')));
  const json body = json::parse(Body(client.ReadReply()));
  EXPECT_EQ(body["GeneralReturn"]["Error"], -127);
  EXPECT_EQ(body["GeneralReturn"]["ErrorMessage"], "Request header is too large");
  EXPECT_TRUE(client.ClosedByServer());
}

TEST_F(DiagnosticsTcp, IdleConnectionIsClosed) {
  server->SetIdleTimeoutMs(100);
  LoopbackClient idle(port);
  EXPECT_TRUE(idle.ClosedByServer());
}

// A request head must be whole within its deadline from its first byte: bytes trickling in
// one by one, each well within the idle time-out, do not keep the connection. A POST's head
// runs up to its payload's start marker: header lines that go on trickling after the two sizes
// are still head.
TEST_F(DiagnosticsTcp, HeadThatTricklesIsClosedAtItsDeadline) {
  server->SetHeadTimeoutMs(200);
  const std::string sizes = "POST /?action=initcan HTTP/1.1\r\nContent-Length: 8\r\nX-Decoded-Size: 5\r\n";
  struct Row {
    const char* what;
    std::string head;     // sent at once
    std::string trickle;  // then sent one byte at a time
  };
  const std::vector<Row> rows = {
      {"GET", "", "GET /?action=getversion&" + std::string(200, 'a')},
      {"POST before its sizes", "POST /?action=initcan HTTP/1.1\r\n", "Host: " + std::string(200, 'a')},
      {"POST after its sizes", sizes, "X-Pad: " + std::string(200, 'a')},
      {"POST after its blank line", sizes + "\r\n", std::string(200, '\r')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoopbackClient slow(port);
    ASSERT_TRUE(row.head.empty() || slow.Send(row.head));
    bool closed = false;
    for (size_t i = 0; i < row.trickle.size() && !closed; ++i) {
      if (!slow.Send(row.trickle.substr(i, 1))) break;
      // The pause between the bytes; the test ends as soon as the server has closed.
      closed = slow.ClosedByServer(20);
    }
    EXPECT_TRUE(closed || slow.ClosedByServer(1000)) << "a head trickling for 4 s was kept";
    EXPECT_TRUE(slow.Unread().empty());
  }
  // A connection served once and then quiet is governed by the idle time-out alone.
  LoopbackClient served(port);
  ASSERT_TRUE(served.Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Body(served.ReadReply()), GetVersionBody());
  EXPECT_FALSE(served.ClosedByServer(400));
  ASSERT_TRUE(served.Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Body(served.ReadReply()), GetVersionBody());
}

// A payload has a deadline too: the head's time plus its announced size at a low minimum rate,
// from the request's first byte. Bytes that trickle in do not extend it; an upload at a real
// rate is not cut off by it.
TEST_F(DiagnosticsTcp, PayloadThatTricklesIsClosedAtItsDeadline) {
  server->SetHeadTimeoutMs(200);
  LoopbackClient slow(port);
  ASSERT_TRUE(slow.Send("POST /?action=initcan HTTP/1.1\r\nContent-Length: 400\r\nX-Decoded-Size: 300\r\n\r\n$@$"));
  bool closed = false;
  for (int i = 0; i < 390 && !closed; ++i) {  // never the whole payload
    if (!slow.Send("A")) break;
    // The pause between the bytes; the test ends as soon as the server has closed.
    closed = slow.ClosedByServer(50);
  }
  EXPECT_TRUE(closed || slow.ClosedByServer(1000)) << "a payload trickling for 20 s was kept";
  EXPECT_TRUE(slow.Unread().empty());

  const uint64_t size = 1u << 20;  // due 64 s after its first byte at the minimum rate
  LoopbackClient upload(port);
  ASSERT_TRUE(upload.Send("POST /?action=initcan HTTP/1.1\r\nContent-Length: " + std::to_string(size) +
                          "\r\nX-Decoded-Size: 3\r\n\r\n$@$" + std::string(size, 'A') + "$@$"));
  const json body = json::parse(Body(upload.ReadReply(20000)));
  EXPECT_EQ(body["GeneralReturn"]["POSTResponse"], "action=initcan");
  EXPECT_EQ(body["GeneralReturn"]["Error"], 0);
}

// Payloads that trickle in far below the minimum rate cannot keep everyone out: a newcomer
// takes the slot of the one furthest behind while the others go on.
TEST_F(DiagnosticsTcp, NewClientIsServedWhileTricklingPayloadsFillEverySlot) {
  server->SetHeadTimeoutMs(200);
  const std::string head =
      "POST /?action=initcan HTTP/1.1\r\nContent-Length: 1048576\r\nX-Decoded-Size: 1\r\n\r\n$@$A";
  std::vector<std::unique_ptr<LoopbackClient>> slow;
  for (int i = 0; i < TCPServer::kDefaultMaxClients; ++i) {
    slow.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(slow.back()->Send(head));
    ASSERT_TRUE(WaitUntil([&] { return server->ClientCount() == slow.size(); }));
  }
  const auto trickle = [&] {
    // The pause between the bytes; nothing waits on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& client : slow) client->Send("A");
  };
  // Within a payload's first moments it is not behind yet, and a newcomer finds no slot: the
  // next one tries again, while every slow upload goes on trickling.
  std::unique_ptr<LoopbackClient> fresh;
  EXPECT_TRUE(WaitUntil(
      [&] {
        trickle();
        fresh = std::make_unique<LoopbackClient>(port);
        return fresh->Send("GET /?action=getversion HTTP/1.1\r\n\r\n") &&
               Body(fresh->ReadReply(3000)) == GetVersionBody();
      },
      std::chrono::seconds(20)));
  // The newcomer, once served, keeps its connection.
  trickle();
  ASSERT_TRUE(fresh->Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Body(fresh->ReadReply()), GetVersionBody());
}

// Every request gets one answer, also one that cannot be served: a POST without one of its
// two sizes is answered at the end of its head, a chunked body at its header.
TEST_F(DiagnosticsTcp, PostsThatCannotBeReadAreAnsweredAtOnce) {
  struct Row {
    const char* what;
    std::vector<std::string> curlOptions;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"no X-Decoded-Size", {"--data-binary", "$@$aGVsbG8=$@$"},
       "A POST needs the headers Content-Length and X-Decoded-Size"},
      {"chunked", {"-H", "Transfer-Encoding: chunked", "-H", "X-Decoded-Size: 5", "--data-binary", "$@$aGVsbG8=$@$"},
       "Bodies with Transfer-Encoding (chunked) are not supported: announce the body with Content-Length"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args = {"curl", "-s", "--max-time", "10", "-X", "POST"};
    args.insert(args.end(), row.curlOptions.begin(), row.curlOptions.end());
    args.push_back(Url("action=setconfigv2&model=Ferrik+Q&canbus=&id=1"));
    int status = -1;
    const std::string reply = RunProgram(args, status);
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(json::accept(reply)) << reply;
    const json body = json::parse(reply);
    EXPECT_EQ(body["GeneralReturn"]["Error"], -127);
    EXPECT_EQ(body["GeneralReturn"]["ErrorMessage"], row.message);
  }
}

// Header names in any letter case, with or without white space after the colon.
TEST_F(DiagnosticsTcp, HeaderNamesInAnyCaseAreServed) {
  LoopbackClient client(port);
  ASSERT_TRUE(client.Send("POST /?action=initcan HTTP/1.1\r\ncontent-length:8\r\nx-decoded-size: 5\r\n\r\n$@$SGVsbG8=$@$"));
  const std::string reply = client.ReadReply();
  ASSERT_FALSE(reply.empty());
  const json body = json::parse(Body(reply));
  EXPECT_EQ(body["GeneralReturn"]["POSTResponse"], "action=initcan");
  EXPECT_EQ(body["GeneralReturn"]["Error"], 0);
}

// The answer to a HEAD request is a head alone: the next answer on the connection follows it
// directly.
TEST_F(DiagnosticsTcp, HeadIsAnsweredWithoutABody) {
  LoopbackClient client(port);
  ASSERT_TRUE(client.Send("HEAD /?action=getversion HTTP/1.1\r\n\r\nGET /?action=getversion HTTP/1.1\r\n\r\n"));
  const std::string head = client.ReadHead();
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: "), std::string::npos) << head;
  const std::string next = client.ReadReply();
  EXPECT_EQ(next.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << next;
  EXPECT_EQ(Body(next), GetVersionBody());
  // As docs/diagnostics-http.md shows it.
  int status = -1;
  EXPECT_EQ(RunProgram({"curl", "-s", "-I", "--max-time", "10", Url("action=getversion")}, status),
            "HTTP/1.1 200 OK\r\n"
            "Connection: keep-alive\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 132\r\n"
            "Cache-Control: no-cache, no-store\r\n"
            "\r\n");
  EXPECT_EQ(status, 0);
}

// The Connection header of an answer says what the server does next: a request that asks for
// it, and HTTP/1.0 unless it asks to keep the connection, is closed right after its answer, as
// is a connection whose stream cannot go on after an error.
TEST_F(DiagnosticsTcp, ConnectionHeaderSaysWhatTheServerDoes) {
  server->SetIdleTimeoutMs(60000);  // no connection here ends for being idle
  struct Row {
    const char* what;
    std::string request;
    bool closes;
  };
  const std::vector<Row> rows = {
      {"HTTP/1.1", "GET /?action=getversion HTTP/1.1\r\n\r\n", false},
      {"Connection: close", "GET /?action=getversion HTTP/1.1\r\nConnection: close\r\n\r\n", true},
      {"HTTP/1.0", "GET /?action=getversion HTTP/1.0\r\n\r\n", true},
      {"HTTP/1.0 with keep-alive", "GET /?action=getversion HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      {"error that ends the stream", "POST /?action=initcan HTTP/1.1\r\n\r\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LoopbackClient client(port);
    ASSERT_TRUE(client.Send(row.request));
    const std::string reply = client.ReadReply();
    ASSERT_FALSE(reply.empty());
    EXPECT_NE(reply.find(row.closes ? "\r\nConnection: close\r\n" : "\r\nConnection: keep-alive\r\n"),
              std::string::npos)
        << reply;
    if (row.closes) {
      EXPECT_TRUE(client.ClosedByServer());
      EXPECT_TRUE(client.Unread().empty());
    } else {
      ASSERT_TRUE(client.Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
      EXPECT_EQ(Body(client.ReadReply()), GetVersionBody());
    }
  }
  int status = -1;
  const std::string reply = RunProgram({"curl", "-s", "-i", "-0", "--max-time", "10", Url("action=getversion")}, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
}

// The body a GET announces is passed over: the next request on the connection is read as sent.
TEST_F(DiagnosticsTcp, GetWithABodyIsFollowedByTheNextRequest) {
  LoopbackClient client(port);
  ASSERT_TRUE(client.Send("GET /?action=getversion HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello"));
  EXPECT_EQ(Body(client.ReadReply()), GetVersionBody());
  ASSERT_TRUE(client.Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Body(client.ReadReply()), GetVersionBody());
}

// A POST whose head has announced its sizes but not begun its payload is still waiting on its
// head: a newcomer takes its slot when every slot is taken.
TEST_F(DiagnosticsTcp, NewClientTakesTheSlotOfAPostHeadThatStalls) {
  server->SetMaxClients(1);
  LoopbackClient stalled(port);
  ASSERT_TRUE(stalled.Send("POST /?action=initcan HTTP/1.1\r\nContent-Length: 8\r\nX-Decoded-Size: 5\r\nHost: r"));
  // A newcomer that comes while the stalled head's bytes are being read finds the slot busy and
  // is closed: the next one tries again.
  std::unique_ptr<LoopbackClient> fresh;
  EXPECT_TRUE(WaitUntil(
      [&] {
        fresh = std::make_unique<LoopbackClient>(port);
        return fresh->Send("GET /?action=getversion HTTP/1.1\r\n\r\n") &&
               Body(fresh->ReadReply()) == GetVersionBody();
      }));
  EXPECT_TRUE(stalled.ClosedByServer());
  EXPECT_TRUE(stalled.Unread().empty());
}

// Slow clients that fill every slot with heads they never finish do not shut a new client out:
// when no connection is idle, it takes the place of the one whose head began first.
TEST_F(DiagnosticsTcp, NewClientIsServedWhileSlowOnesFillEverySlot) {
  // No head runs out of its time, however long a loaded machine takes: only the rule under test
  // frees a slot, and the answers are waited for as long as such a machine needs.
  server->SetHeadTimeoutMs(600000);
  server->SetIdleTimeoutMs(600000);
  std::vector<std::unique_ptr<LoopbackClient>> slow;
  for (int i = 0; i < TCPServer::kDefaultMaxClients; ++i) {
    slow.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(slow.back()->Send("G"));
    ASSERT_TRUE(WaitUntil([&] { return server->ClientCount() == slow.size(); }));
    // Its head has begun on the server (its first byte read), before any later one's: bytes a
    // connection's thread has not read yet count as a head begun at the moment they are judged.
    ASSERT_TRUE(WaitUntil([&] { return server->reads.load() == slow.size(); }));
  }
  for (auto& client : slow) ASSERT_TRUE(client->Send("E"));  // still trickling

  LoopbackClient fresh(port);
  ASSERT_TRUE(fresh.Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Body(fresh.ReadReply()), GetVersionBody());
  EXPECT_TRUE(slow.front()->ClosedByServer());
  // The newcomer, once served, begins its next request: a head begun after every slow one. A
  // second newcomer pushes out the next slow one, whose head began first; the first newcomer's
  // request goes on and is answered.
  ASSERT_TRUE(fresh.Send("GET /?action=getversion"));
  LoopbackClient second(port);
  ASSERT_TRUE(second.Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Body(second.ReadReply()), GetVersionBody());
  EXPECT_TRUE(slow[1]->ClosedByServer());
  ASSERT_TRUE(fresh.Send(" HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Body(fresh.ReadReply()), GetVersionBody());
}

// A connection that has not sent its first request can be pushed out from the moment it is
// accepted, also before its own thread has run.
TEST_F(DiagnosticsTcp, NewcomerRightBehindAnUnservedConnectionTakesItsSlot) {
  server->SetMaxClients(1);
  LoopbackClient first(port), fresh(port);
  ASSERT_TRUE(fresh.Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Body(fresh.ReadReply()), GetVersionBody());
  EXPECT_TRUE(first.ClosedByServer());
  EXPECT_TRUE(first.Unread().empty());
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long ProcStatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Starts a new measurement of the peak resident size; false where the kernel cannot.
bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// Uploads that announce the largest size, send most of it and stall cannot take the memory of
// the process: what all connections buffer together is bounded, and it goes back to the
// system when they close. A whole upload of the largest size still goes through afterwards.
TEST_F(DiagnosticsTcp, StalledLargeUploadsAreBoundedAndTheirMemoryReturned) {
#if defined(KYVO_SANITIZED)
  GTEST_SKIP() << "measures the process's memory, which a sanitizer's allocator holds on purpose";
#endif
  const std::string head = "POST /?action=initcan HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxContentLength) +
                           "\r\nX-Decoded-Size: 1\r\n\r\n$@$";
  const std::string part(15u << 20, 'A');
  const long baseline = ProcStatusKb("VmRSS");
  const bool peakKnown = ResetPeakRss();
  {
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < TCPServer::kDefaultMaxClients; ++i) {
      clients.push_back(std::make_unique<LoopbackClient>(port));
      // A refused upload's connection is closed under the sender's feet.
      if (clients.back()->Send(head)) clients.back()->Send(part);
    }
    EXPECT_LE(BufferedPayloadBytes(), kMaxBufferedPayloadBytes);
  }  // the clients close; the server reads what is left of each and ends its connections
  ASSERT_TRUE(WaitUntil([&] { return server->ClientCount() == 0; }));
  EXPECT_EQ(BufferedPayloadBytes(), 0u);
  const long slackKb = 16 << 10;
  if (peakKnown) {
    EXPECT_LT(ProcStatusKb("VmHWM") - baseline, static_cast<long>(kMaxBufferedPayloadBytes >> 10) + slackKb);
  }
  EXPECT_LT(ProcStatusKb("VmRSS") - baseline, slackKb) << "memory of closed uploads kept";

  LoopbackClient whole(port);
  ASSERT_TRUE(whole.Send(head + std::string(kMaxContentLength, 'A') + "$@$"));
  const json body = json::parse(Body(whole.ReadReply(20000)));
  EXPECT_EQ(body["GeneralReturn"]["POSTResponse"], "action=initcan");
  EXPECT_EQ(body["GeneralReturn"]["Error"], 0);
}

// Only connections whose requests are under way and keep to their deadlines keep every slot:
// then a newcomer is closed at once.
TEST_F(DiagnosticsTcp, ConnectionsBeyondTheCapAreClosedWhileEveryOneHasARequestUnderWay) {
  server->SetMaxClients(2);
  LoopbackClient first(port), second(port);
  for (LoopbackClient* c : {&first, &second}) {
    ASSERT_TRUE(c->Send("POST /?action=initcan HTTP/1.1\r\nContent-Length: 1048576\r\nX-Decoded-Size: 1\r\n\r\n$@$AAAA"));
  }
  // Both uploads have begun: each holds its first bytes but the last two, which may begin an end
  // marker.
  ASSERT_TRUE(WaitUntil([] { return BufferedPayloadBytes() >= 4; }));
  LoopbackClient third(port);
  EXPECT_TRUE(third.ClosedByServer());
  EXPECT_TRUE(third.Unread().empty());
}

// Kept-alive connections that each send a request now and then cannot keep a newcomer out: it
// takes the place of the one idle longest between two requests, and that client, once it
// connects again, is answered again (taking the place of the next idle one).
TEST_F(DiagnosticsTcp, KeptAliveConnectionsGiveWayToANewcomer) {
  // No connection is closed for being idle, however long a loaded machine takes: a newcomer is
  // answered only by taking the place of one, and waits as long as such a machine needs.
  server->SetIdleTimeoutMs(600000);
  constexpr int kClients = TCPServer::kDefaultMaxClients;
  const std::string get = "GET /?action=getversion HTTP/1.1\r\n\r\n";
  std::vector<std::unique_ptr<LoopbackClient>> kept;
  ASSERT_NO_FATAL_FAILURE(OpenKeptAlive(kept, kClients));
  int reconnected = 0;
  // Each kept client sends one request every 2.5 s, in turn; after every eighth an outsider
  // comes, and is answered.
  const auto interval = std::chrono::milliseconds(2500 / kClients);
  for (int turn = 0; turn < 2 * kClients; ++turn) {
    std::unique_ptr<LoopbackClient>& client = kept[turn % kClients];
    // The pause between two clients' requests; nothing waits on it.
    std::this_thread::sleep_for(interval);
    std::string reply = client->Send(get) ? client->ReadReply() : std::string{};
    if (reply.empty()) {
      // Displaced while idle: a client connects again, as HTTP clients do.
      ++reconnected;
      client = std::make_unique<LoopbackClient>(port);
      ASSERT_TRUE(client->Send(get));
      reply = client->ReadReply();
    }
    ASSERT_EQ(Body(reply), GetVersionBody()) << "turn " << turn;
    if (turn % 8 == 7) {
      LoopbackClient outsider(port);
      ASSERT_TRUE(outsider.Send(get));
      ASSERT_EQ(Body(outsider.ReadReply()), GetVersionBody()) << "outsider after turn " << turn;
    }
  }
  EXPECT_GT(reconnected, 0);
}

// Newcomers that connect back to back and send their requests at once, while every slot holds
// an idle kept-alive connection, each take the place of an idle one, never of each other: a
// newcomer whose request has reached the server is answered, also before its thread has read
// it. Round after round, as the newcomers of one round become the idle ones of the next.
TEST_F(DiagnosticsTcp, NewcomersArrivingTogetherAreEachAnsweredWhileKeptAliveOnesFillEverySlot) {
  // The slots stay held by the kept-alive connections however long a loaded machine takes over
  // the rounds (under ThreadSanitizer, past the 5 s default, the first were closed for being idle).
  server->SetIdleTimeoutMs(600000);
  constexpr int kClients = TCPServer::kDefaultMaxClients;
  constexpr int kNewcomers = 6;
  const std::string get = "GET /?action=getversion HTTP/1.1\r\n\r\n";
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  ASSERT_NO_FATAL_FAILURE(OpenKeptAlive(clients, kClients));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<LoopbackClient*> newcomers;
    for (int i = 0; i < kNewcomers; ++i) {
      clients.push_back(std::make_unique<LoopbackClient>(port));
      ASSERT_TRUE(clients.back()->Send(get));
      newcomers.push_back(clients.back().get());
    }
    // Far below the 600 s a newcomer would wait for an idle connection to time out, far beyond
    // what a loaded machine takes to answer.
    const auto deadline = std::chrono::steady_clock::now() + kyvo::test::kWaitLimit;
    for (int i = 0; i < kNewcomers; ++i) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      EXPECT_EQ(Body(newcomers[i]->ReadReply(static_cast<int>(std::max<int64_t>(left, 1)))), GetVersionBody())
          << "newcomer " << i << " not answered in time";
    }
    ASSERT_FALSE(HasFailure());
    // Each newcomer took the place of one idle connection.
    ASSERT_TRUE(WaitUntil([&] { return server->ClientCount() == static_cast<size_t>(kClients); }))
        << server->ClientCount();
  }
}

// A kept-alive connection whose next request has reached the server is no longer idle, also
// before its thread has read the request: a newcomer right behind it takes the place of another
// connection, and both are answered.
TEST_F(DiagnosticsTcp, KeptAliveConnectionWhoseNextRequestHasComeIsNotClosedAsIdle) {
  // The slots stay held by the kept-alive connections however long a loaded machine takes over
  // the rounds (under ThreadSanitizer, past the 5 s default, the first were closed for being idle).
  server->SetIdleTimeoutMs(600000);
  constexpr int kClients = TCPServer::kDefaultMaxClients;
  const std::string get = "GET /?action=getversion HTTP/1.1\r\n\r\n";
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  ASSERT_NO_FATAL_FAILURE(OpenKeptAlive(clients, kClients));
  size_t from = 0;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // The one idle longest: the first still open of those answered once at the start.
    while (from < static_cast<size_t>(kClients) && clients[from]->ClosedByServer(0)) ++from;
    ASSERT_LT(from, static_cast<size_t>(kClients));
    LoopbackClient* next = clients[from++].get();
    ASSERT_TRUE(next->Send(get));
    clients.push_back(std::make_unique<LoopbackClient>(port));
    LoopbackClient& newcomer = *clients.back();
    ASSERT_TRUE(newcomer.Send(get));
    EXPECT_EQ(Body(next->ReadReply()), GetVersionBody()) << "the kept-alive connection's request";
    EXPECT_EQ(Body(newcomer.ReadReply()), GetVersionBody()) << "the newcomer's request";
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(WaitUntil([&] { return server->ClientCount() == static_cast<size_t>(kClients); }))
        << server->ClientCount();
  }
}

// An upload that keeps its pace keeps its slot, from its first moment (its head still arriving,
// or sent but not read yet) to its answer, while newcomers arrive in pairs and every other slot
// holds an idle kept-alive connection: each newcomer takes the place of an idle one, and the
// upload and every newcomer are answered.
TEST_F(DiagnosticsTcp, UploadAtItsPaceKeepsItsSlotWhileNewcomersArriveInPairs) {
  // As above: only a newcomer frees a slot, and the answers are waited for as long as needed.
  server->SetIdleTimeoutMs(600000);
  const std::string get = "GET /?action=getversion HTTP/1.1\r\n\r\n";
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  ASSERT_NO_FATAL_FAILURE(OpenKeptAlive(clients, TCPServer::kDefaultMaxClients - 1));
  // About 100 KB at 32 KiB/s, twice the least pace: the head at once, then 4 KiB every 125 ms.
  constexpr size_t kSize = 100 * 1024;
  constexpr size_t kPart = 4096;
  LoopbackClient upload(port);
  std::atomic<bool> sending{true};
  bool sent = false;
  std::thread sender([&] {
    bool ok = upload.Send("POST /?action=initcan HTTP/1.1\r\nContent-Length: " + std::to_string(kSize) +
                          "\r\nX-Decoded-Size: 3\r\n");
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; ok && at < kSize; at += kPart) {
      // The upload's pace; nothing waits on it.
      std::this_thread::sleep_until(start + std::chrono::milliseconds(125) * (at / kPart + 1));
      const std::string part(std::min(kPart, kSize - at), 'A');
      ok = upload.Send(at == 0 ? "\r\n$@$" + part : part);
    }
    sent = ok && upload.Send("$@$");
    sending.store(false);
  });
  int pairs = 0;
  bool allAnswered = true;
  do {
    LoopbackClient* pair[2];
    for (LoopbackClient*& newcomer : pair) {
      clients.push_back(std::make_unique<LoopbackClient>(port));
      allAnswered = allAnswered && clients.back()->Send(get);
      newcomer = clients.back().get();
    }
    for (LoopbackClient* newcomer : pair) {
      const bool answered = allAnswered && Body(newcomer->ReadReply()) == GetVersionBody();
      EXPECT_TRUE(answered) << "a newcomer of pair " << pairs << " not answered";
      allAnswered = allAnswered && answered;
    }
    ++pairs;
    // The pause between two pairs; nothing waits on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  } while (sending.load() && allAnswered);
  sender.join();
  EXPECT_TRUE(sent) << "the upload was cut";
  const std::string reply = upload.ReadReply();
  ASSERT_FALSE(reply.empty()) << "the upload was not answered";
  const json body = json::parse(Body(reply));
  EXPECT_EQ(body["GeneralReturn"]["POSTResponse"], "action=initcan");
  EXPECT_EQ(body["GeneralReturn"]["Error"], 0);
}

// A POST whose body is not its payload framed by "$@$" (a client that computes Content-Length
// and sends the base64 text as it is), or that announces an empty body, is answered at once.
TEST_F(DiagnosticsTcp, PostsWithoutAFramedPayloadAreAnsweredAtOnce) {
  // A server that waited for more bytes would wait out the idle time: far beyond the reads' limit
  // here, which is as long as a loaded sanitized build may take to answer (1 s once was not).
  server->SetIdleTimeoutMs(600000);
  const std::string unframed =
      "A POST carries its payload right after its head, framed by $@$ markers ($@$, the base64 text, $@$), "
      "with a Content-Length above 0";
  const std::string target = "POST /?action=setconfigv2&model=Ferrik+Q&canbus=&id=1 HTTP/1.1\r\n";
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"python-style", target + "Host: 127.0.0.1\r\nUser-Agent: python-requests/2.31.0\r\nAccept-Encoding: gzip, "
                                "deflate\r\nAccept: */*\r\nConnection: keep-alive\r\nX-Decoded-Size: 13\r\n"
                                "Content-Length: 20\r\n\r\nSGVsbG8sIHdvcmxkIQ=="},
      {"empty", target + "Host: 127.0.0.1\r\nUser-Agent: curl/8.5.0\r\nAccept: */*\r\ncontent-length: 0\r\n"
                         "x-decoded-size: 0\r\n\r\n"},
  };
  for (const auto& [what, request] : rows) {
    SCOPED_TRACE(what);
    LoopbackClient client(port);
    ASSERT_TRUE(client.Send(request));
    const std::string reply = client.ReadReply();
    ASSERT_FALSE(reply.empty());
    EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos);
    const json body = json::parse(Body(reply));
    EXPECT_EQ(body["GeneralReturn"]["Error"], -127);
    EXPECT_EQ(body["GeneralReturn"]["ErrorMessage"], unframed);
    EXPECT_TRUE(client.ClosedByServer());
  }
  // curl's own empty POST, answered long before its time limit.
  int status = -1;
  const std::string reply = RunProgram({"curl", "-s", "--max-time", "10", "-X", "POST", "-H", "content-length: 0", "-H",
                                        "x-decoded-size: 0", Url("action=setconfigv2&model=Ferrik+Q&canbus=&id=1")},
                                       status);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(json::accept(reply)) << reply;
  EXPECT_EQ(json::parse(reply)["GeneralReturn"]["ErrorMessage"], unframed);
}

// Bytes after a POST head that are no payload get one answer, the same in one write or two.
TEST_F(DiagnosticsTcp, PostHeadFollowedByAGetIsAnsweredAlikeInOneWriteOrTwo) {
  // A server that waited for more bytes would wait out the idle time: far beyond the reads' limit
  // here, which is as long as a loaded sanitized build may take to answer (1 s once was not).
  server->SetIdleTimeoutMs(600000);
  const std::string head = "POST /?action=setconfigv2 HTTP/1.1\r\nContent-Length: 8\r\nX-Decoded-Size: 6\r\n\r\n";
  const std::string get = "GET /?action=getversion HTTP/1.1\r\n\r\n";
  std::vector<std::string> answers;
  for (const bool twoWrites : {false, true}) {
    SCOPED_TRACE(twoWrites ? "two writes" : "one write");
    LoopbackClient client(port);
    if (twoWrites) {
      ASSERT_TRUE(client.Send(head));
      // Only to make the GET a read of its own; nothing waits on the pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_TRUE(client.Send(get));
    } else {
      ASSERT_TRUE(client.Send(head + get));
    }
    answers.push_back(Body(client.ReadReply()));
    ASSERT_FALSE(answers.back().empty());
    EXPECT_EQ(json::parse(answers.back())["GeneralReturn"]["Error"], -127);
    EXPECT_NE(json::parse(answers.back())["GeneralReturn"]["ErrorMessage"].get<std::string>().find("$@$"),
              std::string::npos);
    // One answer only: the GET is no request of its own.
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_TRUE(client.Unread().empty());
  }
  EXPECT_EQ(answers[0], answers[1]);
}

// A Content-Length that is not wholly a number, or given twice with different values, is
// refused and the connection closed: the bytes after it are never read as a request.
TEST_F(DiagnosticsTcp, ContentLengthThatCannotBeTrustedIsRefused) {
  // A server that waited for more bytes would wait out the idle time: far beyond the reads' limit
  // here, which is as long as a loaded sanitized build may take to answer (1 s once was not).
  server->SetIdleTimeoutMs(600000);
  const std::string smuggled = "GET /?action=getversion&id=7 HTTP/1.1\r\n\r\n";
  const std::vector<std::tuple<const char*, std::string, const char*>> rows = {
      {"two values", "GET /?action=getversion HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 45\r\n\r\n" + smuggled,
       "Content-Length is given twice with different values"},
      {"5abc", "POST /?action=initcan HTTP/1.1\r\nContent-Length: 5abc\r\nX-Decoded-Size: 3\r\n\r\n$@$QUJD$@$" + smuggled,
       "Content-Length must be wholly a decimal number"},
  };
  for (const auto& [what, request, message] : rows) {
    SCOPED_TRACE(what);
    LoopbackClient client(port);
    ASSERT_TRUE(client.Send(request));
    const std::string reply = client.ReadReply();
    ASSERT_FALSE(reply.empty());
    const json body = json::parse(Body(reply));
    EXPECT_EQ(body["GeneralReturn"]["Error"], -127);
    EXPECT_EQ(body["GeneralReturn"]["ErrorMessage"], message);
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_TRUE(client.Unread().empty());
  }
}

TEST_F(DiagnosticsTcp, CloseCutsEveryConnectionAndJoinsItsThreads) {
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(clients.back()->Send("GET /?action=initcan HTTP/1.1\r\n\r\n"));
    ASSERT_FALSE(clients.back()->ReadReply().empty());
  }
  EXPECT_EQ(server->ClientCount(), 3u);
  vireon::platform::SetLogLevelMasks(1 | 8, 0);
  testing::internal::CaptureStderr();
  server->Close();
  const std::string log = testing::internal::GetCapturedStderr();
  vireon::platform::ResetLogLevelMasks();
  EXPECT_EQ(server->ClientCount(), 0u);
  EXPECT_EQ(server->BoundPort(), -1);
  // The workers stay with the server.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsUnopened; })) << ThreadCount() << " threads";
  for (auto& client : clients) EXPECT_TRUE(client->ClosedByServer());
  // Three lines, in ascending descriptor order.
  std::vector<int> freed;
  for (size_t at = log.find("FreeAll port "); at != std::string::npos; at = log.find("FreeAll port ", at + 1)) {
    freed.push_back(std::atoi(log.c_str() + at + 13));
  }
  ASSERT_EQ(freed.size(), 3u) << log;
  EXPECT_LT(freed[0], freed[1]);
  EXPECT_LT(freed[1], freed[2]);

  // The port is free again, and the server can open it anew.
  ASSERT_EQ(server->Listen(port, TCPServer::BindAddress::Loopback), 0);
  LoopbackClient again(port);
  ASSERT_TRUE(again.Send("GET /?action=getversion HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(Body(again.ReadReply()), GetVersionBody());
}

// Clients of every manner at once, more than there are slots, while connections take each
// other's places (their descriptor numbers dealt anew at once) and the server closes and listens
// again: every answer is whole and right, every connection's thread ends and every descriptor
// comes back, none kept and none closed twice (a second close would take a number another
// connection holds, whose answer or thread would then go wrong).
TEST_F(DiagnosticsTcp, ClientsOfEveryMannerWhileSlotsChangeHandsLeaveNoThreadOrDescriptor) {
  const auto descriptorCount = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  server->SetMaxClients(4);
  server->SetHeadTimeoutMs(300);
  const size_t descriptors = descriptorCount();
  const std::string get = "GET /?action=getversion HTTP/1.1\r\n\r\n";
  std::atomic<bool> run{true};
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (uint32_t t = 0; t < 8; ++t) {
    clients.emplace_back([&, t] {
      for (uint32_t n = t; run.load(); n += 8) {
        LoopbackClient client(port);
        if (!client.Connected()) continue;  // between the close and the new listen
        switch (n % 5) {
          case 0:
          case 1: {
            // A request or two on one connection: each is answered whole, or the connection
            // gave its place to a newcomer and is closed.
            for (uint32_t i = 0; i <= n % 2; ++i) {
              const std::string reply = client.Send(get) ? client.ReadReply(3000) : std::string{};
              if (reply.empty()) break;
              if (Body(reply) == GetVersionBody()) {
                ++answered;
              } else {
                ++wrong;
              }
            }
            break;
          }
          case 2: (void)client.Send("GET /?action=getver"); break;  // part of a head, then gone
          case 3:
            (void)client.Send(get);
            client.Abort();  // the request, then a reset
            break;
          default: break;  // connected, and gone without a byte
        }
      }
    });
  }
  // The mix runs for a while, then across a close and a new listen; nothing waits on either.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  server->Close();
  ASSERT_EQ(server->Listen(port, TCPServer::BindAddress::Loopback), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  run.store(false);
  for (std::thread& client : clients) client.join();
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(WaitUntil([&] { return server->ClientCount() == 0; })) << server->ClientCount();
  EXPECT_TRUE(WaitUntil([&] { return descriptorCount() == descriptors; })) << descriptorCount() << " descriptors";
}

TEST_F(DiagnosticsTcp, ListenOnAPortInUseFailsToBind) {
  JsonServer second(nullptr);
  EXPECT_EQ(second.Listen(port, TCPServer::BindAddress::Loopback), -3);
  EXPECT_EQ(second.BoundPort(), -1);
}

TEST_F(DiagnosticsTcp, StoppedServerServesNoMore) {
  server->Stop();
  // The port is free: a plain socket can take it. Holding it bound (without listening) also
  // keeps the client below from picking it as its own source port, where the kernel would
  // connect the socket to itself.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << errno;
  LoopbackClient late(port);
  EXPECT_FALSE(late.Connected());
  close(holder);
}

}  // namespace
}  // namespace kyvo::test
