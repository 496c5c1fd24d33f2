#include "hub/StopWatchdog.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velmo {

struct StopWatchdog::Thread {
  std::jthread thread;
};

StopWatchdog::StopWatchdog(std::chrono::milliseconds deadline, std::function<void()> expired)
    : thread_(std::make_unique<Thread>()) {
  thread_->thread = std::jthread([deadline, expired = std::move(expired)](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any letGo;
    std::unique_lock lock(mutex);
    letGo.wait_for(lock, stop, deadline, [] { return false; });
    if (!stop.stop_requested()) expired();
  });
}

// The jthread asks its thread to stop, which wakes the wait, and joins it.
StopWatchdog::~StopWatchdog() = default;

}  // namespace velmo
