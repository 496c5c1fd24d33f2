// The confirmation plan of every setup action: one row per action, its lines as data.

#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/Setup/LegacyInstall.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <algorithm>
#include <iterator>

namespace velmo {
namespace fs = std::filesystem;
namespace {

using K = SetupAction::Kind;
using Entry = ClaudeHooks::Entry;
using Lines = std::vector<std::string>;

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

// What a plan's lines are made from: the paths, the agent's name, and for the hook agents'
// actions the agent.
struct Shown {
  Shown(const SetupPaths& paths, std::string_view name, std::optional<HookAgent> agent,
        const std::vector<std::string>& legacyLabels, const CommandRunner& runner)
      : paths(paths),
        cli(paths.tilde(paths.cliLink())),
        backups(paths.tilde(paths.backupDir()) + "/"),
        name(name),
        agent(agent),
        legacyLabels(legacyLabels),
        runner(runner) {}

  std::string at(fs::path (SetupPaths::*file)() const) const { return paths.tilde((paths.*file)()); }
  std::string agentFile() const { return paths.tilde(HookAgents::file(*agent, paths)); }

  const SetupPaths& paths;
  std::string cli, backups;
  std::string_view name;
  std::optional<HookAgent> agent;
  const std::vector<std::string>& legacyLabels;
  const CommandRunner& runner;
};

// One part of a plan's lines: one line, or one per hook entry.
using Part = void (*)(const Shown&, Lines&);
using Path = fs::path (SetupPaths::*)() const;
using Entries = HookEntries (*)(std::string_view velmoBin);
using EntryLine = std::string (*)(const Entry&);

template <std::string (*text)()>
void line(const Shown&, Lines& out) {
  out.push_back(text());
}
template <const std::string_view& text>
void literal(const Shown&, Lines& out) {
  out.emplace_back(text);
}
template <std::string (*text)(std::string_view)>
void named(const Shown& shown, Lines& out) {
  out.push_back(text(shown.name));
}
template <std::string (*text)(std::int64_t), std::int64_t minutes>
void inMinutes(const Shown&, Lines& out) {
  out.push_back(text(minutes));
}
template <std::string (*text)(std::string_view), Path file>
void at(const Shown& shown, Lines& out) {
  out.push_back(text(shown.at(file)));
}
template <std::string (*text)(std::string_view, std::string_view), Path file>
void namedAt(const Shown& shown, Lines& out) {
  out.push_back(text(shown.name, shown.at(file)));
}
// The count of our entries and the file they go to.
template <std::string (*text)(std::int64_t, std::string_view), Entries entries, Path file>
void counted(const Shown& shown, Lines& out) {
  out.push_back(text(static_cast<std::int64_t>(entries(shown.cli).size()), shown.at(file)));
}
template <Entries entries, EntryLine form>
void each(const Shown& shown, Lines& out) {
  for (const Entry& entry : entries(shown.cli)) out.push_back(form(entry));
}
template <Entry (*entry)(std::string_view velmoBin), EntryLine form>
void one(const Shown& shown, Lines& out) {
  out.push_back(form(entry(shown.cli)));
}

void backupFirst(const Shown& shown, Lines& out) { out.push_back(MacL10n::backupFirst(shown.backups)); }
void cliLink(const Shown& shown, Lines& out) { out.push_back(MacL10n::cliLinkLine(shown.cli)); }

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

template <std::string (*text)()>
std::string untitled(std::string_view) {
  return text();
}

struct PlanRow {
  K kind;
  std::string (*title)(std::string_view name);
  // The name in the title and the lines; the hook agent's for the actions that carry one.
  std::string_view name;
  std::vector<Part> lines;
  std::string (*confirm)();
};

const std::vector<PlanRow>& planRows() {
  using namespace MacL10n;
  using P = SetupPaths;
  static const std::vector<PlanRow> rows{
      {K::connectAgent, connectTitle, {}, {agentConnect}, MacL10n::connect},
      {K::updateAgent, reconnectTitle, {}, {agentToolListUpdate, agentConnect}, MacL10n::reconnect},
      {K::disconnectAgent, disconnectTitle, {}, {agentDisconnect}, MacL10n::disconnect},
      {K::allowReadOnlyPass,
       readOnlyPassTitle,
       {},
       {named<readOnlyPassLine>, line<readOnlyPassCommandsLine>, line<readOnlyPassStillAsksLine>,
        line<readOnlyPassHistoryLine>, line<readOnlyPassOffLine>},
       MacL10n::turnOn},

      {K::connectClaude,
       connectTitle,
       claudeCode,
       {counted<claudeAddsHooks, ClaudeHooks::entries, &P::claudeSettings>, line<claudeListenerLine>,
        one<ClaudeHooks::listenEntry, SetupPlan::listenerLine>, backupFirst, cliLink},
       MacL10n::connect},
      {K::updateClaude,
       updateTitle,
       claudeCode,
       {at<claudeUpdateLine, &P::claudeSettings>, one<ClaudeHooks::listenEntry, SetupPlan::listenerLine>, backupFirst},
       MacL10n::update},
      {K::disconnectClaude, disconnectTitle, claudeCode, {at<claudeRemovesHooks, &P::claudeSettings>, backupFirst},
       MacL10n::disconnect},

      {K::connectCodex,
       connectTitle,
       codex,
       {counted<addsHooks, CodexHooks::entries, &P::codexHooks>, each<CodexHooks::entries, seconds>,
        named<nextStopListenerLine>, line<codexTrustLine>, inMinutes<codexAskFirstLine, codexMinutes>,
        line<codexNoAlwaysLine>, backupFirst, cliLink},
       MacL10n::connect},
      {K::updateCodex,
       reconnectTitle,
       codex,
       {namedAt<nextStopUpdateLine, &P::codexHooks>, one<CodexHooks::listenEntry, seconds>,
        named<nextStopListenerLine>, line<codexTrustLine>, backupFirst},
       MacL10n::reconnect},
      {K::disconnectCodex, disconnectTitle, codex, {at<removesHooks, &P::codexHooks>, backupFirst}, MacL10n::disconnect},

      {K::connectGemini,
       connectTitle,
       gemini,
       {counted<addsHooks, GeminiHooks::entries, &P::geminiSettings>, each<GeminiHooks::entries, milliseconds>,
        line<geminiNoticesOnlyLine>, backupFirst, cliLink},
       MacL10n::connect},
      {K::disconnectGemini, disconnectTitle, gemini, {at<removesHooks, &P::geminiSettings>, backupFirst}, MacL10n::disconnect},

      {K::connectCursor,
       connectTitle,
       cursor,
       {counted<addsHooks, CursorHooks::entries, &P::cursorHooks>, literal<cursorVersion>,
        each<CursorHooks::entries, SetupPlan::flatLine>, inMinutes<cursorAskFirstLine, cursorMinutes>,
        line<cursorFailClosedLine>, line<onceOnlyLine>, line<cursorRepliesLine>, named<nextStopListenerLine>,
        backupFirst, cliLink},
       MacL10n::connect},
      {K::updateCursor,
       reconnectTitle,
       cursor,
       {namedAt<nextStopUpdateLine, &P::cursorHooks>, one<CursorHooks::listenEntry, SetupPlan::flatLine>,
        named<nextStopListenerLine>, backupFirst},
       MacL10n::reconnect},
      {K::disconnectCursor, disconnectTitle, cursor, {at<removesHooks, &P::cursorHooks>, backupFirst}, MacL10n::disconnect},

      {K::connectAntigravity,
       connectTitle,
       antigravity,
       {at<antigravityAdds, &P::antigravityHooks>, each<AntigravityHooks::entries, SetupPlan::namedGroupLine>,
        inMinutes<antigravityAskFirstLine, antigravityMinutes>, line<antigravityAllowLine>, line<onceOnlyLine>,
        line<antigravityNoRepliesLine>, backupFirst, cliLink},
       MacL10n::connect},
      {K::updateAntigravity,
       reconnectTitle,
       antigravity,
       {namedAt<toolListUpdateLine, &P::antigravityHooks>,
        each<AntigravityHooks::entries, SetupPlan::namedGroupLine>, backupFirst},
       MacL10n::reconnect},
      {K::disconnectAntigravity, disconnectTitle, antigravity,
       {at<antigravityRemoves, &P::antigravityHooks>, backupFirst}, MacL10n::disconnect},

      {K::connectHermes,
       connectTitle,
       hermes,
       {at<hermesPluginLine, &P::hermesPlugin>, at<hermesConfigLine, &P::hermesConfig>, line<hermesModeLine>,
        literal<hermesTimeout>, literal<hermesTransport>, line<hermesFallbackLine>},
       MacL10n::connect},
      {K::updateHermes, updateTitle, hermes, {at<hermesPluginLine, &P::hermesPlugin>, line<hermesUpdateLine>}, MacL10n::update},
      {K::disconnectHermes,
       disconnectTitle,
       hermes,
       {at<hermesTransportBackLine, &P::hermesConfig>, line<hermesModeKeptLine>},
       MacL10n::disconnect},

      {K::removeLegacy, untitled<legacyTitle>, {}, {legacyRemove, line<legacyKeepsFiles>, legacyMayQuit}, MacL10n::remove},

      {K::allowMessagesClaude,
       allowMessagesTitle,
       claudeCode,
       {named<allowMessagesLine>, line<allowMessagesClaudeLine>, line<allowMessagesOffLine>},
       MacL10n::allow},
      {K::allowMessagesHermes,
       allowMessagesTitle,
       hermes,
       {named<allowMessagesLine>, line<allowMessagesHermesLine>, line<allowMessagesOffLine>},
       MacL10n::allow},
      {K::allowMessagesCodex,
       allowMessagesTitle,
       codex,
       {named<allowMessagesLine>, named<allowMessagesNextStopLine>, line<allowMessagesOffLine>},
       MacL10n::allow},
      {K::allowMessagesCursor,
       allowMessagesTitle,
       cursor,
       {named<allowMessagesLine>, named<allowMessagesNextStopLine>, line<allowMessagesOffLine>},
       MacL10n::allow},
      {K::allowStart,
       untitled<allowStartTitle>,
       {},
       {line<allowStartLine>, line<allowStartApprovalsLine>, line<allowStartLimitsLine>, line<allowStartOffLine>},
       MacL10n::allow},
  };
  return rows;
}

}  // namespace

SetupModel::Plan SetupModel::plan(const Action& action) const {
  Plan out;
  out.destructive = action.isDestructive();
  if (Action::carriesAgent(action.kind) && !action.agent) return out;
  if (action.kind == K::connectChecked) return connectPlan();
  const auto& rows = planRows();
  const auto row = std::ranges::find(rows, action.kind, &PlanRow::kind);
  if (row == rows.end()) return out;

  const std::string_view name = action.agent ? HookAgents::name(*action.agent) : row->name;
  const Shown shown(dependencies_.paths, name, action.agent, legacyLabels_, *dependencies_.runner);
  out.title = row->title(name);
  for (const Part part : row->lines) part(shown, out.lines);
  out.confirm = row->confirm();
  return out;
}

}  // namespace velmo
