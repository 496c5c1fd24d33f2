#include "VelmoMacUI/MenuBar/AgentLink.h"

#include <algorithm>

namespace velmo {

bool AgentLinks::anyConnected() const {
  for (const AgentLink link : {claude, hermes, codex, gemini, cursor, antigravity}) {
    if (link == AgentLink::connected) return true;
  }
  return std::any_of(others.begin(), others.end(), [](const auto& entry) { return entry.second == AgentLink::connected; });
}

}  // namespace velmo
