/*
 * Serves WebSocket connections with coroutines on the caller's io_context, so nothing is answered
 * until that loop runs. accept() adds a Session for each connection and starts serve() with its
 * index; serve() does the handshake, then alternates between reading one message and writing its
 * replies. The server object and the coroutines share one State through a shared_ptr, so a
 * coroutine that outlives the server still has records to write to.
 */
#include "tests/Support/WebSocketServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <mutex>
#include <set>
#include <type_traits>

namespace velmo::testing {

namespace {

using tcp = boost::asio::ip::tcp;
using Plain = boost::beast::websocket::stream<boost::beast::tcp_stream>;
using Secure = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

}  // namespace

// The acceptor is initialised from this->options because the parameter has been moved from by
// then, which also requires options to be declared before acceptor. Port 0 lets the system pick a
// free one, which port() reads back.
struct WebSocketServer::State {
  State(boost::asio::io_context& io, Answer answer, Options options)
      : answer(std::move(answer)),
        options(std::move(options)),
        acceptor(io, {boost::asio::ip::make_address(this->options.address), 0}) {}
  Answer answer;
  Options options;
  tcp::acceptor acceptor;
  // Coroutines hold it to change accepted, sessions and sockets; connections() and sessions() hold
  // it to copy the records out.
  mutable std::mutex mutex;
  std::size_t accepted = 0;
  std::vector<Session> sessions;
  // Pointers into streams that serve() owns; Unregister takes each out before its stream is
  // destroyed.
  std::set<tcp::socket*> sockets;

  // Takes an index, not a reference, because a new connection may reallocate the vector while a
  // coroutine is suspended.
  template <typename Edit>
  void edit(std::size_t index, Edit change) {
    std::lock_guard lock(mutex);
    change(sessions.at(index));
  }
};

namespace {

using State = WebSocketServer::State;
using Session = WebSocketServer::Session;

template <typename Stream>
boost::asio::awaitable<void> serve(std::shared_ptr<State> state, std::unique_ptr<Stream> ws, std::size_t index) {
  namespace beast = boost::beast;
  namespace http = beast::http;
  namespace websocket = beast::websocket;
  using boost::asio::as_tuple;
  using boost::asio::use_awaitable;
  tcp::socket* socket = &beast::get_lowest_layer(*ws).socket();
  {
    std::lock_guard lock(state->mutex);
    state->sockets.insert(socket);
  }
  // A destructor does this so that every co_return below, failed handshakes included, marks the
  // session as ended.
  struct Unregister {
    State& state;
    tcp::socket* socket;
    std::size_t index;
    ~Unregister() {
      std::lock_guard lock(state.mutex);
      state.sockets.erase(socket);
      state.sessions.at(index).ended = true;
    }
  } unregister{*state, socket, index};

  beast::flat_buffer buffer;
  if constexpr (std::is_same_v<Stream, Secure>) {
    auto [handshake] =
        co_await ws->next_layer().async_handshake(boost::asio::ssl::stream_base::server, as_tuple(use_awaitable));
    if (handshake) co_return;
  }
  // The upgrade request is read here rather than by async_accept, because the offered subprotocols
  // must be known before the response is decorated. They are recorded even if the upgrade then
  // fails.
  http::request<http::string_body> request;
  auto [read, n] = co_await http::async_read(ws->next_layer(), buffer, request, as_tuple(use_awaitable));
  (void)n;
  if (read) co_return;
  const std::string offered(request[http::field::sec_websocket_protocol]);
  state->edit(index, [&](Session& s) {
    s.offered = offered;
    s.target = std::string(request.target());
  });
  const std::string chosen = offered.empty() ? std::string() : state->options.choose(offered);
  ws->set_option(websocket::stream_base::decorator([chosen](websocket::response_type& response) {
    if (!chosen.empty()) response.set(http::field::sec_websocket_protocol, chosen);
  }));
  auto [accepted] = co_await ws->async_accept(request, as_tuple(use_awaitable));
  if (accepted) co_return;

  for (;;) {
    beast::flat_buffer message;
    auto [error, got] = co_await ws->async_read(message, as_tuple(use_awaitable));
    (void)got;
    if (error) {
      // Only a close frame gives this error; a dropped connection ends with another one and leaves
      // closeCode empty.
      if (error == websocket::error::closed) {
        const std::uint16_t code = ws->reason().code;
        state->edit(index, [&](Session& s) { s.closeCode = code; });
      }
      co_return;
    }
    const std::string text = beast::buffers_to_string(message.data());
    state->edit(index, [&](Session& s) { s.received.push_back(text); });
    // The replies go out one after another before the next read; an empty list sends nothing.
    for (const std::string& reply : state->answer(text)) {
      ws->text(true);
      auto [written, bytes] = co_await ws->async_write(boost::asio::buffer(reply), as_tuple(use_awaitable));
      (void)bytes;
      if (written) co_return;
    }
  }
}

boost::asio::awaitable<void> accept(std::shared_ptr<State> state) {
  for (;;) {
    auto [error, socket] = co_await state->acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
    // The destructor closes the acceptor, which fails the pending accept and ends this loop.
    if (error) co_return;
    std::size_t index = 0;
    {
      std::lock_guard lock(state->mutex);
      ++state->accepted;
      // The size before the new entry is its index: 0 for the first connection.
      index = state->sessions.size();
      state->sessions.emplace_back();
    }
    const auto executor = state->acceptor.get_executor();
    if (state->options.tls) {
      boost::asio::co_spawn(executor, serve(state, std::make_unique<Secure>(std::move(socket), *state->options.tls), index),
                            boost::asio::detached);
    } else {
      boost::asio::co_spawn(executor, serve(state, std::make_unique<Plain>(std::move(socket)), index),
                            boost::asio::detached);
    }
  }
}

}  // namespace

WebSocketServer::WebSocketServer(boost::asio::io_context& io, Answer answer, Options options)
    : state_(std::make_shared<State>(io, std::move(answer), std::move(options))) {
  boost::asio::co_spawn(io, accept(state_), boost::asio::detached);
}

// Closing makes the pending operations fail, but their coroutines resume only when the loop runs
// again. So no Unregister erases from the set while it is being walked here.
WebSocketServer::~WebSocketServer() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  for (tcp::socket* socket : state_->sockets) socket->close(ignored);
}

std::uint16_t WebSocketServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string WebSocketServer::url(const std::string& path) const {
  const std::string host = state_->options.address.find(':') != std::string::npos
                               ? "[" + state_->options.address + "]"
                               : state_->options.address;
  return (state_->options.tls ? "wss://" : "ws://") + host + ":" + std::to_string(port()) + path;
}

std::size_t WebSocketServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

std::vector<WebSocketServer::Session> WebSocketServer::sessions() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions;
}

}  // namespace velmo::testing
