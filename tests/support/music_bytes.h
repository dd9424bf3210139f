#pragma once
// Builds music files byte by byte, the way the desktop tool writes them, for tests and fuzz
// seeds. Header-only.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kyvo::test {

struct MusicEventSpec {
  uint16_t tone;
  uint16_t extra;
  uint32_t startMs;
  uint32_t endMs;
};

inline void PutLe(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A well-formed file: version, tracks with their events, and the checksum that brings the
// byte sum to 0.
inline std::vector<uint8_t> MusicBytes(const std::vector<std::vector<MusicEventSpec>>& tracks,
                                       uint32_t version = 0x01000000) {
  std::vector<uint8_t> out;
  PutLe(out, version, 4);
  PutLe(out, tracks.size(), 2);
  for (const auto& track : tracks) PutLe(out, track.size(), 2);
  for (const auto& track : tracks) {
    for (const MusicEventSpec& e : track) {
      PutLe(out, e.tone, 2);
      PutLe(out, e.extra, 2);
      PutLe(out, e.startMs, 4);
      PutLe(out, e.endMs, 4);
    }
  }
  uint32_t sum = 0;
  for (uint8_t b : out) sum += b;
  PutLe(out, static_cast<uint32_t>(0u - sum), 4);
  return out;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kyvo::test
