// Host program: loads the tools library, reports its thread counts on standard output,
// waits for a line on standard input, then either unloads the library or just returns
// (so the process exit runs the library's exit hook).
//   lifecycle_host <library> unload|exit
// Like a robot program, the host is a C++ program with the C++ runtime loaded before the
// library.
#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

int CountThreads() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stdout, "usage: %s <library> unload|exit\n", argv[0]);
    return 2;
  }
  const std::string library = argv[1];
  const bool unload = std::string(argv[2]) == "unload";
  const int base = CountThreads();
  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stdout, "dlopen failed: %s\n", dlerror());
    return 2;
  }
  const int loaded = CountThreads();
  // Loading again through the library's own call changes nothing.
  auto load = reinterpret_cast<void (*)()>(dlsym(lib, "c_kyvo_vireon6_unmanaged_load_vireon"));
  if (load == nullptr) {
    std::fprintf(stdout, "no load call\n");
    return 2;
  }
  load();
  std::fprintf(stdout, "threads base=%d loaded=%d reloaded=%d\n", base, loaded, CountThreads());
  std::fflush(stdout);

  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 3;
  if (!unload) return 0;
  if (dlclose(lib) != 0) {
    std::fprintf(stdout, "dlclose failed: %s\n", dlerror());
    return 2;
  }
  // Still mapped after dlclose would mean the exit hook has not run.
  void* again = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  std::fprintf(stdout, "unloaded threads=%d mapped=%d\n", CountThreads(), again != nullptr ? 1 : 0);
  std::fflush(stdout);
  return 0;
}
