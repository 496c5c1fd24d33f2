#pragma once
// Whose program listens on the hub's port. While the hub is down, any local user can listen on
// 127.0.0.1 at that port, and would then get the token and every hook body, and could answer for
// the hub. So before velmo sends either, it asks the kernel (sock_diag, for that one port only)
// which user owns the listening sockets that a connection to 127.0.0.1 can reach.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace velmo::ListenerOwner {

enum class Verdict { ours, another, unknown };

// A listening TCP socket as the kernel reports it.
struct Listener {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> address{};  // an IPv4 address in the first four bytes
  bool v6only = false;
  unsigned uid = 0;
};

// Ours when at least one listener can take a connection to 127.0.0.1 and every one that can
// belongs to `uid`; another when one of them belongs to someone else; unknown when none can.
Verdict judge(const std::vector<Listener>& listeners, unsigned uid);

// The listening TCP sockets on the port, IPv4 and IPv6; nullopt when the kernel cannot say.
std::optional<std::vector<Listener>> listeners(std::uint16_t port);

// judge() of the port's listeners for this process's user; unknown when the kernel cannot say.
Verdict of(std::uint16_t port);

}  // namespace velmo::ListenerOwner
