#include "Platform/Time/Clock.h"

#include <cstdlib>

namespace velmo {
namespace {

class SystemClock final : public Clock {
 public:
  time_point now() const noexcept override { return BootClock::now(); }
  Date date() const noexcept override { return std::chrono::system_clock::now(); }
};

}  // namespace

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  // Only an invalid clock id can fail, and CLOCK_BOOTTIME exists on every supported kernel.
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) std::abort();
  return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}

Clock& Clock::system() noexcept {
  // Never destroyed, so a timer that ends during exit still finds its clock.
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace velmo
