#include "platform/threading/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace kyvo::vireon::threading {

void SetCurrentThreadName(std::string_view name) noexcept {
  // An unnamed task leaves the name the thread inherited (and an empty view may hold no pointer).
  if (name.empty()) return;
  char text[kMaxThreadNameLength + 1] = {};
  const size_t length = std::min(name.size(), kMaxThreadNameLength);
  std::memcpy(text, name.data(), length);
  (void)pthread_setname_np(pthread_self(), text);
}

}  // namespace kyvo::vireon::threading
