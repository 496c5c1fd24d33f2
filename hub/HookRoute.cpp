#include "hub/HookRoute.h"

#include "hub/HubLimits.h"
#include "hub/JSONResponse.h"
#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoCore/Conversations/ConversationHooks.h"
#include "VelmoCore/Diffs/FilePeek.h"
#include "VelmoCore/Relay/RelayGate.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoCore/Adapters/ReadOnlyPassSettings.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Text/ASCII.h"
#include "VelmoShared/Settings/RelaySettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace velmo::HookRoute {
namespace {

HTTP::Response emptyReply() { return json(std::string(Adapters::emptyObject), 200); }

}  // namespace

std::chrono::seconds waitSeconds(std::optional<std::string_view> wait) {
  const std::chrono::seconds fallback(HubLimits::defaultWaitSeconds);
  if (!wait) return fallback;
  const auto seconds = Text::integer<std::int64_t>(*wait);
  if (!seconds) return fallback;
  // Zero and every negative number are raised to the least wait.
  return std::chrono::seconds(std::clamp<std::int64_t>(*seconds, 1, HubLimits::maxWaitSeconds));
}

HTTP::BodyLimit bodyLimit() {
  return HTTP::BodyLimit{HubLimits::maxBodyBytes, [](const HTTP::Request&) { return emptyReply(); }};
}

void handle(HTTP::Request request, const Services& services, const HTTP::Reply& reply) {
  const std::optional<std::string> agent = request.parameter("agent");
  if (!agent || agent->empty()) return reply(emptyReply());
  // Parsed once, on the loop thread, for the conversation, the closure and the event.
  const std::optional<nlohmann::json> parsed = VelmoJSON::tryParse(request.body);
  const nlohmann::json* hook = parsed ? &*parsed : nullptr;
  const std::chrono::seconds wait = waitSeconds(request.queryValue("wait"));

  // A turn's reply, prompt or end reaches its conversation first, whatever the hook is then.
  if (const auto effect = ConversationHooks::effect(*agent, hook)) {
    ConversationHooks::apply(*effect, *agent, services.conversations);
  }
  // A closing event ends the pending requests it names, and is then judged like any hook.
  if (const std::optional<Adapters::Closure> closure = Adapters::closure(*agent, hook)) {
    std::optional<std::string> title, detail;
    if (closure->toolCall) {
      title = closure->toolCall->title;
      detail = closure->toolCall->detail;
    }
    services.store.close(*agent, closure->session, title, detail);
  }
  // Whatever lies in the hub's own home folder is never shown as a Write's old text.
  const std::filesystem::path home = services.home();
  HookEvent event = Adapters::normalize(*agent, hook,
                                        [&home](const std::string& path) { return FilePeek::text(path, home); });

  // The settings files are looked at whenever the gate asks and read again once they changed,
  // so a change counts at once.
  // A reader that captures one pointer is kept without an allocation of its own, by each watcher.
  const Services* in = &services;
  std::optional<RelayGate::Held> held;
  try {
    held = RelayGate::hold(std::move(event), *agent, wait,
                           RelayGate::Setup{
                               .store = services.store,
                               .settings = [in] { return in->settings->relay.load(in->home()); },
                               .presence = services.presence,
                               .phone = services.phone,
                               .readOnlyPass = [in] { return in->settings->readOnlyPass.load(in->home()); },
                               .clock = services.clock,
                           });
  } catch (const std::exception&) {
    // The gate does not throw; a hook answers {} whatever goes wrong.
  }
  if (!held) return reply(emptyReply());
  // The held hook's reply once its request is answered, expires or closes; a client that goes
  // away meanwhile ends the wait, which expires the request.
  RelayGate::Held::replyLater(std::move(*held), reply.cancellation(),
                              [reply](std::string text) { reply(json(std::move(text), 200)); });
}

}  // namespace velmo::HookRoute
