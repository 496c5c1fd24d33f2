#pragma once
// A WebSocket server (Boost.Beast) on a loopback address of the test's own io_context, for the
// WebSocket client and the Hermes gateway: it keeps what each connection offered and sent and
// the close code it got, and answers each text message with whatever the test's function
// returns (nothing: a silent server). With a TLS context it speaks wss. Its records may be read
// from another thread than the loop's.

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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <string>
#include <vector>

namespace velmo::testing {

struct WebSocketServerOptions {
  std::string address = "127.0.0.1";
  // The subprotocol chosen from the offered field; empty chooses none. By default the first.
  std::function<std::string(const std::string& offered)> choose = [](const std::string& offered) {
    return offered.substr(0, offered.find(','));
  };
  boost::asio::ssl::context* tls = nullptr;
};

class WebSocketServer {
 public:
  struct Session {
    std::string offered;  // the Sec-WebSocket-Protocol field of the opening handshake
    std::string target;
    std::vector<std::string> received;  // text and binary messages, in order
    std::optional<std::uint16_t> closeCode;  // of the client's close frame
    bool ended = false;  // the connection is over, closed or dropped
  };

  // Messages to send back for one received message.
  using Answer = std::function<std::vector<std::string>(const std::string& message)>;

  using Options = WebSocketServerOptions;

  WebSocketServer(boost::asio::io_context& io, Answer answer, Options options = {})
      : state_(std::make_shared<State>(io, std::move(answer), std::move(options))) {
    boost::asio::co_spawn(io, accept(state_), boost::asio::detached);
  }
  // Stops accepting and drops every connection; the loop must not be running on another thread.
  ~WebSocketServer() {
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    for (boost::asio::ip::tcp::socket* socket : state_->sockets) socket->close(ignored);
  }
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  std::uint16_t port() const { return state_->acceptor.local_endpoint().port(); }
  std::string url(const std::string& path = "/") const {
    const std::string host = state_->options.address.find(':') != std::string::npos
                                 ? "[" + state_->options.address + "]"
                                 : state_->options.address;
    return (state_->options.tls ? "wss://" : "ws://") + host + ":" + std::to_string(port()) + path;
  }
  // TCP connections accepted, handshake or not.
  std::size_t connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
  }
  std::vector<Session> sessions() const {
    std::lock_guard lock(state_->mutex);
    return state_->sessions;
  }

 private:
  using tcp = boost::asio::ip::tcp;
  using Plain = boost::beast::websocket::stream<boost::beast::tcp_stream>;
  using Secure = boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

  struct State {
    State(boost::asio::io_context& io, Answer answer, Options options)
        : answer(std::move(answer)),
          options(std::move(options)),
          acceptor(io, {boost::asio::ip::make_address(this->options.address), 0}) {}
    Answer answer;
    Options options;
    tcp::acceptor acceptor;
    mutable std::mutex mutex;
    std::size_t accepted = 0;
    std::vector<Session> sessions;
    std::set<tcp::socket*> sockets;
  };

  template <typename Edit>
  static void edit(State& state, std::size_t index, Edit change) {
    std::lock_guard lock(state.mutex);
    change(state.sessions.at(index));
  }

  static boost::asio::awaitable<void> accept(std::shared_ptr<State> state) {
    for (;;) {
      auto [error, socket] = co_await state->acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
      if (error) co_return;
      std::size_t index = 0;
      {
        std::lock_guard lock(state->mutex);
        ++state->accepted;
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

  template <typename Stream>
  static boost::asio::awaitable<void> serve(std::shared_ptr<State> state, std::unique_ptr<Stream> ws, std::size_t index) {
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
      auto [handshake] = co_await ws->next_layer().async_handshake(boost::asio::ssl::stream_base::server,
                                                                   as_tuple(use_awaitable));
      if (handshake) co_return;
    }
    http::request<http::string_body> request;
    auto [read, n] = co_await http::async_read(ws->next_layer(), buffer, request, as_tuple(use_awaitable));
    (void)n;
    if (read) co_return;
    const std::string offered(request[http::field::sec_websocket_protocol]);
    edit(*state, index, [&](Session& s) {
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
        if (error == websocket::error::closed) {
          const std::uint16_t code = ws->reason().code;
          edit(*state, index, [&](Session& s) { s.closeCode = code; });
        }
        co_return;
      }
      const std::string text = beast::buffers_to_string(message.data());
      edit(*state, index, [&](Session& s) { s.received.push_back(text); });
      for (const std::string& reply : state->answer(text)) {
        ws->text(true);
        auto [written, bytes] = co_await ws->async_write(boost::asio::buffer(reply), as_tuple(use_awaitable));
        (void)bytes;
        if (written) co_return;
      }
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace velmo::testing
