#pragma once
// Time for actors: the boot timeline, which keeps counting while the machine is suspended (waits,
// leases, rate limits), and the wall-clock date (dates on records). Actors take a Clock& so that
// tests can hand them a ManualClock and never sleep.

#include <chrono>
#include <ctime>

namespace velmo {

class Timer;

// CLOCK_BOOTTIME as a standard clock; also the clock of Asio timers (see Timer).
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

// The instant `from + span`, held at the largest or smallest instant instead of overflowing.
template <typename TimePoint, typename Rep, typename Period>
TimePoint addSaturating(TimePoint from, std::chrono::duration<Rep, Period> span) noexcept {
  using D = typename TimePoint::duration;
  const D step = std::chrono::duration_cast<D>(span);
  if (step > D::zero() && from > TimePoint::max() - step) return TimePoint::max();
  if (step < D::zero() && from < TimePoint::min() - step) return TimePoint::min();
  return from + step;
}

class Clock {
 public:
  using duration = BootClock::duration;
  using time_point = BootClock::time_point;
  using Date = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;

  // The boot timeline: never goes back, counts through suspend.
  virtual time_point now() const noexcept = 0;
  // The wall-clock date.
  virtual Date date() const noexcept = 0;

  // This machine's clocks. Outlives every timer.
  static Clock& system() noexcept;

 protected:
  friend class Timer;
  // A virtual clock keeps the deadlines of its timers itself and ends each wait with reach();
  // a real one returns false and the timer waits on BootClock.
  virtual bool schedule(Timer&, time_point /*deadline*/) { return false; }
  virtual void unschedule(Timer&, time_point /*deadline*/) noexcept {}
  static void reach(Timer& timer) noexcept;
};

}  // namespace velmo
