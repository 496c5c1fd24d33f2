/*
 * Serves presence from memory while a background thread does the slow reading. That thread stores
 * each sample and its time under the mutex, and the getters take the same mutex just long enough
 * to read the fields.
 */
#include "Platform/Presence/SampledPresence.h"

namespace velmo {

// thread_ is declared last, so run() starts once the other members exist, and the thread is joined
// before they are destroyed.
SampledPresence::SampledPresence(std::unique_ptr<PresenceSource> source, std::chrono::milliseconds interval)
    : source_(std::move(source)), interval_(interval), thread_([this](std::stop_token stop) { run(stop); }) {}

SampledPresence::~SampledPresence() {
  thread_.request_stop();
  wake_.notify_all();
}

std::optional<double> SampledPresence::idleSeconds() const {
  std::lock_guard lock(mutex_);
  if (!idle_) return std::nullopt;
  const std::chrono::duration<double> since = std::chrono::steady_clock::now() - sampledAt_;
  // Idle time grows between samples: 4.0 s sampled 0.6 s ago gives 4.6.
  return *idle_ + since.count();
}

bool SampledPresence::screenUnavailable() const {
  std::lock_guard lock(mutex_);
  return screenUnavailable_;
}

void SampledPresence::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // Both readings happen before the lock is taken, so a slow source does not hold up the
    // getters.
    const auto idle = source_->idleSeconds();
    const bool unavailable = source_->screenUnavailable();
    std::unique_lock lock(mutex_);
    idle_ = idle;
    screenUnavailable_ = unavailable;
    sampledAt_ = std::chrono::steady_clock::now();
    // The predicate stays false, so only the interval or a stop request ends the wait; the mutex
    // is free meanwhile.
    wake_.wait_for(lock, stop, interval_, [] { return false; });
  }
}

}  // namespace velmo
