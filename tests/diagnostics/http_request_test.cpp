// The request parser of the diagnostics server: the connection's bytes as a stream, the
// query's decoding and the typed parameter reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diagnostics/server/http_request.h"

namespace kyvo::test {
namespace {

using namespace vireon::diagnostics;

// What one parser call amounts to. Get stands for a taken request that is not a POST, and Post for
// a POST whose payload has arrived in full.
enum class Outcome { Get, Post, Wait, Error };

const char* Name(Outcome o) {
  switch (o) {
    case Outcome::Get: return "Get";
    case Outcome::Post: return "Post";
    case Outcome::Wait: return "Wait";
    case Outcome::Error: return "Error";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new enumerator lacks a case.
  return "?";
}

// Turns the parser's three flags into one outcome. Error is looked at first, so it wins over the
// others; with no flag set, a request other than a POST was taken. Reset follows an error or a
// finished POST but not a Get, after which the parser goes on to the next buffered request by
// itself.
Outcome Parse(HttpRequestState& state) {
  bool wait = false, error = false, complete = false;
  ParseHttpRequest(state, wait, error, complete);
  if (error) {
    state.Reset();  // as the request handler does after answering
    return Outcome::Error;
  }
  if (wait) return Outcome::Wait;
  if (complete) {
    // Reset leaves the payload, its sizes, the arguments and the error text readable: the tests
    // look at them after Feed has returned.
    state.Reset();
    return Outcome::Post;
  }
  return Outcome::Get;
}

// Feeds the chunks one after the other and collects every outcome, taking all requests
// buffered after each chunk (as a connection does).
std::vector<Outcome> Feed(HttpRequestState& state, const std::vector<std::string>& chunks) {
  // Parsing repeats until the parser wants more bytes or closes the connection. A connection that
  // stays open therefore ends its list with Wait, and a closed one ends with the request that
  // closed it.
  std::vector<Outcome> outcomes;
  for (const std::string& chunk : chunks) {
    if (state.closeConnection) break;  // the connection reads no more
    state.Append(chunk.data(), chunk.size());
    for (;;) {
      const Outcome o = Parse(state);
      outcomes.push_back(o);
      if (o == Outcome::Wait || state.closeConnection) break;
    }
  }
  return outcomes;
}

// Joins the names with commas, such as "Get,Wait", so a failed comparison shows the whole
// sequence. An empty list gives an empty text.
std::string Outcomes(const std::vector<Outcome>& list) {
  std::string text;
  for (Outcome o : list) text += std::string(text.empty() ? "" : ",") + Name(o);
  return text;
}

// Table rows hold c_str() pointers into these strings. They stay valid because the strings are
// constant and live until the program ends.
const std::string kUnsupported = "Only GET or POST with valid arguments is supported";
const std::string kMissingSize = "A POST needs the headers Content-Length and X-Decoded-Size";
const std::string kChunked =
    "Bodies with Transfer-Encoding (chunked) are not supported: announce the body with Content-Length";
const std::string kUnframed =
    "A POST carries its payload right after its head, framed by $@$ markers ($@$, the base64 text, $@$), "
    "with a Content-Length above 0";
const std::string kNoColon = "A header line of the request head has no colon";
const std::string kLengthNotNumber = "Content-Length must be wholly a decimal number";
const std::string kLengthTwice = "Content-Length is given twice with different values";

// A POST's head without the blank line that ends it.
std::string PostHead(const std::string& query, uint64_t contentLength, uint64_t decodedSize) {
  // Ends right after the X-Decoded-Size line, so a row can add another header, the blank line or
  // the payload's marker itself.
  return "POST /?" + query + " HTTP/1.1\r\nHost: robot\r\nContent-Length: " + std::to_string(contentLength) +
         "\r\nX-Decoded-Size: " + std::to_string(decodedSize) + "\r\n";
}

// contentLength counts the base64 characters between the markers, without the markers, and
// decodedSize the bytes they decode to: "SGVsbG8=" goes with 8 and 5.
std::string Post(const std::string& query, uint64_t contentLength, uint64_t decodedSize) {
  return PostHead(query, contentLength, decodedSize) + "\r\n";
}

// Each row feeds its chunks to a new state and compares the full list of outcomes, so a missing,
// extra or early answer fails as well as a wrong one.
TEST(HttpRequestParser, RequestTable) {
  struct Row {
    const char* what;
    std::vector<std::string> chunks;
    const char* outcomes;
    const char* arguments;  // of the last request taken
    const char* errorText;  // after the last chunk, when an error is expected
    // Whether the connection must end after the row. A refusal that leaves the next request's
    // start known, such as PUT, keeps it open; a broken size or payload does not.
    bool closes;
  };
  const std::string payload = "SGVsbG8=";  // "Hello"
  // A few rows worked out. The 23-digit Content-Length is held at 18446744073709551615, the
  // largest 64-bit value, and so fails the limit instead of wrapping to a small number. In "GET
  // with a body" the 22 bytes are exactly the text "GET /?a=9 HTTP/1.1" with its two line ends,
  // which must not be answered as a request. In "GET with a body in parts" the answer waits until
  // all six bytes, ab, cd and ef, are in. A marker line ends a POST's head even without a blank
  // line.
  const std::vector<Row> rows = {
      {"plain GET", {"GET /?action=getversion HTTP/1.1\r\nHost: x\r\n\r\n"}, "Get,Wait", "action=getversion", "", false},
      {"target without ?", {"GET / HTTP/1.1\r\n\r\n"}, "Get,Wait", "", "", false},
      {"second ? dropped", {"GET /?a=1?b=2 HTTP/1.1\r\n\r\n"}, "Get,Wait", "a=1", "", false},
      {"+ and %20 decode", {"GET /?newname=My%20Motor+1 HTTP/1.1\r\n\r\n"}, "Get,Wait", "newname=My Motor 1", "", false},
      {"trailing % kept", {"GET /?a=5% HTTP/1.1\r\n\r\n"}, "Get,Wait", "a=5%", "", false},
      {"line without protocol", {"GET /?a=1\r\n\r\n"}, "Get,Wait", "a=1", "", false},
      {"bare LF line ends", {"GET /?a=1 HTTP/1.1\nHost: x\n\n"}, "Get,Wait", "a=1", "", false},
      {"PUT", {"PUT /?a=1 HTTP/1.1\r\n\r\n"}, "Error,Wait", "", kUnsupported.c_str(), false},
      {"first line without a space", {"GETX\r\n\r\n"}, "Error,Wait", "", kUnsupported.c_str(), false},
      // Byte stream: a request split across reads is answered once it is whole; two in one
      // read get two answers.
      {"GET in three reads", {"GET /?act", "ion=blink HTTP/1.1\r\n", "\r\n"}, "Wait,Wait,Get,Wait", "action=blink", "",
       false},
      {"two GETs in one read", {"GET /?a=1 HTTP/1.1\r\n\r\nGET /?a=2 HTTP/1.1\r\n\r\n"}, "Get,Get,Wait", "a=2", "",
       false},
      {"empty lines between requests",
       {"GET /?a=1 HTTP/1.1\r\n\r\n\r\n\r\nGET /?a=2 HTTP/1.1\r\n\r\n"}, "Get,Get,Wait", "a=2", "", false},
      {"head over the bound", {"GET /?a=" + std::string(kMaxHeadBytes, 'x')}, "Error", "",
       "Request header is too large", true},
      // POST
      {"POST in one read", {Post("action=setconfigv2", 8, 5) + "$@$" + payload + "$@$"}, "Post,Wait",
       "action=setconfigv2", "", false},
      {"POST in three reads", {"POST /?action=fieldupgrade HTTP/1.1\r\n", "Content-Length: 8\r\nX-Decoded-Size: 5\r\n\r\n",
                               "$@$" + payload + "$@$"},
       "Wait,Wait,Post,Wait", "action=fieldupgrade", "", false},
      {"marker split across reads", {Post("a=1", 8, 5) + "$@", "$" + payload.substr(0, 3), payload.substr(3) + "$", "@$"},
       "Wait,Wait,Wait,Post,Wait", "a=1", "", false},
      {"headers without a blank line", {"POST /?a=1 HTTP/1.1\r\nContent-Length: 8\r\nX-Decoded-Size: 5\r\n$@$" + payload + "$@$"},
       "Post,Wait", "a=1", "", false},
      {"request after a POST", {Post("a=1", 8, 5) + "$@$" + payload + "$@$\r\nGET /?a=2 HTTP/1.1\r\n\r\n"},
       "Post,Get,Wait", "a=2", "", false},
      {"payload longer than Content-Length", {Post("a=1", 4, 3) + "$@$" + payload + "$@$"}, "Error", "",
       "Payload size (8) or content size (8) header does not match expected size (4)", true},
      {"decoded size over content size", {Post("a=1", 10, 20)}, "Error", "",
       "Decoded size cannot be greater than content size", true},
      {"huge Content-Length", {Post("a=1", 1ull << 40, 10)}, "Error", "",
       "Content size (1099511627776) exceeds the limit (16777216)", true},
      {"Content-Length beyond 64 bits", {"POST /?a=1 HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\nX-Decoded-Size: 5\r\n"}, "Error", "",
       "Content size (18446744073709551615) exceeds the limit (16777216)", true},
      // A size that frames the stream is one plain decimal number, given once: read otherwise,
      // the next request would be taken for this one's body.
      {"Content-Length of -1", {"POST /?a=1 HTTP/1.1\r\nContent-Length: -1\r\nX-Decoded-Size: 1\r\n\r\n"}, "Error", "",
       kLengthNotNumber.c_str(), true},
      {"Content-Length of 5abc", {"POST /?a=1 HTTP/1.1\r\nContent-Length: 5abc\r\n"}, "Error", "",
       kLengthNotNumber.c_str(), true},
      {"Content-Length of +5 on a GET", {"GET /?a=1 HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde"}, "Error", "",
       kLengthNotNumber.c_str(), true},
      {"empty Content-Length", {"GET /?a=1 HTTP/1.1\r\nContent-Length:\r\n\r\n"}, "Error", "", kLengthNotNumber.c_str(),
       true},
      {"X-Decoded-Size of 6x", {"POST /?a=1 HTTP/1.1\r\nContent-Length: 8\r\nX-Decoded-Size: 6x\r\n"}, "Error", "",
       "X-Decoded-Size must be wholly a decimal number", true},
      {"two Content-Lengths on a GET",
       {"GET /?a=1 HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 45\r\n\r\nGET /?a=2 HTTP/1.1\r\n\r\n"}, "Error", "",
       kLengthTwice.c_str(), true},
      {"two X-Decoded-Sizes", {PostHead("a=1", 8, 5) + "X-Decoded-Size: 6\r\n"}, "Error", "",
       "X-Decoded-Size is given twice with different values", true},
      {"the same Content-Length twice", {"GET /?a=1 HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nxyGET /?a=2 HTTP/1.1\r\n\r\n"},
       "Get,Get,Wait", "a=2", "", false},
      // The body of a POST is its framed payload: anything else there is answered at once.
      {"GET during a POST", {Post("a=1", 8, 5), "GET /?a=2 HTTP/1.1\r\n\r\n"}, "Wait,Error", "", kUnframed.c_str(), true},
      {"GET after a POST head in one read", {Post("a=1", 8, 6) + "GET /?action=getversion HTTP/1.1\r\n\r\n"}, "Error", "",
       kUnframed.c_str(), true},
      {"payload without markers", {Post("a=1", 16, 11) + "aGVsbG8gd29ybGQ="}, "Error", "", kUnframed.c_str(), true},
      {"empty POST", {Post("a=1", 0, 0)}, "Error", "", kUnframed.c_str(), true},
      {"empty POST with empty markers", {Post("a=1", 0, 0) + "$@$$@$"}, "Error", "", kUnframed.c_str(), true},
      {"request line inside a POST head", {PostHead("a=1", 8, 5), "GET /?a=2 HTTP/1.1\r\n\r\n"}, "Wait,Error", "",
       kNoColon.c_str(), true},
      {"text before the marker on its line", {PostHead("a=1", 8, 5) + "xx$@$" + payload + "$@$"}, "Post,Wait", "a=1", "",
       false},
      {"line breaks before the marker", {Post("a=1", 8, 5) + "\r\n", "\r\n$@$" + payload + "$@$"}, "Wait,Post,Wait", "a=1", "",
       false},
      // A POST head that ends without both sizes is answered at once: its payload would
      // otherwise be read as header lines for ever.
      {"POST without its sizes", {"POST /?a=1 HTTP/1.1\r\n\r\n$@$abc$@$"}, "Error", "", kMissingSize.c_str(), true},
      {"POST without X-Decoded-Size", {"POST /?a=1 HTTP/1.1\r\nContent-Length: 8\r\n", "\r\n$@$" + payload + "$@$"},
       "Wait,Error", "", kMissingSize.c_str(), true},
      {"POST without Content-Length, no blank line",
       {"POST /?a=1 HTTP/1.1\r\nX-Decoded-Size: 5\r\n$@", "$" + payload + "$@$"}, "Wait,Error", "",
       kMissingSize.c_str(), true},
      // Header names in any letter case, with or without white space after the colon.
      {"lower-case header names",
       {"POST /?a=1 HTTP/1.1\r\ncontent-length: 8\r\nx-decoded-size: 5\r\n\r\n$@$" + payload + "$@$"}, "Post,Wait",
       "a=1", "", false},
      {"no blank after the colon",
       {"POST /?a=1 HTTP/1.1\r\nContent-Length:8\r\nX-DECODED-SIZE:\t5 \r\n\r\n$@$" + payload + "$@$"},
       "Post,Wait", "a=1", "", false},
      {"a size repeated later with another value", {PostHead("a=1", 8, 5) + "Content-Length: 99999999999\r\n\r\n"},
       "Error", "", kLengthTwice.c_str(), true},
      {"a name inside another header is not the header",
       {"POST /?a=1 HTTP/1.1\r\nX-Not-Content-Length: 4\r\nContent-Length: 8\r\nX-Decoded-Size: 5\r\n\r\n$@$" +
        payload + "$@$"},
       "Post,Wait", "a=1", "", false},
      // Chunked bodies are refused at their header, before any of the body is read.
      {"chunked POST", {"POST /?a=1 HTTP/1.1\r\ntransfer-encoding: chunked\r\n"}, "Error", "", kChunked.c_str(), true},
      {"chunked POST with both sizes", {PostHead("a=1", 8, 5) + "Transfer-Encoding: chunked\r\n"},
       "Error", "", kChunked.c_str(), true},
      {"chunked GET", {"GET /?a=1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"}, "Error", "",
       kChunked.c_str(), true},
      // The body of a request other than a POST is passed over, also when it comes in parts.
      {"GET with a body", {"GET /?a=1 HTTP/1.1\r\nContent-Length: 22\r\n\r\nGET /?a=9 HTTP/1.1\r\n\r\n",
                           "GET /?a=2 HTTP/1.1\r\n\r\n"},
       "Get,Wait,Get,Wait", "a=2", "", false},
      {"GET with a body in parts", {"GET /?a=1 HTTP/1.1\r\ncontent-length:6\r\n\r\nab", "cd", "efGET /?a=2 HTTP/1.1\r\n\r\n"},
       "Wait,Wait,Get,Get,Wait", "a=2", "", false},
      {"PUT with a body", {"PUT /?a=1 HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdGET /?a=2 HTTP/1.1\r\n\r\n"},
       "Error,Get,Wait", "", kUnsupported.c_str(), false},
      {"GET with a body over the bound", {"GET /?a=1 HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n"}, "Error", "",
       "Content size (16777217) exceeds the limit (16777216)", true},
      {"HEAD", {"HEAD /?action=getversion HTTP/1.1\r\n\r\n"}, "Error,Wait", "", kUnsupported.c_str(), false},
      // A request that asks for it is its connection's last: HTTP/1.0 unless it asks to keep
      // the connection, and "Connection: close".
      {"HTTP/1.0", {"GET /?a=1 HTTP/1.0\r\n\r\nGET /?a=2 HTTP/1.0\r\n\r\n"}, "Get", "a=1", "", true},
      {"HTTP/1.0 with keep-alive", {"GET /?a=1 HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"}, "Get,Wait", "a=1", "", false},
      {"Connection: close", {"GET /?a=1 HTTP/1.1\r\nConnection: close\r\n\r\nGET /?a=2 HTTP/1.1\r\n\r\n"}, "Get", "a=1",
       "", true},
      {"POST with Connection: close", {PostHead("a=1", 8, 5) + "connection: upgrade, CLOSE\r\n\r\n$@$" + payload + "$@$"},
       "Post", "a=1", "", true},
      {"refused HEAD with Connection: close", {"HEAD / HTTP/1.1\r\nConnection: close\r\n\r\n"}, "Error", "",
       kUnsupported.c_str(), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HttpRequestState state;
    const auto outcomes = Feed(state, row.chunks);
    EXPECT_EQ(Outcomes(outcomes), row.outcomes);
    // Arguments are compared only in rows without an error, and the error text only in rows with
    // one; the unused column is left empty.
    if (std::string(row.outcomes).find("Error") == std::string::npos) {
      EXPECT_EQ(state.arguments, row.arguments);
    } else if (*row.errorText != '\0') {
      EXPECT_EQ(state.errorText, row.errorText);
    }
    EXPECT_EQ(state.closeConnection, row.closes);
  }
}

// A stream gets the same answers however it is split into reads: every split into two reads
// is compared with the stream in one read.
TEST(HttpRequestParser, EverySplitOfAStreamGetsTheSameAnswers) {
  // Sizes 8 and 5 match this payload, so the first stream is a valid POST followed by a second
  // request; the others, from "POST head, then GET" on, hold requests that are refused.
  const std::string payload = "SGVsbG8=";
  const std::vector<std::pair<const char*, std::string>> streams = {
      {"POST, then GET", Post("a=1", 8, 5) + "$@$" + payload + "$@$GET /?a=2 HTTP/1.1\r\n\r\n"},
      {"POST head, then GET", Post("a=1", 8, 6) + "GET /?action=getversion HTTP/1.1\r\n\r\n"},
      {"unframed payload", Post("a=1", 16, 11) + "aGVsbG8gd29ybGQ="},
      {"empty POST", Post("a=1", 0, 0)},
      {"request line in a POST head", PostHead("a=1", 8, 5) + "GET /?a=2 HTTP/1.1\r\n\r\n"},
      {"two Content-Lengths", "GET /?a=1 HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 45\r\n\r\n" + std::string(45, 'x')},
      {"Content-Length 5abc", "POST /?a=1 HTTP/1.1\r\nContent-Length: 5abc\r\nX-Decoded-Size: 3\r\n\r\n$@$QUJD$@$"},
  };
  // Reduces a run to what a client would notice: the answers, the last error text and whether the
  // connection was closed.
  const auto answers = [](const std::vector<std::string>& chunks, std::string& errorText) {
    HttpRequestState state;
    std::vector<Outcome> all = Feed(state, chunks);
    // The number of waits depends on where the stream was cut, so they are taken out before runs
    // are compared.
    all.erase(std::remove(all.begin(), all.end(), Outcome::Wait), all.end());
    errorText = state.errorText;
    return Outcomes(all) + (state.closeConnection ? ",closed" : "");
  };
  for (const auto& [what, stream] : streams) {
    SCOPED_TRACE(what);
    std::string wholeError;
    const std::string whole = answers({stream}, wholeError);
    // Runs from 1 to size - 1, so neither part is empty and a cut falls inside every marker, line
    // end and number.
    for (size_t at = 1; at < stream.size(); ++at) {
      std::string splitError;
      // Stops at the first cut that differs, since the cuts after it would often repeat the same
      // failure.
      ASSERT_EQ(answers({stream.substr(0, at), stream.substr(at)}, splitError), whole) << "split at " << at;
      ASSERT_EQ(splitError, wholeError) << "split at " << at;
    }
  }
}

TEST(HttpRequestParser, CompletedPostKeepsItsPayloadForTheHandler) {
  // Every split of the same POST into two reads gives the same payload.
  const std::string request = Post("action=setconfigv2&id=3", 8, 5) + "$@$SGVsbG8=$@$";
  // The split also lands inside the request line, the headers and both markers, so none of them
  // may rely on arriving in one read.
  for (size_t cut = 1; cut < request.size(); ++cut) {
    SCOPED_TRACE(cut);
    HttpRequestState s;
    const auto outcomes = Feed(s, {request.substr(0, cut), request.substr(cut)});
    // Feed ends with the Wait that follows the finished POST, so the POST is the last outcome but
    // one. A shorter list is turned into Wait, which fails the check instead of reading before the
    // start of the vector.
    ASSERT_EQ(outcomes.size() >= 2 ? outcomes[outcomes.size() - 2] : Outcome::Wait, Outcome::Post);
    // The markers are stripped and the text is still base64; decoding is left to the handler.
    EXPECT_EQ(std::string(s.body.data(), s.body.size()), "SGVsbG8=");
    // The sizes outlive the Reset in Parse, as the body does, so a handler can compare them with
    // what it decodes.
    EXPECT_EQ(s.contentLength, 8u);
    EXPECT_EQ(s.decodedSize, 5u);
    EXPECT_FALSE(s.postActive);
    // The decoder takes the length by reference and lowers it, here from 8 to 5, while the body
    // keeps its size. The decoded text must be read with length, not with body.size().
    size_t length = s.body.size();
    Base64DecodeInPlace(s.body.data(), length);
    EXPECT_EQ(std::string(s.body.data(), length), "Hello");
  }
}

// The time the parser sees while FakeNow is installed. It stands still until a test changes it, so
// a timeout can be hit to the millisecond without waiting.
int64_t g_nowMs = 0;
int64_t FakeNow() { return g_nowMs; }

// A refused request leaves no earlier payload behind: the handler of a later request, or the
// next refused one, would read it with the sizes of another request.
TEST(HttpRequestParser, RefusedRequestsClearTheEarlierPayload) {
  // Plain line feeds and a marker directly after the headers are enough here. The payload has two
  // characters although eight are announced: the closing marker ends it, and a shorter payload is
  // accepted.
  const std::string first = "POST / HTTP/1.1\nContent-Length: 8\nX-Decoded-Size: 1\n$@$SG$@$";
  // The rows refuse a request at different points: at the method, at the head's size, at a single
  // header, at the end of the head and inside a POST that has begun. Each path has to drop the
  // earlier payload on its own account.
  const struct {
    const char* what;
    std::vector<std::string> next;
  } rows[] = {
      {"X-Decoded-Size above Content-Length", {"POST / HTTP/1.1\nContent-Length: 8\nX-Decoded-Size: 9\n"}},
      {"a POST without its sizes", {"POST / HTTP/1.1\n\n$@$SG$@$"}},
      {"a chunked POST", {"POST / HTTP/1.1\nTransfer-Encoding: chunked\n"}},
      {"announced size above the limit", {"POST / HTTP/1.1\nContent-Length: 99999999999\nX-Decoded-Size: 1\n"}},
      {"a GET inside a POST", {"POST / HTTP/1.1\nContent-Length: 8\n", "GET / HTTP/1.1\n\n"}},
      {"a method of no request", {"PUT / HTTP/1.1\n\n"}},
      {"a head over the bound", {"GET /" + std::string(kMaxHeadBytes + 1, 'a')}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // One state serves both requests of a row, as on a kept connection; a new state would have no
    // earlier payload to clear.
    HttpRequestState s;
    ASSERT_EQ(Outcomes(Feed(s, {first})), "Post,Wait");
    // Makes sure there is a payload to lose, or the empty body at the end would prove nothing.
    ASSERT_EQ(std::string(s.body.data(), s.body.size()), "SG");
    const auto outcomes = Feed(s, row.next);
    // Searches the whole list because the error is not at a fixed place: the PUT row goes on to
    // Wait, and the GET inside a POST is preceded by one.
    ASSERT_NE(std::find(outcomes.begin(), outcomes.end(), Outcome::Error), outcomes.end()) << Outcomes(outcomes);
    EXPECT_TRUE(s.body.empty());
  }
}

// Payload buffers of all connections together stay within their allowance: a payload that
// does not fit is refused and its connection closed, and a request state gives its bytes back
// when it goes. An upload of the largest size still fits beside another.
TEST(HttpRequestParser, PayloadsShareOneBoundedAllowance) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "one thread copying 64 MiB: the thread sanitizer adds only time";
#endif
  detail::SetRequestClockForTest(&FakeNow);  // however slowly the large copies run
  const uint64_t before = BufferedPayloadBytes();
  // The counter is shared by all request states in the process, so the checks below hold only if
  // no other state still has payload bytes.
  ASSERT_EQ(before, 0u);
  const std::string head = "POST /?a=1 HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxContentLength) +
                           "\r\nX-Decoded-Size: 1\r\n\r\n$@$";
  // Two characters short of the largest payload, so a and b stay unfinished and keep their bytes.
  // The two characters fed to a later bring it to exactly kMaxContentLength.
  const std::string part(kMaxContentLength - 2, 'A');
  {
    // The inner scope ends the lives of a, b and c before the counter is read again, which shows
    // that a destroyed state returns its bytes.
    HttpRequestState a, b;
    EXPECT_EQ(Outcomes(Feed(a, {head, part})), "Wait,Wait");
    EXPECT_EQ(Outcomes(Feed(b, {head, part})), "Wait,Wait");
    EXPECT_LE(BufferedPayloadBytes(), kMaxBufferedPayloadBytes);
    HttpRequestState c;
    // The head alone is still accepted, since announcing a size claims nothing yet. The refusal
    // comes with the payload bytes: a hundred are already too many beside the two large uploads.
    EXPECT_EQ(Outcomes(Feed(c, {head, std::string(100, 'A')})), "Wait,Error");
    EXPECT_EQ(c.errorText, "The server holds too many payloads now. Please try again");
    EXPECT_TRUE(c.closeConnection);
    // The whole largest upload completes.
    EXPECT_EQ(Outcomes(Feed(a, {"AA$@$"})), "Post,Wait");
    EXPECT_EQ(a.body.size(), kMaxContentLength);
  }
  EXPECT_EQ(BufferedPayloadBytes(), 0u);
  // Takes the fake clock out again, so that later tests do not run on a time that stands still.
  detail::SetRequestClockForTest(nullptr);
}


// The age of a POST counts from its first part. Exactly 10000 ms is still accepted and 10001 ms is
// stale, so the limit itself belongs to the permitted range.
TEST(HttpRequestParser, PostWhosePartsComeTooLateIsStale) {
  detail::SetRequestClockForTest(&FakeNow);
  struct Row {
    int64_t headersAfterMs;
    const char* outcomes;
  };
  for (const Row& row : {Row{10000, "Wait,Wait,Post,Wait"}, Row{10001, "Wait,Wait,Error"}}) {
    SCOPED_TRACE(row.headersAfterMs);
    HttpRequestState state;
    // Set anew for each row, so the POST begins at 1000 and its last part comes at 11000 or 11001.
    g_nowMs = 1000;
    std::vector<Outcome> outcomes = Feed(state, {"POST /?a=1 HTTP/1.1\r\n", "Content-Length: 8\r\n"});
    g_nowMs += row.headersAfterMs;
    // The same state continues after the jump in time, and its outcomes are added to the two waits
    // from the first parts. In the stale row the refusal closes the connection, so no Wait follows
    // it.
    for (Outcome o : Feed(state, {"X-Decoded-Size: 5\r\n\r\n$@$SGVsbG8=$@$"})) outcomes.push_back(o);
    EXPECT_EQ(Outcomes(outcomes), row.outcomes);
    if (std::string(row.outcomes).find("Error") != std::string::npos) {
      EXPECT_EQ(state.errorText, "Request is stale. Please try again");
      EXPECT_TRUE(state.closeConnection);
    }
  }
  detail::SetRequestClockForTest(nullptr);
}

TEST(HttpRequestParser, UrlDecodeTable) {
  struct Row {
    std::string in;
    std::string out;
  };
  // An escape needs two characters after the %, otherwise it is kept as text: "5%4" stays as it
  // is. A character that is no hex digit counts as 0, so "%4g" becomes 0x40, which is "@", and
  // "%zz" a zero byte. An escape takes no more than two digits: "%414" is "A" followed by a plain
  // 4.
  const std::vector<Row> rows = {
      {"a+b", "a b"},           {"%41%62", "Ab"},         {"%zz", std::string(1, '\0')}, {"%4g", "@"},
      {"50%", "50%"},           {"5%4", "5%4"},           {"%414", "A4"},                {"", ""},
      {"%26%3D", "&="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    // The length is passed beside the pointer, with the size first.
    EXPECT_EQ(UrlDecode(row.in.size(), row.in.c_str()), row.out);
  }
}

TEST(HttpRequestParser, ParametersAreSplitBeforeDecoding) {
  RequestParams params;
  EXPECT_TRUE(ExtractParams("a=1&b&c=&=e&d=1=2&a=3&n=x%26y%3Dz&s=A+B", params));
  // The later a=3 replaces a=1. Pieces with no equals sign (b), an empty value (c=) or two equals
  // signs (d=1=2) are left out without making the call fail, while an empty name is kept.
  // Splitting before decoding keeps the escaped & and = inside n's value; decoded first, %26 would
  // have cut it in two.
  const RequestParams expected = {{"a", "3"}, {"", "e"}, {"n", "x&y=z"}, {"s", "A B"}};
  EXPECT_EQ(params, expected);

  // A control character in a decoded name or value refuses the request; the piece is left out.
  for (const char* query : {"newname=a%00b", "file=%0Aforged", "x%09=1", "v=%7F"}) {
    // The queries carry a zero byte, a line feed, a tab inside the name and 0x7F, so names and
    // values are both covered, as is the control character above the printable range.
    SCOPED_TRACE(query);
    RequestParams p;
    EXPECT_FALSE(ExtractParams(query, p));
    EXPECT_TRUE(p.empty());
  }
}

// The default is returned only for a missing name. A value that is present but unreadable gives 0
// or false, and the defaults here differ from those results so that the two cases can be told
// apart.
TEST(HttpRequestParser, TypedParameterTable) {
  const RequestParams p = {{"i1", "12abc"}, {"i2", "-7"},         {"i3", " 5"},    {"i4", "2147483648"},
                           {"i5", "-2147483648"}, {"i6", ""},     {"i7", "+3"},    {"b1", "True"},
                           {"b2", "1"},       {"b3", "false"},    {"b4", ""},      {"d1", "1.5e3"},
                           {"d2", "-0.25"},   {"d3", "x"},        {"d4", " 1"}};
  // Reading starts at the first character and stops at the first one that is no digit, so "12abc"
  // gives 12. A leading blank or plus sign gives 0.
  EXPECT_EQ(GetIntParam(p, "i1", 9), 12);
  EXPECT_EQ(GetIntParam(p, "i2", 9), -7);
  EXPECT_EQ(GetIntParam(p, "i3", 9), 0);
  // 2147483648 is one above the largest 32-bit value and gives 0, neither wrapped nor clamped;
  // -2147483648 still fits and is returned.
  EXPECT_EQ(GetIntParam(p, "i4", 9), 0);
  EXPECT_EQ(GetIntParam(p, "i5", 9), INT32_MIN);
  EXPECT_EQ(GetIntParam(p, "i6", 9), 0);
  EXPECT_EQ(GetIntParam(p, "i7", 9), 0);
  EXPECT_EQ(GetIntParam(p, "missing", 9), 9);
  // The word true counts in this mixed case, but "1" does not, and neither does an empty value.
  EXPECT_TRUE(GetBoolParam(p, "b1", false));
  EXPECT_FALSE(GetBoolParam(p, "b2", true));
  EXPECT_FALSE(GetBoolParam(p, "b3", true));
  EXPECT_FALSE(GetBoolParam(p, "b4", true));
  EXPECT_TRUE(GetBoolParam(p, "missing", true));
  // Exponents and signs are read, while text and a leading blank give 0.0, as with the integers.
  EXPECT_EQ(GetDoubleParam(p, "d1", 9), 1500.0);
  EXPECT_EQ(GetDoubleParam(p, "d2", 9), -0.25);
  EXPECT_EQ(GetDoubleParam(p, "d3", 9), 0.0);
  EXPECT_EQ(GetDoubleParam(p, "d4", 9), 0.0);
  EXPECT_EQ(GetDoubleParam(p, "missing", 9), 9.0);
}

TEST(HttpRequestParser, Base64DecodeTable) {
  struct Row {
    std::string in;
    std::string out;
  };
  // Padding shortens the last group: "SGVsbA==" has two equals signs and gives one byte for it, so
  // four in all. A last group that is not complete is dropped: the fifth character of "SGVsb" adds
  // nothing to "Hel".
  const std::vector<Row> rows = {
      {"SGVsbG8=", "Hello"}, {"SGVsbA==", "Hell"}, {"SGVs", "Hel"}, {"SGVsb", "Hel"},
      {"SGVs\nbG8=", "Hel"},  // stops at the line break
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    // Decoding overwrites its input, so it works on a copy and row.in stays usable for the trace.
    std::string buffer = row.in;
    size_t length = buffer.size();
    Base64DecodeInPlace(buffer.data(), length);
    EXPECT_EQ(buffer.substr(0, length), row.out);
    // Looks for a nonzero byte from the decoded end onward. For "SGVsbG8=" five bytes are text and
    // the last three of the eight must be zero, so no undecoded base64 stays behind the result.
    EXPECT_EQ(buffer.find_first_not_of('\0', length), std::string::npos);  // the rest is zeroed
  }
}

}  // namespace
}  // namespace kyvo::test
