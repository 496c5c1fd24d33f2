#pragma once
// The one model behind everything the app shows and does about agent setup: a snapshot of the
// world (login services, an older install, each agent's installation and files, the settings
// files of ~/.velmo) that refresh() reads again, and the confirmation step every change goes
// through: ask() names an action, confirm() runs it in the background and refreshes.
// Settings that only restrict are written at once.
//
// Bound to the main thread: every member is called there. Work runs on the `work` executor
// with a copy of the dependencies and never touches the model; its result comes back through
// the `main` executor. Observers are told per field; a write of an equal value tells nobody.

#include "VelmoMacUI/AgentHooks/HookAgent.h"
#include "VelmoMacUI/MenuBar/PanelRepair.h"
#include "VelmoMacUI/Setup/AgentLink.h"
#include "VelmoMacUI/Setup/ConnectReport.h"
#include "VelmoMacUI/Setup/SetupAction.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoMacUI/Setup/SetupPhase.h"
#include "VelmoCore/Risk/ReadOnlyPassSettings.h"
#include "VelmoShared/Settings/MessagingSettings.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Start/StartSettings.h"

#include <cstddef>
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

  // Where background work runs and how its result gets back to the main thread.
  struct Executors {
    Executor work;
    Executor main;
    // Both run the task at once, on the caller's thread.
    static Executors inlined();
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
    claude,
    hermes,
    hermesInstalled,
    claudeInstalled,
    codex,
    codexInstalled,
    gemini,
    geminiInstalled,
    cursor,
    cursorInstalled,
    antigravity,
    antigravityInstalled,
    comingSoon,
    hookLinks,
    hookInstalled,
    claudeNeedsUpdate,
    hermesNeedsUpdate,
    codexNeedsUpdate,
    cursorNeedsUpdate,
    antigravityNeedsUpdate,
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
  SetupModel& operator=(const SetupModel&) = delete;

  // Called after each change of the field; returns the id that stops it.
  std::size_t observe(Field field, std::function<void()> onChange);
  void stopObserving(std::size_t id);

  SetupPhase phase() const { return phase_; }
  ServiceStatus hubStatus() const { return hubStatus_; }
  ServiceStatus appStatus() const { return appStatus_; }
  const std::vector<std::string>& legacyLabels() const { return legacyLabels_; }
  AgentLink claude() const { return claude_; }
  AgentLink hermes() const { return hermes_; }
  bool hermesInstalled() const { return hermesInstalled_; }
  bool claudeInstalled() const { return claudeInstalled_; }
  AgentLink codex() const { return codex_; }
  bool codexInstalled() const { return codexInstalled_; }
  AgentLink gemini() const { return gemini_; }
  bool geminiInstalled() const { return geminiInstalled_; }
  AgentLink cursor() const { return cursor_; }
  bool cursorInstalled() const { return cursorInstalled_; }
  AgentLink antigravity() const { return antigravity_; }
  bool antigravityInstalled() const { return antigravityInstalled_; }
  const std::vector<std::string>& comingSoon() const { return comingSoon_; }
  const std::map<HookAgent, AgentLink>& hookLinks() const { return hookLinks_; }
  const std::set<HookAgent>& hookInstalled() const { return hookInstalled_; }
  bool claudeNeedsUpdate() const { return claudeNeedsUpdate_; }
  bool hermesNeedsUpdate() const { return hermesNeedsUpdate_; }
  bool codexNeedsUpdate() const { return codexNeedsUpdate_; }
  bool cursorNeedsUpdate() const { return cursorNeedsUpdate_; }
  bool antigravityNeedsUpdate() const { return antigravityNeedsUpdate_; }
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

  bool showsGemini() const { return listsGemini(geminiInstalled_, gemini_); }
  AgentLink link(HookAgent agent) const;
  bool needsUpdate(HookAgent agent) const { return hookNeedsUpdate_.contains(agent); }
  static bool hasReadOnlyPass(HookAgent agent) { return HookAgents::supportsReadOnlyPass(agent); }
  bool readOnlyPassOn(HookAgent agent) const { return readOnlyPass_.isOn(rawValue(agent)); }
  bool messagesAllowed(std::string_view agent) const { return messaging_.isAllowed(agent); }
  // The first agent installed and not connected, with its connect action; never Gemini CLI,
  // never an agent whose file is unreadable.
  std::optional<PanelRepair::Connect> firstConnectable() const;
  std::vector<PanelRepair::Unreadable> unreadableFiles() const;

  static bool listsGemini(bool installed, AgentLink link) { return installed || link != AgentLink::notConnected; }
  bool shows(HookAgent agent) const;
  std::vector<HookAgent> shownHookAgents() const;
  static std::span<const ComingSoonAgent> comingSoonAgents();

  // Reads the snapshot again; never fails. Leaves confirming, busy, error, message,
  // connectUnchecked and connectReport alone.
  void refresh();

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

  // Connect-many's run over the ticked agents. Until connect-many has candidates there are no
  // targets, so it only clears the waiting action.
  void connectChecked(Completion done = {});

  // The work of one confirmed action: its installer, connector or settings write, off the main
  // thread. Returns the card's message; throws the first step's error.
  static std::optional<std::string> apply(const Action& action, const SetupDependencies& dependencies);
  // The one line the user sees for an error.
  static std::string failureText(std::exception_ptr error, const SetupPaths& paths);
  // The agent's switch in readonly-pass.json and messaging.json of ~/.velmo; throw what the
  // save throws.
  static void writeReadOnlyPass(HookAgent agent, bool on, const SetupPaths& paths);
  static void writeMessages(std::string_view agent, bool allowed, const SetupPaths& paths);

 private:
  using Outcome = std::variant<std::optional<std::string>, SetupFailure>;

  template <typename T>
  void assign(Field field, T& stored, T value);
  void notify(Field field);
  void clearNotes();
  void fail(std::exception_ptr error);
  // Clears the notes, then runs the write; what it throws becomes the error.
  void writeNow(const std::function<void()>& write);
  void finishConfirm(const Outcome& outcome);
  std::filesystem::path home() const { return dependencies_.paths.velmoDir(); }
  void recomputeSuggestions();

  SetupPhase phase_ = SetupPhase::needsSetup;
  ServiceStatus hubStatus_ = ServiceStatus::notRegistered;
  ServiceStatus appStatus_ = ServiceStatus::notRegistered;
  std::vector<std::string> legacyLabels_;
  AgentLink claude_ = AgentLink::notConnected;
  AgentLink hermes_ = AgentLink::notConnected;
  bool hermesInstalled_ = false;
  bool claudeInstalled_ = true;
  AgentLink codex_ = AgentLink::notConnected;
  bool codexInstalled_ = false;
  AgentLink gemini_ = AgentLink::notConnected;
  bool geminiInstalled_ = false;
  AgentLink cursor_ = AgentLink::notConnected;
  bool cursorInstalled_ = false;
  AgentLink antigravity_ = AgentLink::notConnected;
  bool antigravityInstalled_ = false;
  std::vector<std::string> comingSoon_;
  std::map<HookAgent, AgentLink> hookLinks_;
  std::set<HookAgent> hookInstalled_;
  bool claudeNeedsUpdate_ = false;
  bool hermesNeedsUpdate_ = false;
  bool codexNeedsUpdate_ = false;
  bool cursorNeedsUpdate_ = false;
  bool antigravityNeedsUpdate_ = false;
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
  struct Observer {
    std::size_t id;
    Field field;
    std::function<void()> onChange;
  };
  std::vector<Observer> observers_;
  std::size_t nextObserver_ = 1;
  // Work that finishes after the model is gone finds this expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

template <>
struct RawValues<SetupModel::Field> {
  using F = SetupModel::Field;
  static constexpr std::pair<F, std::string_view> table[] = {
      {F::phase, "phase"},
      {F::hubStatus, "hubStatus"},
      {F::appStatus, "appStatus"},
      {F::legacyLabels, "legacyLabels"},
      {F::claude, "claude"},
      {F::hermes, "hermes"},
      {F::hermesInstalled, "hermesInstalled"},
      {F::claudeInstalled, "claudeInstalled"},
      {F::codex, "codex"},
      {F::codexInstalled, "codexInstalled"},
      {F::gemini, "gemini"},
      {F::geminiInstalled, "geminiInstalled"},
      {F::cursor, "cursor"},
      {F::cursorInstalled, "cursorInstalled"},
      {F::antigravity, "antigravity"},
      {F::antigravityInstalled, "antigravityInstalled"},
      {F::comingSoon, "comingSoon"},
      {F::hookLinks, "hookLinks"},
      {F::hookInstalled, "hookInstalled"},
      {F::claudeNeedsUpdate, "claudeNeedsUpdate"},
      {F::hermesNeedsUpdate, "hermesNeedsUpdate"},
      {F::codexNeedsUpdate, "codexNeedsUpdate"},
      {F::cursorNeedsUpdate, "cursorNeedsUpdate"},
      {F::antigravityNeedsUpdate, "antigravityNeedsUpdate"},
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
