#include "Platform/HTTP/Server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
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
#include <map>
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
// What the kernel may hold of a streamed body for a client. Left to itself it grows the buffer
// to megabytes per connection, where a client that stopped reading goes unseen; past this, the
// stream's own queue, which its producer can measure and cut, holds the rest.
constexpr int streamSendBuffer = 64 * 1024;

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
  // For the cap: how many sockets are open, and those that await a request, oldest connection
  // first, so that an accept never walks every connection.
  std::size_t open = 0;
  std::uint64_t accepted = 0;
  std::map<std::uint64_t, Connection*> awaiting;
  bool stopping = false;
  // Never expires: its waits end when the last connection goes, through cancel().
  asio::steady_timer lastClosed{io, asio::steady_timer::time_point::max()};
};

class Connection final : public std::enable_shared_from_this<Connection>, public Reply::Target {
 public:
  Connection(std::shared_ptr<ServerCore> core, tcp::socket socket)
      : core_(std::move(core)),
        socket_(std::move(socket)),
        parser_(core_->settings.limits),
        number_(++core_->accepted) {
    registration_ = core_->connections.insert(core_->connections.end(), this);
    if (socket_.is_open()) {
      ++core_->open;
      counted_ = true;
    }
    setPhase(Phase::waiting);
    error_code ignored;
    socket_.non_blocking(true, ignored);
    socket_.set_option(tcp::no_delay(true), ignored);
  }

