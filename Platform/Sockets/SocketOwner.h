#pragma once
// Whose program is at the other end of a connection to a server on this computer. While one of
// our servers (the hub, the Hermes gateway) is down, any local user can listen on its port and
// would get the token and whatever follows it, and could answer for the server. So before a
// client sends anything, it asks the kernel (sock_diag) who owns the socket that accepted its
// connection: the one established socket whose addresses mirror its own. That socket stays its
// listener's owner's even when that listener is gone and another one holds the port by the
// time the client asks, so no hand-over of the port in between can receive anything.
//
// System calls only: velmo links this, and needs no more than libc for it.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmo::SocketOwner {

enum class Verdict { ours, another, unknown };

// An IPv4 address is kept as one, also where the kernel reports it mapped into IPv6.
struct Address {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four

  bool operator==(const Address&) const = default;
  // "127.0.0.1", "::1", "::ffff:127.0.0.1" (an IPv4 address), a zone after "%" ignored;
  // nothing for other text.
  static std::optional<Address> parse(std::string_view text);
  // 16 bytes of an IPv6 address, or 4 of an IPv4 one.
  static Address fromIPv6(const std::uint8_t* bytes);
  static Address fromIPv4(const std::uint8_t* bytes);
};

struct Endpoint {
  Address address;
  std::uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
};

// A listening TCP socket as the kernel reports it.
struct Listener {
  Address address;  // as bound: an IPv6 socket's stays IPv6, mapped or not
  bool v6only = false;
  unsigned uid = 0;
};

// Ours when at least one listener can take a connection to `to` and every one that can belongs
// to `uid`; another when one of them belongs to someone else; unknown when none can.
Verdict judge(const std::vector<Listener>& listeners, unsigned uid, const Address& to);

// The listening TCP sockets on the port, IPv4 and IPv6; nullopt when the kernel cannot say.
std::optional<std::vector<Listener>> listeners(std::uint16_t port);

// The socket that accepted a connection, as the kernel reports it.
struct AcceptedEnd {
  int state = 0;      // the kernel's TCP state (1 established, 3 half open, 6 time-wait, 10 listen)
  unsigned uid = 0;
  unsigned inode = 0;  // 0 while no program holds it: not accepted yet, or closed
  std::uint64_t cookie = 0;
  bool ipv6Socket = false;  // as its listener was: an IPv6 socket takes IPv4 connections too
};

// What one report of the accepted end tells: its owner; nothing yet (half open, already over,
// or not a connection at all: look again shortly); or only its listener can tell. The last is a
// connection no program has accepted yet, on an older kernel that takes a socket's owner from
// the program that holds it: it reads uid 0 and no inode, as a root's would.
enum class Reading { owner, notYet, listenerTells };
Reading read(const AcceptedEnd& end);

// One look at the accepted end of the connection from `local` to `peer`: a verdict for `uid`,
// or nothing while it is not settled.
std::optional<Verdict> look(const Endpoint& local, const Endpoint& peer, unsigned uid);

// Looks until the accepted end is settled, at most `settleLooks` times a millisecond apart;
// unknown after that, and when the kernel cannot say. For this process's user.
inline constexpr int settleLooks = 20;
Verdict ofConnection(const Endpoint& local, const Endpoint& peer);
// The same for a connected TCP socket, from its own addresses.
Verdict ofConnection(int fd);

// A connected socket's own address and its peer's; nothing when it has none.
std::optional<std::array<Endpoint, 2>> ends(int fd);

}  // namespace velmo::SocketOwner
