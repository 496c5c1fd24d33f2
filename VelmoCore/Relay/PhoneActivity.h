#pragma once
// When the phone last sent a message into an agent session. Made once by the hub and shared by
// the message sender, which notes each handled message, and the relay decision, which reads it.
// Both run on the hub's loop, which this belongs to; it takes no lock.

#include <chrono>
#include <optional>

namespace velmo {

class PhoneActivity {
 public:
  using Date = std::chrono::system_clock::time_point;

  // Keeps the later of the stored date and this one.
  void noteMessage(Date at);
  std::optional<Date> lastMessageAt() const;

 private:
  std::optional<Date> last_;
};

}  // namespace velmo
