#include "VelmoMacUI/Setup/SettingsAgent.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nAgents.h"
#include "VelmoMacUI/MenuBar/MacL10nSettings.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Conversations/ConversationAgent.h"

namespace velmo {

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
      out.disconnect = actions.disconnect;
      if (needsUpdate) out.update = actions.update;
      break;
    case AgentLink::notConnected:
      out.status = installed ? Status::notConnected : Status::notInstalled;
      if (installed) out.connect = actions.connect;
      break;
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
  return {};
}

std::string SettingsAgent::name() const { return MacL10n::agentName(agent); }

std::vector<SettingsAgent> SetupModel::settingsAgents() const {
  using K = Action::Kind;
  using Row = AgentRowKind::Case;
  const SetupPaths& paths = dependencies_.paths;
  const auto actions = [](std::string_view agent, bool updates) {
    return SettingsAgent::Actions{Action::with(K::connectAgent, agent), Action::with(K::disconnectAgent, agent),
                                  updates ? std::optional(Action::with(K::updateAgent, agent)) : std::nullopt};
  };
  std::vector<SettingsAgent> rows;
  const auto add = [&](AgentRowKind row, std::string_view agent, const std::filesystem::path& file, AgentLink link,
                       bool installed, bool needsUpdate, const SettingsAgent::Actions& actions, std::string label) {
    rows.push_back(SettingsAgent::make(row, std::string(agent), file, paths.tilde(file), link, installed, needsUpdate,
                                       actions, std::move(label)));
  };
  add(AgentRowKind::of(Row::claude), ConversationAgent::claude, paths.claudeSettings(), claude_, claudeInstalled_,
      claudeNeedsUpdate_, actions(ConversationAgent::claude, true), MacL10n::update());
  add(AgentRowKind::of(Row::hermes), ConversationAgent::hermes, paths.hermesConfig(), hermes_, hermesInstalled_,
      hermesNeedsUpdate_, actions(ConversationAgent::hermes, true), MacL10n::update());
  add(AgentRowKind::of(Row::codex), ConversationAgent::codex, paths.codexHooks(), codex_, codexInstalled_,
      codexNeedsUpdate_, actions(ConversationAgent::codex, true), MacL10n::reconnect());
  add(AgentRowKind::of(Row::antigravity), "antigravity", paths.antigravityHooks(), antigravity_, antigravityInstalled_,
      antigravityNeedsUpdate_, actions("antigravity", true), MacL10n::reconnect());
  // Gemini CLI has no listener, so nothing of it is ever out of date.
  if (showsGemini()) {
    add(AgentRowKind::of(Row::gemini), ConversationAgent::gemini, paths.geminiSettings(), gemini_, geminiInstalled_,
        false, actions(ConversationAgent::gemini, false), MacL10n::reconnect());
  }
  add(AgentRowKind::of(Row::cursor), ConversationAgent::cursor, paths.cursorHooks(), cursor_, cursorInstalled_,
      cursorNeedsUpdate_, actions(ConversationAgent::cursor, true), MacL10n::reconnect());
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
