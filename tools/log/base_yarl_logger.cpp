#include "log/base_yarl_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
  std::error_code notMade;
  if (wanted.empty()) {
    wanted = std::string(kDefaultLogDirectory);
    // Shared with the writers' directory normalisation: created once per process.
    notMade = vireon6::yarl::CreateDefaultLogDirectory();
  }
  // Every refusal is reported here, once, with the folder and the system's reason, so the
  // caller has no report of its own to add.
  struct stat st {};
  if (::stat(wanted.c_str(), &st) != 0) {
    const std::error_code missing(errno, std::generic_category());
    if (notMade) {
      ReportRefusedPath(wanted, "it could not be created", notMade);
    } else {
      const bool absent = missing == std::errc::no_such_file_or_directory;
      ReportRefusedPath(wanted, absent ? "it does not exist" : "it cannot be reached", missing);
    }
    return StatusCode::DirectoryMissing;
  }
  if (!S_ISDIR(st.st_mode)) {
    ReportRefusedPath(wanted, "it is not a folder", std::make_error_code(std::errc::not_a_directory));
    return StatusCode::DirectoryMissing;
  }
  // A folder that exists but takes no file is refused as a missing one is: accepted, it would
  // leave a running logger with nowhere to write and every call answered OK.
  if (::faccessat(AT_FDCWD, wanted.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    const std::error_code denied(errno, std::generic_category());
    ReportRefusedPath(wanted, "this process may not write to it", denied);
    return StatusCode::DirectoryMissing;
  }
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

void BaseYarlLogger::ReportRefusedPath(const std::string& folder, const char* why, std::error_code reason) {
  Report("[vireon] Signal Logger: log folder " + vireon6::yarl::FolderForReport(folder) + " refused, " + why + ": " +
         reason.message() + "; the log folder stays " + std::string(GetLoggerPath()));
}

void BaseYarlLogger::Report(const std::string& text) { vireon6::yarl::YarlDefaultReport(true, text); }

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
