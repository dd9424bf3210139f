/*
 * Decides where signal-log files go, what they are called and which old ones make way when the
 * disk fills. The run folder's name is built once, from the time of the first initialisation, and
 * shared with later callers, as is a locked registry of file stems. Pruning skips a file whose
 * name without extension is in that registry, so a writer must register exactly that text. Pruning
 * also recognises run folders by the shape the local-time text gives them, so the two must change
 * together.
 */
#include "log/yarl_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include "platform/report.h"

namespace kyvo::vireon6::yarl {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxBusNameBytes = 64;

std::atomic<bool> g_defaultLogDirCreated{false};
// Made at load and never destroyed: writers may still run while the process exits.
DataMutex<std::set<std::string>>* g_registry = nullptr;
DataRwLock<std::string>* g_runFolder = nullptr;
std::once_flag g_initOnce;

// Fixes the run folder's time at load rather than at first use. Another static initialiser may
// still come first: the accessors make the same call, and the once flag lets a single one build
// the objects.
[[maybe_unused]] const bool g_initAtLoad = (InitYarlFileGlobals(), true);

void ReplaceAll(std::string& text, char from, char to) { std::replace(text.begin(), text.end(), from, to); }

// Decimal megabytes, rounded down: 49,999,999 bytes give "49".
std::string MB(uint64_t bytes) { return std::to_string(bytes / 1'000'000); }

}  // namespace

std::atomic<bool>& DefaultLogDirCreated() { return g_defaultLogDirCreated; }

void InitYarlFileGlobals() {
  std::call_once(g_initOnce, [] {
    g_registry = new DataMutex<std::set<std::string>>();
    g_runFolder = new DataRwLock<std::string>(MakeYarlRunFolder(std::time(nullptr)));
  });
}

DataMutex<std::set<std::string>>& YarlFileRegistry() {
  InitYarlFileGlobals();
  return *g_registry;
}

std::string YarlRunFolder() {
  InitYarlFileGlobals();
  return *g_runFolder->Read();
}

std::error_code CreateDefaultLogDirectory() {
  std::error_code ec;
  if (g_defaultLogDirCreated.load()) return ec;
  // A folder that already exists is no error here, so it sets the flag too. After a failure the
  // flag stays clear and the next call tries again.
  fs::create_directory("./logs", ec);
  if (!ec) g_defaultLogDirCreated.store(true);
  return ec;
}

std::string NormalizeLogDirectory(std::string directory) {
  if (directory.empty()) {
    directory = "./logs";
    (void)CreateDefaultLogDirectory();
  }
  // back() needs a non-empty text, which the default above ensures.
  if (directory.back() != '/' && directory.back() != '\\') directory.push_back('/');
  return directory;
}

std::string FolderForReport(const std::string& folder) {
  const fs::path given(folder);
  if (given.empty() || given.is_absolute()) return folder;
  std::error_code ec;
  const fs::path absolute = fs::absolute(given, ec);
  if (ec) return folder;
  return folder + " (" + absolute.lexically_normal().string() + ")";
}

std::string YarlLocalTimeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  // Gives "2026-01-31_14:05:09"; the colons then become '-', the form IsYarlRunFolderName accepts.
  const std::size_t n = std::strftime(buf, sizeof buf, "%F_%T", &tm);
  std::string text(buf, n);
  ReplaceAll(text, ' ', '_');
  ReplaceAll(text, ':', '-');
  return text;
}

std::string MakeYarlRunFolder(std::time_t t) { return NormalizeLogDirectory(YarlLocalTimeText(t)); }

std::string MakeYarlFileStem(std::string_view busName, std::time_t t) {
  std::string name(busName.substr(0, kMaxBusNameBytes));
  for (char& c : name) {
    // Unsigned, because bytes from 0x80 up (UTF-8 names) can be negative as char and would then
    // pass for control characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == ' ') {
      c = '_';
    } else if (c == ':') {
      c = '-';
    } else if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) {
      c = '_';
    }
  }
  if (!name.empty() && name.front() == '.') name.front() = '_';
  return name + "_" + YarlLocalTimeText(t);
}

void YarlDefaultReport(bool isError, const std::string& message) {
  vireon::platform::ReportError(isError ? 1 : 0, 0, 0, message.c_str(), "", "");
}

void ReportRateLimited(const YarlReportFn& report, bool isError, const std::string& message, uint64_t& slot,
                       uint64_t intervalMs, uint64_t nowMs) {
  // Strictly greater: with a slot of 10000 and an interval of 3000, 13000 stays silent and 13001
  // reports.
  if (nowMs - slot > intervalMs) {
    slot = nowMs;
    report(isError, message);
  }
}

bool IsYarlRunFolderName(std::string_view name) {
  static constexpr std::string_view kPattern = "dddd-dd-dd_dd-dd-dd";
  if (name.size() != kPattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(name[i])) != 0;
    // Checks the shape only, not the calendar: "9999-99-99_99-99-99" passes.
    if (kPattern[i] == 'd' ? !digit : name[i] != kPattern[i]) return false;
  }
  return true;
}

uint64_t PruneYarlFiles(const std::string& logDirectory, uint64_t available, const YarlReportFn& report) {
  auto registry = YarlFileRegistry().Lock();  // held for the whole pass
  struct Candidate {
    fs::path path;
    fs::file_time_type time;
  };
  // Files of all run folders are gathered before sorting, so that age is compared across folders.
  std::vector<Candidate> files;
  std::error_code ec;
  fs::directory_iterator top(logDirectory, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && top != fs::directory_iterator(); top.increment(ec)) {
    std::error_code sec;
    if (!top->is_directory(sec) || top->is_symlink(sec)) continue;
    if (!IsYarlRunFolderName(top->path().filename().native())) continue;
    std::error_code iec;
    fs::directory_iterator inner(top->path(), fs::directory_options::skip_permission_denied, iec);
    for (; !iec && inner != fs::directory_iterator(); inner.increment(iec)) {
      std::error_code fec;
      if (inner->path().extension() != ".yarl" || !inner->is_regular_file(fec) || inner->is_symlink(fec)) continue;
      std::error_code tec;
      fs::file_time_type time = fs::last_write_time(inner->path(), tec);
      // A file whose time cannot be read counts as the oldest and is tried first.
      if (tec) time = fs::file_time_type::min();
      files.push_back({inner->path(), time});
    }
  }
  if (files.size() <= kYarlKeepFiles) return available;
  std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) { return a.time < b.time; });
  std::size_t remaining = files.size();
  for (const Candidate& file : files) {
    if (registry->count(file.path.stem().native()) != 0) continue;  // being written
    // With 12 files the count goes 11, 10, 9: two are tried and the third ends the loop, leaving
    // 10. A failed deletion has already been counted, so it can only leave more files.
    if (--remaining == kYarlKeepFiles - 1) break;
    std::error_code sec;
    // Read before the removal, since the size is gone afterwards.
    const uintmax_t size = fs::file_size(file.path, sec);
    if (sec) continue;  // vanished or unreadable: not deleted
    std::error_code rec;
    if (!fs::remove(file.path, rec) || rec) continue;
    // The figure reported does not yet include this file's size.
    report(false, "[vireon] Signal Logger: Available disk space (" + MB(available) + " MB) below " + "50" +
                      " MB, deleted " + file.path.string());
    available += size;
    // Space is added up, not measured again: from 40 MB, files of 6 MB give 46, then 52, and the
    // loop stops after two.
    if (available >= kYarlPruneBelowBytes) break;
  }
  return available;
}

}  // namespace kyvo::vireon6::yarl
