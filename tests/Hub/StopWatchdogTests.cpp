// The watchdog ends a stop that runs past its deadline, and a stop that ends in time lets it go
// without waiting out the deadline.
#include "hub/StopWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace velmo {
namespace {

using namespace std::chrono_literals;

TEST(StopWatchdog, CallsItsExpiryOnceTheDeadlinePasses) {
  std::promise<void> expired;
  auto fired = expired.get_future();
  StopWatchdog watchdog(1ms, [&] { expired.set_value(); });
  EXPECT_EQ(fired.wait_for(10s), std::future_status::ready);
}

TEST(StopWatchdog, LettingGoBeforeTheDeadlineJoinsAtOnceAndNeverCallsIt) {
  std::atomic<bool> called = false;
  // Waiting out this deadline would time the test out: the destructor must wake the thread.
  {
    StopWatchdog watchdog(std::chrono::hours(1), [&] { called = true; });
  }
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace velmo
