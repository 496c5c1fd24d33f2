#include "cli/HTTPConnection.h"

#include "VelmoShared/Text/ASCII.h"

#include <llhttp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace velmo {
namespace {

using Clock = HTTPConnection::Clock;
using Deadline = HTTPConnection::Deadline;

[[noreturn]] void failed(const std::string& what) { throw TransportError(TransportError::Kind::failed, what); }
[[noreturn]] void notHTTP(const std::string& what) { throw TransportError(TransportError::Kind::notHTTP, what); }
[[noreturn]] void systemFailed(const char* what, int error) {
  failed(std::string(what) + ": " + std::strerror(error));
}

// Waits until the socket is ready for `events`; throws when the deadline passes first.
void await(int fd, short events, Deadline deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw TransportError(TransportError::Kind::timedOut, "timed out");
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) systemFailed("poll", errno);
  }
}

}  // namespace

// llhttp's state for one response at a time, and what it has found so far. The callbacks
// collect the head and the body's bytes; the parser stops after the final response, so bytes
// past its end are never read as another one.
struct HTTPConnection::Parser {
  llhttp_t parser{};
  llhttp_settings_t settings{};
  Head head;
  std::string name, value;  // the field being read
  std::string body;         // body bytes parsed and not handed out yet
  std::size_t headBytes = 0, extensionBytes = 0;
  bool started = false, headDone = false, done = false, bodyless = false, raw = false;
  const char* failure = nullptr;  // a limit the callbacks found broken

  Parser() {
    llhttp_settings_init(&settings);
    settings.on_message_begin = [](llhttp_t* p) { return of(p).begin(); };
    settings.on_status = [](llhttp_t* p, const char*, std::size_t n) { return of(p).count(n); };
    settings.on_header_field = [](llhttp_t* p, const char* at, std::size_t n) {
      Parser& self = of(p);
      if (!self.value.empty() || self.fieldComplete) self.keepField();
      self.name.append(at, n);
      return self.count(n);
    };
    settings.on_header_value = [](llhttp_t* p, const char* at, std::size_t n) {
      Parser& self = of(p);
      self.value.append(at, n);
      return self.count(n);
    };
    settings.on_header_value_complete = [](llhttp_t* p) {
      of(p).fieldComplete = true;
      return 0;
    };
    settings.on_headers_complete = [](llhttp_t* p) { return of(p).headersComplete(); };
    settings.on_body = [](llhttp_t* p, const char* at, std::size_t n) {
      Parser& self = of(p);
      self.body.append(at, n);
      // The end of a chunk's data: llhttp takes any two bytes for its line end, we want CR LF.
      if ((p->flags & F_CHUNKED) && p->content_length == 0) {
        self.lineEndLeft = 2;
        if (!self.checkLineEnd(at + n)) return self.fail("chunk not followed by CR LF");
      }
      return 0;
    };
    settings.on_chunk_extension_name = [](llhttp_t* p, const char*, std::size_t n) { return of(p).extension(n); };
    settings.on_chunk_extension_value = [](llhttp_t* p, const char*, std::size_t n) { return of(p).extension(n); };
    settings.on_chunk_complete = [](llhttp_t* p) {
      of(p).extensionBytes = 0;
      return 0;
    };
    settings.on_message_complete = [](llhttp_t* p) { return of(p).messageComplete(); };
    llhttp_init(&parser, HTTP_RESPONSE, &settings);
    // A chunked body wins over a Content-Length beside it, as HTTP/1.1 says.
    llhttp_set_lenient_chunked_length(&parser, 1);
    parser.data = this;
  }

  static Parser& of(llhttp_t* p) { return *static_cast<Parser*>(p->data); }

  bool fieldComplete = false;
  // The bytes being parsed end here; this many bytes of a chunk's CR LF are still to be checked.
  const char* end = nullptr;
  std::size_t lineEndLeft = 0;

  bool checkLineEnd(const char* at) {
    for (; lineEndLeft > 0 && at < end; ++at, --lineEndLeft) {
      if (*at != "\r\n"[2 - lineEndLeft]) return false;
    }
    return true;
  }

  int begin() {
    started = true;
    head = Head{};
    name.clear();
    value.clear();
    fieldComplete = false;
    return 0;
  }
  // Head and trailer bytes count against one limit.
  int count(std::size_t n) {
    headBytes += n;
    if (headBytes > maxHeadBytes) return fail("response head too long");
    return 0;
  }
  int extension(std::size_t n) {
    extensionBytes += n;
    if (extensionBytes > maxLineBytes) return fail("line too long");
    return 0;
  }
  int fail(const char* what) {
    failure = what;
    return HPE_USER;
  }
  void keepField() {
    if (!headDone) head.fields.push_back({std::move(name), std::move(value)});
    name.clear();
    value.clear();
    fieldComplete = false;
  }
  int headersComplete() {
    if (fieldComplete || !name.empty()) keepField();
    head.status = static_cast<int>(parser.status_code);
    if (final()) headDone = true;
    // 1: no body, as for the reply to a HEAD request.
    return headDone && bodyless ? 1 : 0;
  }
  int messageComplete() {
    if (!final()) return 0;  // an interim answer: the real one follows
    done = true;
    return HPE_PAUSED;
  }
  // Interim answers (100 Continue and the like) precede the real one; 101 switches protocols.
  bool final() const { return parser.status_code >= 200 || parser.status_code == 101; }
};

