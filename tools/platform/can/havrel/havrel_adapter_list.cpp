/*
 * Scan walks the USB device tree, picks the folders whose vendor and product match, parses each
 * one's serial and release texts, and replaces the record list in one step. Look-ups copy a record
 * out under the mutex, so their results stay valid when a later scan replaces the list. The same
 * mutex guards the time of the last too-old message, which ReportTooOld takes during a scan; Scan
 * therefore holds it only for the final swap.
 */
#include "platform/can/havrel/havrel_adapter_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/report.h"
#include "platform/string_util.h"
#include "platform/time_source.h"

namespace kyvo::vireon::platform::can {
namespace {

// One line of a sysfs attribute: at most 127 characters, cut at the first line end.
constexpr size_t kAttributeBytes = 128;

// The nanoseconds are cut to whole microseconds before the conversion to seconds: 1234567891 ns
// becomes 1234567 and then 1.234567.
double MonotonicSeconds() {
  return static_cast<double>(vireon6::utils::GetTimeNs() / 1000) / 1000000.0;
}

// Taking an unsigned char matters: where plain char is signed, bytes from 0x80 up, as in UTF-8
// names, would be negative and count as control characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Reads one attribute file of a device folder into `out`, without its line end and without
// control characters: the texts come from the device and end up printed and in log files.
bool ReadAttribute(const std::string& devicePath, const char* attribute, char (&out)[kAttributeBytes]) {
  // The attribute name is appended directly, so devicePath must end in "/", as the paths built by
  // Scan do.
  const std::string path = devicePath + attribute;
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  char line[kAttributeBytes] = {};
  // An empty file gives no line and counts as a failed read; `out` is then left unwritten.
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return false;
  // When the text has no line end, strcspn gives its full length and this only rewrites the
  // terminator.
  line[std::strcspn(line, "\n")] = '\0';
  // `out` is as large as `line` and n never passes i, so the filtered text and its terminator fit.
  size_t n = 0;
  for (size_t i = 0; line[i] != '\0'; ++i) {
    if (!IsControl(static_cast<unsigned char>(line[i]))) out[n++] = line[i];
  }
  out[n] = '\0';
  return true;
}

// The comparison is exact and case-sensitive. A folder without these attributes, such as that of a
// USB interface, is simply not an adapter.
bool IsAdapterDevice(const std::string& devicePath) {
  char vendor[kAttributeBytes];
  char product[kAttributeBytes];
  return ReadAttribute(devicePath, "idVendor", vendor) && ReadAttribute(devicePath, "idProduct", product) &&
         std::strcmp(vendor, HavrelAdapterList::kVendorId) == 0 &&
         std::strcmp(product, HavrelAdapterList::kProductId) == 0;
}

// Only the first letter counts, in either case, so "A" and "app" both give "Application".
const char* FirmwareModeName(const char* mode) {
  switch (mode[0]) {
    case '\0':
      return "Unknown";
    case 'A':
    case 'a':
      return "Application";
    case 'B':
    case 'b':
      return "Bootloader";
    default:
      return "Invalid";
  }
}

bool IsDirectory(const std::string& path) {
  // stat follows symbolic links, which is needed because sysfs lists USB devices as links to their
  // folders.
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

AdapterLookup::Adapter ToAdapter(const HavrelAdapterInfo& info) { return {info.uniqueId, info.devName}; }

}  // namespace

// An empty clock is replaced here because calling an empty std::function throws.
HavrelAdapterList::HavrelAdapterList(std::string usbRoot, Clock clock)
    : usbRoot_(std::move(usbRoot)), clock_(clock ? std::move(clock) : Clock(&MonotonicSeconds)) {}

bool HavrelAdapterList::ReadAdapterIdentity(const std::string& path, HavrelAdapterInfo& info) const {
  info = HavrelAdapterInfo{};
  // Serial-number text: mode, unique id and device name, separated by "-". The device name
  // is everything after the delimiters that follow the id, and may itself hold "-".
  char serial[kAttributeBytes];
  if (!ReadAttribute(path, "serial", serial)) return false;
  char* cursor = serial;
  const char* mode = string_util::safe_strtok(&cursor, "-");
  const char* uniqueId = string_util::safe_strtok(&cursor, "-");
  // All three parts must be present. With an id in the middle, "A-<id>-arm-2" gives the device
  // name "arm-2", while "A-<id>" alone is refused.
  if (mode == nullptr || uniqueId == nullptr || uniqueId[0] == '\0' || cursor == nullptr || cursor[0] == '\0') {
    return false;
  }
  string_util::safe_strcpy(info.firmwareMode, FirmwareModeName(mode), sizeof info.firmwareMode);
  string_util::safe_strcpy(info.uniqueId, uniqueId, sizeof info.uniqueId);
  string_util::safe_strcpy(info.devName, cursor, sizeof info.devName);

  // USB device release number, four digits: "2210" is release 22.1.0. A shorter text is
  // not a release number.
  char release[kAttributeBytes];
  // A failure here comes after the names were filled in, so `info` may be used only when the
  // result is true.
  if (!ReadAttribute(path, "bcdDevice", release) || std::strlen(release) < 4) return false;
  std::snprintf(info.firmwareVersion, sizeof info.firmwareVersion, "%c%c.%c.%c", release[0], release[1], release[2],
                release[3]);
  return true;
}

void HavrelAdapterList::ReportTooOld(const HavrelAdapterInfo& info) {
  const double now = clock_();
  {
    std::lock_guard lock(mutex_);
    // One interval covers all adapters: after a message at 10.0 s, another at 12.9 s is held back
    // and one at 13.0 s goes out, whichever adapter it concerns.
    if (now - lastTooOldMessageS_ < kTooOldMessageIntervalS) return;
    lastTooOldMessageS_ = now;
  }
  // The text is built and reported after the mutex is released, so look-ups do not wait for the
  // output.
  const std::string text = std::string(kTooOldMessage) + info.devName;
  ReportError(1, 0, 0, text.c_str(), "", "");
}

int HavrelAdapterList::Scan() {
  DIR* directory = ::opendir(usbRoot_.c_str());
  if (directory == nullptr) return -1;
  std::vector<HavrelAdapterInfo> found;
  while (const dirent* entry = ::readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string path = usbRoot_ + "/" + entry->d_name + "/";
    if (!IsDirectory(path) || !IsAdapterDevice(path)) continue;
    HavrelAdapterInfo info;
    // An adapter with an unreadable or incomplete identity is left out for this scan and tried
    // afresh on the next.
    if (!ReadAdapterIdentity(path, info)) continue;
    // The match is with one exact release: "2210" is refused, but "2211" reads as "22.1.1" and is
    // listed.
    if (std::strcmp(info.firmwareVersion, kRefusedFirmware) == 0) {
      info.firmwareTooOld = true;
      ReportTooOld(info);
      continue;
    }
    found.push_back(info);
  }
  ::closedir(directory);
  // The lock is declared after `found`, so it is released first and the old records are freed
  // outside it.
  std::lock_guard lock(mutex_);
  records_.swap(found);
  return 0;
}

std::vector<HavrelAdapterInfo> HavrelAdapterList::Snapshot() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::optional<HavrelAdapterInfo> HavrelAdapterList::FindInfo(const std::string& uniqueId) const {
  std::lock_guard lock(mutex_);
  for (const HavrelAdapterInfo& info : records_) {
    // Records keep the order in which the directory was read, so "*" gives whichever adapter was
    // listed first.
    if (uniqueId == "*" || uniqueId == info.uniqueId) return info;
  }
  return std::nullopt;
}

std::optional<HavrelAdapterInfo> HavrelAdapterList::FindInfoByDevName(const std::string& devName) const {
  std::lock_guard lock(mutex_);
  for (const HavrelAdapterInfo& info : records_) {
    if (devName == "*" || devName == info.devName) return info;
  }
  return std::nullopt;
}

std::optional<AdapterLookup::Adapter> HavrelAdapterList::Find(const std::string& uniqueId) const {
  // FindInfo does the locking and returns a copy, so the conversion below needs no lock.
  const std::optional<HavrelAdapterInfo> info = FindInfo(uniqueId);
  if (!info) return std::nullopt;
  return ToAdapter(*info);
}

std::optional<AdapterLookup::Adapter> HavrelAdapterList::FindByDevName(const std::string& devName) const {
  const std::optional<HavrelAdapterInfo> info = FindInfoByDevName(devName);
  if (!info) return std::nullopt;
  return ToAdapter(*info);
}

}  // namespace kyvo::vireon::platform::can
