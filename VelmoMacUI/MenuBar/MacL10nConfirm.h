/*
 * Ties the sentences of a confirmation plan to their text keys, so code that builds a plan names a
 * constant and the wording stays out of it. Fixed marks a sentence that takes no values; Formatted
 * lists the types of its values in the order they are passed. The constants share no state and
 * don't refer to one another: which lines make up a plan, and in what order, is up to the caller.
 * A constant whose name ends in Line drops that word from its key, so onceOnlyLine is
 * "confirm.onceOnly".
 */
#pragma once
// The confirmation plans: what the user reads before setup changes an agent's files or a
// setting. Files and folders come in "~" form, a backup folder with its closing "/".

#include "VelmoMacUI/MenuBar/MacL10nText.h"

namespace velmo::MacL10n {

inline constexpr Formatted<Str> connectTitle{"confirm.connectTitle"};
// Both values are Str, so swapping them still compiles; the mistake shows only in the sentence the
// user reads.
inline constexpr Formatted<Str, Str> ownFileWrites{"confirm.ownFileWrites"};  // file, agent name
inline constexpr Fixed copilotSurfacesLine{"confirm.copilotSurfaces"};
// The Int is in whole minutes, so a wait kept in seconds must be converted first: 300 seconds is
// passed as 5.
inline constexpr Formatted<Str, Int> agentWaitsBeforeEachLine{"confirm.agentWaitsBeforeEach"};  // agent name, minutes
inline constexpr Fixed onceOnlyLine{"confirm.onceOnly"};
inline constexpr Formatted<Str> agentNoRepliesLine{"confirm.agentNoReplies"};
inline constexpr Formatted<Str> ownFileBackupLine{"confirm.ownFileBackup"};
inline constexpr Formatted<Str> cliLinkLine{"confirm.cliLink"};
// The number goes first here, while agentWaitsBeforeEachLine has its number last.
inline constexpr Formatted<Int, Str> addsHooks{"confirm.addsHooks"};  // number of hooks, file
inline constexpr Fixed devinSurfacesLine{"confirm.devinSurfaces"};
// Serves more than one agent, so it needs the name. The AskFirst lines for grok, codex, cursor and
// antigravity have the agent in their key and take the number alone.
inline constexpr Formatted<Str, Int> agentAskFirstLine{"confirm.agentAskFirst"};  // agent name, minutes
inline constexpr Fixed devinClaudeHooksLine{"confirm.devinClaudeHooks"};
inline constexpr Formatted<Str> backupFirst{"confirm.backupFirst"};
inline constexpr Fixed droidHooksJSONLine{"confirm.droidHooksJSON"};
inline constexpr Formatted<Str> agentRepliesReadOnlyLine{"confirm.agentRepliesReadOnly"};
// Same order as ownFileWrites, so a caller can pick either sentence without rearranging the
// values.
inline constexpr Formatted<Str, Str> pluginFileWrites{"confirm.pluginFileWrites"};  // file, agent name
inline constexpr Fixed opencodeSurfacesLine{"confirm.opencodeSurfaces"};
inline constexpr Fixed kiloSurfacesLine{"confirm.kiloSurfaces"};
inline constexpr Formatted<Int> kiloBothSidesLine{"confirm.kiloBothSides"};
inline constexpr Fixed ampSurfacesLine{"confirm.ampSurfaces"};
inline constexpr Formatted<Int> ampEveryCallLine{"confirm.ampEveryCall"};
inline constexpr Fixed grokSurfacesLine{"confirm.grokSurfaces"};
inline constexpr Formatted<Int> grokAskFirstLine{"confirm.grokAskFirst"};
inline constexpr Fixed grokAllowLine{"confirm.grokAllow"};
inline constexpr Fixed grokAlwaysApproveLine{"confirm.grokAlwaysApprove"};
inline constexpr Fixed grokFailOpenLine{"confirm.grokFailOpen"};
inline constexpr Fixed grokOtherHooksLine{"confirm.grokOtherHooks"};
inline constexpr Fixed kiroSurfacesLine{"confirm.kiroSurfaces"};
// One value, where the matching ownFileWrites takes two; the values of a connect plan can't be
// handed on unchanged to a disconnect plan.
inline constexpr Formatted<Str> ownFileRemoves{"confirm.ownFileRemoves"};
inline constexpr Formatted<Str> pluginFileRemoves{"confirm.pluginFileRemoves"};
inline constexpr Formatted<Str> removesHooks{"confirm.removesHooks"};
inline constexpr Formatted<Str> disconnectTitle{"confirm.disconnectTitle"};
// Takes the same values as addsHooks but has a key of its own, so a new wording for one leaves the
// other as it was.
inline constexpr Formatted<Int, Str> claudeAddsHooks{"confirm.claudeAddsHooks"};  // number of hooks, file
inline constexpr Formatted<Str> claudeRemovesHooks{"confirm.claudeRemovesHooks"};
inline constexpr Formatted<Str> hermesPluginLine{"confirm.hermesPlugin"};
inline constexpr Formatted<Str> hermesConfigLine{"confirm.hermesConfig"};
inline constexpr Fixed hermesModeLine{"confirm.hermesMode"};
inline constexpr Fixed hermesFallbackLine{"confirm.hermesFallback"};
inline constexpr Formatted<Str> hermesTransportBackLine{"confirm.hermesTransportBack"};
inline constexpr Fixed hermesModeKeptLine{"confirm.hermesModeKept"};
// Two values of the same type: their order has to follow the sentence, as the compiler can't tell
// them apart.
inline constexpr Formatted<Str, Str> legacyRemoveLine{"confirm.legacyRemove"};
inline constexpr Fixed legacyKeepsFiles{"confirm.legacyKeepsFiles"};
inline constexpr Fixed legacyMayQuit{"confirm.legacyMayQuit"};
inline constexpr Fixed codexTrustLine{"confirm.codexTrust"};
inline constexpr Formatted<Int> codexAskFirstLine{"confirm.codexAskFirst"};
inline constexpr Fixed codexNoAlwaysLine{"confirm.codexNoAlways"};
inline constexpr Fixed geminiNoticesOnlyLine{"confirm.geminiNoticesOnly"};
inline constexpr Formatted<Int> cursorAskFirstLine{"confirm.cursorAskFirst"};
inline constexpr Fixed cursorFailClosedLine{"confirm.cursorFailClosed"};
inline constexpr Fixed cursorRepliesLine{"confirm.cursorReplies"};
// The file comes second here but first in ownFileWrites. Code copied from one to the other
// compiles and names the file as the group.
inline constexpr Formatted<Str, Str> antigravityAddsGroup{"confirm.antigravityAddsGroup"};  // group name, file
inline constexpr Formatted<Str, Str> antigravityRemovesGroup{"confirm.antigravityRemovesGroup"};  // group name, file
inline constexpr Formatted<Int> antigravityAskFirstLine{"confirm.antigravityAskFirst"};
inline constexpr Fixed antigravityAllowLine{"confirm.antigravityAllow"};
inline constexpr Fixed antigravityNoRepliesLine{"confirm.antigravityNoReplies"};
inline constexpr Formatted<Str> updateTitle{"confirm.updateTitle"};
inline constexpr Fixed claudeListenerLine{"confirm.claudeListener"};
inline constexpr Formatted<Str> claudeUpdateLine{"confirm.claudeUpdate"};
inline constexpr Fixed hermesUpdateLine{"confirm.hermesUpdate"};
inline constexpr Formatted<Str> allowMessagesTitle{"confirm.allowMessagesTitle"};
inline constexpr Formatted<Str> allowMessagesLine{"confirm.allowMessages"};
inline constexpr Fixed allowMessagesClaudeLine{"confirm.allowMessagesClaude"};
inline constexpr Fixed allowMessagesHermesLine{"confirm.allowMessagesHermes"};
inline constexpr Formatted<Str> allowMessagesNextStopLine{"confirm.allowMessagesNextStop"};
inline constexpr Formatted<Str> nextStopListenerLine{"confirm.nextStopListener"};
// Agent name before file, the reverse of pluginFileWrites; toolListUpdateLine below keeps the
// order used here.
inline constexpr Formatted<Str, Str> nextStopUpdateLine{"confirm.nextStopUpdate"};  // agent name, file
inline constexpr Formatted<Str, Str> toolListUpdateLine{"confirm.toolListUpdate"};  // agent name, file
inline constexpr Formatted<Str> reconnectTitle{"confirm.reconnectTitle"};
// Takes no name, unlike allowMessagesTitle and allowMessagesLine, so it reads the same for
// whichever agent the plan is about.
inline constexpr Fixed allowMessagesOffLine{"confirm.allowMessagesOff"};
inline constexpr Formatted<Str> readOnlyPassTitle{"confirm.readOnlyPassTitle"};
inline constexpr Formatted<Str> readOnlyPassLine{"confirm.readOnlyPass"};
inline constexpr Fixed readOnlyPassCommandsLine{"confirm.readOnlyPassCommands"};
inline constexpr Fixed readOnlyPassStillAsksLine{"confirm.readOnlyPassStillAsks"};
inline constexpr Fixed readOnlyPassHistoryLine{"confirm.readOnlyPassHistory"};
inline constexpr Fixed readOnlyPassOffLine{"confirm.readOnlyPassOff"};
// The allowStart constants are plain text because none of them names an agent. The sentence that
// does is built at run time by allowStartLine() below.
inline constexpr Fixed allowStartApprovalsLine{"confirm.allowStartApprovals"};
inline constexpr Fixed allowStartLimitsLine{"confirm.allowStartLimits"};
inline constexpr Fixed allowStartOffLine{"confirm.allowStartOff"};
inline constexpr Fixed legacyTitle{"confirm.legacyTitle"};
inline constexpr Fixed turnOn{"confirm.turnOn"};
inline constexpr Fixed allowStartTitle{"confirm.allowStartTitle"};

// "confirm.allowStart" naming the agents a phone may start, by their display names.
std::string allowStartLine();

}  // namespace velmo::MacL10n
