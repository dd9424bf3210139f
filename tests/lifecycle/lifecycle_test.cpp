// The tools library's load step and exit hook, seen from a host program that loads it with
// dlopen. The host waits until the heartbeat has finished its start-up phase (the parent
// sees the message on the host's standard error), then unloads the library or exits.
//
// Unloading while an adapter bring-up program still runs needs the adapter engine and is
// covered with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct HostRun {
  std::string out;
  std::string err;
  int exitStatus = -1;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// The library's singletons are stopped, never freed, by design: after an unload they are
// unreachable, which a leak checker in the host would report.
std::vector<std::string> HostEnvironment() {
  std::vector<std::string> env;
  bool hasAsan = false;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      entry += ":detect_leaks=0";
      hasAsan = true;
    }
    env.push_back(std::move(entry));
  }
  if (!hasAsan) env.push_back("ASAN_OPTIONS=detect_leaks=0");
  return env;
}

HostRun RunHost(const char* mode) {
  HostRun run;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  char* argv[] = {const_cast<char*>(KYVO_LIFECYCLE_HOST), const_cast<char*>(KYVO_TOOLS_LIBRARY),
                  const_cast<char*>(mode), nullptr};
  std::vector<std::string> env = HostEnvironment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, KYVO_LIFECYCLE_HOST, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) return run;

  // The start-up phase lasts 300 heartbeat ticks; allow for a slow machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool released = false, outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    if (!released && run.err.find("Library initialization is complete.") != std::string::npos) {
      (void)!write(in[1], "go\n", 3);
      close(in[1]);
      released = true;
    }
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, 100) <= 0) continue;
    char buf[512];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
      } else {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  if (!released) close(in[1]);
  if (outOpen || errOpen) kill(pid, SIGKILL);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void ExpectOrderlyShutdown(const HostRun& run) {
  EXPECT_EQ(Count(run.err, "Library initialization is complete."), 1u) << run.err;
  EXPECT_EQ(Count(run.err, "Library shutdown cleanly"), 1u) << run.err;
  EXPECT_EQ(Count(run.err, "Server shutdown cleanly."), 1u) << run.err;
  // The diagnostics server goes first, the heartbeat after it.
  EXPECT_LT(run.err.find("Server shutdown cleanly."), run.err.find("Library shutdown cleanly")) << run.err;
}

TEST(LibraryLifecycle, LoadStartsTheHeartbeatAndUnloadStopsEveryThread) {
  const HostRun run = RunHost("unload");
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  int base = -1, loaded = -1, reloaded = -1, unloaded = -1, mapped = -1;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "threads base=%d loaded=%d reloaded=%d\nunloaded threads=%d mapped=%d",
                        &base, &loaded, &reloaded, &unloaded, &mapped),
            5)
      << run.out;
  EXPECT_EQ(loaded, base + 1);  // the heartbeat
  EXPECT_EQ(reloaded, loaded);  // the load call finds the manager there
  EXPECT_EQ(unloaded, base);
  EXPECT_EQ(mapped, 0);
  ExpectOrderlyShutdown(run);
}

TEST(LibraryLifecycle, ProcessExitRunsTheExitHookOnce) {
  const HostRun run = RunHost("exit");
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  ExpectOrderlyShutdown(run);
}

}  // namespace
