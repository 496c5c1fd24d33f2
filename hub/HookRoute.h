#pragma once
// POST /v1/hooks/:agent?wait=N: an agent's hook JSON in, the agent's own reply out. Every
// failure answers 200 {}, which every agent reads as no decision, so the agent falls back to
// its own prompt.

#include "Platform/Time/Clock.h"
#include "Platform/HTTP/Request.h"
#include "Platform/HTTP/Response.h"
#include "Platform/HTTP/Router.h"
#include "VelmoCore/Adapters/ReadOnlyPassSettings.h"
#include "VelmoShared/Settings/RelaySettings.h"
#include "VelmoShared/Settings/SettingsCache.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace velmo {

class ConversationStore;
class PhoneActivity;
class PresenceSource;
class RequestStore;

namespace HookRoute {

// The settings files as the hook route last read them; each is read again once it changed.
struct SettingsCaches {
  SettingsCache<RelaySettings> relay;
  SettingsCache<ReadOnlyPassSettings> readOnlyPass;
};

struct Services {
  RequestStore& store;
  // The home folder, read afresh for each hook; the settings files in it whenever they changed.
  std::function<std::filesystem::path()> home;
  const PresenceSource& presence;
  const PhoneActivity* phone;
  Clock& clock;
  // Turn hooks feed the agents' conversations.
  ConversationStore& conversations;
  std::shared_ptr<SettingsCaches> settings = std::make_shared<SettingsCaches>();
};

// The `wait` parameter: a decimal integer (one optional sign, digits only, within a signed
// 64-bit integer) held to 1...600; 120 when it is absent or anything else.
std::chrono::seconds waitSeconds(std::optional<std::string_view> wait);

// At most maxBodyBytes of body; a longer or unreadable one answers {} and records nothing.
HTTP::BodyLimit bodyLimit();

// Takes the request over: a hook that waits keeps nothing of it, nor any coroutine.
void handle(HTTP::Request request, const Services& services, const HTTP::Reply& reply);

}  // namespace HookRoute
}  // namespace velmo
