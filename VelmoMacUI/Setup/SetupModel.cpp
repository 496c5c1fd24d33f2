#include "VelmoMacUI/Setup/SetupModel.h"

#include <algorithm>
#include <thread>

#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoShared/Start/StartFolders.h"
#include "VelmoCore/Start/StartSuggestions.h"
#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/MenuBar/MacL10nSetup.h"
#include "VelmoMacUI/MenuBar/MacL10nStart.h"
#include "VelmoMacUI/Setup/AgentFiles.h"
#include "VelmoMacUI/Setup/AgentStatus.h"
#include "VelmoMacUI/Setup/HermesConnector.h"
#include "VelmoMacUI/Setup/LegacyInstall.h"
#include "VelmoShared/Conversations/ConversationAgent.h"

namespace velmo {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t suggestionLimit = 5;

// The file's text when it reads whole as UTF-8; none otherwise, which every test takes as no.
AgentStatus::FileText textOf(const std::optional<std::string>& text) {
  return text ? AgentStatus::FileText(*text) : std::nullopt;
}

}  // namespace

SetupModel::Executors SetupModel::Executors::inlined() {
  const auto now = [](Task task) { task(); };
  return {now, now};
}

SetupModel::Executors SetupModel::Executors::detached(Executor main) {
  return {[](Task task) { std::thread(std::move(task)).detach(); }, std::move(main)};
}

SetupModel::SetupModel(SetupDependencies dependencies, Executors executors)
    : dependencies_(std::move(dependencies)), executors_(std::move(executors)) {}

std::size_t SetupModel::observe(Field field, std::function<void()> onChange) {
  return observers_.observe(field, std::move(onChange));
}

void SetupModel::stopObserving(std::size_t id) { observers_.stopObserving(id); }

void SetupModel::notify(Field field) { observers_.notify(field); }

AgentLink SetupModel::link(HookAgent agent) const {
  const auto found = hookLinks_.find(agent);
  return found == hookLinks_.end() ? AgentLink::notConnected : found->second;
}

bool SetupModel::shows(HookAgent agent) const {
  return hookInstalled_.contains(agent) || link(agent) != AgentLink::notConnected;
}

std::vector<HookAgent> SetupModel::shownHookAgents() const {
  std::vector<HookAgent> out;
  for (const HookAgent agent : HookAgents::allCases) {
    if (shows(agent)) out.push_back(agent);
  }
  return out;
}

std::span<const SetupModel::ComingSoonAgent> SetupModel::comingSoonAgents() { return {}; }

std::optional<PanelRepair::Connect> SetupModel::firstConnectable() const {
  using K = Action::Kind;
  struct Candidate {
    bool installed;
    AgentLink link;
    K connect;
    std::string_view agent;
  };
  const Candidate firstAgents[] = {
      {claudeInstalled_, claude_, K::connectClaude, ConversationAgent::claude},
      {codexInstalled_, codex_, K::connectCodex, ConversationAgent::codex},
      {cursorInstalled_, cursor_, K::connectCursor, ConversationAgent::cursor},
      {antigravityInstalled_, antigravity_, K::connectAntigravity, "antigravity"},
      {hermesInstalled_, hermes_, K::connectHermes, ConversationAgent::hermes},
  };
  for (const auto& candidate : firstAgents) {
    if (candidate.installed && candidate.link == AgentLink::notConnected) {
      return PanelRepair::Connect{Action::of(candidate.connect), std::string(candidate.agent)};
    }
  }
  for (const HookAgent agent : HookAgents::allCases) {
    if (hookInstalled_.contains(agent) && link(agent) == AgentLink::notConnected) {
      return PanelRepair::Connect{Action::with(K::connectAgent, agent), std::string(rawValue(agent))};
    }
  }
  return std::nullopt;
}

std::vector<PanelRepair::Unreadable> SetupModel::unreadableFiles() const {
  const SetupPaths& paths = dependencies_.paths;
  const std::pair<const char*, std::pair<AgentLink, fs::path>> firstAgents[] = {
      {"claude", {claude_, paths.claudeSettings()}}, {"hermes", {hermes_, paths.hermesConfig()}},
      {"codex", {codex_, paths.codexHooks()}},       {"gemini", {gemini_, paths.geminiSettings()}},
      {"cursor", {cursor_, paths.cursorHooks()}},    {"antigravity", {antigravity_, paths.antigravityHooks()}},
  };
  std::vector<PanelRepair::Unreadable> out;
  for (const auto& [agent, linkAndFile] : firstAgents) {
    if (linkAndFile.first == AgentLink::unreadable) out.push_back({agent, linkAndFile.second});
  }
  for (const HookAgent agent : HookAgents::allCases) {
    const auto found = hookLinks_.find(agent);
    if (found != hookLinks_.end() && found->second == AgentLink::unreadable) {
      out.push_back({std::string(rawValue(agent)), HookAgents::file(agent, paths)});
    }
  }
  return out;
}

