/*
 * Checks how the far end of a TCP connection is attributed to a user. Tables feed made-up sockets
 * to the two decisions: judge weighs the listeners on a port against a user id and a target
 * address, and read says whether one socket's state, uid and inode settle the owner. The later
 * tests ask the kernel about real loopback connections, built with OwnListener and connectTo, and
 * expect ofConnection to give the matching verdict. Those that need a listener of another user
 * skip when the support code gives a reason.
 */
#include "Platform/Sockets/SocketOwner.h"
#include "Platform/System/FileDescriptor.h"
#include "tests/Support/Ports.h"
#include "tests/Support/StrangersListener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace velmo {
namespace {

using SocketOwner::Address;
using SocketOwner::Listener;
using SocketOwner::Reading;
using SocketOwner::Verdict;

// Dereferences the parse result unchecked, so the text must be a valid numeric address; texts that
// must fail go to Address::parse directly.
Address address(const char* text) { return *Address::parse(text); }

Listener v4(const char* text, unsigned uid) {
  // The result of inet_pton is not checked: a mistyped literal would leave the address at its
  // initial value instead of failing the test.
  Listener l;
  ::inet_pton(AF_INET, text, l.address.bytes.data());
  l.uid = uid;
  return l;
}

// As the kernel reports an IPv6 socket: its address as bound, mapped or not.
Listener v6(const char* text, unsigned uid, bool v6only = false) {
  Listener l;
  l.address.ipv6 = true;
  ::inet_pton(AF_INET6, text, l.address.bytes.data());
  l.uid = uid;
  // With v6only false, a listener on :: also takes IPv4 connections; with it true, the same
  // address is out of reach for 127.0.0.1.
  l.v6only = v6only;
  return l;
}

TEST(SocketOwner, AddressesReadAsTheKernelReportsThem) {
  EXPECT_FALSE(address("127.0.0.1").ipv6);
  // The mapped form must compare equal to plain IPv4, because a dual-stack socket reports an IPv4
  // peer as ::ffff:a.b.c.d.
  EXPECT_EQ(address("::ffff:127.0.0.1"), address("127.0.0.1"));
  EXPECT_TRUE(address("::1").ipv6);
  // The interface after % takes no part in the comparison.
  EXPECT_EQ(address("fe80::1%eth0"), address("fe80::1"));
  // Names, ports, brackets and shortened forms are refused; 1.2.3 is one that the older inet_aton
  // would accept.
  for (const char* text : {"", "localhost", "127.0.0.1:80", "[::1]", "1.2.3"}) {
    EXPECT_FALSE(Address::parse(text)) << text;
  }
}

TEST(SocketOwner, OnlyListenersThatCanTakeTheConnectionCount) {
  constexpr unsigned me = 1000, other = 1001;
  const struct {
    const char* name;
    std::vector<Listener> listeners;
    const char* to;
    Verdict verdict;
  } cases[] = {
      {"nothing", {}, "127.0.0.1", Verdict::unknown},
      {"ours on 127.0.0.1", {v4("127.0.0.1", me)}, "127.0.0.1", Verdict::ours},
      {"another's on 127.0.0.1", {v4("127.0.0.1", other)}, "127.0.0.1", Verdict::another},
      {"another's on every address", {v4("0.0.0.0", other)}, "127.0.0.1", Verdict::another},
      {"another's on dual-stack ::", {v6("::", other)}, "127.0.0.1", Verdict::another},
      {"another's on a mapped loopback", {v6("::ffff:127.0.0.1", other)}, "127.0.0.1", Verdict::another},
      {"another's on a mapped any", {v6("::ffff:0.0.0.0", other)}, "127.0.0.1", Verdict::another},
      {"ours, and another's beside it", {v4("127.0.0.1", me), v6("::", other)}, "127.0.0.1", Verdict::another},
      {"ours, and another's out of reach",
       {v4("127.0.0.1", me), v4("127.0.0.2", other), v4("192.168.1.5", other), v6("::1", other),
        v6("::", other, true)},
       "127.0.0.1",
       Verdict::ours},
      {"only another's out of reach", {v4("127.0.0.2", other), v6("::1", other)}, "127.0.0.1", Verdict::unknown},
      {"ours on ::1", {v6("::1", me), v4("0.0.0.0", other)}, "::1", Verdict::ours},
      {"another's on IPv6-only ::", {v6("::1", me), v6("::", other, true)}, "::1", Verdict::another},
      {"another's on a mapped address, to ::1", {v6("::1", me), v6("::ffff:127.0.0.1", other)}, "::1", Verdict::ours},
  };
  for (const auto& c : cases) EXPECT_EQ(SocketOwner::judge(c.listeners, me, address(c.to)), c.verdict) << c.name;
}

TEST(SocketOwner, OnlyAnAcceptedEndThatNamesItsOwnerIsJudgedByIt) {
  const struct {
    const char* name;
    int state;
    // A uid of 0 can mean root or no owner at all, and the inode tells them apart: established
    // with uid 0 and inode 42 is root's, while 0 and 0 leaves the answer to the listeners. A
    // listening or half-open socket is not taken as an answer even when it carries a uid.
    unsigned uid, inode;
    Reading reading;
  } cases[] = {
      {"none found", 0, 0, 0, Reading::notYet},
      {"established, held by a program", TCP_ESTABLISHED, 1000, 42, Reading::owner},
      {"established, not accepted yet, owner named", TCP_ESTABLISHED, 1000, 0, Reading::owner},
      {"established, held by root's program", TCP_ESTABLISHED, 0, 42, Reading::owner},
      // An older kernel: no owner until a program accepts it; or a root's, not accepted yet.
      {"established, neither owner nor program", TCP_ESTABLISHED, 0, 0, Reading::listenerTells},
      {"half open: no owner is reported", TCP_SYN_RECV, 0, 0, Reading::notYet},
      {"half open, with an owner", TCP_SYN_RECV, 1000, 0, Reading::notYet},
      {"closed by its program, owner named", TCP_FIN_WAIT1, 1000, 0, Reading::owner},
      {"closed by its program, nobody's", TCP_FIN_WAIT2, 0, 0, Reading::notYet},
      {"time-wait", TCP_TIME_WAIT, 0, 0, Reading::notYet},
      {"the listener the lookup falls back to", TCP_LISTEN, 1000, 42, Reading::notYet},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SocketOwner::read({.state = c.state, .uid = c.uid, .inode = c.inode}), c.reading) << c.name;
  }
}

