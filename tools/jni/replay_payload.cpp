/*
 * Turns the bytes of a replayed log payload back into values: text to UTF-16, a packed string
 * array to its elements, and seconds to a wait in milliseconds. The three functions share no state
 * and can be called in any order. The array elements are views into the caller's payload, so that
 * payload must outlive them.
 */
#include "jni/replay_payload.h"

#include <algorithm>
#include <cstring>

namespace kyvo::vireon::jni {

std::u16string DecodeReplayText(std::string_view bytes) {
  std::u16string out;
  const size_t n = bytes.size();
  auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  auto continuation = [&](size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
  size_t i = 0;
  while (i < n && byte(i) != 0) {
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) {
      out += static_cast<char16_t>(b0);
      i += 1;
    } else if ((b0 & 0xE0) == 0xC0 && continuation(i + 1)) {
      // The pair C0 80 gives 0 here, so an encoded U+0000 stays in the text while a bare zero byte
      // ends the loop.
      out += static_cast<char16_t>(((b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F));
      i += 2;
    } else if ((b0 & 0xF0) == 0xE0 && continuation(i + 1) && continuation(i + 2)) {
      // Surrogate halves pass through unpaired: ED A0 BD becomes D83D, and the next three bytes
      // supply its partner.
      out += static_cast<char16_t>(((b0 & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F));
      i += 3;
    } else if ((b0 & 0xF8) == 0xF0 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
      const uint32_t cp =
          ((b0 & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        // For U+1F600 the remainder is F600, giving D83D and then DE00.
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        out += u'\uFFFD';
      }
      i += 4;
    } else {
      out += u'\uFFFD';
      i += 1;
    }
  }
  return out;
}

std::vector<std::string_view> ReplayStringArrayElements(std::string_view payload) {
  std::vector<std::string_view> elements;
  size_t position = 0;
  // The subtraction cannot wrap, because position never passes the payload's size.
  while (payload.size() - position >= 4) {
    uint32_t count = 0;
    std::memcpy(&count, payload.data() + position, sizeof count);
    position += 4;
    const size_t length = std::min<size_t>(count, payload.size() - position);
    elements.push_back(payload.substr(position, length));
    position += length;
  }
  return elements;
}

uint16_t ReplayWaitMs(double seconds) noexcept {
  const double ms = seconds * 1000.0;
  // Written as a negation so that NaN, which fails every comparison, also returns 0.
  if (!(ms > 0.0)) return 0;
  if (ms >= 65535.0) return 65535;
  return static_cast<uint16_t>(ms);
}

}  // namespace kyvo::vireon::jni
