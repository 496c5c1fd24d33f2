/*
 * Builds the table of agent rows and answers from it how an agent's file links to us, what state
 * the agent is in and which installer serves it. Each row carries function pointers and plan
 * parts, so the functions at the end need no branch on an agent's id, and a rule for one agent is
 * changed in its row. A caller finds a row by id and passes it to link, read or installer. The
 * first two pass the file through textOf, so an unreadable file reaches the judges as no text.
 */
#include "VelmoMacUI/Setup/OwnAgent.h"

#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/MenuBar/MacL10nConnect.h"
#include "VelmoMacUI/MenuBar/MacL10nStep.h"
#include "VelmoMacUI/Setup/AgentTexts.h"
#include "VelmoMacUI/Setup/PlanParts.h"
#include "VelmoMacUI/Setup/SetupAction.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoShared/Conversations/ConversationAgent.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmo::OwnAgents {
namespace {

namespace fs = std::filesystem;
namespace T = AgentTexts;
using FileText = AgentStatus::FileText;
using P = SetupPaths;
using namespace PlanParts;

// The waits of the permission hooks, in the minutes the texts name.
constexpr std::int64_t codexMinutes = 5;
constexpr std::int64_t cursorMinutes = 2;
constexpr std::int64_t antigravityMinutes = 2;
// The texts name minutes while the hooks wait in seconds, so the build stops when the two drift
// apart: 5 minutes for Codex demands a wait of 300, and 2 minutes for Cursor and for Antigravity a
// wait of 120.
static_assert(CodexHooks::wait == codexMinutes * 60 && CursorHooks::wait == cursorMinutes * 60 &&
              AntigravityHooks::wait == antigravityMinutes * 60);

// Plain settings, shown as they are written.
constexpr std::string_view hermesTimeout = "approvals.timeout = 150";
constexpr std::string_view hermesTransport = "security.approval.transport = velmo-dassik";
constexpr std::string_view cursorVersion = "version = 1";

// Fixes the unit, so that a plan part can call it with an entry alone; Codex's row shows its
// entries this way, Gemini's in milliseconds.
std::string seconds(const Entry& entry) { return SetupPlan::settingsLine(entry, "s"); }
std::string milliseconds(const Entry& entry) { return SetupPlan::settingsLine(entry, "ms"); }
// Supplies the group's name, leaving the file as the one argument for inFile to fill in.
std::string antigravityAdds(std::string_view file) {
  return MacL10n::antigravityAddsGroup(AntigravityHooks::name, file);
}
std::string antigravityRemoves(std::string_view file) {
  return MacL10n::antigravityRemovesGroup(AntigravityHooks::name, file);
}

// The file's text when it reads whole as UTF-8; none otherwise, which every test takes as no.
FileText textOf(const std::optional<std::string>& text) { return text ? FileText(*text) : std::nullopt; }

// The judges of a file that take no agent.
template <AgentLink (*judge)(FileText)>
AgentLink alone(FileText text, std::string_view) {
  // The id is accepted only to fit the signature of Row::link.
  return judge(text);
}

// A connected agent without the listener that hands it messages.
bool lacksListener(const SetupDependencies&, FileText text, std::string_view agent) {
  // Does not ask whether the agent is connected: read settles that before it calls this, so a file
  // without our hooks is not reported as out of date.
  return !AgentStatus::hasListener(text, agent);
}

// Built on the first call and kept until the program ends, so the spans and row pointers handed
// out from it stay valid.
const std::vector<Row>& table() {
  using namespace MacL10n;
  // The order here is the listing order only; offerOrder and repairOrder rank separately. Hermes
  // stands second in the list, is offered last with 4, and comes second in repairs with 1.
  // Initialisers must follow the field order of Row, and a field left out takes its default:
  // Gemini names no outdated test, so its pointer is nullptr and read never calls it.
  static const std::vector<Row> rows{
      {.agent = ConversationAgent::claude,
       .name = claudeCode,
       .file = pathOf<&P::claudeSettings>,
       .link = alone<AgentStatus::claude>,
       .presence = {{"claude"}, {}, [](const SetupPaths& paths) { return pathExists(paths.userHome() / ".claude"); }},
       .installedAtFirst = true,
       // Only a missing listener: one that gives up too soon is the launch's to upgrade.
       .outdated = [](const SetupDependencies&, FileText text,
                      std::string_view) { return !AgentStatus::claudeListenerTimeout(text).has_value(); },
       .installer = MergedEntries{ClaudeHooksInstaller::layout},
       .connectLines = {counted<claudeAddsHooks, ClaudeHooks::entries>, line<claudeListenerLine>,
                        one<ClaudeHooks::listenEntry, SetupPlan::listenerLine>, savesBackup, pointsLink},
       .updateLines = {inFile<claudeUpdateLine>, one<ClaudeHooks::listenEntry, SetupPlan::listenerLine>, savesBackup},
       .disconnectLines = {inFile<claudeRemovesHooks>, savesBackup},
       .update = UpdateWord::update,
       .messages = Messages{line<allowMessagesClaudeLine>},
       .change = T::named<connectChangesFile>,
       .what = T::named<connectWhatAskFirst>,
       .featured = true,
       .offerOrder = 0,
       .repairOrder = 0},
      {.agent = ConversationAgent::hermes,
       .name = hermes,
       .file = pathOf<&P::hermesConfig>,
       .link = alone<AgentStatus::hermes>,
       .presence = {{"hermes"}},
       .linkShowsInstalled = false,
       .outdated =
           [](const SetupDependencies& dependencies, FileText, std::string_view) {
             // Judged by the plug-in rather than by the config file's text. A plug-in that is not
             // installed gives false, so only one that is there but not current asks for an
             // update.
             const HermesConnector connector = dependencies.hermesConnector();
             return connector.isInstalled() && !connector.pluginIsCurrent();
           },
       .installer =
           Connector{[](const SetupDependencies& dependencies) { dependencies.hermesConnector().connect(); },
                     [](const SetupDependencies& dependencies) { dependencies.hermesConnector().disconnect(); }},
       .connectLines = {at<hermesPluginLine, &P::hermesPlugin>, inFile<hermesConfigLine>, line<hermesModeLine>,
                        literal<hermesTimeout>, literal<hermesTransport>, line<hermesFallbackLine>},
       .updateLines = {at<hermesPluginLine, &P::hermesPlugin>, line<hermesUpdateLine>},
       .disconnectLines = {inFile<hermesTransportBackLine>, line<hermesModeKeptLine>},
       .update = UpdateWord::update,
       .messages = Messages{line<allowMessagesHermesLine>},
       .change = T::named<connectHermesFiles>,
       .what = T::named<connectWhatAskFirst>,
       .step = Step{T::own<stepHermes>, "hermes gateway restart"},
       .featured = true,
       .offerOrder = 4,
       .repairOrder = 1},
      {.agent = ConversationAgent::codex,
       .name = codex,
       .file = pathOf<&P::codexHooks>,
       .link = AgentStatus::hooks,
       .presence = {{"codex"}, {}, [](const SetupPaths& paths) { return pathExists(paths.codexHome()); }},
       .linkShowsInstalled = false,
       .outdated = lacksListener,
       .installer = MergedEntries{CodexHooks::layout},
       .connectLines = {counted<addsHooks, CodexHooks::entries>, each<CodexHooks::entries, seconds>,
                        named<nextStopListenerLine>, line<codexTrustLine>, inMinutes<codexAskFirstLine, codexMinutes>,
                        line<codexNoAlwaysLine>, savesBackup, pointsLink},
       .updateLines = {namedInFile<nextStopUpdateLine>, one<CodexHooks::listenEntry, seconds>,
                       named<nextStopListenerLine>, line<codexTrustLine>, savesBackup},
       .disconnectLines = {inFile<removesHooks>, savesBackup},
       .messages = Messages{named<allowMessagesNextStopLine>, true},
       .change = T::named<connectChangesFile>,
       .what = T::named<connectWhatAskFirst>,
       .step = Step{T::own<stepCodex>, "/hooks"},
       .featured = true,
       .offerOrder = 1,
       .repairOrder = 2},
      {.agent = "antigravity",
       .name = antigravity,
       .file = pathOf<&P::antigravityHooks>,
       .link = AgentStatus::anyHook,
       .presence = {{"agy"},
                    {"Antigravity.app", "Antigravity IDE.app"},
                    [](const SetupPaths& paths) {
                      // Gemini CLI's row looks in the same folder, so the folder's existence alone
                      // would not tell the two agents apart; each looks for something of its own
                      // inside it.
                      return isExecutableFile(paths.geminiDir() / "bin/agy") ||
                             std::ranges::any_of(paths.antigravityDirs(), pathExists);
                    }},
       .outdated =
           [](const SetupDependencies&, FileText text, std::string_view agent) {
             // Judged against the matcher the installer writes now, so a change to
             // AntigravityHooks::matcher can turn entries already in users' files out of date.
             return AgentStatus::matcherIsOutdated(text, agent, AntigravityHooks::matcher());
           },
       .installer = MergedEntries{AntigravityHooks::layout},
       .connectLines = {inFile<antigravityAdds>, each<AntigravityHooks::entries, SetupPlan::namedGroupLine>,
                        inMinutes<antigravityAskFirstLine, antigravityMinutes>, line<antigravityAllowLine>,
                        line<onceOnlyLine>, line<antigravityNoRepliesLine>, savesBackup, pointsLink},
       .updateLines = {namedInFile<toolListUpdateLine>, each<AntigravityHooks::entries, SetupPlan::namedGroupLine>,
                       savesBackup},
       .disconnectLines = {inFile<antigravityRemoves>, savesBackup},
       .change = T::named<connectChangesFile>,
       .what = T::named<connectWhatEveryCall>,
       .step = Step{T::own<stepAntigravity>},
       .featured = true,
       .offerOrder = 3,
       .repairOrder = 5},
      {.agent = ConversationAgent::gemini,
       .name = gemini,
       .file = pathOf<&P::geminiSettings>,
       .link = AgentStatus::hooks,
       .presence = {{"gemini"},
                    {},
                    [](const SetupPaths& paths) {
                      // Either entry is enough, and a bare folder with neither does not count.
                      return pathExists(paths.geminiDir() / "tmp") || pathExists(paths.geminiDir() / "installation_id");
                    }},
       // No listener and no matcher: nothing of it is ever out of date.
       .installer = MergedEntries{GeminiHooks::layout},
       .connectLines = {counted<addsHooks, GeminiHooks::entries>, each<GeminiHooks::entries, milliseconds>,
                        line<geminiNoticesOnlyLine>, savesBackup, pointsLink},
       .disconnectLines = {inFile<removesHooks>, savesBackup},
       .change = T::named<connectChangesFile>,
       .what = T::named<connectWhatNotices>,
       // Listed only once found; the panel never offers it.
       .alwaysListed = false,
       .repairOrder = 3},
      {.agent = ConversationAgent::cursor,
       .name = cursor,
       .file = pathOf<&P::cursorHooks>,
       .link = AgentStatus::anyHook,
       .presence = {{"cursor", "cursor-agent"},
                    {"Cursor.app"},
                    [](const SetupPaths& paths) { return pathExists(paths.cursorDir()); }},
       .outdated = lacksListener,
       .installer = MergedEntries{CursorHooks::layout},
       .connectLines = {counted<addsHooks, CursorHooks::entries>, literal<cursorVersion>,
                        each<CursorHooks::entries, SetupPlan::flatLine>, inMinutes<cursorAskFirstLine, cursorMinutes>,
                        line<cursorFailClosedLine>, line<onceOnlyLine>, line<cursorRepliesLine>,
                        named<nextStopListenerLine>, savesBackup, pointsLink},
       .updateLines = {namedInFile<nextStopUpdateLine>, one<CursorHooks::listenEntry, SetupPlan::flatLine>,
                       named<nextStopListenerLine>, savesBackup},
       .disconnectLines = {inFile<removesHooks>, savesBackup},
       .messages = Messages{named<allowMessagesNextStopLine>, true},
       .change = T::named<connectChangesFile>,
       .what = T::named<connectWhatEveryCall>,
       .featured = true,
       .offerOrder = 2,
       .repairOrder = 4},
  };
  return rows;
}

}  // namespace

