#pragma once
// One orchestra: motor controllers assigned to the tracks of a piece, the piece, and the
// playback position. The player's worker ticks it every 10 ms; the C exports act on it.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "capi/music_file.h"
#include "platform/export.h"
#include "platform/status_code.h"
#include "platform/threading/pi_mutex.h"

namespace kyvo::vireon6::orchestra {

enum class OrchestraState : int32_t { NoMusic = 0, Stopped = 1, Paused = 2, Playing = 3 };

// A device of a track: (device hash, network name), ordered by hash, then by name byte-wise.
using OrchestraDevice = std::pair<uint32_t, std::string>;

// The one frame the player sends: device type 2, manufacturer 4, API 151, device number 63.
inline constexpr uint32_t kToneFrameId = 0x20425FF;
inline constexpr uint8_t kToneFrameLength = 8;

class KYVO_EXPORT OrchestraInstance {
 public:
  OrchestraInstance() = default;
  OrchestraInstance(const OrchestraInstance&) = delete;
  OrchestraInstance& operator=(const OrchestraInstance&) = delete;

  // Adds the device to the track after the last one used (0 at first and after ClearDevices).
  vireon::StatusCode AddDevice(const char* network, uint32_t deviceHash);
  // Adds the device to `track`; the next AddDevice without a track uses track + 1.
  vireon::StatusCode AddDevice(const char* network, uint32_t deviceHash, uint16_t track);
  vireon::StatusCode ClearDevices();
  // Loads a music file: Stopped at time 0 when it loaded, NoMusic otherwise.
  vireon::StatusCode LoadMusic(const char* path);
  vireon::StatusCode Play();
  vireon::StatusCode Pause();
  vireon::StatusCode Stop();

  // Read without the lock.
  bool IsPlaying() const noexcept { return GetState() == OrchestraState::Playing; }
  OrchestraState GetState() const noexcept { return static_cast<OrchestraState>(state_.load()); }
  double GetCurrentTime() const noexcept { return static_cast<double>(timeMs_.load()) / 1000.0; }

  // One step of playback at the time source's present: advances the position while playing
  // and sends the tones of the moment to the assigned motor controllers.
  void Tick();

 private:
  vireon::StatusCode AddDeviceLocked(const char* network, uint32_t deviceHash, uint16_t track);
  void SendTones(const std::vector<MusicTone>& tones);

  kyvo::pi_mutex lock_;
  std::map<uint16_t, std::set<OrchestraDevice>> trackDevices_;
  MusicFile music_;
  uint16_t nextTrack_ = 0;
  std::atomic<uint64_t> timeMs_{0};
  int64_t lastTickUs_ = 0;
  std::atomic<int32_t> state_{static_cast<int32_t>(OrchestraState::NoMusic)};
  // A tone frame being filled for one network during a tick.
  struct PendingToneFrame {
    const std::string* network;  // a name in trackDevices_
    uint64_t word;
    uint32_t count;
  };
  // Reused by every tick, so a tick allocates nothing once they have grown.
  std::vector<MusicTone> tones_;
  std::vector<PendingToneFrame> pending_;
};

}  // namespace kyvo::vireon6::orchestra
