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
//
// Stop ends the connections in order: the server takes no new connection and no new request,
// a connection waiting for its next request ends at once, and one whose request is under way
// answers it (saying "close") and ends, unless its peer stops reading that answer for
// kStopSendGraceMs. A handler that waits on a device must give up when the server stops (the
// diagnostics server signals its stop event first), so that Stop returns promptly.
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
  // Connections served at once. One beyond takes the place of a connection that has broken its
  // bounds (a body fallen behind its pace, a head past its deadline); else of the kept-alive
  // connection that has waited longest since its last answer with nothing of a next request
  // sent; else of the connection that has sent nothing since it was opened, oldest first; else
  // of the one whose unfinished head began first. Bytes that have reached a connection's socket
  // count as sent before its thread reads them. A connection whose request is being read or
  // answered, or whose body keeps its pace, is never displaced: when every connection is one of
  // those, the newcomer is closed as soon as it is accepted.
  static constexpr int kDefaultMaxClients = 32;
  // How long Stop lets a connection send the answer of a request that was under way before it
  // cuts it: only a peer that does not read holds a send this long.
  static constexpr int kStopSendGraceMs = 250;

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
  // Close for good: a server stopped once never serves again. A request under way is answered
  // first (see above); every connection's thread is joined before Stop returns, except that of
  // a connection that calls Stop from its own handler.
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
  // What a connection is doing, as the listener judges it when a newcomer needs a slot.
  enum class Activity : int64_t {
    Busy,     // reading or answering a request
    Fresh,    // nothing read since the connection was opened; time: its accept
    Idle,     // answered, nothing of a next request read; time: its last answer
    Head,     // an unfinished request head; time: its first byte
    Payload,  // an unfinished body; time: when it falls behind its pace at the bytes read so far
  };
  static constexpr int kActivityBits = 3;

  struct Client {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
    // The activity and its steady-clock time in one word, so the listener never sees the one of
    // a moment with the time of another.
    std::atomic<int64_t> activity{0};
    // When its thread began to send an answer (steady-clock milliseconds), or -1 while it does
    // not send: Stop cuts a send that a peer holds up.
    std::atomic<int64_t> sendingSinceMs{-1};
    bool evicted = false;  // guarded by portMutex_
    // Its thread is ending: its descriptor is about to be closed, and its number may be dealt to
    // a new connection. Set before the descriptor is closed.
    bool ended = false;  // guarded by portMutex_

    static int64_t Word(Activity what, int64_t ms) { return (ms << kActivityBits) | static_cast<int64_t>(what); }
    void Set(Activity what, int64_t ms) { activity.store(Word(what, ms), std::memory_order_seq_cst); }
  };

  void CloseLocked();
  // Stop's part between closing the listener and cutting every connection: ends the reading side
  // of each connection and waits until each thread has ended, or holds a send up past the grace.
  void LetAnswersOut();
  void ListenerThread(int listenFd);
  void ClientThread(Client* client);
  // Serves the bytes of one read; false when the connection is to be closed. `answered` is
  // set when at least one request got its reply.
  bool ServeChunk(Client& client, const char* chunk, uint32_t length, diagnostics::HttpRequestState& state,
                  bool& answered);
  // Connections that count against the cap: running, not ending and not pushed out.
  size_t ServedClientCount() const;
  // Closes one connection to make room for a newcomer, in the order kDefaultMaxClients gives;
  // false when every one is being served or has a body under way that keeps its pace.
  bool EvictForNewcomer();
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
