#include "Platform/HTTP/Server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <list>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::HTTP {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;
using boost::system::error_code;

namespace {

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
// What a connection reads ahead (pipelined requests) while a handler or a stream runs; past it,
// the client waits for us, and a close is noticed once the current response is done.
constexpr std::size_t maxReadAhead = 256 * 1024;
constexpr std::size_t maxReadAtOnce = 64 * 1024;

awaitable<bool> isCancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

bool isFramingField(std::string_view name) {
  return equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Transfer-Encoding") ||
         equalsIgnoringCase(name, "Connection");
}

// A field that would break the head (line breaks, NUL) is never written.
bool isWritable(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

Response failedHeadResponse(RequestParser::Failure failure) {
  switch (failure) {
    case RequestParser::Failure::targetTooLong: return Response(414);
    case RequestParser::Failure::headersTooLarge: return Response(431);
    default: return Response(400);
  }
}

awaitable<Response> callHandler(const Handler& handler, const Request& request) {
  try {
    co_return co_await handler(request);
  } catch (...) {
    co_return Response(500);
  }
}

}  // namespace

class Connection;

struct ServerCore {
  ServerCore(asio::io_context& io, ServerSettings settings, Router router)
      : io(io), settings(std::move(settings)), router(std::move(router)), acceptor(io) {}

