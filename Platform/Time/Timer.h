#pragma once
// A deadline on a Clock, awaited by a coroutine: the one way actors sleep. On the system clock it
// is an Asio timer on BootClock; on a ManualClock the test's advance() ends the wait. The timer
// also serves as a one-shot wake handle: cancel() ends a pending wait early.
//
// Asio headers: include this only from source files of the hub's actors.

#include "Platform/Time/Clock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_waitable_timer.hpp>

#include <optional>

namespace velmo {

// Asio's reactor sleeps on the monotonic clock, which stops while the machine is suspended. Waits
// are cut into slices so that a deadline that passed during suspend is noticed soon after waking.
struct BootWaitTraits {
  static constexpr BootClock::duration slice = std::chrono::seconds(1);
  static BootClock::duration to_wait_duration(const BootClock::duration& d) noexcept {
    return d < slice ? d : slice;
  }
  static BootClock::duration to_wait_duration(const BootClock::time_point& t) noexcept {
    return to_wait_duration(t - BootClock::now());
  }
};

class Timer {
 public:
  Timer(const boost::asio::any_io_executor& executor, Clock& clock);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  Clock& clock() const noexcept { return clock_; }

  // Waits until the deadline, until cancel(), or until the awaiting coroutine is cancelled
  // (Asio's per-operation cancellation, also when it was requested before the wait began).
  // True when the deadline has passed as the wait ends. One wait at a time; a deadline that has
  // already passed returns at once, without suspending.
  boost::asio::awaitable<bool> waitUntil(Clock::time_point deadline);
  boost::asio::awaitable<bool> waitFor(Clock::duration span);

  // The same wait without a coroutine, for the many small waits that would otherwise each keep
  // a frame: `done(reached)` runs on the loop once the deadline has passed, or once cancel()
  // ends the wait first, never from inside this call. The timer must outlive the wait, so
  // `done` should hold whatever owns it.
  template <typename Done>
  void whenDue(Clock::time_point deadline, Done done);

  // Ends the pending wait, if any; a wait that begins later is not affected.
  void cancel() noexcept;

 private:
  friend class Clock;

  boost::asio::basic_waitable_timer<BootClock, BootWaitTraits> timer_;
  Clock& clock_;
  // The deadline a virtual clock holds for this timer, while it holds one.
  std::optional<Clock::time_point> scheduled_;

  // Sets the Asio timer for the deadline: already passed, kept by a virtual clock, or real.
  void arm(Clock::time_point deadline);
  void disarm() noexcept;
};

template <typename Done>
void Timer::whenDue(Clock::time_point deadline, Done done) {
  arm(deadline);
  timer_.async_wait([this, deadline, done = std::move(done)](const boost::system::error_code&) mutable {
    disarm();
    done(clock_.now() >= deadline);
  });
}

}  // namespace velmo
