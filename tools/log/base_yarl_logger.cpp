#include "log/base_yarl_logger.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "log/yarl_files.h"

namespace kyvo::vireon::platform::can {

namespace {

// Keeps one copy of every directory text set in the process (a handful at most), so views
// of them never dangle.
const std::string* InternPath(const std::string& text) {
  static std::mutex m;
  static std::set<std::string>* const texts = new std::set<std::string>();
  std::lock_guard<std::mutex> lock(m);
  return &*texts->insert(text).first;
}

}  // namespace

BaseYarlLogger::~BaseYarlLogger() = default;

StatusCode BaseYarlLogger::SetLoggerPath(const char* newPath) {
  std::lock_guard<kyvo::recursive_pi_mutex> run(runLock);
  std::string wanted = (newPath == nullptr) ? std::string() : std::string(newPath);
  if (wanted.empty()) {
    wanted = std::string(kDefaultLogDirectory);
    // The flag is shared with the writers' directory normalisation: created once per process.
    std::atomic<bool>& created = vireon6::yarl::DefaultLogDirCreated();
    if (!created.load()) {
      std::error_code ec;
      std::filesystem::create_directory(wanted, ec);
      if (!ec) created.store(true);
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(wanted, ec)) return StatusCode::DirectoryMissing;
  if (wanted == GetLoggerPath()) return StatusCode::OK;

  const bool wasRunning = IsRunning();
  if (wasRunning) {
    const StatusCode stopped = Stop();
    if (stopped != StatusCode::OK) return stopped;
  }
  path = std::move(wanted);
  pathText.store(InternPath(path), std::memory_order_release);
  return wasRunning ? Start() : StatusCode(StatusCode::OK);
}

std::string_view BaseYarlLogger::GetLoggerPath() {
  const std::string* text = pathText.load(std::memory_order_acquire);
  return (text == nullptr || text->empty()) ? kDefaultLogDirectory : std::string_view(*text);
}

std::string BaseYarlLogger::LogDirectoryForWriters() const {
  const std::string* text = pathText.load(std::memory_order_acquire);
  return text == nullptr ? std::string() : *text;
}

StatusCode BaseYarlLogger::Start() { return StatusCode::FeatureNotSupported; }
StatusCode BaseYarlLogger::Stop() { return StatusCode::FeatureNotSupported; }

StatusCode BaseYarlLogger::LogUserSignal(std::string_view, std::string_view, std::string_view,
                                         vireon6::yarl::UserSchemaType, vireon6::yarl::UserDataType, const uint8_t*,
                                         uint32_t, double) {
  return StatusCode::FeatureNotSupported;
}

StatusCode BaseYarlLogger::AddUserSchema(std::string_view, vireon6::yarl::UserSchemaType, const uint8_t*, uint32_t) {
  return StatusCode::FeatureNotSupported;
}

bool BaseYarlLogger::HasUserSchema(std::string_view, vireon6::yarl::UserSchemaType) { return false; }

}  // namespace kyvo::vireon::platform::can
