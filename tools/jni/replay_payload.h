#pragma once
// Reading replayed user-signal payloads, apart from the virtual machine: the bytes come from a
// log file, so every reader here stays inside the payload whatever it holds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyvo::vireon::jni {

// UTF-16 of modified UTF-8 (and of standard UTF-8's four-byte forms), ending at the first zero
// byte or at the end of the bytes. A byte that starts no whole sequence becomes U+FFFD.
std::u16string DecodeReplayText(std::string_view bytes);

// The elements of a string-array payload: each a 32-bit little-endian byte count and that many
// bytes (fewer when the payload ends first); fewer than four bytes left end the list.
std::vector<std::string_view> ReplayStringArrayElements(std::string_view payload);

// Seconds to the replay's 16-bit millisecond wait: truncated toward zero and held to
// 0..65535 ms (a longer wait is the longest one, not what is left after a wrap); a value that
// is not a number waits 0 ms.
uint16_t ReplayWaitMs(double seconds) noexcept;

}  // namespace kyvo::vireon::jni
