#pragma once
#include <net/if.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kyvo::vireon::platform::can {

// The operating-system calls the SocketCAN code makes, behind one interface so that the
// same bus, driver and link-control code runs against the kernel or against the
// in-process virtual CAN network. Every call keeps the kernel's contract: a negative
// result with errno set on failure. Descriptors are real descriptors in both cases, so
// poll() is called directly and is not part of the seam.
class OsCalls {
 public:
  virtual ~OsCalls() = default;

  virtual int Socket(int domain, int type, int protocol) = 0;
  virtual int Close(int fd) = 0;
  virtual int SetSockOpt(int fd, int level, int name, const void* value, socklen_t length) = 0;
  virtual int Bind(int fd, const sockaddr* address, socklen_t length) = 0;
  virtual int GetSockName(int fd, sockaddr* address, socklen_t* length) = 0;
  // Interface requests: SIOCGIFINDEX, SIOCGIFFLAGS, SIOCGIFMTU, SIOCGIFHWADDR and the
  // device-private requests, each on one struct ifreq.
  virtual int Ioctl(int fd, unsigned long request, ifreq* request_data) = 0;
  virtual ssize_t Send(int fd, const void* data, size_t length, int flags) = 0;
  virtual ssize_t RecvMsg(int fd, msghdr* message, int flags) = 0;
  // if_nametoindex(); 0 when there is no such interface.
  virtual unsigned IfNameToIndex(const char* name) = 0;
  // The names of if_nameindex(), in its order.
  virtual std::vector<std::string> InterfaceNames() = 0;
};

// The kernel's calls.
OsCalls& LinuxOsCalls();

// The calls new buses and link queries use. The kernel's unless a test or an example on
// a machine without CAN selected another implementation (the virtual CAN network). A bus
// keeps the implementation that was current when it was made.
OsCalls& CurrentOsCalls();
// Selects the implementation; null selects the kernel's again. The object must outlive
// every bus made while it is selected.
void SelectOsCalls(OsCalls* calls);

}  // namespace kyvo::vireon::platform::can
