#pragma once
// The model behind the first-run onboarding window: which of its five steps is shown, the phone
// being paired here (followed until the hub has seen it), the demo request sent to a phone and
// what became of it, and completion, recorded through the onboarding store.
//
// Bound to the main thread, as the app's main and setup models it drives. Hub calls run on the
// I/O executor's loop and come back through the `main` executor; a reply that reaches a model
// already gone changes nothing. Observers are told per field; a write of an equal value tells
// nobody, but setting onClose always tells.

#include "Platform/Time/Clock.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Onboarding/OnboardingStore.h"
#include "VelmoMacUI/Setup/FieldObservers.h"
#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmo {

class HubOnboarding;
class SetupModel;

// The device being paired in the onboarding window.
struct OnboardingPhone {
  enum class State { waiting, connected, none };
  State state = State::none;
  std::string keyID{};
  std::string name{};

  static OnboardingPhone waiting(std::string keyID, std::string name) {
    return {State::waiting, std::move(keyID), std::move(name)};
  }
  static OnboardingPhone connected(std::string keyID, std::string name) {
    return {State::connected, std::move(keyID), std::move(name)};
  }
  bool operator==(const OnboardingPhone&) const = default;
};

// What became of the onboarding's demo request; worked out on every read, never stored.
struct OnboardingDemo {
  enum class State { waiting, answered, acknowledged, idle, sending, expired, failed };
  State state = State::idle;
  std::string id{};      // waiting
  bool allowed = false;  // answered
  int seconds = 0;       // answered, acknowledged

  bool operator==(const OnboardingDemo&) const = default;
};

// The device the demo goes to.
struct OnboardingTarget {
  std::string keyID;
  std::string name;
  bool operator==(const OnboardingTarget&) const = default;
};

class OnboardingModel {
 public:
  using Task = std::function<void()>;
  using Executors = MacModel::Executors;
  // Calls `wake` on the main thread once the span has passed; a wait that no longer matters is
  // let run out and its wake ignored.
  using Sleep = std::function<void(Clock::duration span, Task wake)>;
  using Now = std::function<Date()>;

  enum class Step { welcome, agents, pair, test, done };

  using Phone = OnboardingPhone;
  using Demo = OnboardingDemo;
  using Target = OnboardingTarget;

  // The observed fields, in declaration order.
  enum class Field { step, phone, demoID, demoFailed, sending, watcher, onClose };

  static constexpr Clock::duration pollInterval = std::chrono::seconds(1);

  // Starts nothing. Without a hub nothing is polled or sent; without a store nothing is written.
  OnboardingModel(MacModel& mac, SetupModel& setup, std::shared_ptr<HubOnboarding> hub,
                  std::optional<OnboardingStore> store, Sleep sleep, Now now, Executors executors);
  OnboardingModel(const OnboardingModel&) = delete;
  OnboardingModel& operator=(const OnboardingModel&) = delete;

  // The app's model: the main model's hub and I/O loop, the store over the environment's home
  // folder, the system clock.
  static std::unique_ptr<OnboardingModel> live(MacModel& mac, SetupModel& setup, const EnvironmentMap& environment);
  // A model in a fixed state for showing the pages without a hub or a store. A given demo
  // request is recorded in the main model, settled `settledAfter` seconds after its creation
  // when given.
  static std::unique_ptr<OnboardingModel> fixture(Step step, MacModel& mac, SetupModel& setup, Phone phone = {},
                                                  std::optional<VelmoRequest> demo = std::nullopt,
                                                  std::optional<double> settledAfter = std::nullopt);
  // Waits on a timer of `clock` on the I/O loop, then wakes on the main thread.
  static Sleep timerSleep(Executors executors, Clock& clock);

  std::size_t observe(Field field, std::function<void()> onChange) { return observers_.observe(field, std::move(onChange)); }
  void stopObserving(std::size_t id) { observers_.stopObserving(id); }

  Step step() const { return step_; }
  const Phone& phone() const { return phone_; }
  const std::optional<std::string>& demoID() const { return demoID_; }
  bool demoFailed() const { return demoFailed_; }
  bool sending() const { return sending_; }
  bool watching() const { return watcher_ != nullptr; }
  MacModel& mac() const { return mac_; }
  SetupModel& setup() const { return setup_; }

  void setOnClose(Task onClose);

  void next();
  void back();
  // Leaving pair stops the watcher; entering pair with a waiting phone starts one, and entering
  // agents refreshes the setup model, also when the step does not change.
  void go(Step target);
  // Records completion (a failed write is dropped), ends the pairing offer and closes.
  void finish();
  // The window has closed: background work stops and the offer ends; nothing is written.
  void closed();
  // A new pairing in the main model, followed until the hub has seen its phone.
  void showQR();
  // Asks the hub to send a demo to the target, unless one is on its way; `done` runs on the
  // main thread once sending has ended, or at once when nothing is sent.
  void sendDemo(Task done = {});
  void notePresence(const std::map<std::string, Date>& seen);

  std::optional<Target> demoTarget() const;
  Demo demo() const;

 private:
  struct Watch {
    bool cancelled = false;
  };

  template <typename T>
  void assign(Field field, T& stored, T value) {
    if (stored == value) return;
    stored = std::move(value);
    observers_.notify(field);
  }
  template <typename T, typename Call, typename Then>
  void callHub(Call call, Then then);
  void startWatcher();
  void stopWatcher();
  void poll(const std::shared_ptr<Watch>& watch);

  Step step_ = Step::welcome;
  Phone phone_{};
  std::optional<std::string> demoID_{};
  bool demoFailed_ = false;
  bool sending_ = false;
  MacModel& mac_;
  SetupModel& setup_;
  std::shared_ptr<HubOnboarding> hub_;
  std::optional<OnboardingStore> store_;
  Sleep sleep_;
  Now now_;
  Executors executors_;
  std::shared_ptr<Watch> watcher_;
  Task onClose_ = [] {};
  FieldObservers<Field> observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

template <>
struct RawValues<OnboardingModel::Step> {
  using S = OnboardingModel::Step;
  static constexpr std::pair<S, std::string_view> table[] = {
      {S::welcome, "welcome"}, {S::agents, "agents"}, {S::pair, "pair"}, {S::test, "test"}, {S::done, "done"},
  };
};

// The step of a raw value 0…4; none outside.
std::optional<OnboardingModel::Step> onboardingStep(int raw);

}  // namespace velmo
