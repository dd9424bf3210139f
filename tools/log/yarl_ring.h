#pragma once
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

namespace kyvo::vireon6::yarl {

// A ring of items in arrival order. Capacity is a power of two (at least 8), grows when an
// insertion needs it and never shrinks, so a swapped-in empty ring takes a burst without
// allocating again.
template <typename T>
class YarlRing {
 public:
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  std::size_t capacity() const noexcept { return slots_.size(); }

  T& operator[](std::size_t i) noexcept { return slots_[(head_ + i) & (slots_.size() - 1)]; }
  const T& operator[](std::size_t i) const noexcept { return slots_[(head_ + i) & (slots_.size() - 1)]; }

  void Reserve(std::size_t needed) {
    if (needed <= slots_.size()) return;
    std::vector<T> grown(needed <= 8 ? 8 : std::bit_ceil(needed));
    for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move((*this)[i]);
    slots_ = std::move(grown);
    head_ = 0;
  }
  void PushBack(T item) {
    Reserve(count_ + 1);
    slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(item);
    ++count_;
  }
  // Drops the oldest `n` items (all when fewer are held).
  void DropFront(std::size_t n) {
    n = std::min(n, count_);
    for (std::size_t i = 0; i < n; ++i) (*this)[i] = T{};
    head_ = count_ == n ? 0 : (head_ + n) & (slots_.size() - 1);
    count_ -= n;
  }
  void Clear() { DropFront(count_); }
  // Puts items back in front of the held ones, in their order.
  template <typename It>
  void PushFront(It first, It last) {
    std::vector<T> items;
    for (; first != last; ++first) items.push_back(std::move(*first));
    for (std::size_t i = 0; i < count_; ++i) items.push_back(std::move((*this)[i]));
    Clear();
    Reserve(items.size());
    for (auto& item : items) PushBack(std::move(item));
  }
  void swap(YarlRing& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(count_, other.count_);
  }

 private:
  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace kyvo::vireon6::yarl
