#pragma once
// A piece of music as the desktop tool writes it: tracks of timed tones, read from a
// little-endian file with a byte-sum checksum, and the tone each track sounds at a
// playback time.
//
// Layout: version (u32, most significant byte 1), track count T (u16), T event counts
// (u16 each), the events of every track in track order (tone u16, extra u16, start ms u32,
// end ms u32), then a u32 checksum that brings the byte sum of everything before it to 0
// modulo 2^32. Bytes after the checksum are ignored.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/export.h"
#include "platform/status_code.h"

namespace kyvo::vireon6::orchestra {

struct MusicEvent {
  uint16_t tone = 0;
  uint16_t extra = 0;
  uint32_t startMs = 0;
  uint32_t endMs = 0;
};

struct MusicTrack {
  uint16_t cursor = 0;         // index of the current event
  uint16_t eventCount = 0;     // as the file gives it
  uint32_t lastAdvanceMs = 0;  // playback time of the last advance; 0: none since loading or rewinding
  std::vector<MusicEvent> events;
};

// What a track sounds at one moment; (0, 0) is silence.
struct MusicTone {
  uint16_t tone = 0;
  uint16_t extra = 0;
  friend bool operator==(const MusicTone&, const MusicTone&) = default;
};

class KYVO_EXPORT MusicFile {
 public:
  // Forgets the current piece, then reads the file at `path`: 0, MusicFileNotFound when it
  // cannot be opened, else the result of Parse. What is not a regular file (a directory, a
  // fifo, a device) reads as empty, without waiting. A null path is InvalidParamValue.
  vireon::StatusCode Load(const char* path);
  // Forgets the current piece, then reads one from `bytes`: 0, MusicFileWrongSize when the
  // bytes end before the checksum is complete, MusicFileTooNew or MusicFileTooOld for a
  // version whose most significant byte is above or below 1, MusicFileInvalid for a wrong
  // checksum. Pure: touches nothing but this object.
  vireon::StatusCode Parse(std::span<const uint8_t> bytes);

  bool IsLoaded() const noexcept { return loaded_; }
  const std::vector<MusicTrack>& Tracks() const noexcept { return tracks_; }

  // Every track back to its first event, without the silence after an advance.
  void Rewind() noexcept;
  // One tone per track at playback time `nowMs`, in track order, into `tones` (replaced).
  // Each track passes at most one event per call, and stays silent for 10 ms after it did.
  void TonesAt(uint64_t nowMs, std::vector<MusicTone>& tones);

 private:
  bool loaded_ = false;
  std::vector<MusicTrack> tracks_;
};

}  // namespace kyvo::vireon6::orchestra
