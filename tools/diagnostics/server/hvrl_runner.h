#pragma once
// "runhvrl": runs the adapter command-line tool `hvrl` as a child process and captures what
// it prints. The tool always runs from one directory that the robot program (or the
// library's default) chooses; a request only supplies the arguments. They are split into an
// argument vector here and handed to the program directly: no shell ever reads them.
//
// A run has a deadline and an output cap: a tool that hangs or prints without end is killed
// (with everything it started) and reaped, and the request still gets its answer. A run also
// ends so when the server is disposed, which would otherwise wait for the deadline. The child
// inherits no descriptor of this process beyond its standard input (/dev/null), output and
// error (the capture pipe).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/server/action_context.h"
#include "platform/export.h"
#include "platform/status_code.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::diagnostics {

struct HvrlRunnerSettings {
  // Directory of the tool, ending with "/"; the program run is directory + "hvrl".
  std::string directory = "/usr/bin/";
  std::chrono::milliseconds deadline{60000};
  size_t outputCap = size_t{1} << 20;
};

// Process-wide settings of the runner. Only the program (and tests) set them, never a request.
KYVO_EXPORT void SetHvrlRunnerSettings(const HvrlRunnerSettings& settings);
KYVO_EXPORT HvrlRunnerSettings GetHvrlRunnerSettings();

// Splits the tool's arguments at blanks; a double-quoted piece is one argument (the quotes
// are dropped, nothing inside is interpreted). A piece that is exactly 2>&1 is dropped (the
// tool's standard error is always captured). None for an unterminated quote or a control
// character.
KYVO_EXPORT std::optional<std::vector<std::string>> SplitHvrlArguments(const std::string& cmd);

struct HvrlRunResult {
  bool started = false;   // a child ran
  int waitStatus = -1;    // its raw wait status; -1 when none ran
  bool killed = false;    // ended by the runner: deadline passed or output cap reached
  bool outputCut = false; // the output reached the cap
  std::string output;
};

class KYVO_EXPORT HvrlRunner {
 public:
  // Builds the command from the tool's arguments. The directory the request names has no
  // say: the tool runs from the settings' directory. True for a version query (arguments
  // exactly --version), which does not wait for other runs.
  bool Build(const std::string& cmd);
  // The command line shown in the reply: the quoted program, the arguments, "2>&1".
  const std::string& CommandLine() const { return commandLine_; }
  // Runs the tool; runs that are not version queries never overlap. Once `stop` (when given)
  // is signalled, no tool starts and a running one is killed.
  HvrlRunResult Run(const threading::ManualEvent* stop = nullptr);

 private:
  HvrlRunResult RunUnlocked(const threading::ManualEvent* stop);

  HvrlRunnerSettings settings_;
  std::string commandLine_;
  std::optional<std::vector<std::string>> arguments_;
  bool versionQuery_ = false;
};

// The action: "Command" and "Output" into the reply; 0, or -145 when the tool did not run
// or ended with a non-zero wait status.
KYVO_EXPORT StatusCode RunHvrlAction(ActionContext& context, const std::string& cmd,
                                     const threading::ManualEvent* stop = nullptr);

}  // namespace kyvo::vireon::diagnostics
