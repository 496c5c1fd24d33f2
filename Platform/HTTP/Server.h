#pragma once
// An HTTP/1.1 listener on one io_context: keep-alive, pipelined requests answered in order,
// guards and body limits checked before a body is read, handlers cancelled when their client goes
// away, streamed responses, and a graceful stop. All calls are made on the io_context's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/HTTP/RequestParser.h"
#include "Platform/HTTP/Router.h"

namespace boost::asio {
class io_context;
}

namespace velmo::HTTP {

struct ServerSettings {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port chosen by the system
  int backlog = 256;
  bool reuseAddress = true;
  // A request over these limits is answered 431 (414 for the target) and its connection closed.
  HeaderLimits limits;
  // Limits for listeners open to the network; none of them is set by default.
  // How long a connection may wait for the first byte of a request, the first one included.
  std::optional<std::chrono::milliseconds> idleTimeout;
  // How long a request may take from its first byte to the end of its body.
  std::optional<std::chrono::milliseconds> readTimeout;
  // How long a request head may take to arrive whole, counted from the connection or from the
  // end of the previous response. A request whose head is in (a handler that waits, a stream)
  // is never cut by it.
  std::optional<std::chrono::milliseconds> headTimeout;
  // At this number of connections, a new one takes the place of the connection that has awaited
  // its request the longest (idle, still sending its head, or lingering); when every connection
  // is inside a request, the new one is closed as soon as it is accepted.
  std::optional<std::size_t> maxConnections;
  // A connection answered before its request body was read takes what the client still sends,
  // and throws it away, for up to this long before it closes, so the client sees the answer
  // rather than a reset.
  std::chrono::milliseconds lingerTime{2000};
};

struct ServerCore;

class Server {
 public:
  Server(boost::asio::io_context& io, ServerSettings settings, Router router);
  ~Server();  // cuts whatever is still open
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts accepting; returns the bound port. Throws boost::system::system_error
  // when the address is unusable or cannot be bound; its code().message() says why (for instance
  // "Address already in use").
  std::uint16_t start();
  // Graceful stop: accepts nothing more and closes idle connections (and those still sending a
  // request head). A request whose head has arrived gets its response, with "Connection: close",
  // and a streamed response ends after what it has queued; then those connections close too.
  void stop();
  // stop(), and every handler and stream still running is cancelled as if its client went away;
  // every connection closes.
  void cut();
  std::size_t connectionCount() const;
  // Completes once no connection is open (at once when none is), or when its wait is cancelled.
  // After stop() no connection comes, so it then marks the end of the graceful stop.
  boost::asio::awaitable<void> drained();

 private:
  std::shared_ptr<ServerCore> core_;
};

}  // namespace velmo::HTTP
