#include "tests/Support/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace velmo::testing {

namespace {

// Binds `port` on loopback (0: any) and gives the port bound, or 0.
std::uint16_t bindAndRelease(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

// The first port the kernel hands out by itself, to connections and to binds of port 0.
unsigned ephemeralLow() {
  unsigned low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  return low;
}

// The abstract local socket that stands for `port`, bound: -1 when another process holds it.
int portHold(std::uint16_t port) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "velmo-test-port-" + std::to_string(port);
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A free port that this process now holds.
std::uint16_t heldIfFree(std::uint16_t port) {
  const int hold = portHold(port);
  if (hold < 0) return 0;
  if (bindAndRelease(port) == port) return port;  // the hold stays until the process ends
  ::close(hold);
  return 0;
}

}  // namespace

bool holdPort(std::uint16_t port) {
  const int hold = portHold(port);
  return hold >= 0;
}

std::uint16_t freePort() {
  static const unsigned low = ephemeralLow();
  if (low > 12000) {
    static thread_local std::minstd_rand random(
        static_cast<unsigned>(::getpid()) ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<unsigned> pick(10000, low - 1);
    for (int attempt = 0; attempt < 64; ++attempt) {
      if (const std::uint16_t port = heldIfFree(static_cast<std::uint16_t>(pick(random)))) return port;
    }
  }
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (const std::uint16_t port = bindAndRelease(0); port && heldIfFree(port)) return port;
  }
  throw std::runtime_error("no free port");
}

}  // namespace velmo::testing
