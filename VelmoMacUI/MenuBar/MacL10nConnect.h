#pragma once
// The texts of connect-many, of the hub's restart and of the launch-time repairs, and the
// status words of the agent rows. Looked up like every other text of MacL10n.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo::MacL10n {

// Connect-many's button and plan. Files and folders come in "~" form, a folder with its
// closing "/".
std::string connectManyTitle(std::int64_t count);
std::string connectOneButton(std::string_view name);
std::string connectManyButton(std::int64_t count);
std::string connectLineFallback();
std::string connectLineKept(std::string_view folder);
std::string connectLineUndo();
std::string connectHermesFiles(std::string_view file);
std::string connectAddsFile(std::string_view file);
std::string connectChangesFile(std::string_view file);
std::string connectWhatNotices(std::string_view name);
std::string connectWhatEveryCall(std::string_view name);
std::string connectWhatAskFirst(std::string_view name);
std::string connectHintStep();

// Connect-many's outcome and the steps left to the user.
std::string connectSomeFailed();
std::string connectBackups(std::string_view folder);
std::string stepCodex();
std::string stepHermes();
std::string stepAntigravity();
std::string stepRestart(std::string_view name);

// The hub's restart and the launch-time listener upgrade.
std::string restartFailed(std::string_view failure);
std::string restarting();
std::string claudeListenerUpgraded(std::string_view backup);

// The status of an agent's row.
std::string agentConnected();
std::string agentNeedsReconnect();
std::string agentNotConnected();
std::string agentNotInstalled();
std::string agentUnreadable();

}  // namespace velmo::MacL10n
