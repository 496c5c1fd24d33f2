#pragma once
// One blocking HTTP/1.1 exchange with the hub over a plain socket to 127.0.0.1. The command-line
// tool talks to nothing else, so it needs no proxy, name lookup or TLS, and it starts without
// loading an HTTP library; llhttp, compiled in, frames the response. Every wait is bounded by a
// deadline, checked with poll.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// The hub could not be reached, did not answer in time, broke off, or sent something that is
// not an HTTP response head (notHTTP); or what listens on its port is not known to be this
// user's (notOurHub: nothing was sent to it).
class TransportError : public std::runtime_error {
 public:
  enum class Kind { refused, timedOut, failed, notHTTP, notOurHub };
  TransportError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

class HTTPConnection {
 public:
  using Clock = std::chrono::steady_clock;
  using Deadline = Clock::time_point;

  struct Field {
    std::string name;
    std::string value;
  };
  struct Head {
    int status = 0;
    std::vector<Field> fields;
    // The value of the first field of that name, compared without regard to case.
    std::optional<std::string_view> field(std::string_view name) const;
  };

  // Connects to 127.0.0.1 on the port. A refused connection throws at once: no retry.
  static HTTPConnection open(std::uint16_t port, Deadline deadline);

  HTTPConnection(HTTPConnection&& other) noexcept;
  HTTPConnection& operator=(HTTPConnection&& other) noexcept;
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;
  ~HTTPConnection();

  // The connected socket, for questions to the kernel about it; still owned by the connection.
  int nativeHandle() const noexcept { return fd_; }

  void write(std::string_view bytes, Deadline deadline);
  // The head of the final response; interim 1xx responses are skipped. `bodyless` is true for
  // the reply to a HEAD request.
  const Head& readHead(Deadline deadline, bool bodyless = false);
  // The next bytes of the body (Content-Length, chunked, or up to the end of the connection);
  // nullopt once it is complete.
  std::optional<std::string> readBody(Deadline deadline);

  // Longest response head (and trailer) and chunk extension accepted.
  static constexpr std::size_t maxHeadBytes = 64 * 1024;
  static constexpr std::size_t maxLineBytes = 4096;

 private:
  explicit HTTPConnection(int fd);

  struct Parser;

  // Reads more and hands it to the parser; false at the end of the connection.
  bool fill(Deadline deadline);
  // Hands the unparsed bytes to the parser.
  void parse();
  // The connection ended: what the parser makes of an end here.
  void finish();

  int fd_ = -1;
  std::string buffer_;
  std::unique_ptr<Parser> parser_;
};

}  // namespace velmo
