// The confirmation plan of every setup action: one row per action, its lines as data.

#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nAgents.h"
#include "VelmoMacUI/MenuBar/MacL10nCommon.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/MenuBar/MacL10nRequests.h"
#include "VelmoMacUI/Setup/LegacyInstall.h"
#include "VelmoMacUI/Setup/PlanParts.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <algorithm>
#include <iterator>

namespace velmo {
namespace fs = std::filesystem;
namespace {

using K = SetupAction::Kind;
using namespace PlanParts;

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

std::string seconds(const Entry& entry) { return SetupPlan::settingsLine(entry, "s"); }
std::string milliseconds(const Entry& entry) { return SetupPlan::settingsLine(entry, "ms"); }
std::string antigravityAdds(std::string_view file) {
  return MacL10n::antigravityAddsGroup(AntigravityHooks::name, file);
}
std::string antigravityRemoves(std::string_view file) {
  return MacL10n::antigravityRemovesGroup(AntigravityHooks::name, file);
}

// The hook agents' parts: their own lines and their file.
void agentConnect(const Shown& shown, Lines& out) {
  std::ranges::move(HookAgents::connectLines(*shown.agent, shown.paths), std::back_inserter(out));
}
void agentDisconnect(const Shown& shown, Lines& out) {
  std::ranges::move(HookAgents::disconnectLines(*shown.agent, shown.paths), std::back_inserter(out));
}
void agentToolListUpdate(const Shown& shown, Lines& out) {
  out.push_back(MacL10n::toolListUpdateLine(shown.name, shown.agentFile()));
}

void legacyRemove(const Shown& shown, Lines& out) {
  const LegacyInstall legacy(shown.paths, shown.runner);
  out.push_back(MacL10n::legacyRemoveLine(shown.paths.tilde(legacy.plist(LegacyInstall::labels[0])),
                                          shown.paths.tilde(legacy.plist(LegacyInstall::labels[1]))));
}
// Only the bridge's unit may have started the app.
void legacyMayQuit(const Shown& shown, Lines& out) {
  if (std::ranges::find(shown.legacyLabels, LegacyInstall::labels[1]) != shown.legacyLabels.end()) {
    out.push_back(MacL10n::legacyMayQuit());
  }
}

// The title: filled with the agent's name, or naming none.
template <auto& text>
std::string titled(std::string_view name) {
  return text(name);
}
template <auto& text>
std::string untitled(std::string_view) {
  return text();
}

struct PlanRow {
  struct Head {
    K kind;
    std::string (*title)(std::string_view name);
    // The name in the title and the lines; the hook agent's for the actions that carry one.
    std::string_view name;
    const MacL10n::Fixed* confirm;
  };
  Head head;
  std::vector<Part> lines;
};

const std::vector<PlanRow>& planRows() {
  using namespace MacL10n;
  using P = SetupPaths;
  static const std::vector<PlanRow> rows{
      {{K::connectAgent, titled<connectTitle>, {}, &connect}, {agentConnect}},
      {{K::updateAgent, titled<reconnectTitle>, {}, &reconnect}, {agentToolListUpdate, agentConnect}},
      {{K::disconnectAgent, titled<disconnectTitle>, {}, &disconnect}, {agentDisconnect}},
      {{K::allowReadOnlyPass, titled<readOnlyPassTitle>, {}, &turnOn},
       {named<readOnlyPassLine>, line<readOnlyPassCommandsLine>, line<readOnlyPassStillAsksLine>,
        line<readOnlyPassHistoryLine>, line<readOnlyPassOffLine>}},
      {{K::connectClaude, titled<connectTitle>, claudeCode, &connect},
       {counted<claudeAddsHooks, ClaudeHooks::entries, &P::claudeSettings>, line<claudeListenerLine>,
        one<ClaudeHooks::listenEntry, SetupPlan::listenerLine>, savesBackup, pointsLink}},
      {{K::updateClaude, titled<updateTitle>, claudeCode, &update},
       {at<claudeUpdateLine, &P::claudeSettings>, one<ClaudeHooks::listenEntry, SetupPlan::listenerLine>, savesBackup}},
      {{K::disconnectClaude, titled<disconnectTitle>, claudeCode, &disconnect},
       {at<claudeRemovesHooks, &P::claudeSettings>, savesBackup}},
      {{K::connectCodex, titled<connectTitle>, codex, &connect},
       {counted<addsHooks, CodexHooks::entries, &P::codexHooks>, each<CodexHooks::entries, seconds>,
        named<nextStopListenerLine>, line<codexTrustLine>, inMinutes<codexAskFirstLine, codexMinutes>,
        line<codexNoAlwaysLine>, savesBackup, pointsLink}},
      {{K::updateCodex, titled<reconnectTitle>, codex, &reconnect},
       {namedAt<nextStopUpdateLine, &P::codexHooks>, one<CodexHooks::listenEntry, seconds>, named<nextStopListenerLine>,
        line<codexTrustLine>, savesBackup}},
      {{K::disconnectCodex, titled<disconnectTitle>, codex, &disconnect}, {at<removesHooks, &P::codexHooks>, savesBackup}},
      {{K::connectGemini, titled<connectTitle>, gemini, &connect},
       {counted<addsHooks, GeminiHooks::entries, &P::geminiSettings>, each<GeminiHooks::entries, milliseconds>,
        line<geminiNoticesOnlyLine>, savesBackup, pointsLink}},
      {{K::disconnectGemini, titled<disconnectTitle>, gemini, &disconnect}, {at<removesHooks, &P::geminiSettings>, savesBackup}},
      {{K::connectCursor, titled<connectTitle>, cursor, &connect},
       {counted<addsHooks, CursorHooks::entries, &P::cursorHooks>, literal<cursorVersion>,
        each<CursorHooks::entries, SetupPlan::flatLine>, inMinutes<cursorAskFirstLine, cursorMinutes>,
        line<cursorFailClosedLine>, line<onceOnlyLine>, line<cursorRepliesLine>, named<nextStopListenerLine>,
        savesBackup, pointsLink}},
      {{K::updateCursor, titled<reconnectTitle>, cursor, &reconnect},
       {namedAt<nextStopUpdateLine, &P::cursorHooks>, one<CursorHooks::listenEntry, SetupPlan::flatLine>,
        named<nextStopListenerLine>, savesBackup}},
      {{K::disconnectCursor, titled<disconnectTitle>, cursor, &disconnect}, {at<removesHooks, &P::cursorHooks>, savesBackup}},
      {{K::connectAntigravity, titled<connectTitle>, antigravity, &connect},
       {at<antigravityAdds, &P::antigravityHooks>, each<AntigravityHooks::entries, SetupPlan::namedGroupLine>,
        inMinutes<antigravityAskFirstLine, antigravityMinutes>, line<antigravityAllowLine>, line<onceOnlyLine>,
        line<antigravityNoRepliesLine>, savesBackup, pointsLink}},
      {{K::updateAntigravity, titled<reconnectTitle>, antigravity, &reconnect},
       {namedAt<toolListUpdateLine, &P::antigravityHooks>, each<AntigravityHooks::entries, SetupPlan::namedGroupLine>,
        savesBackup}},
      {{K::disconnectAntigravity, titled<disconnectTitle>, antigravity, &disconnect},
       {at<antigravityRemoves, &P::antigravityHooks>, savesBackup}},
      {{K::connectHermes, titled<connectTitle>, hermes, &connect},
       {at<hermesPluginLine, &P::hermesPlugin>, at<hermesConfigLine, &P::hermesConfig>, line<hermesModeLine>,
        literal<hermesTimeout>, literal<hermesTransport>, line<hermesFallbackLine>}},
      {{K::updateHermes, titled<updateTitle>, hermes, &update},
       {at<hermesPluginLine, &P::hermesPlugin>, line<hermesUpdateLine>}},
      {{K::disconnectHermes, titled<disconnectTitle>, hermes, &disconnect},
       {at<hermesTransportBackLine, &P::hermesConfig>, line<hermesModeKeptLine>}},
      {{K::removeLegacy, untitled<legacyTitle>, {}, &remove}, {legacyRemove, line<legacyKeepsFiles>, legacyMayQuit}},
      {{K::allowMessagesClaude, titled<allowMessagesTitle>, claudeCode, &allow},
       {named<allowMessagesLine>, line<allowMessagesClaudeLine>, line<allowMessagesOffLine>}},
      {{K::allowMessagesHermes, titled<allowMessagesTitle>, hermes, &allow},
       {named<allowMessagesLine>, line<allowMessagesHermesLine>, line<allowMessagesOffLine>}},
      {{K::allowMessagesCodex, titled<allowMessagesTitle>, codex, &allow},
       {named<allowMessagesLine>, named<allowMessagesNextStopLine>, line<allowMessagesOffLine>}},
      {{K::allowMessagesCursor, titled<allowMessagesTitle>, cursor, &allow},
       {named<allowMessagesLine>, named<allowMessagesNextStopLine>, line<allowMessagesOffLine>}},
      {{K::allowStart, untitled<allowStartTitle>, {}, &allow},
       {line<allowStartLine>, line<allowStartApprovalsLine>, line<allowStartLimitsLine>, line<allowStartOffLine>}},
  };
  return rows;
}

}  // namespace

void PlanParts::savesBackup(const Shown& shown, Lines& out) { out.push_back(MacL10n::backupFirst(shown.backups)); }
void PlanParts::pointsLink(const Shown& shown, Lines& out) { out.push_back(MacL10n::cliLinkLine(shown.cli)); }

SetupModel::Plan SetupModel::plan(const Action& action) const {
  Plan out;
  out.destructive = action.isDestructive();
  if (Action::carriesAgent(action.kind) && !action.agent) return out;
  if (action.kind == K::connectChecked) return connectPlan();
  const auto& rows = planRows();
  const auto row = std::ranges::find(rows, action.kind, [](const PlanRow& row) { return row.head.kind; });
  if (row == rows.end()) return out;

  const std::string_view name = action.agent ? HookAgents::name(*action.agent) : row->head.name;
  const Shown shown(dependencies_.paths, name, action.agent, legacyLabels_, *dependencies_.runner);
  out.title = row->head.title(name);
  for (const Part part : row->lines) part(shown, out.lines);
  out.confirm = (*row->head.confirm)();
  return out;
}

}  // namespace velmo
