#pragma once
// A frame queue of the simulated bus: the engine's robot-side queue and the queue of every
// network listener. Frames are copied in and out; a reader may sleep until one arrives.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/can/can_frame.h"
#include "platform/threading/manual_event.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon::platform {

class SimRobotFrameDispatcher {
 public:
  static constexpr uint64_t kCapacity = 10000;

  SimRobotFrameDispatcher() = default;
  SimRobotFrameDispatcher(const SimRobotFrameDispatcher&) = delete;
  SimRobotFrameDispatcher& operator=(const SimRobotFrameDispatcher&) = delete;

  // Queues a frame under arbId and, when mappedId differs, a second copy under mappedId.
  // Data beyond 64 bytes is cut. A full queue drops its oldest frame for each new one and
  // counts it, so a reader that falls behind loses the oldest traffic, never the newest.
  // `out` receives the last queued copy. Returns 0.
  int32_t Push(can::canframe_t& out, uint32_t arbId, uint32_t mappedId, uint8_t length, const void* data,
               uint64_t timestampUs, uint32_t flags);

  // Waits up to timeoutMs for a frame, then moves up to count frames, oldest first. 0 when
  // at least one frame was moved, -1 when none, -1002 for a count below 1 (after the wait;
  // nothing is moved). A negative time-out waits with no limit, until a frame or WakeReader.
  // A reader that pops again has finished with every frame it popped before (see TakenIn).
  int32_t Pop(can::canframe_t* frames, int32_t count, uint32_t* received, int32_t timeoutMs);

  // The number of frames queued so far (copies included), as a mark for WaitTakenIn.
  uint64_t Mark() const;
  // Waits up to `bound` until every frame queued before `mark` has been taken in (popped by a
  // reader that has since come back for more) or dropped; true when it has.
  bool WaitTakenIn(uint64_t mark, std::chrono::milliseconds bound);
  // The reader has ended for good: what it has not taken in by now, it never will, so every
  // wait for a frame queued so far ends (as for frames dropped or cleared away).
  void ReaderEnded();
  // Ends a Pop that waits with no limit; when none waits, the next such Pop returns at once.
  void WakeReader() { wake_.Signal(); }

  uint16_t Capacity() const noexcept { return static_cast<uint16_t>(kCapacity); }
  uint64_t Size() const;
  // Frames dropped because the queue was full, since construction or the last Clear.
  uint64_t DroppedCount() const;
  // Empties the queue and zeroes the drop count.
  void Clear();

 private:
  void Append(const can::canframe_t& frame);  // ring mutex held
  void Grow();                                // ring mutex held
  void SetTakenIn(uint64_t removed);          // ring mutex not held

  std::unique_ptr<can::canframe_t[]> ring_;
  uint64_t size_ = 0;   // allocated slots
  uint64_t head_ = 0;   // oldest frame
  uint64_t tail_ = 0;   // next free slot
  uint64_t count_ = 0;  // queued frames
  uint64_t dropped_ = 0;
  uint64_t queued_ = 0;   // frames ever queued; those popped, dropped or cleared are queued_ - count_
  mutable kyvo::pi_mutex mutex_;
  // Frames the reader has finished with: removed before its latest Pop, or every one queued
  // when it ended.
  std::mutex takenInMutex_;
  std::condition_variable takenInChanged_;
  uint64_t takenIn_ = 0;
  threading::ManualEvent notEmpty_{false};
  threading::ManualEvent wake_{false};
};

}  // namespace kyvo::vireon::platform
