/*
 * Keeps bus frames in a ring that grows on demand, and tracks how far its reader has got. Push
 * writes under the ring mutex and signals an event that stays set until Pop or Clear empties the
 * ring. Progress is the count of frames ever queued minus those still queued. Pop publishes that
 * figure on entry, before waiting, so a batch counts as taken in only when the reader returns;
 * WaitTakenIn sleeps on it under a second mutex, never held together with the first.
 */
#include "sim/sim_robot_frame_dispatcher.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/status_code.h"

namespace kyvo::vireon::platform {

using can::canframe_t;

int32_t SimRobotFrameDispatcher::Push(canframe_t& out, uint32_t arbId, uint32_t mappedId, uint8_t length,
                                      const void* data, uint64_t timestampUs, uint32_t flags) {
  std::lock_guard lock(mutex_);
  const uint8_t n = (data == nullptr) ? 0 : std::min<uint8_t>(length, can::kMaxFdPayload);
  out.arbId = arbId;
  out.hwTimestampUs = timestampUs;
  out.rxTimestampUs = timestampUs;
  out.kind = flags;
  out.len = n;
  if (n > 0) std::memcpy(out.data, data, n);
  // Zeroes the tail so that bytes left in the caller's frame are not queued with a shorter
  // payload.
  std::memset(out.data + n, 0, sizeof(out.data) - n);
  const bool wasEmpty = (count_ == 0);
  Append(out);
  if (mappedId != arbId) {
    out.arbId = mappedId;
    Append(out);
  }
  if (wasEmpty) notEmpty_.Signal();
  return 0;
}

void SimRobotFrameDispatcher::Append(const canframe_t& frame) {
  // With the ring full, tail_ equals head_, so moving head_ on frees the slot written below. An
  // unallocated ring has count_ and size_ both 0 and grows first, which keeps the modulo from
  // dividing by zero.
  if (count_ == kCapacity) {
    // Full: the oldest frame makes room.
    head_ = (head_ + 1) % size_;
    --count_;
    ++dropped_;
  } else if (count_ == size_) {
    Grow();
  }
  ring_[tail_] = frame;
  tail_ = (tail_ + 1) % size_;
  ++count_;
  ++queued_;
}

void SimRobotFrameDispatcher::Grow() {
  // 8 slots first, then the smallest power of two above the number queued, never more
  // than the capacity.
  uint64_t newSize = 8;
  while (newSize <= count_) newSize *= 2;
  // At 8192 queued frames doubling gives 16384, cut here to 10000.
  newSize = std::min<uint64_t>(newSize, kCapacity);
  auto grown = std::make_unique<canframe_t[]>(newSize);
  for (uint64_t i = 0; i < count_; ++i) grown[i] = ring_[(head_ + i) % size_];
  ring_ = std::move(grown);
  size_ = newSize;
  head_ = 0;
  tail_ = count_ % size_;
}

int32_t SimRobotFrameDispatcher::Pop(canframe_t* frames, int32_t count, uint32_t* received, int32_t timeoutMs) {
  uint64_t removed = 0;
  {
    std::lock_guard lock(mutex_);
    // After 5 pushes and a Pop of 3, this is 5 - 2 = 3.
    removed = queued_ - count_;
  }
  SetTakenIn(removed);
  if (timeoutMs < 0) {
    const threading::ManualEvent* const events[] = {&notEmpty_, &wake_};
    (void)threading::ManualEvent::WaitForAnySignal(-1, events);
    wake_.Clear();  // taken: the waker's reason (a stop) is already visible to the caller
  } else {
    (void)notEmpty_.WaitForSignal(timeoutMs);
  }
  std::lock_guard lock(mutex_);
  if (received != nullptr) *received = 0;
  if (count <= 0 || frames == nullptr) return StatusCode::InvalidParamValue;
  uint32_t moved = 0;
  while (moved < static_cast<uint32_t>(count) && count_ > 0) {
    frames[moved++] = ring_[head_];
    head_ = (head_ + 1) % size_;
    --count_;
  }
  if (received != nullptr) *received = moved;
  if (count_ == 0) notEmpty_.Clear();
  return moved > 0 ? 0 : -1;
}

uint64_t SimRobotFrameDispatcher::Mark() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

void SimRobotFrameDispatcher::SetTakenIn(uint64_t removed) {
  {
    std::lock_guard lock(takenInMutex_);
    // Progress never moves backwards, even if a smaller figure arrives late.
    if (removed <= takenIn_) return;
    takenIn_ = removed;
  }
  takenInChanged_.notify_all();
}

bool SimRobotFrameDispatcher::WaitTakenIn(uint64_t mark, std::chrono::milliseconds bound) {
  std::unique_lock lock(takenInMutex_);
  return takenInChanged_.wait_for(lock, bound, [&] { return takenIn_ >= mark; });
}

void SimRobotFrameDispatcher::ReaderEnded() {
  uint64_t queued = 0;
  {
    std::lock_guard lock(mutex_);
    queued = queued_;
  }
  SetTakenIn(queued);
}

uint64_t SimRobotFrameDispatcher::Size() const {
  std::lock_guard lock(mutex_);
  return count_;
}

uint64_t SimRobotFrameDispatcher::DroppedCount() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void SimRobotFrameDispatcher::Clear() {
  uint64_t removed = 0;
  {
    std::lock_guard lock(mutex_);
    // queued_ is not reset, so marks handed out earlier stay comparable.
    head_ = tail_ = count_ = 0;
    dropped_ = 0;
    removed = queued_;  // nobody will take the frames cleared away
    notEmpty_.Clear();
  }
  SetTakenIn(removed);
}

}  // namespace kyvo::vireon::platform
