#pragma once
// The small dialect of HTTP/1.1 that the desktop tool speaks to the diagnostics server.
//
// A request is a GET whose query carries the action and its parameters, or a POST with the
// same query plus a base64 payload framed by "$@$" markers and announced by the headers
// "Content-Length" and "X-Decoded-Size". The bytes of a connection are parsed as a stream:
// a request may arrive in several reads and several requests in one read. Each call of
// ParseHttpRequest takes at most one request out of the bytes buffered so far.
//
// Header names are matched in any letter case, and the white space after the colon is
// optional. "Content-Length" and "X-Decoded-Size" frame the stream, so each must be wholly a
// decimal number and, when repeated, repeat the same value; else the request is refused and
// its connection closed. A POST's body is its payload: after its head (and any line breaks)
// comes the start marker, and a body that begins otherwise, an announced length of 0 or a
// header line without a colon is refused at once, whatever reads the bytes came in. The body
// a request other than a POST announces with "Content-Length" is passed over, so that it is
// never read as the next request. Bodies sent with "Transfer-Encoding"
// (chunked) are refused: their length is not known before they end. A request asks for its
// connection to be closed after its answer with "Connection: close", or by being HTTP/1.0
// without "Connection: keep-alive".
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace kyvo::vireon::diagnostics {

// Query parameters by name; a later parameter of the same name replaces an earlier one.
using RequestParams = std::map<std::string, std::string>;

// Bounds on what one connection may make the server hold. A request head (request line and
// header lines) longer than kMaxHeadBytes, or a POST announcing more than
// kMaxContentLength payload bytes, is answered with an error and the connection is closed.
inline constexpr size_t kMaxHeadBytes = 8192;
inline constexpr uint64_t kMaxContentLength = 16u * 1024u * 1024u;
// A POST whose next part comes later than this after the previous one is dropped as stale.
inline constexpr int64_t kPostStaleMs = 10000;
// Payload bytes that all connections of the process together may hold: room for two uploads
// of the largest size at once. A payload that would go beyond is answered with an error and
// its connection closed, so stalled uploads cannot take the controller's memory.
inline constexpr uint64_t kMaxBufferedPayloadBytes = 2 * kMaxContentLength;

inline constexpr const char* kPayloadMarker = "$@$";

// The payload of a POST as it arrives. Its room, the announced size, is mapped from the system
// when the first byte comes; a page becomes resident only once bytes are written into it, and
// all of it goes back to the system when the buffer is freed.
class KYVO_EXPORT PayloadBuffer {
 public:
  PayloadBuffer() = default;
  ~PayloadBuffer() { Free(); }
  PayloadBuffer(const PayloadBuffer&) = delete;
  PayloadBuffer& operator=(const PayloadBuffer&) = delete;

  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  size_t capacity() const noexcept { return capacity_; }
  // Maps room for `bytes` in an empty buffer; false when the system refuses it.
  bool Reserve(size_t bytes) noexcept;
  // Appends within the room reserved.
  void Append(const char* bytes, size_t length) noexcept;
  // Unmaps the room; the buffer is empty afterwards.
  void Free() noexcept;

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Per-connection parser state; created empty when the connection opens and destroyed with it.
// The payload buffer counts against kMaxBufferedPayloadBytes until it is released.
struct KYVO_EXPORT HttpRequestState {
  HttpRequestState() = default;
  ~HttpRequestState() { ReleaseBody(); }
  HttpRequestState(const HttpRequestState&) = delete;
  HttpRequestState& operator=(const HttpRequestState&) = delete;

  PayloadBuffer body;             // the POST payload as received (still base64), at most contentLength bytes
  uint64_t received = 0;          // payload bytes stored in body so far
  uint64_t contentLength = 0;     // last "Content-Length" read
  uint64_t decodedSize = 0;       // last "X-Decoded-Size" read
  bool postActive = false;        // a POST is being assembled
  bool hasDecodedSize = false;    // "X-Decoded-Size" seen for the current POST
  bool hasContentLength = false;  // "Content-Length" seen for the current POST
  std::string arguments;          // the percent-decoded query of the last request line
  std::string errorText;          // the last error message (kept until replaced)
  bool bodyStarted = false;       // the payload's start marker has been seen
  int64_t lastActivityMs = 0;     // steady-clock time of the last POST activity

  std::string query;              // the query of the last request line, as sent
  std::string pending;            // received bytes not parsed yet
  size_t headBytes = 0;           // bytes of head lines taken for the current POST
  bool closeConnection = false;   // answer, then close: the last error leaves the stream unusable,
                                  // or the request asked for it
  size_t bodyReserved = 0;        // bytes of body counted against kMaxBufferedPayloadBytes

  bool headEnded = false;         // the current POST's head has ended (its blank line or its "$@$")
  // Of the request being read; set anew with each request line.
  bool headRequest = false;       // a HEAD: its answer is sent without the body
  bool closeAsked = false;        // it asks for the connection to be closed after its answer
  bool getRequest = false;        // a GET (else a request other than a POST is refused)
  uint64_t skipLength = 0;        // body announced by a request other than a POST: passed over
  uint64_t skipRemaining = 0;     // bytes of that body still to come

  // True when the next byte received begins a new request.
  bool AtRequestStart() const { return !postActive && skipRemaining == 0 && pending.empty(); }
  // True while a request's body is being received: a POST's payload once its start marker has
  // come, or the body of another request that is passed over. Until then the POST's head goes
  // on (header lines may still follow its two sizes) and is held to the head's deadline.
  bool InPayload() const { return (postActive && bodyStarted) || skipRemaining > 0; }
  // True while a request head has begun but is not complete yet.
  bool InHead() const { return !AtRequestStart() && !InPayload(); }
  // Body bytes the request being received announced, and how many of them have come.
  uint64_t PayloadAnnounced() const { return postActive ? contentLength : skipLength; }
  uint64_t PayloadArrived() const { return postActive ? received : skipLength - skipRemaining; }
  // Appends received bytes to the stream.
  void Append(const char* data, size_t length) { pending.append(data, length); }
  // Ends the current request after its answer: an error or a completed POST. Keeps body,
  // contentLength, decodedSize, arguments and errorText, which the handlers of a completed
  // POST still read.
  void Reset();
  // Frees the payload buffer and gives its bytes back to the process-wide allowance.
  void ReleaseBody();
};

// Payload bytes that all request states of the process hold at this moment.
KYVO_EXPORT uint64_t BufferedPayloadBytes();

// Takes the next request out of state.pending. Outcomes (all false on entry):
//   error     answer now with the error reply; errorText holds the message
//   wait      no complete request yet: nothing to answer until more bytes arrive
//   complete  a POST and its payload are complete
// None of the three: a GET is complete; its query is in state.arguments and state.query.
KYVO_EXPORT void ParseHttpRequest(HttpRequestState& state, bool& wait, bool& error, bool& complete);

// Reads the header lines of the current request: "Content-Length", "X-Decoded-Size" (an
// error unless wholly a decimal number, or when one given before had another value),
// "Connection" and "Transfer-Encoding" (which is an error). For a POST, once both sizes are
// known, checks them and empties the body for the payload to come; wait is set while one of
// them is still missing.
KYVO_EXPORT void ParseHttpHeaders(const std::vector<std::string>& lines, HttpRequestState& state, bool& error,
                                  bool& wait);

// "+" becomes a space, "%XY" one byte (a character that is not a hexadecimal digit counts
// as 0); a "%" among the last two characters is kept.
KYVO_EXPORT std::string UrlDecode(size_t length, const char* text);

// Splits a query at "&" and "=" and decodes each name and value. A piece that is not
// exactly one name and one value is ignored. Returns false when a decoded name or value
// holds a control character (a NUL cuts texts silently, a line break forges log lines);
// such pieces are left out of the map.
KYVO_EXPORT bool ExtractParams(std::string_view query, RequestParams& params);

// Typed reads of a parameter: the default when the name is absent.
// Integer: an optional "-" and decimal digits from the start; 0 for an empty value, no
// digit or a value outside int32.
KYVO_EXPORT int32_t GetIntParam(const RequestParams& params, const std::string& name, int32_t defaultValue);
// Boolean: "true" or "false" in any letter case; anything else is false.
KYVO_EXPORT bool GetBoolParam(const RequestParams& params, const std::string& name, bool defaultValue);
// Double: fixed or scientific form from the start of the value; 0.0 when it does not parse.
// "inf" and "nan" parse: callers that feed a device reject values that are not finite.
KYVO_EXPORT double GetDoubleParam(const RequestParams& params, const std::string& name, double defaultValue);

// Decodes standard base64 in place, stopping at the first character outside the alphabet
// or after `length` characters. The bytes after the decoded ones up to the old length are
// zeroed and `length` becomes the decoded length.
KYVO_EXPORT void Base64DecodeInPlace(char* buffer, size_t& length);

namespace detail {
// Clock of the POST staleness check in milliseconds (steady clock unless replaced). Tests
// only; null restores the steady clock.
using RequestClockFn = int64_t (*)();
KYVO_EXPORT void SetRequestClockForTest(RequestClockFn clock) noexcept;
}  // namespace detail

}  // namespace kyvo::vireon::diagnostics
