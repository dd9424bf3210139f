#pragma once
// Runs ending_program (a robot program on the simulation build) as a child process: its
// standard output is read line by line as it comes, its standard error kept whole; a line on
// its standard input tells it to end. Header-only, for the tests and the exit-time benchmark.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kyvo::test {

class EndingProgram {
 public:
  using Clock = std::chrono::steady_clock;

  // `tsanOptions`, when given, are added to the program's ThreadSanitizer options.
  EndingProgram(const std::string& program, const std::string& mode, const std::string& tsanOptions = "") {
    int in[2], out[2], err[2];
    // Programs of one test may start at once from several threads: none inherits another's pipes.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> args = {program, mode};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment, with the options merged into TSAN_OPTIONS when there are any.
    std::vector<std::string> variables;
    std::string sanitizer = "TSAN_OPTIONS=";
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string variable = *e;
      if (!tsanOptions.empty() && variable.rfind(sanitizer, 0) == 0) {
        sanitizer = variable + ":";
      } else {
        variables.push_back(variable);
      }
    }
    if (!tsanOptions.empty()) variables.push_back(sanitizer + tsanOptions);
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(in[1]);
      close(out[0]);
      close(err[0]);
      return;
    }
    input_ = in[1];
    reader_ = std::thread([this, outFd = out[0], errFd = err[0]] { Read(outFd, errFd); });
  }

  ~EndingProgram() {
    Kill();
    Finish(std::chrono::seconds(0));
  }
  EndingProgram(const EndingProgram&) = delete;
  EndingProgram& operator=(const EndingProgram&) = delete;

  bool Started() const { return pid_ > 0; }

  // The first line of standard output that begins with `prefix`, waited for up to `limit`; ""
  // when none came (the program ended, or the time ran out).
  std::string WaitForLine(const std::string& prefix, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    cv_.wait_for(lock, limit, [&] {
      for (const std::string& line : lines_) {
        if (line.rfind(prefix, 0) == 0) {
          found = line;
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

  // Tells the program to end (a line on its standard input). A program that ended already
  // leaves the write failed, and the test its verdict on how the program ended: the signal a
  // write to the closed pipe raises would end the test program instead.
  void End() {
    static const bool pipeSignalIgnored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)pipeSignalIgnored;
    if (input_ >= 0) (void)!write(input_, "go\n", 3);
  }

  // Waits up to `limit` for the program to exit; false when it had not (it is then killed).
  bool Finish(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, limit, [&] { return ended_; })) {
        lock.unlock();
        Kill();
        lock.lock();
        cv_.wait(lock, [&] { return ended_; });
        finishedInTime_ = false;
      }
    }
    if (reader_.joinable()) reader_.join();
    if (input_ >= 0) close(input_);
    input_ = -1;
    return finishedInTime_;
  }

  // After Finish: the exit status (-1 when the program was ended by a signal), its standard
  // error, and when it ended.
  int ExitStatus() const { return exitStatus_; }
  const std::string& Errors() const { return err_; }
  std::string Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& line : lines_) all += line + "\n";
    return all;
  }
  Clock::time_point EndedAt() const { return endedAt_; }
  // The steady-clock time the program printed as it ended ("ending <ns>"), or none.
  bool EndingAt(Clock::time_point& at) {
    const std::string line = WaitForLine("ending ", std::chrono::milliseconds(0));
    if (line.empty()) return false;
    at = Clock::time_point(std::chrono::nanoseconds(std::strtoll(line.c_str() + 7, nullptr, 10)));
    return true;
  }

 private:
  void Kill() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ > 0 && !ended_) kill(pid_, SIGKILL);
  }

  void Read(int outFd, int errFd) {
    std::string partial;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
      pollfd fds[2] = {{outOpen ? outFd : -1, POLLIN, 0}, {errOpen ? errFd : -1, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      char buffer[4096];
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0) {
          (i == 0 ? outOpen : errOpen) = false;
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (i == 1) {
          err_.append(buffer, static_cast<size_t>(n));
          continue;
        }
        partial.append(buffer, static_cast<size_t>(n));
        for (size_t at = partial.find('\n'); at != std::string::npos; at = partial.find('\n')) {
          lines_.push_back(partial.substr(0, at));
          partial.erase(0, at + 1);
        }
        cv_.notify_all();
      }
    }
    close(outFd);
    close(errFd);
    int status = 0;
    waitpid(pid_, &status, 0);
    const Clock::time_point ended = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    endedAt_ = ended;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ended_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int input_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mutex_
  std::string err_;                 // guarded by mutex_ until the program ended
  bool ended_ = false;              // guarded by mutex_
  int exitStatus_ = -1;
  Clock::time_point endedAt_;
  bool finishedInTime_ = true;
};

// The first line of a sanitizer's report in `errors`, or "" when there is none.
inline std::string SanitizerReport(const std::string& errors) {
  for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                           "runtime error:", "ThreadSanitizer:", "AddressSanitizer:"}) {
    const size_t at = errors.find(mark);
    if (at == std::string::npos) continue;
    const size_t newline = errors.rfind('\n', at);
    const size_t begin = newline == std::string::npos ? 0 : newline + 1;
    const size_t end = errors.find('\n', at);
    return errors.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  return {};
}

}  // namespace kyvo::test
