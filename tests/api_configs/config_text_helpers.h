#pragma once
// Helpers of the configuration tests: splitting texts into lines, and turning configuration
// text into the read-back form a device returns.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kyvo::test {

// The lines of a text, without their "\n"; a last line without "\n" counts too.
inline std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// One configuration-text line, split: "1905,f_0.1" -> {1905, 'f', "0.1"}.
struct ConfigLine {
  int spn = -1;
  char tag = 0;
  std::string value;
};

inline ConfigLine ParseLine(std::string_view line) {
  ConfigLine parsed;
  const size_t comma = line.find(',');
  if (comma == std::string_view::npos || comma + 3 > line.size() || line[comma + 2] != '_') return parsed;
  std::from_chars(line.data(), line.data() + comma, parsed.spn);
  parsed.tag = line[comma + 1];
  parsed.value = std::string(line.substr(comma + 3));
  return parsed;
}

// What a device returns for configuration text: every value as ",s_" and its raw 32-bit value,
// a real as its single-precision bit pattern, a flag as 0 or 1.
inline std::string ToReadBack(std::string_view configText) {
  std::string out;
  for (const std::string& line : Lines(configText)) {
    const ConfigLine parsed = ParseLine(line);
    int32_t raw = 0;
    if (parsed.tag == 'f') {
      double value = 0;
      std::from_chars(parsed.value.data(), parsed.value.data() + parsed.value.size(), value);
      raw = std::bit_cast<int32_t>(static_cast<float>(value));
    } else {
      std::from_chars(parsed.value.data(), parsed.value.data() + parsed.value.size(), raw);
      if (parsed.tag == 'b') raw = raw != 0 ? 1 : 0;
    }
    out += std::to_string(parsed.spn) + ",s_" + std::to_string(raw) + "\n";
  }
  return out;
}

// A double as exact text, so equal texts mean equal values.
inline std::string Exact(double value) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%a", value);
  return buf;
}

}  // namespace kyvo::test
