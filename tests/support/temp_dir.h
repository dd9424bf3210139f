#pragma once
#include <filesystem>
#include <string>

namespace kyvo::test {

// A fresh directory under the system's temporary folder, removed with everything in it
// when the object goes away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "kyvo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes text to a file below the directory, creating parent folders.
  std::filesystem::path WriteFile(const std::string& relative, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kyvo::test
