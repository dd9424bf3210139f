#pragma once
#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <type_traits>
#include <utility>

// Mutexes with the priority-inheritance protocol, so a real-time thread that waits for a
// lock held by a normal thread lends that thread its priority. Where the system does not
// offer the protocol the mutex falls back to an ordinary one. Both meet the standard
// Lockable requirements (std::lock_guard, std::unique_lock, std::scoped_lock).
namespace kyvo {

namespace detail {

class PthreadMutex {
 public:
  PthreadMutex(const PthreadMutex&) = delete;
  PthreadMutex& operator=(const PthreadMutex&) = delete;

  void lock() {
    const int rc = pthread_mutex_lock(&mutex_);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_mutex_lock");
  }
  bool try_lock() noexcept { return pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() noexcept { pthread_mutex_unlock(&mutex_); }

  pthread_mutex_t* native_handle() noexcept { return &mutex_; }
  // False when the system refused the priority-inheritance protocol.
  bool inherits_priority() const noexcept { return inherits_; }

 protected:
  explicit PthreadMutex(bool recursive) {
    inherits_ = Init(recursive, true) == 0;
    if (!inherits_) {
      const int rc = Init(recursive, false);
      if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_mutex_init");
    }
  }
  ~PthreadMutex() { pthread_mutex_destroy(&mutex_); }

 private:
  int Init(bool recursive, bool inherit) noexcept {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return rc;
    if (recursive) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0 && inherit) rc = pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    if (rc == 0) rc = pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
  }

  pthread_mutex_t mutex_;
  bool inherits_ = false;
};

}  // namespace detail

// Non-recursive priority-inheritance mutex.
class pi_mutex : public detail::PthreadMutex {
 public:
  pi_mutex() : PthreadMutex(false) {}
};

// Recursive priority-inheritance mutex: the owning thread may lock it again.
class recursive_pi_mutex : public detail::PthreadMutex {
 public:
  recursive_pi_mutex() : PthreadMutex(true) {}
};

// Locks `mutex`, first trying a few times without the kernel: a lock that another core holds
// for a handful of instructions (a payload copy) is free again long before a hand-off through
// the kernel would be done, and the threads that share it then never sleep. When the tries
// fail the ordinary blocking lock is taken, so a priority-inheritance mutex still lends the
// waiter's priority to its holder (a holder preempted on this thread's own core is not waited
// for by spinning for long).
template <typename Mutex>
void SpinThenLock(Mutex& mutex) {
  constexpr int kTries = 100;
  for (int i = 0; i < kTries; ++i) {
    if (mutex.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  mutex.lock();
}

// std::lock_guard that takes its mutex with SpinThenLock.
template <typename Mutex>
class SpinThenLockGuard {
 public:
  explicit SpinThenLockGuard(Mutex& mutex) : mutex_(mutex) { SpinThenLock(mutex_); }
  ~SpinThenLockGuard() { mutex_.unlock(); }
  SpinThenLockGuard(const SpinThenLockGuard&) = delete;
  SpinThenLockGuard& operator=(const SpinThenLockGuard&) = delete;

 private:
  Mutex& mutex_;
};

// A value reached only while its mutex is held:
//   DataMutex<std::set<int>> ids;
//   ids.Lock()->insert(3);              // locked for the statement
//   { auto held = ids.Lock(); held->erase(3); held->size(); }
template <typename T, typename Mutex = pi_mutex>
class DataMutex {
 public:
  template <typename U>
  class Locked {
   public:
    U& operator*() const noexcept { return *value_; }
    U* operator->() const noexcept { return value_; }
    U& Get() const noexcept { return *value_; }

   private:
    friend class DataMutex;
    Locked(Mutex& mutex, U& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<Mutex> lock_;
    U* value_;
  };

  template <typename... Args>
    requires std::is_constructible_v<T, Args&&...>
  explicit DataMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  DataMutex(const DataMutex&) = delete;
  DataMutex& operator=(const DataMutex&) = delete;

  Locked<T> Lock() { return Locked<T>(mutex_, value_); }
  Locked<const T> Lock() const { return Locked<const T>(mutex_, value_); }

 private:
  mutable Mutex mutex_;
  T value_;
};

// The guard a reader of a DataRwLock holds: std::shared_lock, unless the mutex type names
// its own.
template <typename Mutex>
struct SharedGuardOf {
  using type = std::shared_lock<Mutex>;
};

// A value behind a reader-writer lock: many readers at once, or one writer.
//   DataRwLock<std::map<int, Foo>> map;
//   if (map.Read()->count(1)) ...;  map.Write()->emplace(2, Foo{});
template <typename T, typename Mutex = std::shared_mutex>
class DataRwLock {
 public:
  class ReadLocked {
   public:
    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_; }
    const T& Get() const noexcept { return *value_; }

   private:
    friend class DataRwLock;
    ReadLocked(Mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
    typename SharedGuardOf<Mutex>::type lock_;
    const T* value_;
  };
  class WriteLocked {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }
    T& Get() const noexcept { return *value_; }

   private:
    friend class DataRwLock;
    WriteLocked(Mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<Mutex> lock_;
    T* value_;
  };

  template <typename... Args>
    requires std::is_constructible_v<T, Args&&...>
  explicit DataRwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  DataRwLock(const DataRwLock&) = delete;
  DataRwLock& operator=(const DataRwLock&) = delete;

  ReadLocked Read() const { return ReadLocked(mutex_, value_); }
  WriteLocked Write() { return WriteLocked(mutex_, value_); }

 private:
  mutable Mutex mutex_;
  T value_;
};

}  // namespace kyvo
