#pragma once
// When the phone last sent a message into an agent session. Made once by the hub and shared by
// the message sender, which notes each handled message, and the relay decision, which reads it.
// Guarded by its own lock, so either side may run on any thread.

#include <chrono>
#include <mutex>
#include <optional>

namespace velmo {

class PhoneActivity {
 public:
  using Date = std::chrono::system_clock::time_point;

  // Keeps the later of the stored date and this one.
  void noteMessage(Date at);
  std::optional<Date> lastMessageAt() const;

 private:
  mutable std::mutex lock_;
  std::optional<Date> last_;
};

}  // namespace velmo
