// Loads the tools library the way a robot program's runtime does and prints what it says
// about itself: version, API compliancy, the time base and the hash of one device.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

// Loads the library named by the first argument, or KYVO_TOOLS_LIBRARY without one. Exits with 1
// only when the load or a lookup fails.
int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : KYVO_TOOLS_LIBRARY;
  // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails the load with a
  // message instead of surfacing at a later call.
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  // dlsym returns untyped addresses, so nothing checks these casts: each signature must match its
  // export exactly.
  auto version = reinterpret_cast<int32_t (*)()>(dlsym(lib, "c_kyvo_vireon6_unmanaged_get_vireon_version"));
  auto compliancy = reinterpret_cast<int32_t (*)()>(dlsym(lib, "c_kyvo_vireon6_unmanaged_get_api_compliancy"));
  auto now = reinterpret_cast<double (*)()>(dlsym(lib, "c_kyvo_vireon6_get_current_time_seconds"));
  auto status = reinterpret_cast<const char* (*)(int32_t, char*, uint32_t)>(
      dlsym(lib, "c_kyvo_vireon_get_status_string"));
  auto encode = reinterpret_cast<int32_t (*)(int, const char*, const char*, uint32_t*)>(
      dlsym(lib, "c_kyvo_vireon6_encode_device"));
  if (version == nullptr || compliancy == nullptr || now == nullptr || status == nullptr || encode == nullptr) {
    std::fprintf(stderr, "the library lacks an expected export: %s\n", dlerror());
    dlclose(lib);
    return 1;
  }
  const int32_t v = version();
  char name[32];
  std::printf("library:        %s\n", path);
  // One byte per part, highest first: 0x060102 prints as 6.1.2.
  std::printf("version:        %d.%d.%d (0x%06X)\n", (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF,
              static_cast<unsigned>(v));
  std::printf("API compliancy: %d\n", compliancy());
  std::printf("time base:      %.6f s (monotonic)\n", now());
  std::printf("status 0:       %s\n", status(0, name, sizeof name));
  uint32_t hash = 0;
  // A failed encode does not change the exit code; its status is printed as text beside the hash.
  const int32_t encoded = encode(1, "ferrik q", "can0", &hash);
  std::printf("ferrik q 1:     device hash 0x%08X (%s)\n", static_cast<unsigned>(hash),
              status(encoded, name, sizeof name));
  // The function pointers dangle once the library is unloaded, so this follows the last call.
  dlclose(lib);
  return 0;
}
