// The confirmation plan of every setup action.

#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nAgents.h"
#include "VelmoMacUI/MenuBar/MacL10nCommon.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/MenuBar/MacL10nRequests.h"
#include "VelmoMacUI/Setup/LegacyInstall.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace velmo {
namespace fs = std::filesystem;
namespace {

// The waits of the permission hooks, in the minutes the texts name.
constexpr std::int64_t codexMinutes = 5;
constexpr std::int64_t cursorMinutes = 2;
constexpr std::int64_t antigravityMinutes = 2;
static_assert(CodexHooks::wait == codexMinutes * 60 && CursorHooks::wait == cursorMinutes * 60 &&
              AntigravityHooks::wait == antigravityMinutes * 60);

// Plain settings, shown as they are written.
constexpr std::string_view hermesTimeout = "approvals.timeout = 150";
constexpr std::string_view hermesTransport = "security.approval.transport = velmo-dassik";
constexpr std::string_view cursorVersion = "version = 1";

using Lines = std::vector<std::string>;

void append(Lines& lines, const HookEntries& entries,
            const std::function<std::string(const ClaudeHooks::Entry&)>& line) {
  for (const auto& entry : entries) lines.push_back(line(entry));
}

std::int64_t count(const HookEntries& entries) { return static_cast<std::int64_t>(entries.size()); }

}  // namespace

SetupModel::Plan SetupModel::plan(const Action& action) const {
  using K = Action::Kind;
  const SetupPaths& paths = dependencies_.paths;
  const auto shown = [&](const fs::path& path) { return paths.tilde(path); };
  const std::string cli = shown(paths.cliLink());
  const std::string backups = shown(paths.backupDir()) + "/";
  const std::string backupFirst = MacL10n::backupFirst(backups);
  const std::string cliLink = MacL10n::cliLinkLine(cli);
  const auto settings = [](std::string_view unit) {
    return [unit](const ClaudeHooks::Entry& entry) { return SetupPlan::settingsLine(entry, unit); };
  };

  // The first agents' disconnects: what is removed, then the backup.
  const auto disconnect = [&](std::string_view name, std::string removes) {
    return Plan{MacL10n::disconnectTitle(name), {std::move(removes), backupFirst}, MacL10n::disconnect(), true};
  };

  Plan out;
  out.destructive = action.isDestructive();
  if (Action::carriesAgent(action.kind) && !action.agent) return out;

  switch (action.kind) {
    case K::connectAgent:
    case K::updateAgent:
    case K::disconnectAgent:
    case K::allowReadOnlyPass: {
      const HookAgent agent = *action.agent;
      const std::string_view name = HookAgents::name(agent);
      if (action.kind == K::connectAgent) {
        out = {MacL10n::connectTitle(name), HookAgents::connectLines(agent, paths), MacL10n::connect()};
      } else if (action.kind == K::updateAgent) {
        out = {MacL10n::reconnectTitle(name),
               {MacL10n::toolListUpdateLine(name, shown(HookAgents::file(agent, paths)))},
               MacL10n::reconnect()};
        std::ranges::move(HookAgents::connectLines(agent, paths), std::back_inserter(out.lines));
      } else if (action.kind == K::disconnectAgent) {
        out = {MacL10n::disconnectTitle(name), HookAgents::disconnectLines(agent, paths), MacL10n::disconnect(), true};
      } else {
        out = {
            MacL10n::readOnlyPassTitle(name),
            {MacL10n::readOnlyPassLine(name), MacL10n::readOnlyPassCommandsLine(), MacL10n::readOnlyPassStillAsksLine(),
             MacL10n::readOnlyPassHistoryLine(), MacL10n::readOnlyPassOffLine()},
            MacL10n::turnOn()};
      }
      return out;
    }

    case K::connectClaude: {
      const std::string file = shown(paths.claudeSettings());
      return {MacL10n::connectTitle(MacL10n::claudeCode),
              {MacL10n::claudeAddsHooks(count(ClaudeHooks::entries(cli)), file), MacL10n::claudeListenerLine(),
               SetupPlan::listenerLine(ClaudeHooks::listenEntry(cli)), backupFirst, cliLink},
              MacL10n::connect()};
    }
    case K::updateClaude:
      return {MacL10n::updateTitle(MacL10n::claudeCode),
              {MacL10n::claudeUpdateLine(shown(paths.claudeSettings())),
               SetupPlan::listenerLine(ClaudeHooks::listenEntry(cli)), backupFirst},
              MacL10n::update()};
    case K::disconnectClaude:
      return disconnect(MacL10n::claudeCode, MacL10n::claudeRemovesHooks(shown(paths.claudeSettings())));

    case K::connectCodex: {
      const HookEntries entries = CodexHooks::entries(cli);
      out = {MacL10n::connectTitle(MacL10n::codex),
             {MacL10n::addsHooks(count(entries), shown(paths.codexHooks()))},
             MacL10n::connect()};
      append(out.lines, entries, settings("s"));
      out.lines.insert(out.lines.end(),
                       {MacL10n::nextStopListenerLine(MacL10n::codex), MacL10n::codexTrustLine(),
                        MacL10n::codexAskFirstLine(codexMinutes), MacL10n::codexNoAlwaysLine(), backupFirst, cliLink});
      return out;
    }
    case K::updateCodex:
      return {MacL10n::reconnectTitle(MacL10n::codex),
              {MacL10n::nextStopUpdateLine(MacL10n::codex, shown(paths.codexHooks())),
               SetupPlan::settingsLine(CodexHooks::listenEntry(cli), "s"),
               MacL10n::nextStopListenerLine(MacL10n::codex), MacL10n::codexTrustLine(), backupFirst},
              MacL10n::reconnect()};
    case K::disconnectCodex: return disconnect(MacL10n::codex, MacL10n::removesHooks(shown(paths.codexHooks())));

    case K::connectGemini: {
      const HookEntries entries = GeminiHooks::entries(cli);
      out = {MacL10n::connectTitle(MacL10n::gemini),
             {MacL10n::addsHooks(count(entries), shown(paths.geminiSettings()))},
             MacL10n::connect()};
      append(out.lines, entries, settings("ms"));
      out.lines.insert(out.lines.end(), {MacL10n::geminiNoticesOnlyLine(), backupFirst, cliLink});
      return out;
    }
    case K::disconnectGemini: return disconnect(MacL10n::gemini, MacL10n::removesHooks(shown(paths.geminiSettings())));

    case K::connectCursor: {
      const HookEntries entries = CursorHooks::entries(cli);
      out = {MacL10n::connectTitle(MacL10n::cursor),
             {MacL10n::addsHooks(count(entries), shown(paths.cursorHooks())), std::string(cursorVersion)},
             MacL10n::connect()};
      append(out.lines, entries, SetupPlan::flatLine);
      out.lines.insert(out.lines.end(), {MacL10n::cursorAskFirstLine(cursorMinutes), MacL10n::cursorFailClosedLine(),
                                         MacL10n::onceOnlyLine(), MacL10n::cursorRepliesLine(),
                                         MacL10n::nextStopListenerLine(MacL10n::cursor), backupFirst, cliLink});
      return out;
    }
    case K::updateCursor:
      return {MacL10n::reconnectTitle(MacL10n::cursor),
              {MacL10n::nextStopUpdateLine(MacL10n::cursor, shown(paths.cursorHooks())),
               SetupPlan::flatLine(CursorHooks::listenEntry(cli)), MacL10n::nextStopListenerLine(MacL10n::cursor),
               backupFirst},
              MacL10n::reconnect()};
    case K::disconnectCursor: return disconnect(MacL10n::cursor, MacL10n::removesHooks(shown(paths.cursorHooks())));

    case K::connectAntigravity:
    case K::updateAntigravity: {
      const std::string file = shown(paths.antigravityHooks());
      Lines entries;
      append(entries, AntigravityHooks::entries(cli), SetupPlan::namedGroupLine);
      if (action.kind == K::updateAntigravity) {
        out = {MacL10n::reconnectTitle(MacL10n::antigravity),
               {MacL10n::toolListUpdateLine(MacL10n::antigravity, file)},
               MacL10n::reconnect()};
        std::ranges::move(entries, std::back_inserter(out.lines));
        out.lines.push_back(backupFirst);
        return out;
      }
      out = {MacL10n::connectTitle(MacL10n::antigravity),
             {MacL10n::antigravityAddsGroup(AntigravityHooks::name, file)},
             MacL10n::connect()};
      std::ranges::move(entries, std::back_inserter(out.lines));
      out.lines.insert(out.lines.end(),
                       {MacL10n::antigravityAskFirstLine(antigravityMinutes), MacL10n::antigravityAllowLine(),
                        MacL10n::onceOnlyLine(), MacL10n::antigravityNoRepliesLine(), backupFirst, cliLink});
      return out;
    }
    case K::disconnectAntigravity:
      return disconnect(MacL10n::antigravity,
                        MacL10n::antigravityRemovesGroup(AntigravityHooks::name, shown(paths.antigravityHooks())));

    case K::connectHermes:
      return {MacL10n::connectTitle(MacL10n::hermes),
              {MacL10n::hermesPluginLine(shown(paths.hermesPlugin())),
               MacL10n::hermesConfigLine(shown(paths.hermesConfig())), MacL10n::hermesModeLine(),
               std::string(hermesTimeout), std::string(hermesTransport), MacL10n::hermesFallbackLine()},
              MacL10n::connect()};
    case K::updateHermes:
      return {MacL10n::updateTitle(MacL10n::hermes),
              {MacL10n::hermesPluginLine(shown(paths.hermesPlugin())), MacL10n::hermesUpdateLine()},
              MacL10n::update()};
    case K::disconnectHermes:
      return {MacL10n::disconnectTitle(MacL10n::hermes),
              {MacL10n::hermesTransportBackLine(shown(paths.hermesConfig())), MacL10n::hermesModeKeptLine()},
              MacL10n::disconnect(),
              true};

    case K::removeLegacy: {
      const LegacyInstall legacy(paths, *dependencies_.runner);
      out = {MacL10n::legacyTitle(),
             {MacL10n::legacyRemoveLine(shown(legacy.plist(LegacyInstall::labels[0])),
                                        shown(legacy.plist(LegacyInstall::labels[1]))),
              MacL10n::legacyKeepsFiles()},
             MacL10n::remove(),
             true};
      // Only the bridge's unit may have started the app.
      if (std::ranges::find(legacyLabels_, LegacyInstall::labels[1]) != legacyLabels_.end()) {
        out.lines.push_back(MacL10n::legacyMayQuit());
      }
      return out;
    }

    case K::allowMessagesClaude:
    case K::allowMessagesHermes:
    case K::allowMessagesCodex:
    case K::allowMessagesCursor: {
      const std::string_view name = action.kind == K::allowMessagesClaude   ? MacL10n::claudeCode
                                    : action.kind == K::allowMessagesHermes ? MacL10n::hermes
                                    : action.kind == K::allowMessagesCodex  ? MacL10n::codex
                                                                            : MacL10n::cursor;
      const std::string how = action.kind == K::allowMessagesClaude   ? MacL10n::allowMessagesClaudeLine()
                              : action.kind == K::allowMessagesHermes ? MacL10n::allowMessagesHermesLine()
                                                                      : MacL10n::allowMessagesNextStopLine(name);
      return {MacL10n::allowMessagesTitle(name),
              {MacL10n::allowMessagesLine(name), how, MacL10n::allowMessagesOffLine()},
              MacL10n::allow()};
    }
    case K::allowStart:
      return {MacL10n::allowStartTitle(),
              {MacL10n::allowStartLine(), MacL10n::allowStartApprovalsLine(), MacL10n::allowStartLimitsLine(),
               MacL10n::allowStartOffLine()},
              MacL10n::allow()};

    case K::connectChecked: return connectPlan();
  }
  return out;
}

}  // namespace velmo
