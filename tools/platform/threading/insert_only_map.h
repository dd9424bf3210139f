#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/threading/pi_mutex.h"

// A map whose entries, once added, stay at their address until the map is destroyed, so a
// look-up takes no lock and writes nothing shared: threads that each use their own entries
// never wait for each other. Adding an entry takes a lock (the only writer at a time) and
// publishes the entry with a release store; Find reads with acquire loads.
//
// Fixed number of buckets, each a list with the newest entry first; the hash and the
// equality must accept every key type a caller looks up with (transparent look-ups).
namespace kyvo {

template <class Key, class Value, class Hash, class Equal, std::size_t Buckets>
class InsertOnlyMap {
  static_assert(Buckets > 0 && (Buckets & (Buckets - 1)) == 0, "a power of two");

  // Own cache line each: entries of different threads never share one.
  struct alignas(64) Node {
    template <class K, class... Args>
    Node(K&& k, Node* n, Args&&... args) : key(std::forward<K>(k)), value(std::forward<Args>(args)...), next(n) {}
    const Key key;
    Value value;
    Node* const next;
  };

 public:
  InsertOnlyMap() = default;
  InsertOnlyMap(const InsertOnlyMap&) = delete;
  InsertOnlyMap& operator=(const InsertOnlyMap&) = delete;
  ~InsertOnlyMap() {
    for (auto& head : buckets_) {
      for (Node* n = head.load(std::memory_order_relaxed); n != nullptr;) delete std::exchange(n, n->next);
    }
  }

  // The entry of the key, or null. Never waits.
  template <class K>
  Value* Find(const K& key) const noexcept {
    return Scan(buckets_[Hash{}(key) & (Buckets - 1)].load(std::memory_order_acquire), key);
  }

  // The entry of the key, made from `key` and `args` when there is none yet.
  template <class K, class... Args>
  Value& FindOrAdd(const K& key, Args&&... args) {
    std::atomic<Node*>& head = buckets_[Hash{}(key) & (Buckets - 1)];
    if (Value* found = Scan(head.load(std::memory_order_acquire), key)) return *found;
    std::lock_guard lock(addMutex_);
    Node* const first = head.load(std::memory_order_relaxed);
    if (Value* found = Scan(first, key)) return *found;
    Node* const made = new Node(key, first, std::forward<Args>(args)...);
    head.store(made, std::memory_order_release);
    return made->value;
  }

  // Calls f(key, value) for every entry, in no particular order; entries added meanwhile
  // may or may not be seen.
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& head : buckets_) {
      for (Node* n = head.load(std::memory_order_acquire); n != nullptr; n = n->next) f(n->key, n->value);
    }
  }

 private:
  template <class K>
  static Value* Scan(Node* n, const K& key) noexcept {
    for (; n != nullptr; n = n->next) {
      if (Equal{}(n->key, key)) return &n->value;
    }
    return nullptr;
  }

  std::atomic<Node*> buckets_[Buckets] = {};
  pi_mutex addMutex_;
};

}  // namespace kyvo