std::optional<std::string_view> HTTPConnection::Head::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (Text::equalsIgnoringCase(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

HTTPConnection::HTTPConnection(int fd) : fd_(fd), parser_(std::make_unique<Parser>()) {}

HTTPConnection HTTPConnection::open(std::uint16_t port, Deadline deadline) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) systemFailed("socket", errno);
  HTTPConnection connection(fd);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int error = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    if (error == EINPROGRESS || error == EINTR) {
      await(fd, POLLOUT, deadline);
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
  }
  if (error == ECONNREFUSED) throw TransportError(TransportError::Kind::refused, "connection refused");
  if (error != 0) systemFailed("connect", error);
  return connection;
}

HTTPConnection::HTTPConnection(HTTPConnection&& other) noexcept { *this = std::move(other); }

HTTPConnection& HTTPConnection::operator=(HTTPConnection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    parser_ = std::move(other.parser_);
  }
  return *this;
}

HTTPConnection::~HTTPConnection() {
  if (fd_ >= 0) ::close(fd_);
}

void HTTPConnection::write(std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      await(fd_, POLLOUT, deadline);
    } else if (sent < 0 && errno != EINTR) {
      systemFailed("send", errno);
    }
  }
}

bool HTTPConnection::fill(Deadline deadline) {
  char chunk[16384];
  for (;;) {
    // Checked before every read: a peer that never stops sending would otherwise never let
    // the wait below see the deadline.
    if (Clock::now() >= deadline) throw TransportError(TransportError::Kind::timedOut, "timed out");
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(got));
      parse();
      return true;
    }
    if (got == 0) return false;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      await(fd_, POLLIN, deadline);
    } else if (errno != EINTR) {
      systemFailed("recv", errno);
    }
  }
}

void HTTPConnection::parse() {
  Parser& p = *parser_;
  if (p.raw) {
    p.body += buffer_;
    buffer_.clear();
    return;
  }
  if (p.done || buffer_.empty()) return;
  p.end = buffer_.data() + buffer_.size();
  if (!p.checkLineEnd(buffer_.data())) failed("chunk not followed by CR LF");
  const llhttp_errno_t error = llhttp_execute(&p.parser, buffer_.data(), buffer_.size());
  if (error == HPE_OK) {
    buffer_.clear();
    return;
  }
  const auto consumed = static_cast<std::size_t>(llhttp_get_error_pos(&p.parser) - buffer_.data());
  if (error == HPE_PAUSED) {  // after the final response; what follows is not read
    buffer_.clear();
    return;
  }
  if (error == HPE_PAUSED_UPGRADE) {  // the connection switched protocols: the rest is its body
    p.raw = true;
    p.done = false;
    p.body += buffer_.substr(consumed);
    buffer_.clear();
    return;
  }
  const char* reason = p.failure ? p.failure : llhttp_get_error_reason(&p.parser);
  const std::string what = reason ? reason : llhttp_errno_name(error);
  if (p.headDone) failed(what);
  if (!p.headDone) {
    // A head with a length that cannot be used is a broken response, not a stranger.
    if (error == HPE_UNEXPECTED_CONTENT_LENGTH || error == HPE_INVALID_CONTENT_LENGTH) failed("bad Content-Length");
    notHTTP(what);
  }
  failed(what);
}

void HTTPConnection::finish() {
  Parser& p = *parser_;
  if (p.raw) {
    p.raw = false;
    p.done = true;
    return;
  }
  if (!p.started) failed("connection closed without a response");
  if (!p.headDone) failed("connection closed inside a response head");
  // Ends a body that runs until the connection closes; any other unfinished body is cut short.
  const llhttp_errno_t error = llhttp_finish(&p.parser);
  if ((error != HPE_OK && error != HPE_PAUSED) || !p.done) failed("connection closed inside a response body");
}

const HTTPConnection::Head& HTTPConnection::readHead(Deadline deadline, bool bodyless) {
  Parser& p = *parser_;
  p.bodyless = bodyless;
  parse();
  while (!p.headDone) {
    if (!fill(deadline)) finish();
  }
  return p.head;
}

std::optional<std::string> HTTPConnection::readBody(Deadline deadline) {
  Parser& p = *parser_;
  while (p.body.empty() && !p.done) {
    if (!fill(deadline)) finish();
  }
  if (p.body.empty()) return std::nullopt;
  return std::exchange(p.body, std::string());
}

}  // namespace velmo