// A listening socket of this process: on 127.0.0.1, or dual-stack on ::; on `port` or a free one.
struct OwnListener {
  explicit OwnListener(int family, std::uint16_t port = 0) : socket(::socket(family, SOCK_STREAM, 0)) {
    // Without SO_REUSEADDR, bind can fail while an earlier connection still occupies the port, as
    // in the last test, where ours takes over a port with a live connection.
    const int one = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a->sin_port = htons(port);
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      // IPV6_V6ONLY stays at the system's default, so the IPv4 connection from connectTo reaches
      // this socket only where that default is dual-stack.
      a->sin6_addr = in6addr_any;
      a->sin6_port = htons(port);
      length = sizeof *a;
    }
    // The order is fixed: getsockname comes last and overwrites storage with the bound address,
    // which is how a requested port of 0 becomes the real one.
    ok = socket.get() >= 0 && ::bind(socket.get(), reinterpret_cast<sockaddr*>(&storage), length) == 0 &&
         ::listen(socket.get(), 4) == 0 && ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&storage), &length) == 0;
    // If a step above failed, this is still the requested port, so callers check ok first.
    this->port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                         : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  // Blocks until a connection is waiting; the caller owns the returned descriptor.
  FileDescriptor accept() const { return FileDescriptor(::accept(socket.get(), nullptr, nullptr)); }

  FileDescriptor socket;
  bool ok = false;
  std::uint16_t port = 0;
};

// A connection of this process to 127.0.0.1 at the port.
FileDescriptor connectTo(std::uint16_t port) {
  FileDescriptor fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A blocking connect returns once the handshake is done, before the listener calls accept, which
  // lets a test ask about a connection still waiting. Callers detect failure by checking for a
  // negative descriptor.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
  return fd;
}

