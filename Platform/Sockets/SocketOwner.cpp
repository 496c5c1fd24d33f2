#include "Platform/Sockets/SocketOwner.h"

#include "Platform/System/FileDescriptor.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace velmo::SocketOwner {
namespace {

bool isAny(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

bool isMapped(const std::uint8_t* bytes) { return isAny(bytes, 10) && bytes[10] == 0xFF && bytes[11] == 0xFF; }

bool sameIPv4(const std::uint8_t* a, const Address& b) { return std::equal(a, a + 4, b.bytes.begin()); }

// Whether a connection to `to` can reach the listener: bound to that address or to every
// address, in its own family or, for IPv4, through a mapped address or a dual-stack socket.
bool reaches(const Listener& listener, const Address& to) {
  const std::uint8_t* a = listener.address.bytes.data();
  if (to.ipv6) return listener.address.ipv6 && (isAny(a, 16) || listener.address == to);
  if (!listener.address.ipv6) return isAny(a, 4) || sameIPv4(a, to);
  if (isAny(a, 16)) return !listener.v6only;
  return isMapped(a) && (isAny(a + 12, 4) || sameIPv4(a + 12, to));
}

int openNetlink() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

void place(const Address& address, __be32* out) { std::memcpy(out, address.bytes.data(), address.ipv6 ? 16 : 4); }

Address reported(std::uint8_t family, const __be32* words) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
  return family == AF_INET6 ? Address::fromIPv6(bytes) : Address::fromIPv4(bytes);
}

std::uint32_t nextSequence() {
  static std::atomic<std::uint32_t> sequence{0};
  return ++sequence;
}

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

DiagRequest diagRequest(int family, std::uint16_t flags) {
  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  message.header.nlmsg_seq = nextSequence();
  message.request.sdiag_family = static_cast<std::uint8_t>(family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  return message;
}

// Sends the request, then hands each message of the kernel's answer to `take` until `take`
// returns true. False when the kernel refused the request or its answer broke off.
template <typename Take>
bool exchange(int fd, const DiagRequest& message, Take take) {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return false;
  }
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    auto length = static_cast<unsigned>(got);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
      // An answer to an earlier request that was given up.
      if (h->nlmsg_seq != message.header.nlmsg_seq) continue;
      if (take(*h)) return true;
    }
  }
}

const inet_diag_msg* diagMessage(const nlmsghdr& h) {
  if (h.nlmsg_type != SOCK_DIAG_BY_FAMILY || h.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return nullptr;
  return static_cast<const inet_diag_msg*>(NLMSG_DATA(&h));
}

// One dump of the family's listening TCP sockets on the port. False when the kernel refused.
bool dump(int fd, int family, std::uint16_t port, std::vector<Listener>& out) {
  DiagRequest message = diagRequest(family, NLM_F_DUMP);
  message.request.idiag_states = 1u << TCP_LISTEN;
  message.request.id.idiag_sport = htons(port);
  bool complete = false;
  const bool answered = exchange(fd, message, [&](const nlmsghdr& h) {
    if (h.nlmsg_type == NLMSG_DONE) complete = true;
    if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR) return true;
    const inet_diag_msg* diag = diagMessage(h);
    // The port filter of a dump is the kernel's to honour or not; this one is ours.
    if (!diag || diag->idiag_state != TCP_LISTEN || diag->id.idiag_sport != htons(port)) return false;
    Listener listener;
    // As bound: an IPv6 socket's address stays one, mapped or not.
    listener.address.ipv6 = diag->idiag_family == AF_INET6;
    std::memcpy(listener.address.bytes.data(), diag->id.idiag_src, listener.address.ipv6 ? 16 : 4);
    listener.uid = diag->idiag_uid;
    unsigned attributes = h.nlmsg_len - NLMSG_LENGTH(sizeof *diag);
    for (auto* a = reinterpret_cast<const rtattr*>(diag + 1); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
      if (a->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(a) >= 1) {
        listener.v6only = *static_cast<const std::uint8_t*>(RTA_DATA(a)) != 0;
      }
    }
    out.push_back(listener);
    return false;
  });
  return answered && complete;
}

