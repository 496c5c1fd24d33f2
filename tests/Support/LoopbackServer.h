#pragma once
// A TCP server on the test's own io_context for the HTTP clients' tests: it accepts every
// connection, keeps what each one sends, and writes or closes only when the test says so. Its
// handlers run when the test turns the loop, so the client and the server take turns on one
// thread. runUntil() turns the loop until a condition holds, waiting for real I/O only.

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace velmo::testing {

// Turns the loop until `done()` holds; false when it does not within `patience`, which only a
// broken client or server reaches.
template <typename Condition>
bool runUntil(boost::asio::io_context& io, Condition done,
              std::chrono::milliseconds patience = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    io.restart();
    io.run_one_for(std::chrono::milliseconds(10));
  }
  return true;
}

class LoopbackServer {
 public:
  struct Connection {
    explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}
    boost::asio::ip::tcp::socket socket;
    std::string received;
    bool closedByPeer = false;
    char buffer[65536];
  };

  explicit LoopbackServer(boost::asio::io_context& io, const std::string& address = "127.0.0.1",
                          std::uint16_t port = 0)
      : acceptor_(io, {boost::asio::ip::make_address(address), port}) {
    accept();
  }
  ~LoopbackServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    for (auto& connection : connections_) connection->socket.close(ignored);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::size_t connections() const { return connections_.size(); }
  const Connection& connection(std::size_t index) const { return *connections_.at(index); }

  // The complete requests received so far, over all connections in the order they were accepted:
  // each one's head and, by its Content-Length, its body.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& connection : connections_) {
      const std::string& bytes = connection->received;
      std::size_t at = 0;
      for (;;) {
        const std::size_t end = bytes.find("\r\n\r\n", at);
        if (end == std::string::npos) break;
        std::size_t length = 0;
        const std::string head = bytes.substr(at, end + 4 - at);
        for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
          const std::size_t field = head.find(name);
          if (field != std::string::npos) length = std::stoul(head.substr(field + std::char_traits<char>::length(name)));
        }
        if (bytes.size() < end + 4 + length) break;
        out.push_back(bytes.substr(at, end + 4 + length - at));
        at = end + 4 + length;
      }
    }
    return out;
  }

  void send(std::size_t index, const std::string& bytes) {
    auto shared = std::make_shared<std::string>(bytes);
    boost::asio::async_write(connections_.at(index)->socket, boost::asio::buffer(*shared),
                             [shared](boost::system::error_code, std::size_t) {});
  }
  void close(std::size_t index) {
    boost::system::error_code ignored;
    connections_.at(index)->socket.close(ignored);
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
      if (error) return;
      connections_.push_back(std::make_shared<Connection>(std::move(socket)));
      read(connections_.back());
      accept();
    });
  }

  static void read(const std::shared_ptr<Connection>& connection) {
    connection->socket.async_read_some(boost::asio::buffer(connection->buffer),
                                       [connection](boost::system::error_code error, std::size_t n) {
                                         if (error) {
                                           connection->closedByPeer = error == boost::asio::error::eof ||
                                                                      error == boost::asio::error::connection_reset;
                                           return;
                                         }
                                         connection->received.append(connection->buffer, n);
                                         read(connection);
                                       });
  }

  boost::asio::ip::tcp::acceptor acceptor_;
  std::deque<std::shared_ptr<Connection>> connections_;
};

}  // namespace velmo::testing
