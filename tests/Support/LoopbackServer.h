#pragma once
// A TCP server on the test's own io_context for the HTTP clients' tests: it accepts every
// connection, keeps what each one sends, and writes or closes only when the test says so. Its
// handlers run when the test turns the loop (runUntil() in Eventually.h), so the client and the
// server take turns on one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace velmo::testing {

class LoopbackServer {
 public:
  // What one connection has brought so far.
  struct Connection {
    std::string received;
    bool closedByPeer = false;
  };

  explicit LoopbackServer(boost::asio::io_context& io, const std::string& address = "127.0.0.1",
                          std::uint16_t port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  std::size_t connections() const;
  const Connection& connection(std::size_t index) const;

  // The complete requests received so far, over all connections in the order they were accepted:
  // each one's head and, by its Content-Length, its body.
  std::vector<std::string> requests() const;

  void send(std::size_t index, const std::string& bytes);
  void close(std::size_t index);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmo::testing
