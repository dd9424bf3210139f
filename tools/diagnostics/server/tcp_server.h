#pragma once
// Transport of the diagnostics server: an IPv4 TCP listener that gives every accepted
// connection a thread of its own, hands the bytes a connection receives to the request
// handler and writes each answer back as an HTTP/1.1 reply on the same connection, which
// stays open for further requests unless the request or its answer ends it.
//
// Every thread the server starts is joined by Close (or Stop, or the destructor), so no
// thread outlives the server. A client socket is closed only by its own thread; closing
// the server shuts the sockets down, which wakes their threads. A derived class calls Stop
// in its own destructor, so no connection runs its handler on a half-destroyed object.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "diagnostics/server/http_request.h"
#include "platform/export.h"

namespace kyvo::vireon::networking {

class KYVO_EXPORT TCPServer {
 public:
  // Where the listener binds. The desktop tool reaches the server over the robot's network,
  // so the server binds every address; tests and benchmarks bind the loopback address.
  enum class BindAddress { Any, Loopback };

  // A connection idle this long is closed.
  static constexpr int kDefaultIdleTimeoutMs = 5000;
  // A request head (request line and header lines) must be whole this long after its first
  // byte, however steadily its bytes trickle in; else the connection is closed.
  static constexpr int kDefaultHeadTimeoutMs = 5000;
  // A request's body (a POST's payload) must come at this average rate at least: the whole
  // request is due the head's time plus its announced size at this rate after its first byte
  // (a 16 MiB upload may take 17 minutes), however steadily its bytes trickle in; else the
  // connection is closed. A body behind this pace may also give its slot to a newcomer.
  static constexpr uint64_t kMinPayloadBytesPerSecond = 16 * 1024;
  // Connections served at once. One beyond takes the place of the connection that has waited
  // longest for an unfinished request head (or for its first request), or whose body has
  // fallen furthest behind its pace; when there is none, of the kept-alive connection that has
  // waited longest between two requests. A connection with a request under way that keeps to
  // its deadlines is never displaced: when every connection has one, the newcomer is closed as
  // soon as it is accepted.
  static constexpr int kDefaultMaxClients = 32;

  TCPServer() = default;
  virtual ~TCPServer();
  TCPServer(const TCPServer&) = delete;
  TCPServer& operator=(const TCPServer&) = delete;

  // Opens the listening socket and starts the listener thread; an open one is closed first.
  // 0 on success; -1 socket creation, -2 SO_REUSEADDR, -3 bind, -4 listen failed. Only the
  // low 16 bits of the port are used; port 0 picks a free port (see BoundPort).
  int32_t Listen(int32_t port, BindAddress where = BindAddress::Any);
  // Closes the listening socket and every client connection and joins their threads. The
  // server can listen again afterwards.
  void Close();
  // Close for good: a server stopped once never serves again.
  void Stop();

  // The port the listening socket is bound to; -1 while closed.
  int BoundPort() const { return boundPort_.load(std::memory_order_acquire); }
  // Connections whose threads have not ended yet.
  size_t ClientCount() const;
  void SetIdleTimeoutMs(int ms) { idleTimeoutMs_.store(ms, std::memory_order_relaxed); }
  void SetHeadTimeoutMs(int ms) { headTimeoutMs_.store(ms, std::memory_order_relaxed); }
  void SetMaxClients(int count) { maxClients_.store(count, std::memory_order_relaxed); }

  // Handles the next request of a connection. `chunk` holds newly received bytes (null
  // and 0 when the connection asks again for requests already buffered). The handler
  // writes the reply body into `reply` and sets `sendReply` when a request was answered;
  // it leaves `sendReply` false when it waits for more bytes. Called on the connection's
  // thread; several connections call it at once.
  virtual void HandleRequest(const char* chunk, uint32_t length, std::iostream& reply, bool& sendReply,
                             diagnostics::HttpRequestState& state) = 0;

  // The complete HTTP reply for a body: status 200, whether the connection stays open, JSON
  // content, exact length. The answer to a HEAD request has the same head and no body.
  static std::string BuildReply(const std::string& body, bool keepAlive = true, bool withBody = true);

 protected:
  bool IsClosing() const { return closing_.load(std::memory_order_acquire); }

 private:
  struct Client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
    // Steady-clock time since which the connection waits on an unfinished request: its head's
    // first byte, the connection's start before its first request, or the moment its body fell
    // behind its pace (in the future while it keeps up); -1 while it is served, or once it has
    // been served and is idle between requests.
    std::atomic<int64_t> waitingSinceMs{-1};
    // Steady-clock time since which a connection that has been answered waits for its next
    // request with nothing of it received; -1 while a request is under way or none was served.
    std::atomic<int64_t> idleSinceMs{-1};
    bool evicted = false;  // guarded by portMutex_
  };

  void CloseLocked();
  void ListenerThread(int listenFd);
  void ClientThread(Client* client);
  // Serves the bytes of one read; false when the connection is to be closed. `answered` is
  // set when at least one request got its reply.
  bool ServeChunk(int fd, const char* chunk, uint32_t length, diagnostics::HttpRequestState& state, bool& answered);
  // Connections that count against the cap: running and not pushed out.
  size_t ServedClientCount() const;
  // Closes the connection that has waited longest on an unfinished request or, when none does,
  // the kept-alive one idle longest between requests; false when every one has a request under
  // way that keeps to its deadlines.
  bool EvictLongestWaiting();
  // When the unfinished request that began at `startMs` is due: its head, or its head and body.
  int64_t RequestDueMs(const diagnostics::HttpRequestState& state, int64_t startMs) const;
  // When a body, at the bytes it has brought so far, falls behind its pace.
  int64_t PayloadPaceDueMs(const diagnostics::HttpRequestState& state, int64_t startMs) const;
  void AddPort(int fd);
  void RemovePort(int fd);
  void FreeAllPorts();
  void ReapFinishedClients();

  std::mutex lifecycleMutex_;  // serialises Listen and Close
  int listenFd_ = -1;          // guarded by lifecycleMutex_
  std::thread listener_;       // guarded by lifecycleMutex_
  std::atomic<bool> listening_{false};
  std::atomic<int> boundPort_{-1};
  std::atomic<bool> closing_{false};
  std::atomic<int> idleTimeoutMs_{kDefaultIdleTimeoutMs};
  std::atomic<int> headTimeoutMs_{kDefaultHeadTimeoutMs};
  std::atomic<int> maxClients_{kDefaultMaxClients};

  mutable std::recursive_mutex portMutex_;
  std::set<int> ports_;  // client sockets not shut down by the server yet
  std::list<std::unique_ptr<Client>> clients_;
};

}  // namespace kyvo::vireon::networking
