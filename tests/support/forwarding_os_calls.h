#pragma once
// Operating-system calls that go to another implementation (the virtual CAN network, say), for
// tests that make one of them fail or come up short by overriding it.
#include <string>
#include <vector>

#include "platform/can/socketcan/os_calls.h"

namespace kyvo::test {

class ForwardingOsCalls : public kyvo::vireon::platform::can::OsCalls {
 public:
  explicit ForwardingOsCalls(OsCalls& inner) : inner_(inner) {}
  int Socket(int d, int t, int p) override { return inner_.Socket(d, t, p); }
  int Close(int fd) override { return inner_.Close(fd); }
  int SetSockOpt(int fd, int l, int n, const void* v, socklen_t s) override { return inner_.SetSockOpt(fd, l, n, v, s); }
  int Bind(int fd, const sockaddr* a, socklen_t s) override { return inner_.Bind(fd, a, s); }
  int GetSockName(int fd, sockaddr* a, socklen_t* s) override { return inner_.GetSockName(fd, a, s); }
  int Ioctl(int fd, unsigned long r, ifreq* q) override { return inner_.Ioctl(fd, r, q); }
  ssize_t Send(int fd, const void* d, size_t n, int f) override { return inner_.Send(fd, d, n, f); }
  ssize_t RecvMsg(int fd, msghdr* m, int f) override { return inner_.RecvMsg(fd, m, f); }
  unsigned IfNameToIndex(const char* n) override { return inner_.IfNameToIndex(n); }
  std::vector<std::string> InterfaceNames() override { return inner_.InterfaceNames(); }

 private:
  OsCalls& inner_;
};

}  // namespace kyvo::test
