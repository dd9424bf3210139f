#include "platform/logger_log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <locale>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/report.h"
#include "platform/status_code.h"

namespace kyvo::vireon::platform {

namespace {

int64_t SystemMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::atomic<ErrorLogClock> g_clock{&SystemMilliseconds};

constexpr int32_t kNeverLogged = 1010;
constexpr int64_t kWindowMs = 3000;

// One call of c_Logger_Log.
struct ErrorLogEntry {
  StatusCode code;
  std::string origin;
  std::string location;
  std::string stackText;
  int32_t hierarchy = 0;
  int64_t timeMs = 0;
  // What the printed description shows after "KYV: ": the code's description, so a reader
  // learns what went wrong and not only where.
  std::string messageText;
  // The record as one line, kept with the record for whoever inspects the registry; empty for
  // the codes that are never logged.
  std::string formattedLine;
  uint64_t hash = 0;
};

std::string FormatLine(const ErrorLogEntry& e) {
  if (e.code == 0 || e.code == kNeverLogged) return {};
  std::string stack = e.stackText;
  std::replace(stack.begin(), stack.end(), '\n', ':');
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << e.timeMs / 1000 << '.' << e.timeMs % 1000 << ": ThreadID: " << std::this_thread::get_id()
     << ": Origin: " << e.origin << ' ' << e.location << ": " << e.code.GetDescription()
     << ": Error Code: " << static_cast<int32_t>(e.code) << ": Stack Trace: " << stack << '\n';
  return os.str();
}

// Last reported record per (hash of origin, hierarchy).
class ErrorLogRegistry {
 public:
  using Key = std::pair<uint64_t, int32_t>;

  // True when a record of the key was reported at most the window before `timeMs`.
  bool Suppresses(const Key& key, int64_t timeMs) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    return it != entries_.end() && timeMs - it->second.timeMs <= kWindowMs;
  }

  void Store(const Key& key, ErrorLogEntry entry) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(key, std::move(entry));
  }

 private:
  std::mutex mutex_;
  std::map<Key, ErrorLogEntry> entries_;
};

// Made once on first use (the static's guard serialises two first callers) and never
// destroyed, so a report during process exit still finds it.
ErrorLogRegistry& Registry() {
  static ErrorLogRegistry* const registry = new ErrorLogRegistry;
  return *registry;
}

}  // namespace

void SetErrorLogClock(ErrorLogClock clock) noexcept {
  g_clock.store(clock != nullptr ? clock : &SystemMilliseconds, std::memory_order_relaxed);
}

}  // namespace kyvo::vireon::platform

int32_t c_Logger_Log(int32_t code, const char* origin, const char* location, int32_t hierarchy,
                     const char* stackText) {
  using namespace kyvo::vireon::platform;
  if (code == 0) return 0;
  try {
    ErrorLogRegistry& registry = Registry();
    ErrorLogEntry entry;
    entry.code = code;
    entry.origin = origin != nullptr ? origin : "";
    entry.location = location != nullptr ? location : "";
    entry.stackText = stackText != nullptr ? stackText : "";
    entry.hierarchy = hierarchy;
    entry.timeMs = g_clock.load(std::memory_order_relaxed)();
    entry.hash = std::hash<std::string>{}(entry.origin);
    entry.messageText = entry.code.GetDescription();
    entry.formattedLine = FormatLine(entry);
    if (entry.formattedLine.empty()) return 0;

    const ErrorLogRegistry::Key key{entry.hash, hierarchy};
    if (registry.Suppresses(key, entry.timeMs)) return 0;

    const std::string description = "KYV: " + entry.messageText;
    const std::string details = entry.origin + " " + entry.location;
    ReportError(1, code, 0, description.c_str(), details.c_str(), entry.stackText.c_str());
    registry.Store(key, std::move(entry));
  } catch (...) {
    // The log is the end of the road: a record that cannot be made is lost.
  }
  return 0;
}

char* c_Logger_GetShortDescription(int32_t code, char* buffer, int32_t length) {
  if (buffer == nullptr || length <= 1) return buffer;
  const char* text = kyvo::vireon::StatusCode(code).GetDescription();
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(length) - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return buffer;
}
