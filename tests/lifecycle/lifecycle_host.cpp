// Host program: loads the tools library, reports its thread counts on standard output,
// waits for a line on standard input, then either unloads the library or just returns
// (so the process exit runs the library's exit hook).
//   lifecycle_host <library> unload|exit
// Or: loads the library, has it open a bus on an interface of its virtual CAN network so
// that the bus's bring-up program runs, and unloads the library while that bring-up is
// still in progress (the program still running, or the bring-up thread sleeping before
// its next attempt).
//   lifecycle_host <library> bringup <bring-up program> <retry delay ms>
// Like a robot program, the host is a C++ program with the C++ runtime loaded before the
// library. It links nothing of the library: it is compiled against the library's headers
// and reaches the functions it needs with dlsym.
#include <dirent.h>
#include <dlfcn.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/socketcan/virtual_can.h"
#include "platform/status_code.h"

namespace {

namespace can = kyvo::vireon::platform::can;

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

template <typename Function>
Function* Find(void* lib, const char* symbol) {
  auto* found = reinterpret_cast<Function*>(dlsym(lib, symbol));
  if (found == nullptr) std::fprintf(stdout, "missing symbol %s\n", symbol);
  return found;
}

// The library's functions the bring-up run calls, by their mangled names.
using VirtualCanNetworkConstructor = void(can::VirtualCanNetwork*);
using AddInterfaceFunction = int(can::VirtualCanNetwork*, const std::string&, int, const std::array<uint8_t, 8>&,
                                 bool);
using SelectOsCallsFunction = void(can::OsCalls*);
using SetBringUpProgramFunction = void(const std::string&);
using SetBringUpRetryDelayFunction = void(std::chrono::milliseconds);
using TrackedBringUpThreadsFunction = size_t();
using InstanceFunction = void*();
using RegisterCANbusFunction = kyvo::vireon::StatusCode(const char*, bool);

constexpr const char* kVirtualCanNetworkConstructor = "_ZN4kyvo6vireon8platform3can17VirtualCanNetworkC1Ev";
constexpr const char* kAddInterface =
    "_ZN4kyvo6vireon8platform3can17VirtualCanNetwork12AddInterfaceERKNSt7__cxx1112basic_stringIcSt11char_"
    "traitsIcESaIcEEEiRKSt5arrayIhLm8EEb";
constexpr const char* kSelectOsCalls = "_ZN4kyvo6vireon8platform3can13SelectOsCallsEPNS2_7OsCallsE";
constexpr const char* kSetBringUpProgram =
    "_ZN4kyvo6vireon8platform3can17SetBringUpProgramERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";
constexpr const char* kSetBringUpRetryDelay =
    "_ZN4kyvo6vireon8platform3can20SetBringUpRetryDelayENSt6chrono8durationIlSt5ratioILl1ELl1000EEEE";
constexpr const char* kTrackedBringUpThreads = "_ZN4kyvo6vireon8platform3can21TrackedBringUpThreadsEv";
constexpr const char* kDispatcherInstance = "_ZN4kyvo6vireon8platform3can16CANbusDispatcher11GetInstanceEv";
constexpr const char* kEngineInstance = "_ZN4kyvo6vireon8platform3can12HavrelEngine11GetInstanceEv";
constexpr const char* kRegisterCANbus = "_ZN4kyvo6vireon8platform3can14RegisterCANbusEPKcb";

constexpr const char* kInterface = "kyvo0";

// The virtual network lives in the host's memory but is made and used by the library's
// code; it is never destroyed, since its destructor goes with the library.
alignas(can::VirtualCanNetwork) unsigned char g_network[sizeof(can::VirtualCanNetwork)];

bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Number of lines in a file; 0 when it does not exist.
int CountLines(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return 0;
  int n = 0;
  for (int c; (c = std::fgetc(file)) != EOF;) n += c == '\n';
  std::fclose(file);
  return n;
}

// Unloads the library while the bring-up of a bus on the virtual network is in progress.
// The bring-up program notes each run in the file "runs" beside it.
int RunBringUp(const std::string& library, const std::string& program, int retryDelayMs) {
  const int base = CountThreads();
  void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stdout, "dlopen failed: %s\n", dlerror());
    return 2;
  }
  const int loaded = CountThreads();
  auto* construct = Find<VirtualCanNetworkConstructor>(lib, kVirtualCanNetworkConstructor);
  auto* addInterface = Find<AddInterfaceFunction>(lib, kAddInterface);
  auto* selectOsCalls = Find<SelectOsCallsFunction>(lib, kSelectOsCalls);
  auto* setProgram = Find<SetBringUpProgramFunction>(lib, kSetBringUpProgram);
  auto* setRetryDelay = Find<SetBringUpRetryDelayFunction>(lib, kSetBringUpRetryDelay);
  auto* tracked = Find<TrackedBringUpThreadsFunction>(lib, kTrackedBringUpThreads);
  auto* dispatcher = Find<InstanceFunction>(lib, kDispatcherInstance);
  auto* engine = Find<InstanceFunction>(lib, kEngineInstance);
  auto* registerBus = Find<RegisterCANbusFunction>(lib, kRegisterCANbus);
  if (!construct || !addInterface || !selectOsCalls || !setProgram || !setRetryDelay || !tracked || !dispatcher ||
      !engine || !registerBus) {
    return 2;
  }

  auto* network = reinterpret_cast<can::VirtualCanNetwork*>(g_network);
  construct(network);
  if (addInterface(network, kInterface, CANFD_MTU, {}, true) < 0) {
    std::fprintf(stdout, "no interface\n");
    return 2;
  }
  selectOsCalls(network);
  setProgram(program);
  setRetryDelay(std::chrono::milliseconds(retryDelayMs));

  // A bus made during the engine's first pass waits up to 5 s for its bring-up; this one is
  // made after it, so the call returns while the bring-up goes on.
  dispatcher();
  auto* madeEngine = static_cast<can::HavrelEngine*>(engine());
  if (!WaitFor([&] { return !madeEngine->IsFirstPass(); })) {
    std::fprintf(stdout, "first adapter pass never ended\n");
    return 2;
  }
  // The call is made on a thread of its own that ends before the unload: the library keeps
  // per-thread look-up caches, and the C runtime keeps a library loaded while a thread that
  // still has to destroy such objects is alive, so a call on the main thread would defer
  // the unload (and the exit hook) to the process exit.
  kyvo::vireon::StatusCode registered = kyvo::vireon::StatusCode::TxFailed;
  std::thread([&] { registered = registerBus(kInterface, false); }).join();
  if (registered != kyvo::vireon::StatusCode::OK) {
    std::fprintf(stdout, "bus refused\n");
    return 2;
  }
  const std::string runs = program.substr(0, program.find_last_of('/') + 1) + "runs";
  if (!WaitFor([&] { return CountLines(runs) >= 1; })) {
    std::fprintf(stdout, "bring-up program never ran\n");
    return 2;
  }
  std::fprintf(stdout, "threads base=%d loaded=%d busy=%d bringup=%zu\nunloading\n", base, loaded, CountThreads(),
               tracked());
  std::fflush(stdout);

  if (dlclose(lib) != 0) {
    std::fprintf(stdout, "dlclose failed: %s\n", dlerror());
    return 2;
  }
  void* again = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  std::fprintf(stdout, "unloaded threads=%d mapped=%d runs=%d\n", CountThreads(), again != nullptr ? 1 : 0,
               CountLines(runs));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[2]) == "bringup") return RunBringUp(argv[1], argv[3], std::atoi(argv[4]));
  if (argc != 3) {
    std::fprintf(stdout, "usage: %s <library> unload|exit\n       %s <library> bringup <program> <retry delay ms>\n",
                 argv[0], argv[0]);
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
