#pragma once
// A WebSocket client (RFC 6455) on the caller's loop, over Boost.Beast: "ws", and "wss" with TLS
// checked against the system's trust anchors and the URL's host name. One object is one
// connection; one receive and one send may be under way at a time, and close() at any moment.
//
// Asio headers: include this only from source files that talk to a WebSocket server.

#include "Platform/WebSocket/WebSocketURL.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo {

// A failure the client finds itself; the network's and the server's pass through as
// boost::system::system_error.
struct WebSocketError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class WebSocket {
 public:
  struct Options {
    // Offered in Sec-WebSocket-Protocol; a server that picks another one is refused.
    std::vector<std::string> protocols{};
    // A longer incoming message fails its receive.
    std::size_t maxMessageBytes = 134'217'728;
    // Trust anchors in place of the system's, for tests.
    std::optional<std::filesystem::path> caFile{};
    // For a server of this user on this computer: once connected, and before any byte goes
    // out, the socket that accepted the connection must be this user's; otherwise connect()
    // throws WebSocketError.
    bool ownPeerOnly = false;
  };

  struct Message {
    bool text = true;  // else binary
    std::string data;
  };

  static constexpr std::uint16_t normalClosure = 1000;
  // How long a close waits for the server's own close frame before it drops the connection.
  static constexpr std::chrono::seconds closeTimeout{5};

  WebSocket(const boost::asio::any_io_executor& executor, Options options);
  // Closes with normalClosure when open.
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Resolves the host, connects, and does the TLS and opening handshakes. Throws WebSocketError
  // for a scheme other than ws and wss, a peer not known to be ours (with ownPeerOnly) or a
  // subprotocol that was not offered, else the error of the step that failed;
  // operation_aborted when close() came first.
  boost::asio::awaitable<void> connect(const WebSocketURL& url);
  // The subprotocol the server chose; empty when it chose none.
  const std::string& protocol() const noexcept;

  // One text message.
  boost::asio::awaitable<void> send(std::string text);
  // The next data message; control frames are answered on the way. Throws when the connection
  // closes or fails first.
  boost::asio::awaitable<Message> receive();

  // Starts the closing handshake with `code` and no reason, and returns at once: the connection
  // lives until the server answers or closeTimeout passes, then is dropped. Before the
  // connection is open, what connect() awaits is ended instead. Pending operations end with an
  // error. A second call does nothing.
  void close(std::uint16_t code = normalClosure) noexcept;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmo
