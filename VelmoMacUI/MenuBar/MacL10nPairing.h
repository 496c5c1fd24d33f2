#pragma once
// The pairing window, the paired devices and their test notifications.

#include "VelmoMacUI/MenuBar/MacL10nText.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <chrono>
#include <optional>

namespace velmo::MacL10n {

inline constexpr Fixed pairingFailed{"pairing.failed"};
inline constexpr Fixed pairPhone{"pairing.pairPhone"};
inline constexpr Fixed pairingWindowTitle{"pairing.windowTitle"};
inline constexpr Fixed pairingNameLabel{"pairing.nameLabel"};
inline constexpr Fixed showQRCode{"pairing.showQRCode"};
inline constexpr Fixed pairingExplanation{"pairing.explanation"};
inline constexpr Fixed pairingVanishes{"pairing.vanishes"};
inline constexpr Fixed pairingLANHint{"pairing.lanHint"};
inline constexpr Fixed pairingsSection{"pairing.pairingsSection"};
inline constexpr Fixed forget{"pairing.forget"};
inline constexpr Fixed test{"pairing.test"};
inline constexpr Formatted<Str> testHelp{"pairing.testHelp"};
inline constexpr Fixed testNoAnswer{"pairing.testNoAnswer"};
inline constexpr Fixed testSending{"pairing.testSending"};
inline constexpr Fixed testNotSent{"pairing.testNotSent"};
inline constexpr Formatted<Str> forgetConfirmTitle{"pairing.forgetConfirmTitle"};
inline constexpr Fixed forgetConfirmMessage{"pairing.forgetConfirmMessage"};
inline constexpr Fixed pairShort{"pairing.pairShort"};

// "pairing.testWaiting" with the time of day of `since`.
std::string testWaiting(std::chrono::system_clock::time_point since);
// The received line of the channel the answer came by (none: no channel mark), with the time
// of day of `at`.
std::string testReceived(std::optional<VelmoAnswer::Channel> channel, std::chrono::system_clock::time_point at);

}  // namespace velmo::MacL10n
