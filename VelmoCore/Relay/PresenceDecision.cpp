#include "VelmoCore/Relay/PresenceDecision.h"

#include "VelmoShared/Settings/RelaySettings.h"

namespace velmo::PresenceDecision {

bool userIsAtMac(const RelaySettings& settings, std::optional<double> idleSeconds, bool screenLocked,
                 std::optional<Date> lastPhoneActivityAt, Date now) {
  if (settings.relayWhen() != RelaySettings::When::away) return false;
  if (!idleSeconds) return false;
  if (screenLocked) return false;
  const double idle = *idleSeconds;
  if (lastPhoneActivityAt) {
    const double sincePhone = std::chrono::duration<double>(now - *lastPhoneActivityAt).count();
    // A date in the future counts as recent. The last input (now - idle) at or before the
    // phone's message means the phone was used last.
    if (sincePhone < std::chrono::duration<double>(phoneAwayWindow).count() && sincePhone <= idle) return false;
  }
  return idle < static_cast<double>(settings.awayAfterSeconds());
}

}  // namespace velmo::PresenceDecision
