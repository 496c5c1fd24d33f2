#pragma once
// The tray app's one model of the hub: the pending requests and recent notices that the hub's
// event stream brings, the bridge's status read back from its log lines, the agents' links,
// the paired phones, the live-push line, the phones' test states and the onboarding's demos.
// A new request rings the chime while somebody is at the desk.
//
// Bound to the main thread: every member is called there, and observers are told there, per
// field; a write of an equal value tells nobody. The hub loop runs as a coroutine on the I/O
// executor's loop with the hub clients, and hands each change to the `main` executor in the
// order it happened. A change from a loop that stop() ended, or that reaches a model already
// gone, changes nothing.

#include "Platform/Desktop/Chime.h"
#include "Platform/Time/Clock.h"
#include "VelmoShared/Pairing/Pairing.h"
#include "VelmoMacUI/MenuBar/AgentLink.h"
#include "VelmoMacUI/MenuBar/BridgeStatus.h"
#include "VelmoMacUI/MenuBar/HubStatus.h"
#include "VelmoMacUI/MenuBar/MenuBarIcon.h"
#include "VelmoMacUI/Model/LivePushLine.h"
#include "VelmoMacUI/Model/MacEnvironment.h"
#include "VelmoMacUI/Model/PhoneTestState.h"
#include "VelmoMacUI/Setup/FieldObservers.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace velmo {

class HubAnswerer;
struct HubEvent;
class HubEventSource;
class HubTestSender;
class PresenceSource;
class UserDefaults;

using MacChime = Chime;

class MacModel {
 public:
  using Task = std::function<void()>;
  using Executor = std::function<void(Task)>;

  struct Dependencies {
    std::shared_ptr<HubEventSource> source{};
    std::shared_ptr<HubAnswerer> answerer{};
    std::shared_ptr<HubTestSender> tester{};  // none: no phone tests
    MacEnvironment environment{};
    std::string macName{};
    std::string version{};
    std::optional<std::string> build{};  // an empty one counts as none
    // The reconnect waits and the model's now(); its waits may run on the I/O thread.
    Clock* clock = &Clock::system();
    std::shared_ptr<UserDefaults> defaults{};    // none: sounds on, nothing stored
    std::shared_ptr<MacChime> chime{};           // none: silent
    std::shared_ptr<PresenceSource> presence{};  // none: somebody is always at the desk
  };

  // Where the hub clients run, and how their results get back to the main thread. Tests give
  // one loop for both.
  struct Executors {
    boost::asio::io_context* io = nullptr;
    Executor main;
  };

  // The observed fields, in declaration order.
  enum class Field {
    hub,
    pending,
    notices,
    bridge,
    agents,
    pairings,
    phoneTests,
    demos,
    demoSettledAt,
    livePush,
    soundsOn,
    loop,
    // Derived: told after each change of hub or pending.
    menuBarIcon,
  };

  static constexpr std::size_t maxNotices = 3;
  static constexpr double deskIdleLimit = 120;  // seconds of idle time from which nobody is at the desk
  static constexpr std::string_view soundsKey = "VelmoSounds";

  // Starts nothing; soundsOn is read from the defaults.
  MacModel(Dependencies dependencies, Executors executors);
  // Ends the hub loop, telling nobody.
  ~MacModel();
  MacModel(const MacModel&) = delete;
  MacModel& operator=(const MacModel&) = delete;

  // Lets a caller change the live dependencies before the model is made.
  using Adjust = std::function<void(Dependencies&)>;
  // The app's model over the local hub of the environment: its clients on an I/O thread that
  // the model owns, the user's defaults, the desktop's request sound and presence. Once per
  // process.
  static std::unique_ptr<MacModel> live(const EnvironmentMap& environment, Executor main, const Adjust& adjust = {});

  std::size_t observe(Field field, std::function<void()> onChange) { return observers_.observe(field, std::move(onChange)); }
  void stopObserving(std::size_t id) { observers_.stopObserving(id); }

