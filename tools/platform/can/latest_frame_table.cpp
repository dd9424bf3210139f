#include "platform/can/latest_frame_table.h"

#include <cstring>
#include <mutex>
#include <type_traits>

namespace kyvo::vireon::platform::can {

namespace {

static_assert(std::is_trivially_copyable_v<canframe_t>, "frames are copied as raw words");
static_assert(sizeof(canframe_t) % sizeof(uint64_t) == 0, "frames are whole words");

constexpr unsigned kInitialIndexBits = 6;  // 64 entries: up to 32 ids before the first growth
// Copies tried while a write keeps getting in the way, before waiting for the writer.
constexpr int kSpinAttempts = 64;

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

LatestFrameTable::LatestFrameTable(size_t maxIds) : maxIds_(maxIds) {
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
      droppedFrames_.fetch_add(1, std::memory_order_relaxed);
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

size_t LatestFrameTable::GetIdCount() const {
  std::lock_guard lock(writeMutex_);
  return slots_.size();
}

void LatestFrameTable::LoadContended(const Slot& slot, canframe_t& frame) const {
  for (int attempt = 1; attempt < kSpinAttempts; ++attempt) {
    CpuRelax();
    if (TryCopy(slot, frame)) return;
  }
  CpuRelax();
  // The writer holds this mutex for the whole of each batch, so once it is ours no write
  // is in progress and the copy succeeds.
  std::lock_guard lock(writeMutex_);
  while (!TryCopy(slot, frame)) CpuRelax();
}

}  // namespace kyvo::vireon::platform::can