std::span<const Row> rows() { return table(); }

const Row* find(std::string_view agent, std::span<const Row> rows) {
  // Compares ids exactly and stops at the first match, so of two rows with one id the later is
  // never found.
  const auto found = std::ranges::find(rows, agent, &Row::agent);
  // Points into the caller's rows, so it is valid only as long as they are.
  return found == rows.end() ? nullptr : &*found;
}

AgentLink link(const Row& row, const SetupPaths& paths) {
  // Looks at the file alone; whether the agent is installed or its entries are current takes read.
  return row.link(textOf(AgentFile::readText(row.file(paths))), row.agent);
}

AgentState read(const Row& row, const SetupDependencies& dependencies) {
  // Read once, so that the link and the update test judge the same text even if the file is
  // rewritten meanwhile.
  const auto text = AgentFile::readText(row.file(dependencies.paths));
  AgentState out;
  out.link = row.link(textOf(text), row.agent);
  // The link counts only where the row allows it. With no trace of the program but our hook still
  // in the file, Cursor is reported as installed, while Codex and Hermes, whose linkShowsInstalled
  // is false, are not.
  out.installed = row.presence.holds(dependencies) || (row.linkShowsInstalled && out.link != AgentLink::notConnected);
  // The order of the tests matters. The link comes first, so an agent that is not connected never
  // needs an update and Hermes's connector is not built for nothing; the pointer is tested before
  // the call because a row may have none.
  out.needsUpdate =
      out.link == AgentLink::connected && row.outdated && row.outdated(dependencies, textOf(text), row.agent);
  return out;
}

std::unique_ptr<HookInstalling> installer(const Row& row, const SetupDependencies& dependencies) {
  const auto* merged = std::get_if<MergedEntries>(&row.installer);
  // Hermes's row holds a Connector and ends here, so a caller must test for null and use the
  // connector's own functions instead.
  if (!merged) return nullptr;
  // The caller owns the installer, which is made for the file that these paths give at the time of
  // the call.
  return std::make_unique<HooksFileInstaller>(
      dependencies.mergedInstaller(merged->layout(), row.file(dependencies.paths)));
}

}  // namespace velmo::OwnAgents
