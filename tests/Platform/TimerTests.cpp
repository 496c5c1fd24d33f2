/*
 * Tests timers against a manual clock, so that hours pass without real waiting, and ends with a
 * check of the system clock. A started wait registers with the clock, advance moves the time, and
 * settle lets the loop deliver the result: true for a deadline reached, false for a wait ended
 * early. The clock outlives the timers, so its count of waits must be back at 0 after each end,
 * whether by deadline, cancellation or destruction.
 */
#include "Platform/Time/ManualClock.h"
#include "Platform/Time/Timer.h"
#include "tests/Support/AsyncTestSupport.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <time.h>

#include <optional>

namespace velmo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::Loop;

struct TimerTest : ::testing::Test {
  // Comes before the loop so that it is destroyed last: coroutines left in the loop may own timers
  // that still have to leave the clock.
  ManualClock clock;
  Loop loop;
};

TEST_F(TimerTest, ManualDeadlineEndsTheWaitOnlyWhenReached) {
  Timer timer(loop.executor(), clock);
  const auto startDate = clock.date();
  auto wait = loop.start(timer.waitFor(5s));
  // One millisecond short of 5 s must not end the wait. The next one lands exactly on the
  // deadline, which counts as reached.
  clock.advance(4999ms);
  loop.settle();
  EXPECT_FALSE(wait.done());
  EXPECT_EQ(clock.waiting(), 1u);

  clock.advance(1ms);
  loop.settle();
  ASSERT_TRUE(wait.done());
  EXPECT_TRUE(wait.value());
  EXPECT_EQ(clock.waiting(), 0u);
  EXPECT_EQ(clock.date() - startDate, 5s);
}

TEST_F(TimerTest, EndedEarlyByCancelOrByTheCoroutinesCancellation) {
  struct Case {
    const char* name;
    bool byCancel;
  };
  for (const Case& c : {Case{"cancel()", true}, Case{"cancellation signal", false}}) {
    SCOPED_TRACE(c.name);
    Timer timer(loop.executor(), clock);
    auto wait = loop.start(timer.waitFor(1h));
    if (c.byCancel) {
      timer.cancel();
    } else {
      // This goes through the coroutine and not the timer, yet the wait still returns false
      // instead of throwing.
      wait.cancel();
    }
    loop.settle();
    ASSERT_TRUE(wait.done());
    EXPECT_FALSE(wait.value());
    EXPECT_EQ(clock.waiting(), 0u) << "the clock still holds an ended wait";
  }
}

