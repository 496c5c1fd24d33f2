#pragma once
// What the menu panel says while no request is pending: the hub is down, nothing is waiting,
// or no agent is connected yet.

#include "VelmoMacUI/MenuBar/AgentLink.h"
#include "VelmoMacUI/MenuBar/HubStatus.h"

#include <string>

namespace velmo::MenuEmptyText {

std::string pending(HubStatus hub, const AgentLinks& agents);

}  // namespace velmo::MenuEmptyText
