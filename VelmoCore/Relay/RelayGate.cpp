#include "VelmoCore/Relay/RelayGate.h"

#include "Platform/Presence/PresenceSource.h"
#include "Platform/Time/Timer.h"
#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoCore/Relay/PhoneActivity.h"
#include "VelmoCore/Relay/PresenceDecision.h"
#include "VelmoCore/Adapters/ReadOnlyPass.h"
#include "VelmoCore/RequestStore/RequestStore.h"

#include <memory>
#include <utility>

namespace velmo::RelayGate {
namespace asio = boost::asio;

const std::set<std::string, std::less<>>& promptAfterHook() {
  static const std::set<std::string, std::less<>> agents = [] {
    std::set<std::string, std::less<>> out;
    for (const Adapters::Agent& row : Adapters::agents()) {
      if (row.promptsAfterHook) out.emplace(row.name);
    }
    return out;
  }();
  return agents;
}

bool userIsAtMac(const RelaySettings& settings, const PresenceSource& presence, const PhoneActivity* phone,
                 std::chrono::system_clock::time_point now) {
  if (settings.relayWhen() != RelaySettings::When::away) return false;
  const std::optional<double> idle = presence.idleSeconds();
  const bool screenUnavailable = presence.screenUnavailable();
  const auto lastMessage = phone ? phone->lastMessageAt() : std::nullopt;
  return PresenceDecision::userIsAtMac(settings, idle, screenUnavailable, lastMessage, now);
}

// One waiting request's watcher: what it checks, its timer, and whether the gate is done. Its
// checks are callbacks of its timer, which hold it: no coroutine of its own.
struct Watch : std::enable_shared_from_this<Watch> {
  Watch(const asio::any_io_executor& executor, std::string id, RequestStore& store, SettingsReader settings,
        const PresenceSource& presence, const PhoneActivity* phone, Clock::duration backCheck, Clock& clock)
      : id(std::move(id)),
        store(store),
        settings(std::move(settings)),
        presence(presence),
        phone(phone),
        backCheck(backCheck),
        clock(clock),
        timer(executor, clock) {}

  const std::string id;
  RequestStore& store;
  const SettingsReader settings;
  const PresenceSource& presence;
  const PhoneActivity* const phone;
  const Clock::duration backCheck;
  Clock& clock;
  Timer timer;
  bool stopped = false;

  void stop() noexcept {
    stopped = true;
    timer.cancel();
  }

  // Every backCheck while the gate waits, until the user is back or the gate is done.
  void checkLater() {
    timer.whenDue(addSaturating(clock.now(), backCheck), [self = shared_from_this()](bool) {
      if (self->stopped || self->userCameBack()) return;
      self->checkLater();
    });
  }

  // When the user is at the computer, closes the request (without a marker), which lets the
  // hook go with no decision.
  bool userCameBack() {
    if (!userIsAtMac(settings(), presence, phone, clock.date())) return false;
    store.close(id);
    return true;
  }
};

namespace {

// The steps that decide at once: true when the hook is answered "{}" without a wait, after
// recording what the step records.
bool answersAtOnce(const HookEvent& event, const std::string& agent, RequestStore& store,
                   const SettingsReader& settings, const PresenceSource& presence, const PhoneActivity* phone,
                   const ReadOnlyPassReader& readOnlyPass, Clock& clock) {
  if (event.kind() == HookEvent::Kind::ignored || !event.payload()) return true;
  const HookPayload& payload = *event.payload();
  if (event.kind() == HookEvent::Kind::notice) {
    if (!userIsAtMac(settings(), presence, phone, clock.date())) {
      store.notify(agent, payload);
    }
    return true;
  }
  // A harmless read-only command passes whatever the presence: the agent's own rules decide.
  if (readOnlyPass().isOn(agent)) {
    const std::optional<std::string> command = ReadOnlyPass::command(agent, payload);
    if (command && ReadOnlyPass::isReadOnly(*command)) {
      store.recordLetThrough(agent, payload);
      return true;
    }
  }
  return userIsAtMac(settings(), presence, phone, clock.date());
}

}  // namespace

Held::Held(std::string agent, const HookPayload& payload, std::shared_ptr<Watch> watch, RequestStore& store,
           std::string id, Clock::duration wait)
    : store_(&store),
      id_(std::move(id)),
      wait_(wait),
      agent_(std::move(agent)),
      basis_(Adapters::ReplyBasis::of(payload)),
      watch_(std::move(watch)) {}

Held::Held(Held&&) noexcept = default;
Held& Held::operator=(Held&&) noexcept = default;

// However the wait ends, cancellation included.
Held::~Held() {
  if (watch_) watch_->stop();
}

asio::awaitable<std::optional<VelmoAnswer>> Held::answer() { return store_->waitForAnswer(std::exchange(id_, {}), wait_); }

std::string Held::reply(const std::optional<VelmoAnswer>& outcome) const {
  return Adapters::render(agent_, basis_, outcome);
}

void Held::replyLater(Held held, asio::cancellation_slot slot, std::function<void(std::string)> done) {
  RequestStore& store = *held.store_;
  const std::string id = std::exchange(held.id_, {});
  const Clock::duration wait = held.wait_;
  // Shared, since the store keeps its callback in a std::function, which copies.
  store.whenAnswered(id, wait, slot,
                     [held = std::make_shared<Held>(std::move(held)),
                      done = std::move(done)](std::optional<VelmoAnswer> outcome) {
                       std::string reply;
                       try {
                         reply = held->reply(outcome);
                       } catch (const std::exception&) {
                         // Fails open: the hook gets {} and its agent asks as usual.
                         reply = Adapters::emptyObject;
                       }
                       done(std::move(reply));
                     });
}

std::optional<Held> hold(HookEvent event, std::string agent, Clock::duration wait, const Setup& setup) {
  RequestStore& store = setup.store;
  if (answersAtOnce(event, agent, store, setup.settings, setup.presence, setup.phone, setup.readOnlyPass,
                    setup.clock)) {
    return std::nullopt;
  }
  const HookPayload& payload = *event.payload();
  const std::string id = store.create(agent, payload, wait).id;
  std::shared_ptr<Watch> watch;
  if (promptAfterHook().contains(agent)) {
    watch = std::make_shared<Watch>(store.executor(), id, store, setup.settings, setup.presence, setup.phone,
                                    setup.backCheck, setup.clock);
    watch->checkLater();
  }
  return Held(std::move(agent), payload, std::move(watch), store, id, wait);
}

asio::awaitable<std::string> respond(HookEvent event, std::string agent, Clock::duration wait, Setup setup) {
  std::optional<Held> held = hold(std::move(event), std::move(agent), wait, setup);
  if (!held) co_return std::string(Adapters::emptyObject);
  const std::optional<VelmoAnswer> outcome = co_await held->answer();
  co_return held->reply(outcome);
}

}  // namespace velmo::RelayGate
