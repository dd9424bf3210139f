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
// never hold up the (real-time) writer. Each id has exactly one slot at a time, created with
// the id's first frame. A slot carries a sequence number that is odd while the slot is being
// written; a reader copies the slot and keeps the copy only when the sequence number was even
// and unchanged around it and the copy is a frame of the id it asked for. Slots are found
// through an open-addressing hash index. When the index fills up the writer publishes a larger
// one; the old ones stay allocated until the table is destroyed, so a reader still walking one
// is safe, and whatever slot it finds there holds the frame its copy names.
//
// The table holds at most a fixed number of ids, so a bus that carries ever new ids (a
// scan over the id space, a misbehaving device) cannot make it grow without bound. When it is
// full, a new id takes the slot of an id whose latest frame is older than the stale age (a
// device on the bus keeps sending its status frames, a burst of junk does not); ages are told
// by the frames' receive stamps, the kit's clock, against the new frame's. With no such slot
// the frame is not stored and is counted instead; the ids already held keep being updated.
// Taking a slot moves entries of the index: a reader that finds nothing checks the layout
// version around a second walk, so an id that was only being moved is never reported absent.
//
// A reader that keeps finding a write in progress (say the writer was preempted in the
// middle of one) stops spinning and waits on the writers' priority-inheritance mutex,
// which lends the writer its priority.
class LatestFrameTable {
 public:
  // About 200 bytes per id at most (slot and index), so a full table costs a few MB.
  static constexpr size_t kDefaultMaxIds = 16384;
  // Far longer than any status frame's period (at most 250 ms unless switched off).
  static constexpr uint64_t kDefaultStaleAfterUs = 5'000'000;

  explicit LatestFrameTable(size_t maxIds = kDefaultMaxIds, uint64_t staleAfterUs = kDefaultStaleAfterUs);
  ~LatestFrameTable();
  LatestFrameTable(const LatestFrameTable&) = delete;
  LatestFrameTable& operator=(const LatestFrameTable&) = delete;

  // Stores each frame, in order, as the latest of its id (a later frame of an id wins).
  // Callers may store from several threads; they take turns.
  void Store(const canframe_t* frames, uint32_t count);
  // Copies the whole latest frame of the id. False when the table holds no frame of the id,
  // with the output untouched (unless the id's slot passed to another id during the call,
  // which leaves a mixed copy there). Inline: it is the whole of every signal read's frame fetch.
  bool Load(uint32_t arbId, canframe_t& frame) const;
  // Whether the table holds a frame of the id.
  bool Contains(uint32_t arbId) const {
    canframe_t unused;
    return Load(arbId, unused);
  }

  size_t GetMaxIds() const noexcept { return maxIds_; }
  // Number of ids held (never more than GetMaxIds).
  size_t GetIdCount() const;
  // Frames not stored because their id was new and the table was full of fresh ids.
  uint64_t GetDroppedFrameCount() const noexcept { return droppedFrames_.load(std::memory_order_relaxed); }

 private:
  static constexpr size_t kWords = sizeof(canframe_t) / sizeof(uint64_t);

  // Own cache line(s), so writing one id does not disturb readers of its neighbours.
  struct alignas(64) Slot {
    explicit Slot(uint32_t id) noexcept : arbId(id) {}
    // Changed only by the writer, when the slot passes to a new id; a reader's hint; the
    // copied frame's own id is what counts.
    std::atomic<uint32_t> arbId;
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

  enum class Copy { Done, Busy, OtherId };

  // Defined inline beside their callers (those of Load in this header).
  static size_t Home(const Index& index, uint32_t arbId) noexcept;
  static Slot* Find(const Index& index, uint32_t arbId) noexcept;
  static void Link(const Index& index, Slot* slot) noexcept;
  static void Unlink(const Index& index, uint32_t arbId) noexcept;
  static void Write(Slot& slot, const canframe_t& frame) noexcept;
  static uint64_t StampOf(const Slot& slot) noexcept;
  // Copies the slot's frame into `frame` only when it is whole and a frame of `arbId`.
  static Copy TryCopy(const Slot& slot, uint32_t arbId, canframe_t& frame) noexcept;
  // Load once a first attempt found nothing, a write in progress or another id in the slot:
  // walks again inside the layout version, spins, then waits for the writer.
  bool LoadSlow(uint32_t arbId, canframe_t& frame) const;
  // A slot whose frame is stale at `nowUs`, found from where the last search stopped; null
  // when none is (writeMutex_ held).
  Slot* TakeStaleSlot(uint64_t nowUs);
  // Gives the slot of an evicted id to the frame's new id (writeMutex_ held).
  void Reuse(const Index& index, Slot& slot, const canframe_t& frame);

