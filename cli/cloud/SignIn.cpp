#include "cli/cloud/SignIn.h"

#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "Platform/Sockets/SocketOwner.h"
#include "VelmoShared/Text/ASCII.h"
#include "VelmoShared/Text/Text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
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
  FileDescriptor fd;
  Clock::time_point until;
  std::string received;
};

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

namespace {

// Where an expired sign-in that holds the port hands it to the next sign-in of its user: an
// abstract socket, so that no file is left behind. Anyone may bind or reach such a name; each
// end checks the other's user.
sockaddr_un handOverAddress(std::uint16_t port, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "velmo-dassik/sign-in/" + std::to_string(port);
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

bool peerIsUs(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Whether the descriptor is a listening TCP socket on 127.0.0.1:port, as a holder's must be.
bool isListenerOn(int fd, std::uint16_t port) {
  int listening = 0, type = 0;
  socklen_t size = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening != 1) return false;
  size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return false;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
         address.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && ntohs(address.sin_port) == port;
}

constexpr int handOverPatience = 2000;  // milliseconds

// The port's listening socket from an expired sign-in of this user that holds it; -1 when none
// hands one over.
FileDescriptor takeOver(std::uint16_t port) {
  const FileDescriptor asker(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!asker) return {};
  const int fd = asker.get();
  socklen_t length = 0;
  const sockaddr_un address = handOverAddress(port, length);
  int taken = -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && peerIsUs(fd)) {
    pollfd ready{fd, POLLIN, 0};
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::poll(&ready, 1, handOverPatience) == 1 && ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC) == 1) {
      const cmsghdr* header = CMSG_FIRSTHDR(&message);
      if (header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
          header->cmsg_len == CMSG_LEN(sizeof(int))) {
        std::memcpy(&taken, CMSG_DATA(header), sizeof taken);
      }
    }
  }
  FileDescriptor listener(taken);
  // Said only once the socket is ours for certain: until then the holder keeps its own.
  if (listener && (!isListenerOn(listener.get(), port) || ::send(fd, "t", 1, MSG_NOSIGNAL) != 1)) listener.reset();
  return listener;
}

// The end of a connection that asks for the port: handed over (true) once the asker, of this
// user, says it has it; else nothing changed.
bool handOver(int listener, int asker) {
  if (!peerIsUs(asker)) return false;
  char byte = 'p';
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &listener, sizeof listener);
  if (::sendmsg(asker, &message, MSG_NOSIGNAL) != 1) return false;
  pollfd ready{asker, POLLIN, 0};
  return ::poll(&ready, 1, handOverPatience) == 1 && ::recv(asker, &byte, 1, 0) == 1 && byte == 't';
}

}  // namespace

Listener::Listener(std::uint16_t port) {
  fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd_) throw std::system_error(errno, std::generic_category(), "socket");
  const int one = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_.get(), SOMAXCONN) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    fd_.reset();
    // The port may be held by an earlier sign-in of ours that expired: it hands it over with
    // no moment in between when the port is free for anyone else.
    if (error == EADDRINUSE && port != 0) fd_ = takeOver(port);
    if (!fd_) throw std::system_error(error, std::generic_category(), "listen on 127.0.0.1:" + std::to_string(port));
    port_ = port;
    return;
  }
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() = default;