std::optional<std::vector<Listener>> listenersWith(int fd, std::uint16_t port) {
  std::vector<Listener> out;
  if (!dump(fd, AF_INET, port, out)) return std::nullopt;
  // A kernel without IPv6 has no IPv6 listeners to report.
  std::vector<Listener> ipv6;
  if (dump(fd, AF_INET6, port, ipv6)) out.insert(out.end(), ipv6.begin(), ipv6.end());
  return out;
}

std::optional<std::vector<Listener>> listenersWith(int fd, std::uint16_t port, int family) {
  std::vector<Listener> out;
  if (!dump(fd, family, port, out)) return std::nullopt;
  return out;
}

// The kernel's one socket whose source is `peer` and destination `local`, by an exact lookup:
// a state of 0 when it has none; nothing when it cannot say. The lookup falls back to a
// listener on the port, and that is no accepted end: only a report whose addresses mirror ours
// counts.
std::optional<AcceptedEnd> lookUp(int fd, const Endpoint& local, const Endpoint& peer) {
  DiagRequest message = diagRequest(local.address.ipv6 ? AF_INET6 : AF_INET, 0);
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = htons(peer.port);
  message.request.id.idiag_dport = htons(local.port);
  place(peer.address, message.request.id.idiag_src);
  place(local.address, message.request.id.idiag_dst);
  message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  std::optional<AcceptedEnd> found;
  exchange(fd, message, [&](const nlmsghdr& h) {
    if (h.nlmsg_type == NLMSG_ERROR) {
      if (h.nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) &&
          static_cast<const nlmsgerr*>(NLMSG_DATA(&h))->error == -ENOENT) {
        found = AcceptedEnd{};
      }
      return true;
    }
    const inet_diag_msg* diag = diagMessage(h);
    if (!diag) return false;
    const bool mirrors = reported(diag->idiag_family, diag->id.idiag_src) == peer.address &&
                         reported(diag->idiag_family, diag->id.idiag_dst) == local.address &&
                         ntohs(diag->id.idiag_sport) == peer.port && ntohs(diag->id.idiag_dport) == local.port;
    if (!mirrors) {
      found = AcceptedEnd{};
      return true;
    }
    found = AcceptedEnd{.state = diag->idiag_state,
                        .uid = diag->idiag_uid,
                        .inode = diag->idiag_inode,
                        .cookie = diag->id.idiag_cookie[0] | std::uint64_t{diag->id.idiag_cookie[1]} << 32,
                        .ipv6Socket = diag->idiag_family == AF_INET6};
    return true;
  });
  return found;
}

std::optional<Verdict> lookWith(int fd, const Endpoint& local, const Endpoint& peer, unsigned uid) {
  const std::optional<AcceptedEnd> first = lookUp(fd, local, peer);
  if (!first) return Verdict::unknown;
  switch (read(*first)) {
    case Reading::owner:
      return first->uid == uid ? Verdict::ours : Verdict::another;
    case Reading::notYet:
      return std::nullopt;
    case Reading::listenerTells:
      break;
  }
  // Not accepted yet, so its listener is still there, a socket of the same family: every such
  // listener that takes connections to the peer's address must be ours. The same socket still
  // waiting afterwards shows that the listeners were looked at while it waited.
  const std::optional<std::vector<Listener>> found =
      listenersWith(fd, peer.port, first->ipv6Socket ? AF_INET6 : AF_INET);
  const Verdict byListeners = found ? judge(*found, uid, peer.address) : Verdict::unknown;
  const std::optional<AcceptedEnd> again = lookUp(fd, local, peer);
  if (!again) return Verdict::unknown;
  const Reading now = read(*again);
  if (now == Reading::owner) return again->uid == uid ? Verdict::ours : Verdict::another;
  if (now == Reading::listenerTells && again->cookie == first->cookie) return byListeners;
  return std::nullopt;
}

