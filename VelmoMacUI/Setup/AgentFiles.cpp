/*
 * Gathers the link of each agent into one AgentLinks value, using the same SetupPaths for both
 * kinds of agent.
 */
#include "VelmoMacUI/Setup/AgentFiles.h"

#include "VelmoMacUI/Setup/HookAgent.h"

namespace velmo {

AgentFiles::AgentFiles(const std::filesystem::path& userHome, const std::optional<std::filesystem::path>& codexHome)
    : paths(userHome, codexHome) {}

AgentLinks AgentFiles::read(std::span<const OwnAgents::Row> ownAgents) const {
  AgentLinks links;
  const auto add = [&](std::string_view agent, AgentLink link) {
    // Agents that are not connected get no entry, so a missing key has to be read as notConnected.
    if (link != AgentLink::notConnected) links.byAgent.emplace(agent, link);
  };
  for (const auto& row : ownAgents) add(row.agent, OwnAgents::link(row, paths));
  for (const HookAgent agent : HookAgents::allCases) add(rawValue(agent), HookAgents::link(agent, paths));
  return links;
}

}  // namespace velmo
