#pragma once
// What the relay decision asks about the user at this computer. The hub passes SystemPresence;
// tests pass a fake.

#include <optional>

namespace velmo {

class PresenceSource {
 public:
  virtual ~PresenceSource() = default;

  // Seconds since the last keyboard or mouse input, or nothing when it cannot be told.
  virtual std::optional<double> idleSeconds() const = 0;
  // True when the screen is locked, the session is not in the foreground, or the display is
  // asleep.
  virtual bool screenUnavailable() const = 0;
};

}  // namespace velmo