std::optional<std::string> Listener::serve(Clock::time_point deadline, int stop, bool expired) {
  std::vector<Connection> connections;
  const auto closeAll = [&] {
    for (auto& connection : connections) connection.fd.reset();
  };
  // While expired, a later sign-in may ask for the port.
  FileDescriptor handOvers;
  if (expired) {
    handOvers.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    socklen_t length = 0;
    const sockaddr_un address = handOverAddress(port_, length);
    // Taken already (another user could take the name first): this sign-in holds the port
    // to its end all the same.
    if (handOvers && (::bind(handOvers.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
                      ::listen(handOvers.get(), 4) != 0)) {
      handOvers.reset();
    }
  }
  while (fd_ && Clock::now() < deadline) {
    // The listener, the stop, the hand-over, then each connection; a full house accepts
    // nothing more until one of them ends.
    std::vector<pollfd> ready;
    const bool accepting = connections.size() < maxConnections;
    ready.push_back({accepting ? fd_.get() : -1, POLLIN, 0});
    ready.push_back({stop, POLLIN, 0});
    ready.push_back({handOvers.get(), POLLIN, 0});
    auto until = deadline;
    for (const auto& connection : connections) {
      ready.push_back({connection.fd.get(), POLLIN, 0});
      until = std::min(until, connection.until);
    }
    const int polled = ::poll(ready.data(), ready.size(), milliseconds(until));
    if (polled < 0 && errno != EINTR) break;
    if (ready[1].revents != 0) break;
    if (ready[2].revents != 0) {
      const FileDescriptor asker(::accept4(handOvers.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (asker && handOver(fd_.get(), asker.get())) {
        fd_.reset();
        break;
      }
    }
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& connection = connections[i];
      if (ready[i + 3].revents == 0) {
        if (Clock::now() >= connection.until) connection.fd.reset();
        continue;
      }
      char buffer[4096];
      const ssize_t got = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0 || connection.received.size() + static_cast<std::size_t>(got) > maxHead) {
        connection.fd.reset();
        continue;
      }
      connection.received.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = connection.received.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      Callback callback = callbackOf(std::string_view(connection.received).substr(0, end + 4));
      if (expired && callback.kind != Callback::Kind::malformed && callback.kind != Callback::Kind::elsewhere) {
        // The token of a page still open, which nobody waits for any more: never taken.
        answer(connection.fd.get(), "410 Gone",
               "This sign-in has expired, and nothing was signed in. Close this page, and run velmo cloud sign-in "
               "again.");
        connection.fd.reset();
        continue;
      }
      switch (callback.kind) {
        case Callback::Kind::malformed: answer(connection.fd.get(), "400 Bad Request", "This is not a sign-in."); break;
        case Callback::Kind::elsewhere: answer(connection.fd.get(), "404 Not Found", "Nothing here."); break;
        case Callback::Kind::subRequest:
          answer(connection.fd.get(), "403 Forbidden", "Only the sign-in page itself signs in, not a part of another page.");
          break;
        case Callback::Kind::noToken:
          answer(connection.fd.get(), "400 Bad Request", "The sign-in brought no token. Sign in again.");
          break;
        case Callback::Kind::token:
          // Done listening before the browser hears so: nothing that comes after it is taken.
          fd_.reset();
          answer(connection.fd.get(), "200 OK", "You are signed in to the cloud. You may close this tab.");
          closeAll();
          return std::move(callback.token);
      }
      connection.fd.reset();
    }
    std::erase_if(connections, [](const Connection& connection) { return !connection.fd; });
    if (!accepting || ready[0].revents == 0) continue;
    while (connections.size() < maxConnections) {
      FileDescriptor accepted(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!accepted) break;
      // Another user's program could hand over a token of its own account, and with it the
      // user's records; or hold connections open to keep the browser's out.
      if (SocketOwner::ofConnection(accepted.get()) != SocketOwner::Verdict::ours) continue;
      connections.push_back({std::move(accepted), Clock::now() + connectionPatience, {}});
    }
  }
  closeAll();
  return std::nullopt;
}

std::optional<std::string> Listener::wait(Clock::time_point deadline, int stop) { return serve(deadline, stop, false); }

bool Listener::holdExpired(Clock::time_point until) {
  serve(until, -1, true);
  return !fd_;
}

bool Listener::holdInBackground(Clock::duration hold) {
  if (!fd_) return false;
  const auto until = Clock::now() + hold;
  const pid_t holder = ::fork();
  if (holder == 0) {
    // A process of its own that neither the terminal's nor this one's end takes along.
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (const int to : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, to);
    const int kept = fd_.get();
    if (kept > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(kept) - 1, 0);
    ::close_range(static_cast<unsigned>(kept) + 1, ~0U, 0);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    holdExpired(until);
    ::_exit(0);
  }
  // Held by the holder from here, or, when it could not start, by nobody once this ends.
  fd_.reset();
  return holder > 0;
}

}  // namespace velmo::SignIn
