#pragma once
// A WebSocket server (Boost.Beast) on a loopback address of the test's own io_context, for the
// WebSocket client and the Hermes gateway: it keeps what each connection offered and sent and
// the close code it got, and answers each text message with whatever the test's function
// returns (nothing: a silent server). With a TLS context it speaks wss. Its records may be read
// from another thread than the loop's.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
namespace ssl {
class context;
}
}  // namespace boost::asio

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

  WebSocketServer(boost::asio::io_context& io, Answer answer, Options options = {});
  // Stops accepting and drops every connection; the loop must not be running on another thread.
  ~WebSocketServer();
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  std::uint16_t port() const;
  std::string url(const std::string& path = "/") const;
  // TCP connections accepted, handshake or not.
  std::size_t connections() const;
  std::vector<Session> sessions() const;

  // What the server's coroutines share with it; kept in WebSocketServer.cpp.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace velmo::testing
