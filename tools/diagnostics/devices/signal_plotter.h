#pragma once
// The signal plotter behind "plotpro": for every device the desktop tool polls it keeps a
// subscription (a stream session on the device's frames, the signals asked for, a bounded
// ring of samples). Every 10 ms a pass decodes the signals from the frames read, groups the
// values by frame timestamp into samples and appends them to the ring; each poll answers
// with the whole ring, and the tool tells new samples by their rising ordinals. A device not
// polled for about 5 s is dropped, and so is a signal that the polls stopped naming 5 s ago.
//
// Subscriptions are told apart by bus name and device hash: devices of one model and number
// on two buses are plotted separately.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/devices/worker_thread.h"
#include "diagnostics/server/http_request.h"
#include "platform/can/can_frame.h"
#include "platform/can/can_stream_session.h"
#include "platform/export.h"

namespace kyvo::vireon::diagnostics {

struct PlotSample {
  int32_t ordinal = 0;
  double timestamp = 0.0;  // seconds, to a tenth of a millisecond
  std::map<uint16_t, double> values;
};

// The samples of one device, oldest first, never more than the bound.
class KYVO_EXPORT PlotSampleRing {
 public:
  static constexpr int32_t kDefaultBound = 50;

  // Drops the oldest samples beyond the new bound.
  void SetBound(int32_t bound);
  int32_t Bound() const { return bound_; }
  // Appends with the next ordinal, dropping the oldest sample when full. A bound of 0 keeps
  // nothing (the ordinal is still used up).
  void Push(double timestamp, std::map<uint16_t, double> values);
  const std::deque<PlotSample>& Samples() const { return samples_; }

 private:
  std::deque<PlotSample> samples_;
  int32_t bound_ = kDefaultBound;
  int32_t nextOrdinal_ = 0;
};

// "signals": the decimal numbers at the start of each comma-separated piece, 1..65535,
// each once, in order. "12x" gives 12; "abc", "0", "70000" and " 5" give nothing.
KYVO_EXPORT std::vector<uint16_t> ParsePlotSignals(const std::string& text);
// The ring bound for `signalCount` signals and the "resolution" text (null when absent):
// 50 per signal unless the text is an optional '-' and digits that fit 32 bits. A negative
// bound (no bound asked for) and anything above the cap give the cap.
KYVO_EXPORT int32_t PlotBound(size_t signalCount, const std::string* resolution);

class KYVO_EXPORT Plotter {
 public:
  // Largest ring of one device: every poll answers with the whole ring.
  static constexpr int32_t kMaxBound = 5000;
  // Idle units after which a subscription is dropped (every pass adds 10).
  static constexpr uint32_t kMaxIdle = 5000;
  // A signal not named for longer than this is dropped from the list.
  static constexpr int64_t kSignalKeepMs = 5000;
  static constexpr uint32_t kReadFrames = 100;

  // Where a pass gets frames, bus types and the time; tests replace them. Empty members use
  // the device's stream session, the bus's own network type and the steady clock.
  struct Sources {
    std::function<uint32_t(const std::string& bus, uint32_t deviceHash, platform::can::canframe_t* frames,
                           uint32_t maxFrames)>
        readFrames;
    std::function<int32_t(const std::string& bus)> networkType;
    std::function<int64_t()> nowMs;
  };

  explicit Plotter(Sources sources = {}, bool startThread = true);
  ~Plotter();
  Plotter(const Plotter&) = delete;
  Plotter& operator=(const Plotter&) = delete;

  // Answers "Points", "Count" and "Signals" as the subscription was before this request,
  // then applies "signals" and "resolution". Always 0.
  int32_t ProcessRequest(const DeviceDescriptor& device, const RequestParams& params, nlohmann::json& reply);
  // Ends the thread; subscriptions stay, but no frame is read any more.
  void Stop();

  // One pass on the calling thread (tests).
  void RunPass();
  size_t SubscriptionCount();

 private:
  struct Subscription {
    PlotSampleRing ring;
    std::vector<uint16_t> signals;
    std::unordered_map<uint16_t, int64_t> lastRequestMs;
    int32_t networkType = 0;
    platform::can::CANStreamSession session;
    uint32_t idle = 0xFFFF;
  };
  using Key = std::pair<uint32_t, std::string>;  // device hash, bus name

  void ApplySignals(Subscription& subscription, const std::string& text);
  void Sample(const Key& key, Subscription& subscription);
  int64_t NowMs() const;

  Sources sources_;
  std::mutex dataMutex_;
  std::map<Key, std::unique_ptr<Subscription>> subscriptions_;  // guarded by dataMutex_
  platform::can::canframe_t frames_[kReadFrames];                // used by passes only
  WorkerThread worker_;
};

}  // namespace kyvo::vireon::diagnostics
