#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "platform/can/can_frame.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon::platform::can {

// The latest received frame of every arbitration id: written in batches by one receive
// thread, read by any number of threads at once.
//
// Readers take no lock and write no shared memory, so they never slow each other down and
// never hold up the (real-time) writer. Each id has exactly one slot, created with the
// id's first frame and never moved or removed. A slot carries a sequence number that is
// odd while the slot is being written; a reader copies the slot and keeps the copy only
// when the sequence number was even and unchanged around it. Slots are found through an
// insert-only hash index. When the index fills up the writer publishes a larger one;
// the old ones stay allocated until the table is destroyed, so a reader still walking one
// is safe, and whatever slot it finds there is the id's only slot.
//
// The table holds at most a fixed number of ids, so a bus that carries ever new ids (a
// scan over the id space, a misbehaving device) cannot make it grow without bound. Frames
// of a new id that finds the table full are not stored and are counted instead; the ids
// already held keep being updated.
//
// A reader that keeps finding a write in progress (say the writer was preempted in the
// middle of one) stops spinning and waits on the writers' priority-inheritance mutex,
// which lends the writer its priority.
class LatestFrameTable {
 public:
  // About 200 bytes per id at most (slot and index), so a full table costs a few MB.
  static constexpr size_t kDefaultMaxIds = 16384;

  explicit LatestFrameTable(size_t maxIds = kDefaultMaxIds);
  ~LatestFrameTable();
  LatestFrameTable(const LatestFrameTable&) = delete;
  LatestFrameTable& operator=(const LatestFrameTable&) = delete;

  // Stores each frame, in order, as the latest of its id (a later frame of an id wins).
  // Callers may store from several threads; they take turns.
  void Store(const canframe_t* frames, uint32_t count);
  // Copies the whole latest frame of the id. False, with the output untouched, when no
  // frame of the id was stored. Inline: it is the whole of every signal read's frame fetch.
  bool Load(uint32_t arbId, canframe_t& frame) const;
  // Whether a frame of the id was stored (the id has its slot).
  bool Contains(uint32_t arbId) const noexcept {
    return Find(*index_.load(std::memory_order_acquire), arbId) != nullptr;
  }

  size_t GetMaxIds() const noexcept { return maxIds_; }
  // Number of ids stored so far (never more than GetMaxIds).
  size_t GetIdCount() const;
  // Frames not stored because their id was new and the table was full.
  uint64_t GetDroppedFrameCount() const noexcept { return droppedFrames_.load(std::memory_order_relaxed); }

 private:
  static constexpr size_t kWords = sizeof(canframe_t) / sizeof(uint64_t);

  // Own cache line(s), so writing one id does not disturb readers of its neighbours.
  struct alignas(64) Slot {
    explicit Slot(uint32_t id) noexcept : arbId(id) {}
    const uint32_t arbId;
    std::atomic<uint32_t> sequence{0};
    // The frame's bytes. Accessed only through atomics so a copy that overlaps a write is
    // well defined; the sequence check then throws that copy away.
    std::atomic<uint64_t> words[kWords] = {};
  };

  struct Index {
    explicit Index(unsigned bits);
    unsigned shift;  // 32 minus the log2 of the capacity
    size_t mask;     // capacity - 1
    std::unique_ptr<std::atomic<Slot*>[]> entries;
  };

  // Defined inline beside their callers (those of Load in this header).
  static size_t Home(const Index& index, uint32_t arbId) noexcept;
  static Slot* Find(const Index& index, uint32_t arbId) noexcept;
  static void Link(const Index& index, Slot* slot) noexcept;
  static void Write(Slot& slot, const canframe_t& frame) noexcept;
  static bool TryCopy(const Slot& slot, canframe_t& frame) noexcept;
  // Load's copy once a first attempt met a write in progress: spins, then waits for the writer.
  void LoadContended(const Slot& slot, canframe_t& frame) const;

  // On a cache line of its own: readers load it on every call, and the writer's lock
  // and bookkeeping next to it would otherwise keep taking that line away from them.
  alignas(64) std::atomic<const Index*> index_{nullptr};
  alignas(64) mutable kyvo::pi_mutex writeMutex_;
  // Guarded by writeMutex_: every index made so far (the last one is current) and the
  // slots (a deque never moves its elements).
  std::vector<std::unique_ptr<Index>> indexes_;
  std::deque<Slot> slots_;
  const size_t maxIds_;
  std::atomic<uint64_t> droppedFrames_{0};
};

inline size_t LatestFrameTable::Home(const Index& index, uint32_t arbId) noexcept {
  // Multiplicative hashing: ids often differ only in their middle bits (device numbers,
  // frame numbers), which the top bits of the product mix well.
  return (static_cast<uint32_t>(arbId * 0x9E3779B1u) >> index.shift) & index.mask;
}

inline LatestFrameTable::Slot* LatestFrameTable::Find(const Index& index, uint32_t arbId) noexcept {
  // Entries only ever go from empty to set, so an id present when the walk began lies
  // before the first empty entry of its probe sequence.
  for (size_t i = Home(index, arbId);; i = (i + 1) & index.mask) {
    Slot* const slot = index.entries[i].load(std::memory_order_acquire);
    if (slot == nullptr) return nullptr;
    if (slot->arbId == arbId) return slot;
  }
}

inline bool LatestFrameTable::TryCopy(const Slot& slot, canframe_t& frame) noexcept {
  const uint32_t before = slot.sequence.load(std::memory_order_acquire);
  if ((before & 1u) != 0) return false;
  // Straight into the caller's frame: a copy that turns out mixed is overwritten by the
  // next attempt, and the call only returns with a whole one.
  auto* bytes = reinterpret_cast<unsigned char*>(&frame);
  // Acquire on every word keeps the second look at the sequence number behind all of them.
  // Unrolled: the loop's own counting was a third of the copy's instructions.
#pragma GCC unroll 16
  for (size_t i = 0; i < kWords; ++i) {
    const uint64_t word = slot.words[i].load(std::memory_order_acquire);
    std::memcpy(bytes + i * sizeof(uint64_t), &word, sizeof(uint64_t));
  }
  return slot.sequence.load(std::memory_order_relaxed) == before;
}

inline bool LatestFrameTable::Load(uint32_t arbId, canframe_t& frame) const {
  const Slot* const slot = Find(*index_.load(std::memory_order_acquire), arbId);
  if (slot == nullptr) return false;
  if (!TryCopy(*slot, frame)) LoadContended(*slot, frame);
  return true;
}

}  // namespace kyvo::vireon::platform::can
