#include "platform/can/latest_frame_table.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace kyvo::vireon::platform::can {

namespace {

static_assert(std::is_trivially_copyable_v<canframe_t>, "frames are copied as raw words");
static_assert(sizeof(canframe_t) % sizeof(uint64_t) == 0, "frames are whole words");
static_assert(offsetof(canframe_t, rxTimestampUs) % sizeof(uint64_t) == 0, "the receive stamp is one word");
static_assert(offsetof(canframe_t, arbId) + sizeof(uint32_t) <= sizeof(uint64_t), "the id is in the first word");

constexpr unsigned kInitialIndexBits = 6;  // 64 entries: up to 32 ids before the first growth
// Copies tried while a write keeps getting in the way, before waiting for the writer.
constexpr int kSpinAttempts = 64;
// Slots looked at for a stale one per frame of a new id while the table is full: the
// receive thread's extra work per refused frame stays small, and a few frames go round the
// whole table.
constexpr size_t kStaleSearchSlots = 64;

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace

LatestFrameTable::Index::Index(unsigned bits)
    : shift(32 - bits),
      mask((size_t{1} << bits) - 1),
      entries(std::make_unique<std::atomic<Slot*>[]>(size_t{1} << bits)) {}

LatestFrameTable::LatestFrameTable(size_t maxIds, uint64_t staleAfterUs)
    : maxIds_(maxIds), staleAfterUs_(staleAfterUs) {
  indexes_.push_back(std::make_unique<Index>(kInitialIndexBits));
  index_.store(indexes_.back().get(), std::memory_order_release);
}

LatestFrameTable::~LatestFrameTable() = default;

inline void LatestFrameTable::Link(const Index& index, Slot* slot) noexcept {
  size_t i = Home(index, slot->arbId);
  while (index.entries[i].load(std::memory_order_relaxed) != nullptr) i = (i + 1) & index.mask;
  // Release: a reader that finds the entry finds the slot's first frame complete.
  index.entries[i].store(slot, std::memory_order_release);
}

// Removes the id's entry and moves the entries behind it up, so every probe walk still
// reaches its id before an empty entry. A reader walking meanwhile may miss a moved entry;
// the layout version, odd around this, sends it round again.
void LatestFrameTable::Unlink(const Index& index, uint32_t arbId) noexcept {
  size_t hole = Home(index, arbId);
  while (index.entries[hole].load(std::memory_order_relaxed)->arbId.load(std::memory_order_relaxed) != arbId) {
    hole = (hole + 1) & index.mask;
  }
  for (size_t i = (hole + 1) & index.mask;; i = (i + 1) & index.mask) {
    Slot* const slot = index.entries[i].load(std::memory_order_relaxed);
    if (slot == nullptr) break;
    const size_t home = Home(index, slot->arbId.load(std::memory_order_relaxed));
    // The entry may move up when the hole lies on its probe walk (between its home and it).
    if (((i - home) & index.mask) >= ((i - hole) & index.mask)) {
      index.entries[hole].store(slot, std::memory_order_release);
      hole = i;
    }
  }
  index.entries[hole].store(nullptr, std::memory_order_release);
}

inline uint64_t LatestFrameTable::StampOf(const Slot& slot) noexcept {
  return slot.words[offsetof(canframe_t, rxTimestampUs) / sizeof(uint64_t)].load(std::memory_order_relaxed);
}

inline void LatestFrameTable::Write(Slot& slot, const canframe_t& frame) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&frame);
  const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  // Release on every word keeps the odd sequence number ahead of it: a reader that sees
  // any new word then sees the sequence number moved. (Plain stores on x86.)
  for (size_t i = 0; i < kWords; ++i) {
    uint64_t word;
    std::memcpy(&word, bytes + i * sizeof(uint64_t), sizeof(uint64_t));
    slot.words[i].store(word, std::memory_order_release);
  }
  slot.sequence.store(sequence + 2, std::memory_order_release);
}

