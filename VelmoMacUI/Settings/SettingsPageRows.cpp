/*
 * Computes which buttons, texts and groups the settings pages show. Each function works on the
 * values passed in and keeps nothing, so a page has to ask again after a change. paneButtons()
 * builds on offersNetworkSettings(); the other rules stand alone.
 */
#include "VelmoMacUI/Settings/SettingsPageRows.h"

#include "VelmoMacUI/MenuBar/BridgeStatus.h"
#include "VelmoMacUI/MenuBar/MacL10nFooter.h"
#include "VelmoMacUI/MenuBar/MacL10nSettings.h"
#include "VelmoMacUI/MenuBar/MacL10nSetup.h"
#include "VelmoMacUI/Model/MacL10nStatus.h"
#include "Platform/Desktop/SystemSettings.h"
#include "VelmoShared/Text/Text.h"

namespace velmo::SettingsPageRows {

// The division rounds down: 119 gives 1 and 150 gives 2. The first test keeps 0 and negative
// values from showing as less than a minute.
int awayMinutes(int awayAfterSeconds) { return awayAfterSeconds < 60 ? 1 : awayAfterSeconds / 60; }

bool offersNetworkSettings(const BridgeStatus& bridge) {
  // get_if() gives null for every state but Failed, so the text is read only when there is one.
  const auto* failed = std::get_if<BridgeStatus::Failed>(&bridge.value);
  return failed && (failed->text == "CKErrorDomain 3" || failed->text == "CKErrorDomain 4");
}

PaneButtons paneButtons(const BridgeStatus& bridge, const Workspace& workspace) {
  using Pane = SystemSettings::Pane;
  PaneButtons buttons;
  buttons.change = SystemSettings::command(Pane::language, workspace).has_value();
  // The failure test comes first, so the network tool is looked up only when its button could
  // show.
  buttons.openNetwork = offersNetworkSettings(bridge) && SystemSettings::command(Pane::network, workspace).has_value();
  buttons.openICloud = SystemSettings::command(Pane::appleAccount, workspace).has_value();
  return buttons;
}

Updates updates(const std::optional<std::string>& incomingUpdate, std::optional<UpdateCheckLine> updateCheck) {
  // A staged update wins over the check: updateCheck is ignored, even while it is checking.
  if (incomingUpdate) return {MacL10n::updateSoon(*incomingUpdate), false, false};
  Updates row;
  if (updateCheck) {
    row.text = MacL10n::updateCheck(*updateCheck);
    // Any result other than checking leaves the button enabled, so the check can be repeated.
    row.buttonEnabled = *updateCheck != UpdateCheckLine::checking;
  }
  return row;
}

std::string languageName(std::string_view locale) {
  const std::string name = Text::ownLanguageName(locale);
  const std::vector<std::string> letters = Text::characters(name);
  if (letters.empty()) return name;
  // The first character can take several bytes, as "é" does in UTF-8. The rest is cut at the size
  // of the original letter, since the upper-cased one may differ in length.
  return Text::uppercased(letters.front()) + name.substr(letters.front().size());
}

std::string openAtLoginText(ServiceStatus status) {
  switch (status) {
    case ServiceStatus::enabled: return MacL10n::settingsOn();
    case ServiceStatus::requiresApproval: return MacL10n::approvalTitle();
    case ServiceStatus::notRegistered:
    case ServiceStatus::notFound: break;
  }
  return MacL10n::settingsOff();
}

// Each agent is copied into exactly one list, so for the known statuses the three sizes add up to
// the number of agents passed in.
AgentLists agentLists(const std::vector<SettingsAgent>& agents) {
  AgentLists lists;
  for (const SettingsAgent& agent : agents) {
    switch (agent.status) {
      case SettingsAgent::Status::connected:
      case SettingsAgent::Status::needsReconnect:
      case SettingsAgent::Status::unreadable: lists.connected.push_back(agent); break;
      case SettingsAgent::Status::notConnected: lists.found.push_back(agent); break;
      case SettingsAgent::Status::notInstalled: lists.notInstalled.push_back(agent); break;
    }
  }
  return lists;
}

std::string countHeader(std::string_view title, std::size_t count) {
  return std::string(title) + " (" + std::to_string(count) + ")";
}

}  // namespace velmo::SettingsPageRows
