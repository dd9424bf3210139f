// Fuzz target over music files: the input is the file's bytes, read by the parser from a
// buffer of their exact length. A piece that loads is played at times the input chooses;
// every track sounds exactly one tone per call and never reads past its events.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capi/music_file.h"

using kyvo::vireon6::orchestra::MusicFile;
using kyvo::vireon6::orchestra::MusicTone;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  MusicFile music;
  const auto status = music.Parse(std::span<const uint8_t>(bytes.data(), bytes.size()));
  if ((status == 0) != music.IsLoaded()) __builtin_trap();
  if (!music.IsLoaded()) {
    if (!music.Tracks().empty()) __builtin_trap();
    return 0;
  }
  size_t events = 0;
  for (const auto& track : music.Tracks()) {
    if (track.events.size() != track.eventCount) __builtin_trap();
    events += track.events.size();
  }
  if (events * 12 > size) __builtin_trap();  // every event came from the file's bytes
  std::vector<MusicTone> tones;
  uint64_t now = 0;
  for (size_t i = 0; i < 64 && i < size; ++i) {
    now += data[i] * 37u;
    music.TonesAt(now, tones);
    if (tones.size() != music.Tracks().size()) __builtin_trap();
    if (i == 32) music.Rewind();
  }
  return 0;
}
