#pragma once
// A raw TCP client on the loopback address for the diagnostics server's tests: it writes
// exactly the bytes it is given and reads replies with a deadline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace kyvo::test {

class LoopbackClient {
 public:
  explicit LoopbackClient(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
    // Each write leaves as its own segment, so a split request reaches the server in parts.
    const int one = 1;
    if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~LoopbackClient() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool Connected() const { return fd_ >= 0; }

  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The default wait for what the server sends: far beyond what a loaded machine takes, so that
  // only a reply (or a close) that never comes runs into it.
  static constexpr int kFarMs = 30000;

  // One whole reply (head and a body of its Content-Length), or "" when none came in time.
  std::string ReadReply(int timeoutMs = kFarMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t headEnd = buffer_.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const size_t at = buffer_.find("Content-Length: ");
        const size_t length = at < headEnd ? std::strtoul(buffer_.c_str() + at + 16, nullptr, 10) : 0;
        if (buffer_.size() >= headEnd + 4 + length) {
          std::string reply = buffer_.substr(0, headEnd + 4 + length);
          buffer_.erase(0, reply.size());
          return reply;
        }
      }
      if (!Receive(deadline)) return {};
    }
  }

  // A reply's head alone (up to its blank line), or "" when none came in time: the answer to
  // a HEAD request has no body after it.
  std::string ReadHead(int timeoutMs = kFarMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t headEnd = buffer_.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::string head = buffer_.substr(0, headEnd + 4);
        buffer_.erase(0, head.size());
        return head;
      }
      if (!Receive(deadline)) return {};
    }
  }

  // True when the server closed the connection (or reset it) before the deadline; bytes
  // that arrive first are kept. A time-out of 0 looks once without waiting.
  bool ClosedByServer(int timeoutMs = kFarMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Receive(deadline)) {
    }
    return closed_;
  }

  // Bytes received but not taken as a reply.
  const std::string& Unread() const { return buffer_; }

  // Resets the connection instead of closing it in order: the server's next send fails.
  void Abort() {
    const linger reset{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd_);
    fd_ = -1;
  }

 private:
  bool Receive(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0 || closed_) return false;
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[8192];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool closed_ = false;
  std::string buffer_;
};

}  // namespace kyvo::test
