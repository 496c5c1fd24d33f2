#pragma once
// A clock for tests: time stands still until the test moves it with advance(), which ends the
// waits of every Timer whose deadline it reaches. Their coroutines resume the next time the
// test runs the loop (io_context::poll). One thread; it must outlive its timers.

#include "Platform/Time/Clock.h"

#include <cstddef>
#include <map>

namespace velmo {

class ManualClock final : public Clock {
 public:
  // 2025-01-01T00:00:00Z.
  static constexpr Date defaultDate = Date(std::chrono::seconds(1735689600));

  explicit ManualClock(Date date = defaultDate) noexcept;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  time_point now() const noexcept override { return now_; }
  Date date() const noexcept override { return date_; }

  // Moves the boot timeline and the date forward together. Throws std::invalid_argument for a
  // negative span: the boot timeline never goes back.
  void advance(duration span);
  // Timers waiting on this clock.
  std::size_t waiting() const noexcept { return timers_.size(); }

 private:
  bool schedule(Timer& timer, time_point deadline) override;
  void unschedule(Timer& timer, time_point deadline) noexcept override;

  time_point now_;
  Date date_;
  std::multimap<time_point, Timer*> timers_;
};

}  // namespace velmo
