/*
 * Keeps the main thread's picture of agent setup and runs the long work elsewhere. A refresh reads
 * a Snapshot on the work executor from copied dependencies, posts it to the main executor and
 * moves it into the model field by field, which tells the observers. A confirmed action takes the
 * same route through inBackground and ends in finished, which clears busy and refreshes. The
 * direct setters write their file on the spot and then load it back. Posted results test alive
 * before they touch the model, since it may have been destroyed meanwhile.
 */
#include "VelmoMacUI/Setup/SetupModel.h"

#include "VelmoCore/Start/StartSuggestions.h"
#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/MenuBar/MacL10nSetup.h"
#include "VelmoMacUI/MenuBar/MacL10nStart.h"
#include "VelmoMacUI/Setup/AgentStatus.h"
#include "VelmoMacUI/Setup/HermesConnector.h"
#include "VelmoMacUI/Setup/LegacyInstall.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationFile.h"
#include "VelmoShared/Start/StartFolders.h"

#include <algorithm>
#include <thread>

namespace velmo {
namespace fs = std::filesystem;

namespace {

// Shared by the refresh and recomputeSuggestions, so both cut the list at the same length.
constexpr std::size_t suggestionLimit = 5;

// The file's text when it reads whole as UTF-8; none otherwise, which every test takes as no.
AgentStatus::FileText textOf(const std::optional<std::string>& text) {
  return text ? AgentStatus::FileText(*text) : std::nullopt;
}

}  // namespace

SetupModel::Executors SetupModel::Executors::inlined() {
  // The task is over before the call returns, so a refresh() on an idle model has shown its
  // snapshot and called `done` when it comes back.
  const auto now = [](Task task) { task(); };
  return {now, now};
}

SetupModel::Executors SetupModel::Executors::detached(Executor main) {
  // Nobody joins the thread, so a task can outlive the model and has to carry copies of what it
  // uses. As with any std::thread, an exception that leaves the task ends the program.
  return {[](Task task) { std::thread(std::move(task)).detach(); }, std::move(main)};
}

SetupModel::SetupModel(SetupDependencies dependencies, Executors executors)
    : dependencies_(std::move(dependencies)), executors_(std::move(executors)) {
  // Gives each row an entry before the first refresh; everything but installed keeps AgentState's
  // defaults.
  for (const auto& row : dependencies_.ownAgents) agents_[std::string(row.agent)].installed = row.installedAtFirst;
}

std::size_t SetupModel::observe(Field field, std::function<void()> onChange) {
  return observers_.observe(field, std::move(onChange));
}

void SetupModel::stopObserving(std::size_t id) { observers_.stopObserving(id); }

void SetupModel::notify(Field field) { observers_.notify(field); }

AgentState SetupModel::agent(std::string_view agent) const {
  const auto found = agents_.find(agent);
  return found == agents_.end() ? AgentState{} : found->second;
}

AgentLink SetupModel::link(HookAgent agent) const {
  const auto found = hookLinks_.find(agent);
  // Before the first refresh the map is empty, so every hook agent reads as not connected.
  return found == hookLinks_.end() ? AgentLink::notConnected : found->second;
}

bool SetupModel::shows(HookAgent agent) const {
  // An agent whose file is unreadable shows as well, since that link is not notConnected either.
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
  std::vector<const OwnAgents::Row*> offered;
  for (const auto& row : dependencies_.ownAgents) {
    if (row.offerOrder) offered.push_back(&row);
  }
  // Rows without an offer were left out above, which makes the dereference valid. Equal orders
  // keep the order of the rows: offers of 2, none and 1 are tried as 1, then 2.
  std::ranges::stable_sort(offered, {}, [](const OwnAgents::Row* row) { return *row->offerOrder; });
  for (const OwnAgents::Row* row : offered) {
    const AgentState state = agent(row->agent);
    if (state.installed && state.link == AgentLink::notConnected) {
      return PanelRepair::Connect{Action::with(Action::Kind::connectAgent, row->agent), std::string(row->agent)};
    }
  }
  for (const HookAgent agent : HookAgents::allCases) {
    if (hookInstalled_.contains(agent) && link(agent) == AgentLink::notConnected) {
      return PanelRepair::Connect{Action::with(Action::Kind::connectAgent, agent), std::string(rawValue(agent))};
    }
  }
  return std::nullopt;
}

// The agents with rows come first, by repairOrder with ties in row order, then the hook agents in
// the order of allCases. The model stores only link states, so each file's path is worked out here
// from the paths.
std::vector<PanelRepair::Unreadable> SetupModel::unreadableFiles() const {
  const SetupPaths& paths = dependencies_.paths;
  std::vector<const OwnAgents::Row*> rows;
  for (const auto& row : dependencies_.ownAgents) rows.push_back(&row);
  std::ranges::stable_sort(rows, {}, &OwnAgents::Row::repairOrder);
  std::vector<PanelRepair::Unreadable> out;
  for (const OwnAgents::Row* row : rows) {
    if (agent(row->agent).link == AgentLink::unreadable) out.push_back({std::string(row->agent), row->file(paths)});
  }
  for (const HookAgent agent : HookAgents::allCases) {
    const auto found = hookLinks_.find(agent);
    if (found != hookLinks_.end() && found->second == AgentLink::unreadable) {
      out.push_back({std::string(rawValue(agent)), HookAgents::file(agent, paths)});
    }
  }
  return out;
}

// It has no member for confirming, busy or the notes, which is how a refresh leaves them alone.
struct SetupModel::Snapshot {
  ServiceStatus hubStatus = ServiceStatus::notRegistered;
  ServiceStatus appStatus = ServiceStatus::notRegistered;
  std::vector<std::string> legacyLabels;
  SetupPhase phase = SetupPhase::needsSetup;
  AgentStates agents;
  std::map<HookAgent, AgentLink> hookLinks;
  std::set<HookAgent> hookInstalled;
  std::set<HookAgent> hookNeedsUpdate;
  MessagingSettings messaging;
  RelaySettings relay = RelaySettings::always();
  ReadOnlyPassSettings readOnlyPass;
  StartSettings start;
  std::vector<std::string> startSuggestions;
  std::vector<std::string> comingSoon;
};

SetupModel::Snapshot SetupModel::read(const SetupDependencies& deps) {
  const SetupPaths& paths = deps.paths;
  Snapshot out;
  out.hubStatus = deps.services->status(AppService::hub);
  out.appStatus = deps.services->status(AppService::app);
  out.legacyLabels = LegacyInstall(paths, *deps.runner).loadedLabels();
  // Derived from the values just read, so the phase agrees with the statuses and labels of the
  // same snapshot.
  out.phase = SetupPhases::from(out.hubStatus, out.appStatus, !out.legacyLabels.empty());

  for (const auto& row : deps.ownAgents) out.agents[std::string(row.agent)] = OwnAgents::read(row, deps);

  for (const HookAgent agent : HookAgents::allCases) {
    const AgentLink link = HookAgents::link(agent, paths);
    out.hookLinks[agent] = link;
    // A link other than notConnected counts as installed without asking isPresent, so an agent
    // with an unreadable file is in the set too.
    if (link != AgentLink::notConnected || HookAgents::isPresent(agent, deps)) out.hookInstalled.insert(agent);
  }

  const auto text = [](const fs::path& file) { return AgentFile::readText(file); };
  for (const HookAgent agent : HookAgents::allCases) {
    // Only the agents whose entries carry a matcher of ours can have a stale one.
    const auto current = HookAgents::currentMatcher(agent);
    // The loop above has filled hookLinks for every agent, so at() finds each one; merging the
    // loops would have to keep the link written before this test.
    if (!current || out.hookLinks.at(agent) != AgentLink::connected) continue;
    if (AgentStatus::matcherIsOutdated(textOf(text(HookAgents::file(agent, paths))), rawValue(agent), *current)) {
      out.hookNeedsUpdate.insert(agent);
    }
  }

  const fs::path home = paths.velmoDir();
  out.messaging = MessagingSettings::load(home);
  out.relay = RelaySettings::load(home);
  out.readOnlyPass = ReadOnlyPassSettings::load(home);
  out.start = StartSettings::load(home);
  // Needs out.start loaded first, because its folders are an argument here.
  out.startSuggestions = StartSuggestions::recentFolders(home / ConversationFile::fileName, out.start.folders,
                                                         suggestionLimit, StartFolders::resolve);
  for (const auto& agent : comingSoonAgents()) {
    if (deps.locator.find(std::string(agent.tool))) out.comingSoon.emplace_back(agent.name);
  }
  return out;
}

// The fields change one after another with a notification after each, so an observer that runs
// right away can still see old values of the later ones. The phase therefore follows the statuses
// and labels it was derived from.
void SetupModel::show(Snapshot snapshot) {
  assign(Field::hubStatus, hubStatus_, snapshot.hubStatus);
  assign(Field::appStatus, appStatus_, snapshot.appStatus);
  assign(Field::legacyLabels, legacyLabels_, std::move(snapshot.legacyLabels));
  assign(Field::phase, phase_, snapshot.phase);

  assign(Field::agents, agents_, std::move(snapshot.agents));

  // Whole, and told on every refresh.
  hookLinks_ = std::move(snapshot.hookLinks);
  // Both are stored before either is announced, because shows() reads the two together and would
  // otherwise mix old and new.
  hookInstalled_ = std::move(snapshot.hookInstalled);
  notify(Field::hookLinks);
  notify(Field::hookInstalled);

  assign(Field::hookNeedsUpdate, hookNeedsUpdate_, std::move(snapshot.hookNeedsUpdate));

  assign(Field::messaging, messaging_, std::move(snapshot.messaging));
  assign(Field::relay, relay_, snapshot.relay);
  assign(Field::readOnlyPass, readOnlyPass_, std::move(snapshot.readOnlyPass));
  assign(Field::start, start_, std::move(snapshot.start));
  assign(Field::startSuggestions, startSuggestions_, std::move(snapshot.startSuggestions));
  assign(Field::comingSoon, comingSoon_, std::move(snapshot.comingSoon));
}

void SetupModel::refresh(Completion done) {
  // An idle model hands this to the read that starts now; a reading one keeps it for the read that
  // follows. If A asks first and B and C ask during its read, there are two reads in all: A is
  // called after the first, B and C after the second.
  if (done) afterReading_.push_back(std::move(done));
  if (reading_) {
    readAgain_ = true;
    return;
  }
  startReading();
}

void SetupModel::startReading() {
  reading_ = true;
  readAgain_ = false;
  // Takes the waiting completions along and leaves the list empty for those who ask during this
  // read. The work step uses only its captured copies, never `this`, which may be gone by then.
  executors_.work([this, dependencies = dependencies_, main = executors_.main, alive = std::weak_ptr<int>(alive_),
                   waiting = std::exchange(afterReading_, {})]() mutable {
    // Shared, so that copies of the posted task refer to one snapshot, which can still be moved
    // out of at the end.
    auto snapshot = std::make_shared<Snapshot>(read(dependencies));
    main([this, alive, snapshot, waiting = std::move(waiting)] {
      if (alive.expired()) return;
      // Cleared before show(), so an observer that calls refresh() starts the next read itself.
      // That start also resets readAgain_, and the test below then does not start another.
      reading_ = false;
      show(std::move(*snapshot));
      // What was asked meanwhile reads again, from after this read's start.
      if (readAgain_) startReading();
      // These asked before this read began, so they are called now even if a further read has just
      // started.
      for (const Completion& done : waiting) done();
    });
  });
}

void SetupModel::recomputeSuggestions() {
  assign(Field::startSuggestions, startSuggestions_,
         StartSuggestions::recentFolders(home() / ConversationFile::fileName, start_.folders, suggestionLimit,
                                         StartFolders::resolve));
}

void SetupModel::clearNotes() {
  assign(Field::error, error_, std::optional<std::string>());
  assign(Field::message, message_, std::optional<std::string>());
}

void SetupModel::fail(std::exception_ptr error) {
  assign(Field::error, error_,
         std::optional(MacL10n::setupFailed(failureText(error, dependencies_.paths, dependencies_.log))));
}

void SetupModel::ask(const Action& action) {
  // While busy the request is dropped and an action already waiting stays as it is; otherwise a
  // new request replaces the waiting one.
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
  // Taken before the waiting action is cleared, because connectChecked deals with confirming_
  // itself.
  if (confirming_->kind == Action::Kind::connectChecked) {
    connectChecked(std::move(done));
    return;
  }
  // Copied out because the next line empties the optional, while the background work still needs
  // the action.
  const Action action = *confirming_;
  assign(Field::confirming, confirming_, std::optional<Action>());
  assign(Field::busy, busy_, true);
  inBackground(
      [action](const SetupDependencies& dependencies) -> Finish {
        Outcome outcome;
        // Errors become text here on the work executor. An exception that escaped would skip the
        // finish, and with it the step that clears busy.
        try {
          outcome = apply(action, dependencies);
        } catch (...) {
          outcome = SetupFailure{failureText(std::current_exception(), dependencies.paths, dependencies.log)};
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
      // With the model gone, neither the finish nor `done` is called.
      if (alive.expired()) return;
      // Runs before `done`, which therefore sees the outcome in the model. The refresh that
      // finished() starts may still be reading at that point, so `done` does not promise a new
      // snapshot.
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
  // The work's finish has to call finished(). Without it busy stays set, and later requests and
  // setters return without doing anything.
  inBackground(std::move(work), std::move(done));
}

void SetupModel::finished() {
  // Cleared before the refresh, so the user can act again while the snapshot is still being read.
  assign(Field::busy, busy_, false);
  refresh();
}

void SetupModel::finishConfirm(const Outcome& outcome) {
  if (const auto* failure = std::get_if<SetupFailure>(&outcome)) {
    assign(Field::error, error_, std::optional(MacL10n::setupFailed(failure->text)));
  } else {
    // A success without a message stores none, which also removes an older message.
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
  // Only the choice of when changes; the away time is carried over from the current settings.
  writeNow([&] { RelaySettings(when, relay_.awayAfterSeconds()).save(home()); });
  // Loaded from the file instead of taken from the argument, so after a failed save the field
  // still follows what is on disk. The other direct setters do the same.
  assign(Field::relay, relay_, RelaySettings::load(home()));
}

void SetupModel::setReadOnlyPass(HookAgent agent, bool on) {
  if (busy_ || !hasReadOnlyPass(agent)) return;
  // Switching on writes nothing yet: the switch keeps its old value until the action is confirmed
  // and the following refresh loads the file.
  if (on) {
    ask(Action::with(Action::Kind::allowReadOnlyPass, agent));
    return;
  }
  writeNow([&] { writeReadOnlyPass(agent, false, dependencies_.paths); });
  assign(Field::readOnlyPass, readOnlyPass_, ReadOnlyPassSettings::load(home()));
}

void SetupModel::setMessages(std::string_view agent, bool allowed) {
  if (busy_) return;
  // Only the agents whose rows take messages have the switch.
  const Action action = Action::with(Action::Kind::allowMessages, agent);
  if (!action.fits(dependencies_.ownAgents)) return;
  if (allowed) {
    ask(action);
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
  // The folder list is written back unchanged, so switching off does not lose it.
  saveStart(StartSettings(false, start_.folders));
}

void SetupModel::removeStartFolder(std::string_view path) {
  if (busy_) return;
  saveStart(start_.removing(path));
}

void SetupModel::addStartFolder(std::string_view path) {
  if (busy_) return;
  const auto resolved = StartFolders::resolve(path);
  // Nothing is saved for a folder that does not resolve. The message is dropped by hand because
  // this path never reaches writeNow, which clears the notes.
  if (!resolved) {
    assign(Field::error, error_, std::optional(MacL10n::startFolderMissing()));
    assign(Field::message, message_, std::optional<std::string>());
    return;
  }
  // Saves the resolved form, not the path as it was given.
  saveStart(start_.adding(*resolved));
}

void SetupModel::saveStart(const StartSettings& settings) {
  writeNow([&] { settings.save(home()); });
  assign(Field::start, start_, StartSettings::load(home()));
  // Has to follow the assignment of start_, whose folders it passes on. This keeps the suggestions
  // in step with the list without a full refresh.
  recomputeSuggestions();
}

}  // namespace velmo
