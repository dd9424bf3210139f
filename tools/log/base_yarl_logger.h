#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "log/yarl_user_types.h"
#include "platform/status_code.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon::platform::can {

// The signal logger as the rest of the kit sees it. The hardware build's logger derives from
// it; the operations that need a running logger refuse by default.
class BaseYarlLogger {
 public:
  virtual ~BaseYarlLogger() = 0;

  virtual void Dispose() = 0;
  // Empty selects "./logs" (created once when missing); any other directory must exist. A
  // directory this process may not write files into (nor "./logs" that could not be made) is
  // refused as a missing one is (DirectoryMissing), with a report that names it and the
  // system's reason; the directory set before stays. A running logger is stopped and started
  // again in the new directory, under the run lock: a Stop beside it leaves the logger stopped.
  virtual StatusCode SetLoggerPath(const char* path);
  // The directory in use; the view stays valid until the next successful SetLoggerPath.
  virtual std::string_view GetLoggerPath();
  virtual StatusCode Start();
  virtual StatusCode Stop();
  virtual bool IsRunning() = 0;
  virtual StatusCode LogUserSignal(std::string_view name, std::string_view units, std::string_view schemaName,
                                   vireon6::yarl::UserSchemaType schemaType, vireon6::yarl::UserDataType dataType,
                                   const uint8_t* data, uint32_t size, double timestampSeconds);
  virtual StatusCode AddUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType,
                                   const uint8_t* data, uint32_t size);
  virtual bool HasUserSchema(std::string_view schemaName, vireon6::yarl::UserSchemaType schemaType);

 protected:
  // The directory as last set, empty for the default; what a new log writer is given.
  // Readable from any thread: the texts behind it are kept for the life of the process.
  std::string LogDirectoryForWriters() const;

  // Reports an error of the logger itself (on standard error unless a derived logger sends its
  // reports elsewhere).
  virtual void Report(const std::string& text);

  std::string path;  // empty means the default directory; written only by SetLoggerPath

  // Start, Stop and a change of directory take this lock, so they happen one at a time: a
  // directory change stops and starts a running logger as one step, and whichever Stop
  // returns last leaves it stopped. Recursive, since the change stops and starts the logger
  // through Stop and Start, which take it again. The logger thread never takes it.
  kyvo::recursive_pi_mutex runLock;
  // Set by Dispose, the library's exit step, and never cleared (under runLock): a robot thread
  // that starts the logger afterwards is refused (AppIsTerminating), since nothing would stop
  // the thread it started nor close its file.
  bool disposed = false;

 private:
  void ReportRefusedPath(const std::string& folder, const char* why, std::error_code reason);

  // The text of `path` as callers see it. Every text ever set is kept, so a view handed out
  // by GetLoggerPath stays valid even after the directory changed.
  std::atomic<const std::string*> pathText{nullptr};
};

// The directory used while none was set.
inline constexpr std::string_view kDefaultLogDirectory = "./logs";

}  // namespace kyvo::vireon::platform::can
