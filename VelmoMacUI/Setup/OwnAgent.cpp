#include "VelmoMacUI/Setup/OwnAgent.h"

#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nConnect.h"
#include "VelmoMacUI/MenuBar/MacL10nStep.h"
#include "VelmoMacUI/Setup/AgentTexts.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoShared/Conversations/ConversationAgent.h"

#include <algorithm>
#include <vector>

namespace velmo::OwnAgents {
namespace {

namespace fs = std::filesystem;
using AgentTexts::named;
using AgentTexts::own;
using FileText = AgentStatus::FileText;
using P = SetupPaths;

// The file's text when it reads whole as UTF-8; none otherwise, which every test takes as no.
FileText textOf(const std::optional<std::string>& text) { return text ? FileText(*text) : std::nullopt; }

// The judges of a file that take no agent.
template <AgentLink (*judge)(FileText)>
AgentLink alone(FileText text, std::string_view) {
  return judge(text);
}

// A connected agent without the listener that hands it messages.
bool lacksListener(const SetupDependencies&, FileText text, std::string_view agent) {
  return !AgentStatus::hasListener(text, agent);
}

const std::vector<Row>& table() {
  using namespace MacL10n;
  static const std::vector<Row> rows{
      {.agent = ConversationAgent::claude,
       .name = claudeCode,
       .file = &P::claudeSettings,
       .link = alone<AgentStatus::claude>,
       .presence = {{"claude"}, {}, [](const SetupPaths& paths) { return pathExists(paths.userHome() / ".claude"); }},
       .installedAtFirst = true,
       // Only a missing listener: one that gives up too soon is the launch's to upgrade.
       .outdated = [](const SetupDependencies&, FileText text,
                      std::string_view) { return !AgentStatus::claudeListenerTimeout(text).has_value(); },
       .installer = MergedEntries{ClaudeHooksInstaller::layout},
       .change = named<connectChangesFile>,
       .what = named<connectWhatAskFirst>,
       .featured = true},
      {.agent = ConversationAgent::hermes,
       .name = hermes,
       .file = &P::hermesConfig,
       .link = alone<AgentStatus::hermes>,
       .presence = {{"hermes"}},
       .linkShowsInstalled = false,
       .outdated =
           [](const SetupDependencies& dependencies, FileText, std::string_view) {
             const HermesConnector connector = dependencies.hermesConnector();
             return connector.isInstalled() && !connector.pluginIsCurrent();
           },
       .installer =
           Connector{[](const SetupDependencies& dependencies) { dependencies.hermesConnector().connect(); },
                     [](const SetupDependencies& dependencies) { dependencies.hermesConnector().disconnect(); }},
       .change = named<connectHermesFiles>,
       .what = named<connectWhatAskFirst>,
       .step = Step{own<stepHermes>, "hermes gateway restart"},
       .featured = true},
      {.agent = ConversationAgent::codex,
       .name = codex,
       .file = &P::codexHooks,
       .link = AgentStatus::hooks,
       .presence = {{"codex"}, {}, [](const SetupPaths& paths) { return pathExists(paths.codexHome()); }},
       .linkShowsInstalled = false,
       .outdated = lacksListener,
       .installer = MergedEntries{CodexHooks::layout},
       .change = named<connectChangesFile>,
       .what = named<connectWhatAskFirst>,
       .step = Step{own<stepCodex>, "/hooks"},
       .featured = true},
      {.agent = "antigravity",
       .name = antigravity,
       .file = &P::antigravityHooks,
       .link = AgentStatus::anyHook,
       .presence = {{"agy"},
                    {"Antigravity.app", "Antigravity IDE.app"},
                    [](const SetupPaths& paths) {
                      return isExecutableFile(paths.geminiDir() / "bin/agy") ||
                             std::ranges::any_of(paths.antigravityDirs(), pathExists);
                    }},
       .outdated =
           [](const SetupDependencies&, FileText text, std::string_view agent) {
             return AgentStatus::matcherIsOutdated(text, agent, AntigravityHooks::matcher());
           },
       .installer = MergedEntries{AntigravityHooks::layout},
       .change = named<connectChangesFile>,
       .what = named<connectWhatEveryCall>,
       .step = Step{own<stepAntigravity>},
       .featured = true},
      {.agent = ConversationAgent::gemini,
       .name = gemini,
       .file = &P::geminiSettings,
       .link = AgentStatus::hooks,
       .presence = {{"gemini"},
                    {},
                    [](const SetupPaths& paths) {
                      return pathExists(paths.geminiDir() / "tmp") || pathExists(paths.geminiDir() / "installation_id");
                    }},
       // No listener and no matcher: nothing of it is ever out of date.
       .installer = MergedEntries{GeminiHooks::layout},
       .change = named<connectChangesFile>,
       .what = named<connectWhatNotices>},
      {.agent = ConversationAgent::cursor,
       .name = cursor,
       .file = &P::cursorHooks,
       .link = AgentStatus::anyHook,
       .presence = {{"cursor", "cursor-agent"},
                    {"Cursor.app"},
                    [](const SetupPaths& paths) { return pathExists(paths.cursorDir()); }},
       .outdated = lacksListener,
       .installer = MergedEntries{CursorHooks::layout},
       .change = named<connectChangesFile>,
       .what = named<connectWhatEveryCall>,
       .featured = true},
  };
  return rows;
}

}  // namespace

std::span<const Row> rows() { return table(); }

const Row* find(std::string_view agent, std::span<const Row> rows) {
  const auto found = std::ranges::find(rows, agent, &Row::agent);
  return found == rows.end() ? nullptr : &*found;
}

AgentLink link(const Row& row, const SetupPaths& paths) {
  return row.link(textOf(AgentFile::readText((paths.*row.file)())), row.agent);
}

AgentState read(const Row& row, const SetupDependencies& dependencies) {
  const auto text = AgentFile::readText((dependencies.paths.*row.file)());
  AgentState out;
  out.link = row.link(textOf(text), row.agent);
  out.installed = row.presence.holds(dependencies) || (row.linkShowsInstalled && out.link != AgentLink::notConnected);
  out.needsUpdate =
      out.link == AgentLink::connected && row.outdated && row.outdated(dependencies, textOf(text), row.agent);
  return out;
}

std::unique_ptr<HookInstalling> installer(const Row& row, const SetupDependencies& dependencies) {
  const auto* merged = std::get_if<MergedEntries>(&row.installer);
  if (!merged) return nullptr;
  return std::make_unique<HooksFileInstaller>(
      dependencies.mergedInstaller(merged->layout(), (dependencies.paths.*row.file)()));
}

}  // namespace velmo::OwnAgents