  asio::io_context& io;
  const ServerSettings settings;
  const Router router;
  tcp::acceptor acceptor;
  std::list<Connection*> connections;
  bool stopping = false;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ServerCore> core, tcp::socket socket)
      : core_(std::move(core)),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor(), asio::steady_timer::time_point::max()),
        parser_(core_->settings.limits) {
    registration_ = core_->connections.insert(core_->connections.end(), this);
    error_code ignored;
    socket_.non_blocking(true, ignored);
    socket_.set_option(tcp::no_delay(true), ignored);
  }

  ~Connection() { unregister(); }

  static awaitable<void> serve(std::shared_ptr<Connection> self) {
    // No co_await inside conditions: GCC 12 miscompiles some of them.
    while (!self->core_->stopping) {
      const bool goOn = co_await self->serveOne();
      if (!goOn) break;
    }
    self->close();
    self->unregister();
  }

  // Graceful stop: a connection between requests, or still receiving a head, closes now.
  void stop() {
    if (phase_ == Phase::waiting || phase_ == Phase::lingering) closeSocket();
  }

  void closeSocket() {
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  enum class Phase { waiting, body, busy, lingering };
  using Stop = RequestParser::Stop;

  const ServerSettings& settings() const { return core_->settings; }

  void unregister() {
    if (registered_) {
      core_->connections.erase(registration_);
      registered_ = false;
    }
  }

  void close() {
    closed_ = true;
    deadline_.cancel();
    closeSocket();
  }

  // Reads what the socket has, up to `maxBytes`, onto the end of `in_`. Waits for readiness
  // first, so an idle or waiting connection holds no read buffer. False once the connection
  // has ended (closed by the client, reset, timed out or cut).
  awaitable<bool> readSome(std::size_t maxBytes) {
    auto [waitError] = co_await socket_.async_wait(tcp::socket::wait_read, tuple);
    if (waitError) co_return false;
    error_code error;
    const std::size_t available = socket_.available(error);
    if (error) co_return false;
    const std::size_t wanted = std::clamp<std::size_t>(available, 1, std::max<std::size_t>(maxBytes, 1));
    const std::size_t old = in_.size();
    in_.resize(old + wanted);
    const std::size_t read = socket_.read_some(asio::buffer(in_.data() + old, wanted), error);
    in_.resize(old + read);
    co_return !error || error == asio::error::would_block;
  }

  // Parses buffered bytes, reading more as needed, until the parser stops at a head, a whole
  // request or a failure. None when the connection ended first.
  awaitable<std::optional<Stop>> parseMore() {
    while (true) {
      if (!in_.empty()) {
        const auto [stop, consumed] = parser_.parse(in_);
        in_.erase(0, consumed);
        if (!requestStarted_ && (parser_.inRequest() || stop != Stop::needMore)) {
          requestStarted_ = true;
          setDeadline(settings().readTimeout);
        }
        if (stop != Stop::needMore) co_return stop;
      }
      const bool more = co_await readSome(maxReadAtOnce);
      if (!more) co_return std::nullopt;
    }
  }

  // One request and its response. False when the connection is to close.
  awaitable<bool> serveOne() {
    phase_ = Phase::waiting;
    requestStarted_ = false;
    setDeadline(settings().idleTimeout);
    std::optional<Stop> stop = co_await parseMore();
    if (!stop) co_return false;
    if (*stop == Stop::failed) {
      phase_ = Phase::busy;
      setDeadline(std::nullopt);
      const bool written = co_await write(failedHeadResponse(parser_.failure()), {.close = true});
      if (written) co_await linger();
      co_return false;
    }

    Request& request = parser_.request();
    bool bodyUnread = *stop == Stop::head;
    std::optional<Response> answer = core_->router.guard(request);
    const Handler* handler = &core_->router.fallback();
    if (!answer) {
      if (auto match = core_->router.match(request.method, request.path)) {
        request.parameters = std::move(match->parameters);
        handler = &match->route->handler;
        if (const auto& limit = match->route->body; limit && bodyUnread) {
          phase_ = Phase::body;
          const auto length = parser_.contentLength();
          if (length && *length > limit->maxBytes) {
            answer = limit->onFailure(request);
          } else {
            if (parser_.expectsContinue()) {
              const bool written = co_await writeBytes("HTTP/1.1 100 Continue\r\n\r\n");
              if (!written) co_return false;
            }
            parser_.readBody(limit->maxBytes);
            stop = co_await parseMore();
            if (!stop) co_return false;
            if (*stop == Stop::message) {
              bodyUnread = false;
            } else {
              answer = limit->onFailure(request);  // longer than the limit, or not readable
            }
          }
        }
      }
    }
    phase_ = Phase::busy;
    setDeadline(std::nullopt);
    if (in_.empty()) std::string().swap(in_);  // a waiting handler holds no read buffer

    Response response;
    if (answer) {
      response = std::move(*answer);
    } else {
      auto [stayed, result] = co_await whileConnected(callHandler(*handler, request));
      if (!stayed) {
        if (result.stream) result.stream->terminate();
        co_return false;
      }
      response = std::move(result);
    }

    const bool chunked = request.versionMajor > 1 || request.versionMinor >= 1;
    const bool close = bodyUnread || !parser_.keepAlive() || parser_.upgrade() || core_->stopping ||
                       (response.stream && !chunked);
    const Framing framing{.close = close,
                          .chunked = response.stream && chunked,
                          .keepAliveField = !close && request.versionMajor == 1 && request.versionMinor == 0};
    bool written = co_await write(response, framing);
    if (auto stream = response.stream) {
      if (written) {
        auto [stayed, finished] = co_await whileConnected(pump(*stream, chunked));
        written = stayed && finished;
      }
      stream->terminate();
    }
    if (!written) co_return false;
    if (close) {
      if (bodyUnread) co_await linger();
      co_return false;
    }
    parser_.next();
    co_return true;
  }

  // Runs `work` while watching the client. When the client goes away first (or the connection
  // is cut), `work` is cancelled and `first` is false.
  template <typename T>
  awaitable<std::pair<bool, T>> whileConnected(awaitable<T> work) {
    auto executor = co_await asio::this_coro::executor;
    auto [order, workError, result, watchError] =
        co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(work), asio::deferred),
                                                         asio::co_spawn(executor, watchClient(), asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    (void)watchError;
    co_return std::pair<bool, T>(order[0] == 0 && !workError, std::move(result));
  }

  // Ends when the client has gone (or when cancelled). Reads ahead what the client sends
  // meanwhile, so pipelined requests are kept for later.
  awaitable<void> watchClient() {
    while (in_.size() < maxReadAhead) {
      const bool more = co_await readSome(maxReadAhead - in_.size());
      if (!more) co_return;
      const bool cancelled = co_await isCancelled();
      if (cancelled) co_return;
    }
    asio::steady_timer forever(socket_.get_executor(), asio::steady_timer::time_point::max());
    co_await forever.async_wait(tuple);
  }

  // Writes the pieces of a streamed body as they are queued, until it is finished (true) or a
  // write fails or the pump is cancelled (false).
  awaitable<bool> pump(ResponseStream& stream, bool chunked) {
    asio::steady_timer wake(socket_.get_executor(), asio::steady_timer::time_point::max());
    stream.setWaker([&wake] { wake.cancel(); });
    struct ClearWaker {
      ResponseStream& stream;
      ~ClearWaker() { stream.setWaker(nullptr); }
    } clearWaker{stream};

    while (true) {
      std::deque<std::string> pieces = stream.takeQueued();
      if (!pieces.empty()) {
        std::vector<std::string> sizes;
        sizes.reserve(pieces.size());
        std::vector<asio::const_buffer> buffers;
        for (const std::string& piece : pieces) {
          if (chunked) {
            char hex[20];
            sizes.push_back(std::string(hex, std::snprintf(hex, sizeof hex, "%zx\r\n", piece.size())));
            buffers.push_back(asio::buffer(sizes.back()));
          }
          buffers.push_back(asio::buffer(piece));
          if (chunked) buffers.push_back(asio::buffer("\r\n", 2));
        }
        auto [error, written] = co_await asio::async_write(socket_, buffers, tuple);
        if (error) co_return false;
        continue;
      }
      if (stream.finishing()) {
        if (!chunked) co_return true;
        const bool written = co_await writeBytes("0\r\n\r\n");
        co_return written;
      }
      co_await wake.async_wait(tuple);
      const bool cancelled = co_await isCancelled();
      if (cancelled) co_return false;
    }
  }

  struct Framing {
    bool close = false;
    bool chunked = false;          // a streamed body in chunks; else one up to the close
    bool keepAliveField = false;  // an HTTP/1.0 client asked to keep the connection
  };

  awaitable<bool> write(const Response& response, Framing framing) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + ' ';
    head += response.reason.empty() ? reasonPhrase(response.status) : std::string_view(response.reason);
    head += "\r\n";
    for (const auto& [name, value] : response.headers.fields()) {
      if (isFramingField(name) || !isWritable(name) || !isWritable(value)) continue;
      head.append(name).append(": ").append(value).append("\r\n");
    }
    if (!response.stream) {
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    } else if (framing.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    }
    if (framing.close) {
      head += "Connection: close\r\n";
    } else if (framing.keepAliveField) {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head),
                                              asio::buffer(response.stream ? std::string_view{} : response.body)};
    auto [error, written] = co_await asio::async_write(socket_, buffers, tuple);
    co_return !error;
  }

  awaitable<bool> writeBytes(std::string_view bytes) {
    auto [error, written] = co_await asio::async_write(socket_, asio::buffer(bytes), tuple);
    co_return !error;
  }

  // Closing with unread request bytes would reset the connection, and the client could lose the
  // answer it was just sent; so the write side is shut first and what still comes is dropped.
  awaitable<void> linger() {
    if (core_->stopping) co_return;
    phase_ = Phase::lingering;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    setDeadline(settings().lingerTime);
    std::string().swap(in_);
    while (true) {
      const bool more = co_await readSome(maxReadAtOnce);
      if (!more) break;
      in_.clear();
    }
  }

  void setDeadline(std::optional<std::chrono::milliseconds> timeout) {
    if (!timeout) {
      if (watchdogRunning_) deadline_.expires_at(asio::steady_timer::time_point::max());
      return;
    }
    deadline_.expires_after(*timeout);
    if (!watchdogRunning_) {
      watchdogRunning_ = true;
      asio::co_spawn(socket_.get_executor(), watchdog(shared_from_this()), asio::detached);
    }
  }

  static awaitable<void> watchdog(std::shared_ptr<Connection> self) {
    while (!self->closed_) {
      co_await self->deadline_.async_wait(tuple);
      if (self->closed_) break;
      if (self->deadline_.expiry() <= asio::steady_timer::clock_type::now()) {
        self->closeSocket();
        break;
      }
    }
  }

  std::shared_ptr<ServerCore> core_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  RequestParser parser_;
  std::string in_;  // bytes read and not parsed yet
  Phase phase_ = Phase::waiting;
  bool requestStarted_ = false;
  bool watchdogRunning_ = false;
  bool closed_ = false;
  bool registered_ = true;
  std::list<Connection*>::iterator registration_;
};

