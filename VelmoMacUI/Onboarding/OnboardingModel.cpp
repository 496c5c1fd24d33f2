/*
 * Drives the onboarding steps and two hub exchanges: a presence poll that runs while a phone is
 * waiting, and a single demo request. Both go through callHub, which runs the call on the I/O loop
 * and hands the result, or nothing on failure, back to the main executor. Step changes go through
 * `go`, which starts and stops the poll. What the demo came to is computed from the flags here and
 * the requests held by the main model.
 */
#include "VelmoMacUI/Onboarding/OnboardingModel.h"

#include "Platform/Time/Timer.h"
#include "VelmoBridgeCore/Hub/HubAnswerer.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

// GCC 12 takes the recycled coroutine frames of Asio, allocated and freed by the same frame
// allocator, for a mismatched new and delete once several coroutines here are spawned.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace velmo {

namespace asio = boost::asio;

namespace {

// The hub is a by-value parameter, so the coroutine frame owns a reference to it for as long as
// the call is suspended, even if the model goes away.
asio::awaitable<std::map<std::string, Date>> presenceOf(std::shared_ptr<HubOnboarding> hub) {
  std::map<std::string, Date> seen = co_await hub->presence();
  co_return seen;
}

asio::awaitable<VelmoRequest> demoTo(std::shared_ptr<HubOnboarding> hub, std::string keyID) {
  VelmoRequest sent = co_await hub->sendDemo(std::move(keyID));
  co_return sent;
}

}  // namespace

std::optional<OnboardingModel::Step> onboardingStep(int raw) {
  // The bounds mirror the enum, welcome as 0 to done as 4, and must move with it when a step is
  // added.
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<OnboardingModel::Step>(raw);
}

OnboardingModel::OnboardingModel(MacModel& mac, SetupModel& setup, std::shared_ptr<HubOnboarding> hub,
                                 std::optional<OnboardingStore> store, Sleep sleep, Now now, Executors executors)
    : mac_(mac),
      setup_(setup),
      hub_(std::move(hub)),
      store_(std::move(store)),
      sleep_(std::move(sleep)),
      now_(std::move(now)),
      executors_(std::move(executors)) {}

OnboardingModel::Sleep OnboardingModel::timerSleep(Executors executors, Clock& clock) {
  return [executors = std::move(executors), &clock](Clock::duration span, Task wake) {
    asio::io_context& io = *executors.io;
    // The timer is created and armed on the loop's own thread, whichever thread asked for the
    // sleep.
    asio::post(io, [&io, &clock, span, main = executors.main, wake = std::move(wake)]() mutable {
      auto timer = std::make_shared<Timer>(io.get_executor(), clock);
      Timer& waiting = *timer;
      // The callback holds the timer's shared pointer, which keeps the timer alive after this
      // handler returns; otherwise it would be destroyed before it is due.
      waiting.whenDue(clock.now() + span, [timer, main, wake = std::move(wake)](bool) mutable {
        main(std::move(wake));
      });
    });
  };
}

std::unique_ptr<OnboardingModel> OnboardingModel::live(MacModel& mac, SetupModel& setup,
                                                       const EnvironmentMap& environment) {
  Executors executors = mac.executors();
  Sleep sleep = timerSleep(executors, Clock::system());
  return std::make_unique<OnboardingModel>(mac, setup, mac.onboardingHub(),
                                           OnboardingStore(VelmoEnvironment::home(environment)), std::move(sleep),
                                           [] { return Clock::system().date(); }, std::move(executors));
}

std::unique_ptr<OnboardingModel> OnboardingModel::fixture(Step step, MacModel& mac, SetupModel& setup, Phone phone,
                                                          std::optional<VelmoRequest> demo,
                                                          std::optional<double> settledAfter) {
  // Without a hub nothing sleeps or calls out.
  auto model = std::make_unique<OnboardingModel>(mac, setup, nullptr, std::nullopt, [](Clock::duration, Task) {},
                                                 [] { return Clock::system().date(); }, Executors{});
  // The fields are set directly instead of through `go`, so showing the agents page refreshes
  // nothing and the pair page starts no watcher.
  model->step_ = step;
  model->phone_ = std::move(phone);
  if (demo) {
    std::optional<Date> settled;
    if (settledAfter) {
      settled = demo->createdAt + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(*settledAfter));
    }
    mac.noteDemo(*demo, settled);
    model->demoID_ = demo->id;
  }
  return model;
}