  ~Connection() {
    uncount();
    unregister();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The connection's one coroutine. Handlers and streams run inside it, so the cancellation
  // emitted when the client goes away reaches whatever they await. While a route that answers
  // later works, it has ended; the reply starts it again.
  static void start(std::shared_ptr<Connection> connection) {
    auto& signal = connection->goneSignal_;
    auto executor = connection->socket_.get_executor();
    // The completion handler keeps the connection, and so the signal, alive until co_spawn is done with it.
    asio::co_spawn(executor, serve(connection),
                   asio::bind_cancellation_slot(signal.slot(), [connection](std::exception_ptr) {}));
  }

  // Between requests, still receiving a head, or lingering after an early answer: nothing is
  // lost when such a connection closes.
  bool awaitsRequest() const { return phase_ == Phase::waiting || phase_ == Phase::lingering; }
  bool isOpen() const { return socket_.is_open(); }

  // Graceful stop: a connection that awaits its request closes now. A streamed body never ends
  // by itself, so stopping ends it after what is queued.
  void stop() {
    if (awaitsRequest()) closeSocket();
    if (activeStream_) activeStream_->finish();
  }

  void closeSocket() {
    uncount();
    error_code ignored;
    socket_.close(ignored);
  }

 private:
  enum class Phase { waiting, body, busy, lingering };

  // A closed connection is on its way out: it neither counts against the cap nor makes room.
  void uncount() {
    if (!counted_) return;
    counted_ = false;
    --core_->open;
    leaveAwaiting();
  }

  void setPhase(Phase phase) {
    phase_ = phase;
    if (!awaitsRequest()) {
      leaveAwaiting();
    } else if (counted_ && !awaitingEntry_) {
      awaitingEntry_ = core_->awaiting.emplace(number_, this).first;
    }
  }

  void leaveAwaiting() {
    if (awaitingEntry_) core_->awaiting.erase(*std::exchange(awaitingEntry_, std::nullopt));
  }
  using Stop = RequestParser::Stop;

  // What became of a request head: the handler to run, or the answer already decided.
  struct Received {
    const Handler* handler = nullptr;
    const OwningHandler* owning = nullptr;  // in place of `handler` when set
    const LaterHandler* later = nullptr;    // in place of `handler` when set
    bool answered = false;
    bool bodyUnread = false;
  };

  // What the response needs of the request, taken before a handler may take the request over.
  struct Head {
    bool http11 = true;    // HTTP/1.1 or later
    bool http10 = false;   // exactly HTTP/1.0
    bool reusable = true;  // keep-alive, and no upgrade
  };

  // What is left to do of a request once its response is there.
  struct Turn {
    Head head;
    bool bodyUnread = false;
  };

  // Where a route that answers later stands.
  enum class Later : unsigned char { none, starting, waiting };

  struct Framing {
    bool close = false;
    bool chunked = false;         // a streamed body in chunks; else one up to the close
    bool keepAliveField = false;  // an HTTP/1.0 client asked to keep the connection
  };

  const ServerSettings& settings() const { return core_->settings; }

  // One request and its response at a time, until the connection is to close. One frame for the
  // whole loop, which holds little; a route that answers later holds none of it while it works.
  static awaitable<void> serve(std::shared_ptr<Connection> self) {
    Connection& connection = *self;
    // No co_await inside conditions: GCC 12 miscompiles some of them.
    while (true) {
      Response response;
      bool handled = false;  // a handler ran, with the client watched
      if (connection.laterResponse_) {
        // Started again by a later route's reply.
        response = connection.takeLaterResponse();
        handled = true;
      } else {
        if (connection.core_->stopping) break;
        const std::optional<Received> received = co_await connection.receive(response);
        if (!received) break;
        connection.turn_ = Turn{.head = connection.head(), .bodyUnread = received->bodyUnread};
        if (!received->answered) {
          handled = true;
          connection.watchClient();
          if (received->later) {
            // Replied already, or this frame ends here and the reply starts serve again.
            if (!connection.startLater(*received)) co_return;
            response = connection.takeLaterResponse();
          } else {
            try {
              awaitable<Response> handling = connection.startHandler(*received);
              response = co_await std::move(handling);
            } catch (...) {
              response = Response(500);
            }
          }
        }
      }
      if (handled) {
        connection.stopWatching();
        co_await asio::this_coro::reset_cancellation_state();
        if (connection.clientGone_) {
          if (response.stream) response.stream->terminate();
          break;
        }
      }

      const Turn turn = connection.turn_;
      const bool close = turn.bodyUnread || !turn.head.reusable || connection.core_->stopping ||
                         (response.stream && !turn.head.http11);
      const bool sent = co_await connection.send(
          response,
          {.close = close, .chunked = response.stream && turn.head.http11, .keepAliveField = !close && turn.head.http10});
      if (!sent) break;
      if (close) {
        if (turn.bodyUnread) co_await connection.linger();
        break;
      }
      connection.parser_.next();
    }
    connection.close();
    connection.unregister();
  }

  // Hands the request to a route that answers later. True when it replied at once (or threw);
  // false when the reply is still to come, and the connection waits for it without a coroutine.
  bool startLater(const Received& received) {
    laterGone_.slot().clear();  // what an earlier turn's route left there
    later_ = Later::starting;
    try {
      (*received.later)(parser_.takeRequest(), Reply(shared_from_this(), ++laterTurn_));
    } catch (...) {
      if (later_ == Later::starting) laterResponse_ = std::make_unique<Response>(500);
    }
    parser_.next();
    later_ = laterResponse_ ? Later::none : Later::waiting;
    return later_ == Later::none;
  }

  void replyLater(std::uint64_t turn, Response response) override {
    if (turn != laterTurn_ || later_ == Later::none) return;  // replied already, or an earlier turn
    laterResponse_ = std::make_unique<Response>(std::move(response));
    if (std::exchange(later_, Later::none) == Later::waiting) start(shared_from_this());
  }

  asio::cancellation_slot goneSlot() override { return laterGone_.slot(); }

  Response takeLaterResponse() {
    Response response = std::move(*laterResponse_);
    laterResponse_.reset();
    return response;
  }

  Head head() {
    const Request& request = parser_.request();
    return Head{.http11 = request.versionMajor > 1 || request.versionMinor >= 1,
                .http10 = request.versionMajor == 1 && request.versionMinor == 0,
                .reusable = parser_.keepAlive() && !parser_.upgrade()};
  }

  // The handler's work on the request, not begun yet. An owning handler takes the request over,
  // and the parser lets go of everything else at once; any other reads it where it was parsed.
  awaitable<Response> startHandler(const Received& received) {
    if (!received.owning) return (*received.handler)(parser_.request());
    awaitable<Response> handling = (*received.owning)(parser_.takeRequest());
    parser_.next();
    return handling;
  }

  void unregister() {
    if (registered_) {
      core_->connections.erase(registration_);
      registered_ = false;
      if (core_->connections.empty()) core_->lastClosed.cancel();
    }
  }

  void close() {
    closed_ = true;
    stopWatching();
    clearDeadline();
    closeSocket();
  }

  // Reads the next request head, runs the guards, finds the route and collects the body the route
  // wants. `response` gets the answer when one is decided without the handler. None when the
  // connection is to close without a word.
  awaitable<std::optional<Received>> receive(Response& response) {
    setPhase(Phase::waiting);
    requestStarted_ = false;
    setDeadline(earliest(settings().idleTimeout, settings().headTimeout));
    std::optional<Stop> stop = co_await parseMore();
    if (!stop) co_return std::nullopt;
    if (!settings().readTimeout) clearDeadline();  // the head is in
    if (*stop == Stop::failed) {
      setPhase(Phase::busy);
      clearDeadline();
      const Response refusal = failedHeadResponse(parser_.failure());  // GCC 12: no temporaries beside a co_await
      const bool written = co_await send(refusal, {.close = true});
      if (written) co_await linger();
      co_return std::nullopt;
    }

    Request& request = parser_.request();
    Received received{.handler = &core_->router.fallback(), .bodyUnread = *stop == Stop::head};
    if (auto answer = core_->router.guard(request)) {
      response = std::move(*answer);
      received.answered = true;
    } else if (auto match = core_->router.match(request.method, request.path)) {
      request.parameters = std::move(match->parameters);
      if (match->route->later) {
        received.later = &match->route->later;
      } else if (match->route->owning) {
        received.owning = &match->route->owning;
      } else {
        received.handler = &match->route->handler;
      }
      if (const auto& limit = match->route->body; limit && received.bodyUnread) {
        setPhase(Phase::body);
        const auto length = parser_.contentLength();
        if (!length || *length <= limit->maxBytes) {
          if (parser_.expectsContinue()) {
            const bool written = co_await writeBytes("HTTP/1.1 100 Continue\r\n\r\n");
            if (!written) co_return std::nullopt;
          }
          parser_.readBody(limit->maxBytes);
          stop = co_await parseMore();
          if (!stop) co_return std::nullopt;
          received.bodyUnread = *stop != Stop::message;
        }
        if (received.bodyUnread) {  // longer than the limit, or not readable
          response = limit->onFailure(request);
          received.answered = true;
        }
      }
    }
    setPhase(Phase::busy);
    clearDeadline();
    if (in_.empty()) std::string().swap(in_);  // a waiting handler holds no read buffer
    co_return received;
  }

  // Reads what the socket has, up to `maxBytes`, onto the end of `in_`. Waits for readiness
  // first, so a connection between requests holds no read buffer. False once the connection
  // has ended (closed by the client, reset, timed out or cut).
  awaitable<bool> readSome(std::size_t maxBytes) {
    auto [waitError] = co_await socket_.async_wait(tcp::socket::wait_read, tuple);
    if (waitError) co_return false;
    co_return takeAvailable(maxBytes);
  }

  bool takeAvailable(std::size_t maxBytes) {
    error_code error;
    const std::size_t available = socket_.available(error);
    if (error) return false;
    const std::size_t wanted = std::clamp<std::size_t>(available, 1, std::max<std::size_t>(maxBytes, 1));
    const std::size_t old = in_.size();
    in_.resize(old + wanted);
    const std::size_t read = socket_.read_some(asio::buffer(in_.data() + old, wanted), error);
    in_.resize(old + read);
    return !error || error == asio::error::would_block;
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
          // The read limit replaces the idle one; a head limit counts on from the wait's start.
          if (settings().readTimeout) {
            setDeadline(settings().readTimeout);
          } else if (!settings().headTimeout) {
            clearDeadline();
          }
        }
        if (stop != Stop::needMore) co_return stop;
      }
      const bool more = co_await readSome(maxReadAtOnce);
      if (!more) co_return std::nullopt;
    }
  }

  // While a handler or a stream runs: reads ahead what the client sends (pipelined requests are
  // kept for later), and when the client closes or resets, cancels what the connection's
  // coroutine awaits. A plain callback, so a waiting request costs no coroutine frame.
  void watchClient() {
    clientGone_ = false;
    watching_ = true;
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this(), generation = ++watchGeneration_](error_code error) {
                         self->clientStirred(generation, error);
                       });
  }

  void clientStirred(unsigned generation, error_code error) {
    if (!watching_ || generation != watchGeneration_) return;  // stopped watching meanwhile
    if (!error && in_.size() >= maxReadAhead) {
      watching_ = false;  // the client waits for us now; a close is noticed once this response is done
      return;
    }
    if (!error && takeAvailable(maxReadAhead - in_.size())) {
      socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this(), generation](error_code error) {
        self->clientStirred(generation, error);
      });
      return;
    }
    watching_ = false;
    clientGone_ = true;
    // A later route's wait has no coroutine of ours to cancel (and serve's signal may still name
    // the one that ended): it has its own signal.
    if (later_ != Later::none) {
      laterGone_.emit(asio::cancellation_type::terminal);
    } else {
      goneSignal_.emit(asio::cancellation_type::terminal);
    }
  }

  void stopWatching() {
    if (!watching_) return;
    watching_ = false;
    ++watchGeneration_;
    error_code ignored;
    socket_.cancel(ignored);  // the watch is the only operation pending now
  }

  // Writes a response. A streamed body is written as it is queued, while the client is watched.
  awaitable<bool> send(const Response& response, Framing framing) {
    std::string head = headOf(response, framing);
    if (response.stream) {
      error_code ignored;
      socket_.set_option(asio::socket_base::send_buffer_size(streamSendBuffer), ignored);
    }
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head),
                                              asio::buffer(response.stream ? std::string_view{} : response.body)};
    auto [error, written] = co_await asio::async_write(socket_, buffers, tuple);
    if (!response.stream) co_return !error;
    bool finished = false;
    if (!error) {
      watchClient();
      finished = co_await pump(*response.stream, framing.chunked);
      stopWatching();
      co_await asio::this_coro::reset_cancellation_state();
    }
    response.stream->terminate();
    co_return finished && !clientGone_;
  }

  static std::string headOf(const Response& response, Framing framing) {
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
    return head;
  }

  // Writes the pieces of a streamed body as they are queued, until it is finished (true) or a
  // write fails or the client goes away (false).
  awaitable<bool> pump(ResponseStream& stream, bool chunked) {
    asio::steady_timer wake(socket_.get_executor(), asio::steady_timer::time_point::max());
    stream.setWaker([&wake] { wake.cancel(); });
    // A cut stream ends the connection at once, also in the middle of a write that a client
    // which stopped reading would hold up for ever.
    stream.setCloser([this, &wake] {
      closeSocket();
      wake.cancel();
    });
    activeStream_ = &stream;
    struct ClearWaker {
      ResponseStream& stream;
      ResponseStream*& active;
      ~ClearWaker() {
        stream.setWaker(nullptr);
        stream.setCloser(nullptr);
        active = nullptr;
      }
    } clearWaker{stream, activeStream_};
    if (core_->stopping) stream.finish();

    while (!clientGone_ && !stream.terminated()) {
      const std::deque<ResponseStream::Piece> pieces = stream.takeQueued();
      if (!pieces.empty()) {
        std::vector<std::string> sizes;
        sizes.reserve(pieces.size());
        std::vector<asio::const_buffer> buffers;
        for (const ResponseStream::Piece& piece : pieces) {
          if (chunked) {
            char hex[20];
            sizes.emplace_back(hex, std::snprintf(hex, sizeof hex, "%zx\r\n", piece->size()));
            buffers.push_back(asio::buffer(sizes.back()));
          }
          buffers.push_back(asio::buffer(*piece));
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
    }
    co_return false;
  }

  awaitable<bool> writeBytes(std::string_view bytes) {
    auto [error, written] = co_await asio::async_write(socket_, asio::buffer(bytes), tuple);
    co_return !error;
  }

  // Closing with unread request bytes would reset the connection, and the client could lose the
  // answer it was just sent; so the write side is shut first and what still comes is dropped.
  awaitable<void> linger() {
    if (core_->stopping) co_return;
    setPhase(Phase::lingering);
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

  static std::optional<std::chrono::milliseconds> earliest(std::optional<std::chrono::milliseconds> a,
                                                          std::optional<std::chrono::milliseconds> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
  }

  // The timer exists only while a deadline is set, so a connection inside a request holds none.
  void clearDeadline() {
    if (!deadline_) return;
    ++deadlineGeneration_;  // also when the wait has ended and its handler is on its way
    deadline_.reset();      // which ends the wait
  }

  void setDeadline(std::optional<std::chrono::milliseconds> timeout) {
    if (!timeout) {
      clearDeadline();
      return;
    }
    if (!deadline_) deadline_ = std::make_unique<asio::steady_timer>(socket_.get_executor());
    deadline_->expires_after(*timeout);  // ends the wait on an earlier deadline
    deadline_->async_wait([self = shared_from_this(), generation = ++deadlineGeneration_](error_code error) {
      // A later deadline or a clear replaced this one.
      if (error || generation != self->deadlineGeneration_ || self->closed_) return;
      self->closeSocket();
    });
  }

  std::shared_ptr<ServerCore> core_;
  tcp::socket socket_;
  std::unique_ptr<asio::steady_timer> deadline_;  // while a deadline is set
  asio::cancellation_signal goneSignal_;
  asio::cancellation_signal laterGone_;  // for a route that answers later, while it works
  std::unique_ptr<Response> laterResponse_;  // its reply, until serve sends it
  std::uint64_t laterTurn_ = 0;
  Turn turn_;
  RequestParser parser_;
  std::string in_;  // bytes read and not parsed yet
  Phase phase_ = Phase::waiting;
  Later later_ = Later::none;
  ResponseStream* activeStream_ = nullptr;  // the streamed body being written, if any
  bool requestStarted_ = false;
  bool watching_ = false;
  bool clientGone_ = false;
  unsigned watchGeneration_ = 0;
  unsigned deadlineGeneration_ = 0;
  bool closed_ = false;
  bool registered_ = true;
  bool counted_ = false;  // open, and counted in core_->open
  const std::uint64_t number_;  // in the order of acceptance
  std::list<Connection*>::iterator registration_;
  std::optional<std::map<std::uint64_t, Connection*>::iterator> awaitingEntry_;
};

namespace {

// At the cap, a new connection takes the place of the one that has awaited its request the
// longest, so that clients who connect and then send nothing, or a byte at a time, cannot keep
// everyone else out. False when every connection is inside a request.
bool makeRoom(ServerCore& core, std::size_t maxConnections) {
  if (core.open < maxConnections) return true;
  if (core.awaiting.empty()) return false;
  core.awaiting.begin()->second->closeSocket();
  return true;
}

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
    if (core->settings.maxConnections && !makeRoom(*core, *core->settings.maxConnections)) {
      error_code ignored;
      socket.close(ignored);
      continue;
    }
    Connection::start(std::make_shared<Connection>(core, std::move(socket)));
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

awaitable<void> Server::drained() {
  const auto core = core_;
  if (core->connections.empty()) co_return;
  // Ends when the last connection goes, or when the caller cancels the wait.
  co_await core->lastClosed.async_wait(tuple);
}

}  // namespace velmo::HTTP