std::optional<Endpoint> endpointOf(const sockaddr_storage& storage) {
  if (storage.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(storage);
    return Endpoint{Address::fromIPv4(reinterpret_cast<const std::uint8_t*>(&a.sin_addr)), ntohs(a.sin_port)};
  }
  if (storage.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(storage);
    return Endpoint{Address::fromIPv6(a.sin6_addr.s6_addr), ntohs(a.sin6_port)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Address> Address::parse(std::string_view text) {
  const std::string plain(text.substr(0, text.find('%')));
  std::uint8_t bytes[16];
  if (::inet_pton(AF_INET, plain.c_str(), bytes) == 1) return fromIPv4(bytes);
  if (::inet_pton(AF_INET6, plain.c_str(), bytes) == 1) return fromIPv6(bytes);
  return std::nullopt;
}

Address Address::fromIPv6(const std::uint8_t* bytes) {
  if (isMapped(bytes)) return fromIPv4(bytes + 12);
  Address out;
  out.ipv6 = true;
  std::memcpy(out.bytes.data(), bytes, 16);
  return out;
}

Address Address::fromIPv4(const std::uint8_t* bytes) {
  Address out;
  std::memcpy(out.bytes.data(), bytes, 4);
  return out;
}

Verdict judge(const std::vector<Listener>& listeners, unsigned uid, const Address& to) {
  bool reachable = false;
  for (const Listener& listener : listeners) {
    if (!reaches(listener, to)) continue;
    if (listener.uid != uid) return Verdict::another;
    reachable = true;
  }
  return reachable ? Verdict::ours : Verdict::unknown;
}

std::optional<std::vector<Listener>> listeners(std::uint16_t port) {
  const FileDescriptor netlink(openNetlink());
  if (!netlink) return std::nullopt;
  return listenersWith(netlink.get(), port);
}

Reading read(const AcceptedEnd& end) {
  switch (end.state) {
    case TCP_ESTABLISHED:
      // A program holds it, or the kernel names its owner without one.
      if (end.uid != 0 || end.inode != 0) return Reading::owner;
      return Reading::listenerTells;
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
      // On its way out: without an owner named it is nobody's to judge.
      return end.uid != 0 || end.inode != 0 ? Reading::owner : Reading::notYet;
    default:
      // None, half open (no owner is reported for it), time-wait, or a listener.
      return Reading::notYet;
  }
}

std::optional<Verdict> look(const Endpoint& local, const Endpoint& peer, unsigned uid) {
  const FileDescriptor netlink(openNetlink());
  if (!netlink) return Verdict::unknown;
  return lookWith(netlink.get(), local, peer, uid);
}

Verdict ofConnection(const Endpoint& local, const Endpoint& peer) {
  const FileDescriptor netlink(openNetlink());
  if (!netlink) return Verdict::unknown;
  const unsigned uid = ::geteuid();
  for (int attempt = 0; attempt < settleLooks; ++attempt) {
    if (attempt > 0) {
      const timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
    if (const std::optional<Verdict> verdict = lookWith(netlink.get(), local, peer, uid)) return *verdict;
  }
  return Verdict::unknown;
}

Verdict ofConnection(int fd) {
  const std::optional<std::array<Endpoint, 2>> found = ends(fd);
  if (!found) return Verdict::unknown;
  return ofConnection((*found)[0], (*found)[1]);
}

std::optional<std::array<Endpoint, 2>> ends(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t localLength = sizeof local, peerLength = sizeof peer;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
    return std::nullopt;
  }
  std::optional<Endpoint> ours = endpointOf(local), theirs = endpointOf(peer);
  if (!ours || !theirs) return std::nullopt;
  return std::array<Endpoint, 2>{*ours, *theirs};
}

}  // namespace velmo::SocketOwner
