/*
 * Gathers decoded signal values for each polled device and bus, and returns them on the next poll.
 * ProcessRequest creates or refreshes a subscription and answers from its ring, while RunPass
 * reads frames and lets Sample decode them into that ring. Both hold dataMutex_, so a poll sees
 * whole passes only, and the first poll of a device finds no points. Subscriptions that go
 * unpolled age out, and the worker is deactivated when none remain.
 */
#include "diagnostics/devices/signal_plotter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_frame_decoder.h"
#include "platform/can/canbus_exports.h"
#include "platform/device_hash.h"
#include "platform/status_code.h"
#include "platform/time_source.h"

namespace kyvo::vireon::diagnostics {

namespace {

using nlohmann::json;
using platform::can::canframe_t;
namespace nw = vireon6::networking;

// Device's frames: its number, manufacturer 4 and device type must match; any API.
constexpr uint32_t kSessionMask = 0x1FFF003F;
constexpr uint32_t kSessionManufacturerBits = 0x40000;
// Frame index of a status frame: API bits 6-14 of its id, less this.
constexpr int32_t kFrameIndexBase = 112;

// Seconds to a tenth of a millisecond, halves away from zero. Interfaces without a hardware
// stamp leave it 0: the receive time stands in, so frames of one pass stay apart.
double FrameTimestamp(const canframe_t& frame) {
  const uint64_t us = frame.hwTimestampUs != 0 ? frame.hwTimestampUs : frame.rxTimestampUs;
  // For example, 1234567 us becomes 12345.67 tenths of a millisecond, rounds to 12346 and returns
  // 1.2346.
  return std::round(static_cast<double>(us) / 1e6 * 1e4) / 1e4;
}

}  // namespace

void PlotSampleRing::SetBound(int32_t bound) {
  // A negative bound becomes 0, which empties the ring and keeps nothing.
  bound_ = std::max(bound, 0);
  while (samples_.size() > static_cast<size_t>(bound_)) samples_.pop_front();
}

void PlotSampleRing::Push(double timestamp, std::map<uint16_t, double> values) {
  // The ordinal advances even when the sample is not kept, so a reader can see gaps.
  const int32_t ordinal = nextOrdinal_++;
  if (bound_ == 0) return;
  // Removing one is enough, because SetBound has already trimmed the ring to the bound.
  if (samples_.size() >= static_cast<size_t>(bound_)) samples_.pop_front();
  samples_.push_back(PlotSample{ordinal, timestamp, std::move(values)});
}

std::vector<uint16_t> ParsePlotSignals(const std::string& text) {
  std::vector<uint16_t> signals;
  size_t start = 0;
  // An empty text or a trailing comma gives one empty field, which is ignored below because no
  // digit was read.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    uint32_t number = 0;
    size_t i = start;
    // Reading stops at the first other character: "12x" counts as 12, while " 12" yields nothing.
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
      // Capping at 65536, one above the largest valid number, keeps long digit runs from
      // overflowing and still gets them rejected.
      number = std::min<uint32_t>(number * 10 + static_cast<uint32_t>(text[i] - '0'), 65536);
    }
    // Zero and repeats are dropped; the rest keep the order of first mention.
    if (i > start && number != 0 && number <= 65535 &&
        std::find(signals.begin(), signals.end(), number) == signals.end()) {
      signals.push_back(static_cast<uint16_t>(number));
    }
    start = end + 1;
  }
  return signals;
}

int32_t PlotBound(size_t signalCount, const std::string* resolution) {
  int64_t bound = static_cast<int64_t>(signalCount) * PlotSampleRing::kDefaultBound;
  if (resolution != nullptr) {
    int32_t asked = 0;
    const char* first = resolution->data();
    const auto [end, error] = std::from_chars(first, first + resolution->size(), asked);
    (void)end;
    // Text that doesn't start with a number, or one too large for 32 bits, leaves the default
    // based on the signal count. A value of -1 parses and is then replaced by kMaxBound.
    if (error == std::errc()) bound = asked;
  }
  // No bound, or a huge one, would let every poll serialise an ever-growing ring.
  if (bound < 0 || bound > Plotter::kMaxBound) bound = Plotter::kMaxBound;
  return static_cast<int32_t>(bound);
}

Plotter::Plotter(Sources sources, bool startThread) : sources_(std::move(sources)) {
  if (startThread) worker_.Start([this] { RunPass(); }, false);
}

Plotter::~Plotter() {
  // The worker is stopped before the mutex is taken, since a pass needs that mutex to finish.
  Stop();
  std::lock_guard<std::mutex> lock(dataMutex_);
  subscriptions_.clear();
}

void Plotter::Stop() { worker_.Stop(); }

int64_t Plotter::NowMs() const { return sources_.nowMs ? sources_.nowMs() : vireon6::utils::GetTimeNs() / 1000000; }

