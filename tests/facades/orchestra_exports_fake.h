#pragma once
// A music player that only keeps its instances and writes down every call (the test program
// defines the music exports with it in place of the tools library's).
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kyvo::test::facades {

struct MusicPlayerFake {
  std::vector<std::string> calls;  // "AddDevice 1 net 0x... [track]"
  std::set<uint16_t> open;
  uint16_t nextId = 1;
  bool exhausted = false;
  int32_t answer = 0;      // what every call but Create and Close returns
  int32_t playing = 1;     // written by IsPlaying when the id is open
  double seconds = 2.5;    // written by GetCurrentTime when the id is open
};

MusicPlayerFake& MusicPlayer();

}  // namespace kyvo::test::facades
