// Fuzz target over the USB descriptor strings of the adapter list: the input is the
// serial-number text and the device release text of one adapter, written as the attribute
// files of a device folder in a scratch USB device tree, which the list then scans. Every
// text of a record must be terminated inside its field and free of control characters,
// and a record must be found again by its own unique id and device name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/can/havrel/havrel_adapter_list.h"

using kyvo::vireon::platform::can::HavrelAdapterInfo;
using kyvo::vireon::platform::can::HavrelAdapterList;

namespace {

const std::string& Root() {
  static const std::string root = [] {
    char path[] = "/tmp/kyvo_adapter_fuzz_XXXXXX";
    if (mkdtemp(path) == nullptr) std::abort();
    const std::string r = path;
    const std::string device = r + "/1-1";
    if (mkdir(device.c_str(), 0700) != 0) std::abort();
    return r;
  }();
  return root;
}

void WriteAttribute(const char* name, const uint8_t* bytes, size_t n) {
  const std::string path = Root() + "/1-1/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (n != 0 && std::fwrite(bytes, 1, n, f) != n) std::abort();
  std::fclose(f);
}

template <size_t N>
void CheckText(const char (&text)[N]) {
  const size_t n = strnlen(text, N);
  if (n == N) __builtin_trap();  // not terminated
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t serialLength = std::min<size_t>(data[0], size - 1);
  WriteAttribute("idVendor", reinterpret_cast<const uint8_t*>("4b59\n"), 5);
  WriteAttribute("idProduct", reinterpret_cast<const uint8_t*>("4856\n"), 5);
  WriteAttribute("serial", data + 1, serialLength);
  WriteAttribute("bcdDevice", data + 1 + serialLength, size - 1 - serialLength);

  HavrelAdapterList list(Root(), [] { return 0.0; });
  if (list.Scan() != 0) __builtin_trap();
  const auto records = list.Snapshot();
  if (records.size() > 1) __builtin_trap();
  for (const HavrelAdapterInfo& info : records) {
    CheckText(info.devName);
    CheckText(info.uniqueId);
    CheckText(info.firmwareMode);
    CheckText(info.firmwareVersion);
    if (info.firmwareTooOld) __builtin_trap();
    const auto byId = list.FindInfo(info.uniqueId);
    const auto byName = list.FindInfoByDevName(info.devName);
    if (!byId || !byName) __builtin_trap();
  }
  return 0;
}
