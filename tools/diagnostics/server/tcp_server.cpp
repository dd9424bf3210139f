#include "diagnostics/server/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>

#include "platform/text_log.h"
#include "platform/threading/thread_name.h"

namespace kyvo::vireon::networking {

namespace {

constexpr int kBacklog = 5;
constexpr size_t kReceiveBuffer = 4096;
// A peer that stops reading cannot hold its thread in a send for longer than this.
constexpr int kSendTimeoutS = 5;
// Pause after an accept failure that may pass (descriptors or memory exhausted).
constexpr int kAcceptBackoffMs = 10;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Log(int level, const char* tag, const std::string& text) {
  std::stringstream message;
  message << text;
  platform::LogText(level, tag, message);
}

bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a peer that closed early must not end the process with SIGPIPE.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool IsTlsClientHello(const char* chunk, size_t length) {
  return length >= 6 && static_cast<unsigned char>(chunk[0]) == 0x16 && chunk[5] == 0x01;
}

}  // namespace

TCPServer::~TCPServer() {
  Stop();
  // Stop joined every connection's thread but that of a connection whose handler destroys its
  // own server: a thread cannot join itself.
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  for (auto& client : clients_) {
    if (client->thread.joinable()) client->thread.detach();
  }
}

std::string TCPServer::BuildReply(const std::string& body, bool keepAlive, bool withBody) {
  std::string reply;
  reply.reserve(body.size() + 160);
  reply += "HTTP/1.1 200 OK\r\n";
  reply += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  reply += "Content-Type: application/json\r\n";
  reply += "Content-Length: ";
  reply += std::to_string(body.size());
  reply += "\r\n";
  reply += "Cache-Control: no-cache, no-store\r\n";
  reply += "\r\n";
  if (withBody) reply += body;
  return reply;
}

int32_t TCPServer::Listen(int32_t port, BindAddress where) {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  // Closing also ends every connection of the previous listener.
  if (listenFd_ >= 0) CloseLocked();
  auto fail = [](int fd, int32_t result) {
    if (fd >= 0) close(fd);
    platform::LogPrintf(8, "tcp", "Setup failed with error: %d", result);
    return result;
  };
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(-1, -1);
  const int one = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail(fd, -2);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(where == BindAddress::Loopback ? INADDR_LOOPBACK : INADDR_ANY);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(fd, -3);
  if (listen(fd, kBacklog) != 0) return fail(fd, -4);
  sockaddr_in bound{};
  socklen_t boundLength = sizeof bound;
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  listenFd_ = fd;
  boundPort_.store(ntohs(bound.sin_port), std::memory_order_release);
  listening_.store(true, std::memory_order_release);
  listener_ = std::thread(&TCPServer::ListenerThread, this, fd);
  return 0;
}

void TCPServer::Close() {
  std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
  CloseLocked();
}

void TCPServer::CloseLocked() {
  Log(8, "tcp", "close()");
  listening_.store(false, std::memory_order_release);
  if (listenFd_ >= 0) {
    // Wakes the listener from accept; the socket is closed once the listener has ended.
    shutdown(listenFd_, SHUT_RDWR);
    if (listener_.joinable()) listener_.join();
    close(listenFd_);
    listenFd_ = -1;
    boundPort_.store(-1, std::memory_order_release);
  }
  if (IsClosing()) LetAnswersOut();
  FreeAllPorts();
  std::list<std::unique_ptr<Client>> ending;
  {
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    ending.swap(clients_);
  }
  for (auto it = ending.begin(); it != ending.end();) {
    if ((*it)->thread.get_id() == std::this_thread::get_id()) {
      // A connection's own thread closing the server: it is joined later.
      std::lock_guard<std::recursive_mutex> lock(portMutex_);
      clients_.splice(clients_.end(), ending, it++);
      continue;
    }
    if ((*it)->thread.joinable()) (*it)->thread.join();
    ++it;
  }
}

void TCPServer::Stop() {
  closing_.store(true, std::memory_order_release);
  Close();
}

void TCPServer::LetAnswersOut() {
  {
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    // The reading side alone: a thread waiting for a request wakes and ends; one whose request is
    // under way still sends its answer.
    for (const int fd : ports_) shutdown(fd, SHUT_RD);
  }
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    bool waiting = false;
    {
      std::lock_guard<std::recursive_mutex> lock(portMutex_);
      const int64_t now = SteadyMs();
      for (const auto& client : clients_) {
        if (client->done.load(std::memory_order_acquire) || client->thread.get_id() == self) continue;
        const int64_t since = client->sendingSinceMs.load(std::memory_order_acquire);
        if (since >= 0 && now - since >= kStopSendGraceMs) {
          // Its peer does not read the answer: the send is cut, and the thread ends. A descriptor
          // its thread has already taken out of the registry is closed or about to be.
          if (ports_.erase(client->fd) != 0) shutdown(client->fd, SHUT_RDWR);
          continue;
        }
        waiting = true;
      }
    }
    if (!waiting) return;
    // Stop is the server's end: a short poll costs nothing worth a wake-up scheme.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

size_t TCPServer::ClientCount() const {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  size_t count = 0;
  for (const auto& client : clients_) count += client->done.load(std::memory_order_acquire) ? 0 : 1;
  return count;
}

size_t TCPServer::ServedClientCount() const {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  size_t count = 0;
  for (const auto& client : clients_) {
    if (!client->evicted && !client->ended && !client->done.load(std::memory_order_acquire)) ++count;
  }
  return count;
}

bool TCPServer::EvictForNewcomer() {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  const int64_t now = SteadyMs();
  const int64_t headTimeout = headTimeoutMs_.load(std::memory_order_relaxed);
  // The candidates of each rank, each the one that has waited longest in it: a connection that
  // broke its bounds; the kept-alive one idle longest, which loses only an open connection that
  // its client opens anew; one that has sent nothing since it was opened; last, the unfinished
  // head that began first, so that heads trickling into every slot cannot keep newcomers out.
  struct Pick {
    Client* client = nullptr;
    int64_t since = 0;
    void Consider(Client* candidate, int64_t ms) {
      if (client == nullptr || ms < since) {
        client = candidate;
        since = ms;
      }
    }
  };
  Pick broken, idle, fresh, head;
  for (const auto& client : clients_) {
    // An ending connection's descriptor may be closed and its number dealt anew: not asked.
    if (client->evicted || client->ended || client->done.load(std::memory_order_acquire)) continue;
    // What the peer has sent that the connection's thread has not read yet. Asked before the
    // activity is read: bytes the thread takes in between were taken after it marked itself busy,
    // so a request that has reached the socket is always seen, waiting there or under way.
    int queued = 0;
    if (ioctl(client->fd, FIONREAD, &queued) != 0 || queued < 0) queued = 0;
    const int64_t word = client->activity.load(std::memory_order_seq_cst);
    const auto what = static_cast<Activity>(word & ((int64_t{1} << kActivityBits) - 1));
    const int64_t ms = word >> kActivityBits;
    switch (what) {
      case Activity::Busy:
        break;
      case Activity::Fresh:
      case Activity::Idle:
        // Bytes of a request have come: a head under way, begun just now as far as is known.
        if (queued > 0) {
          head.Consider(client.get(), now);
        } else {
          (what == Activity::Idle ? idle : fresh).Consider(client.get(), ms);
        }
        break;
      case Activity::Head:
        if (ms + headTimeout <= now) {
          broken.Consider(client.get(), ms + headTimeout);
        } else {
          head.Consider(client.get(), ms);
        }
        break;
      case Activity::Payload: {
        // Bytes waiting in the socket count towards the pace as those already read.
        const int64_t due = ms + static_cast<int64_t>(static_cast<uint64_t>(queued) * 1000 / kMinPayloadBytesPerSecond);
        if (due <= now) broken.Consider(client.get(), due);
        break;
      }
    }
  }
  const char* why = "Closed the connection that broke the bounds of its request";
  Client* victim = broken.client;
  if (victim == nullptr && idle.client != nullptr) {
    victim = idle.client;
    why = "Closed the kept-alive connection idle longest between requests";
  }
  if (victim == nullptr && fresh.client != nullptr) {
    victim = fresh.client;
    why = "Closed the connection that sent nothing longest since it was opened";
  }
  if (victim == nullptr && head.client != nullptr) {
    victim = head.client;
    why = "Closed the connection whose unfinished request head began first";
  }
  if (victim == nullptr) return false;
  victim->evicted = true;
  Log(8, "tcp", why);
  // Only shut down: its thread wakes, ends and closes the descriptor. A descriptor that thread
  // has already taken out of the registry is closed or about to be, and is left alone.
  if (ports_.erase(victim->fd) != 0) shutdown(victim->fd, SHUT_RDWR);
  return true;
}

void TCPServer::ReapFinishedClients() {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if ((*it)->done.load(std::memory_order_acquire)) {
      if ((*it)->thread.joinable()) (*it)->thread.join();
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void TCPServer::ListenerThread(int listenFd) {
  threading::SetCurrentThreadName("KYVO:DiagListen");
  Log(8, "tcp", "Started listener");
  while (!IsClosing() && listening_.load(std::memory_order_acquire)) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (IsClosing() || !listening_.load(std::memory_order_acquire)) break;
      // Anything else passes (an aborted connection, a signal, descriptors or memory
      // running out): the listener stays, so the server never turns deaf while it runs.
      if (errno != EINTR && errno != ECONNABORTED) {
        pollfd wait{listenFd, 0, 0};
        poll(&wait, 1, kAcceptBackoffMs);
      }
      continue;
    }
    if (IsClosing() || !listening_.load(std::memory_order_acquire)) {
      close(fd);
      break;
    }
    ReapFinishedClients();
    // Slow or idle clients cannot keep everyone out: a new connection takes the place of one
    // that broke its bounds, is idle, or else of the unfinished head that began first.
    if (ServedClientCount() >= static_cast<size_t>(maxClients_.load(std::memory_order_relaxed)) &&
        !EvictForNewcomer()) {
      Log(8, "tcp", "Refused connection: too many clients");
      close(fd);
      continue;
    }
    const timeval sendTimeout{kSendTimeoutS, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    AddPort(fd);
    auto client = std::make_unique<Client>();
    client->fd = fd;
    // Judged from its accept on, before its thread has run: while it has sent nothing, a newcomer
    // right behind it may take its place when no idle connection can give way.
    client->Set(Activity::Fresh, SteadyMs());
    Client* raw = client.get();
    clients_.push_back(std::move(client));
    raw->thread = std::thread(&TCPServer::ClientThread, this, raw);
  }
  Log(8, "tcp", "Closed listener");
}

void TCPServer::ClientThread(Client* client) {
  threading::SetCurrentThreadName("KYVO:DiagClient");
  const int fd = client->fd;
  if (!IsClosing()) {
    diagnostics::HttpRequestState state;
    char buffer[kReceiveBuffer];
    const int64_t connectedMs = client->activity.load(std::memory_order_seq_cst) >> kActivityBits;
    bool servedOnce = false;
    int64_t requestStartMs = -1;  // first byte of the unfinished request (head and body), or -1
    for (;;) {
      if (IsClosing()) break;
      // A request's deadline runs from its first byte: bytes that trickle in do not extend it.
      int timeoutMs = idleTimeoutMs_.load(std::memory_order_relaxed);
      if (requestStartMs >= 0) {
        const int64_t left = RequestDueMs(state, requestStartMs) - SteadyMs();
        if (left <= 0) break;
        timeoutMs = static_cast<int>(std::min<int64_t>(timeoutMs, left));
      }
      pollfd readable{fd, POLLIN, 0};
      const int ready = poll(&readable, 1, timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;  // silence for the idle time-out, the head's deadline passed, or an error
      // A stopping server takes no new request: bytes that came with its stop are not read.
      if (IsClosing()) break;
      // Busy before the bytes leave the socket: the listener, which asks the socket before it
      // reads the activity, never finds a request that has come neither waiting nor under way.
      const int64_t before = client->activity.exchange(Client::Word(Activity::Busy, 0), std::memory_order_seq_cst);
      const ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
      if (n < 0 && errno == EINTR) {
        client->activity.store(before, std::memory_order_seq_cst);  // nothing taken
        continue;
      }
      if (n <= 0) break;  // the peer closed, or the server shut the socket down
      buffer[n] = '\0';
      if (state.AtRequestStart() && (buffer[0] == '\0' || IsTlsClientHello(buffer, static_cast<size_t>(n)))) {
        break;  // not this protocol; encrypted connections are refused by closing them
      }
      bool answered = false;
      if (!ServeChunk(*client, buffer, static_cast<uint32_t>(n), state, answered)) break;
      servedOnce = servedOnce || answered;
      if (state.AtRequestStart()) {
        requestStartMs = -1;
      } else if (requestStartMs < 0 || answered) {
        requestStartMs = SteadyMs();
      }
      if (requestStartMs >= 0 && state.InPayload()) {
        client->Set(Activity::Payload, PayloadPaceDueMs(state, requestStartMs));
      } else if (requestStartMs >= 0) {
        client->Set(Activity::Head, requestStartMs);
      } else if (servedOnce) {
        client->Set(Activity::Idle, SteadyMs());
      } else {
        client->Set(Activity::Fresh, connectedMs);
      }
    }
  }
  {
    // Out of the running for eviction before the descriptor is closed: once closed, its number
    // can be dealt to a new connection, which an eviction by this client's old number would cut.
    std::lock_guard<std::recursive_mutex> lock(portMutex_);
    client->ended = true;
  }
  RemovePort(fd);
  close(fd);
  client->done.store(true, std::memory_order_release);
}

bool TCPServer::ServeChunk(Client& client, const char* chunk, uint32_t length, diagnostics::HttpRequestState& state,
                           bool& answered) {
  for (;;) {
    std::stringstream body;
    bool sendReply = false;
    try {
      HandleRequest(chunk, length, body, sendReply, state);
    } catch (...) {
      return true;  // no reply for these bytes; the connection goes on
    }
    // Requests already buffered are taken without new bytes.
    chunk = nullptr;
    length = 0;
    if (!sendReply) return true;
    answered = true;
    // The answer says what follows it: a connection that ends after it says "close".
    const bool closing = state.closeConnection || IsClosing();
    const std::string reply = BuildReply(body.str(), !closing, !state.headRequest);
    client.sendingSinceMs.store(SteadyMs(), std::memory_order_release);
    const bool sent = SendAll(client.fd, reply);
    client.sendingSinceMs.store(-1, std::memory_order_release);
    if (!sent || closing) return false;
  }
}

int64_t TCPServer::RequestDueMs(const diagnostics::HttpRequestState& state, int64_t startMs) const {
  const int64_t headDue = startMs + headTimeoutMs_.load(std::memory_order_relaxed);
  if (!state.InPayload()) return headDue;
  return headDue + static_cast<int64_t>(state.PayloadAnnounced() * 1000 / kMinPayloadBytesPerSecond);
}

int64_t TCPServer::PayloadPaceDueMs(const diagnostics::HttpRequestState& state, int64_t startMs) const {
  return startMs + headTimeoutMs_.load(std::memory_order_relaxed) +
         static_cast<int64_t>(state.PayloadArrived() * 1000 / kMinPayloadBytesPerSecond);
}

void TCPServer::AddPort(int fd) {
  Log(8, "port", "Added port " + std::to_string(fd));
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  ports_.insert(fd);
}

void TCPServer::RemovePort(int fd) {
  Log(8, "port", "Removed port " + std::to_string(fd));
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  if (ports_.erase(fd) != 0) shutdown(fd, SHUT_RDWR);
}

void TCPServer::FreeAllPorts() {
  std::lock_guard<std::recursive_mutex> lock(portMutex_);
  while (!ports_.empty()) {
    const int fd = *ports_.begin();
    Log(8, "port", "FreeAll port " + std::to_string(fd));
    // Only shut down: the connection's thread still owns the descriptor and closes it.
    shutdown(fd, SHUT_RDWR);
    ports_.erase(ports_.begin());
  }
}

}  // namespace kyvo::vireon::networking
