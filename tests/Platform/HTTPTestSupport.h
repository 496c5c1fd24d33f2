#pragma once
// A server on its own io_context thread, and a blocking loopback client that reads raw bytes,
// for the HTTP layer's tests.

#include "Platform/HTTP/Server.h"

#include <arpa/inet.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmo::HTTP::testing {

// Upper bound for anything a test waits on; reached only when the code under test is broken.
inline constexpr std::chrono::seconds patience{10};

struct ParsedResponse {
  int status = 0;
  std::string head;  // status line and fields, up to and including the blank line
  Headers headers;
  std::string body;
};

class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{static_cast<time_t>(patience.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }

  // Each read from now on waits up to `span` (patience by default).
  void setPatience(std::chrono::seconds span) {
    timeval timeout{static_cast<time_t>(span.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }

  // False when the server has closed or reset the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads the head of a response only.
  ParsedResponse readHead() {
    ParsedResponse response;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) throw std::runtime_error("connection ended inside a response head: " + buffer_);
    }
    response.head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    response.status = std::stoi(response.head.substr(9, 3));
    std::size_t line = response.head.find("\r\n") + 2;
    while (line < end) {
      std::size_t next = response.head.find("\r\n", line);
      std::string field = response.head.substr(line, next - line);
      std::size_t colon = field.find(':');
      response.headers.add(field.substr(0, colon), field.substr(colon + 2));
      line = next + 2;
    }
    return response;
  }

  // Reads one response: Content-Length, chunked, or up to the close.
  ParsedResponse readResponse() {
    ParsedResponse response = readHead();
    if (response.status / 100 == 1) return response;
    if (auto length = response.headers.value("Content-Length")) {
      response.body = take(std::stoul(*length));
    } else if (response.headers.value("Transfer-Encoding") == "chunked") {
      while (auto chunk = readChunk()) response.body += *chunk;
    } else {
      response.body = readToEnd();
    }
    return response;
  }

  // One piece of a chunked body; none at the last (empty) chunk.
  std::optional<std::string> readChunk() {
    std::size_t end;
    while ((end = buffer_.find("\r\n")) == std::string::npos) {
      if (!fill()) throw std::runtime_error("connection ended inside a chunk");
    }
    std::size_t size = std::stoul(buffer_.substr(0, end), nullptr, 16);
    buffer_.erase(0, end + 2);
    std::string data = take(size + 2);
    if (size == 0) return std::nullopt;
    return data.substr(0, size);
  }

  std::string take(std::size_t size) {
    while (buffer_.size() < size) {
      if (!fill()) throw std::runtime_error("connection ended inside a body");
    }
    std::string data = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return data;
  }

  std::string readToEnd() {
    while (fill()) {
    }
    return std::exchange(buffer_, {});
  }

  // True when nothing arrives and the connection stays open for that long.
  bool quietFor(std::chrono::milliseconds span) {
    if (!buffer_.empty()) return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(span.count())) == 0;
  }

  // True when the server ends the connection (close or reset) before sending anything more.
  bool endsWithoutMore() {
    if (!buffer_.empty()) return false;
    char byte;
    ssize_t got = ::recv(fd_, &byte, 1, 0);
    if (got > 0) buffer_.push_back(byte);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

 private:
  bool fill() {
    char chunk[16384];
    ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw std::runtime_error("no answer in time");
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// A server running on its own thread. Handlers run on that thread; tests reach the server
// through run().
class RunningServer {
 public:
  explicit RunningServer(Router router, ServerSettings settings = {}) : server_(io_, std::move(settings), std::move(router)) {
    port_ = server_.start();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RunningServer() {
    // Posted rather than waited for: the loop may have run out of work already.
    boost::asio::post(io_, [this] { server_.cut(); });
    join();
  }

  std::uint16_t port() const { return port_; }
  boost::asio::io_context& io() { return io_; }

  // Runs `work` on the server's thread and waits for it.
  template <typename Work>
  auto run(Work work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    if (!thread_.joinable()) {
      task();
    } else {
      boost::asio::post(io_, [&task] { task(); });
    }
    return result.get();
  }

  void stop() {
    run([this] { server_.stop(); });
  }
  void cut() {
    run([this] { server_.cut(); });
  }
  std::size_t connectionCount() {
    return run([this] { return server_.connectionCount(); });
  }
  // Set once the server's drained() completes; a second future is set by its cancellation.
  std::future<void> drained(boost::asio::cancellation_signal* cancel = nullptr) {
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    run([&] {
      auto completion = [done](std::exception_ptr) { done->set_value(); };
      if (cancel) {
        boost::asio::co_spawn(io_, server_.drained(), boost::asio::bind_cancellation_slot(cancel->slot(), completion));
      } else {
        boost::asio::co_spawn(io_, server_.drained(), completion);
      }
    });
    return result;
  }
  // True once the io_context ran out of work: every connection and the listener are gone.
  bool finishes() {
    auto done = std::async(std::launch::async, [this] { join(); });
    return done.wait_for(patience) == std::future_status::ready;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  boost::asio::io_context io_;
  Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace velmo::HTTP::testing
