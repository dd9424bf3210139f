#pragma once
// Runs a program found on PATH with the process's environment and returns what it wrote to
// standard output. Header-only so that test programs and benchmark programs can both use it.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kyvo::test {

// exitStatus is the program's exit status, or -1 when it could not start or did not exit.
inline std::string RunProgram(const std::vector<std::string>& args, int& exitStatus) {
  exitStatus = -1;
  int out[2];
  if (args.empty() || pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) exitStatus = WEXITSTATUS(status);
  }
  close(out[0]);
  return text;
}

}  // namespace kyvo::test