// `then` gets an empty optional when the call threw, so callers handle failure without exceptions.
// It runs on the main executor and only while the model lives, which is what lets callers capture
// `this`.
template <typename T, typename Call, typename Then>
void OnboardingModel::callHub(Call call, Then then) {
  asio::io_context& io = *executors_.io;
  asio::post(io, [&io, call = std::move(call), then = std::move(then), main = executors_.main,
                  alive = std::weak_ptr<int>(alive_)]() mutable {
    asio::co_spawn(io, call(), [then = std::move(then), main, alive](std::exception_ptr error, T value) mutable {
      std::optional<T> result;
      // After an error `value` is just a default-constructed T, so it must not be passed on as a
      // result.
      if (!error) result.emplace(std::move(value));
      main([then = std::move(then), alive, result = std::move(result)]() mutable {
        // Checked on the main thread, where the model is also used, so it can't disappear between
        // this check and the call.
        if (alive.expired()) return;
        then(std::move(result));
      });
    });
  });
}

void OnboardingModel::setOnClose(Task onClose) {
  // An empty function becomes a no-op, so `finish` can call onClose_ without testing it.
  onClose_ = onClose ? std::move(onClose) : Task([] {});
  observers_.notify(Field::onClose);
}

void OnboardingModel::next() {
  if (step_ == Step::done) return finish();
  go(static_cast<Step>(static_cast<int>(step_) + 1));
}

void OnboardingModel::back() {
  if (step_ == Step::welcome) return;
  go(static_cast<Step>(static_cast<int>(step_) - 1));
}

void OnboardingModel::go(Step target) {
  // This compares the old step, so it has to come before the assignment.
  if (step_ == Step::pair && target != Step::pair) stopWatcher();
  assign(Field::step, step_, target);
  if (target == Step::pair && phone_.state == Phone::State::waiting) {
    startWatcher();
  } else if (target == Step::agents) {
    setup_.refresh();
  }
}

void OnboardingModel::finish() {
  stopWatcher();
  if (store_) {
    try {
      store_->markDone(now_());
    } catch (...) {
      // Onboarding then opens again at the next launch while nothing is paired.
    }
  }
  mac_.endPairing();
  // A copy: closing may end this model.
  const Task close = onClose_;
  // Comes last because no member may be touched once the model may be gone.
  close();
}

void OnboardingModel::closed() {
  stopWatcher();
  mac_.endPairing();
}

void OnboardingModel::showQR() {
  mac_.startPairing(MacModel::defaultDeviceName);
  const std::optional<PairingOffer>& offer = mac_.pairingOffer();
  // Without an offer the previous phone and its watcher stay as they were.
  if (!offer) return;
  assign(Field::phone, phone_, Phone::waiting(offer->pairing.id, offer->pairing.name));
  // A watcher that is already running is kept; it follows the new phone because each reply is
  // matched against the current phone_.
  startWatcher();
}

void OnboardingModel::startWatcher() {
  if (watcher_ || !hub_) return;
  watcher_ = std::make_shared<Watch>();
  observers_.notify(Field::watcher);
  poll(watcher_);
}

void OnboardingModel::stopWatcher() {
  if (!watcher_) return;
  // Pending replies and sleeps hold their own pointer to this watch, so resetting the member alone
  // would not end the loop; the flag does.
  watcher_->cancelled = true;
  watcher_.reset();
  observers_.notify(Field::watcher);
}

// One round of the loop: ask the hub, look at the reply, sleep, start again. The next call is made
// only after the previous reply, so calls never overlap within a watch. A failed call counts as a
// phone not seen yet and is retried after the interval.
void OnboardingModel::poll(const std::shared_ptr<Watch>& watch) {
  if (watch->cancelled) return;
  callHub<std::map<std::string, Date>>([hub = hub_] { return presenceOf(hub); },
                                        [this, watch](std::optional<std::map<std::string, Date>> seen) {
                                          // A reply that arrives after the step was left says nothing any more.
                                          if (watch->cancelled) return;
                                          if (seen) notePresence(*seen);
                                          if (phone_.state != Phone::State::waiting) {
                                            // notePresence may already have stopped this watch,
                                            // and an observer may have started another; the
                                            // comparison keeps the newer one running.
                                            if (watcher_ == watch) stopWatcher();
                                            return;
                                          }
                                          // The sleep does not pass through callHub, so the wake
                                          // needs its own check that the model still exists.
                                          sleep_(pollInterval, [this, watch, alive = std::weak_ptr<int>(alive_)] {
                                            if (alive.expired()) return;
                                            poll(watch);
                                          });
                                        });
}

