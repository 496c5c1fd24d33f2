#include "cli/cloud/SignIn.h"

#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "Platform/Sockets/SocketOwner.h"
#include "VelmoShared/Text/ASCII.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>

namespace velmo::SignIn {
namespace {

using Clock = std::chrono::steady_clock;

// A request head longer than this is no browser's callback.
constexpr std::size_t maxHead = 16 * 1024;
// How long one connection may take to send its request.
constexpr std::chrono::seconds connectionPatience{5};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The decoded value of the query parameter, when the query has it.
std::optional<std::string> parameter(std::string_view query, std::string_view name) {
  for (std::size_t at = 0; at <= query.size();) {
    const std::size_t end = std::min(query.find_first_of("&#", at), query.size());
    const std::string_view pair = query.substr(at, end - at);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return Text::percentDecoded(pair.substr(name.size() + 1));
    }
    if (end < query.size() && query[end] == '#') break;
    at = end + 1;
  }
  return std::nullopt;
}

int milliseconds(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void answer(int fd, std::string_view status, std::string_view text) {
  const std::string page = "<!doctype html><meta charset=utf-8><title>Velmo Dassik</title><p>" + std::string(text) + "\n";
  sendAll(fd, "HTTP/1.1 " + std::string(status) +
                  "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
                  "Content-Length: " +
                  std::to_string(page.size()) + "\r\n\r\n" + page);
}

// The request head of one connection, or nothing when it does not come whole in time.
std::optional<std::string> head(int fd, Clock::time_point deadline) {
  const auto until = std::min(deadline, Clock::now() + connectionPatience);
  std::string received;
  while (received.find("\r\n\r\n") == std::string::npos) {
    if (received.size() > maxHead) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, milliseconds(until));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

// The token of one connection's request, after its answer.
std::optional<std::string> serve(int fd, Clock::time_point deadline) {
  const auto request = head(fd, deadline);
  if (!request) return std::nullopt;
  // "GET /ckauth?ckWebAuthToken=... HTTP/1.1"
  const std::string_view line = std::string_view(*request).substr(0, request->find("\r\n"));
  const std::size_t space = line.find(' ');
  const std::size_t last = line.rfind(' ');
  if (space == std::string_view::npos || last == space) {
    answer(fd, "400 Bad Request", "This is not a sign-in.");
    return std::nullopt;
  }
  const std::string_view method = line.substr(0, space);
  const std::string_view target = line.substr(space + 1, last - space - 1);
  const std::string_view path = target.substr(0, target.find('?'));
  if (method != "GET" || path != "/ckauth") {
    answer(fd, "404 Not Found", "Nothing here.");
    return std::nullopt;
  }
  // Another user's program could hand over a token of its own account, and with it the
  // user's records.
  if (SocketOwner::ofConnection(fd) != SocketOwner::Verdict::ours) {
    answer(fd, "403 Forbidden", "This sign-in is not for you.");
    return std::nullopt;
  }
  const std::size_t question = target.find('?');
  std::optional<std::string> token;
  if (question != std::string_view::npos) token = parameter(target.substr(question + 1), "ckWebAuthToken");
  if (!token || !WebServicesCoding::isWebAuthToken(*token)) {
    answer(fd, "400 Bad Request", "The sign-in brought no token. Sign in again.");
    return std::nullopt;
  }
  return token;  // answered by wait(), once it no longer listens
}

}  // namespace

std::optional<std::string> tokenFrom(std::string_view addressOrToken) {
  const std::string_view text = trimmed(addressOrToken);
  // An address, whether or not it carries the token.
  if (text.find("://") != std::string_view::npos || text.find("ckWebAuthToken=") != std::string_view::npos) {
    const std::size_t question = text.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    auto token = parameter(text.substr(question + 1), "ckWebAuthToken");
    if (!token || !WebServicesCoding::isWebAuthToken(*token)) return std::nullopt;
    return token;
  }
  if (!WebServicesCoding::isWebAuthToken(text)) return std::nullopt;
  return std::string(text);
}

Listener::Listener(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "listen on 127.0.0.1:" + std::to_string(port));
  }
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> Listener::wait(Clock::time_point deadline) {
  while (fd_ >= 0 && Clock::now() < deadline) {
    pollfd ready{fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, milliseconds(deadline));
    if (polled < 0 && errno != EINTR) return std::nullopt;
    if (polled <= 0) continue;
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    auto token = serve(connection, deadline);
    if (token) {
      // Done listening before the browser hears so: nothing that comes after it is taken.
      ::close(fd_);
      fd_ = -1;
      answer(connection, "200 OK", "You are signed in to the cloud. You may close this tab.");
    }
    ::close(connection);
    if (token) return token;
  }
  return std::nullopt;
}

}  // namespace velmo::SignIn
