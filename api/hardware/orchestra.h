#pragma once
// Plays a music file through motor controllers. Each object owns one instance of the tools
// library's music player: created with the object, closed with it. The player reads the file,
// keeps the play state and time, and sends the tones on its own thread.
#include <cstdint>

#include "hardware/common_device.h"
#include "platform/status_code.h"

namespace kyvo::vireon6 {

// Move-only: a copy would close the same instance twice.
class Orchestra {
 public:
  Orchestra();
  ~Orchestra();
  Orchestra(const Orchestra&) = delete;
  Orchestra& operator=(const Orchestra&) = delete;
  // The moved-from object holds no instance; every call on it answers InvalidOrchestraAction.
  Orchestra(Orchestra&& other) noexcept;
  Orchestra& operator=(Orchestra&& other) noexcept;

  // Puts the device on the track after the one used last (track 0 at first).
  vireon::StatusCode AddInstrument(const hardware::traits::CommonDevice& instrument);
  // Puts the device on `track`; the next add without a track uses the track after it.
  vireon::StatusCode AddInstrument(const hardware::traits::CommonDevice& instrument, uint16_t track);
  vireon::StatusCode ClearInstruments();
  vireon::StatusCode LoadMusic(const char* filepath);
  vireon::StatusCode Play();
  vireon::StatusCode Pause();
  vireon::StatusCode Stop();
  // False, and time 0, for an instance the player does not know.
  bool IsPlaying() const;
  double GetCurrentTime() const;

 private:
  uint16_t _id = 0;
};

}  // namespace kyvo::vireon6
