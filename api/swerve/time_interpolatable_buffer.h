#pragma once
#include <algorithm>
#include <cmath>
#include <concepts>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <units.h>

#include "swerve/geometry.h"

namespace kyvo::vireon6::swerve {

// The pose between `start` and `end` at fraction `f` of the way, along the constant-curvature
// arc that joins them; f below 0 gives start, f at or above 1 gives end.
inline Pose2d InterpolatePose(const Pose2d& start, const Pose2d& end, double f) {
  if (f < 0.0) {
    return start;
  }
  if (f >= 1.0) {
    return end;
  }
  return start.Exp(start.Log(end) * f);
}

// Time-stamped samples of the last `historySize` seconds, oldest first, with interpolation
// between them. Times normally only increase, so an insert is an append and the history
// drops a few entries from its front; after the history has filled once, that reuses the
// storage it has and allocates nothing while no span of its length holds more samples than
// the storage has room for (see Reserve).
template <typename T>
class TimeInterpolatableBuffer {
 public:
  using InterpolateFunction = std::function<T(const T&, const T&, double)>;
  using Entry = std::pair<units::time::second_t, T>;

  TimeInterpolatableBuffer(units::time::second_t historySize, InterpolateFunction interpolate)
      : historySize_(historySize), interpolate_(std::move(interpolate)) {}
  explicit TimeInterpolatableBuffer(units::time::second_t historySize)
    requires std::same_as<T, Pose2d>
      : TimeInterpolatableBuffer(historySize, &InterpolatePose) {}

  // Adds a sample; a sample at the time of an entry replaces that entry's sample. A time
  // that is not a finite number has no place in the order and is ignored.
  void Insert(units::time::second_t time, const T& sample) {
    if (!std::isfinite(time.value())) {
      return;
    }
    if (entries_.empty() || time > entries_.back().first) {
      entries_.emplace_back(time, sample);
    } else {
      auto later = std::upper_bound(entries_.begin(), entries_.end(), time,
                                    [](units::time::second_t t, const Entry& e) { return t < e.first; });
      if (later != entries_.begin() && !(std::prev(later)->first < time)) {
        std::prev(later)->second = sample;
      } else {
        entries_.emplace(later, time, sample);
      }
    }
    auto keep = entries_.begin();
    while (keep != entries_.end() && time - keep->first > historySize_) {
      ++keep;
    }
    entries_.erase(entries_.begin(), keep);
  }

  // The sample at `time`, interpolated between the entries around it; the nearest end
  // outside the stored span; nothing when empty.
  std::optional<T> Lookup(units::time::second_t time) const {
    if (entries_.empty()) {
      return std::nullopt;
    }
    if (time <= entries_.front().first || entries_.size() < 2) {
      return entries_.front().second;
    }
    if (time > entries_.back().first) {
      return entries_.back().second;
    }
    auto hi = std::lower_bound(entries_.begin(), entries_.end(), time,
                               [](const Entry& e, units::time::second_t t) { return e.first < t; });
    if (hi == entries_.begin()) {
      return hi->second;
    }
    auto lo = std::prev(hi);
    return interpolate_(lo->second, hi->second, ((time - lo->first) / (hi->first - lo->first)).value());
  }

  void Clear() { entries_.clear(); }
  // Storage for `entries` samples up front, so that a history that holds more samples than it
  // ever did (a rate that rises after a slow start) does not allocate then.
  void Reserve(size_t entries) { entries_.reserve(entries); }

  const std::vector<Entry>& GetInternalBuffer() const { return entries_; }

 private:
  units::time::second_t historySize_;
  std::vector<Entry> entries_;
  InterpolateFunction interpolate_;
};

}  // namespace kyvo::vireon6::swerve
