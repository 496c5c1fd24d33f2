#pragma once
// Loopback ports for tests that start a listener of their own or the real hub.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace velmo::testing {

namespace detail {

// Binds `port` on loopback (0: any) and gives the port bound, or 0.
inline std::uint16_t bindAndRelease(std::uint16_t port) {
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
inline unsigned ephemeralLow() {
  unsigned low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  return low;
}

}  // namespace detail

// A port that was free a moment ago. Taken below the kernel's own range: a port from that range
// can be handed to any test's outgoing connection before the hub under test binds it.
inline std::uint16_t freePort() {
  static const unsigned low = detail::ephemeralLow();
  if (low > 12000) {
    static thread_local std::minstd_rand random(
        static_cast<unsigned>(::getpid()) ^
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<unsigned> pick(10000, low - 1);
    for (int attempt = 0; attempt < 64; ++attempt) {
      if (const std::uint16_t port = detail::bindAndRelease(static_cast<std::uint16_t>(pick(random)))) return port;
    }
  }
  if (const std::uint16_t port = detail::bindAndRelease(0)) return port;
  throw std::runtime_error("no free port");
}

}  // namespace velmo::testing
