#include "cli/HTTPConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

std::string_view trimmedSpaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits of the given base only, nothing else, without overflow.
std::optional<std::uint64_t> number(std::string_view text, int base) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string_view> HTTPConnection::Head::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (equalsIgnoringCase(f.name, name)) return std::string_view(f.value);
  }
  return std::nullopt;
}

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
    head_ = std::move(other.head_);
    framing_ = other.framing_;
    remaining_ = other.remaining_;
    chunk_ = other.chunk_;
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

std::string HTTPConnection::readLine(Deadline deadline, std::size_t limit) {
  std::size_t end;
  while ((end = buffer_.find("\r\n")) == std::string::npos) {
    if (buffer_.size() > limit) failed("line too long");
    if (!fill(deadline)) failed("connection closed inside a response");
  }
  if (end > limit) failed("line too long");
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return line;
}

std::string HTTPConnection::take(std::size_t most) {
  const std::size_t n = std::min(most, buffer_.size());
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

void HTTPConnection::parseHead(std::string_view text) {
  // "HTTP/1.1 200 OK": the version, a space, three digits, then a space or the end.
  const std::size_t lineEnd = text.find("\r\n");
  const std::string_view statusLine = text.substr(0, lineEnd);
  if (statusLine.size() < 12 || !statusLine.starts_with("HTTP/1.") || statusLine[8] != ' ' ||
      (statusLine.size() > 12 && statusLine[12] != ' ')) {
    notHTTP("not an HTTP response");
  }
  const auto status = number(statusLine.substr(9, 3), 10);
  if (!status || *status < 100) notHTTP("not an HTTP response");
  head_ = Head{static_cast<int>(*status), {}};
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 2);
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) notHTTP("malformed header field");
    head_.fields.push_back({std::string(line.substr(0, colon)), std::string(trimmedSpaces(line.substr(colon + 1)))});
  }
}

void HTTPConnection::chooseFraming(bool bodyless) {
  const int status = head_.status;
  if (bodyless || status == 204 || status == 304) {
    framing_ = Framing::none;
    return;
  }
  if (const auto coding = head_.field("Transfer-Encoding")) {
    const std::string_view codings = *coding;
    const std::size_t comma = codings.rfind(',');
    const std::string_view last = trimmedSpaces(comma == std::string_view::npos ? codings : codings.substr(comma + 1));
    if (equalsIgnoringCase(last, "chunked")) {
      framing_ = Framing::chunked;
      chunk_ = ChunkState::size;
    } else {
      framing_ = Framing::untilClose;
    }
    return;
  }
  std::optional<std::uint64_t> length;
  for (const auto& f : head_.fields) {
    if (!equalsIgnoringCase(f.name, "Content-Length")) continue;
    const auto value = number(f.value, 10);
    if (!value || (length && *length != *value)) failed("bad Content-Length");
    length = value;
  }
  if (length) {
    framing_ = *length == 0 ? Framing::none : Framing::length;
    remaining_ = *length;
  } else {
    framing_ = Framing::untilClose;
  }
}

const HTTPConnection::Head& HTTPConnection::readHead(Deadline deadline, bool bodyless) {
  for (;;) {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (buffer_.size() > maxHeadBytes) notHTTP("response head too long");
      if (!fill(deadline)) {
        failed(buffer_.empty() ? "connection closed without a response" : "connection closed inside a response head");
      }
    }
    if (end > maxHeadBytes) notHTTP("response head too long");
    parseHead(std::string_view(buffer_).substr(0, end + 2));
    buffer_.erase(0, end + 4);
    // Interim answers (100 Continue and the like) precede the real one; 101 would switch protocols.
    if (head_.status >= 200 || head_.status == 101) break;
  }
  chooseFraming(bodyless);
  return head_;
}

std::optional<std::string> HTTPConnection::readBody(Deadline deadline) {
  switch (framing_) {
    case Framing::none:
      return std::nullopt;
    case Framing::length: {
      if (remaining_ == 0) return std::nullopt;
      if (buffer_.empty() && !fill(deadline)) failed("connection closed inside a response body");
      std::string piece = take(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size())));
      remaining_ -= piece.size();
      return piece;
    }
    case Framing::untilClose:
      if (buffer_.empty() && !fill(deadline)) {
        framing_ = Framing::none;
        return std::nullopt;
      }
      return take(buffer_.size());
    case Framing::chunked:
      return readChunked(deadline);
  }
  return std::nullopt;
}

std::optional<std::string> HTTPConnection::readChunked(Deadline deadline) {
  for (;;) {
    switch (chunk_) {
      case ChunkState::size: {
        const std::string line = readLine(deadline, maxLineBytes);
        const std::string_view digits = trimmedSpaces(std::string_view(line).substr(0, line.find(';')));
        // Fifteen hex digits keep the size far inside 64 bits.
        const auto size = digits.size() <= 15 ? number(digits, 16) : std::nullopt;
        if (!size) failed("bad chunk size");
        remaining_ = *size;
        chunk_ = *size == 0 ? ChunkState::trailers : ChunkState::data;
        break;
      }
      case ChunkState::data: {
        if (buffer_.empty() && !fill(deadline)) failed("connection closed inside a chunk");
        std::string piece = take(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer_.size())));
        remaining_ -= piece.size();
        if (remaining_ == 0) chunk_ = ChunkState::dataEnd;
        return piece;
      }
      case ChunkState::dataEnd:
        while (buffer_.size() < 2) {
          if (!fill(deadline)) failed("connection closed inside a chunk");
        }
        if (!buffer_.starts_with("\r\n")) failed("chunk not followed by CR LF");
        buffer_.erase(0, 2);
        chunk_ = ChunkState::size;
        break;
      case ChunkState::trailers:
        if (readLine(deadline, maxLineBytes).empty()) chunk_ = ChunkState::done;
        break;
      case ChunkState::done:
        return std::nullopt;
    }
  }
}

}  // namespace velmo