  HubStatus hub() const { return hub_; }
  // Pending permission and question requests, oldest first.
  const std::vector<VelmoRequest>& pending() const { return pending_; }
  // The latest notices, newest first.
  const std::vector<VelmoRequest>& notices() const { return notices_; }
  const BridgeStatus& bridge() const { return bridge_; }
  const AgentLinks& agents() const { return agents_; }
  const std::vector<Pairing>& pairings() const { return pairings_; }
  const PhoneTestState::Entries& phoneTests() const { return phoneTests_; }
  const std::map<std::string, VelmoRequest>& demos() const { return demos_; }
  const std::map<std::string, Date>& demoSettledAt() const { return demoSettledAt_; }
  const LivePushLine& livePush() const { return livePush_; }
  bool soundsOn() const { return soundsOn_; }
  // Whether the hub loop runs.
  bool running() const { return loop_ != nullptr; }

  const std::string& version() const { return dependencies_.version; }
  const std::optional<std::string>& build() const { return dependencies_.build; }
  const std::string& macName() const { return dependencies_.macName; }
  const MacEnvironment& environment() const { return dependencies_.environment; }
  Date now() const { return dependencies_.clock->date(); }

  // "1.4 (57)", or the version alone without a build.
  std::string versionLine() const;
  MenuBarIcon menuBarIcon() const;

  // Stores the switch in the defaults on every call, telling observers only of a change.
  void setSoundsOn(bool on);

  // Refreshes the local state, then starts the hub loop unless it runs.
  void start();
  // Ends the hub loop; nothing it had under way changes the model any more.
  void stop();
  // Reads the agents' links, the pairings and the live-push line again; never fails.
  void refreshLocalState();

  // One line of the bridge's log, read at now().
  void noteBridgeLog(std::string_view line);
  // Records an onboarding demo request; a settle time once recorded stays. Without one given,
  // a demo no longer pending is settled at now().
  void noteDemo(const VelmoRequest& request, std::optional<Date> settledAt = std::nullopt);

  // Nobody is at a locked, switched-away or sleeping screen; with no idle time known somebody
  // is; else somebody is exactly below deskIdleLimit.
  static bool someoneAtTheDesk(std::optional<double> idleSeconds, bool screenUnavailable);

 private:
  // One run of the hub loop, and what it hands over to the main thread.
  struct Run;
  struct Handover;
  friend struct MacModelHubLoop;

  template <typename T>
  void assign(Field field, T& stored, T value);
  void notify(Field field);

  // Cancels the running loop; false when none runs.
  bool endLoop();
  // What the hub loop hands over.
  void take(Handover handover);
  void connected(std::vector<VelmoRequest> loaded);
  void lost();
  void apply(const HubEvent& event);
  void add(const VelmoRequest& request);
  void ringIfSomeoneIsThere();
  void noteTests(const VelmoRequest& request, bool created);

  HubStatus hub_ = HubStatus::connecting;
  std::vector<VelmoRequest> pending_;
  std::vector<VelmoRequest> notices_;
  BridgeStatus bridge_;
  AgentLinks agents_;
  std::vector<Pairing> pairings_;
  PhoneTestState::Entries phoneTests_;
  std::map<std::string, VelmoRequest> demos_;
  std::map<std::string, Date> demoSettledAt_;
  LivePushLine livePush_;
  bool soundsOn_ = true;

  // Whatever the live model runs its clients on; released after everything else.
  std::shared_ptr<void> keep_;
  Dependencies dependencies_;
  Executors executors_;
  std::shared_ptr<Run> loop_;
  FieldObservers<Field> observers_;
  // Work that finishes after the model is gone finds this expired.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

template <typename T>
void MacModel::assign(Field field, T& stored, T value) {
  if (stored == value) return;
  stored = std::move(value);
  notify(field);
}

template <>
struct RawValues<MacModel::Field> {
  using F = MacModel::Field;
  static constexpr std::pair<F, std::string_view> table[] = {
      {F::hub, "hub"},
      {F::pending, "pending"},
      {F::notices, "notices"},
      {F::bridge, "bridge"},
      {F::agents, "agents"},
      {F::pairings, "pairings"},
      {F::phoneTests, "phoneTests"},
      {F::demos, "demos"},
      {F::demoSettledAt, "demoSettledAt"},
      {F::livePush, "livePush"},
      {F::soundsOn, "soundsOn"},
      {F::loop, "loop"},
      {F::menuBarIcon, "menuBarIcon"},
  };
};

}  // namespace velmo
