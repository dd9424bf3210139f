#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/threading/pi_mutex.h"

// Where signal-log files go and what protects them: the run folder of this process, the
// registry of files being written, the log-directory normalisation and the pruning of old
// logs when the disk runs low.
namespace kyvo::vireon6::yarl {

inline constexpr uint64_t kYarlWarnBelowBytes = 100'000'000;
inline constexpr uint64_t kYarlPruneBelowBytes = 50'000'000;
inline constexpr uint64_t kYarlStopBelowBytes = 10'000'000;
// Pruning always leaves at least this many log files.
inline constexpr std::size_t kYarlKeepFiles = 10;
inline constexpr uint64_t kYarlReportIntervalMs = 3000;

// Stems of the files that writers are writing; pruning never deletes them.
DataMutex<std::set<std::string>>& YarlFileRegistry();
// This process's folder inside the log directory, e.g. "2026-01-31_14-05-09/".
std::string YarlRunFolder();
// Set once "./logs" was created or found; shared with the logger's path setting.
std::atomic<bool>& DefaultLogDirCreated();
// Builds the process-wide objects; runs when the library loads, later calls do nothing.
void InitYarlFileGlobals();

// Creates "./logs" unless it was created or found before in this process: the error of the
// creation, none when the folder is there.
std::error_code CreateDefaultLogDirectory();

// Empty: "./logs" (created once per process); then a '/' is appended unless the text ends
// in '/' or '\'.
std::string NormalizeLogDirectory(std::string directory);

// A folder as reports name it: as given, followed by the absolute path in brackets when it is
// relative (a service's working folder is rarely the one its author thinks of).
std::string FolderForReport(const std::string& folder);

// The local time of `t` as "YYYY-MM-DD_HH-MM-SS".
std::string YarlLocalTimeText(std::time_t t);
// The run folder of a process loaded at `t`: the local time text and '/'.
std::string MakeYarlRunFolder(std::time_t t);
// The file stem of a bus started at `t`: the bus name, '_' and the local time text. Spaces
// become '_' and ':' '-'; so that the name stays one file inside the run folder, path
// separators, control characters and a leading '.' become '_' too, and the bus name is cut
// to 64 bytes.
std::string MakeYarlFileStem(std::string_view busName, std::time_t t);

// Reports (is-error, message); the default writes through the kit's error report.
using YarlReportFn = std::function<void(bool isError, const std::string& message)>;
void YarlDefaultReport(bool isError, const std::string& message);

// Reports unless `slot` reported less than `intervalMs` ago (`nowMs` on the caller's clock).
void ReportRateLimited(const YarlReportFn& report, bool isError, const std::string& message, uint64_t& slot,
                       uint64_t intervalMs, uint64_t nowMs);

// Deletes the oldest log files below `logDirectory` until at least kYarlPruneBelowBytes are
// available, leaving kYarlKeepFiles files and every file of the registry. Only the kit's own
// layout is touched: regular "*.yarl" files directly inside run folders named like
// "YYYY-MM-DD_HH-MM-SS" directly inside the log directory; links are not followed. Returns
// the available bytes plus the sizes deleted. Never throws for file-system errors.
uint64_t PruneYarlFiles(const std::string& logDirectory, uint64_t available, const YarlReportFn& report);

// True for a run-folder name of the kit's layout.
bool IsYarlRunFolderName(std::string_view name);

}  // namespace kyvo::vireon6::yarl
