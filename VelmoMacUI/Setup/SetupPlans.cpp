// The confirmation plan of every setup action, its lines as data: the hook agents' and those over
// no agent in rows here, those over an agent with an installer of its own in the agent's row.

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

// The hook agents' parts: their own lines and their file.
void agentConnect(const Shown& shown, Lines& out) {
  std::ranges::move(HookAgents::connectLines(*shown.agent, shown.paths), std::back_inserter(out));
}
void agentDisconnect(const Shown& shown, Lines& out) {
  std::ranges::move(HookAgents::disconnectLines(*shown.agent, shown.paths), std::back_inserter(out));
}
void agentToolListUpdate(const Shown& shown, Lines& out) {
  out.push_back(MacL10n::toolListUpdateLine(shown.name, shown.file));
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
    const MacL10n::Fixed* confirm;
  };
  Head head;
  std::vector<Part> lines;
};

// The plans of the hook agents' actions and of those over no agent.
const std::vector<PlanRow>& planRows() {
  using namespace MacL10n;
  static const std::vector<PlanRow> rows{
      {{K::connectAgent, titled<connectTitle>, &connect}, {agentConnect}},
      {{K::updateAgent, titled<reconnectTitle>, &reconnect}, {agentToolListUpdate, agentConnect}},
      {{K::disconnectAgent, titled<disconnectTitle>, &disconnect}, {agentDisconnect}},
      {{K::allowReadOnlyPass, titled<readOnlyPassTitle>, &turnOn},
       {named<readOnlyPassLine>, line<readOnlyPassCommandsLine>, line<readOnlyPassStillAsksLine>,
        line<readOnlyPassHistoryLine>, line<readOnlyPassOffLine>}},
      {{K::removeLegacy, untitled<legacyTitle>, &remove}, {legacyRemove, line<legacyKeepsFiles>, legacyMayQuit}},
      {{K::allowStart, untitled<allowStartTitle>, &allow},
       {line<allowStartLine>, line<allowStartApprovalsLine>, line<allowStartLimitsLine>, line<allowStartOffLine>}},
  };
  return rows;
}

// The plan of an action over an agent with an installer of its own, from its row; none for a
// kind that its row does not offer.
std::optional<PlanRow> ownPlan(K kind, const OwnAgents::Row& agent) {
  using namespace MacL10n;
  switch (kind) {
    case K::connectAgent: return PlanRow{{kind, titled<connectTitle>, &connect}, agent.connectLines};
    case K::disconnectAgent: return PlanRow{{kind, titled<disconnectTitle>, &disconnect}, agent.disconnectLines};
    case K::updateAgent:
      if (agent.update == OwnAgents::UpdateWord::update) {
        return PlanRow{{kind, titled<updateTitle>, &update}, agent.updateLines};
      }
      return PlanRow{{kind, titled<reconnectTitle>, &reconnect}, agent.updateLines};
    case K::allowMessages:
      if (!agent.messages) return std::nullopt;
      return PlanRow{{kind, titled<allowMessagesTitle>, &allow},
                     {named<allowMessagesLine>, agent.messages->receives, line<allowMessagesOffLine>}};
    default: return std::nullopt;
  }
}

}  // namespace

void PlanParts::savesBackup(const Shown& shown, Lines& out) { out.push_back(MacL10n::backupFirst(shown.backups)); }
void PlanParts::pointsLink(const Shown& shown, Lines& out) { out.push_back(MacL10n::cliLinkLine(shown.cli)); }

SetupModel::Plan SetupModel::plan(const Action& action) const {
  Plan out;
  out.destructive = action.isDestructive();
  if (!action.fits(dependencies_.ownAgents)) return out;
  if (action.kind == K::connectChecked) return connectPlan();
  const auto hookAgent = action.hookAgent();
  const OwnAgents::Row* own =
      action.agent && !hookAgent ? OwnAgents::find(*action.agent, dependencies_.ownAgents) : nullptr;
  std::optional<PlanRow> row;
  if (own) {
    row = ownPlan(action.kind, *own);
  } else {
    const auto& rows = planRows();
    const auto found = std::ranges::find(rows, action.kind, [](const PlanRow& row) { return row.head.kind; });
    if (found != rows.end()) row = *found;
  }
  if (!row) return out;

  // The names in plans are fixed, never the brand style's.
  const std::string_view name = own ? own->name : hookAgent ? HookAgents::name(*hookAgent) : std::string_view();
  const SetupPaths& paths = dependencies_.paths;
  const std::optional<fs::path> file = own         ? std::optional(own->file(paths))
                                       : hookAgent ? std::optional(HookAgents::file(*hookAgent, paths))
                                                   : std::nullopt;
  const Shown shown(paths, name, file, hookAgent, legacyLabels_, *dependencies_.runner);
  out.title = row->head.title(name);
  for (const Part part : row->lines) part(shown, out.lines);
  out.confirm = (*row->head.confirm)();
  return out;
}

}  // namespace velmo
