/*
 * Looks up one agent's link or scans them all; an unreadable entry does not count as connected.
 */
#include "VelmoMacUI/MenuBar/AgentLink.h"

#include <algorithm>

namespace velmo {

AgentLink AgentLinks::of(std::string_view agent) const {
  // The map's std::less<> lets find take the view without building a string.
  const auto found = byAgent.find(agent);
  return found == byAgent.end() ? AgentLink::notConnected : found->second;
}

bool AgentLinks::anyConnected() const {
  return std::any_of(byAgent.begin(), byAgent.end(),
                     [](const auto& entry) { return entry.second == AgentLink::connected; });
}

}  // namespace velmo