void LatestFrameTable::Store(const canframe_t* frames, uint32_t count) {
  if (frames == nullptr || count == 0) return;
  std::lock_guard lock(writeMutex_);
  const Index* current = index_.load(std::memory_order_relaxed);  // only changed below
  for (uint32_t n = 0; n < count; ++n) {
    const canframe_t& frame = frames[n];
    if (Slot* const slot = Find(*current, frame.arbId)) {
      Write(*slot, frame);
      continue;
    }
    if (slots_.size() >= maxIds_) {
      if (Slot* const stale = TakeStaleSlot(frame.rxTimestampUs)) {
        Reuse(*current, *stale, frame);
      } else {
        droppedFrames_.fetch_add(1, std::memory_order_relaxed);
      }
      continue;
    }
    // A new id. Keep the index at most half full so probe walks stay short and always
    // reach an empty entry.
    if ((slots_.size() + 1) * 2 > current->mask + 1) {
      indexes_.push_back(std::make_unique<Index>(32 - current->shift + 1));
      current = indexes_.back().get();
      for (Slot& slot : slots_) Link(*current, &slot);
      // Readers move to the new index from now on; the old one stays valid for those
      // still walking it and leads to the same slots.
      index_.store(current, std::memory_order_release);
    }
    Slot& slot = slots_.emplace_back(frame.arbId);
    Write(slot, frame);  // complete before any reader can find the slot
    Link(*current, &slot);
  }
}

LatestFrameTable::Slot* LatestFrameTable::TakeStaleSlot(uint64_t nowUs) {
  // A clock that went back (a replaced time source) makes what was learnt of it void.
  if (nowUs < lastNowUs_) nextStaleUs_ = 0;
  lastNowUs_ = nowUs;
  if (nowUs < nextStaleUs_ || slots_.empty()) return nullptr;
  for (size_t looked = 0; looked < kStaleSearchSlots; ++looked) {
    Slot& slot = slots_[hand_];
    hand_ = hand_ + 1 < slots_.size() ? hand_ + 1 : 0;
    const uint64_t stamp = StampOf(slot);
    if (nowUs >= stamp && nowUs - stamp >= staleAfterUs_) return &slot;
    roundOldestUs_ = std::min(roundOldestUs_, stamp);
    if (hand_ == 0) {
      // A whole round without a stale slot: stamps only grow, so none can be stale before
      // the oldest one seen has aged. Until then a new id costs no search.
      nextStaleUs_ = roundOldestUs_ > UINT64_MAX - staleAfterUs_ ? UINT64_MAX : roundOldestUs_ + staleAfterUs_;
      roundOldestUs_ = UINT64_MAX;
      return nullptr;
    }
  }
  return nullptr;
}

void LatestFrameTable::Reuse(const Index& index, Slot& slot, const canframe_t& frame) {
  const uint32_t version = layoutVersion_.load(std::memory_order_relaxed);
  layoutVersion_.store(version + 1, std::memory_order_relaxed);
  // Orders the odd version before every change below, for readers that see any of them.
  std::atomic_thread_fence(std::memory_order_release);
  Unlink(index, slot.arbId.load(std::memory_order_relaxed));
  slot.arbId.store(frame.arbId, std::memory_order_relaxed);
  Write(slot, frame);
  Link(index, &slot);
  layoutVersion_.store(version + 2, std::memory_order_release);
}

size_t LatestFrameTable::GetIdCount() const {
  std::lock_guard lock(writeMutex_);
  return slots_.size();
}

bool LatestFrameTable::LoadSlow(uint32_t arbId, canframe_t& frame) const {
  for (int attempt = 0; attempt < kSpinAttempts; ++attempt) {
    const uint32_t before = layoutVersion_.load(std::memory_order_acquire);
    if ((before & 1u) == 0) {
      const Slot* const slot = Find(*index_.load(std::memory_order_acquire), arbId);
      if (slot != nullptr && TryCopy(*slot, arbId, frame) == Copy::Done) return true;
      // Nothing found while no entry moved and no slot changed hands: the id is not held.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot == nullptr && layoutVersion_.load(std::memory_order_relaxed) == before) return false;
    }
    CpuRelax();
  }
  // The writer holds this mutex for the whole of each batch, so once it is ours no write
  // is in progress and nothing moves: one walk and one copy tell.
  std::lock_guard lock(writeMutex_);
  const Slot* const slot = Find(*index_.load(std::memory_order_relaxed), arbId);
  if (slot == nullptr) return false;
  while (TryCopy(*slot, arbId, frame) != Copy::Done) CpuRelax();
  return true;
}

}  // namespace kyvo::vireon::platform::can
