// A transfer cancelled while its host name is still being looked up ends at once: the loop does
// not wait for libcurl's resolver thread. This program's own getaddrinfo stands in front of the
// C library's and holds the lookups of one name until the test lets them go.

#include "Platform/URLSession/URLSession.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/Eventually.h"

#include <dlfcn.h>
#include <netdb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* slowName = "slow-lookup.velmo.test";

struct HeldLookups {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
  bool gaveUp = false;  // a lookup stopped waiting for the test
} held;

}  // namespace

extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints, addrinfo** out) {
  using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (name && std::strcmp(name, slowName) == 0) {
    std::unique_lock lock(held.mutex);
    ++held.started;
    held.changed.notify_all();
    if (!held.changed.wait_for(lock, std::chrono::seconds(5), [] { return held.released; })) held.gaveUp = true;
    return EAI_NONAME;
  }
  return real(name, service, hints, out);
}

namespace velmo {
namespace {

TEST(URLSessionLookup, ACancelledTransferDoesNotWaitForItsNameLookup) {
  testing::Loop loop;
  URLSession session(loop.executor());
  auto call = loop.start(session.data(URLRequest{"GET", std::string("http://") + slowName + ":4751/"}));
  ASSERT_TRUE(testing::runUntil(loop.io, [] {
    std::lock_guard lock(held.mutex);
    return held.started > 0;
  })) << "the lookup never began";

  call.cancel();
  loop.settle();
  bool waited = false;
  {
    std::lock_guard lock(held.mutex);
    waited = held.gaveUp;
    held.released = true;
  }
  held.changed.notify_all();
  EXPECT_TRUE(call.done());
  EXPECT_FALSE(waited) << "the loop waited for the lookup to end";
}

}  // namespace
}  // namespace velmo
