/*
 * Keeps the app's English texts in one compile-time array and finds a row by binary search on its
 * key. There are two ways in: entryOf runs while compiling and turns an unknown key into a build
 * error, while findEntry can also run in the finished program and reports an unknown key through
 * its result. Both rest on the order of the rows, which sortedOnce proves in a static_assert
 * whenever this header is compiled, so a misplaced row stops the build before a lookup can miss
 * it. All data is constant, so lookups share no changing state.
 */
#pragma once
// Every text of the app's windows: its key in the strings table "Localizable" and its English
// default, shown whenever the table of the user's language has no entry for the key. Sorted by
// key, one row a key. The members of MacL10n name their rows by key, checked when they compile,
// and tools list the keys from here. "%@" takes a text and "%lld" a number; "%1$@" names the
// argument, so a translation may reorder them.

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace velmo::MacL10n {

// One row of the table. Both members are views that own nothing; the rows below point them at
// string literals, which live as long as the program, so a copied row stays valid too. A row built
// from a temporary string would dangle. The members are filled by position and have the same type,
// so a row with key and text swapped still compiles unless the swap happens to break the sort
// order.
struct TextEntry {
  // Compared byte by byte and with case, so "footer.quit" and "Footer.quit" are different keys. A
  // renamed key must move to its new place in the order, and its users must follow. Those that go
  // through entryOf fail to compile until they do, but livePush and updateCheck pass their keys to
  // the localizer as plain strings, so the compiler says nothing about them: search for the old
  // key as text.
  std::string_view key;
  // The placeholders are a contract with the caller: their number and types must match the
  // arguments it passes. "card.edit" takes a text and two numbers, so "a.txt", 3 and 1 give "Edit
  // a.txt (+3 −1)". An argument may be used twice, as %1$@ is in "confirm.agentAskFirst", or out
  // of order, as in "confirm.nextStopUpdate", where %2$@ comes first. A number written out in a
  // text, like the 5 starts a minute of "confirm.allowStartLimits", is fixed wording and follows
  // no value in the code.
  std::string_view english;
};

// The array takes its length from the rows, so a new row needs no count changed, only the right
// place. The order is that of bytes, not of a dictionary: capitals come before small letters,
// hence "footer.checkFailed", "footer.checkUpdates", "footer.checking", and a dot comes before
// letters, hence "age.now" before "agents.comingSoon". Long texts are split into neighbouring
// literals that the compiler joins with nothing between them, so the space at a break has to stand
// inside one of the pieces. Being inline, the array is one object for all the sources that include
// it.
inline constexpr TextEntry texts[] = {
    {"about.agentsNotice",
     "Agent names and logos belong to their respective owners. Velmo Dassik is not affiliated with them."},

    {"age.days", "%lld d ago"},
    {"age.hours", "%lld h ago"},
    {"age.minutes", "%lld min ago"},
    {"age.now", "just now"},

    {"agents.comingSoon", "Coming soon"},
    {"agents.connect", "Connect"},
    {"agents.connected", "Connected"},
    {"agents.disconnect", "Disconnect"},
    {"agents.messagesFromIPhone", "Messages from iPhone or iPad"},
    {"agents.needsUpdate", "Update needed"},
    {"agents.notConnected", "Not connected"},
    {"agents.notInstalled", "Not installed"},
    {"agents.noticesOnly", "Notices only"},
    {"agents.readOnlyPass", "Let read-only commands through"},
    {"agents.reconnect", "Reconnect"},
    {"agents.reconnectForMessages", "Reconnect %@ to enable messages"},
    {"agents.section", "Agents"},
    {"agents.unreadable", "Not connected (unreadable settings)"},
    {"agents.update", "Update"},

    {"always.rule.hermes", "Always allow “%@” commands in Hermes"},
    {"always.rule.local", "Always allow “%@” in this project"},
    {"always.rule.other", "Always allow “%@”"},
    {"always.rule.project", "Always allow “%@” in this project, for everyone sharing its settings"},
    {"always.rule.session", "Allows “%@” until this session ends"},
    {"always.rule.user", "Always allow “%@” in all your projects"},

    {"bridge.error", "iCloud: error (%@)"},
    {"bridge.noAccount", "iCloud: no account signed in"},
    {"bridge.noNetwork", "iCloud: network unavailable"},
    {"bridge.starting", "iCloud: starting…"},
    {"bridge.synced", "iCloud: up to date (%@)"},
    {"bridge.waiting", "iCloud: waiting for the hub"},

    {"card.commands", "%lld commands"},
    {"card.create", "Create %1$@ (%2$lld lines)"},
    {"card.createOneLine", "Create %@ (1 line)"},
    {"card.delete", "Delete %@"},
    {"card.edit", "Edit %1$@ (+%2$lld −%3$lld)"},
    {"card.editFile", "Edit %@"},
    {"card.keysAllowDeny", "⌘↩ Allow · ⌘⌫ or ⎋ Deny"},
    {"card.keysDenyOnly", "⌘⌫ or ⎋ Deny · Allow needs a click"},
    {"card.minutesLeft", "%lld min left"},
    {"card.moreLinesLeftOut", "%lld more lines not shown"},
    {"card.otherAnswer", "Other answer…"},
    {"card.project", "Project %@"},
    {"card.run", "Run %@"},
    {"card.secondsLeft", "%lld s left"},
    {"card.sendsThisAnswer", "Sends this answer at once"},
    {"card.showAllLines", "Show all %lld lines"},
    {"card.showLess", "Show less"},

    {"common.cancel", "Cancel"},
    {"common.close", "Close"},
    {"common.remove", "Remove"},

    {"confirm.addsHooks", "Adds %1$lld Velmo hooks to %2$@. Your other hooks and settings are kept:"},
    {"confirm.agentAskFirst",
     "When %1$@ needs your approval, your iPhone or iPad is asked first. With no answer within %2$lld min, %1$@ asks "
     "you on the Mac as usual."},
    {"confirm.agentNoReplies", "%@’s replies don’t reach your iPhone or iPad: its hooks don’t carry them."},
    {"confirm.agentRepliesReadOnly", "%@’s replies show in the conversations on your iPhone or iPad, read-only."},
    {"confirm.agentWaitsBeforeEach",
     "Before running a command or changing a file, %1$@ waits for your iPhone or iPad. With no answer within %2$lld "
     "min, %1$@ asks you on the Mac as usual."},
    {"confirm.allowMessages",
     "Your paired iPhones and iPads can then send instructions to %@, in the session you pick. They arrive as if you "
     "had typed them."},
    {"confirm.allowMessagesClaude",
     "Claude Code receives a message only in a session that is waiting for you, after its reply."},
    {"confirm.allowMessagesHermes",
     "Hermes receives it in that session as your own message; it shows in the Hermes app."},
    {"confirm.allowMessagesNextStop",
     "%1$@ receives your message when it finishes its current turn, as if you had typed it. An idle %1$@ can’t be "
     "woken from the iPhone or iPad: the message waits for the end of its next turn (one hour at most)."},
    {"confirm.allowMessagesOff", "Nothing is ever approved this way. Turn it off here at any time."},
    {"confirm.allowMessagesTitle", "Allow messages from iPhone or iPad to %@?"},
    {"confirm.allowStart",
     "Your paired iPhones and iPads can then open a new Terminal window on this Mac running %@, in one of the "
     "folders you add here, with the instruction typed on the device."},
    {"confirm.allowStartApprovals",
     "No permission is skipped: the agent asks for its approvals as usual, here and on the iPhone or iPad. Before "
     "each start, the device asks for Face ID, Touch ID, Optic ID or its passcode."},
    {"confirm.allowStartLimits", "At most 5 starts a minute, each one listed in the History."},
    {"confirm.allowStartOff", "Turn it off here at any time."},
    {"confirm.allowStartTitle", "Allow starting agents from iPhone or iPad?"},
    {"confirm.ampEveryCall",
     "Amp then asks before every command and file change: your iPhone or iPad first; with no answer within %lld min, "
     "a confirmation on the Mac. With no answer there either, the call is rejected, never run."},
    {"confirm.ampSurfaces", "Amp loads it in every project on this Mac. Restart Amp if it is open."},
    {"confirm.antigravityAddsGroup",
     "Adds the “%1$@” hook group to %2$@, read by the Antigravity app, IDE and CLI. Your other hook groups are kept:"},
    {"confirm.antigravityAllow",
     "Allow on your iPhone or iPad approves that one call as if you had approved it in Antigravity; the rules you "
     "set in Antigravity still apply. Deny blocks it."},
    {"confirm.antigravityAskFirst",
     "Before running a command or changing a file, Antigravity waits for your iPhone or iPad. With no answer within "
     "%lld min, Antigravity asks you on the Mac as usual."},
    {"confirm.antigravityNoReplies",
     "Antigravity’s replies don’t reach your iPhone or iPad: its hooks don’t carry them."},
    {"confirm.antigravityRemovesGroup", "Removes the “%1$@” hook group from %2$@. Your other hook groups are kept."},
    {"confirm.backupFirst", "A backup of the current file is saved to %@ first."},
    {"confirm.claudeAddsHooks", "Adds %1$lld Velmo hooks to %2$@. Your other hooks are kept."},
    {"confirm.claudeListener",
     "One of them waits in the background after each reply, for a message from your iPhone or iPad. It passes one on "
     "only when you allow messages from iPhone or iPad."},
    {"confirm.claudeRemovesHooks", "Removes the Velmo hooks from %@. Your other hooks are kept."},
    {"confirm.claudeUpdate",
     "Adds the hook that takes messages from your iPhone or iPad to %@. Your other hooks are kept."},
    {"confirm.cliLink", "Points %@ at the velmo command inside the app."},
    {"confirm.codexAskFirst",
     "When Codex needs your approval, your iPhone or iPad is asked first. With no answer within %lld min, Codex asks "
     "you on the Mac as usual."},
    {"confirm.codexNoAlways", "Codex hooks can allow or deny once only: no “Always allow” from the iPhone or iPad."},
    {"confirm.codexTrust",
     "Codex runs new hooks only once you trust them: in Codex, type /hooks and trust the Velmo Dassik hooks."},
    {"confirm.connectTitle", "Connect %@?"},
    {"confirm.copilotSurfaces", "One file for Copilot CLI, the Copilot agent in VS Code and the GitHub Copilot app."},
    {"confirm.cursorAskFirst",
     "Cursor’s agent waits for your iPhone or iPad before every shell command and MCP call. With no answer within "
     "%lld min, Cursor asks you on the Mac as usual."},
    {"confirm.cursorFailClosed",
     "If the velmo command fails or runs out of time, Cursor blocks the action instead of running it."},
    {"confirm.cursorReplies", "Cursor’s replies show in the conversations on your iPhone or iPad."},
    {"confirm.devinClaudeHooks",
     "Devin also reads your Claude Code hooks: when Devin runs Velmo’s Claude Code hooks, they stay silent, so "
     "nothing reaches your iPhone or iPad twice."},
    {"confirm.devinSurfaces",
     "One file for Devin Desktop (formerly Windsurf), its Devin Local agent, also in Windsurf, and Devin CLI."},
    {"confirm.disconnectTitle", "Disconnect %@?"},
    {"confirm.droidHooksJSON",
     "Droid ignores an event of settings.json that ~/.factory/hooks.json also defines: keep those events out of "
     "hooks.json."},
    {"confirm.geminiNoticesOnly",
     "Gemini CLI’s hooks can’t approve anything: your iPhone or iPad is told when Gemini CLI waits for you and sees "
     "its replies, and you still answer on the Mac."},
    {"confirm.grokAllow",
     "Allow on your iPhone or iPad lets the call through: it runs in auto-review and always-approve modes, but in "
     "ask mode Grok still asks on the Mac as well (its hooks cannot approve). Deny blocks it in every mode."},
    {"confirm.grokAlwaysApprove",
     "In always-approve mode Grok can’t ask you on the Mac, so with no answer from your iPhone or iPad the call is "
     "blocked, never run."},
    {"confirm.grokAskFirst",
     "Before running a command or changing a file, Grok waits for your iPhone or iPad. With no answer within %lld "
     "min, or if Velmo Dassik isn’t running, Grok asks you on the Mac. When you are at the Mac (“only when I’m "
     "away”), Grok behaves as without Velmo Dassik."},
    {"confirm.grokFailOpen",
     "Grok lets a call through when a hook fails. Velmo’s hook always answers in time, and is marked failClosed so "
     "that a crash or a timeout blocks the call instead."},
    {"confirm.grokOtherHooks",
     "Grok also reads your Claude Code and Cursor hooks: when Grok runs Velmo’s hooks for those agents, they stay "
     "silent, so nothing reaches your iPhone or iPad twice or under the wrong agent."},
    {"confirm.grokSurfaces",
     "Grok Build reads this folder in every project (its terminal app and grok -p). Personal hooks need no "
     "/hooks-trust."},
    {"confirm.hermesConfig", "Sets 4 keys in %@ with “hermes config set”:"},
    {"confirm.hermesFallback",
     "security.approval.transport_fallback = builtin (Hermes asks on the Mac when the iPhone or iPad doesn’t answer)"},
    {"confirm.hermesMode", "approvals.mode = smart (turns on approvals, in smart mode)"},
    {"confirm.hermesModeKept", "approvals.mode is left as it is."},
    {"confirm.hermesPlugin", "Copies the Velmo Dassik plugin to %@ and enables it."},
    {"confirm.hermesTransportBack", "Sets security.approval.transport back to builtin in %@ and disables the plugin."},
    {"confirm.hermesUpdate",
     "The new plugin also sends Hermes’ replies to your iPhone or iPad. Hermes’ settings don’t change."},
    {"confirm.kiloBothSides",
     "When Kilo Code asks for your approval, your iPhone or iPad is asked at the same time as the Mac: answer on "
     "either. With no answer within %lld min, only the Mac’s prompt stays."},
    {"confirm.kiloSurfaces",
     "Kilo loads it in every project, in the Kilo CLI and in the Kilo Code extension for VS Code. Restart Kilo if it "
     "is open."},
    {"confirm.kiroSurfaces",
     "Kiro CLI reads this folder in every project (version 3.4 or later). Kiro IDE reads hooks per project only, so "
     "it isn’t covered."},
    {"confirm.legacyKeepsFiles", "The files in ~/.velmo are kept."},
    {"confirm.legacyMayQuit", "Velmo Dassik quits if that install started it: open it again from Applications."},
    {"confirm.legacyRemove", "Stops and deletes %1$@ and %2$@."},
    {"confirm.legacyTitle", "Remove the developer install?"},
    {"confirm.nextStopListener",
     "The second stop hook hands %@ the messages from your iPhone or iPad when it finishes a turn, only if you allow "
     "messages from iPhone or iPad. Otherwise it does nothing."},
    {"confirm.nextStopUpdate",
     "Adds to %2$@ the stop hook that hands %1$@ the messages from your iPhone or iPad. Your other hooks are kept."},
    {"confirm.onceOnly", "Allow or deny once only: no “Always allow” from the iPhone or iPad."},
    {"confirm.opencodeSurfaces",
     "OpenCode 2 loads it in every project, in the terminal and in the OpenCode app. Velmo Dassik only steps in "
     "where OpenCode would ask you; your deny rules stay final. Restart OpenCode if it is open."},
    {"confirm.ownFileBackup", "If that file already exists, a backup is saved to %@ first."},
    {"confirm.ownFileRemoves", "Deletes %@, Velmo Dassik’s own hooks file. Your other files are not touched."},
    {"confirm.ownFileWrites",
     "Writes %1$@, a hooks file of its own that %2$@ reads along with your other hooks. Your other files are not "
     "touched:"},
    {"confirm.pluginFileRemoves", "Deletes %@, Velmo Dassik’s own plugin file. Your other files are not touched."},
    {"confirm.pluginFileWrites",
     "Writes %1$@, a plugin file of its own that %2$@ loads along with your other plugins. Your other files are not "
     "touched:"},
    {"confirm.readOnlyPass",
     "%1$@ calls Velmo Dassik before every command, even the ones it runs without asking you. With this on, your "
     "iPhone or iPad is no longer asked for simple read-only commands: %1$@ decides as it would without Velmo "
     "Dassik."},
    {"confirm.readOnlyPassCommands",
     "Only one command at a time, from this list: ls, pwd, cat, head, tail, wc, grep, rg, find, git status, log, "
     "diff, show and branch, which, echo, file, stat, du, df, tree. No pipe, redirection, chaining, variable or "
     "sudo."},
    {"confirm.readOnlyPassHistory",
     "Velmo Dassik never approves anything this way. Each command let through is listed in the History of the iPhone "
     "or iPad app as “Let through (read-only)”."},
    {"confirm.readOnlyPassOff", "Off by default. Turn it off here at any time."},
    {"confirm.readOnlyPassStillAsks",
     "Everything else still asks your iPhone or iPad: file changes, any other command, options that write or run "
     "something (find -delete, git branch -D…) and files that hold secrets (~/.ssh, .env, keychains)."},
    {"confirm.readOnlyPassTitle", "Let read-only commands through for %@?"},
    {"confirm.reconnectTitle", "Reconnect %@?"},
    {"confirm.removesHooks", "Removes the Velmo hooks from %@. Your other hooks and settings are kept."},
    {"confirm.toolListUpdate",
     "%1$@ now names some of the tools Velmo Dassik asks you about differently. Reconnecting updates the tool list "
     "in %2$@ so they reach your iPhone or iPad again."},
    {"confirm.turnOn", "Turn On"},
    {"confirm.updateTitle", "Update %@?"},

    {"connect.addsFile", "Adds %@"},
    {"connect.backups", "Backups of the changed files are in %@."},
    {"connect.changesFile", "Changes %@"},
    {"connect.copy", "Copy"},
    {"connect.copyCommand", "Copy %@"},
    {"connect.doneTitle", "%lld agents connected"},
    {"connect.doneTitleOne", "1 agent connected"},
    {"connect.failedLine", "%1$@ wasn’t connected: %2$@"},
    {"connect.hermesFiles", "Adds the Velmo Dassik plugin and changes %@"},
    {"connect.hide", "Hide"},
    {"connect.hintStep", "One step after connecting"},
    {"connect.lineFallback",
     "With no answer from your iPhone or iPad, each agent asks you here on the Mac as usual. Nothing is ever allowed "
     "for you."},
    {"connect.lineKept", "Your other settings and hooks are kept. A backup of each file goes to %@ first."},
    {"connect.lineUndo", "Undo any time: Settings > Agents > Disconnect."},
    {"connect.manyButton", "Connect %lld agents…"},
    {"connect.manyTitle", "Connect %lld agents?"},
    {"connect.oneButton", "Connect %@…"},
    {"connect.showDetails", "Show the exact changes"},
    {"connect.someFailed", "Some agents weren’t connected: see below."},
    {"connect.stepDone", "Done"},
    {"connect.stepsLeft", "To finish, on your side:"},
    {"connect.whatAskFirst", "Asks your iPhone or iPad before %@ runs a command it would ask you about."},
    {"connect.whatEveryCall", "Asks your iPhone or iPad before %@ runs a command or changes a file."},
    {"connect.whatNotices", "Tells your iPhone or iPad when %@ waits for you. You still answer on the Mac."},

    {"footer.checkFailed", "Couldn’t check for updates"},
    {"footer.checkUpdates", "Check for Updates"},
    {"footer.checking", "Checking for updates…"},
    {"footer.downloading", "Update downloading…"},
    {"footer.quit", "Quit"},
    {"footer.upToDate", "Velmo Dassik is up to date"},
    {"footer.updateSoon", "Update %@ will install shortly"},
    {"footer.version", "Version %@"},

    {"header.hubConnecting", "Connecting to the hub…"},
    {"header.hubOffline", "Hub stopped"},
    {"header.hubOnline", "Hub running"},
    {"header.pairedPhones", "%lld devices paired"},
    {"header.thisMac", "This Mac: %@"},

    {"hidden.chip", "Hidden characters shown as codes"},

    {"list.or", "%1$@ or %2$@"},

    {"livePush.error", "Live Activity updates: error (%@)"},
    {"livePush.notConfigured", "Live Activity updates: not configured"},
    {"livePush.on", "Live Activity updates: on"},
    {"livePush.onLast", "Live Activity updates: on · last push %@"},

    {"menu.collapsed", "Collapsed"},
    {"menu.expanded", "Expanded"},
    {"menu.language", "Language…"},
    {"menu.languageHelp", "In Language & Region: Applications > + > Velmo Dassik, then restart the app."},
    {"menu.setUp", "Set Up…"},

    {"onboarding.agentsHint",
     "Connect adds Velmo Dassik’s hooks to that agent’s settings. You see every change before it is made."},
    {"onboarding.agentsHintChecked",
     "Velmo Dassik adds a small hook to each agent so it can ask your iPhone. You see the changes before anything is "
     "written, and you can undo them in Settings."},
    {"onboarding.agentsTitle", "Agents found on this Mac"},
    {"onboarding.alreadyPaired", "Already paired: %@. You can go on to the test."},
    {"onboarding.back", "Back"},
    {"onboarding.comingSoon", "Coming soon"},
    {"onboarding.connected", "Connected to %@"},
    {"onboarding.demoChip", "Demo"},
    {"onboarding.doneTitle", "You’re all set"},
    {"onboarding.menuBarHint", "Velmo Dassik lives in the menu bar, at the top right of the screen."},
    {"onboarding.next", "Next"},
    {"onboarding.noAgentFound",
     "No coding agent found on this Mac yet. You can connect one later in Settings > Agents."},
    {"onboarding.nothingToConnect", "Every agent found on this Mac is connected."},
    {"onboarding.openMenuBar", "Open the Menu Bar"},
    {"onboarding.pairStep1", "Install Velmo Dassik on your iPhone or iPad and open it."},
    {"onboarding.pairStep2", "Tap “Scan the QR on your Mac” and point the camera at this code."},
    {"onboarding.pairTitle", "Pair your iPhone or iPad"},
    {"onboarding.privacy",
     "No account, no server of ours: your Mac and your devices talk over your Wi-Fi or your own iCloud, end-to-end "
     "encrypted."},
    {"onboarding.sendTest", "Send a Test Request"},
    {"onboarding.skip", "Skip Setup"},
    {"onboarding.step.agents", "Agents"},
    {"onboarding.step.done", "Done"},
    {"onboarding.step.pair", "iPhone or iPad"},
    {"onboarding.step.test", "Test"},
    {"onboarding.step.welcome", "Welcome"},
    {"onboarding.testAck", "Your iPhone or iPad received it. Update the Velmo Dassik app there to see the full demo."},
    {"onboarding.testAllowed", "You allowed it from your iPhone or iPad in %lld s"},
    {"onboarding.testDenied", "You denied it from your iPhone or iPad in %lld s"},
    {"onboarding.testExpired", "No answer from the iPhone or iPad. Send another?"},
    {"onboarding.testExplanation",
     "Your iPhone or iPad gets a demo that looks exactly like a real risky request: Claude Code wants to run rm -rf "
     "./build. It’s only a demo: nothing runs, whatever you answer."},
    {"onboarding.testFailed", "Couldn’t send it. Is Velmo Dassik running?"},
    {"onboarding.testNoPhone", "Pair an iPhone or iPad first."},
    {"onboarding.testTitle", "Send a test request"},
    {"onboarding.testWaiting", "Look at %@ and answer the demo request there."},
    {"onboarding.tipFaceID", "Risky requests ask for Face ID, Touch ID or the passcode before Allow."},
    {"onboarding.tipLive",
     "Turn on the Live Activity in the iPhone app’s Settings to follow your agents from the Lock Screen."},
    {"onboarding.tipNotifications",
     "Allow notifications on your iPhone or iPad to get requests even with the app closed."},
    {"onboarding.title", "Set up Velmo Dassik"},
    {"onboarding.waiting", "Waiting for your iPhone or iPad…"},
    {"onboarding.welcomePromise",
     "When Claude Code, Codex, Cursor or any of %lld coding agents asks before acting on this Mac, your iPhone or "
     "iPad shows it and you answer with a tap."},
    {"onboarding.welcomeTitle", "Answer your coding agents from your iPhone or iPad"},

    {"pairing.explanation",
     "In Velmo Dassik on the iPhone or iPad, tap “Scan QR Code” and point at this code. It holds the pairing key: "
     "don’t show it to anyone else."},
    {"pairing.failed", "Couldn’t create the pairing. Check the ~/.velmo folder."},
    {"pairing.forget", "Forget"},
    {"pairing.forgetConfirmMessage", "This device will no longer receive requests. You’ll need to pair it again."},
    {"pairing.forgetConfirmTitle", "Forget “%@”?"},
    {"pairing.lanHint", "The iPhone or iPad must be on the same network as this Mac for the first connection."},
    {"pairing.nameLabel", "Device name"},
    {"pairing.pairPhone", "Pair an iPhone or iPad…"},
    {"pairing.pairShort", "Pair…"},
    {"pairing.pairingsSection", "Paired iPhones and iPads"},
    {"pairing.showQRCode", "Show QR Code"},
    {"pairing.test", "Test"},
    {"pairing.testHelp", "Send a test notification to “%@”"},
    {"pairing.testNoAnswer", "No answer"},
    {"pairing.testNotSent", "Not sent: is the hub running?"},
    {"pairing.testReceived", "Received at %@"},
    {"pairing.testReceivedCloud", "Received at %@ · iCloud"},
    {"pairing.testReceivedLAN", "Received at %@ · Wi-Fi"},
    {"pairing.testSending", "Sending…"},
    {"pairing.testWaiting", "Sent at %@, waiting…"},
    {"pairing.vanishes", "The QR code disappears when this window closes."},
    {"pairing.windowTitle", "Pair an iPhone or iPad"},

    {"repair.connect", "Connect %@…"},
    {"repair.hubStopped", "Velmo Dassik is stopped: your iPhone gets nothing until it runs again."},
    {"repair.noAgent", "No agent is connected: nothing can reach your iPhone yet."},
    {"repair.noICloudAccount", "iCloud: no account signed in. Away from your Wi-Fi, your iPhone gets nothing."},
    {"repair.noNetwork", "iCloud can’t be reached: this Mac has no network."},
    {"repair.openICloud", "Open iCloud Settings…"},
    {"repair.openNetwork", "Open Network Settings…"},
    {"repair.restart", "Restart"},
    {"repair.restartFailed", "Couldn’t restart Velmo Dassik (%@)."},
    {"repair.restarting", "Restarting Velmo Dassik…"},
    {"repair.showFile", "Show File"},
    {"repair.unreadable", "%@’s settings file can’t be read."},

    {"requests.allow", "Allow"},
    {"requests.alreadyResolved", "Already handled"},
    {"requests.alwaysAllow", "Always Allow"},
    {"requests.answerNotSent", "Answer not sent. Try again."},
    {"requests.answerPlaceholder", "Your answer"},
    {"requests.deny", "Deny"},
    {"requests.hubDownHint", "Requests will show up as soon as the hub is running again."},
    {"requests.noAgentConnected",
     "No agent is connected yet. Connect one in Settings > Agents and its requests will show up here."},
    {"requests.notFound", "Request not found"},
    {"requests.nothingPending", "Nothing pending"},
    {"requests.pendingSection", "Pending"},
    {"requests.recentSection", "Recent"},
    {"requests.send", "Send"},

    {"risk.arg.files", "these files"},
    {"risk.arg.server", "a server"},
    {"risk.changesPermissions", "Changes permissions of %@"},
    {"risk.deletes", "Deletes %@"},
    {"risk.disguised", "Contains hidden or look-alike characters"},
    {"risk.diskErase", "Can erase a disk (%@)"},
    {"risk.dockerDestroy", "Deletes Docker containers, volumes or images"},
    {"risk.download", "Downloads from %@"},
    {"risk.gitChanges", "Changes the Git repository"},
    {"risk.gitClean", "Deletes untracked files (git clean)"},
    {"risk.gitForcePush", "Overwrites the remote branch’s history (force push)"},
    {"risk.gitPush", "Pushes commits to a remote repository"},
    {"risk.gitResetHard", "Throws away uncommitted changes"},
    {"risk.killProcesses", "Stops running programs (%@)"},
    {"risk.level.high", "High risk"},
    {"risk.level.low", "Low risk"},
    {"risk.level.medium", "Medium risk"},
    {"risk.networkSend", "Sends data to %@"},
    {"risk.packageInstall", "Installs or removes software with %@"},
    {"risk.permissionsRecursive", "Changes permissions of %@ and everything in it"},
    {"risk.pipeToShell", "Runs a script downloaded from the internet"},
    {"risk.privileged", "Runs as administrator (sudo)"},
    {"risk.readOnly", "Read-only"},
    {"risk.readsEnvironment", "Shows environment variables, which may hold secrets"},
    {"risk.readsSecrets", "Reads secrets: %@"},
    {"risk.recursiveDelete", "Deletes %@ and everything in it"},
    {"risk.unknownCommand", "Runs a command"},
    {"risk.unknownHigh", "Risky command"},
    {"risk.uploads", "Sends files to %@"},
    {"risk.writesFile", "Writes to %@"},
    {"risk.writesSensitive", "Changes a sensitive file: %@"},

    {"settings.about", "About"},
    {"settings.aboutIntro", "Approve your coding agents from your iPhone or iPad."},
    {"settings.advanced", "Advanced"},
    {"settings.advancedIntro", "The background service, its logs and diagnostics."},
    {"settings.agentsConnected", "Connected"},
    {"settings.agentsFooter",
     "Connect, Reconnect and Disconnect show every change before it is made. Agent names and logos belong to their "
     "respective owners. Velmo Dassik is not affiliated with them."},
    {"settings.agentsFound", "Found on this Mac"},
    {"settings.agentsIntro", "The coding agents that send their requests to Velmo Dassik."},
    {"settings.agentsNotInstalled", "Not installed"},
    {"settings.change", "Change…"},
    {"settings.connect", "Connect…"},
    {"settings.copied", "Copied"},
    {"settings.copyDiagnostics", "Copy Diagnostics"},
    {"settings.devices", "iPhone & iPad"},
    {"settings.devicesIntro", "The iPhones and iPads that get requests, and when they get them."},
    {"settings.diagnostics", "Diagnostics"},
    {"settings.diagnosticsFooter",
     "The diagnostics list versions and states only: no request, no key, no name of a device or folder."},
    {"settings.disconnect", "Disconnect…"},
    {"settings.forget", "Forget…"},
    {"settings.general", "General"},
    {"settings.generalIntro", "How Velmo Dassik starts, sounds and speaks."},
    {"settings.hubLabel", "Background service"},
    {"settings.icloud", "iCloud"},
    {"settings.icloudFooter",
     "When your iPhone or iPad is away from this Mac’s network, requests and answers go through your own iCloud, "
     "end-to-end encrypted."},
    {"settings.icloudIntro", "Your own iCloud carries requests when your devices are away from this Mac."},
    {"settings.language", "Language"},
    {"settings.loginItems", "Login Items…"},
    {"settings.logs", "Logs"},
    {"settings.menuItem", "Settings…"},
    {"settings.needsReconnect", "Needs reconnect"},
    {"settings.off", "Off"},
    {"settings.on", "On"},
    {"settings.openAtLogin", "Open at login"},
    {"settings.play", "Play"},
    {"settings.privacy", "Privacy Policy"},
    {"settings.reconnect", "Reconnect…"},
    {"settings.relayAlways", "Always"},
    {"settings.relayAway", "Only when I’m away (after %lld min idle)"},
    {"settings.relayAwayHint",
     "While you use this Mac, agents ask you here, on screen. Locking the screen counts as away."},
    {"settings.relayLabel", "Send requests to iPhone or iPad"},
    {"settings.requestSound", "Request sound"},
    {"settings.setupAssistant", "Setup assistant"},
    {"settings.shortcutHelp", "Settings (Command-Comma)"},
    {"settings.showInFinder", "Show in Finder"},
    {"settings.sounds", "Sounds"},
    {"settings.soundsFooter", "A short radio call plays on this Mac when a request arrives while you’re using it."},
    {"settings.status", "Status"},
    {"settings.support", "Support"},
    {"settings.terms", "Terms of Sale"},
    {"settings.update", "Update…"},
    {"settings.updates", "Updates"},
    {"settings.versionLabel", "Version"},
    {"settings.website", "Website"},
    {"settings.windowTitle", "Settings"},

    {"setup.appPathUnsupported",
     "The app can’t start at login from %@: login items can’t name a path with “%%”, control characters or bytes "
     "that aren’t UTF-8."},
    {"setup.approvalExplanation",
     "macOS needs your OK to run Velmo Dassik in the background. Turn on Velmo Dassik in System Settings > General > "
     "Login Items."},
    {"setup.approvalTitle", "Waiting for your approval"},
    {"setup.backupSaved", "Backup saved to %@"},
    {"setup.changedMeanwhile", "%@ changed meanwhile and was left as it is. Try again."},
    {"setup.claudeListenerUpgraded",
     "Claude Code now waits up to 24 h for messages from your iPhone or iPad. Backup saved to %@"},
    {"setup.cliMissing", "The velmo command is missing (%@)."},
    {"setup.commandFailed", "“%1$@” failed (exit code %2$lld)."},
    {"setup.commandSaid", "“%1$@” failed (exit code %2$lld): %3$@"},
    {"setup.explanation",
     "Velmo Dassik runs a small hub on this Mac. Your coding agents send it their permission requests and it "
     "forwards them to your iPhone or iPad. It starts at login; you can turn it off in System Settings > General > "
     "Login Items."},
    {"setup.failed", "Didn’t work: %@"},
    {"setup.folderRefused", "Nothing was written to %1$@: %2$@."},
    {"setup.hermesNotInstalled", "Hermes isn’t installed."},
    {"setup.legacyExplanation",
     "The hub and bridge installed by scripts/hub-service.sh use the same port as this app. Remove them to continue."},
    {"setup.legacyNotice", "An older developer install is running"},
    {"setup.needsInstall",
     "Setup needs an installed copy of Velmo Dassik, and %1$@ isn’t one. Install it with “cmake --install %2$@ "
     "--prefix ~/.local”, then start ~/.local/bin/velmo-dassik."},
    {"setup.openLoginItems", "Open Login Items Settings"},
    {"setup.pluginMissing", "The Hermes plugin is missing from the app."},
    {"setup.removeLegacy", "Remove Developer Install…"},
    {"setup.settingsMalformed", "%@ isn’t valid JSON. Nothing was changed."},
    {"setup.start", "Start Velmo Dassik"},
    {"setup.title", "Set up Velmo Dassik"},
    {"setup.unexpected", "This step didn’t finish. Try again; if it keeps failing, restart the Mac and try once more."},

    {"start.addFolder", "Add Folder…"},
    {"start.addSuggestion", "Allow %@"},
    {"start.folderMissing", "This folder no longer exists."},
    {"start.hint",
     "The agent opens here in a new Terminal window, with its own approval settings. Open each folder once in the "
     "agent on this Mac so it trusts it."},
    {"start.noFolder", "No folder yet. Add one so the iPhone or iPad can start an agent in it."},
    {"start.offHint", "Off: no iPhone or iPad can start anything on this Mac."},
    {"start.panelMessage", "Choose a folder the iPhone or iPad may start agents in."},
    {"start.panelPrompt", "Allow Folder"},
    {"start.removeFolder", "Remove %@"},
    {"start.section", "Start from iPhone or iPad"},
    {"start.suggestions", "Recent project folders"},
    {"start.toggle", "Allow starting agents from iPhone or iPad"},

    {"step.antigravity", "Quit and reopen Antigravity if it is open, so it reads the new hooks."},
    {"step.codex", "In Codex, type /hooks and trust the Velmo Dassik hooks."},
    {"step.hermes", "Restart Hermes once so it loads the plugin. This ends the Hermes sessions that are running."},
    {"step.restart", "Restart %@ if it is open."},
};

namespace detail {

// Compares each row with the one before it. Neighbours are enough for the whole table, since "less
// than" carries over: if row 1 is below row 2 and row 2 below row 3, row 1 is below row 3 as well.
// Because it is consteval, the check is done entirely by the compiler and costs the running app
// nothing, however many rows are added.
consteval bool sortedOnce() {
  // Starts at 1 because each round looks back at row i - 1. From 0, the unsigned subtraction would
  // wrap round to a huge index, and the compiler would refuse the read outside the array. A table
  // of one row skips the loop and counts as sorted.
  for (std::size_t i = 1; i < std::size(texts); ++i) {
    // Asks for strictly less, so the negation catches two mistakes at once: a row that belongs
    // further up, and a key entered twice, as neither of two equal keys is less than the other. A
    // key that begins another one comes first, so "connect.doneTitle" followed by
    // "connect.doneTitleOne" passes, and the reverse order fails.
    if (!(texts[i - 1].key < texts[i].key)) return false;
  }
  // Reached once every neighbouring pair has passed, which for n rows takes n - 1 comparisons.
  return true;
}
// Guards the precondition of findEntry, which would go wrong silently on unsorted rows. Take three
// rows in the order "age.hours", "age.now", "age.days" and look for "age.days": the search starts
// at row 1, finds "age.now" not less and goes left, finds "age.hours" not less and goes left
// again, and ends at row 0 without a match, although the key is there. The message doesn't name
// the row at fault, so look first at the rows added or renamed last.
static_assert(sortedOnce(), "the texts are sorted by key, each key once");

}  // namespace detail

// The index of a key's row, or the table's size when it has none: for keys known only at run
// time. An index, as a sanitizer build's compiler takes no address comparison for a constant.
constexpr std::size_t findEntry(std::string_view key) {
  // Every row before low has a key less than the wanted one. That holds at the start, when there
  // are no such rows, and each move of low keeps it. When the loop ends, low is therefore the
  // first row whose key is not less than the wanted one, the single place where the key can be.
  std::size_t low = 0;
  // One past the last row still in question. Every row from high on has a key equal to or greater
  // than the wanted one, which holds at the start because there is no row there. It begins at the
  // table's size and not at the last index, so that low can end past the last row when the wanted
  // key sorts after all of them.
  std::size_t high = std::size(texts);
  // Runs until no row is left between low and high. Each round drops at least the middle row from
  // the range, so the loop ends, and it cuts the range to half or less: with fewer than 1024 rows,
  // ten rounds are enough. There is no early exit on a match; the rounds go on until the two
  // bounds meet.
  while (low < high) {
    // Half the distance is added to low, rather than halving low + high, so the sum can't overflow
    // whatever the size. The division rounds down: low 4 and high 9 give 4 + 5 / 2 = 6. As low is
    // less than high here, middle is at least low and less than high, so the read below stays
    // inside the table.
    const std::size_t middle = low + (high - low) / 2;
    // One comparison a round decides the side; equality is left to the end. Suppose low is 0 and
    // high is 8 while looking for "age.hours", which is row 2. Middle is 4, "age.now", not less,
    // so high becomes 4. Middle is 2, the key itself, not less either, so high becomes 2. Middle
    // is 1, "age.days", which is less, so low becomes 2. The bounds have met at row 2. The
    // comparison must be the same one sortedOnce uses, or the order it proves would be of no use
    // here.
    if (texts[middle].key < key) {
      // The middle row is less than the key, so it is ruled out along with all the rows before it.
      // The + 1 is also what makes the loop end: with low 4 and high 5, middle is 4, and setting
      // low to middle would leave the range as it was for ever.
      low = middle + 1;
    } else {
      // Middle stays a candidate for the result, as its key may be the wanted one, so high moves
      // onto it and not one below. A middle - 1 here would step over a match, and would wrap round
      // when middle is 0. The range still shrinks, because middle is less than high.
      high = middle;
    }
  }
  // The whole "or" is the condition of the "?". Its first half must stay first: a key after the
  // last row, such as "zzz", leaves low at the table's size, where there is no row to read. The
  // second half tells a match from a mere neighbour: "age.just" has no row and ends at
  // "age.minutes", which differs, so the result is the table's size. An empty key ends at row 0
  // and is turned down in the same way. Callers must compare the result with the size before they
  // use it as an index.
  return low == std::size(texts) || texts[low].key != key ? std::size(texts) : low;
}

// The row of a key; a key without a row does not compile.
consteval const TextEntry& entryOf(std::string_view key) {
  // Uses the same search as a lookup at run time, so both agree on what counts as a known key.
  // Since entryOf is consteval, its argument has to be a constant the compiler can see; a key read
  // from a file or built while the app runs must go to findEntry instead.
  const std::size_t found = findEntry(key);
  // The exception is never thrown in the running app, and there is nothing to catch. A constant
  // evaluation may not end in a throw, so reaching this one makes the call ill-formed, and the
  // compiler points at it. entryOf("start.suggestion") fails this way, since the row is called
  // "start.suggestions". The test also keeps the index below inside the table.
  if (found == std::size(texts)) throw std::logic_error("no text has this key");
  // Hands out the table's own row, not a copy. The array lasts as long as the program, so the
  // reference can be kept anywhere and its address is the same in all sources.
  return texts[found];
}

}  // namespace velmo::MacL10n