void SetupModel::refresh() {
  const SetupDependencies& deps = dependencies_;
  const SetupPaths& paths = deps.paths;

  assign(Field::hubStatus, hubStatus_, deps.services->status(AppService::hub));
  assign(Field::appStatus, appStatus_, deps.services->status(AppService::app));
  assign(Field::legacyLabels, legacyLabels_, LegacyInstall(paths, *deps.runner).loadedLabels());
  assign(Field::phase, phase_, SetupPhases::from(hubStatus_, appStatus_, !legacyLabels_.empty()));

  const AgentLinks links = AgentFiles(paths.userHome(), paths.codexHome()).read();
  assign(Field::claude, claude_, links.claude);
  assign(Field::hermes, hermes_, links.hermes);
  assign(Field::codex, codex_, links.codex);
  assign(Field::gemini, gemini_, links.gemini);

  assign(Field::codexInstalled, codexInstalled_, deps.codexPresent());
  assign(Field::claudeInstalled, claudeInstalled_, deps.claudePresent() || claude_ != AgentLink::notConnected);
  assign(Field::geminiInstalled, geminiInstalled_, deps.geminiPresent() || gemini_ != AgentLink::notConnected);
  assign(Field::cursor, cursor_, links.cursor);
  assign(Field::cursorInstalled, cursorInstalled_, deps.cursorPresent() || cursor_ != AgentLink::notConnected);
  assign(Field::antigravity, antigravity_, links.antigravity);
  assign(Field::antigravityInstalled, antigravityInstalled_,
         deps.antigravityPresent() || antigravity_ != AgentLink::notConnected);
  const HermesConnector hermes = deps.hermesConnector();
  assign(Field::hermesInstalled, hermesInstalled_, hermes.isInstalled());

  // Entry by entry, so these two tell their observers on every refresh.
  for (const HookAgent agent : HookAgents::allCases) {
    const auto found = links.others.find(rawValue(agent));
    const AgentLink link = found == links.others.end() ? AgentLink::notConnected : found->second;
    hookLinks_[agent] = link;
    if (link != AgentLink::notConnected || HookAgents::isPresent(agent, deps)) {
      hookInstalled_.insert(agent);
    } else {
      hookInstalled_.erase(agent);
    }
  }
  notify(Field::hookLinks);
  notify(Field::hookInstalled);

  const auto text = [](const fs::path& file) { return AgentFile::readText(file); };
  const bool claudeListens = claude_ == AgentLink::connected &&
                             AgentStatus::claudeListenerTimeout(textOf(text(paths.claudeSettings()))).has_value();
  assign(Field::claudeNeedsUpdate, claudeNeedsUpdate_, claude_ == AgentLink::connected && !claudeListens);
  assign(Field::hermesNeedsUpdate, hermesNeedsUpdate_,
         hermes_ == AgentLink::connected && hermesInstalled_ && !hermes.pluginIsCurrent());
  assign(Field::codexNeedsUpdate, codexNeedsUpdate_,
         codex_ == AgentLink::connected && !AgentStatus::hasListener(textOf(text(paths.codexHooks())), "codex"));
  assign(Field::cursorNeedsUpdate, cursorNeedsUpdate_,
         cursor_ == AgentLink::connected && !AgentStatus::hasListener(textOf(text(paths.cursorHooks())), "cursor"));
  assign(Field::antigravityNeedsUpdate, antigravityNeedsUpdate_,
         antigravity_ == AgentLink::connected &&
             AgentStatus::matcherIsOutdated(textOf(text(paths.antigravityHooks())), "antigravity",
                                            AntigravityHooks::matcher()));
  std::set<HookAgent> stale;
  for (const HookAgent agent : HookAgents::allCases) {
    // Only the agents whose entries carry a matcher of ours can have a stale one.
    const auto current = HookAgents::currentMatcher(agent);
    if (!current || link(agent) != AgentLink::connected) continue;
    if (AgentStatus::matcherIsOutdated(textOf(text(HookAgents::file(agent, paths))), rawValue(agent), *current)) {
      stale.insert(agent);
    }
  }
  assign(Field::hookNeedsUpdate, hookNeedsUpdate_, std::move(stale));

  assign(Field::messaging, messaging_, MessagingSettings::load(home()));
  assign(Field::relay, relay_, RelaySettings::load(home()));
  assign(Field::readOnlyPass, readOnlyPass_, ReadOnlyPassSettings::load(home()));
  assign(Field::start, start_, StartSettings::load(home()));
  recomputeSuggestions();

  std::vector<std::string> comingSoon;
  for (const auto& agent : comingSoonAgents()) {
    if (deps.locator.find(std::string(agent.tool))) comingSoon.emplace_back(agent.name);
  }
  assign(Field::comingSoon, comingSoon_, std::move(comingSoon));
}

void SetupModel::recomputeSuggestions() {
  assign(Field::startSuggestions, startSuggestions_,
         StartSuggestions::recentFolders(home() / ConversationStore::fileName, start_.folders, suggestionLimit,
                                         StartFolders::resolve));
}

