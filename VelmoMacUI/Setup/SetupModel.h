#pragma once
// The one model behind everything the app shows and does about agent setup: a snapshot of the
// world (login services, an older install, each agent's installation and files, the settings
// files of ~/.velmo) that refresh() reads again, and the confirmation step every change goes
// through: ask() names an action, confirm() runs it in the background and refreshes.
// Settings that only restrict are written at once.
//
// Bound to the main thread: every member is called there. Work runs on the `work` executor
// with a copy of the dependencies and never touches the model; its result comes back through
// the `main` executor. So does the snapshot's reading: the login services ask systemctl, which
// a slow user bus can hold for a minute. Observers are told per field; a write of an equal
// value tells nobody.

#include "VelmoMacUI/MenuBar/AgentLink.h"
#include "VelmoMacUI/Setup/ConnectReport.h"
#include "VelmoMacUI/Setup/FieldObservers.h"
#include "VelmoMacUI/Setup/HookAgent.h"
#include "VelmoMacUI/Setup/PanelRepair.h"
#include "VelmoMacUI/Setup/SettingsAgent.h"
#include "VelmoMacUI/Setup/SetupAction.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoMacUI/Setup/SetupPhase.h"
#include "VelmoCore/Adapters/ReadOnlyPassSettings.h"
#include "VelmoShared/Conversations/MessagingSettings.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Start/StartSettings.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

class SetupModel {
 public:
  using Action = SetupAction;
  using Plan = SetupPlan;
  using Task = std::function<void()>;
  using Executor = std::function<void(Task)>;
  using Completion = std::function<void()>;
  using AgentStates = std::map<std::string, AgentState, std::less<>>;

  // Where background work runs and how its result gets back to the main thread.
  struct Executors {
    Executor work;
    Executor main;
    // Both run the task at once, on the caller's thread.
    static Executors inlined();
    // Work on a thread of its own, detached; its result through `main`, which the app's
    // main loop runs.
    static Executors detached(Executor main);
  };

  // What a preview model shows; every field starts at the model's initial value.
  struct Fixture {
    SetupPhase phase = SetupPhase::needsSetup;
    ServiceStatus hub = ServiceStatus::notRegistered;
    ServiceStatus app = ServiceStatus::notRegistered;
    // By agent id, in place of the state the agent starts with.
    std::map<std::string, AgentState> agents{};
    std::vector<std::string> comingSoon{};
    std::optional<SetupAction> confirming{};
    std::vector<std::string> legacyLabels{};
    std::filesystem::path userHome = "/home/preview";
    std::map<std::string, bool> messagesAllowed{};
    RelaySettings relay = RelaySettings::always();
    StartSettings start{};
    std::vector<std::string> startSuggestions{};
    std::map<HookAgent, AgentLink> hookLinks{};
    std::set<HookAgent> hookInstalled{};
    ReadOnlyPassSettings readOnlyPass{};
    std::set<std::string> connectUnchecked{};
    std::optional<ConnectReport> connectReport{};
    // A preview of work in progress and of its outcome; nothing runs while busy.
    bool busy = false;
    std::optional<std::string> error{};
    std::optional<std::string> message{};
  };

  // The failure half of a confirmed action's result.
  struct SetupFailure {
    std::string text;
    bool operator==(const SetupFailure&) const = default;
  };

  // One ticked row of connect-many and the action that connects it.
  struct ConnectTarget {
    std::string agent;
    Action action;
    bool operator==(const ConnectTarget&) const = default;
  };

  // Every stored field, in declaration order.
  enum class Field {
    phase,
    hubStatus,
    appStatus,
    legacyLabels,
    agents,
    comingSoon,
    hookLinks,
    hookInstalled,
    hookNeedsUpdate,
    messaging,
    readOnlyPass,
    relay,
    start,
    startSuggestions,
    confirming,
    busy,
    error,
    message,
    connectUnchecked,
    connectReport,
  };

  struct ComingSoonAgent {
    std::string_view tool;
    std::string_view name;
  };

  SetupModel(SetupDependencies dependencies, Executors executors);
  SetupModel(const SetupModel&) = delete;

  // The app's one model: over the live dependencies of the installed app that runs this
  // program and of this process's environment, saying what failed unexpectedly to `log`.
  static std::unique_ptr<SetupModel> live(Executors executors, SetupDependencies::Log log = {});
  // A model for previews over the home folder of `fixture`, which touches nothing: no login
  // service registered, every command "failing", no tool found, no app's velmo, the app
  // in "/usr".
  static std::unique_ptr<SetupModel> fixture(const Fixture& fixture);
  SetupModel& operator=(const SetupModel&) = delete;

  // Called after each change of the field; returns the id that stops it.
  std::size_t observe(Field field, std::function<void()> onChange);
  void stopObserving(std::size_t id);

