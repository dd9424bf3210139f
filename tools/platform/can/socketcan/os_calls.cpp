/*
 * Forwards the socket code's system calls to the kernel and holds the process-wide choice of
 * implementation. CurrentOsCalls reads one atomic pointer and falls back to the shared LinuxCalls
 * object while it is null, so nothing has to be selected first. The forwarding methods keep no
 * state.
 */
#include "platform/can/socketcan/os_calls.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace kyvo::vireon::platform::can {
namespace {

class LinuxCalls final : public OsCalls {
 public:
  int Socket(int domain, int type, int protocol) override { return ::socket(domain, type, protocol); }
  int Close(int fd) override { return ::close(fd); }
  int SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) override {
    return ::setsockopt(fd, level, name, value, length);
  }
  int Bind(int fd, const sockaddr* address, socklen_t length) override { return ::bind(fd, address, length); }
  int GetSockName(int fd, sockaddr* address, socklen_t* length) override {
    return ::getsockname(fd, address, length);
  }
  int Ioctl(int fd, unsigned long request, ifreq* request_data) override {
    return ::ioctl(fd, request, request_data);
  }
  ssize_t Send(int fd, const void* data, size_t length, int flags) override {
    return ::send(fd, data, length, flags);
  }
  ssize_t RecvMsg(int fd, msghdr* message, int flags) override { return ::recvmsg(fd, message, flags); }
  unsigned IfNameToIndex(const char* name) override { return ::if_nametoindex(name); }
  std::vector<std::string> InterfaceNames() override {
    std::vector<std::string> names;
    struct if_nameindex* list = ::if_nameindex();
    // A failed listing looks to the caller like a machine without interfaces.
    if (list == nullptr) return names;
    // The end marker has both index 0 and a null name. Names are copied because freeing the list
    // also frees its strings.
    for (const struct if_nameindex* entry = list; entry->if_index != 0 || entry->if_name != nullptr; ++entry) {
      if (entry->if_name != nullptr) names.emplace_back(entry->if_name);
    }
    ::if_freenameindex(list);
    return names;
  }
};

std::atomic<OsCalls*> g_current{nullptr};

}  // namespace

OsCalls& LinuxOsCalls() {
  // Never destroyed: bus threads call it until the library's exit step has stopped them,
  // and that step runs after the statics made later than it are destroyed.
  static LinuxCalls* const calls = new LinuxCalls();
  return *calls;
}

OsCalls& CurrentOsCalls() {
  OsCalls* calls = g_current.load(std::memory_order_acquire);
  return calls != nullptr ? *calls : LinuxOsCalls();
}

// Pairs with the acquire load in CurrentOsCalls: a thread that sees the pointer also sees the
// object as it was before selection.
void SelectOsCalls(OsCalls* calls) { g_current.store(calls, std::memory_order_release); }

}  // namespace kyvo::vireon::platform::can
