#pragma once
// Per-call storage for up to N elements on the stack; larger calls use the heap. Paths that
// run every few milliseconds (signal reads, the odometry loop's waits) keep their usual sizes
// off the heap with it.
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace kyvo::vireon::platform {

template <typename T, size_t N>
class CallStorage {
  static_assert(std::is_trivially_destructible_v<T>);

 public:
  explicit CallStorage(size_t capacity) {
    if (capacity > N) {
      heap_ = std::make_unique_for_overwrite<Slot[]>(capacity);
      items_ = reinterpret_cast<T*>(heap_.get());
    } else {
      items_ = reinterpret_cast<T*>(local_);
    }
  }
  CallStorage(const CallStorage&) = delete;
  CallStorage& operator=(const CallStorage&) = delete;

  // Default-initialised: fields without presets are left for the caller to set. Elements are
  // made on demand, so a one-element call does not pay for N presets.
  T& Emplace(size_t index) { return *::new (static_cast<void*>(items_ + index)) T; }
  T& operator[](size_t index) { return items_[index]; }
  T* data() noexcept { return items_; }

 private:
  struct Slot {
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  Slot local_[N];
  std::unique_ptr<Slot[]> heap_;
  T* items_ = nullptr;
};

}  // namespace kyvo::vireon::platform
