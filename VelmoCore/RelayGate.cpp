/*
 * Gathers the idle time, the screen state and the last phone message, and leaves the verdict to
 * PresenceDecision.
 */
#include "VelmoCore/RelayGate.h"

#include "Platform/Presence/PresenceSource.h"
#include "VelmoCore/PhoneActivity.h"
#include "VelmoCore/PresenceDecision.h"
#include "VelmoShared/RelaySettings.h"

namespace velmo::RelayGate {

bool userIsAtMac(const RelaySettings& settings, const PresenceSource& presence, const PhoneActivity* phone,
                 std::chrono::system_clock::time_point now) {
  if (settings.relayWhen() != RelaySettings::When::away) return false;
  const std::optional<double> idle = presence.idleSeconds();
  const bool screenUnavailable = presence.screenUnavailable();
  // A null tracker and a tracker without a message yet both give nullopt, so the decision treats
  // them alike.
  const auto lastMessage = phone ? phone->lastMessageAt() : std::nullopt;
  return PresenceDecision::userIsAtMac(settings, idle, screenUnavailable, lastMessage, now);
}

}  // namespace velmo::RelayGate
