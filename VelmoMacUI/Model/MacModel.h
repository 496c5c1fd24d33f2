#pragma once
// The tray app's one model of the hub: the pending requests and recent notices that the hub's
// event stream brings, the bridge's status read back from its log lines, the agents' links,
// the paired phones, the live-push line, the phones' test states and the onboarding's demos.
// A new request rings the chime while somebody is at the desk. It answers requests, makes and
// drops pairing offers, sends phone tests, shows the updater's news and tells the updater when
// to wait.
//
// Bound to the main thread: every member is called there, and observers are told there, per
// field; a write of an equal value tells nobody. The hub loop runs as a coroutine on the I/O
// executor's loop with the hub clients, and hands each change to the `main` executor in the
// order it happened. A change from a loop that stop() ended, or that reaches a model already
// gone, changes nothing.

#include "Platform/Desktop/Chime.h"
#include "Platform/Time/Clock.h"
#include "VelmoCore/Pairing/PairingQR.h"
#include "VelmoShared/Pairing/Pairing.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoMacUI/MenuBar/AgentLink.h"
#include "VelmoMacUI/MenuBar/BridgeStatus.h"
#include "VelmoMacUI/MenuBar/HubStatus.h"
#include "VelmoMacUI/MenuBar/MenuBarIcon.h"
#include "VelmoMacUI/Model/LivePushLine.h"
#include "VelmoMacUI/Model/MacEnvironment.h"
#include "VelmoMacUI/Model/PhoneTestState.h"
#include "VelmoMacUI/Model/UpdateCheckLine.h"
#include "VelmoMacUI/Setup/FieldObservers.h"
#include "VelmoMacUI/Updater/Updater.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace velmo {

class HubAnswerer;
enum class HubAnswerOutcome;
struct HubEvent;
class HubEventSource;
class HubOnboarding;
class HubTestSender;
class PresenceSource;
class UserDefaults;

using MacChime = Chime;

class MacModel {
 public:
  using Task = std::function<void()>;
  using Executor = std::function<void(Task)>;
  using Completion = std::function<void()>;

  enum class AnswerResult {
    applied,          // the hub took it; the request has left pending
    alreadyResolved,  // settled before; the request has left pending
    notFound,         // not pending here, or the hub no longer knows it
    invalid,          // refused by the model or by the hub
    failed,           // the hub was not reached or answered unexpectedly
  };
  using AnswerCompletion = std::function<void(AnswerResult)>;

  struct Dependencies {
    std::shared_ptr<HubEventSource> source{};
    std::shared_ptr<HubAnswerer> answerer{};
    std::shared_ptr<HubTestSender> tester{};  // none: no phone tests
    // Which phones the hub has seen; none: a dropped pairing offer always stays stored.
    std::shared_ptr<HubOnboarding> onboarding{};
    MacEnvironment environment{};
    std::string macName{};
    std::string version{};
    std::optional<std::string> build{};  // an empty one counts as none
    // The reconnect waits and the model's now(); its waits may run on the I/O thread.
    Clock* clock = &Clock::system();
    std::shared_ptr<UserDefaults> defaults{};    // none: sounds on, nothing stored
    std::shared_ptr<MacChime> chime{};           // none: silent
    std::shared_ptr<PresenceSource> presence{};  // none: somebody is always at the desk
    // Where the hub loop says why the hub went offline, in the bridge log's words ("app: hub
    // unreachable: curl 7"), once until a connection works again, on the I/O thread; and why a
    // pairing offer failed, on the main thread. None: nowhere.
    using Log = std::function<void(const std::string& line)>;
    Log log{};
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
    answering,
    message,
    pairingOffer,
    pairingImage,
    pairingError,
    incomingUpdate,
    updateCheck,
    updateWait,
    // Derived: told after each change of hub or pending.
    menuBarIcon,
  };

  static constexpr std::size_t maxNotices = 3;
  static constexpr double deskIdleLimit = 120;  // seconds of idle time from which nobody is at the desk
  static constexpr std::string_view soundsKey = "VelmoSounds";
  // How long the downloading line may stand without news.
  static constexpr std::chrono::seconds updateWaitLimit{120};
  static constexpr int pairingQRSide = 600;  // the least side of a pairing's QR code, in pixels
  static constexpr std::string_view defaultDeviceName = "iPhone";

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

  // What a model for previews and tests shows; `pairingLink` is shown as a QR code without an
  // offer.
  struct Fixture {
    HubStatus hub = HubStatus::connecting;
    std::vector<VelmoRequest> pending{};
    std::vector<VelmoRequest> notices{};
    BridgeStatus bridge{};
    AgentLinks agents{};
    std::vector<Pairing> pairings{};
    std::optional<std::string> message{};
    std::optional<std::string> pairingLink{};
    std::string macName{};
    std::string version{};
    std::optional<std::string> build{};
    std::optional<std::string> incomingUpdate{};
    PhoneTestState::Entries phoneTests{};
    std::optional<UpdateCheckLine> updateCheck{};
  };
  // A model that never reaches a hub: NoHub for the source, the answerer and the tester, both
  // home folders "/nonexistent", LAN port 1, the user's defaults, no chime, no presence, the
  // system clock.
  static std::unique_ptr<MacModel> fixture(Fixture values, Executors executors);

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
  // The requests whose answer is on its way.
  const std::set<std::string>& answering() const { return answering_; }
  bool isAnswering(const std::string& id) const { return answering_.contains(id); }
  // The one-line notice of the panel.
  const std::optional<std::string>& message() const { return message_; }
  const std::optional<PairingOffer>& pairingOffer() const { return pairingOffer_; }
  const std::optional<PairingQR::Image>& pairingImage() const { return pairingImage_; }
  const std::optional<std::string>& pairingError() const { return pairingError_; }
  // "1.4 (52)" while an update is staged or installing.
  const std::optional<std::string>& incomingUpdate() const { return incomingUpdate_; }
  const std::optional<UpdateCheckLine>& updateCheck() const { return updateCheck_; }
  // Whether the downloading line's time limit runs.
  bool updateWaiting() const { return updateWait_ != nullptr; }
  // Whether the hub loop runs.
  bool running() const { return loop_ != nullptr; }

