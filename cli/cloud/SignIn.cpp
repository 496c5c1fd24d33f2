#include "cli/cloud/SignIn.h"

#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "Platform/Sockets/SocketOwner.h"
#include "VelmoShared/Text/ASCII.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

namespace velmo::SignIn {
namespace {

using Clock = std::chrono::steady_clock;

// Longer than any name a user shows.
constexpr std::size_t maxNameCharacters = 80;
// A request head longer than this is no browser's callback.
constexpr std::size_t maxHead = 16 * 1024;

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
    if (sent < 0 && errno == EAGAIN) {
      // A connection that reads nothing back: its answer is short, so this is brief.
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, 1000) <= 0) return false;
      continue;
    }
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

// Whether a Sec-Fetch field of the head holds a value other than `wanted`.
bool saysOtherThan(std::string_view head, std::string_view field, std::string_view wanted) {
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();) {
    const std::size_t begin = at + 2;
    const std::size_t end = std::min(head.find("\r\n", begin), head.size());
    const std::string_view line = head.substr(begin, end - begin);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && Text::equalsIgnoringCase(line.substr(0, colon), field) &&
        !Text::equalsIgnoringCase(trimmed(line.substr(colon + 1)), wanted)) {
      return true;
    }
    at = end;
  }
  return false;
}

// Of a name from the service, what may go on one line of a terminal.
std::string shown(std::string_view text) {
  std::string kept;
  for (const char32_t scalar : Text::scalars(Text::toValidUTF8(text))) {
    if (Text::isControlOrFormat(scalar) && !Text::isWhitespaceOrNewline(scalar)) continue;
    Text::appendUTF8(kept, scalar);
  }
  return Text::clip(Text::joinedPieces(kept, Text::isWhitespaceOrNewline), maxNameCharacters);
}

struct Connection {
  int fd = -1;
  Clock::time_point until;
  std::string received;
};

void close(Connection& connection) {
  if (connection.fd >= 0) ::close(connection.fd);
  connection.fd = -1;
}

}  // namespace

std::optional<std::string> accountOf(std::string_view usersCurrent) {
  const auto body = WebServicesCoding::parse(usersCurrent);
  if (!body) return std::nullopt;
  const auto text = [&](const char* key) -> std::string {
    const auto* value = body->is_object() && body->contains(key) ? &(*body)[key] : nullptr;
    return value && value->is_string() ? shown(value->get<std::string>()) : std::string();
  };
  const std::string record = text("userRecordName");
  if (record.empty()) return std::nullopt;
  const std::string name = shown(text("firstName") + " " + text("lastName"));
  return name.empty() ? record : name + " (" + record + ")";
}

std::optional<std::string> keptAccount(std::string_view usersCurrent) {
  const auto body = WebServicesCoding::parse(usersCurrent);
  if (!body || !WebServicesCoding::userRecordName(*body)) return std::nullopt;
  nlohmann::json kept = nlohmann::json::object();
  for (const char* key : {"userRecordName", "firstName", "lastName"}) {
    if (body->contains(key) && (*body)[key].is_string()) kept[key] = (*body)[key];
  }
  return kept.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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

Callback callbackOf(std::string_view head) {
  // "GET /ckauth?ckWebAuthToken=... HTTP/1.1"
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t space = line.find(' ');
  const std::size_t last = line.rfind(' ');
  if (space == std::string_view::npos || last == space) return {Callback::Kind::malformed, {}};
  const std::string_view method = line.substr(0, space);
  const std::string_view target = line.substr(space + 1, last - space - 1);
  const std::size_t question = target.find('?');
  if (method != "GET" || target.substr(0, question) != "/ckauth") return {Callback::Kind::elsewhere, {}};
  if (saysOtherThan(head, "Sec-Fetch-Mode", "navigate") || saysOtherThan(head, "Sec-Fetch-Dest", "document")) {
    return {Callback::Kind::subRequest, {}};
  }
  std::optional<std::string> token;
  if (question != std::string_view::npos) token = parameter(target.substr(question + 1), "ckWebAuthToken");
  if (!token || !WebServicesCoding::isWebAuthToken(*token)) return {Callback::Kind::noToken, {}};
  return {Callback::Kind::token, std::move(*token)};
}

Listener::Listener(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, SOMAXCONN) != 0 ||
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

std::optional<std::string> Listener::wait(Clock::time_point deadline, int stop) {
  std::vector<Connection> connections;
  const auto closeAll = [&] {
    for (auto& connection : connections) close(connection);
  };
  while (fd_ >= 0 && Clock::now() < deadline) {
    // The listener, the stop, then each connection; a full house accepts nothing more until
    // one of them ends.
    std::vector<pollfd> ready;
    const bool accepting = connections.size() < maxConnections;
    ready.push_back({accepting ? fd_ : -1, POLLIN, 0});
    ready.push_back({stop, POLLIN, 0});
    auto until = deadline;
    for (const auto& connection : connections) {
      ready.push_back({connection.fd, POLLIN, 0});
      until = std::min(until, connection.until);
    }
    const int polled = ::poll(ready.data(), ready.size(), milliseconds(until));
    if (polled < 0 && errno != EINTR) break;
    if (ready[1].revents != 0) break;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = connections[i];
      if (ready[i + 2].revents == 0) {
        if (Clock::now() >= connection.until) close(connection);
        continue;
      }
      char buffer[4096];
      const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0 || connection.received.size() + static_cast<std::size_t>(got) > maxHead) {
        close(connection);
        continue;
      }
      connection.received.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = connection.received.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      Callback callback = callbackOf(std::string_view(connection.received).substr(0, end + 4));
      switch (callback.kind) {
        case Callback::Kind::malformed:
          answer(connection.fd, "400 Bad Request", "This is not a sign-in.");
          break;
        case Callback::Kind::elsewhere:
          answer(connection.fd, "404 Not Found", "Nothing here.");
          break;
        case Callback::Kind::subRequest:
          answer(connection.fd, "403 Forbidden", "Only the sign-in page itself signs in, not a part of another page.");
          break;
        case Callback::Kind::noToken:
          answer(connection.fd, "400 Bad Request", "The sign-in brought no token. Sign in again.");
          break;
        case Callback::Kind::token:
          // Done listening before the browser hears so: nothing that comes after it is taken.
          ::close(fd_);
          fd_ = -1;
          answer(connection.fd, "200 OK", "You are signed in to the cloud. You may close this tab.");
          closeAll();
          return std::move(callback.token);
      }
      close(connection);
    }
    std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
    if (!accepting || ready[0].revents == 0) continue;
    while (connections.size() < maxConnections) {
      const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (accepted < 0) break;
      // Another user's program could hand over a token of its own account, and with it the
      // user's records; or hold connections open to keep the browser's out.
      if (SocketOwner::ofConnection(accepted) != SocketOwner::Verdict::ours) {
        ::close(accepted);
        continue;
      }
      connections.push_back({accepted, Clock::now() + connectionPatience, {}});
    }
  }
  closeAll();
  return std::nullopt;
}

}  // namespace velmo::SignIn
