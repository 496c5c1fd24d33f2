#pragma once
// The rules of the settings pages' rows that do not depend on how they are drawn: which
// buttons show, and the texts that are computed rather than looked up. Main thread only.

#include "Platform/LoginServices/LoginServices.h"
#include "VelmoMacUI/Model/UpdateCheckLine.h"
#include "VelmoMacUI/Setup/SettingsAgent.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct BridgeStatus;
class Workspace;

namespace SettingsPageRows {

// The away time as the relay choice offers it: 1 below a minute, else whole minutes.
int awayMinutes(int awayAfterSeconds);

// Open Network Settings… only for the two failures that mean the network is unavailable,
// compared whole.
bool offersNetworkSettings(const BridgeStatus& bridge);

// The settings panes' buttons the pages show: each only where the desktop has a tool for its
// pane; the cloud account and login items panes never (no desktop here has them).
struct PaneButtons {
  bool change = false;          // the language pane, on General
  bool openNetwork = false;     // on iCloud, and only for a network failure
  bool openICloud = false;
  bool loginItems = false;
  bool operator==(const PaneButtons&) const = default;
};
PaneButtons paneButtons(const BridgeStatus& bridge, const Workspace& workspace);

// The Updates row: a staged update's line and no button; else the check's line, if any, and
// the button, disabled while a check runs.
struct Updates {
  std::optional<std::string> text;
  bool showsButton = true;
  bool buttonEnabled = true;
  bool operator==(const Updates&) const = default;
};
Updates updates(const std::optional<std::string>& incomingUpdate, std::optional<UpdateCheckLine> updateCheck);

// The name of the locale's language in that same language, its first letter upper-cased
// ("fr" → "Français"); the bare code, so capitalised, when the locale has no name for it;
// English for a locale without a language.
std::string languageName(std::string_view locale);

// The app's login service as the Open at login row reads it.
std::string openAtLoginText(ServiceStatus status);

// The Agents page's lists, in the setup model's order: connected (needing a reconnect or
// unreadable count as connected), found on this computer, not installed.
struct AgentLists {
  std::vector<SettingsAgent> connected, found, notInstalled;
};
AgentLists agentLists(const std::vector<SettingsAgent>& agents);

// A list's header: the title, a space and the count in plain digits, "Connected (3)".
std::string countHeader(std::string_view title, std::size_t count);

}  // namespace SettingsPageRows
}  // namespace velmo
