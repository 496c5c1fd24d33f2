/*
 * Checks how the owner of a loopback port is decided, first on invented listeners and then against
 * the running kernel. The table test builds listener records by hand and judges them for a chosen
 * user ID, so it opens no socket. The second test opens real listeners, looks them up by port and
 * expects this process's effective user as the owner. A real listener must stay alive while it is
 * looked up, since its destructor closes the socket.
 */
#include "cli/ListenerOwner.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace velmo {
namespace {

using ListenerOwner::Listener;
using ListenerOwner::Verdict;

Listener v4(const char* address, unsigned uid) {
  Listener l;
  ::inet_pton(AF_INET, address, l.address.data());
  l.uid = uid;
  return l;
}

Listener v6(const char* address, unsigned uid, bool v6only = false) {
  Listener l;
  l.ipv6 = true;
  ::inet_pton(AF_INET6, address, l.address.data());
  l.uid = uid;
  l.v6only = v6only;
  return l;
}

TEST(ListenerOwner, OnlyListenersThatCanTakeALoopbackConnectionCount) {
  constexpr unsigned me = 1000, other = 1001;
  const struct {
    const char* name;
    std::vector<Listener> listeners;
    Verdict verdict;
  } cases[] = {
      {"nothing", {}, Verdict::unknown},
      {"ours on 127.0.0.1", {v4("127.0.0.1", me)}, Verdict::ours},
      {"another's on 127.0.0.1", {v4("127.0.0.1", other)}, Verdict::another},
      {"another's on every address", {v4("0.0.0.0", other)}, Verdict::another},
      {"another's on dual-stack ::", {v6("::", other)}, Verdict::another},
      {"another's on a mapped loopback", {v6("::ffff:127.0.0.1", other)}, Verdict::another},
      {"another's on a mapped any", {v6("::ffff:0.0.0.0", other)}, Verdict::another},
      {"ours, and another's beside it", {v4("127.0.0.1", me), v6("::", other)}, Verdict::another},
      {"ours, and another's out of reach",
       {v4("127.0.0.1", me), v4("127.0.0.2", other), v4("192.168.1.5", other), v6("::1", other),
        v6("::", other, true)},
       Verdict::ours},
      {"only another's out of reach", {v4("127.0.0.2", other), v6("::1", other)}, Verdict::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(ListenerOwner::judge(c.listeners, me), c.verdict) << c.name;
}

// A listening socket of this process, on a free port.
class OwnListener {
 public:
  explicit OwnListener(int family) {
    fd_ = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_any;
      length = sizeof *a;
    }
    // The port in storage is still zero, so bind lets the kernel pick a free one and getsockname
    // writes it back for port_. The chain stops at the first failure, which leaves ok_ false.
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0 && ::listen(fd_, 4) == 0 &&
          ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0;
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ~OwnListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

TEST(ListenerOwner, TheKernelNamesThisProcessAsTheOwnerOfItsListener) {
  std::uint16_t closedPort = 0;
  {
    const OwnListener listener(AF_INET);
    ASSERT_TRUE(listener.ok());
    closedPort = listener.port();
    const auto found = ListenerOwner::listeners(listener.port());
    ASSERT_TRUE(found) << "the kernel does not answer sock_diag";
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().uid, ::geteuid());
    EXPECT_FALSE(found->front().ipv6);
    EXPECT_EQ(ListenerOwner::of(listener.port()), Verdict::ours);
  }
  // The inner scope has closed the listener by now, so nothing of this test listens on the
  // remembered port.
  EXPECT_EQ(ListenerOwner::of(closedPort), Verdict::unknown);

  const OwnListener dualStack(AF_INET6);
  if (!dualStack.ok()) GTEST_SKIP() << "no IPv6 here";
  EXPECT_EQ(ListenerOwner::of(dualStack.port()), Verdict::ours);
}

}  // namespace
}  // namespace velmo
