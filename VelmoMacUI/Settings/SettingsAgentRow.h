#pragma once
// What the Settings > Agents row of one agent shows, decided from its row model and the setup
// model: the status dot's colour, which switch (or note) sits under the main line, the title
// of the update button, and what VoiceOver reads. The row never writes anything: every switch
// ends in a call on the setup model, which asks for confirmation before turning anything on.

#include "VelmoMacUI/Setup/SettingsAgent.h"

#include <optional>
#include <string>

namespace velmo {

class SetupModel;

namespace SettingsAgentRow {

enum class Dot { green, orange, dimmed };
// The area under the main line.
enum class SwitchArea { none, messages, readOnlyPass, reconnectNote };

Dot dot(SettingsAgent::Status status);
SwitchArea switchArea(const SettingsAgent& agent);
// Whether the status line goes on with the path and Show in Finder.
bool showsFile(SettingsAgent::Status status);
// "Update…" for an update labelled Update (claude, hermes), "Reconnect…" for every other.
std::string updateTitle(const SettingsAgent& agent);
// The agent's name, a comma and the status: "Codex, Needs reconnect".
std::string accessibleLabel(const SettingsAgent& agent);
// The reconnect note with the agent's name.
std::string reconnectNote(const SettingsAgent& agent);
// The letter of the tile drawn when there is no logo: the name's first character.
std::string letter(const SettingsAgent& agent);

// The stored value the switch shows; false for a row without a switch.
bool switchOn(const SettingsAgent& agent, const SetupModel& setup);
// A click on the switch: on asks for confirmation, off is written at once; ignored while busy
// and for a row without a switch.
void setSwitch(const SettingsAgent& agent, SetupModel& setup, bool on);

}  // namespace SettingsAgentRow
}  // namespace velmo
