#pragma once
#include <string_view>

namespace kyvo::vireon::threading {

// Longest thread name the system keeps (16 bytes with the terminating zero).
inline constexpr size_t kMaxThreadNameLength = 15;

// Names the calling thread, so `top -H` and `ps -L` tell the kit's threads apart. A name
// longer than the system allows is cut to its first 15 characters. Best effort: a failure
// leaves the thread as it is.
void SetCurrentThreadName(std::string_view name) noexcept;

}  // namespace kyvo::vireon::threading
