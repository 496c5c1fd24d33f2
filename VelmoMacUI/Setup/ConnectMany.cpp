// Connect-many: the candidates and their ticks, the one plan over the ticked agents, the run
// that connects them and the report it leaves.

#include "VelmoMacUI/MenuBar/MacL10nAgents.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/MenuBar/MacL10nConnect.h"
#include "VelmoMacUI/Setup/AgentTexts.h"
#include "VelmoMacUI/Setup/HookAgent.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <algorithm>

namespace velmo {
namespace {

// ~/.velmo/backup/, as the user reads it.
std::string backupFolderText(const SetupPaths& paths) { return paths.tilde(paths.backupDir()) + "/"; }

// What connect-many says of an agent, from its row; a hook agent's file of ours is added whole,
// a settings file of the agent's is changed.
struct ConnectTexts {
  // Both members have the same type but take different arguments: this one is called with the path
  // the user reads, the other with the agent's name, so swapping them would compile and give a
  // wrong sentence.
  AgentText change;
  AgentText what;
};
// Tries the hook agents' table first, then the own agents' rows, so an agent known to both gets
// the hook agents' texts.
ConnectTexts connectTexts(std::string_view agent, std::span<const OwnAgents::Row> ownAgents) {
  using AgentTexts::named;
  if (const auto hookAgent = fromRawValue<HookAgent>(agent)) {
    return {
        HookAgents::mergesEntries(*hookAgent) ? named<MacL10n::connectChangesFile> : named<MacL10n::connectAddsFile>,
        HookAgents::row(*hookAgent).what};
  }
  if (const auto* own = OwnAgents::find(agent, ownAgents)) return {own->change, own->what};
  // An agent in neither table still gets a plan: its file is said to be changed, and its calls to
  // ask first.
  return {named<MacL10n::connectChangesFile>, named<MacL10n::connectWhatAskFirst>};
}

}  // namespace

// Built afresh from the settings rows on each call, in their order, so an agent connected
// meanwhile drops out by itself. A row without a connect action is left out even when its status
// is notConnected.
std::vector<SettingsAgent> SetupModel::connectCandidates() const {
  std::vector<SettingsAgent> out;
  for (auto& row : settingsAgents()) {
    if (row.status == SettingsAgent::Status::notConnected && row.connect) out.push_back(std::move(row));
  }
  return out;
}

// The set holds the unticked agents, so ticking erases and unticking inserts, and an agent the
// user has not touched has no entry in it. Repeating a call leaves the set as it is but still
// notifies.
void SetupModel::setChecked(std::string_view agent, bool checked) {
  if (checked) {
    connectUnchecked_.erase(std::string(agent));
  } else {
    connectUnchecked_.insert(std::string(agent));
  }
  // Changed in place, like the hook agents' entries: observers hear of it either way.
  notify(Field::connectUnchecked);
}

// An empty set ticks every candidate, also one that turns up later.
void SetupModel::checkAllCandidates() { assign(Field::connectUnchecked, connectUnchecked_, std::set<std::string>()); }

// Filters the current candidates, so an unticked name that is no longer a candidate has no effect
// here.
std::vector<SettingsAgent> SetupModel::checkedConnects() const {
  std::vector<SettingsAgent> out = connectCandidates();
  std::erase_if(out, [this](const SettingsAgent& row) { return !isChecked(row.agent); });
  return out;
}

// With nothing ticked no confirmation opens, as its plan would list no agent.
void SetupModel::askConnectChecked() {
  if (!checkedConnects().empty()) ask(Action::of(Action::Kind::connectChecked));
}

std::string SetupModel::connectButtonTitle() const {
  const auto checked = checkedConnects();
  // Only a single ticked agent is named on the button; otherwise the count is shown, so three
  // ticked agents pass 3 and none passes 0.
  if (checked.size() == 1) return MacL10n::connectOneButton(checked.front().name());
  return MacL10n::connectManyButton(static_cast<std::int64_t>(checked.size()));
}

// Gives nothing for a row without a connect action, which the details below dereference.
std::optional<PlanAgent> SetupModel::planAgent(const SettingsAgent& row) const {
  if (!row.connect) return std::nullopt;
  const std::string name = row.name();
  PlanAgent out{.agent = row.agent, .name = name, .file = row.displayPath, .change = {}, .what = {}};
  const ConnectTexts texts = connectTexts(row.agent, dependencies_.ownAgents);
  out.change = texts.change(row.displayPath);
  out.what = texts.what(name);
  // Says only that a step by hand will follow; the step's own text comes with the report after the
  // run.
  if (ConnectReport::step(row.agent, dependencies_.ownAgents)) out.after = MacL10n::connectHintStep();
  // The details are the lines of the plan for connecting this agent alone, so both ways of
  // connecting describe the change alike.
  out.details = plan(*row.connect).lines;
  return out;
}

SetupModel::Plan SetupModel::connectPlan() const {
  // The ticked rows are read once, so the title's count and the agents listed below come from the
  // same list.
  const auto checked = checkedConnects();
  Plan out{.title = checked.size() == 1 ? MacL10n::connectTitle(checked.front().name())
                                        : MacL10n::connectManyTitle(static_cast<std::int64_t>(checked.size())),
           .lines = {MacL10n::connectLineFallback(), MacL10n::connectLineKept(backupFolderText(dependencies_.paths)),
                     MacL10n::connectLineUndo()},
           .confirm = MacL10n::connect(),
           .destructive = false};
  for (const auto& row : checked) {
    if (auto agent = planAgent(row)) out.agents.push_back(std::move(*agent));
  }
  return out;
}

// Flips the tick of the agent's step, so a second call takes it back. Without a report, or without
// a step for that agent, nothing changes and assign is not reached.
void SetupModel::toggleStepDone(std::string_view agent) {
  if (!connectReport_) return;
  // A copy is edited and assigned whole, so the change goes through assign like the model's other
  // fields.
  ConnectReport report = *connectReport_;
  const auto step = std::find_if(report.steps.begin(), report.steps.end(),
                                 [agent](const ManualStep& candidate) { return candidate.agent == agent; });
  if (step == report.steps.end()) return;
  step->done = !step->done;
  assign(Field::connectReport, connectReport_, std::optional(std::move(report)));
}

void SetupModel::dismissConnectReport() {
  assign(Field::connectReport, connectReport_, std::optional<ConnectReport>());
}

// Collects the targets first, then runs them as one operation. The work sees only its captured
// targets and the dependencies it is given; the model is touched again only in the Finish it
// returns, which records the outcome.
void SetupModel::connectChecked(Completion done) {
  std::vector<ConnectTarget> targets;
  for (const auto& row : checkedConnects()) {
    if (row.connect) targets.push_back({row.agent, *row.connect});
  }
  // Closes the confirmation before the check for targets, so it goes away even when nothing is
  // left to connect.
  assign(Field::confirming, confirming_, std::optional<Action>());
  if (targets.empty()) {
    // This path does not reach operate, so the completion has to be called here; it may be empty.
    if (done) done();
    return;
  }
  operate(
      [targets = std::move(targets)](const SetupDependencies& dependencies) -> Finish {
        // Gets one entry per target in the order tried: when the second of three throws, the list
        // still has three entries and only the second carries a failure text.
        std::vector<ConnectReport::Entry> entries;
        for (const auto& target : targets) {
          // A failure stops only its own agent; the actions' messages are not shown here.
          try {
            apply(target.action, dependencies);
            entries.push_back({target.agent, std::nullopt});
          } catch (...) {
            entries.push_back(
                {target.agent, failureText(std::current_exception(), dependencies.paths, dependencies.log)});
          }
        }
        return [entries = std::move(entries)](SetupModel& model) { model.finishConnect(entries); };
      },
      std::move(done));
}

// Stores the report, then picks one notice. A single failure among several agents is enough for
// the error, and the backup notice is then left out.
void SetupModel::finishConnect(const std::vector<ConnectReport::Entry>& entries) {
  const ConnectReport report(entries, dependencies_.ownAgents);
  const bool anyFailed = !report.failed().empty();
  assign(Field::connectReport, connectReport_, std::optional(report));
  const SetupPaths& paths = dependencies_.paths;
  // The backup notice depends on the folder being there, not on this run having written to it, so
  // a folder from an earlier run counts too.
  if (anyFailed) {
    assign(Field::error, error_, std::optional(MacL10n::connectSomeFailed()));
  } else if (pathExists(paths.backupDir())) {
    assign(Field::message, message_, std::optional(MacL10n::connectBackups(backupFolderText(paths))));
  }
  finished();
}

}  // namespace velmo
