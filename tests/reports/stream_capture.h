#pragma once
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace kyvo::test {

// Redirects a standard stream's file descriptor (1 or 2) into a temporary file for the life
// of the object, so tests see exactly the bytes the code wrote to the real stream.
class StreamCapture {
 public:
  explicit StreamCapture(int fd) : fd_(fd) {
    std::fflush(nullptr);
    file_ = std::tmpfile();
    saved_ = ::dup(fd_);
    if (file_ == nullptr || saved_ < 0 || ::dup2(::fileno(file_), fd_) < 0) {
      throw std::runtime_error("cannot redirect a standard stream");
    }
  }
  ~StreamCapture() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    std::fclose(file_);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  // Everything written since the start or the last Take.
  std::string Take() {
    std::fflush(nullptr);
    const int f = ::fileno(file_);
    std::string text;
    char chunk[4096];
    ::lseek(f, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(f, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    // Both descriptors share one offset, so rewinding one rewinds the stream too.
    if (::ftruncate(f, 0) != 0) throw std::runtime_error("cannot empty the capture file");
    ::lseek(f, 0, SEEK_SET);
    return text;
  }

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

// A clock that tests step by hand.
template <typename T>
struct ScriptedClock {
  static inline T now{};
  static T Read() { return now; }
};

}  // namespace kyvo::test
