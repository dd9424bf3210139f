/*
 * Passes calls on to the C interface of the music player, naming the instance by the id that
 * construction stores in `_id`. Zero means no instance: `_id` starts there and a move leaves it
 * behind, so destruction and move assignment skip the close for it. The player's statuses go back
 * to the caller unchanged, except in creation, closing and the two getters, which drop them.
 */
#include "hardware/orchestra.h"

#include <string>
#include <utility>

#include "capi/orchestra_exports.h"

namespace kyvo::vireon6 {

using vireon::StatusCode;

Orchestra::Orchestra() { static_cast<void>(c_kyvo_vireon6_orchestra_Create(&_id)); }

Orchestra::~Orchestra() {
  if (_id != 0) static_cast<void>(c_kyvo_vireon6_orchestra_Close(_id));
}

Orchestra::Orchestra(Orchestra&& other) noexcept : _id(std::exchange(other._id, 0)) {}

Orchestra& Orchestra::operator=(Orchestra&& other) noexcept {
  if (this != &other) {
    // The instance held so far is closed before its id is overwritten, as nothing else here
    // remembers that id. The self check above keeps an object moved onto itself from closing its
    // own instance.
    if (_id != 0) static_cast<void>(c_kyvo_vireon6_orchestra_Close(_id));
    _id = std::exchange(other._id, 0);
  }
  return *this;
}

StatusCode Orchestra::AddInstrument(const hardware::traits::CommonDevice& instrument) {
  // The player takes a C string; the interface promises only a view.
  const std::string network(instrument.GetNetwork());
  return c_kyvo_vireon6_orchestra_AddDevice(_id, network.c_str(), instrument.GetDeviceHash());
}

StatusCode Orchestra::AddInstrument(const hardware::traits::CommonDevice& instrument, uint16_t track) {
  const std::string network(instrument.GetNetwork());
  return c_kyvo_vireon6_orchestra_AddDeviceWithTrack(_id, network.c_str(), instrument.GetDeviceHash(), track);
}

StatusCode Orchestra::ClearInstruments() { return c_kyvo_vireon6_orchestra_ClearDevices(_id); }
StatusCode Orchestra::LoadMusic(const char* filepath) { return c_kyvo_vireon6_orchestra_LoadMusic(_id, filepath); }
StatusCode Orchestra::Play() { return c_kyvo_vireon6_orchestra_Play(_id); }
StatusCode Orchestra::Pause() { return c_kyvo_vireon6_orchestra_Pause(_id); }
StatusCode Orchestra::Stop() { return c_kyvo_vireon6_orchestra_Stop(_id); }

bool Orchestra::IsPlaying() const {
  // Starts at the answer for failure: since the status is dropped, a call that writes nothing
  // reads as not playing.
  int32_t playing = 0;
  static_cast<void>(c_kyvo_vireon6_orchestra_IsPlaying(_id, &playing));
  return playing != 0;
}

double Orchestra::GetCurrentTime() const {
  double seconds = 0.0;
  static_cast<void>(c_kyvo_vireon6_orchestra_GetCurrentTime(_id, &seconds));
  return seconds;
}

}  // namespace kyvo::vireon6
