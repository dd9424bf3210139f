#include "platform/can/socketcan/bring_up.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/can/socketcan/bus_messages.h"
#include "platform/threading/thread_name.h"
#include "platform/text_log.h"

namespace kyvo::vireon::platform::can {
namespace {

struct Settings {
  std::mutex mutex;
  std::string program = kBringUpProgram;
  std::chrono::milliseconds retryDelay = kBringUpRetryDelay;
};

// Never destroyed, like the registry: bus code on other threads may read the settings
// until the library's exit step has stopped them.
Settings& GetSettings() {
  static Settings* const settings = new Settings();
  return *settings;
}

class Registry {
 public:
  void Start(std::string interfaceName, std::string requestedName, bool announce,
             std::shared_ptr<threading::ManualEvent> event) {
    std::vector<std::thread> finished;
    std::lock_guard lock(mutex_);
    // Join the threads that have ended since the last start, so the list stays short.
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(it->thread));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([=, interfaceName = std::move(interfaceName),
                                     requestedName = std::move(requestedName), event = std::move(event)]() mutable {
                          threading::SetCurrentThreadName("KYVO:BringUp");
                          BringUpThread(std::move(interfaceName), std::move(requestedName), announce,
                                        std::move(event));
                          done->store(true);
                        }),
                        done});
    for (auto& t : finished) t.join();
  }

  void StopAndJoin() {
    std::vector<Entry> stopping;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      stopping.swap(threads_);
    }
    wake_.notify_all();
    for (auto& entry : stopping) entry.thread.join();
    std::lock_guard lock(mutex_);
    stop_ = false;
  }

  size_t Count() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

  // Sleeps the delay; false when the threads are being stopped.
  bool Sleep(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, delay, [this] { return stop_; });
  }

  bool Stopping() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::vector<Entry> threads_;
};

// Never destroyed. Statics made after the library's exit step object are destroyed before
// that step runs, while the engine may still start bring-ups; the exit step stops and joins
// the threads after the engine has stopped (StopBringUpThreads).
Registry& GetRegistry() {
  static Registry* const registry = new Registry();
  return *registry;
}

}  // namespace

int RunBringUpProgram(const std::string& interfaceName) {
  std::string program;
  {
    Settings& settings = GetSettings();
    std::lock_guard lock(settings.mutex);
    program = settings.program;
  }
  // Everything the child touches is prepared before the fork: between vfork and execv it
  // may only call execv and _exit.
  std::string argument = interfaceName;
  char* const argv[] = {program.data(), argument.data(), nullptr};
  const pid_t child = ::vfork();
  if (child < 0) return -1;
  if (child == 0) {
    ::execv(argv[0], argv);
    ::_exit(-1);
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // A status that cannot be read counts as a failed run.
  if (waited != child) return -1;
  return status == 0 ? 0 : -1;
}

void BringUpThread(std::string interfaceName, std::string requestedName, bool announce,
                   std::shared_ptr<threading::ManualEvent> event) {
  Registry& registry = GetRegistry();
  std::chrono::milliseconds delay;
  {
    Settings& settings = GetSettings();
    std::lock_guard lock(settings.mutex);
    delay = settings.retryDelay;
  }
  for (int attempt = 0;; ++attempt) {
    if (registry.Stopping()) break;
    if (RunBringUpProgram(interfaceName) == 0) {
      if (event) event->Signal();
      if (announce) ReportBusMessage(false, std::string(kMsgSuccessfullyStarted) + ": " + requestedName);
      return;
    }
    if (announce && attempt == 2) {
      ReportBusMessage(true, std::string(kMsgFailedBringUp) + ": " + requestedName);
    } else if (attempt == kBringUpAttempts - 1) {
      // The bus counts as brought up all the same and sends by the interface's MTU; say
      // so once, since nothing else will.
      if (announce) {
        std::stringstream line;
        line << "CANbus bring-up gave up after " << kBringUpAttempts << " runs: " << requestedName;
        LogText(1, "", line);
      }
      break;
    }
    if (!registry.Sleep(delay)) break;
  }
  if (event) event->Signal();
}

void StartBringUpThread(std::string interfaceName, std::string requestedName, bool announce,
                        std::shared_ptr<threading::ManualEvent> event) {
  GetRegistry().Start(std::move(interfaceName), std::move(requestedName), announce, std::move(event));
}

void StopBringUpThreads() { GetRegistry().StopAndJoin(); }

size_t TrackedBringUpThreads() { return GetRegistry().Count(); }

void SetBringUpProgram(const std::string& path) {
  Settings& settings = GetSettings();
  std::lock_guard lock(settings.mutex);
  settings.program = path.empty() ? std::string(kBringUpProgram) : path;
}

void SetBringUpRetryDelay(std::chrono::milliseconds delay) {
  Settings& settings = GetSettings();
  std::lock_guard lock(settings.mutex);
  settings.retryDelay = delay;
}

}  // namespace kyvo::vireon::platform::can
