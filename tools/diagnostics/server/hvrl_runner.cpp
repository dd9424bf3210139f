#include "diagnostics/server/hvrl_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace kyvo::vireon::diagnostics {

namespace {

constexpr const char* kToolName = "hvrl";
constexpr const char* kMergeStderr = "2>&1";
constexpr size_t kReadChunk = 4096;
// How often the runner looks whether a tool that closed its output has ended.
constexpr auto kExitPoll = std::chrono::milliseconds(2);
// How often a run looks whether the server is being disposed while its tool is silent.
constexpr int kStopPollMs = 20;

std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}
// Never destroyed: a static object first used while the program runs is destroyed at exit before
// the library's exit step has ended the diagnostics server's clients, which read the settings.
HvrlRunnerSettings& Settings() {
  static HvrlRunnerSettings* const s = new HvrlRunnerSettings();
  return *s;
}
// Runs that are not version queries hold this for their whole run.
std::mutex& RunnerMutex() {
  static std::mutex m;
  return m;
}

bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// Owns the spawn's attribute and file-action objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool haveActions = false, haveAttributes = false, ready = false;

  explicit SpawnSetup(int writeEnd) {
    haveActions = posix_spawn_file_actions_init(&actions) == 0;
    haveAttributes = posix_spawnattr_init(&attributes) == 0;
    if (!haveActions || !haveAttributes) return;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Its own process group, so a tool killed at its deadline takes what it started with it;
    // no blocked signals and default dispositions, whatever this process set for itself.
    ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, writeEnd, 1) == 0 &&
            posix_spawn_file_actions_adddup2(&actions, writeEnd, 2) == 0 &&
            posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
            posix_spawnattr_setflags(&attributes,
                                     POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
            posix_spawnattr_setpgroup(&attributes, 0) == 0 && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
            posix_spawnattr_setsigdefault(&attributes, &all) == 0;
  }
  ~SpawnSetup() {
    if (haveAttributes) posix_spawnattr_destroy(&attributes);
    if (haveActions) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// True once the child has ended; it stays unreaped, so its process group id stays its own.
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;
  }
  return info.si_pid == pid;
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

void SetHvrlRunnerSettings(const HvrlRunnerSettings& settings) {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  Settings() = settings;
}

HvrlRunnerSettings GetHvrlRunnerSettings() {
  std::lock_guard<std::mutex> lock(SettingsMutex());
  return Settings();
}

std::optional<std::vector<std::string>> SplitHvrlArguments(const std::string& cmd) {
  std::vector<std::string> out;
  std::string piece;
  bool inPiece = false, quoted = false, inQuote = false;
  auto finish = [&] {
    if (inPiece && !(piece == kMergeStderr && !quoted)) out.push_back(piece);
    piece.clear();
    inPiece = quoted = false;
  };
  for (const char c : cmd) {
    if (IsControl(c)) return std::nullopt;
    if (c == '"') {
      inQuote = !inQuote;
      inPiece = quoted = true;
    } else if (c == ' ' && !inQuote) {
      finish();
    } else {
      piece.push_back(c);
      inPiece = true;
    }
  }
  if (inQuote) return std::nullopt;
  finish();
  return out;
}

bool HvrlRunner::Build(const std::string& cmd) {
  settings_ = GetHvrlRunnerSettings();
  commandLine_ = "\"" + settings_.directory + kToolName + "\" " + cmd + " " + kMergeStderr;
  arguments_ = SplitHvrlArguments(cmd);
  versionQuery_ = arguments_.has_value() && arguments_->size() == 1 && arguments_->front() == "--version";
  return versionQuery_;
}

HvrlRunResult HvrlRunner::Run(const threading::ManualEvent* stop) {
  if (versionQuery_) return RunUnlocked(stop);
  std::lock_guard<std::mutex> lock(RunnerMutex());
  return RunUnlocked(stop);
}

HvrlRunResult HvrlRunner::RunUnlocked(const threading::ManualEvent* stop) {
  HvrlRunResult result;
  auto stopped = [stop] { return stop != nullptr && stop->WaitForSignal(0); };
  // Runs that waited for the runner while the server was being disposed start nothing.
  if (!arguments_.has_value() || stopped()) return result;

  const std::string program = settings_.directory + kToolName;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (std::string& a : *arguments_) argv.push_back(a.data());
  argv.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return result;
  pid_t pid = -1;
  {
    SpawnSetup setup(ends[1]);
    // The program path is used as it is: no search of the executable path.
    if (!setup.ready ||
        posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ) != 0) {
      pid = -1;
    }
  }
  close(ends[1]);
  if (pid <= 0) {
    close(ends[0]);
    return result;
  }
  result.started = true;

  const auto deadline = std::chrono::steady_clock::now() + settings_.deadline;
  auto msLeft = [&deadline] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<int64_t>(left, INT32_MAX)) : 0;
  };

  char chunk[kReadChunk];
  for (;;) {
    const int left = msLeft();
    if (left == 0 || stopped()) {
      result.killed = true;
      break;
    }
    pollfd readable{ends[0], POLLIN, 0};
    const int ready = poll(&readable, 1, stop != nullptr ? std::min(left, kStopPollMs) : left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline and the stop are looked at above
    if (ready < 0) {
      result.killed = true;
      break;
    }
    const ssize_t n = read(ends[0], chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of the output
    const size_t room = settings_.outputCap - result.output.size();
    result.output.append(chunk, std::min(room, static_cast<size_t>(n)));
    if (result.output.size() >= settings_.outputCap) {
      result.outputCut = result.killed = true;
      break;
    }
  }
  // A tool that closed its output may still run: it gets the rest of its time.
  while (!result.killed && !HasEnded(pid)) {
    if (msLeft() == 0 || stopped()) {
      result.killed = true;
      break;
    }
    std::this_thread::sleep_for(kExitPoll);
  }
  // The child is not reaped yet, so its group id cannot name another group.
  if (result.killed) kill(-pid, SIGKILL);
  result.waitStatus = Reap(pid);
  close(ends[0]);
  // The tool's output is text: it ends at a NUL byte.
  result.output.resize(strnlen(result.output.c_str(), result.output.size()));
  return result;
}

StatusCode RunHvrlAction(ActionContext& context, const std::string& cmd, const threading::ManualEvent* stop) {
  HvrlRunner runner;
  runner.Build(cmd);
  const HvrlRunResult result = runner.Run(stop);
  context.Root()["Command"] = runner.CommandLine();
  context.Root()["Output"] = result.output;
  return result.started && result.waitStatus == 0 ? StatusCode::OK : StatusCode::HvrlCliError;
}

}  // namespace kyvo::vireon::diagnostics