  const std::string& version() const { return dependencies_.version; }
  const std::optional<std::string>& build() const { return dependencies_.build; }
  const std::string& macName() const { return dependencies_.macName; }
  const MacEnvironment& environment() const { return dependencies_.environment; }
  // Where the hub clients run, for the app's other models that call the same hub.
  const Executors& executors() const { return executors_; }
  const std::shared_ptr<HubOnboarding>& onboardingHub() const { return dependencies_.onboarding; }
  Date now() const { return dependencies_.clock->date(); }

  // "1.4 (57)", or the version alone without a build.
  std::string versionLine() const;
  // The app's defaults, where its windows also keep their frames; null when nothing is stored.
  const std::shared_ptr<UserDefaults>& defaults() const noexcept { return dependencies_.defaults; }
  MenuBarIcon menuBarIcon() const;

  // Stores the switch in the defaults on every call, telling observers only of a change.
  void setSoundsOn(bool on);

  // Refreshes the local state, then starts the hub loop unless it runs.
  void start();
  // Ends the hub loop; nothing it had under way changes the model any more.
  void stop();
  // Reads the agents' links, the pairings and the live-push line again; never fails.
  void refreshLocalState();

  // Answers a pending request: a decision (the card's buttons), a text (a question's answer), or
  // both. Refused at once, with nothing sent, for an id not pending, an answer that does not fit
  // the request's kind, or while an answer for it is on its way. `done` runs on the main thread;
  // by then pending and message show the outcome and the id has left answering.
  void answer(std::string id, std::optional<VelmoAnswer::Decision> decision, std::optional<std::string> text,
              AnswerCompletion done = {});

  // The phone's test as it reads at `at`: a wait past its expiry reads as no answer.
  PhoneTestState phoneTest(const std::string& id, Date at) const;
  bool canSendTest(const std::string& id, Date at) const;
  // Sends a test to a paired phone unless one is busy; `done` runs once its entry has moved on
  // from sending, or at once when nothing is sent.
  void sendTest(const std::string& id, Completion done = {});

  // Offers a new pairing under the trimmed name ("iPhone" when blank) with its QR code, and
  // reads the pairings again. An open offer is dropped first, as endPairing() drops it.
  void startPairing(std::string_view name);
  // Drops the offer, its image and its error. The offer's pairing is removed from the store
  // when the hub has never seen its phone; `done` runs once that is settled.
  void endPairing(Completion done = {});
  // Removes a paired phone, its QR image file and its test; nothing for an id that is not a key id.
  void forget(std::string_view id);

  // One line of the bridge's log, read at now().
  void noteBridgeLog(std::string_view line);
  void noteUpdate(const Updater::Phase& phase);
  // nullopt: a check has begun.
  void noteUpdateCheck(const std::optional<Updater::CheckResult>& result);
  // The first reason to hold back an install now, in plain English; nullopt when there is none.
  // `confirming`: a setup confirmation is open or a setup change runs.
  std::optional<std::string> updateBlocker(bool confirming) const;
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
  // Cancels the run in `slot`, if any, and empties the slot; false when there was none.
  bool end(std::shared_ptr<Run>& slot);
  // What the hub loop hands over.
  void take(Handover handover);
  void connected(std::vector<VelmoRequest> loaded);
  void lost();
  void apply(const HubEvent& event);
  void add(const VelmoRequest& request);
  void ringIfSomeoneIsThere();
  void noteTests(const VelmoRequest& request, bool created);

  // Runs `call` on the I/O loop and hands its result, or nullopt when it threw, to `then` on the
  // main thread while the model is there.
  template <typename T, typename Call, typename Then>
  void callHub(Call call, Then then);
  void finishAnswer(const std::string& id, std::optional<HubAnswerOutcome> outcome, const AnswerCompletion& done);
  void finishTest(const std::string& id, std::optional<VelmoRequest> reply);
  // Removes a dropped offer's pairing when the hub has never seen its phone.
  void dropOffer(const std::string& id, Completion done);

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
  std::set<std::string> answering_;
  std::optional<std::string> message_;
  std::optional<PairingOffer> pairingOffer_;
  std::optional<PairingQR::Image> pairingImage_;
  std::optional<std::string> pairingError_;
  std::optional<std::string> incomingUpdate_;
  std::optional<UpdateCheckLine> updateCheck_;
  std::shared_ptr<Run> updateWait_;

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
struct RawValues<MacModel::AnswerResult> {
  using R = MacModel::AnswerResult;
  static constexpr std::pair<R, std::string_view> table[] = {
      {R::applied, "applied"},
      {R::alreadyResolved, "alreadyResolved"},
      {R::notFound, "notFound"},
      {R::invalid, "invalid"},
      {R::failed, "failed"},
  };
};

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
      {F::answering, "answering"},
      {F::message, "message"},
      {F::pairingOffer, "pairingOffer"},
      {F::pairingImage, "pairingImage"},
      {F::pairingError, "pairingError"},
      {F::incomingUpdate, "incomingUpdate"},
      {F::updateCheck, "updateCheck"},
      {F::updateWait, "updateWait"},
      {F::menuBarIcon, "menuBarIcon"},
  };
};

}  // namespace velmo