  // On a cache line of its own: readers load it on every call, and the writer's lock
  // and bookkeeping next to it would otherwise keep taking that line away from them.
  alignas(64) std::atomic<const Index*> index_{nullptr};
  // Odd while the writer moves index entries or hands a slot to another id; read only by
  // readers that found nothing.
  std::atomic<uint32_t> layoutVersion_{0};
  alignas(64) mutable kyvo::pi_mutex writeMutex_;
  // Guarded by writeMutex_: every index made so far (the last one is current) and the
  // slots (a deque never moves its elements).
  std::vector<std::unique_ptr<Index>> indexes_;
  std::deque<Slot> slots_;
  const size_t maxIds_;
  const uint64_t staleAfterUs_;
  std::atomic<uint64_t> droppedFrames_{0};
  // Guarded by writeMutex_: the search for a stale slot goes round the slots. No slot can be
  // stale before nextStaleUs_ (learnt from the oldest stamp of a whole round that found none).
  size_t hand_ = 0;
  uint64_t roundOldestUs_ = UINT64_MAX;
  uint64_t nextStaleUs_ = 0;
  uint64_t lastNowUs_ = 0;
};

inline size_t LatestFrameTable::Home(const Index& index, uint32_t arbId) noexcept {
  // Multiplicative hashing: ids often differ only in their middle bits (device numbers,
  // frame numbers), which the top bits of the product mix well.
  return (static_cast<uint32_t>(arbId * 0x9E3779B1u) >> index.shift) & index.mask;
}

inline LatestFrameTable::Slot* LatestFrameTable::Find(const Index& index, uint32_t arbId) noexcept {
  // An entry turns empty only while the writer moves entries (the layout version then
  // changes), so otherwise an id present when the walk began lies before the first empty
  // entry of its probe sequence.
  for (size_t i = Home(index, arbId);; i = (i + 1) & index.mask) {
    Slot* const slot = index.entries[i].load(std::memory_order_acquire);
    if (slot == nullptr) return nullptr;
    if (slot->arbId.load(std::memory_order_relaxed) == arbId) return slot;
  }
}

inline LatestFrameTable::Copy LatestFrameTable::TryCopy(const Slot& slot, uint32_t arbId,
                                                        canframe_t& frame) noexcept {
  const uint32_t before = slot.sequence.load(std::memory_order_acquire);
  if ((before & 1u) != 0) return Copy::Busy;
  // The id first: the caller's frame is not written with a frame of another id (the slot
  // passed to another id meanwhile).
  const uint64_t first = slot.words[0].load(std::memory_order_acquire);
  uint32_t id;
  std::memcpy(&id, reinterpret_cast<const unsigned char*>(&first) + offsetof(canframe_t, arbId), sizeof id);
  if (id != arbId) return slot.sequence.load(std::memory_order_relaxed) == before ? Copy::OtherId : Copy::Busy;
  // Straight into the caller's frame: a copy that turns out mixed is overwritten by the
  // next attempt.
  auto* bytes = reinterpret_cast<unsigned char*>(&frame);
  std::memcpy(bytes, &first, sizeof first);
  // Acquire on every word keeps the second look at the sequence number behind all of them.
  // Unrolled: the loop's own counting was a third of the copy's instructions.
#pragma GCC unroll 16
  for (size_t i = 1; i < kWords; ++i) {
    const uint64_t word = slot.words[i].load(std::memory_order_acquire);
    std::memcpy(bytes + i * sizeof(uint64_t), &word, sizeof(uint64_t));
  }
  return slot.sequence.load(std::memory_order_relaxed) == before ? Copy::Done : Copy::Busy;
}

inline bool LatestFrameTable::Load(uint32_t arbId, canframe_t& frame) const {
  const Slot* const slot = Find(*index_.load(std::memory_order_acquire), arbId);
  if (slot != nullptr && TryCopy(*slot, arbId, frame) == Copy::Done) return true;
  return LoadSlow(arbId, frame);
}

}  // namespace kyvo::vireon::platform::can
