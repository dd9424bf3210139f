#include "diagnostics/server/http_request.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>

#include <sys/mman.h>

#include "platform/string_util.h"

namespace kyvo::vireon::diagnostics {

namespace {

using string_util::string_split;

std::atomic<detail::RequestClockFn> g_clock{nullptr};
// Payload buffer bytes of every request state of the process.
std::atomic<uint64_t> g_bufferedPayload{0};

int64_t NowMs() {
  if (const auto clock = g_clock.load(std::memory_order_relaxed)) return clock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr const char* kUnsupportedText = "Only GET or POST with valid arguments is supported";
constexpr const char* kStaleText = "Request is stale. Please try again";
constexpr const char* kDecodedTooLargeText = "Decoded size cannot be greater than content size";
constexpr const char* kHeadTooLargeText = "Request header is too large";
constexpr const char* kNoRoomText = "The server holds too many payloads now. Please try again";
constexpr const char* kMissingSizeText = "A POST needs the headers Content-Length and X-Decoded-Size";
constexpr const char* kChunkedText =
    "Bodies with Transfer-Encoding (chunked) are not supported: announce the body with Content-Length";
constexpr const char* kUnframedText =
    "A POST carries its payload right after its head, framed by $@$ markers ($@$, the base64 text, $@$), "
    "with a Content-Length above 0";
constexpr const char* kHeaderLineText = "A header line of the request head has no colon";
constexpr const char* kSizeNotNumberText = " must be wholly a decimal number";
constexpr const char* kSizeTwiceText = " is given twice with different values";
constexpr size_t kMarkerLength = 3;

// A refused request leaves nothing of an earlier payload behind for the next one to read.
void Fail(HttpRequestState& state, bool& error, std::string text, bool closeConnection) {
  state.errorText = std::move(text);
  error = true;
  if (closeConnection) state.closeConnection = true;
  state.ReleaseBody();
}

std::string OverLimitText(uint64_t contentLength) {
  return "Content size (" + std::to_string(contentLength) + ") exceeds the limit (" +
         std::to_string(kMaxContentLength) + ")";
}

// Takes `bytes` from the process-wide allowance; false when they do not fit.
bool TakeAllowance(uint64_t bytes) {
  uint64_t held = g_bufferedPayload.load(std::memory_order_relaxed);
  do {
    if (held + bytes > kMaxBufferedPayloadBytes) return false;
  } while (!g_bufferedPayload.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

// Just past the blank line that ends a request head, or npos.
size_t FindHeadEnd(const std::string& bytes) {
  const size_t crlf = bytes.find("\r\n\r\n");
  const size_t lf = bytes.find("\n\n");
  return std::min(crlf == std::string::npos ? std::string::npos : crlf + 4,
                  lf == std::string::npos ? std::string::npos : lf + 2);
}

void SkipLineBreaks(std::string& bytes) {
  const size_t first = bytes.find_first_not_of("\r\n");
  bytes.erase(0, first == std::string::npos ? bytes.size() : first);
}

// Removes a whole request head (up to its blank line) from the stream into `head`. False, with
// wait or error set, while the head is not whole; a head over the bound is an error.
bool TakeHead(HttpRequestState& state, std::string& head, bool& error, bool& wait) {
  const size_t headEnd = FindHeadEnd(state.pending);
  if (headEnd == std::string::npos && state.pending.size() <= kMaxHeadBytes) {
    wait = true;
    return false;
  }
  if (headEnd == std::string::npos || headEnd > kMaxHeadBytes) {
    Fail(state, error, kHeadTooLargeText, true);
    return false;
  }
  head = state.pending.substr(0, headEnd);
  state.pending.erase(0, headEnd);
  return true;
}

bool IsOptionalWhiteSpace(char c) { return c == ' ' || c == '\t'; }

// A size header's value: decimal digits and nothing else. One beyond 64 bits reads as the
// largest size, which the bound refuses.
bool ReadSize(std::string_view text, uint64_t& size) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  if (std::from_chars(text.data(), text.data() + text.size(), size).ec != std::errc{}) size = UINT64_MAX;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (IsOptionalWhiteSpace(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (IsOptionalWhiteSpace(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// An HTTP/1.0 request closes its connection after the answer unless it asks to keep it.
bool DefaultsToClose(const std::string& requestLine) {
  const auto words = string_split(requestLine, ' ');
  return words.size() >= 3 && words[2] == "HTTP/1.0";
}

std::string FirstLine(const std::string& bytes, size_t newline) {
  std::string line = bytes.substr(0, newline);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The first word of a line that holds a space; empty otherwise.
std::string MethodOf(const std::string& line) {
  if (line.empty() || line.find(' ') == std::string::npos) return {};
  const auto words = string_split(line, ' ');
  return words.empty() ? std::string{} : words[0];
}

// Sets the query and arguments from the request line's target (its second word).
void TakeRequestLine(const std::string& line, HttpRequestState& state) {
  const auto words = string_split(line, ' ');
  const std::string target = words.size() >= 2 ? words[1] : std::string{};
  const auto pieces = string_split(target, '?');
  // Anything after a second "?" is dropped.
  state.query = pieces.size() >= 2 ? pieces[1] : std::string{};
  state.arguments = UrlDecode(state.query.size(), state.query.c_str());
}

bool HeadersKnown(const HttpRequestState& state) { return state.hasContentLength && state.hasDecodedSize; }

// Header lines of a POST being assembled, one complete line at a time, up to the end of its
// head: its blank line, or the payload's start marker where no blank line comes before it.
// Returns true when the head has ended with both sizes known and the payload phase may begin.
bool TakePostHead(HttpRequestState& state, bool& error, bool& wait) {
  while (!state.headEnded) {
    const size_t newline = state.pending.find('\n');
    const std::string_view line =
        std::string_view(state.pending).substr(0, newline == std::string::npos ? state.pending.size() : newline);
    if (const size_t marker = line.find(kPayloadMarker); marker != std::string_view::npos) {
      // The payload's marker ends the head; what precedes it on its line is no header.
      state.pending.erase(0, marker);
      state.headEnded = true;
      break;
    }
    if (newline == std::string::npos) {
      if (state.headBytes + state.pending.size() > kMaxHeadBytes) {
        Fail(state, error, kHeadTooLargeText, true);
      } else {
        wait = true;
      }
      return false;
    }
    state.headBytes += newline + 1;
    if (state.headBytes > kMaxHeadBytes) {
      Fail(state, error, kHeadTooLargeText, true);
      return false;
    }
    const bool blank = line.find_first_not_of('\r') == std::string_view::npos;
    // A line keeps its "\r"; the value reader stops before it.
    std::vector<std::string> lines{std::string(line)};
    state.pending.erase(0, newline + 1);
    if (blank) {
      state.headEnded = true;
      break;
    }
    if (lines.front().find(':') == std::string::npos) {
      // Not a header (a request line where a header line belongs, say): the stream is not this
      // POST's head, and whether more of it follows cannot be told.
      Fail(state, error, kHeaderLineText, true);
      return false;
    }
    bool headerWait = false;
    ParseHttpHeaders(lines, state, error, headerWait);
    if (error) {
      // The payload that follows cannot be told apart from a next request.
      state.closeConnection = true;
      return false;
    }
  }
  if (!HeadersKnown(state)) {
    // Its payload could not be told apart from a next request either.
    Fail(state, error, kMissingSizeText, true);
    return false;
  }
  if (state.contentLength == 0) {
    // No payload fits: the request is known to be one that cannot be served.
    Fail(state, error, kUnframedText, true);
    return false;
  }
  return true;
}

// Passes over the body of a request other than a POST; once it has all come, the request is
// whole: a GET is answered, anything else refused.
void SkipBody(HttpRequestState& state, bool& error, bool& wait) {
  const uint64_t n = std::min<uint64_t>(state.pending.size(), state.skipRemaining);
  state.pending.erase(0, static_cast<size_t>(n));
  state.skipRemaining -= n;
  if (state.skipRemaining > 0) {
    wait = true;
  } else if (!state.getRequest) {
    Fail(state, error, kUnsupportedText, false);
  }
}

// The head of a request other than a POST, whole: its header lines are read, its body (if it
// announces one) is passed over, and a GET's query is taken.
void TakeOtherRequest(HttpRequestState& state, const std::string& requestLine, const std::string& method,
                      bool& error, bool& wait) {
  std::string head;
  if (!TakeHead(state, head, error, wait)) return;
  std::vector<std::string> lines = string_split(head, '\n');
  if (!lines.empty()) lines.erase(lines.begin());  // the request line
  bool sizesMissing = false;
  ParseHttpHeaders(lines, state, error, sizesMissing);
  if (error) return;
  const uint64_t bodyLength = state.hasContentLength ? state.contentLength : 0;
  if (bodyLength > kMaxContentLength) {
    Fail(state, error, OverLimitText(bodyLength), true);
    return;
  }
  state.getRequest = method == "GET";
  if (state.getRequest) TakeRequestLine(requestLine, state);
  state.skipLength = bodyLength;
  state.skipRemaining = bodyLength;
  SkipBody(state, error, wait);
}

void TakePayload(HttpRequestState& state, bool headersJustKnown, bool& wait, bool& error, bool& complete) {
  if (state.pending.empty() && !headersJustKnown) {
    wait = true;
    return;
  }
  const int64_t now = NowMs();
  if (now - state.lastActivityMs > kPostStaleMs) {
    state.postActive = false;
    Fail(state, error, kStaleText, true);
    return;
  }
  state.lastActivityMs = now;

  if (!state.bodyStarted) {
    // The body begins with the start marker (line breaks before it carry nothing). Any other
    // byte there is known at once not to be a payload, whatever reads the bytes came in.
    SkipLineBreaks(state.pending);
    const size_t have = std::min(state.pending.size(), kMarkerLength);
    if (state.pending.compare(0, have, kPayloadMarker, have) != 0) {
      Fail(state, error, kUnframedText, true);
      return;
    }
    if (have < kMarkerLength) {
      wait = true;
      return;
    }
    state.bodyStarted = true;
    state.pending.erase(0, kMarkerLength);
  }

  const size_t end = state.pending.find(kPayloadMarker);
  const bool ended = end != std::string::npos;
  // Without an end marker, the last two bytes may be the start of one.
  const size_t length =
      ended ? end : (state.pending.size() > kMarkerLength - 1 ? state.pending.size() - (kMarkerLength - 1) : 0);
  if (state.received + length > state.contentLength) {
    Fail(state, error,
         "Payload size (" + std::to_string(length) + ") or content size (" + std::to_string(state.received + length) +
             ") header does not match expected size (" + std::to_string(state.contentLength) + ")",
         true);
    return;
  }
  if (length > 0) {
    // What all connections hold together is what they really received.
    if (!TakeAllowance(length)) {
      Fail(state, error, kNoRoomText, true);
      return;
    }
    state.bodyReserved += length;
    if (state.body.capacity() == 0 && !state.body.Reserve(static_cast<size_t>(state.contentLength))) {
      Fail(state, error, kNoRoomText, true);
      return;
    }
    state.body.Append(state.pending.data(), length);
  }
  state.received += length;
  state.pending.erase(0, length + (ended ? kMarkerLength : 0));
  if (ended) {
    complete = true;
  } else {
    wait = true;
  }
}

}  // namespace

void HttpRequestState::Reset() {
  received = 0;
  postActive = false;
  hasDecodedSize = false;
  hasContentLength = false;
  bodyStarted = false;
  headEnded = false;
  headBytes = 0;
}

void HttpRequestState::ReleaseBody() {
  body.Free();
  received = 0;
  g_bufferedPayload.fetch_sub(bodyReserved, std::memory_order_relaxed);
  bodyReserved = 0;
}

bool PayloadBuffer::Reserve(size_t bytes) noexcept {
  if (data_ != nullptr) return capacity_ >= bytes;
  if (bytes == 0) return true;
  void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return false;
  data_ = static_cast<char*>(room);
  capacity_ = bytes;
  return true;
}

void PayloadBuffer::Append(const char* bytes, size_t length) noexcept {
  const size_t n = std::min(length, capacity_ - size_);
  if (n == 0) return;
  std::memcpy(data_ + size_, bytes, n);
  size_ += n;
}

void PayloadBuffer::Free() noexcept {
  if (data_ != nullptr) munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

uint64_t BufferedPayloadBytes() { return g_bufferedPayload.load(std::memory_order_relaxed); }

namespace {

void ParseOneRequest(HttpRequestState& state, bool& wait, bool& error, bool& complete) {
  if (state.skipRemaining > 0) {
    SkipBody(state, error, wait);
    return;
  }
  if (!state.postActive) {
    // A new request: nothing of the one before describes it.
    state.headRequest = false;
    state.closeAsked = false;
    state.getRequest = false;
    state.hasContentLength = false;
    state.hasDecodedSize = false;
    state.skipLength = 0;
    // Empty lines between requests are ignored, as HTTP allows.
    SkipLineBreaks(state.pending);
    if (state.pending.empty()) {
      wait = true;
      return;
    }
    const size_t newline = state.pending.find('\n');
    if (newline == std::string::npos) {
      if (state.pending.size() > kMaxHeadBytes) {
        Fail(state, error, kHeadTooLargeText, true);
      } else {
        wait = true;
      }
      return;
    }
    const std::string line = FirstLine(state.pending, newline);
    const std::string method = MethodOf(line);
    if (method != "POST") {
      state.headRequest = method == "HEAD";
      state.closeAsked = DefaultsToClose(line);
      TakeOtherRequest(state, line, method, error, wait);
      return;
    }
    // Only the request line here: the header lines of this dialect may trickle in later.
    if (newline + 1 > kMaxHeadBytes) {
      Fail(state, error, kHeadTooLargeText, true);
      return;
    }
    state.closeAsked = DefaultsToClose(line);
    TakeRequestLine(line, state);
    state.pending.erase(0, newline + 1);
    state.postActive = true;
    state.headBytes = newline + 1;
    state.lastActivityMs = NowMs();
  }

  const bool headWasEnded = state.headEnded;
  if (!TakePostHead(state, error, wait)) return;
  TakePayload(state, !headWasEnded, wait, error, complete);
}

}  // namespace

void ParseHttpRequest(HttpRequestState& state, bool& wait, bool& error, bool& complete) {
  wait = false;
  error = false;
  complete = false;
  ParseOneRequest(state, wait, error, complete);
  // Answered now: a request that asked for it is the connection's last.
  if (!wait && state.closeAsked) state.closeConnection = true;
}

void ParseHttpHeaders(const std::vector<std::string>& lines, HttpRequestState& state, bool& error, bool& wait) {
  bool sizeRead = false;
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view name = Trim(std::string_view(line).substr(0, colon));
    const std::string value(Trim(std::string_view(line).substr(colon + 1)));
    const bool isContentLength = EqualsIgnoringCase(name, "Content-Length");
    if (isContentLength || EqualsIgnoringCase(name, "X-Decoded-Size")) {
      // A size frames the stream: one read otherwise than a front end reads it would take the
      // next request for this one's body, so anything but one plain decimal number is refused.
      const char* const header = isContentLength ? "Content-Length" : "X-Decoded-Size";
      uint64_t size = 0;
      if (!ReadSize(value, size)) {
        Fail(state, error, header + std::string(kSizeNotNumberText), true);
        return;
      }
      uint64_t& stored = isContentLength ? state.contentLength : state.decodedSize;
      bool& seen = isContentLength ? state.hasContentLength : state.hasDecodedSize;
      if (seen && stored != size) {
        Fail(state, error, header + std::string(kSizeTwiceText), true);
        return;
      }
      stored = size;
      seen = true;
      sizeRead = true;
    } else if (EqualsIgnoringCase(name, "Transfer-Encoding")) {
      // The body's length is not known before it ends: it cannot be told from a next request.
      Fail(state, error, kChunkedText, true);
      return;
    } else if (EqualsIgnoringCase(name, "Connection")) {
      bool close = false, keepAlive = false;
      for (const std::string& option : string_split(value, ',')) {
        close = close || EqualsIgnoringCase(Trim(option), "close");
        keepAlive = keepAlive || EqualsIgnoringCase(Trim(option), "keep-alive");
      }
      if (close) {
        state.closeAsked = true;
      } else if (keepAlive) {
        state.closeAsked = false;
      }
    }
  }
  if (!state.postActive) return;
  if (!HeadersKnown(state)) {
    wait = true;
    return;
  }
  // Checked again whenever a size changes: a later header line replaces an earlier one.
  if (!sizeRead) return;
  if (state.contentLength < state.decodedSize) {
    Fail(state, error, kDecodedTooLargeText, false);
  } else if (state.contentLength > kMaxContentLength) {
    Fail(state, error, OverLimitText(state.contentLength), true);
  } else {
    // The body holds only the bytes that really arrive: announcing a size costs nothing.
    state.ReleaseBody();
  }
}

std::string UrlDecode(size_t length, const char* text) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < length) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool ExtractParams(std::string_view query, RequestParams& params) {
  auto hasControl = [](const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b < 0x20 || b == 0x7F;
    });
  };
  bool clean = true;
  for (const std::string& piece : string_split(std::string(query), '&')) {
    const auto parts = string_split(piece, '=');
    if (parts.size() != 2) continue;
    std::string name = UrlDecode(parts[0].size(), parts[0].c_str());
    std::string value = UrlDecode(parts[1].size(), parts[1].c_str());
    if (hasControl(name) || hasControl(value)) {
      clean = false;
      continue;
    }
    params[std::move(name)] = std::move(value);
  }
  return clean;
}

int32_t GetIntParam(const RequestParams& params, const std::string& name, int32_t defaultValue) {
  const auto it = params.find(name);
  if (it == params.end()) return defaultValue;
  const std::string& text = it->second;
  int32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  return result.ec == std::errc{} ? value : 0;
}

bool GetBoolParam(const RequestParams& params, const std::string& name, bool defaultValue) {
  const auto it = params.find(name);
  if (it == params.end()) return defaultValue;
  std::istringstream in(string_util::toLower(it->second));
  in.imbue(std::locale::classic());
  bool value = false;
  in >> std::boolalpha >> value;
  return in.fail() ? false : value;
}

double GetDoubleParam(const RequestParams& params, const std::string& name, double defaultValue) {
  const auto it = params.find(name);
  if (it == params.end()) return defaultValue;
  const std::string& text = it->second;
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  return result.ec == std::errc{} ? value : 0.0;
}

void Base64DecodeInPlace(char* buffer, size_t& length) {
  if (buffer == nullptr) {
    length = 0;
    return;
  }
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  size_t read = 0, written = 0;
  uint32_t group = 0;
  int inGroup = 0;
  while (read < length) {
    const int v = sextet(buffer[read]);
    if (v < 0) break;
    ++read;
    group = group << 6 | static_cast<uint32_t>(v);
    if (++inGroup == 4) {
      buffer[written++] = static_cast<char>(group >> 16);
      buffer[written++] = static_cast<char>(group >> 8);
      buffer[written++] = static_cast<char>(group);
      group = 0;
      inGroup = 0;
    }
  }
  if (inGroup == 2) {
    buffer[written++] = static_cast<char>(group >> 4);
  } else if (inGroup == 3) {
    buffer[written++] = static_cast<char>(group >> 10);
    buffer[written++] = static_cast<char>(group >> 2);
  }
  std::fill(buffer + written, buffer + length, 0);
  length = written;
}

namespace detail {
void SetRequestClockForTest(RequestClockFn clock) noexcept { g_clock.store(clock, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace kyvo::vireon::diagnostics
