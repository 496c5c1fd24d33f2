#pragma once
// Presence read on a thread of its own. Reading the desktop can take milliseconds (a display
// connection) or, with a bus that does not answer, half a second; the hub's one event loop must
// never wait for that, and thousands of waiting requests must not each read it. A sampler
// thread reads the source every interval; the loop only reads the latest sample.

#include "Platform/Presence/PresenceSource.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace velmo {

class SampledPresence final : public PresenceSource {
 public:
  static constexpr std::chrono::milliseconds defaultInterval{1000};

  // Starts sampling `source` at once and then every interval. Until the first sample is in,
  // the idle time is unknown (so requests go to the phone) and the screen counts as available.
  explicit SampledPresence(std::unique_ptr<PresenceSource> source,
                           std::chrono::milliseconds interval = defaultInterval);
  ~SampledPresence() override;
  SampledPresence(const SampledPresence&) = delete;
  SampledPresence& operator=(const SampledPresence&) = delete;

  // The sampled idle time plus the time since the sample was taken.
  std::optional<double> idleSeconds() const override;
  bool screenUnavailable() const override;

 private:
  void run(std::stop_token stop);

  std::unique_ptr<PresenceSource> source_;
  std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<double> idle_;
  std::chrono::steady_clock::time_point sampledAt_{};
  bool screenUnavailable_ = false;
  std::jthread thread_;
};

}  // namespace velmo
