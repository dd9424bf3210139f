#include "capi/orchestra_instance.h"

#include <algorithm>
#include <mutex>

#include "platform/can/can_frame.h"
#include "platform/can/network_state_manager.h"
#include "platform/device_hash.h"
#include "platform/time_source.h"

namespace kyvo::vireon6::orchestra {

namespace {

using vireon::StatusCode;
using vireon::platform::can::canframe_t;
using vireon::platform::can::NetworkStateManager;

// Only the integrated-motor controller plays tones.
constexpr uint16_t kFerrikQModelCode = 2;
constexpr uint32_t kTonesPerFrame = 3;

constexpr unsigned kCountShift = 2;
constexpr uint64_t kCountMask = 0x3;
constexpr uint32_t kDeviceNumberMask = 0x3F;
constexpr uint32_t kToneMask = 0x3FFF;
// Bit position of each slot's device number; its tone follows the 6 bits of the number.
constexpr unsigned kSlotShift[kTonesPerFrame] = {4, 24, 44};
constexpr unsigned kDeviceNumberBits = 6;

void SendToneFrame(const std::string& network, uint64_t word) {
  canframe_t frame;
  frame.arbId = kToneFrameId;
  for (uint8_t i = 0; i < kToneFrameLength; ++i) frame.data[i] = static_cast<uint8_t>(word >> (8 * i));
  frame.len = kToneFrameLength;
  // A lost tone is replaced by the next tick's; nothing to retry or report.
  (void)NetworkStateManager::GetInstance().SendTxFrame(network, frame);
}

// Puts one (device number, tone) into the next free slot of a tone frame's payload word
// and returns the new tone count (1 to 3). The device number keeps its low 6 bits and the
// tone its low 14 bits.
uint32_t PackToneSlot(uint64_t& word, uint32_t count, uint32_t deviceNumber, uint16_t tone) noexcept {
  const unsigned shift = kSlotShift[count % kTonesPerFrame];
  word |= uint64_t{deviceNumber & kDeviceNumberMask} << shift;
  word |= uint64_t{tone & kToneMask} << (shift + kDeviceNumberBits);
  const uint32_t newCount = count % kTonesPerFrame + 1;
  word = (word & ~(kCountMask << kCountShift)) | uint64_t{newCount} << kCountShift;
  return newCount;
}

}  // namespace

StatusCode OrchestraInstance::AddDevice(const char* network, uint32_t deviceHash) {
  std::lock_guard lock(lock_);
  return AddDeviceLocked(network, deviceHash, nextTrack_);
}

StatusCode OrchestraInstance::AddDevice(const char* network, uint32_t deviceHash, uint16_t track) {
  std::lock_guard lock(lock_);
  return AddDeviceLocked(network, deviceHash, track);
}

StatusCode OrchestraInstance::AddDeviceLocked(const char* network, uint32_t deviceHash, uint16_t track) {
  // A hash of no device would take a track and never play.
  if (network == nullptr || !networking::AddressesDevice(deviceHash)) return StatusCode::InvalidParamValue;
  trackDevices_[track].emplace(deviceHash, network);
  nextTrack_ = static_cast<uint16_t>(track + 1);
  return StatusCode::OK;
}

StatusCode OrchestraInstance::ClearDevices() {
  std::lock_guard lock(lock_);
  trackDevices_.clear();
  nextTrack_ = 0;
  return StatusCode::OK;
}

StatusCode OrchestraInstance::LoadMusic(const char* path) {
  std::lock_guard lock(lock_);
  const StatusCode status = music_.Load(path);
  timeMs_.store(0);
  state_.store(static_cast<int32_t>(status == StatusCode::OK ? OrchestraState::Stopped : OrchestraState::NoMusic));
  return status;
}

StatusCode OrchestraInstance::Play() {
  std::lock_guard lock(lock_);
  if (GetState() == OrchestraState::NoMusic) return StatusCode::InvalidOrchestraAction;
  state_.store(static_cast<int32_t>(OrchestraState::Playing));
  return StatusCode::OK;
}

StatusCode OrchestraInstance::Pause() {
  std::lock_guard lock(lock_);
  const OrchestraState state = GetState();
  if (state == OrchestraState::NoMusic) return StatusCode::InvalidOrchestraAction;
  if (state == OrchestraState::Playing) state_.store(static_cast<int32_t>(OrchestraState::Paused));
  return StatusCode::OK;
}

StatusCode OrchestraInstance::Stop() {
  std::lock_guard lock(lock_);
  const OrchestraState state = GetState();
  if (state == OrchestraState::NoMusic) return StatusCode::InvalidOrchestraAction;
  if (state == OrchestraState::Stopped) return StatusCode::OK;
  state_.store(static_cast<int32_t>(OrchestraState::Stopped));
  timeMs_.store(0);
  music_.Rewind();
  return StatusCode::OK;
}

void OrchestraInstance::Tick() {
  std::lock_guard lock(lock_);
  const int64_t nowUs = utils::GetTimeNs() / 1000;
  const bool playing = GetState() == OrchestraState::Playing;
  const bool counted = lastTickUs_ != 0 && nowUs >= lastTickUs_;
  const int64_t elapsedMs = counted ? (nowUs - lastTickUs_) / 1000 : 0;
  // While playing, the part of a millisecond not counted yet stays in the next interval, so
  // playback time keeps pace with the clock instead of losing the fraction at every tick.
  // Otherwise the interval starts now: time spent paused or stopped never counts.
  lastTickUs_ = playing && counted ? lastTickUs_ + elapsedMs * 1000 : nowUs;
  if (!playing) return;

  const uint64_t timeMs = timeMs_.fetch_add(static_cast<uint64_t>(elapsedMs)) + static_cast<uint64_t>(elapsedMs);
  music_.TonesAt(timeMs, tones_);
  SendTones(tones_);
}

void OrchestraInstance::SendTones(const std::vector<MusicTone>& tones) {
  // One frame under construction per network; the table keeps its storage between ticks.
  pending_.clear();
  for (const auto& [track, devices] : trackDevices_) {
    if (track >= tones.size()) break;  // tracks the piece does not have
    const uint16_t tone = tones[track].tone;
    for (const auto& device : devices) {
      const auto& hash = device.first;
      const auto& network = device.second;
      uint32_t number = 0;
      uint16_t model = 0;
      int32_t context = 0;
      networking::DecodeDeviceHash(hash, &number, &model, &context);
      if (model != kFerrikQModelCode) continue;
      auto p = std::find_if(pending_.begin(), pending_.end(),
                            [&network](const PendingToneFrame& f) { return *f.network == network; });
      if (p == pending_.end()) p = pending_.insert(p, PendingToneFrame{&network, 0, 0});
      p->count = PackToneSlot(p->word, p->count, number, tone);
      if (p->count == kTonesPerFrame) {
        SendToneFrame(*p->network, p->word);
        p->word = 0;
        p->count = 0;
      }
    }
  }
  // The partial frames, in byte-wise order of the network names.
  std::sort(pending_.begin(), pending_.end(),
            [](const PendingToneFrame& a, const PendingToneFrame& b) { return *a.network < *b.network; });
  for (const PendingToneFrame& p : pending_) {
    if (p.count != 0) SendToneFrame(*p.network, p.word);
  }
}

}  // namespace kyvo::vireon6::orchestra
