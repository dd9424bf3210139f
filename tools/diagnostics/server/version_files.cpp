#include "diagnostics/server/version_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace kyvo::vireon::diagnostics {

namespace {

constexpr size_t kMaxFileBytes = 4096;

std::string Field(const char (&text)[DeviceDescriptor::kTextSize]) {
  return std::string(text, strnlen(text, sizeof text));
}

bool SafeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '_' || c == '.';
}

// The directory must be a real directory, and one that everyone may write into must be
// sticky (as /tmp is), so no other user can swap the files under the writer.
bool DirectoryUsable(const std::string& directory) {
  struct stat st {};
  std::string path = directory;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return false;
  return (st.st_mode & S_IWOTH) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The file's text up to its first NUL, or empty when it cannot be read as a regular file.
std::string ReadCurrent(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[kMaxFileBytes];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) text.assign(buffer, strnlen(buffer, static_cast<size_t>(n)));
  }
  close(fd);
  return text;
}

// Writes a temporary file beside the target and renames it over the target, so a reader
// never sees half a file and a planted link is replaced, not followed.
bool WriteFile(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string VersionFileName(const DeviceDescriptor& device) {
  std::string model = Field(device.modelName);
  for (char& c : model) {
    if (!SafeChar(c)) c = '_';
  }
  if (!model.empty() && model.front() == '.') model.front() = '_';
  return model + "-" + std::to_string(device.key & 0x3Fu) + "-versions.ini";
}

std::string VersionFileText(const DeviceDescriptor& device) {
  char key[16];
  std::snprintf(key, sizeof key, "%x", device.key);
  return "[Version]\ndeviceID=" + std::string(key) + "\ncurrentVersion=" + Field(device.firmwareVersion) +
         "\nsoftwareStatus=" + Field(device.softwareStatus) + "\nmodel=" + Field(device.modelName) +
         "\nhardwareRev=" + Field(device.hardwareRev) + "\nbootloaderRev=" + Field(device.bootloaderRev) +
         "\nmanufactureDate=" + Field(device.manufactureDate) + "\n";
}

void WriteVersionIniFiles(std::atomic<uint32_t>& written, const DeviceDescriptor* devices, size_t count,
                          const std::string& directory) {
  if (devices == nullptr || count == 0 || !DirectoryUsable(directory)) return;
  const std::string prefix = directory.empty() || directory.back() == '/' ? directory : directory + "/";
  for (size_t i = 0; i < count; ++i) {
    const std::string path = prefix + VersionFileName(devices[i]);
    const std::string text = VersionFileText(devices[i]);
    if (ReadCurrent(path) == text) continue;
    if (WriteFile(path, text)) written.fetch_add(1);
  }
}

}  // namespace kyvo::vireon::diagnostics
