// The tools library's load step and exit hook, seen from a host program that loads it with
// dlopen. The host waits until the heartbeat has finished its start-up phase (the parent
// sees the message on the host's standard error), then unloads the library or exits.
// In its bring-up mode the host unloads the library while a bus's bring-up is in progress.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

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

// Something the parent does once a text has appeared on the host's output; the action
// gets the host's standard input.
struct Trigger {
  std::string text;
  bool onStderr = false;
  std::function<void(int input)> action;
};

HostRun RunHost(const std::vector<std::string>& args, std::vector<Trigger> triggers) {
  HostRun run;
  // Hosts of one test may start at once from several threads: no host inherits the pipes of
  // another (which would keep them open after that host ended). The standard streams the
  // child gets from them are not closed on exec.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);
  std::vector<std::string> argStrings = {KYVO_LIFECYCLE_HOST, KYVO_TOOLS_LIBRARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = HostEnvironment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, KYVO_LIFECYCLE_HOST, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return run;
  }
  const int input = in[1];

  // The start-up phase lasts 300 heartbeat ticks; allow for a slow machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    for (auto it = triggers.begin(); it != triggers.end();) {
      if ((it->onStderr ? run.err : run.out).find(it->text) != std::string::npos) {
        it->action(input);
        it = triggers.erase(it);
      } else {
        ++it;
      }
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
  close(input);
  if (outOpen || errOpen) kill(pid, SIGKILL);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The host unloads the library or exits once the heartbeat's start-up phase is over: the
// parent then writes a line to the host's standard input.
HostRun RunHost(const char* mode) {
  return RunHost({mode}, {{"Library initialization is complete.", true,
                           [](int input) { (void)!write(input, "go\n", 3); }}});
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
  // The heartbeat, the diagnostics server's state thread, its device back end, and the four
  // workers of its request handler (control worker, plotter, legacy plotter, legacy control
  // worker); the back end's first tick (20 ms after the load) may already have started the
  // adapter engine.
  EXPECT_GE(loaded, base + 7);
  EXPECT_LE(loaded, base + 8);
  EXPECT_GE(reloaded, loaded);  // the load call finds the services there
  EXPECT_LE(reloaded, base + 8);
  EXPECT_EQ(unloaded, base);
  EXPECT_EQ(mapped, 0);
  ExpectOrderlyShutdown(run);
}

TEST(LibraryLifecycle, ProcessExitRunsTheExitHookOnce) {
  const HostRun run = RunHost("exit");
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  ExpectOrderlyShutdown(run);
}

// Bus calls made on threads that live on until the unload (the host's main thread, as in a
// robot program; the heartbeat sending its enable frame to every listed bus) leave nothing
// that keeps the library loaded: the unload runs the exit hook, which stops every thread.
TEST(LibraryLifecycle, UnloadAfterBusCallsOnThreadsThatLiveOnStopsEveryThread) {
  struct Case {
    const char* mode;
    int listed;  // buses listed by the host's own call
  };
  const Case cases[] = {{"main", 1}, {"feed", 0}};
  // Each case is a host of its own that spends its time waiting for the heartbeat's start-up
  // phase: the hosts run at the same time.
  std::vector<std::future<HostRun>> hosts;
  for (const Case& c : cases) {
    hosts.push_back(std::async(std::launch::async, [mode = c.mode] {
      return RunHost({"buscalls", mode},
                     {{"Library initialization is complete.", true, [](int input) { (void)!write(input, "go\n", 3); }}});
    }));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.mode);
    const HostRun run = hosts[i].get();
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    int base = -1, loaded = -1, busy = -1, listed = -1, unloaded = -1, mapped = -1;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "threads base=%d loaded=%d busy=%d listed=%d\nunloaded threads=%d mapped=%d",
                          &base, &loaded, &busy, &listed, &unloaded, &mapped),
              6)
        << run.out << run.err;
    EXPECT_GT(busy, loaded);  // the engine and the bus's threads
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(mapped, 0);
    EXPECT_EQ(unloaded, base);
    ExpectOrderlyShutdown(run);
  }
}

