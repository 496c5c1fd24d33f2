// Any bytes a program on the hub's port may send back to velmo: read as a response without a
// crash, a hang or a read past what was sent. The first byte chooses whether the request was a
// HEAD, whose reply has no body.

#include "FuzzSupport.h"

#include "cli/HTTPConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmo;

namespace {

// One listening socket for the whole run; each input is one connection to it.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;

  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    Fuzz::require(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(fd, 16) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                  "a loopback listener starts");
    port = ntohs(address.sin_port);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Listener listener;
  Fuzz::Input input(data, size);
  const bool bodyless = input.byte() & 1;
  const std::string_view reply = input.rest();
  if (reply.size() > 128 * 1024) return 0;  // stays within the socket's buffers, so one thread can send it all

  const auto deadline = HTTPConnection::Clock::now() + std::chrono::seconds(5);
  auto connection = HTTPConnection::open(listener.port, deadline);
  const int peer = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  Fuzz::require(peer >= 0, "the connection is accepted");
  for (std::size_t sent = 0; sent < reply.size();) {
    const auto n = ::send(peer, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(peer, SHUT_WR);

  std::size_t bodyBytes = 0;
  try {
    const auto& head = connection.readHead(deadline, bodyless);
    Fuzz::require(head.status >= 100 && head.status <= 999, "the status has three digits");
    Fuzz::require(head.status >= 200 || head.status == 101, "interim responses are skipped");  // 101 ends HTTP
    while (const auto piece = connection.readBody(deadline)) bodyBytes += piece->size();
  } catch (const TransportError& error) {
    Fuzz::require(error.kind() != TransportError::Kind::timedOut, "a reply that ended is never waited for");
  }
  Fuzz::require(bodyBytes <= reply.size(), "no body byte is made up");
  ::close(peer);
  return 0;
}
