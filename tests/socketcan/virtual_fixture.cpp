/*
 * Turns unique ids into hardware addresses and reads back the script's recorded runs.
 */
#include "virtual_fixture.h"

#include <fstream>

namespace kyvo::vireon::platform::can::test {

std::array<uint8_t, 8> FoldUniqueId(const std::string& uniqueId) {
  uint8_t id[16];
  // Two hex digits per byte; an id shorter than 31 characters throws.
  for (size_t i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(std::stoi(uniqueId.substr(2 * i, 2), nullptr, 16));
  std::array<uint8_t, 8> folded{};
  for (size_t i = 0; i < 8; ++i) folded[i] = id[i] ^ id[i + 8];
  return folded;
}

std::vector<std::string> BringUpScript::Runs() const {
  std::vector<std::string> runs;
  // Before the first run there is no file, which gives an empty list.
  std::ifstream in(path_.parent_path() / "runs");
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  return runs;
}

}  // namespace kyvo::vireon::platform::can::test
