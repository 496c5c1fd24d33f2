/*
 * Keeps waiting timers in a multimap ordered by deadline, so that advance() can move both times
 * first and then end the due waits, earliest first.
 */
#include "Platform/Time/ManualClock.h"

#include <stdexcept>

namespace velmo {

// The boot timeline of a fresh manual clock starts at an arbitrary, clearly non-zero instant.
ManualClock::ManualClock(Date date) noexcept : now_(std::chrono::hours(1)), date_(date) {}

void ManualClock::advance(duration span) {
  if (span < duration::zero()) throw std::invalid_argument("a manual clock cannot go back");
  now_ = addSaturating(now_, span);
  date_ = addSaturating(date_, span);
  while (!timers_.empty() && timers_.begin()->first <= now_) {
    Timer* timer = timers_.begin()->second;
    // Erased before reach(), which clears the timer's own record of the deadline, so its later
    // disarm() does not unschedule again.
    timers_.erase(timers_.begin());
    reach(*timer);
  }
}

bool ManualClock::schedule(Timer& timer, time_point deadline) {
  timers_.emplace(deadline, &timer);
  return true;
}

void ManualClock::unschedule(Timer& timer, time_point deadline) noexcept {
  // Timers may share a deadline, so the address picks the entry.
  auto [first, last] = timers_.equal_range(deadline);
  for (auto it = first; it != last; ++it) {
    if (it->second == &timer) {
      timers_.erase(it);
      return;
    }
  }
}

}  // namespace velmo
