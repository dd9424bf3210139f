#pragma once
// Storage for an object that is built on first use and never destroyed: the simulation engine
// may still step the simulated devices while the process's static objects are destroyed at
// exit, so their state must outlive that.
#include <new>
#include <utility>

namespace kyvo::simdevices::standins {

template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(&value_)) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  ~NeverDestroyed() {}  // the value's destructor is never run

  T& Get() noexcept { return value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace kyvo::simdevices::standins
