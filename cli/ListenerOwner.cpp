#include "cli/ListenerOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velmo::ListenerOwner {
namespace {

constexpr std::array<std::uint8_t, 4> loopback4 = {127, 0, 0, 1};

bool isAny(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

// Whether a connection to 127.0.0.1 can reach the listener: bound to 127.0.0.1 or to every
// address, in IPv4 or, through a mapped address or a dual-stack socket, in IPv6.
bool reachesLoopback(const Listener& listener) {
  const std::uint8_t* a = listener.address.data();
  if (!listener.ipv6) return isAny(a, 4) || std::equal(loopback4.begin(), loopback4.end(), a);
  // A socket bound to the IPv6 wildcard takes IPv4 connections only while its v6only flag is off.
  if (isAny(a, 16)) return !listener.v6only;
  const bool mapped = isAny(a, 10) && a[10] == 0xFF && a[11] == 0xFF;
  return mapped && (isAny(a + 12, 4) || std::equal(loopback4.begin(), loopback4.end(), a + 12));
}

// Closes the descriptor on every way out of listeners(). It must not be copied, or the same
// descriptor would be closed twice.
struct Socket {
  int fd;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// One dump of the family's listening TCP sockets on the port. False when the kernel refused.
bool dump(int fd, int family, std::uint16_t port, std::vector<Listener>& out) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  message.header.nlmsg_seq = static_cast<std::uint32_t>(family);
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  // A set with one bit per TCP state, not a state number; TCP_LISTEN is 10, so this is bit 10.
  message.request.idiag_states = 1u << TCP_LISTEN;
  message.request.id.idiag_sport = htons(port);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return false;
  }
  // Aligned because the bytes are read in place as netlink headers.
  alignas(nlmsghdr) char buffer[16384];
  // A dump may span several datagrams, so reading goes on until NLMSG_DONE, the only success. On
  // false, `out` may already hold some entries.
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    auto length = static_cast<unsigned>(got);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      // The length check also protects the subtraction below, which is unsigned and would wrap on
      // a shorter message.
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // The port filter of a dump is the kernel's to honour or not; this one is ours.
      if (diag->idiag_state != TCP_LISTEN || diag->id.idiag_sport != htons(port)) continue;
      Listener listener;
      listener.ipv6 = diag->idiag_family == AF_INET6;
      listener.uid = diag->idiag_uid;
      std::memcpy(listener.address.data(), diag->id.idiag_src, listener.ipv6 ? 16 : 4);
      unsigned attributes = h->nlmsg_len - NLMSG_LENGTH(sizeof *diag);
      // Attributes follow the fixed part. Without an INET_DIAG_SKV6ONLY attribute, v6only stays
      // false.
      for (auto* a = reinterpret_cast<const rtattr*>(diag + 1); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
        if (a->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(a) >= 1) {
          listener.v6only = *static_cast<const std::uint8_t*>(RTA_DATA(a)) != 0;
        }
      }
      out.push_back(listener);
    }
  }
}

}  // namespace

Verdict judge(const std::vector<Listener>& listeners, unsigned uid) {
  bool reachable = false;
  for (const Listener& listener : listeners) {
    if (!reachesLoopback(listener)) continue;
    if (listener.uid != uid) return Verdict::another;
    reachable = true;
  }
  return reachable ? Verdict::ours : Verdict::unknown;
}

std::optional<std::vector<Listener>> listeners(std::uint16_t port) {
  const Socket netlink{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (netlink.fd < 0) return std::nullopt;
  std::vector<Listener> out;
  if (!dump(netlink.fd, AF_INET, port, out)) return std::nullopt;
  // A kernel without IPv6 has no IPv6 listeners to report.
  std::vector<Listener> ipv6;
  // Collected in a list of its own, so entries from a dump that failed midway are dropped.
  if (dump(netlink.fd, AF_INET6, port, ipv6)) out.insert(out.end(), ipv6.begin(), ipv6.end());
  return out;
}

Verdict of(std::uint16_t port) {
  const auto found = listeners(port);
  if (!found) return Verdict::unknown;
  // The effective user is compared, the one whose rights the process runs with.
  return judge(*found, ::geteuid());
}

}  // namespace velmo::ListenerOwner