TEST_F(TimerTest, CancellationRequestedBeforeTheWaitEndsItAtOnce) {
  Timer first(loop.executor(), clock);
  Timer second(loop.executor(), clock);
  auto task = [&]() -> asio::awaitable<bool> {
    // By default a co_await throws once its coroutine has been cancelled. With that off, the task
    // gets past the first wait and the second has to notice the cancellation itself.
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await first.waitFor(1h);
    co_return co_await second.waitFor(1h);
  };
  auto wait = loop.start(task());
  // Ends the first wait. The second begins with the request already made and gets no new signal,
  // so a timer that listened only for signals would wait the full hour.
  wait.cancel();
  loop.settle();
  ASSERT_TRUE(wait.done());
  EXPECT_FALSE(wait.value());
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(TimerTest, ShorterOfTwoRacingWaitsWins) {
  using namespace asio::experimental::awaitable_operators;
  Timer shortWait(loop.executor(), clock);
  Timer longWait(loop.executor(), clock);
  // The longer wait stands first, so index 1 means the shorter one won. The operator cancels the
  // loser and completes once both have ended, which is why no wait is left on the clock.
  auto race = loop.start(longWait.waitFor(10s) || shortWait.waitFor(2s));
  clock.advance(2s);
  loop.settle();
  ASSERT_TRUE(race.done());
  EXPECT_EQ(race.value().index(), 1u);
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(TimerTest, FarDeadlinesDoNotOverflowAndPastOnesReturnAtOnce) {
  Timer timer(loop.executor(), clock);
  // Adding the largest duration to the present time would overflow, and a wrapped deadline could
  // lie in the past and end the wait at once. A year later it must still be waiting.
  auto far = loop.start(timer.waitFor(Clock::duration::max()));
  clock.advance(24h * 365);
  loop.settle();
  EXPECT_FALSE(far.done());
  timer.cancel();
  loop.settle();
  EXPECT_TRUE(far.done());

  Timer other(loop.executor(), clock);
  // A deadline already passed completes within start, without a settle, and counts as reached.
  auto past = loop.start(other.waitUntil(clock.now() - 1s));
  ASSERT_TRUE(past.done());
  EXPECT_TRUE(past.value());
  EXPECT_THROW(clock.advance(-1s), std::invalid_argument);
}

TEST_F(TimerTest, ACallbackWaitEndsLikeACoroutineWaitButNeverInsideTheCall) {
  struct Case {
    const char* name;
    Clock::duration span;
    bool cancel;
    std::optional<bool> expected;  // none: still waiting after 5 s
  };
  for (const Case& c : {Case{"reached", 5s, false, true}, Case{"cancelled", 1h, true, false},
                        Case{"already passed", -1s, false, true}, Case{"not yet", 1h, false, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    // Declared outside the timer's block because the callback writes to it by reference.
    std::optional<bool> reached;
    {
      Timer timer(loop.executor(), clock);
      timer.whenDue(clock.now() + c.span, [&](bool value) { reached = value; });
      // Holds even for the deadline of -1 s: the callback has to wait for the loop to run.
      EXPECT_FALSE(reached) << "called from inside whenDue";
      if (c.cancel) timer.cancel();
      clock.advance(5s);
      loop.settle();
      EXPECT_EQ(reached, c.expected);
      // The uncancelled wait of an hour is still open after 5 s. Ending it here lets its callback
      // run while the timer is alive.
      if (!reached) {
        timer.cancel();
        loop.settle();
      }
    }
    EXPECT_EQ(clock.waiting(), 0u);
  }
}

// The timer lives in the coroutine's frame, so destroying the suspended coroutine destroys it too.
// The clock is held by reference and must outlive that frame.
asio::awaitable<bool> waitOnOwnTimer(Clock& clock) {
  Timer timer(co_await asio::this_coro::executor, clock);
  co_return co_await timer.waitFor(1h);
}

TEST_F(TimerTest, TimerOrLoopGoingAwayMidWaitLeavesTheClock) {
  {
    // Locals go in reverse order, so the timer is destroyed before its loop, while the coroutine
    // waiting on it is still suspended.
    Loop other;
    Timer timer(other.executor(), clock);
    auto wait = other.start(timer.waitFor(1h));
    EXPECT_EQ(clock.waiting(), 1u);
  }
  EXPECT_EQ(clock.waiting(), 0u) << "timer destroyed mid-wait";
  {
    // Held by pointer so that the loop can be destroyed while the wait's handle is still in scope.
    auto other = std::make_unique<Loop>();
    auto wait = other->start(waitOnOwnTimer(clock));
    EXPECT_EQ(clock.waiting(), 1u);
    other.reset();  // destroys the suspended coroutine, and its timer, without resuming it
  }
  EXPECT_EQ(clock.waiting(), 0u) << "loop destroyed mid-wait";
}

TEST(SystemClockTest, BootTimeCountsAtLeastAsFarAsMonotonicTime) {
  // On Linux monotonic time stands still during suspend and boot time does not. Read first, it is
  // a lower bound for the boot time read after it.
  timespec monotonic{};
  ASSERT_EQ(::clock_gettime(CLOCK_MONOTONIC, &monotonic), 0);
  const auto before = std::chrono::seconds(monotonic.tv_sec) + std::chrono::nanoseconds(monotonic.tv_nsec);
  const auto boot = Clock::system().now();
  EXPECT_GE(boot.time_since_epoch(), before);
  EXPECT_GE(Clock::system().now(), boot);

  Loop loop;
  Timer timer(loop.executor(), Clock::system());
  // This moment has already been reached, so the wait ends within start even on the real clock.
  auto past = loop.start(timer.waitUntil(boot));
  ASSERT_TRUE(past.done());
  EXPECT_TRUE(past.value());
}

}  // namespace
}  // namespace velmo
