#include "VelmoCore/Relay/RelayGate.h"

#include "Platform/Presence/PresenceSource.h"
#include "Platform/Time/Timer.h"
#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoCore/Relay/PhoneActivity.h"
#include "VelmoCore/Relay/PresenceDecision.h"
#include "VelmoCore/Adapters/ReadOnlyPass.h"
#include "VelmoCore/RequestStore/RequestStore.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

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

namespace {

// One waiting request's watcher: what it checks, its sleep, and whether the gate is done. Kept
// out of the coroutine's frame, which then holds little more than this pointer.
struct Watch {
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

  // When the user is at the computer, closes the request (without a marker), which lets the
  // hook go with no decision.
  bool userCameBack() {
    if (!userIsAtMac(settings(), presence, phone, clock.date())) return false;
    store.close(id);
    return true;
  }
};

// Every backCheck while the gate waits, until the user is back or the gate is done.
asio::awaitable<void> watchForTheUser(std::shared_ptr<Watch> watch) {
  while (!watch->stopped) {
    co_await watch->timer.waitFor(watch->backCheck);
    if (watch->stopped || watch->userCameBack()) break;
  }
}

std::shared_ptr<Watch> startWatcher(const asio::any_io_executor& executor, const std::string& id, RequestStore& store,
                                    const SettingsReader& settings, const PresenceSource& presence,
                                    const PhoneActivity* phone, Clock::duration backCheck, Clock& clock) {
  auto watch = std::make_shared<Watch>(executor, id, store, settings, presence, phone, backCheck, clock);
  asio::co_spawn(executor, watchForTheUser(watch), asio::detached);
  return watch;
}

// Stops the watcher however the gate's wait ends, cancellation included.
struct StopsWatch {
  std::shared_ptr<Watch> watch;
  ~StopsWatch() {
    if (watch) watch->stop();
  }
};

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

// GCC 12 takes the recycled coroutine frames of Asio, allocated and freed by the same frame
// allocator, for a mismatched new and delete once the watcher is started from here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::string> respond(HookEvent event, std::string agent, RequestStore& store, Clock::duration wait,
                                     SettingsReader settings, const PresenceSource& presence,
                                     const PhoneActivity* phone, Clock::duration backCheck,
                                     ReadOnlyPassReader readOnlyPass, Clock& clock) {
  std::string reply(Adapters::emptyObject);
  if (!answersAtOnce(event, agent, store, settings, presence, phone, readOnlyPass, clock)) {
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const HookPayload& payload = *event.payload();
    // Only the id is kept: the frame lives as long as the hook waits.
    const std::string id = store.create(agent, payload, wait).id;
    StopsWatch stops;
    if (promptAfterHook().contains(agent)) {
      stops.watch = startWatcher(executor, id, store, settings, presence, phone, backCheck, clock);
    }
    const std::optional<VelmoAnswer> answer = co_await store.waitForAnswer(id, wait);
    reply = Adapters::render(agent, payload, answer);
  }
  co_return reply;
}
#pragma GCC diagnostic pop

}  // namespace velmo::RelayGate
