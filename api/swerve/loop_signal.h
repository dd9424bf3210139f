#pragma once
// A signal that a drivetrain's odometry loop reads while the drivetrain's other users read its
// last values. It is held twice: the current copy, which modules and robot threads read and
// refresh under the drivetrain's state lock, and the spare, which only the loop touches and
// fills outside every lock, however long its device wait takes. Publish, under the state lock,
// makes the freshly filled spare current; the copy it replaces becomes the next spare. So
// only that moment excludes the readers, and no robot thread ever waits out the loop's wait.
#include <array>

#include "signals/status_signal.h"

namespace kyvo::vireon6::swerve::impl {

class LoopSignalBase {
 public:
  virtual ~LoopSignalBase() = default;
  // The loop's own copy; the loop's thread only.
  virtual BaseStatusSignal& Spare() = 0;
  virtual const BaseStatusSignal& Current() const = 0;
  // Under the state lock, by the loop.
  virtual void Publish() = 0;
};

template <typename T>
class LoopSignal final : public LoopSignalBase {
 public:
  explicit LoopSignal(const StatusSignal<T>& signal) : copies_{signal, signal} {}

  StatusSignal<T>& Get() { return copies_[current_]; }
  const StatusSignal<T>& Get() const { return copies_[current_]; }
  BaseStatusSignal& Spare() override { return copies_[1 - current_]; }
  const BaseStatusSignal& Current() const override { return copies_[current_]; }
  void Publish() override { current_ = 1 - current_; }

 private:
  std::array<StatusSignal<T>, 2> copies_;
  // Written by the loop under the state lock only; read under it, or by the loop itself.
  int current_ = 0;
};

}  // namespace kyvo::vireon6::swerve::impl
