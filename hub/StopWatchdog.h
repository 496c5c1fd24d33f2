#pragma once
// The hub's stop has a deadline that no waiting call may stretch. The watchdog counts it down on a
// thread of its own and ends the process when it runs out; a stop that finishes in time lets it
// go, which joins that thread.

#include <chrono>
#include <functional>
#include <memory>

namespace velmo {

// The stop's budget, counted from SIGTERM or SIGINT. Waiting hook calls are cut at `cutAt`, so that
// the loop ends on its own and the home writer finishes what it was handed in the margin left
// before `deadline`, where the watchdog ends the process.
namespace StopBudget {
using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds deadline = 3s;
inline constexpr std::chrono::milliseconds writerMargin = 500ms;
inline constexpr std::chrono::milliseconds cutAt = deadline - writerMargin;
}  // namespace StopBudget

class StopWatchdog {
 public:
  // Calls `expired` on the watchdog's thread once `deadline` has passed, unless the watchdog is
  // gone first. `expired` is expected not to return (it ends the process).
  StopWatchdog(std::chrono::milliseconds deadline, std::function<void()> expired);
  ~StopWatchdog();  // lets go: `expired` is not called after this returns
  StopWatchdog(const StopWatchdog&) = delete;
  StopWatchdog& operator=(const StopWatchdog&) = delete;

 private:
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace velmo
