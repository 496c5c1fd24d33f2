#pragma once
// The agents' rows of setup and settings, and their link states.

#include "VelmoMacUI/MenuBar/AgentLink.h"
#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Formatted<Str> reconnectForMessages{"agents.reconnectForMessages"};
inline constexpr Fixed connect{"agents.connect"};
inline constexpr Fixed agentsSection{"agents.section"};
inline constexpr Fixed connected{"agents.connected"};
inline constexpr Fixed notConnected{"agents.notConnected"};
inline constexpr Fixed unreadable{"agents.unreadable"};
inline constexpr Fixed disconnect{"agents.disconnect"};
inline constexpr Fixed notInstalled{"agents.notInstalled"};
inline constexpr Fixed comingSoon{"agents.comingSoon"};
inline constexpr Fixed noticesOnly{"agents.noticesOnly"};
inline constexpr Fixed update{"agents.update"};
inline constexpr Fixed needsUpdate{"agents.needsUpdate"};
inline constexpr Fixed messagesFromIPhone{"agents.messagesFromIPhone"};
inline constexpr Fixed reconnect{"agents.reconnect"};
inline constexpr Fixed readOnlyPass{"agents.readOnlyPass"};

// The text of a link state: the same keys as connected, notConnected and unreadable.
std::string agentLink(AgentLink link);

}  // namespace velmo::MacL10n