void SetupModel::clearNotes() {
  assign(Field::error, error_, std::optional<std::string>());
  assign(Field::message, message_, std::optional<std::string>());
}

void SetupModel::fail(std::exception_ptr error) {
  assign(Field::error, error_, std::optional(MacL10n::setupFailed(failureText(error, dependencies_.paths))));
}

void SetupModel::ask(const Action& action) {
  if (busy_) return;
  clearNotes();
  assign(Field::confirming, confirming_, std::optional(action));
}

void SetupModel::cancel() { assign(Field::confirming, confirming_, std::optional<Action>()); }

void SetupModel::confirm(Completion done) {
  if (!confirming_ || busy_) {
    if (done) done();
    return;
  }
  if (confirming_->kind == Action::Kind::connectChecked) {
    connectChecked(std::move(done));
    return;
  }
  const Action action = *confirming_;
  assign(Field::confirming, confirming_, std::optional<Action>());
  assign(Field::busy, busy_, true);
  inBackground(
      [action](const SetupDependencies& dependencies) -> Finish {
        Outcome outcome;
        try {
          outcome = apply(action, dependencies);
        } catch (...) {
          outcome = SetupFailure{failureText(std::current_exception(), dependencies.paths)};
        }
        return [outcome = std::move(outcome)](SetupModel& model) { model.finishConfirm(outcome); };
      },
      std::move(done));
}

void SetupModel::inBackground(Work work, Completion done) {
  executors_.work([this, work = std::move(work), dependencies = dependencies_, main = executors_.main,
                   alive = std::weak_ptr<int>(alive_), done = std::move(done)]() mutable {
    Finish finish = work(dependencies);
    main([this, alive, finish = std::move(finish), done = std::move(done)] {
      if (alive.expired()) return;
      finish(*this);
      if (done) done();
    });
  });
}

void SetupModel::operate(Work work, Completion done) {
  if (busy_) {
    if (done) done();
    return;
  }
  assign(Field::busy, busy_, true);
  clearNotes();
  inBackground(std::move(work), std::move(done));
}

void SetupModel::finished() {
  assign(Field::busy, busy_, false);
  refresh();
}

void SetupModel::finishConfirm(const Outcome& outcome) {
  if (const auto* failure = std::get_if<SetupFailure>(&outcome)) {
    assign(Field::error, error_, std::optional(MacL10n::setupFailed(failure->text)));
  } else {
    assign(Field::message, message_, std::get<std::optional<std::string>>(outcome));
  }
  finished();
}

void SetupModel::openLoginItems() const { dependencies_.services->openLoginItemsSettings(); }

void SetupModel::writeNow(const std::function<void()>& write) {
  clearNotes();
  try {
    write();
  } catch (...) {
    fail(std::current_exception());
  }
}

void SetupModel::setRelay(RelaySettings::When when) {
  if (busy_) return;
  writeNow([&] { RelaySettings(when, relay_.awayAfterSeconds()).save(home()); });
  assign(Field::relay, relay_, RelaySettings::load(home()));
}

void SetupModel::setReadOnlyPass(HookAgent agent, bool on) {
  if (busy_ || !hasReadOnlyPass(agent)) return;
  if (on) {
    ask(Action::with(Action::Kind::allowReadOnlyPass, agent));
    return;
  }
  writeNow([&] { writeReadOnlyPass(agent, false, dependencies_.paths); });
  assign(Field::readOnlyPass, readOnlyPass_, ReadOnlyPassSettings::load(home()));
}

void SetupModel::setMessages(std::string_view agent, bool allowed) {
  if (busy_) return;
  const auto action = Action::allowMessages(agent);
  if (!action) return;
  if (allowed) {
    ask(*action);
    return;
  }
  writeNow([&] { writeMessages(agent, false, dependencies_.paths); });
  assign(Field::messaging, messaging_, MessagingSettings::load(home()));
}

void SetupModel::setStartAllowed(bool allowed) {
  if (busy_) return;
  if (allowed) {
    ask(Action::of(Action::Kind::allowStart));
    return;
  }
  saveStart(StartSettings(false, start_.folders));
}

void SetupModel::removeStartFolder(std::string_view path) {
  if (busy_) return;
  saveStart(start_.removing(path));
}

void SetupModel::addStartFolder(std::string_view path) {
  if (busy_) return;
  const auto resolved = StartFolders::resolve(path);
  if (!resolved) {
    assign(Field::error, error_, std::optional(MacL10n::startFolderMissing()));
    assign(Field::message, message_, std::optional<std::string>());
    return;
  }
  saveStart(start_.adding(*resolved));
}

void SetupModel::saveStart(const StartSettings& settings) {
  writeNow([&] { settings.save(home()); });
  assign(Field::start, start_, StartSettings::load(home()));
  recomputeSuggestions();
}

}  // namespace velmo
