#pragma once
// Whether a failed odometry pass of the swerve program was held back, told from the devices' own
// frames around that pass. A pass fails when one of its signals brings no fresh value within two
// periods. A fault does that to a device or two (one sends too slowly or not at all) or to no
// device at all (the pass itself misjudges), while the others keep bringing theirs on time. A
// hold of the machine (the simulation's engine, the bus's threads or the whole machine paused)
// holds back the frames of every device at once: when the pass gives up, most devices have
// brought nothing for over a period and bring frames again after, or their frames reach the
// program in a burst, well after the time their values stood (the devices' own timestamps). So a
// failed pass counts as held back when most of the watched devices show one or the other. A
// hold of the odometry's own thread makes its wait run out while every frame comes on time: it
// waited for a processor for over half a period in that pass (its wait has a period to spare at
// most, often much less: a frame it needs may come just before the wait's end), or the pass took
// over half a period more than its wait may (two periods), the thread not running though nothing
// kept it waiting (the whole program stopped). That counts as held back too, unless a device
// stopped sending at that pass, which no hold explains.
#include <cstddef>
#include <vector>

namespace kyvo::examples {

// One device's latest frame as the program held it: the time its values stood (the device's own
// timestamp) and the time it was received.
struct Frame {
  double stamp = 0.0;
  double arrival = 0.0;
};

// What the program held right after one odometry pass: the pass's end, the number of failed
// passes so far, and the latest frame of each watched device, in the same order every pass.
struct PassRecord {
  double end = 0.0;
  int failedSoFar = 0;
  std::vector<Frame> frames;
  // How long the odometry's thread had waited for a processor when the pass ended, in seconds
  // (the kernel's run delay of the thread).
  double threadWait = 0.0;
};

// The hold at one failed pass: the devices whose frames were held back around it, of how many,
// and the longest time one of them had brought nothing when the pass ended.
struct HoldEvidence {
  std::size_t held = 0;
  std::size_t devices = 0;
  double longestGap = 0.0;
  bool HeldBack() const { return devices != 0 && 2 * held >= devices; }
};

// A frame that reaches the program this long after its values stood was held back on its way
// (on an idle machine frames take a fraction of a millisecond, now and then about one).
constexpr double kLateFrame = 0.002;

// How many passes after a failed one may bring a held device's frames again. The last record
// counts too: the program takes one more after the drive, for a pass that failed near its end.
constexpr std::size_t kPassesToResume = 5;

// The evidence at pass `failed` of `passes` (one whose failed count rose); `period` is that of
// the watched signals, in seconds.
inline HoldEvidence HoldAt(const std::vector<PassRecord>& passes, std::size_t failed, double period) {
  HoldEvidence evidence;
  if (failed >= passes.size()) return evidence;
  const PassRecord& pass = passes[failed];
  evidence.devices = pass.frames.size();
  for (std::size_t device = 0; device < pass.frames.size(); ++device) {
    const double gap = pass.end - pass.frames[device].stamp;
    // A frame whose values stood before the pass gave up, which reached the program late: at the
    // failed pass, or the pass after it.
    bool late = false;
    for (std::size_t at = failed; at < passes.size() && at <= failed + 1; ++at) {
      if (device >= passes[at].frames.size()) continue;
      const Frame& frame = passes[at].frames[device];
      if (frame.stamp <= pass.end && frame.arrival - frame.stamp > kLateFrame) late = true;
    }
    if (late) {
      ++evidence.held;
      if (gap > evidence.longestGap) evidence.longestGap = gap;
      continue;
    }
    if (gap <= period) continue;  // this device's frames came on time
    bool resumed = false;
    for (std::size_t later = failed + 1; later < passes.size(); ++later) {
      if (later > failed + kPassesToResume && later + 1 != passes.size()) continue;
      if (device < passes[later].frames.size() && passes[later].frames[device].stamp > pass.frames[device].stamp) {
        resumed = true;
        break;
      }
    }
    if (!resumed) continue;  // silent from then on: a device that stopped, not a hold
    ++evidence.held;
    if (gap > evidence.longestGap) evidence.longestGap = gap;
  }
  return evidence;
}

// The part of a period the odometry's thread may be held in a pass before the pass counts as
// held back.
constexpr double kThreadHold = 0.5;

// How long the odometry's thread was held in pass `failed` (since the record before it), in
// seconds: its wait for a processor, or the time the pass took beyond the longest its signal
// wait allows (two periods), whichever is longer.
inline double ThreadWaitAt(const std::vector<PassRecord>& passes, std::size_t failed, double period) {
  if (failed >= passes.size()) return 0.0;
  const double waited = passes[failed].threadWait - (failed == 0 ? 0.0 : passes[failed - 1].threadWait);
  const double beyond = failed == 0 ? 0.0 : passes[failed].end - passes[failed - 1].end - 2.0 * period;
  return waited > beyond ? waited : beyond;
}

// Whether a device's frames stop at pass `failed`: no later record holds a newer frame of it (the
// record taken after the drive included). Without a later record nothing tells.
inline bool ADeviceStoppedAt(const std::vector<PassRecord>& passes, std::size_t failed) {
  if (failed + 1 >= passes.size()) return false;
  const PassRecord& pass = passes[failed];
  for (std::size_t device = 0; device < pass.frames.size(); ++device) {
    bool newer = false;
    for (std::size_t later = failed + 1; later < passes.size() && !newer; ++later) {
      newer = device < passes[later].frames.size() && passes[later].frames[device].stamp > pass.frames[device].stamp;
    }
    if (!newer) return true;
  }
  return false;
}

// The failed passes of a run (the records whose failed count rose) that show no hold, neither of
// the devices' frames nor of the odometry's thread. `longestGap` is the longest time a held
// device had brought nothing, `longestThreadWait` the longest processor wait of the thread in a
// pass it excuses.
inline std::vector<std::size_t> FailedPassesWithoutHold(const std::vector<PassRecord>& passes, double period,
                                                        std::size_t* failedPasses, double* longestGap,
                                                        double* longestThreadWait = nullptr) {
  std::vector<std::size_t> unexplained;
  std::size_t failed = 0;
  double longest = 0.0;
  double longestWait = 0.0;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const int before = i == 0 ? 0 : passes[i - 1].failedSoFar;
    if (passes[i].failedSoFar <= before) continue;
    ++failed;
    const HoldEvidence evidence = HoldAt(passes, i, period);
    const double threadWait = ThreadWaitAt(passes, i, period);
    if (evidence.HeldBack()) {
      if (evidence.longestGap > longest) longest = evidence.longestGap;
    } else if (threadWait > kThreadHold * period && !ADeviceStoppedAt(passes, i)) {
      if (threadWait > longestWait) longestWait = threadWait;
    } else {
      unexplained.push_back(i);
    }
  }
  if (failedPasses != nullptr) *failedPasses = failed;
  if (longestGap != nullptr) *longestGap = longest;
  if (longestThreadWait != nullptr) *longestThreadWait = longestWait;
  return unexplained;
}

}  // namespace kyvo::examples
