/*
 * Derives the rows of the agent settings from the setup model's state. SetupModel::settingsAgents
 * gathers link, installation and update state per agent, first for the agents with installers of
 * their own and then for the hook agents, and passes them to SettingsAgent::make. That function
 * alone decides the status and which of the offered actions survive, so both groups follow the
 * same rules. The rows are values computed anew on each call.
 */
#include "VelmoMacUI/Setup/SettingsAgent.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nAgents.h"
#include "VelmoMacUI/MenuBar/MacL10nSettings.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Conversations/ConversationAgent.h"

namespace velmo {

// Starts with no action set and adds only those the link allows. For example, a connected agent
// with needsUpdate gets needsReconnect, disconnect and update; the same flag on an agent that is
// not connected has no effect.
SettingsAgent SettingsAgent::make(AgentRowKind row, std::string agent, std::filesystem::path file,
                                  std::string displayPath, AgentLink link, bool installed, bool needsUpdate,
                                  const Actions& actions, std::string updateLabel) {
  SettingsAgent out{.row = row,
                    .agent = std::move(agent),
                    .file = std::move(file),
                    .displayPath = std::move(displayPath),
                    .updateLabel = std::move(updateLabel)};
  switch (link) {
    case AgentLink::connected:
      out.status = needsUpdate ? Status::needsReconnect : Status::connected;
      // Disconnecting stays possible while an update is due, so the user need not update first.
      out.disconnect = actions.disconnect;
      if (needsUpdate) out.update = actions.update;
      break;
    case AgentLink::notConnected:
      out.status = installed ? Status::notConnected : Status::notInstalled;
      if (installed) out.connect = actions.connect;
      break;
    // Neither connect nor disconnect is offered, whatever `installed` and `needsUpdate` say.
    case AgentLink::unreadable:
      out.status = Status::unreadable;
      break;
  }
  return out;
}

std::string SettingsAgent::text(Status status) {
  switch (status) {
    case Status::connected:
      return MacL10n::connected();
    case Status::needsReconnect:
      return MacL10n::settingsNeedsReconnect();
    case Status::notConnected:
      return MacL10n::notConnected();
    case Status::notInstalled:
      return MacL10n::notInstalled();
    case Status::unreadable:
      return MacL10n::unreadable();
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new status is not handled.
  return {};
}

std::string SettingsAgent::name() const { return MacL10n::agentName(agent); }

std::vector<SettingsAgent> SetupModel::settingsAgents() const {
  using K = Action::Kind;
  const SetupPaths& paths = dependencies_.paths;
  std::vector<SettingsAgent> rows;
  const auto add = [&](AgentRowKind row, std::string_view agent, const std::filesystem::path& file, AgentLink link,
                       bool installed, bool needsUpdate, const SettingsAgent::Actions& actions, std::string label) {
    rows.push_back(SettingsAgent::make(row, std::string(agent), file, paths.tilde(file), link, installed, needsUpdate,
                                       actions, std::move(label)));
  };
  for (const auto& row : dependencies_.ownAgents) {
    const AgentState state = agent(row.agent);
    // An agent that is not installed is left out unless its row is always listed. A connected or
    // unreadable link keeps it in the list even then, so the user still sees what is left in its
    // file.
    if (!row.alwaysListed && !state.installed && state.link == AgentLink::notConnected) continue;
    // A row without an `outdated` function has nothing to compare, so it gets neither the update
    // flag nor an update action.
    const bool updates = row.outdated != nullptr;
    add(AgentRowKind::of(row), row.agent, row.file(paths), state.link, state.installed, updates && state.needsUpdate,
        {Action::with(K::connectAgent, row.agent), Action::with(K::disconnectAgent, row.agent),
         updates ? std::optional(Action::with(K::updateAgent, row.agent)) : std::nullopt},
        row.update == OwnAgents::UpdateWord::update ? MacL10n::update() : MacL10n::reconnect());
  }
  // Hook agents are not filtered: one for which shows() is false still gets a row, with the status
  // notInstalled.
  for (const HookAgent agent : HookAgents::allCases) {
    add(AgentRowKind::hook(agent), rawValue(agent), HookAgents::file(agent, paths), link(agent), shows(agent),
        needsUpdate(agent),
        {Action::with(K::connectAgent, agent), Action::with(K::disconnectAgent, agent),
         Action::with(K::updateAgent, agent)},
        MacL10n::reconnect());
  }
  return rows;
}

}  // namespace velmo
