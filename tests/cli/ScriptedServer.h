#pragma once
// A loopback server for the HTTP client's tests: it takes one connection per scripted reply, in
// turn, reads one request, writes the reply piece by piece, then closes the connection or holds
// it open until the server stops (or the next connection comes, when a reply is left for it).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velmo::testing {

class ScriptedServer {
 public:
  struct Reply {
    std::vector<std::string> pieces;
    bool hold = false;  // keep the connection open after the last piece
  };

  explicit ScriptedServer(Reply reply) : ScriptedServer(std::vector<Reply>{std::move(reply)}) {}
  explicit ScriptedServer(std::vector<Reply> replies) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe(stop_) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stop();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The first request as received; empty when none came.
  std::string request() { return requestFuture_.get(); }
  // Stops taking connections (a held one is closed) and returns every request received, in
  // order.
  std::vector<std::string> finish() {
    stop();
    return received_;
  }
  // True once `count` requests have been received; false when they do not come in time.
  bool awaitRequests(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return received_.size() >= count; });
  }

 private:
  void stop() {
    if (!thread_.joinable()) return;
    const char byte = 0;
    (void)!::write(stop_[1], &byte, 1);
    thread_.join();
  }

  // False when the server is being stopped before the socket is ready.
  bool ready(int fd) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return ::poll(p, 2, 10000) > 0 && !(p[1].revents & POLLIN) && (p[0].revents & POLLIN);
  }

  void serve() {
    for (std::size_t i = 0; i < replies_.size(); ++i) {
      if (!answerOne(replies_[i], i == 0, i + 1 < replies_.size())) return;
    }
  }

  // False when no connection came.
  bool answerOne(const Reply& reply, bool first, bool more) {
    std::string request;
    const int fd = ready(listener_) ? ::accept(listener_, nullptr, nullptr) : -1;
    if (fd < 0) {
      if (first) requestPromise_.set_value(request);
      return false;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::size_t wanted = std::string::npos;
    while (request.size() < wanted && ready(fd)) {
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      const std::size_t end = request.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const std::size_t field = request.find("Content-Length: ");
      wanted = end + 4 + (field < end ? std::stoul(request.substr(field + 16)) : 0);
    }
    if (first) requestPromise_.set_value(request);
    {
      const std::lock_guard lock(mutex_);
      received_.push_back(request);
    }
    changed_.notify_all();
    for (const auto& piece : reply.pieces) {
      if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
    }
    if (reply.hold) {
      // Held until the server stops, or until the next connection comes while another reply
      // is scripted for it.
      pollfd p[2] = {{stop_[0], POLLIN, 0}, {listener_, static_cast<short>(more ? POLLIN : 0), 0}};
      ::poll(p, 2, 10000);
    }
    ::close(fd);
    return true;
  }

  std::vector<Reply> replies_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> received_;  // guarded by mutex_ until the server's thread is joined
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::promise<std::string> requestPromise_;
  std::future<std::string> requestFuture_ = requestPromise_.get_future();
  std::thread thread_;
};

}  // namespace velmo::testing