  SetupPhase phase() const { return phase_; }
  ServiceStatus hubStatus() const { return hubStatus_; }
  ServiceStatus appStatus() const { return appStatus_; }
  const std::vector<std::string>& legacyLabels() const { return legacyLabels_; }
  // The agents with installers of their own, by id: each row's, and no other.
  const AgentStates& agents() const { return agents_; }
  const std::vector<std::string>& comingSoon() const { return comingSoon_; }
  const std::map<HookAgent, AgentLink>& hookLinks() const { return hookLinks_; }
  const std::set<HookAgent>& hookInstalled() const { return hookInstalled_; }
  const std::set<HookAgent>& hookNeedsUpdate() const { return hookNeedsUpdate_; }
  const MessagingSettings& messaging() const { return messaging_; }
  const ReadOnlyPassSettings& readOnlyPass() const { return readOnlyPass_; }
  const RelaySettings& relay() const { return relay_; }
  const StartSettings& start() const { return start_; }
  const std::vector<std::string>& startSuggestions() const { return startSuggestions_; }
  const std::optional<Action>& confirming() const { return confirming_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& message() const { return message_; }
  const std::set<std::string>& connectUnchecked() const { return connectUnchecked_; }
  const std::optional<ConnectReport>& connectReport() const { return connectReport_; }
  const SetupDependencies& dependencies() const { return dependencies_; }

  // The state of an agent with an installer of its own; neither linked nor installed for any
  // other id.
  AgentState agent(std::string_view agent) const;
  AgentLink link(HookAgent agent) const;
  bool needsUpdate(HookAgent agent) const { return hookNeedsUpdate_.contains(agent); }
  static bool hasReadOnlyPass(HookAgent agent) { return HookAgents::supportsReadOnlyPass(agent); }
  bool readOnlyPassOn(HookAgent agent) const { return readOnlyPass_.isOn(rawValue(agent)); }
  bool messagesAllowed(std::string_view agent) const { return messaging_.isAllowed(agent); }
  // The first agent installed and not connected, with its connect action: in the order of the
  // rows' offers, then the hook agents; never an agent whose row makes no offer, never one whose
  // file is unreadable.
  std::optional<PanelRepair::Connect> firstConnectable() const;
  std::vector<PanelRepair::Unreadable> unreadableFiles() const;

  bool shows(HookAgent agent) const;
  std::vector<HookAgent> shownHookAgents() const;
  static std::span<const ComingSoonAgent> comingSoonAgents();

  // Reads the snapshot again on the work executor and shows it on the main one, then calls
  // `done`; never fails. A refresh asked for while one reads runs once more after it, for
  // every one asked meanwhile. Leaves confirming, busy, error, message, connectUnchecked and
  // connectReport alone.
  void refresh(Completion done = {});

  // What the confirmation of the action shows: its title, its lines, its button and whether
  // it removes something; from the paths and the fields as they are now. Reads no file.
  Plan plan(const Action& action) const;
  // The plan of connect-many over the ticked agents; plan() of connectChecked is this.
  Plan connectPlan() const;

  void ask(const Action& action);
  void cancel();
  // Runs the waiting action in the background, then refreshes; `done` is called on the main
  // executor once the result is in (at once when nothing runs).
  void confirm(Completion done = {});
  void openLoginItems() const;

  void setRelay(RelaySettings::When when);
  void setReadOnlyPass(HookAgent agent, bool on);
  void setMessages(std::string_view agent, bool allowed);
  void setStartAllowed(bool allowed);
  void addStartFolder(std::string_view path);
  void removeStartFolder(std::string_view path);
  void saveStart(const StartSettings& settings);

  // The agents' rows of Settings > Agents, in the order shown; an agent that its row lists only
  // once found, while it is neither installed nor linked, left out.
  std::vector<SettingsAgent> settingsAgents() const;

  // Connect-many: every row installed and not connected is a candidate, ticked until the user
  // unticks it; an unticked agent stays unticked while the model lives.
  std::vector<SettingsAgent> connectCandidates() const;
  bool isChecked(std::string_view agent) const { return !connectUnchecked_.contains(std::string(agent)); }
  void setChecked(std::string_view agent, bool checked);
  void checkAllCandidates();
  std::vector<SettingsAgent> checkedConnects() const;
  // Asks for connectChecked when anything is ticked.
  void askConnectChecked();
  std::string connectButtonTitle() const;
  // The row of the agent in connect-many's plan; none for a row that cannot be connected.
  std::optional<PlanAgent> planAgent(const SettingsAgent& row) const;
  // Flips the first step of the agent in the report.
  void toggleStepDone(std::string_view agent);
  void dismissConnectReport();

  // Connects every ticked agent in the background, one after the other, whatever fails, then
  // reports each; `confirm` of connectChecked runs it. Without a ticked agent it only clears
  // the waiting action.
  void connectChecked(Completion done = {});

  // The setup card's start (start() is the remote-start settings): links velmo and registers
  // the hub and the app in the background. A failed link does not stop the registrations;
  // the first failure is shown.
  void startSetup(Completion done = {});
  // Restarts the hub when it is enabled, opens the approval page when it waits for one,
  // registers it otherwise.
  void restartHub(Completion done = {});
  // The launch-time repairs, after a refresh: once the hub and the app are enabled, a stale
  // ~/.velmo/bin/velmo is linked again and Claude Code's listener upgraded. Leaves busy alone
  // and clears no note first.
  void refreshCLILinkIfReady(Completion done = {});
  // Writes Claude Code's entries again when its listener gives up before a day has passed.
  void upgradeClaudeListener();

  // The hub's restart, run through the runner.
  static std::filesystem::path restartProgram();
  static std::vector<std::string> restartArguments();

  // The work of one confirmed action: its installer, connector or settings write, off the main
  // thread. Returns the card's message; throws the first step's error.
  static std::optional<std::string> apply(const Action& action, const SetupDependencies& dependencies);
  // The one line the user sees for an error; of an unexpected one, what failed goes to `log`.
  static std::string failureText(std::exception_ptr error, const SetupPaths& paths,
                                 const SetupDependencies::Log& log = {});
  // The agent's switch in readonly-pass.json and messaging.json of ~/.velmo; throw what the
  // save throws.
  static void writeReadOnlyPass(HookAgent agent, bool on, const SetupPaths& paths);
  static void writeMessages(std::string_view agent, bool allowed, const SetupPaths& paths);

 private:
  using Outcome = std::variant<std::optional<std::string>, SetupFailure>;
  // Everything refresh() reads, read off the main thread from a copy of the dependencies.
  struct Snapshot;
  static Snapshot read(const SetupDependencies& dependencies);
  void show(Snapshot snapshot);
  void startReading();

  template <typename T>
  void assign(Field field, T& stored, T value);
  void notify(Field field);
  void clearNotes();
  void fail(std::exception_ptr error);
  // Clears the notes, then runs the write; what it throws becomes the error.
  void writeNow(const std::function<void()>& write);
  void finishConfirm(const Outcome& outcome);
  void finishConnect(const std::vector<ConnectReport::Entry>& entries);
  // Background work gets a copy of the dependencies and hands back what the model then does
  // with its result on the main executor; never throws.
  using Finish = std::function<void(SetupModel&)>;
  using Work = std::function<Finish(const SetupDependencies&)>;
  // Runs the work, then its finish and `done`, unless the model is gone by then.
  void inBackground(Work work, Completion done);
  // Unless busy: busy, the notes cleared, and the work started until its finish calls
  // finished(); while busy only `done`.
  void operate(Work work, Completion done);
  // Not busy any more, and the snapshot read again.
  void finished();
  std::filesystem::path home() const { return dependencies_.paths.velmoDir(); }
  void recomputeSuggestions();

  SetupPhase phase_ = SetupPhase::needsSetup;
  ServiceStatus hubStatus_ = ServiceStatus::notRegistered;
  ServiceStatus appStatus_ = ServiceStatus::notRegistered;
  std::vector<std::string> legacyLabels_;
  AgentStates agents_;
  std::vector<std::string> comingSoon_;
  std::map<HookAgent, AgentLink> hookLinks_;
  std::set<HookAgent> hookInstalled_;
  std::set<HookAgent> hookNeedsUpdate_;
  MessagingSettings messaging_;
  ReadOnlyPassSettings readOnlyPass_;
  RelaySettings relay_ = RelaySettings::always();
  StartSettings start_;
  std::vector<std::string> startSuggestions_;
  std::optional<Action> confirming_;
  bool busy_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> message_;
  std::set<std::string> connectUnchecked_;
  std::optional<ConnectReport> connectReport_;
  SetupDependencies dependencies_;

  Executors executors_;
  FieldObservers<Field> observers_;
  // A refresh under way, whether another is to follow it, and who waits for that one.
  bool reading_ = false;
  bool readAgain_ = false;
  std::vector<Completion> afterReading_;
  // Work that finishes after the model is gone finds this expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

template <typename T>
void SetupModel::assign(Field field, T& stored, T value) {
  if (stored == value) return;
  stored = std::move(value);
  notify(field);
}

template <>
struct RawValues<SetupModel::Field> {
  using F = SetupModel::Field;
  static constexpr std::pair<F, std::string_view> table[] = {
      {F::phase, "phase"},
      {F::hubStatus, "hubStatus"},
      {F::appStatus, "appStatus"},
      {F::legacyLabels, "legacyLabels"},
      {F::agents, "agents"},
      {F::comingSoon, "comingSoon"},
      {F::hookLinks, "hookLinks"},
      {F::hookInstalled, "hookInstalled"},
      {F::hookNeedsUpdate, "hookNeedsUpdate"},
      {F::messaging, "messaging"},
      {F::readOnlyPass, "readOnlyPass"},
      {F::relay, "relay"},
      {F::start, "start"},
      {F::startSuggestions, "startSuggestions"},
      {F::confirming, "confirming"},
      {F::busy, "busy"},
      {F::error, "error"},
      {F::message, "message"},
      {F::connectUnchecked, "connectUnchecked"},
      {F::connectReport, "connectReport"},
  };
};

}  // namespace velmo
