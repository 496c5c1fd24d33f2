#pragma once
// Presence read from the desktop: input idle time from the X11 screen-saver extension, the
// session's lock and foreground state from logind on the system bus, and whether the display
// sleeps from X11's power management. Every call reads the system afresh. The libraries are
// loaded on first use, so a machine without a display, without X11 libraries or without a
// system bus simply gets the fallbacks: idle time unknown, screen available.

#include "Platform/Presence/PresenceSource.h"

#include <optional>

namespace velmo {

class SystemPresence final : public PresenceSource {
 public:
  // What logind says of the user's session; each reading absent when it could not be had.
  struct Session {
    std::optional<bool> locked;  // LockedHint
    std::optional<bool> active;  // in the foreground of its seat
  };

  // Idle seconds of the display named by DISPLAY; nothing without one.
  static std::optional<double> hidIdleSeconds();
  // The user's session as logind has it: the caller's own session, else the user's graphical
  // one. Both absent when the system bus or logind does not answer within half a second.
  static Session session();
  // Whether the display named by DISPLAY is in a power-saving mode; nothing without one.
  static std::optional<bool> displayAsleep();

  // Locked, or not in the foreground, makes the screen unavailable; otherwise a sleeping
  // display does. Unknown readings count as neither.
  static bool screenUnavailable(const Session& session, std::optional<bool> displayAsleep) noexcept;

  std::optional<double> idleSeconds() const override { return hidIdleSeconds(); }
  bool screenUnavailable() const override;
};

}  // namespace velmo
