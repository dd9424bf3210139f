// Host program: loads the tools library, reports its thread counts on standard output,
// waits for a line on standard input, then either unloads the library or just returns
// (so the process exit runs the library's exit hook).
//   lifecycle_host <library> unload|exit
// Or: loads the library, has it open a bus on an interface of its virtual CAN network so
// that the bus's bring-up program runs, and unloads the library while that bring-up is
// still in progress (the program still running, or the bring-up thread sleeping before
// its next attempt).
//   lifecycle_host <library> bringup <bring-up program> <retry delay ms>
// Or: loads the library, opens a bus on its virtual CAN network and, on the host's main
// thread like a robot program, either calls bus exports ("main": the bus is registered and
// the buses listed there) or feeds the enable ("feed": the bus is registered on a thread
// that ends at once, so only the heartbeat's enable frames reach the buses from a thread
// that lives on); then waits for a line on standard input and unloads the library.
//   lifecycle_host <library> buscalls main|feed
// Or: loads the library and optimises a device's update frequencies, which starts the
// update-period manager; then waits for a line on standard input and unloads the library.
//   lifecycle_host <library> updateperiods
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
#include <vector>

#include "platform/can/havrel/havrel_engine.h"
#include "platform/can/socketcan/virtual_can.h"
#include "platform/status_code.h"
#include "support/wait_until.h"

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
using GetCANbusListFunction = std::vector<std::string>();
using FeedEnableFunction = void(int32_t);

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
constexpr const char* kGetCANbusList = "_ZN4kyvo6vireon8platform3can13GetCANbusListB5cxx11Ev";
constexpr const char* kFeedEnable = "c_kyvo_vireon6_unmanaged_feed_enable";
constexpr const char* kOptimize = "c_kyvo_vireon6_OptimizeUpdateFrequencies";
using OptimizeFunction = int32_t(int32_t, const char*, uint32_t, double, double);

constexpr const char* kInterface = "kyvo0";

// The virtual network lives in the host's memory but is made and used by the library's
// code; it is never destroyed, since its destructor goes with the library.
alignas(can::VirtualCanNetwork) unsigned char g_network[sizeof(can::VirtualCanNetwork)];

bool WaitFor(const std::function<bool()>& condition) {
  return kyvo::test::WaitUntil(condition);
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

// The library loaded, with the calls the runs below make, and a bus interface on its
// virtual CAN network.
struct LoadedLibrary {
  std::string path;
  void* lib = nullptr;
  int base = 0;    // threads before the load
  int loaded = 0;  // threads after it
  TrackedBringUpThreadsFunction* tracked = nullptr;
  RegisterCANbusFunction* registerBus = nullptr;
  GetCANbusListFunction* listBuses = nullptr;
  FeedEnableFunction* feedEnable = nullptr;

  // Loads the library, makes the virtual network the library's OS calls, sets the bring-up
  // program, and waits until the adapter engine's first pass is over. False (with the
  // reason printed) when something is missing.
  bool Load(const std::string& library, const std::string& program, int retryDelayMs) {
    path = library;
    base = CountThreads();
    lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stdout, "dlopen failed: %s\n", dlerror());
      return false;
    }
    loaded = CountThreads();
    auto* construct = Find<VirtualCanNetworkConstructor>(lib, kVirtualCanNetworkConstructor);
    auto* addInterface = Find<AddInterfaceFunction>(lib, kAddInterface);
    auto* selectOsCalls = Find<SelectOsCallsFunction>(lib, kSelectOsCalls);
    auto* setProgram = Find<SetBringUpProgramFunction>(lib, kSetBringUpProgram);
    auto* setRetryDelay = Find<SetBringUpRetryDelayFunction>(lib, kSetBringUpRetryDelay);
    auto* dispatcher = Find<InstanceFunction>(lib, kDispatcherInstance);
    auto* engine = Find<InstanceFunction>(lib, kEngineInstance);
    tracked = Find<TrackedBringUpThreadsFunction>(lib, kTrackedBringUpThreads);
    registerBus = Find<RegisterCANbusFunction>(lib, kRegisterCANbus);
    listBuses = Find<GetCANbusListFunction>(lib, kGetCANbusList);
    feedEnable = Find<FeedEnableFunction>(lib, kFeedEnable);
    if (!construct || !addInterface || !selectOsCalls || !setProgram || !setRetryDelay || !dispatcher || !engine ||
        !tracked || !registerBus || !listBuses || !feedEnable) {
      return false;
    }

    auto* network = reinterpret_cast<can::VirtualCanNetwork*>(g_network);
    construct(network);
    if (addInterface(network, kInterface, CANFD_MTU, {}, true) < 0) {
      std::fprintf(stdout, "no interface\n");
      return false;
    }
    selectOsCalls(network);
    setProgram(program);
    setRetryDelay(std::chrono::milliseconds(retryDelayMs));

    // A bus made during the engine's first pass waits up to 5 s for its bring-up; buses
    // made after it return while the bring-up goes on.
    dispatcher();
    auto* madeEngine = static_cast<can::HavrelEngine*>(engine());
    if (!WaitFor([&] { return !madeEngine->IsFirstPass(); })) {
      std::fprintf(stdout, "first adapter pass never ended\n");
      return false;
    }
    return true;
  }

  // Unloads the library and tells whether it is still mapped (it would be if the C runtime
  // kept it, and then its exit hook has not run).
  bool Unload(int* mapped) {
    if (dlclose(lib) != 0) {
      std::fprintf(stdout, "dlclose failed: %s\n", dlerror());
      return false;
    }
    *mapped = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr ? 1 : 0;
    return true;
  }
};

