/*
 * Picks the text by testing the hub first, so the agents' links count only while the hub is
 * online.
 */
#include "VelmoMacUI/Setup/MenuEmptyText.h"

#include "VelmoMacUI/MenuBar/MacL10nRequests.h"

namespace velmo::MenuEmptyText {

std::string pending(HubStatus hub, const AgentLinks& agents) {
  if (hub != HubStatus::online) return MacL10n::hubDownHint();
  if (agents.anyConnected()) return MacL10n::nothingPending();
  return MacL10n::noAgentConnectedHint();
}

}  // namespace velmo::MenuEmptyText
