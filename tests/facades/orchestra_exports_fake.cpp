// The music exports over MusicPlayerFake: handles from 1 up, -1904 for an id not open, the
// out-parameters written only on success, as the player's exports do.
#include "orchestra_exports_fake.h"

#include <cstdio>

#include "capi/orchestra_exports.h"

namespace kyvo::test::facades {

// Defines the C music exports on top of one shared recorder, which tests reset, script and read
// through this function. Create hands out an id and marks it open; the other exports pass through
// Note, which writes down the call and picks the status. Close then forgets the id, so later calls
// with it fail.
MusicPlayerFake& MusicPlayer() {
  static MusicPlayerFake fake;
  return fake;
}

}  // namespace kyvo::test::facades

namespace {

constexpr int32_t kInvalidAction = -1904;

using kyvo::test::facades::MusicPlayer;

// Calls on ids that are not open are recorded as well, so a moved-from object shows up as "Play 0"
// with status -1904.
int32_t Note(const std::string& call, uint16_t id) {
  MusicPlayer().calls.push_back(call + " " + std::to_string(id));
  return MusicPlayer().open.count(id) != 0 ? MusicPlayer().answer : kInvalidAction;
}

// Pads the hash to eight hex digits, so 0x00010101 gives "00010101". An empty network leaves two
// spaces in the call text.
std::string Device(const char* network, uint32_t hash) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hash));
  return std::string(network != nullptr ? network : "(null)") + " " + text;
}

}  // namespace

extern "C" {

int32_t c_kyvo_vireon6_orchestra_Create(uint16_t* id) {
  MusicPlayer().calls.push_back("Create");
  if (id == nullptr) return -1002;
  // Returns before the id is written, so the caller's variable keeps its value.
  if (MusicPlayer().exhausted) return kInvalidAction;
  *id = MusicPlayer().nextId++;
  MusicPlayer().open.insert(*id);
  return 0;
}
int32_t c_kyvo_vireon6_orchestra_Close(uint16_t id) {
  // Taken before the erase; the other way round, closing an open id would answer -1904.
  const int32_t status = Note("Close", id);
  MusicPlayer().open.erase(id);
  return status;
}
int32_t c_kyvo_vireon6_orchestra_AddDevice(uint16_t id, const char* network, uint32_t hash) {
  return Note("AddDevice " + Device(network, hash), id);
}
int32_t c_kyvo_vireon6_orchestra_AddDeviceWithTrack(uint16_t id, const char* network, uint32_t hash, uint16_t track) {
  return Note("AddDeviceWithTrack " + Device(network, hash) + " track " + std::to_string(track), id);
}
int32_t c_kyvo_vireon6_orchestra_ClearDevices(uint16_t id) { return Note("ClearDevices", id); }
int32_t c_kyvo_vireon6_orchestra_LoadMusic(uint16_t id, const char* path) {
  return Note(std::string("LoadMusic ") + (path != nullptr ? path : "(null)"), id);
}
int32_t c_kyvo_vireon6_orchestra_Play(uint16_t id) { return Note("Play", id); }
int32_t c_kyvo_vireon6_orchestra_Pause(uint16_t id) { return Note("Pause", id); }
int32_t c_kyvo_vireon6_orchestra_Stop(uint16_t id) { return Note("Stop", id); }
int32_t c_kyvo_vireon6_orchestra_IsPlaying(uint16_t id, int32_t* isPlaying) {
  const int32_t status = Note("IsPlaying", id);
  // With a scripted failure such as -1903 the output stays untouched, even if playing is 1.
  if (status == 0 && isPlaying != nullptr) *isPlaying = MusicPlayer().playing;
  return status;
}
int32_t c_kyvo_vireon6_orchestra_GetCurrentTime(uint16_t id, double* seconds) {
  const int32_t status = Note("GetCurrentTime", id);
  if (status == 0 && seconds != nullptr) *seconds = MusicPlayer().seconds;
  return status;
}

}  // extern "C"