int32_t Plotter::ProcessRequest(const DeviceDescriptor& device, const RequestParams& params, json& reply) {
  const uint32_t number = device.key & 0x3F;
  uint32_t hash = 0;
  nw::EncodeDeviceHash(nw::ContextRobotProgram, static_cast<int>(number), device.modelName, &hash);
  const std::string bus(DescriptorTextView(device.busName));

  std::lock_guard<std::mutex> lock(dataMutex_);
  // The bus is part of the key, so equal devices on two buses keep separate rings and signal
  // lists.
  std::unique_ptr<Subscription>& slot = subscriptions_[Key(hash, bus)];
  if (!slot) {
    slot = std::make_unique<Subscription>();
    slot->networkType =
        sources_.networkType ? sources_.networkType(bus) : platform::can::CANbus_GetNetworkType(bus.c_str());
    // A session is opened only when no frame source was supplied; Sample makes the same choice
    // when reading.
    if (!sources_.readFrames) {
      uint32_t deviceNumber = 0;
      uint16_t modelCode = 0;
      int32_t context = 0;
      nw::DecodeDeviceHash(hash, &deviceNumber, &modelCode, &context);
      // Device number 5 with model code 2 gives 0x02040005. The mask leaves bits 6 to 15 open, so
      // all status frames of the device pass.
      const uint32_t arbId = deviceNumber | kSessionManufacturerBits | (static_cast<uint32_t>(modelCode & 0x1F) << 24);
      slot->session = platform::can::CANStreamSession(arbId, kSessionMask, kReadFrames, bus, false);
    }
  }
  Subscription& subscription = *slot;

  // The reply is built before the request's parameters are applied, so it lists the signals in
  // force until now.
  json points = json::array();
  for (const PlotSample& sample : subscription.ring.Samples()) {
    json values = json::object();
    for (const auto& [signal, value] : sample.values) values[std::to_string(signal)] = value;
    points.push_back({{"Ordinal", sample.ordinal}, {"Timestamp", sample.timestamp}, {"Signals", std::move(values)}});
  }
  reply["Count"] = subscription.ring.Samples().size();
  reply["Points"] = std::move(points);
  reply["Signals"] = subscription.signals;

  const auto signals = params.find("signals");
  // Without this parameter the list stays as it is, and no signal expires either.
  if (signals != params.end()) ApplySignals(subscription, signals->second);
  const auto resolution = params.find("resolution");
  // Worked out after the signal list changes and on each poll, so leaving out the resolution
  // brings back the default.
  const int32_t bound =
      PlotBound(subscription.signals.size(), resolution == params.end() ? nullptr : &resolution->second);
  if (bound != subscription.ring.Bound()) subscription.ring.SetBound(bound);

  subscription.idle = 0;
  // Done under the mutex that RunPass holds when it deactivates the worker, so a new subscription
  // can't be left without a running worker.
  worker_.Activate();
  return StatusCode::OK;
}

void Plotter::ApplySignals(Subscription& subscription, const std::string& text) {
  const int64_t now = NowMs();
  const std::vector<uint16_t> named = ParsePlotSignals(text);
  for (const uint16_t signal : named) {
    if (std::find(subscription.signals.begin(), subscription.signals.end(), signal) == subscription.signals.end()) {
      subscription.signals.push_back(signal);
    }
    subscription.lastRequestMs[signal] = now;
  }
  std::erase_if(subscription.signals, [&](uint16_t signal) {
    if (std::find(named.begin(), named.end(), signal) != named.end()) return false;
    // A signal missing from this request stays for kSignalKeepMs after it was last named, so
    // clients asking for different signals can share one subscription.
    if (now - subscription.lastRequestMs[signal] <= kSignalKeepMs) return false;
    subscription.lastRequestMs.erase(signal);
    return true;
  });
}

void Plotter::Sample(const Key& key, Subscription& subscription) {
  const uint32_t count = sources_.readFrames ? sources_.readFrames(key.second, key.first, frames_, kReadFrames)
                                             : subscription.session.Read(frames_, kReadFrames);
  if (count == 0) return;
  std::vector<std::pair<double, std::map<uint16_t, double>>> samples;
  // Signals form the outer loop, so values from one frame turn up in separate rounds and are
  // merged by timestamp before they reach the ring.
  for (const uint16_t signal : subscription.signals) {
    nw::SpnDescriptor descriptor;
    if (nw::LookupSpnDescriptor(signal, subscription.networkType, &descriptor, nullptr) != StatusCode::OK) {
      continue;
    }
    // The count is limited to the frames requested, whatever the source reports.
    for (uint32_t f = 0; f < std::min(count, kReadFrames); ++f) {
      const canframe_t& frame = frames_[f];
      // An API field of 115 gives index 3; fields below 112 go negative and are skipped before the
      // unsigned comparison.
      const int32_t index = static_cast<int32_t>((frame.arbId >> 6) & 0x1FF) - kFrameIndexBase;
      if (index < 0 || static_cast<uint32_t>(index) != descriptor.frameIndex) continue;
      double value = 0.0;
      if (nw::FrameDecoder(frame).Decode(descriptor, &value) != StatusCode::OK) continue;
      const double t = FrameTimestamp(frame);
      // Timestamps are rounded to 0.0001 s, so this tolerance joins equal times only.
      auto same = std::find_if(samples.begin(), samples.end(),
                               [&](const auto& sample) { return std::fabs(sample.first - t) < 1e-9; });
      if (same == samples.end()) {
        samples.emplace_back(t, std::map<uint16_t, double>{{signal, value}});
      } else {
        // If the same signal occurs twice at one time, the later frame wins.
        same->second[signal] = value;
      }
    }
  }
  for (auto& [t, values] : samples) subscription.ring.Push(t, std::move(values));
}

void Plotter::RunPass() {
  std::lock_guard<std::mutex> lock(dataMutex_);
  for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
    Subscription& subscription = *it->second;
    // Each pass adds 10 and each poll resets it to 0.
    if (subscription.idle <= 0xFFFE) subscription.idle += 10;
    Sample(it->first, subscription);
    // Erasing returns the next entry, which keeps the loop valid after a removal.
    it = subscription.idle > kMaxIdle ? subscriptions_.erase(it) : std::next(it);
  }
  if (subscriptions_.empty()) worker_.Deactivate();
}

size_t Plotter::SubscriptionCount() {
  std::lock_guard<std::mutex> lock(dataMutex_);
  return subscriptions_.size();
}

}  // namespace kyvo::vireon::diagnostics
