/*
 * Words the dialogs that ask before the app changes an agent's setup or gives paired devices more
 * reach. Fixed sentences go through text() and those with values through format(); both pass a key
 * and its English default to the shared localizer. The functions hold no state and only return
 * strings, so the caller decides which lines appear and in what order, and some lines refer back
 * to the one before them. Placeholders tie it together: %@ takes a string, %lld a whole number,
 * and a form such as %2$@ names its argument by position.
 */
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoShared/Localization/Localizer.h"
#include "VelmoShared/Start/StartOptions.h"

#include <vector>

namespace velmo::MacL10n {
namespace {

// Has no way to pass values, so a text that goes through here must not contain a placeholder.
std::string text(std::string_view key, std::string_view defaultText) { return localizer().string(key, defaultText); }

// The initializer_list lets a caller mix strings and whole numbers in one braced list. Its order
// is the order the numbered placeholders count in, starting at 1. The list lives only until the
// call ends, which is enough because a finished string comes back.
std::string format(std::string_view key, std::string_view defaultFormat,
                   std::initializer_list<Localizer::Argument> arguments) {
  return localizer().format(key, defaultFormat, arguments);
}

}  // namespace

// The question mark belongs to the text, so the name is passed bare: "Foo" gives "Connect Foo?" in
// English. The view is copied into a string to become an argument.
std::string connectTitle(std::string_view name) {
  return format("confirm.connectTitle", "Connect %@?", {std::string(name)});
}

std::string disconnectTitle(std::string_view name) {
  return format("confirm.disconnectTitle", "Disconnect %@?", {std::string(name)});
}

std::string updateTitle(std::string_view name) {
  return format("confirm.updateTitle", "Update %@?", {std::string(name)});
}

std::string reconnectTitle(std::string_view name) {
  return format("confirm.reconnectTitle", "Reconnect %@?", {std::string(name)});
}

std::string allowMessagesTitle(std::string_view name) {
  return format("confirm.allowMessagesTitle", "Allow messages from iPhone or iPad to %@?", {std::string(name)});
}

std::string readOnlyPassTitle(std::string_view name) {
  return format("confirm.readOnlyPassTitle", "Let read-only commands through for %@?", {std::string(name)});
}

std::string allowStartTitle() { return text("confirm.allowStartTitle", "Allow starting agents from iPhone or iPad?"); }

std::string legacyTitle() { return text("confirm.legacyTitle", "Remove the developer install?"); }

// This button and the next three use keys of the "agents." group, the ones the agents' rows use,
// so a new translation of such a key changes rows and dialogs together.
std::string connect() { return text("agents.connect", "Connect"); }

std::string disconnect() { return text("agents.disconnect", "Disconnect"); }

std::string update() { return text("agents.update", "Update"); }

std::string reconnect() { return text("agents.reconnect", "Reconnect"); }

// The key belongs to the "requests." group, so rewording it for this dialog changes it wherever
// that key is read.
std::string allow() { return text("requests.allow", "Allow"); }

std::string turnOn() { return text("confirm.turnOn", "Turn On"); }

// Shares its key with the Remove button of MacL10nCommon.h.
std::string remove() { return text("common.remove", "Remove"); }

// With 3 and "a.json" the English text starts "Adds 3 Velmo hooks to a.json." The numbered
// placeholders let a translation name the file before the count.
std::string claudeAddsHooks(std::int64_t count, std::string_view file) {
  return format("confirm.claudeAddsHooks", "Adds %1$lld Velmo hooks to %2$@. Your other hooks are kept.",
                {count, std::string(file)});
}

// "One of them" points back at the hooks counted by claudeAddsHooks, so this line makes sense only
// after that one.
std::string claudeListenerLine() {
  return text("confirm.claudeListener",
              "One of them waits in the background after each reply, for a message from your iPhone or iPad. It passes "
              "one on only when you allow messages from iPhone or iPad.");
}

// Speaks of a single added hook, so unlike claudeAddsHooks it takes no count.
std::string claudeUpdateLine(std::string_view file) {
  return format("confirm.claudeUpdate",
                "Adds the hook that takes messages from your iPhone or iPad to %@. Your other hooks are kept.",
                {std::string(file)});
}

std::string claudeRemovesHooks(std::string_view file) {
  return format("confirm.claudeRemovesHooks", "Removes the Velmo hooks from %@. Your other hooks are kept.",
                {std::string(file)});
}

// Ends in a colon where claudeAddsHooks ends in a full stop: it introduces what the caller shows
// next, and would read as cut off if it came last.
std::string addsHooks(std::int64_t count, std::string_view file) {
  return format("confirm.addsHooks",
                "Adds %1$lld Velmo hooks to %2$@. Your other hooks and settings are kept:", {count, std::string(file)});
}

std::string removesHooks(std::string_view file) {
  return format("confirm.removesHooks", "Removes the Velmo hooks from %@. Your other hooks and settings are kept.",
                {std::string(file)});
}

// Takes the folder that receives the copy, not the file being copied; "the current file" is the
// one an earlier line names.
std::string backupFirst(std::string_view folder) {
  return format("confirm.backupFirst", "A backup of the current file is saved to %@ first.", {std::string(folder)});
}

std::string cliLinkLine(std::string_view link) {
  return format("confirm.cliLink", "Points %@ at the velmo command inside the app.", {std::string(link)});
}

// The name is argument 1 and the file argument 2, although the English sentence mentions the file
// first. The numbers keep each in its place: with plain %@ the two would trade places.
std::string nextStopUpdateLine(std::string_view name, std::string_view file) {
  return format(
      "confirm.nextStopUpdate",
      "Adds to %2$@ the stop hook that hands %1$@ the messages from your iPhone or iPad. Your other hooks are kept.",
      {std::string(name), std::string(file)});
}

// "The second stop hook" counts on the caller having listed the hooks with this one as the second
// stop hook; a change to that order has to change this text too.
std::string nextStopListenerLine(std::string_view name) {
  return format("confirm.nextStopListener",
                "The second stop hook hands %@ the messages from your iPhone or iPad when it finishes a turn, only if "
                "you allow messages from iPhone or iPad. Otherwise it does nothing.",
                {std::string(name)});
}

// /hooks is typed by the user as it stands, so a translation has to leave it alone.
std::string codexTrustLine() {
  return text("confirm.codexTrust",
              "Codex runs new hooks only once you trust them: in Codex, type /hooks and trust the Velmo Dassik hooks.");
}

// The value is in whole minutes, so a caller that holds seconds has to convert first. The short
// form "min" reads the same for 1 and for 5, which is why no separate singular key is needed.
std::string codexAskFirstLine(std::int64_t minutes) {
  return format("confirm.codexAskFirst",
                "When Codex needs your approval, your iPhone or iPad is asked first. With no answer within %lld min, "
                "Codex asks you on the Mac as usual.",
                {minutes});
}

std::string codexNoAlwaysLine() {
  return text("confirm.codexNoAlways",
              "Codex hooks can allow or deny once only: no “Always allow” from the iPhone or iPad.");
}

std::string geminiNoticesOnlyLine() {
  return text("confirm.geminiNoticesOnly",
              "Gemini CLI’s hooks can’t approve anything: your iPhone or iPad is told when Gemini CLI waits for you "
              "and sees its replies, and you still answer on the Mac.");
}

// Differs from codexAskFirstLine in when the wait happens: here before every shell command and MCP
// call, there only when an approval is needed.
std::string cursorAskFirstLine(std::int64_t minutes) {
  return format("confirm.cursorAskFirst",
                "Cursor’s agent waits for your iPhone or iPad before every shell command and MCP call. With no answer "
                "within %lld min, Cursor asks you on the Mac as usual.",
                {minutes});
}

std::string cursorFailClosedLine() {
  return text("confirm.cursorFailClosed",
              "If the velmo command fails or runs out of time, Cursor blocks the action instead of running it.");
}

std::string cursorRepliesLine() {
  return text("confirm.cursorReplies", "Cursor’s replies show in the conversations on your iPhone or iPad.");
}

// Names no agent, so it fits any whose hooks answer for one call only.
std::string onceOnlyLine() {
  return text("confirm.onceOnly", "Allow or deny once only: no “Always allow” from the iPhone or iPad.");
}

// The quotation marks are part of the text, so the group is passed without them. The closing colon
// expects the entries of the group to follow.
std::string antigravityAddsGroup(std::string_view group, std::string_view file) {
  return format(
      "confirm.antigravityAddsGroup",
      "Adds the “%1$@” hook group to %2$@, read by the Antigravity app, IDE and CLI. Your other hook groups are kept:",
      {std::string(group), std::string(file)});
}

std::string antigravityAskFirstLine(std::int64_t minutes) {
  return format("confirm.antigravityAskFirst",
                "Before running a command or changing a file, Antigravity waits for your iPhone or iPad. With no "
                "answer within %lld min, Antigravity asks you on the Mac as usual.",
                {minutes});
}

std::string antigravityAllowLine() {
  return text("confirm.antigravityAllow",
              "Allow on your iPhone or iPad approves that one call as if you had approved it in Antigravity; the rules "
              "you set in Antigravity still apply. Deny blocks it.");
}

std::string antigravityNoRepliesLine() {
  return text("confirm.antigravityNoReplies",
              "Antigravity’s replies don’t reach your iPhone or iPad: its hooks don’t carry them.");
}

// Takes group and file in the same order as antigravityAddsGroup. Both should be given the same
// group name, or the user is told of the removal of a group that was never announced.
std::string antigravityRemovesGroup(std::string_view group, std::string_view file) {
  return format("confirm.antigravityRemovesGroup",
                "Removes the “%1$@” hook group from %2$@. Your other hook groups are kept.",
                {std::string(group), std::string(file)});
}

// Both parameters are string views, so swapped arguments still compile; the name comes first here,
// then the file.
std::string toolListUpdateLine(std::string_view name, std::string_view file) {
  return format("confirm.toolListUpdate",
                "%1$@ now names some of the tools Velmo Dassik asks you about differently. Reconnecting updates the "
                "tool list in %2$@ so they reach your iPhone or iPad again.",
                {std::string(name), std::string(file)});
}

std::string hermesPluginLine(std::string_view folder) {
  return format("confirm.hermesPlugin", "Copies the Velmo Dassik plugin to %@ and enables it.", {std::string(folder)});
}

// The 4 is part of the text and not an argument. If the number of keys set changes, the default
// and its translations have to be edited by hand, along with the lines that follow the colon.
std::string hermesConfigLine(std::string_view file) {
  return format("confirm.hermesConfig", "Sets 4 keys in %@ with “hermes config set”:", {std::string(file)});
}

// The setting and its value before the parentheses are literal and must match what is written to
// the configuration; only the explanation in parentheses is prose to translate.
std::string hermesModeLine() {
  return text("confirm.hermesMode", "approvals.mode = smart (turns on approvals, in smart mode)");
}

// Built like hermesModeLine: a literal setting first, then its effect in parentheses.
std::string hermesFallbackLine() {
  return text(
      "confirm.hermesFallback",
      "security.approval.transport_fallback = builtin (Hermes asks on the Mac when the iPhone or iPad doesn’t answer)");
}

std::string hermesUpdateLine() {
  return text("confirm.hermesUpdate",
              "The new plugin also sends Hermes’ replies to your iPhone or iPad. Hermes’ settings don’t change.");
}

// Names the value the setting returns to, so this text has to follow any change of what
// disconnecting writes.
std::string hermesTransportBackLine(std::string_view file) {
  return format("confirm.hermesTransportBack",
                "Sets security.approval.transport back to builtin in %@ and disables the plugin.", {std::string(file)});
}

// The counterpart of hermesModeLine for disconnecting: the mode set when connecting is not turned
// back, and the user is told so.
std::string hermesModeKeptLine() { return text("confirm.hermesModeKept", "approvals.mode is left as it is."); }

// hub fills the first place and bridge the second; swapping them changes only the order in which
// they are named.
std::string legacyRemoveLine(std::string_view hub, std::string_view bridge) {
  return format("confirm.legacyRemove", "Stops and deletes %1$@ and %2$@.", {std::string(hub), std::string(bridge)});
}

// The folder is written into the text instead of being passed in, so moving it means changing this
// default and its translations.
std::string legacyKeepsFiles() { return text("confirm.legacyKeepsFiles", "The files in ~/.velmo are kept."); }

std::string legacyMayQuit() {
  return text("confirm.legacyMayQuit",
              "Velmo Dassik quits if that install started it: open it again from Applications.");
}

std::string allowMessagesLine(std::string_view name) {
  return format("confirm.allowMessages",
                "Your paired iPhones and iPads can then send instructions to %@, in the session you pick. They arrive "
                "as if you had typed them.",
                {std::string(name)});
}

std::string allowMessagesClaudeLine() {
  return text("confirm.allowMessagesClaude",
              "Claude Code receives a message only in a session that is waiting for you, after its reply.");
}

std::string allowMessagesHermesLine() {
  return text("confirm.allowMessagesHermes",
              "Hermes receives it in that session as your own message; it shows in the Hermes app.");
}

// One argument serves both places because each is written %1$@; two plain %@ would ask for a
// second argument that is not in the list. The limit of one hour is fixed in the text.
std::string allowMessagesNextStopLine(std::string_view name) {
  return format(
      "confirm.allowMessagesNextStop",
      "%1$@ receives your message when it finishes its current turn, as if you had typed it. An idle %1$@ can’t be "
      "woken from the iPhone or iPad: the message waits for the end of its next turn (one hour at most).",
      {std::string(name)});
}

std::string allowMessagesOffLine() {
  return text("confirm.allowMessagesOff", "Nothing is ever approved this way. Turn it off here at any time.");
}

// The name appears twice from a single argument, as in allowMessagesNextStopLine. The sentence
// describes agents that call the app before every command, so it does not suit one that calls only
// when it needs an approval.
std::string readOnlyPassLine(std::string_view name) {
  return format(
      "confirm.readOnlyPass",
      "%1$@ calls Velmo Dassik before every command, even the ones it runs without asking you. With this on, your "
      "iPhone or iPad is no longer asked for simple read-only commands: %1$@ decides as it would without Velmo Dassik.",
      {std::string(name)});
}

// The commands are plain prose here, not read from the rule that lets them through. Adding or
// dropping a command there means changing this list and its translations as well, or the user
// agrees to something other than what happens.
std::string readOnlyPassCommandsLine() {
  return text("confirm.readOnlyPassCommands",
              "Only one command at a time, from this list: ls, pwd, cat, head, tail, wc, grep, rg, find, git status, "
              "log, diff, show and branch, which, echo, file, stat, du, df, tree. No pipe, redirection, chaining, "
              "variable or sudo.");
}

// Completes readOnlyPassCommandsLine with what is still asked. The examples in parentheses name
// real options and paths, so they are kept as they are in a translation.
std::string readOnlyPassStillAsksLine() {
  return text("confirm.readOnlyPassStillAsks",
              "Everything else still asks your iPhone or iPad: file changes, any other command, options that write or "
              "run something (find -delete, git branch -D…) and files that hold secrets (~/.ssh, .env, keychains).");
}

// Quotes the label the History shows for such a command; the two have to be reworded together so
// the user can find the entry.
std::string readOnlyPassHistoryLine() {
  return text("confirm.readOnlyPassHistory",
              "Velmo Dassik never approves anything this way. Each command let through is listed in the History of the "
              "iPhone or iPad app as “Let through (read-only)”.");
}

std::string readOnlyPassOffLine() {
  return text("confirm.readOnlyPassOff", "Off by default. Turn it off here at any time.");
}

std::string allowStartApprovalsLine() {
  return text("confirm.allowStartApprovals",
              "No permission is skipped: the agent asks for its approvals as usual, here and on the iPhone or iPad. "
              "Before each start, the device asks for Face ID, Touch ID, Optic ID or its passcode.");
}

// The limit of 5 is written in the text, so changing the real limit does not change what is shown
// here.
std::string allowStartLimitsLine() {
  return text("confirm.allowStartLimits", "At most 5 starts a minute, each one listed in the History.");
}

std::string allowStartOffLine() { return text("confirm.allowStartOff", "Turn it off here at any time."); }

// The file comes first and the name second, the reverse of nextStopUpdateLine and
// toolListUpdateLine. Both are string views, so the compiler does not notice a swap; the sentence
// would then claim to write a file called after the agent.
std::string ownFileWrites(std::string_view file, std::string_view name) {
  return format("confirm.ownFileWrites",
                "Writes %1$@, a hooks file of its own that %2$@ reads along with your other hooks. Your other files "
                "are not touched:",
                {std::string(file), std::string(name)});
}

// Same order as ownFileWrites, file then name; the wording differs because a plugin is loaded
// while a hooks file is read.
std::string pluginFileWrites(std::string_view file, std::string_view name) {
  return format("confirm.pluginFileWrites",
                "Writes %1$@, a plugin file of its own that %2$@ loads along with your other plugins. Your other files "
                "are not touched:",
                {std::string(file), std::string(name)});
}

// The name is used twice and the minutes once, from a list of two: "Foo" and 5 give "When Foo
// needs your approval" and later "within 5 min, Foo asks you". The form %2$lld needs the whole
// number to stay second.
std::string agentAskFirstLine(std::string_view name, std::int64_t minutes) {
  return format("confirm.agentAskFirst",
                "When %1$@ needs your approval, your iPhone or iPad is asked first. With no answer within %2$lld min, "
                "%1$@ asks you on the Mac as usual.",
                {std::string(name), minutes});
}

// Takes the same values as agentAskFirstLine but promises more: a wait before each command or file
// change, not only when the agent would ask by itself.
std::string agentWaitsBeforeEachLine(std::string_view name, std::int64_t minutes) {
  return format("confirm.agentWaitsBeforeEach",
                "Before running a command or changing a file, %1$@ waits for your iPhone or iPad. With no answer "
                "within %2$lld min, %1$@ asks you on the Mac as usual.",
                {std::string(name), minutes});
}

// The possessive ending is part of the text, so the plain name is passed.
std::string agentNoRepliesLine(std::string_view name) {
  return format("confirm.agentNoReplies", "%@’s replies don’t reach your iPhone or iPad: its hooks don’t carry them.",
                {std::string(name)});
}

std::string agentRepliesReadOnlyLine(std::string_view name) {
  return format("confirm.agentRepliesReadOnly",
                "%@’s replies show in the conversations on your iPhone or iPad, read-only.", {std::string(name)});
}

// "That file" is the one named by ownFileWrites or pluginFileWrites, so this line has to come
// after one of them. It is conditional, unlike backupFirst, because a file of the app's own may
// not exist yet.
std::string ownFileBackupLine(std::string_view folder) {
  return format("confirm.ownFileBackup", "If that file already exists, a backup is saved to %@ first.",
                {std::string(folder)});
}

// The whole file goes, since it holds nothing but the app's hooks; removesHooks words the other
// case, where hooks are taken out of a file shared with the user's own settings.
std::string ownFileRemoves(std::string_view file) {
  return format("confirm.ownFileRemoves",
                "Deletes %@, Velmo Dassik’s own hooks file. Your other files are not touched.", {std::string(file)});
}

// The plugin form of ownFileRemoves, with a key of its own so that both can be translated as whole
// sentences.
std::string pluginFileRemoves(std::string_view file) {
  return format("confirm.pluginFileRemoves",
                "Deletes %@, Velmo Dassik’s own plugin file. Your other files are not touched.", {std::string(file)});
}

std::string devinSurfacesLine() {
  return text(
      "confirm.devinSurfaces",
      "One file for Devin Desktop (formerly Windsurf), its Devin Local agent, also in Windsurf, and Devin CLI.");
}

std::string devinClaudeHooksLine() {
  return text("confirm.devinClaudeHooks",
              "Devin also reads your Claude Code hooks: when Devin runs Velmo’s Claude Code hooks, they stay silent, "
              "so nothing reaches your iPhone or iPad twice.");
}

// Both file names are literal, and the line asks the user to act: the app's hooks for an event
// have no effect while the other file defines the same event.
std::string droidHooksJSONLine() {
  return text("confirm.droidHooksJSON",
              "Droid ignores an event of settings.json that ~/.factory/hooks.json also defines: keep those events out "
              "of hooks.json.");
}

std::string copilotSurfacesLine() {
  return text("confirm.copilotSurfaces",
              "One file for Copilot CLI, the Copilot agent in VS Code and the GitHub Copilot app.");
}

// The lowest version and the difference between the two programs are fixed in the text and need a
// manual edit when support changes.
std::string kiroSurfacesLine() {
  return text("confirm.kiroSurfaces",
              "Kiro CLI reads this folder in every project (version 3.4 or later). Kiro IDE reads hooks per project "
              "only, so it isn’t covered.");
}

std::string grokSurfacesLine() {
  return text("confirm.grokSurfaces",
              "Grok Build reads this folder in every project (its terminal app and grok -p). Personal hooks need no "
              "/hooks-trust.");
}

// Covers three cases: an answer in time, no answer or the app not running, and the user being at
// the Mac. The quoted words name a setting and should match its label.
std::string grokAskFirstLine(std::int64_t minutes) {
  return format("confirm.grokAskFirst",
                "Before running a command or changing a file, Grok waits for your iPhone or iPad. With no answer "
                "within %lld min, or if Velmo Dassik isn’t running, Grok asks you on the Mac. When you are at the Mac "
                "(“only when I’m away”), Grok behaves as without Velmo Dassik.",
                {minutes});
}

// Allow and deny do not weigh the same here: a deny blocks in every mode, while an allow can still
// be followed by a prompt on the Mac.
std::string grokAllowLine() {
  return text(
      "confirm.grokAllow",
      "Allow on your iPhone or iPad lets the call through: it runs in auto-review and always-approve modes, but in ask "
      "mode Grok still asks on the Mac as well (its hooks cannot approve). Deny blocks it in every mode.");
}

// Narrows what grokAskFirstLine says: in this mode there is no prompt on the Mac to fall back on,
// so silence ends in a block. Showing only the other line would promise a question that never
// comes.
std::string grokAlwaysApproveLine() {
  return text("confirm.grokAlwaysApprove",
              "In always-approve mode Grok can’t ask you on the Mac, so with no answer from your iPhone or iPad the "
              "call is blocked, never run.");
}

// Explains why the hook's entry carries failClosed; dropping that mark from the entry would make
// this text wrong.
std::string grokFailOpenLine() {
  return text("confirm.grokFailOpen",
              "Grok lets a call through when a hook fails. Velmo’s hook always answers in time, and is marked "
              "failClosed so that a crash or a timeout blocks the call instead.");
}

std::string grokOtherHooksLine() {
  return text("confirm.grokOtherHooks",
              "Grok also reads your Claude Code and Cursor hooks: when Grok runs Velmo’s hooks for those agents, they "
              "stay silent, so nothing reaches your iPhone or iPad twice or under the wrong agent.");
}

std::string opencodeSurfacesLine() {
  return text("confirm.opencodeSurfaces",
              "OpenCode 2 loads it in every project, in the terminal and in the OpenCode app. Velmo Dassik only steps "
              "in where OpenCode would ask you; your deny rules stay final. Restart OpenCode if it is open.");
}

std::string kiloSurfacesLine() {
  return text("confirm.kiloSurfaces",
              "Kilo loads it in every project, in the Kilo CLI and in the Kilo Code extension for VS Code. Restart "
              "Kilo if it is open.");
}

std::string ampSurfacesLine() {
  return text("confirm.ampSurfaces", "Amp loads it in every project on this Mac. Restart Amp if it is open.");
}

// Device and Mac are asked together, so when the minutes run out only the device's part ends. In
// agentAskFirstLine the same limit is what starts the prompt on the Mac.
std::string kiloBothSidesLine(std::int64_t minutes) {
  return format("confirm.kiloBothSides",
                "When Kilo Code asks for your approval, your iPhone or iPad is asked at the same time as the Mac: "
                "answer on either. With no answer within %lld min, only the Mac’s prompt stays.",
                {minutes});
}

// The minutes cover only the first of two stages, the device; the confirmation on the Mac follows,
// and silence there rejects the call.
std::string ampEveryCallLine(std::int64_t minutes) {
  return format("confirm.ampEveryCall",
                "Amp then asks before every command and file change: your iPhone or iPad first; with no answer within "
                "%lld min, a confirmation on the Mac. With no answer there either, the call is rejected, never run.",
                {minutes});
}

// No names give an empty string and one name comes back unchanged, both without a lookup.
std::string orList(std::span<const std::string> names) {
  if (names.empty()) return {};
  if (names.size() == 1) return names.front();
  std::string head;
  // Stops before the last name, which the format adds after its "or": two names make a head of
  // just the first, four make "A, B, C". Writing i + 1 on the left avoids subtracting from an
  // unsigned size.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) head += ", ";
    head += names[i];
  }
  // head is not read again, so it can be moved into the argument list.
  return format("list.or", "%1$@ or %2$@", {std::move(head), names.back()});
}

// The whole list fills a single %@, so a translation can move it but not split it; the word before
// the last name comes from "list.or".
std::string allowStartLine() {
  std::vector<std::string> names;
  // Ids become display names before they are joined, in the order of the supported list.
  for (const auto agent : StartableAgent::supported) names.push_back(agentName(agent));
  return format("confirm.allowStart",
                "Your paired iPhones and iPads can then open a new Terminal window on this Mac running %@, in one of "
                "the folders you add here, with the instruction typed on the device.",
                {orList(names)});
}

}  // namespace velmo::MacL10n
