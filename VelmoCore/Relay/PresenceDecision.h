#pragma once
// Whether the user is at this computer, so that an agent may ask on the screen instead of on the
// phone. Every doubt counts as away: the request then goes to the phone.

#include <chrono>
#include <optional>

namespace velmo {

class RelaySettings;

namespace PresenceDecision {

using Date = std::chrono::system_clock::time_point;

// A phone message this recent means the user may be on the phone rather than at the keyboard.
inline constexpr std::chrono::seconds phoneAwayWindow{600};

// True only when relaying waits for the user to be away, the idle time is known, the screen is
// not locked, the phone has not been used since the last input (when it was used in the last
// ten minutes), and the idle time is below the settings' threshold.
bool userIsAtMac(const RelaySettings& settings, std::optional<double> idleSeconds, bool screenLocked,
                 std::optional<Date> lastPhoneActivityAt, Date now);

}  // namespace PresenceDecision
}  // namespace velmo
