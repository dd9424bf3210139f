#include "diagnostics/server/request_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "diagnostics/server/action_context.h"

namespace kyvo::vireon::diagnostics {

namespace {

std::mutex g_searchDirectoryMutex;
// Never destroyed: the library's static objects are destroyed at exit before its exit step has
// ended the diagnostics server's clients, which read it.
std::string& g_searchDirectoryOverride = *new std::string();  // guarded by g_searchDirectoryMutex

// Closes the descriptor it owns.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr size_t kReadStep = 64 * 1024;
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool IsPlainName(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Opening a device node can act on the device, so what is not a regular file is refused
// before it is opened (and checked again on the descriptor once open).
int OpenNamedFile(const std::string& name) {
  struct stat info {};
  if (name.front() == '/') {
    if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return open(name.c_str(), kFileFlags);
  }
  if (!IsPlainName(name)) return -1;
  const FileDescriptor directory(open(SearchDirectory().c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW));
  if (directory.get() < 0) return -1;
  if (fstatat(directory.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return -1;
  return openat(directory.get(), name.c_str(), kFileFlags | O_NOFOLLOW);
}

// Reads the regular file to its end; false when it is not one or holds more than maxBytes.
bool ReadRegularFile(int fd, uint64_t maxBytes, std::string& contents) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > maxBytes) {
    return false;
  }
  contents.resize(static_cast<size_t>(info.st_size));
  size_t used = 0;
  for (;;) {
    // Room beyond the limit shows a file that grew past it while being read.
    if (used == contents.size()) {
      if (used > maxBytes) return false;
      contents.resize(std::min<uint64_t>(used + kReadStep, maxBytes + 1));
    }
    const ssize_t n = read(fd, contents.data() + used, contents.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  contents.resize(used);
  return used <= maxBytes;
}

}  // namespace

std::string SearchDirectory() {
  std::lock_guard<std::mutex> lock(g_searchDirectoryMutex);
  return g_searchDirectoryOverride.empty() ? std::string(kSearchDirectory) : g_searchDirectoryOverride;
}

std::string RequestFilePath(const std::string& name) {
  return !name.empty() && name.front() == '/' ? name : SearchDirectory() + name;
}

bool ReadRequestFile(const std::string& name, uint64_t maxBytes, std::string& contents) {
  contents.clear();
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  const FileDescriptor file(OpenNamedFile(name));
  if (file.get() < 0 || !ReadRegularFile(file.get(), maxBytes, contents)) {
    contents.clear();
    return false;
  }
  return true;
}

StatusCode DecodePostPayload(HttpRequestState& state, std::string_view& text) {
  text = {};
  if (state.body.empty()) return StatusCode::NoConfigs;
  size_t length = state.body.size();
  Base64DecodeInPlace(state.body.data(), length);
  state.contentLength = length;
  if (length != state.decodedSize) return StatusCode::CorruptedPOST;
  text = std::string_view(state.body.data(), length);
  return StatusCode::OK;
}

namespace detail {
void SetSearchDirectoryForTest(std::string directory) {
  if (!directory.empty() && directory.back() != '/') directory.push_back('/');
  std::lock_guard<std::mutex> lock(g_searchDirectoryMutex);
  g_searchDirectoryOverride = std::move(directory);
}
}  // namespace detail

}  // namespace kyvo::vireon::diagnostics