// Unloading while a bus's bring-up is in progress: the exit hook wakes the bring-up thread
// from its sleep between attempts, or waits for the program it runs to end, and joins it.
// The program is never started again, and no thread runs on in the unmapped library.
TEST(LibraryLifecycle, UnloadDuringABringUpLeavesNoThread) {
  struct Case {
    const char* what;
    bool holdProgram;  // the program runs until the exit hook has begun; else it fails at once
  };
  const Case cases[] = {{"thread sleeping before its next attempt", false}, {"program still running", true}};
  // Each case is a host of its own in a directory of its own: the hosts run at the same time.
  // Every program is written before the first host starts: a host forked while another
  // case's program is still open for writing would keep that file open, and its run would
  // then fail with "text file busy" (with a retry delay beyond the test, for good).
  std::vector<std::unique_ptr<kyvo::test::TempDir>> dirs;
  std::vector<std::filesystem::path> programs;
  for (const Case& c : cases) {
    const kyvo::test::TempDir& dir = *dirs.emplace_back(std::make_unique<kyvo::test::TempDir>("kyvo-lifecycle"));
    // Notes the run, waits while held, fails (so a next attempt would follow).
    const std::filesystem::path program = dir.WriteFile("bring_up.sh",
                                                        "#!/bin/sh\n"
                                                        "d=$(dirname \"$0\")\n"
                                                        "echo \"$1\" >> \"$d/runs\"\n"
                                                        "while [ -f \"$d/hold\" ]; do sleep 0.01; done\n"
                                                        "exit 1\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    if (c.holdProgram) dir.WriteFile("hold", "");
    programs.push_back(program);
  }
  std::vector<std::future<HostRun>> hosts;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A retry delay far beyond the test's time: only a woken sleep lets the unload finish.
    // "Library shutdown cleanly" comes from the exit hook before the buses go, so the held
    // program is released only once the unload is under way.
    hosts.push_back(std::async(std::launch::async, [&dir = *dirs[i], program = programs[i]] {
      return RunHost({"bringup", program.string(), "600000"},
                     {{"Library shutdown cleanly", true, [&dir](int) { std::filesystem::remove(dir.path() / "hold"); }}});
    }));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const HostRun run = hosts[i].get();
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    int base = -1, loaded = -1, busy = -1, bringUp = -1, unloaded = -1, mapped = -1, runs = -1;
    ASSERT_EQ(std::sscanf(run.out.c_str(),
                          "threads base=%d loaded=%d busy=%d bringup=%d\nunloading\nunloaded threads=%d mapped=%d "
                          "runs=%d",
                          &base, &loaded, &busy, &bringUp, &unloaded, &mapped, &runs),
              7)
        << run.out << run.err;
    EXPECT_EQ(bringUp, 1);
    EXPECT_GT(busy, loaded);  // the engine, the bus's threads, the bring-up
    EXPECT_EQ(unloaded, base);
    EXPECT_EQ(mapped, 0);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(Count(run.err, "Library shutdown cleanly"), 1u) << run.err;
    EXPECT_EQ(Count(run.err, "Server shutdown cleanly."), 1u) << run.err;
  }
}

// The update-period manager's thread, started by the first custom frame period, is stopped by
// the exit hook (before the network state manager goes, and while the custom periods it
// re-sends are still there): nothing of it runs on in the unmapped library.
TEST(LibraryLifecycle, UnloadStopsTheUpdatePeriodManager) {
  const HostRun run =
      RunHost({"updateperiods"}, {{"status=", false, [](int input) { (void)!write(input, "go\n", 3); }}});
  ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
  int base = -1, busy = -1, managed = -1, status = 0, unloaded = -1, mapped = -1;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "threads base=%d busy=%d managed=%d status=%d\nunloaded threads=%d mapped=%d",
                        &base, &busy, &managed, &status, &unloaded, &mapped),
            6)
      << run.out << run.err;
  EXPECT_NE(status, 0) << "no CAN in this kernel: every write fails";
  EXPECT_EQ(managed, busy + 1) << "the manager's thread";
  EXPECT_EQ(unloaded, base);
  EXPECT_EQ(mapped, 0);
  EXPECT_EQ(Count(run.err, "Library shutdown cleanly"), 1u) << run.err;
}

}  // namespace
