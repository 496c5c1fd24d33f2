/*
 * Decides what one agent's row shows and where its switch reads and writes. switchArea() is the
 * shared rule: switchOn() and setSwitch() both ask it first, so the value shown and the value
 * changed belong to the same setting.
 */
#include "VelmoMacUI/Settings/SettingsAgentRow.h"

#include "VelmoMacUI/MenuBar/MacL10nAgents.h"
#include "VelmoMacUI/MenuBar/MacL10nSettings.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Text/Text.h"

namespace velmo::SettingsAgentRow {

using Status = SettingsAgent::Status;

Dot dot(Status status) {
  switch (status) {
    case Status::connected: return Dot::green;
    case Status::needsReconnect:
    case Status::unreadable: return Dot::orange;
    case Status::notConnected:
    case Status::notInstalled: break;
  }
  return Dot::dimmed;
}

// The order of the tests matters: the status first, then an own row, then the read-only pass. An
// own row never gets the read-only switch, even when it has no messages.
SwitchArea switchArea(const SettingsAgent& agent) {
  if (agent.status != Status::connected && agent.status != Status::needsReconnect) return SwitchArea::none;
  if (const OwnAgents::Row* own = agent.row.own) {
    if (!own->messages) return SwitchArea::none;
    // Both conditions are needed for the note to replace the switch. Once the status is connected,
    // the messages switch comes back.
    const bool waitsForUpdate = own->messages->needCurrentEntries && agent.status == Status::needsReconnect;
    return waitsForUpdate ? SwitchArea::reconnectNote : SwitchArea::messages;
  }
  // readOnlyPass is returned only after row.agent has been tested, which is why switchOn() and
  // setSwitch() can dereference it without a test of their own.
  return agent.row.agent && SetupModel::hasReadOnlyPass(*agent.row.agent) ? SwitchArea::readOnlyPass : SwitchArea::none;
}

bool showsFile(Status status) { return status != Status::notInstalled; }

std::string updateTitle(const SettingsAgent& agent) {
  // The choice compares label texts, so updateLabel has to equal MacL10n::update() exactly; any
  // other label gives the reconnect title.
  return agent.updateLabel == MacL10n::update() ? MacL10n::settingsUpdate() : MacL10n::settingsReconnect();
}

std::string accessibleLabel(const SettingsAgent& agent) { return agent.name() + ", " + SettingsAgent::text(agent.status); }

std::string reconnectNote(const SettingsAgent& agent) { return MacL10n::reconnectForMessages(agent.name()); }

std::string letter(const SettingsAgent& agent) { return Text::prefix(agent.name(), 1); }

bool switchOn(const SettingsAgent& agent, const SetupModel& setup) {
  switch (switchArea(agent)) {
    case SwitchArea::messages: return setup.messagesAllowed(agent.agent);
    case SwitchArea::readOnlyPass: return setup.readOnlyPassOn(*agent.row.agent);
    case SwitchArea::none:
    case SwitchArea::reconnectNote: break;
  }
  return false;
}

void setSwitch(const SettingsAgent& agent, SetupModel& setup, bool on) {
  switch (switchArea(agent)) {
    case SwitchArea::messages: setup.setMessages(agent.agent, on); return;
    case SwitchArea::readOnlyPass: setup.setReadOnlyPass(*agent.row.agent, on); return;
    case SwitchArea::none:
    case SwitchArea::reconnectNote: return;
  }
}

}  // namespace velmo::SettingsAgentRow
