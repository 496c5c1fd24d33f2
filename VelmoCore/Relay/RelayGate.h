#pragma once
// The relay decision of the hook route: whether a hook call goes to the phone or stays with the
// agent's own prompt on this computer. A read-only command passes at once; a user at the
// computer gets the agent's own prompt; otherwise the request is recorded and the hook waits
// for its answer, its expiry or its close. For agents that show their own prompt only after
// the hook returns, a watcher looks for the user coming back and then lets the hook go, so
// that the agent asks on the screen.

#include "Platform/Time/Clock.h"
#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoCore/Adapters/ReadOnlyPassSettings.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Settings/RelaySettings.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmo {

class HookEvent;
class PhoneActivity;
class PresenceSource;
class RequestStore;

namespace RelayGate {

// How often the watcher of a waiting request looks for the user.
inline constexpr Clock::duration backCheckInterval = std::chrono::seconds(2);

// Agents that show their own permission prompt only after the hook returns; compared exactly.
const std::set<std::string, std::less<>>& promptAfterHook();

using SettingsReader = std::function<RelaySettings()>;
using ReadOnlyPassReader = std::function<ReadOnlyPassSettings()>;

// The presence rule fed from a presence source and the phone activity (none: the phone rule is
// skipped). With relayWhen "always" the source is not asked at all.
bool userIsAtMac(const RelaySettings& settings, const PresenceSource& presence, const PhoneActivity* phone,
                 std::chrono::system_clock::time_point now);

struct Watch;

// A hook that waits for its recorded request: the store's wait on it, what the reply is made of,
// and the watcher, which stops when this goes. It is all that a waiting hook keeps beside its
// request, so it holds only what the reply needs. Its wait is begun at once, by one of the two
// below, before the loop runs anything else.
class Held {
 public:
  Held(std::string agent, const HookPayload& payload, std::shared_ptr<Watch> watch, RequestStore& store,
       std::string id, Clock::duration wait);
  Held(Held&&) noexcept;
  Held& operator=(Held&&) noexcept;
  ~Held();

  // The request's answer; nothing when it expired or closed. Awaited once.
  boost::asio::awaitable<std::optional<VelmoAnswer>> answer();
  // The agent's reply to that outcome.
  std::string reply(const std::optional<VelmoAnswer>& outcome) const;

  // The same wait without a coroutine: `done` gets the agent's reply ("{}" when it cannot be
  // made) on the loop, as the store's whenAnswered, which `slot` cancels. The held hook lives in
  // the wait until then.
  static void replyLater(Held held, boost::asio::cancellation_slot slot, std::function<void(std::string)> done);

 private:
  RequestStore* store_;
  std::string id_;  // until the wait begins
  Clock::duration wait_;
  std::string agent_;
  Adapters::ReplyBasis basis_;
  std::shared_ptr<Watch> watch_;
};

// What the gate decides with. The settings readers are called each time the settings count, so
// a changed file applies at once. The store, the presence source, the phone activity and the
// clock must outlive what hold returns and every call of respond.
struct Setup {
  RequestStore& store;
  SettingsReader settings;
  const PresenceSource& presence;
  const PhoneActivity* phone = nullptr;  // none: the phone rule is skipped
  Clock::duration backCheck = backCheckInterval;
  ReadOnlyPassReader readOnlyPass;
  Clock& clock;
};

// The steps of respond up to its wait: nothing when the reply is "{}" at once (the event is
// ignored, let through or left to the agent's prompt), else the hook held for its request, which
// lives at most `wait`. Never throws.
std::optional<Held> hold(HookEvent event, std::string agent, Clock::duration wait, const Setup& setup);

// The agent's reply bytes for the hook event: "{}" when the event is ignored, let through or left
// to the agent's prompt, else the rendered outcome of the recorded request. As hold, and the
// watcher ends with the call. Never throws.
boost::asio::awaitable<std::string> respond(HookEvent event, std::string agent, Clock::duration wait, Setup setup);

}  // namespace RelayGate
}  // namespace velmo
