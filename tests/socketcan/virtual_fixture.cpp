#include "virtual_fixture.h"

#include <fstream>

namespace kyvo::vireon::platform::can::test {

std::vector<std::string> BringUpScript::Runs() const {
  std::vector<std::string> runs;
  std::ifstream in(path_.parent_path() / "runs");
  for (std::string line; std::getline(in, line);) runs.push_back(line);
  return runs;
}

}  // namespace kyvo::vireon::platform::can::test
