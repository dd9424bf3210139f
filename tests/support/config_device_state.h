#pragma once
// The configuration side of a simulated device for tests: keeps the values it is sent and
// answers configuration messages (set and read), or refuses, or stays silent.
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kyvo::test {

using ConfigRecords = std::vector<std::pair<uint16_t, int32_t>>;

// The records of a configuration message (6-byte header, then 6-byte records).
inline ConfigRecords ConfigRecordsOf(const std::vector<uint8_t>& m) {
  ConfigRecords out;
  for (size_t at = 6; at + 6 <= m.size(); at += 6) {
    int32_t v;
    std::memcpy(&v, &m[at + 2], 4);
    out.emplace_back(static_cast<uint16_t>(m[at] | (m[at + 1] << 8)), v);
  }
  return out;
}

struct ConfigDeviceState {
  using Bytes = std::vector<uint8_t>;
  enum class Mode { Answer, Silent, Refuse };
  Mode mode = Mode::Answer;
  Bytes refusal = {0x7F, 0xC5, 0xEE};
  uint8_t readVersion = 0x13;
  std::map<uint16_t, int32_t> values;

  std::optional<Bytes> Answer(const Bytes& m) {
    if (mode == Mode::Silent) return std::nullopt;
    if (mode == Mode::Refuse) return refusal;
    if (m.size() == 2 && m[0] == 0xC5 && m[1] == 0x02) {
      Bytes a = {0x05, 0x02, readVersion, 0, 0, 0};
      for (const auto& [spn, v] : values) {
        a.push_back(static_cast<uint8_t>(spn));
        a.push_back(static_cast<uint8_t>(spn >> 8));
        for (int i = 0; i < 4; ++i) a.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
      }
      return a;
    }
    if (m.size() >= 2 && m[1] == 0x03) values.clear();  // a full configuration replaces everything
    for (const auto& [spn, v] : ConfigRecordsOf(m)) values[spn] = v;
    return Bytes{0x05, 0xC5};
  }
};

}  // namespace kyvo::test
