/*
 * Builds the sentences of the connect flow, the steps that follow it, the hub's restart and the
 * agent states. Each function passes a key and an English default to the shared localizer, through
 * one of three helpers: text for plain sentences, with for one string, counted for one number.
 * Nothing is cached here, so the localizer is asked again on each call.
 */
#include "VelmoMacUI/MenuBar/MacL10nConnect.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoShared/Localization/Localizer.h"

namespace velmo::MacL10n {
namespace {

// For sentences without placeholders; the default goes to string(), not format(), so no value is
// filled in.
std::string text(std::string_view key, std::string_view defaultText) { return localizer().string(key, defaultText); }

// Copies the view into a std::string, so the value handed to format() owns its characters. The
// default must hold exactly one %@ for it.
std::string with(std::string_view key, std::string_view defaultFormat, std::string_view value) {
  return localizer().format(key, defaultFormat, {std::string(value)});
}

// Passes the count as a 64-bit integer, which is what %lld in the defaults stands for. A default
// with %@ belongs to with() instead.
std::string counted(std::string_view key, std::string_view defaultFormat, std::int64_t count) {
  return localizer().format(key, defaultFormat, {count});
}

}  // namespace

// With the default text, a count of 3 reads "Connect 3 agents?".
std::string connectManyTitle(std::int64_t count) { return counted("connect.manyTitle", "Connect %lld agents?", count); }

std::string connectOneButton(std::string_view name) { return with("connect.oneButton", "Connect %@…", name); }

std::string connectManyButton(std::int64_t count) {
  return counted("connect.manyButton", "Connect %lld agents…", count);
}

// The two literals are joined by the compiler, so the space after "is" has to stay, or the
// sentence would read "Nothing isever allowed".
std::string connectLineFallback() {
  return text("connect.lineFallback",
              "With no answer from your iPhone or iPad, each agent asks you here on the Mac as usual. Nothing is "
              "ever allowed for you.");
}

// The folder is followed by more words, so it must be a bare path without punctuation of its own.
std::string connectLineKept(std::string_view folder) {
  return with("connect.lineKept", "Your other settings and hooks are kept. A backup of each file goes to %@ first.",
              folder);
}

// Spells out a path through the settings window; if those labels are reworded, this sentence has
// to follow.
std::string connectLineUndo() { return text("connect.lineUndo", "Undo any time: Settings > Agents > Disconnect."); }

std::string connectHermesFiles(std::string_view file) {
  return with("connect.hermesFiles", "Adds the Velmo Dassik plugin and changes %@", file);
}

std::string connectAddsFile(std::string_view file) { return with("connect.addsFile", "Adds %@", file); }

std::string connectChangesFile(std::string_view file) { return with("connect.changesFile", "Changes %@", file); }

// This and the next two sentences describe three different promises: notices only, a question
// before every command or file change, and a question only where the agent would ask anyway.
// Picking the wrong one misstates what the user agrees to.
std::string connectWhatNotices(std::string_view name) {
  return with("connect.whatNotices", "Tells your iPhone or iPad when %@ waits for you. You still answer on the Mac.",
              name);
}

std::string connectWhatEveryCall(std::string_view name) {
  return with("connect.whatEveryCall", "Asks your iPhone or iPad before %@ runs a command or changes a file.", name);
}

std::string connectWhatAskFirst(std::string_view name) {
  return with("connect.whatAskFirst", "Asks your iPhone or iPad before %@ runs a command it would ask you about.",
              name);
}

std::string connectHintStep() { return text("connect.hintStep", "One step after connecting"); }

std::string connectSomeFailed() { return text("connect.someFailed", "Some agents weren’t connected: see below."); }

std::string connectBackups(std::string_view folder) {
  return with("connect.backups", "Backups of the changed files are in %@.", folder);
}

std::string stepCodex() { return text("step.codex", "In Codex, type /hooks and trust the Velmo Dassik hooks."); }

std::string stepHermes() {
  return text("step.hermes",
              "Restart Hermes once so it loads the plugin. This ends the Hermes sessions that are running.");
}

std::string stepAntigravity() {
  return text("step.antigravity", "Quit and reopen Antigravity if it is open, so it reads the new hooks.");
}

std::string stepRestart(std::string_view name) { return with("step.restart", "Restart %@ if it is open.", name); }

// The failure lands inside parentheses before the closing full stop, so pass a short phrase
// without one: "timed out" gives "(timed out).".
std::string restartFailed(std::string_view failure) {
  return with("repair.restartFailed", "Couldn’t restart Velmo Dassik (%@).", failure);
}

std::string restarting() { return text("repair.restarting", "Restarting Velmo Dassik…"); }

std::string claudeListenerUpgraded(std::string_view backup) {
  return with("setup.claudeListenerUpgraded",
              "Claude Code now waits up to 24 h for messages from your iPhone or iPad. Backup saved to %@", backup);
}

std::string agentConnected() { return text("agents.connected", "Connected"); }

// Shares its key with settingsNeedsReconnect, so one translation serves both places.
std::string agentNeedsReconnect() { return text("settings.needsReconnect", "Needs reconnect"); }

std::string agentNotConnected() { return text("agents.notConnected", "Not connected"); }

std::string agentNotInstalled() { return text("agents.notInstalled", "Not installed"); }

std::string agentUnreadable() { return text("agents.unreadable", "Not connected (unreadable settings)"); }

}  // namespace velmo::MacL10n
