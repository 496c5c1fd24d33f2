#pragma once
// The texts of the confirmation plans: what the user reads before setup changes anything,
// with the labels of the confirm buttons and the or-list that names several agents. Looked up
// like every other text of MacL10n.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmo::MacL10n {

// Titles and confirm buttons of the plans.
std::string connectTitle(std::string_view name);
std::string disconnectTitle(std::string_view name);
std::string updateTitle(std::string_view name);
std::string reconnectTitle(std::string_view name);
std::string allowMessagesTitle(std::string_view name);
std::string readOnlyPassTitle(std::string_view name);
std::string allowStartTitle();
std::string legacyTitle();
std::string connect();
std::string disconnect();
std::string update();
std::string reconnect();
std::string allow();
std::string turnOn();
std::string remove();

// Claude Code, Codex, Gemini CLI, Cursor and Antigravity. Files and folders come in "~" form,
// a backup folder with its closing "/".
std::string claudeAddsHooks(std::int64_t count, std::string_view file);
std::string claudeListenerLine();
std::string claudeUpdateLine(std::string_view file);
std::string claudeRemovesHooks(std::string_view file);
std::string addsHooks(std::int64_t count, std::string_view file);
std::string removesHooks(std::string_view file);
std::string backupFirst(std::string_view folder);
std::string cliLinkLine(std::string_view link);
std::string nextStopUpdateLine(std::string_view name, std::string_view file);
std::string nextStopListenerLine(std::string_view name);
std::string codexTrustLine();
std::string codexAskFirstLine(std::int64_t minutes);
std::string codexNoAlwaysLine();
std::string geminiNoticesOnlyLine();
std::string cursorAskFirstLine(std::int64_t minutes);
std::string cursorFailClosedLine();
std::string cursorRepliesLine();
std::string onceOnlyLine();
std::string antigravityAddsGroup(std::string_view group, std::string_view file);
std::string antigravityAskFirstLine(std::int64_t minutes);
std::string antigravityAllowLine();
std::string antigravityNoRepliesLine();
std::string antigravityRemovesGroup(std::string_view group, std::string_view file);
std::string toolListUpdateLine(std::string_view name, std::string_view file);

// Hermes.
std::string hermesPluginLine(std::string_view folder);
std::string hermesConfigLine(std::string_view file);
std::string hermesModeLine();
std::string hermesFallbackLine();
std::string hermesUpdateLine();
std::string hermesTransportBackLine(std::string_view file);
std::string hermesModeKeptLine();

// The older install.
std::string legacyRemoveLine(std::string_view hub, std::string_view bridge);
std::string legacyKeepsFiles();
std::string legacyMayQuit();

// Messages from the phone, the read-only pass and remote start.
std::string allowMessagesLine(std::string_view name);
std::string allowMessagesClaudeLine();
std::string allowMessagesHermesLine();
std::string allowMessagesNextStopLine(std::string_view name);
std::string allowMessagesOffLine();
std::string readOnlyPassLine(std::string_view name);
std::string readOnlyPassCommandsLine();
std::string readOnlyPassStillAsksLine();
std::string readOnlyPassHistoryLine();
std::string readOnlyPassOffLine();
std::string allowStartApprovalsLine();
std::string allowStartLimitsLine();
std::string allowStartOffLine();

// The hook agents: files of ours, plug-ins and the agents' own lines.
std::string ownFileWrites(std::string_view file, std::string_view name);
std::string pluginFileWrites(std::string_view file, std::string_view name);
std::string agentAskFirstLine(std::string_view name, std::int64_t minutes);
std::string agentWaitsBeforeEachLine(std::string_view name, std::int64_t minutes);
std::string agentNoRepliesLine(std::string_view name);
std::string agentRepliesReadOnlyLine(std::string_view name);
std::string ownFileBackupLine(std::string_view folder);
std::string ownFileRemoves(std::string_view file);
std::string pluginFileRemoves(std::string_view file);
std::string devinSurfacesLine();
std::string devinClaudeHooksLine();
std::string droidHooksJSONLine();
std::string copilotSurfacesLine();
std::string kiroSurfacesLine();
std::string grokSurfacesLine();
std::string grokAskFirstLine(std::int64_t minutes);
std::string grokAllowLine();
std::string grokAlwaysApproveLine();
std::string grokFailOpenLine();
std::string grokOtherHooksLine();
std::string opencodeSurfacesLine();
std::string kiloSurfacesLine();
std::string ampSurfacesLine();
std::string kiloBothSidesLine(std::int64_t minutes);
std::string ampEveryCallLine(std::int64_t minutes);
// "confirm.allowStart" naming the agents a phone may start, by their display names.
std::string allowStartLine();

// No names: empty; one: the name; more: all but the last joined with ", ", then "list.or"
// with that and the last.
std::string orList(std::span<const std::string> names);

}  // namespace velmo::MacL10n
