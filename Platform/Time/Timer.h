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

  // Ends the pending wait, if any; a wait that begins later is not affected.
  void cancel() noexcept;

 private:
  friend class Clock;

  boost::asio::basic_waitable_timer<BootClock, BootWaitTraits> timer_;
  Clock& clock_;
  // The deadline a virtual clock holds for this timer, while it holds one.
  std::optional<Clock::time_point> scheduled_;
};

}  // namespace velmo
