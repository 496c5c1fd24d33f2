#pragma once
// The relay decision of the hook route: whether a hook call goes to the phone or stays with the
// agent's own prompt on this computer.

#include <chrono>

namespace velmo {

class PhoneActivity;
class PresenceSource;
class RelaySettings;

namespace RelayGate {

// The presence rule fed from a presence source and the phone activity (none: the phone rule is
// skipped). With relayWhen "always" the source is not asked at all.
bool userIsAtMac(const RelaySettings& settings, const PresenceSource& presence, const PhoneActivity* phone,
                 std::chrono::system_clock::time_point now);

}  // namespace RelayGate
}  // namespace velmo
