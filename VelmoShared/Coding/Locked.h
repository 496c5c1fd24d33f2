#pragma once
// A value behind a mutex: every read and write of it goes through `withLock`.

#include <mutex>
#include <utility>

namespace velmo {

template <typename T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : stored_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // Runs `body` with the stored value while holding the lock and returns what it returns.
  template <typename Body>
  decltype(auto) withLock(Body&& body) {
    std::lock_guard guard(lock_);
    return std::forward<Body>(body)(stored_);
  }

 private:
  std::mutex lock_;
  T stored_{};
};

}  // namespace velmo