void OnboardingModel::notePresence(const std::map<std::string, Date>& seen) {
  if (phone_.state != Phone::State::waiting) return;
  if (!seen.contains(phone_.keyID)) return;
  assign(Field::phone, phone_, Phone::connected(phone_.keyID, phone_.name));
  stopWatcher();
}

// A phone paired in this window wins even while it is still waiting; otherwise the newest pairing
// is taken. With pairings created on days 1, 3 and 3, the second one is the target.
std::optional<OnboardingModel::Target> OnboardingModel::demoTarget() const {
  if (phone_.state != Phone::State::none) return Target{phone_.keyID, phone_.name};
  const std::vector<Pairing>& pairings = mac_.pairings();
  const auto latest = std::max_element(pairings.begin(), pairings.end(), [](const Pairing& a, const Pairing& b) {
    // Strictly earlier only: on equal dates the first listed stays the maximum.
    return a.createdAt < b.createdAt;
  });
  if (latest == pairings.end()) return std::nullopt;
  return Target{latest->id, latest->name};
}

void OnboardingModel::sendDemo(Task done) {
  const std::optional<Target> target = demoTarget();
  if (!hub_ || !target || sending_) {
    if (done) done();
    return;
  }
  assign(Field::sending, sending_, true);
  assign(Field::demoFailed, demoFailed_, false);
  // If the model is gone when the reply arrives, `done` is not called either.
  callHub<VelmoRequest>([hub = hub_, keyID = target->keyID] { return demoTo(hub, keyID); },
                        [this, done = std::move(done)](std::optional<VelmoRequest> sent) {
                          if (sent) {
                            // Recorded before demoID changes, so an observer of that field that
                            // reads `demo` can find the request.
                            mac_.noteDemo(*sent);
                            assign(Field::demoID, demoID_, std::optional<std::string>(sent->id));
                          } else {
                            assign(Field::demoFailed, demoFailed_, true);
                          }
                          // Cleared after the outcome is stored: `demo` reports sending until
                          // then, so observers never see the previous outcome flash up in between.
                          assign(Field::sending, sending_, false);
                          if (done) done();
                        });
}

// The checks are in order of precedence: a send under way hides an earlier failure, and a failure
// hides an earlier request whose id is still kept.
OnboardingModel::Demo OnboardingModel::demo() const {
  using State = Demo::State;
  if (sending_) return {State::sending};
  if (demoFailed_) return {State::failed};
  if (!demoID_) return {State::idle};
  const auto found = mac_.demos().find(*demoID_);
  if (found == mac_.demos().end()) return {State::waiting, *demoID_};
  const VelmoRequest& request = found->second;
  const auto settled = mac_.demoSettledAt().find(*demoID_);
  // An unsettled request is measured up to now, so its seconds would grow with each read.
  const Date settleTime = settled != mac_.demoSettledAt().end() ? settled->second : now_();
  const double span = std::chrono::duration<double>(settleTime - request.createdAt).count();
  // lround rounds halves away from zero.
  const int seconds = static_cast<int>(std::max<long>(1, std::lround(span)));
  switch (request.state) {
    case VelmoRequest::State::pending:
      return {State::waiting, *demoID_};
    case VelmoRequest::State::answered: {
      const std::optional<VelmoAnswer::Decision> decision =
          request.answer ? request.answer->decision : std::optional<VelmoAnswer::Decision>();
      if (decision == VelmoAnswer::Decision::demoAllow) return {State::answered, {}, true, seconds};
      if (decision == VelmoAnswer::Decision::demoDeny) return {State::answered, {}, false, seconds};
      if (decision == VelmoAnswer::Decision::ack) return {State::acknowledged, {}, false, seconds};
      // An answered request with no answer attached, or with a decision not handled above, is
      // shown as expired.
      return {State::expired};
    }
    case VelmoRequest::State::expired:
    case VelmoRequest::State::closed:
      return {State::expired};
  }
  return {State::expired};
}

}  // namespace velmo