// Unloads the library while the bring-up of a bus on the virtual network is in progress.
// The bring-up program notes each run in the file "runs" beside it.
int RunBringUp(const std::string& library, const std::string& program, int retryDelayMs) {
  LoadedLibrary l;
  if (!l.Load(library, program, retryDelayMs)) return 2;
  if (l.registerBus(kInterface, false) != kyvo::vireon::StatusCode::OK) {
    std::fprintf(stdout, "bus refused\n");
    return 2;
  }
  const std::string runs = program.substr(0, program.find_last_of('/') + 1) + "runs";
  if (!WaitFor([&] { return CountLines(runs) >= 1; })) {
    std::fprintf(stdout, "bring-up program never ran\n");
    return 2;
  }
  std::fprintf(stdout, "threads base=%d loaded=%d busy=%d bringup=%zu\nunloading\n", l.base, l.loaded,
               CountThreads(), l.tracked());
  std::fflush(stdout);

  int mapped = -1;
  if (!l.Unload(&mapped)) return 2;
  std::fprintf(stdout, "unloaded threads=%d mapped=%d runs=%d\n", CountThreads(), mapped, CountLines(runs));
  std::fflush(stdout);
  return 0;
}

// Waits for a line on standard input, then unloads the library and reports the threads left.
int UnloadOnRequest(LoadedLibrary& l) {
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 3;
  int mapped = -1;
  if (!l.Unload(&mapped)) return 2;
  std::fprintf(stdout, "unloaded threads=%d mapped=%d\n", CountThreads(), mapped);
  std::fflush(stdout);
  return 0;
}

// Bus calls on threads that outlive them (the host's main thread, the heartbeat), then an
// unload once the parent writes a line. The bring-up program succeeds at once.
int RunBusCalls(const std::string& library, bool onMainThread) {
  LoadedLibrary l;
  if (!l.Load(library, "/bin/true", 10)) return 2;
  kyvo::vireon::StatusCode registered = kyvo::vireon::StatusCode::TxFailed;
  size_t listed = 0;
  if (onMainThread) {
    registered = l.registerBus(kInterface, false);
    listed = l.listBuses().size();
  } else {
    std::thread([&] { registered = l.registerBus(kInterface, false); }).join();
    // From now on the heartbeat sends the enable frame to every listed bus.
    l.feedEnable(100);
  }
  if (registered != kyvo::vireon::StatusCode::OK) {
    std::fprintf(stdout, "bus refused\n");
    return 2;
  }
  std::fprintf(stdout, "threads base=%d loaded=%d busy=%d listed=%zu\n", l.base, l.loaded, CountThreads(), listed);
  std::fflush(stdout);
  return UnloadOnRequest(l);
}

// A device's update frequencies optimised, which records its frames and starts the
// update-period manager; the default bus, which the load already made, so no bus or thread of
// its own is made, and with no CAN in this kernel the writes fail at once. (A name that reaches
// no bus is refused before anything is recorded.) Then an unload once the parent writes a line.
int RunUpdatePeriods(const std::string& library) {
  LoadedLibrary l;
  if (!l.Load(library, "/bin/true", 10)) return 2;
  auto* optimize = Find<OptimizeFunction>(l.lib, kOptimize);
  if (optimize == nullptr) return 2;
  const int busy = CountThreads();
  // LED controller 1 (four frames), every frame off.
  const int32_t status = optimize(0, "can0", 1 | (1558 << 6), 0.0, 0.0);
  std::fprintf(stdout, "threads base=%d busy=%d managed=%d status=%d\n", l.base, busy, CountThreads(), status);
  std::fflush(stdout);
  return UnloadOnRequest(l);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[2]) == "bringup") return RunBringUp(argv[1], argv[3], std::atoi(argv[4]));
  if (argc == 3 && std::string(argv[2]) == "updateperiods") return RunUpdatePeriods(argv[1]);
  if (argc == 4 && std::string(argv[2]) == "buscalls") return RunBusCalls(argv[1], std::string(argv[3]) == "main");
  if (argc != 3) {
    std::fprintf(stdout,
                 "usage: %s <library> unload|exit\n       %s <library> bringup <program> <retry delay ms>\n"
                 "       %s <library> buscalls main|feed\n",
                 argv[0], argv[0], argv[0]);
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