namespace {

awaitable<void> acceptConnections(std::shared_ptr<ServerCore> core) {
  while (!core->stopping) {
    auto [error, socket] = co_await core->acceptor.async_accept(tuple);
    if (core->stopping || error == asio::error::operation_aborted) break;
    if (error) {
      // Out of descriptors and the like: wait a moment rather than spin.
      asio::steady_timer pause(core->io, std::chrono::milliseconds(50));
      co_await pause.async_wait(tuple);
      continue;
    }
    if (core->settings.maxConnections && core->connections.size() >= *core->settings.maxConnections) {
      error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto connection = std::make_shared<Connection>(core, std::move(socket));
    asio::co_spawn(core->io, Connection::serve(std::move(connection)), asio::detached);
  }
}

}  // namespace

Server::Server(asio::io_context& io, ServerSettings settings, Router router)
    : core_(std::make_shared<ServerCore>(io, std::move(settings), std::move(router))) {}

Server::~Server() { cut(); }

std::uint16_t Server::start() {
  const tcp::endpoint endpoint(asio::ip::make_address(core_->settings.address), core_->settings.port);
  tcp::acceptor& acceptor = core_->acceptor;
  acceptor.open(endpoint.protocol());
  if (core_->settings.reuseAddress) acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(core_->settings.backlog);
  asio::co_spawn(core_->io, acceptConnections(core_), asio::detached);
  return acceptor.local_endpoint().port();
}

void Server::stop() {
  core_->stopping = true;
  error_code ignored;
  core_->acceptor.close(ignored);
  for (Connection* connection : core_->connections) connection->stop();
}

void Server::cut() {
  stop();
  for (Connection* connection : core_->connections) connection->closeSocket();
}

std::size_t Server::connectionCount() const { return core_->connections.size(); }

}  // namespace velmo::HTTP