TEST(SocketOwner, TheKernelNamesThisProcessAsTheOwnerOfItsListenersAndOfWhatTheyAccept) {
  for (const int family : {AF_INET, AF_INET6}) {
    const OwnListener listener(family);
    // IPv4 comes first in the loop, so it has been checked by the time a machine without IPv6
    // skips.
    if (!listener.ok && family == AF_INET6) GTEST_SKIP() << "no IPv6 here";
    ASSERT_TRUE(listener.ok);
    const auto found = SocketOwner::listeners(listener.port);
    ASSERT_TRUE(found) << "the kernel does not answer sock_diag";
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().uid, ::geteuid());
    EXPECT_EQ(found->front().address.ipv6, family == AF_INET6);

    const FileDescriptor connection = connectTo(listener.port);
    ASSERT_GE(connection.get(), 0);
    // Waiting to be accepted, then accepted.
    EXPECT_EQ(SocketOwner::ofConnection(connection.get()), Verdict::ours) << family;
    // Held in a variable so that the accepted end is still open when the owner is asked for again.
    const FileDescriptor accepted = listener.accept();
    ASSERT_GE(accepted.get(), 0);
    EXPECT_EQ(SocketOwner::ofConnection(connection.get()), Verdict::ours) << family;
  }
}

TEST(SocketOwner, AConnectionWhoseOtherEndIsGoneHasNoOwner) {
  // Declared outside the block so that it outlives the listener, which closes at the inner brace.
  FileDescriptor connection;
  {
    const OwnListener listener(AF_INET);
    ASSERT_TRUE(listener.ok);
    connection = connectTo(listener.port);
    ASSERT_GE(connection.get(), 0);
  }
  // The listener closed with the connection still waiting: the kernel reset it.
  EXPECT_EQ(SocketOwner::ofConnection(connection.get()), Verdict::unknown);
  // An invalid descriptor gives unknown too, not an exception.
  EXPECT_EQ(SocketOwner::ofConnection(-1), Verdict::unknown);
}

TEST(SocketOwner, AConnectionToAnotherUsersListenerIsTheirsWhereverItListens) {
  if (const std::string why = testing::withoutStranger(); !why.empty()) GTEST_SKIP() << why;
  for (const char* where : {"127.0.0.1", "0.0.0.0", "::"}) {
    const std::uint16_t port = testing::freePort();
    testing::StrangersListener stranger(port, {.address = where});
    ASSERT_TRUE(stranger.ready()) << where;
    const FileDescriptor connection = connectTo(port);
    ASSERT_GE(connection.get(), 0);
    EXPECT_EQ(SocketOwner::ofConnection(connection.get()), Verdict::another) << where;
  }
}

TEST(SocketOwner, AConnectionAcceptedByAnotherUserStaysTheirsOnceOursHoldsThePort) {
  if (const std::string why = testing::withoutStranger(); !why.empty()) GTEST_SKIP() << why;
  const std::uint16_t port = testing::freePort();
  testing::StrangersListener stranger(port, {.handOver = true});
  ASSERT_TRUE(stranger.ready());
  const FileDescriptor connection = connectTo(port);
  ASSERT_GE(connection.get(), 0);
  // The connection has to exist before the hand-over, and ours may bind only after it, or the
  // stranger's listening socket would still hold the port.
  ASSERT_TRUE(stranger.handedOver());
  const OwnListener ours(AF_INET, port);
  ASSERT_TRUE(ours.ok) << std::strerror(errno);
  // Every listener on the port is ours now, and the connection is still the stranger's.
  EXPECT_EQ(SocketOwner::judge(*SocketOwner::listeners(port), ::geteuid(), address("127.0.0.1")), Verdict::ours);
  // Judging by listeners alone would now say ours, so this verdict has to come from the accepted
  // end itself.
  EXPECT_EQ(SocketOwner::ofConnection(connection.get()), Verdict::another);
}

}  // namespace
}  // namespace velmo
