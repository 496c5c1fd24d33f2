/*
 * Chooses what the agent gets to read: a usable hub reply, else an "ask" answer for the permission
 * events of two agents, else nothing. One agent is handed over whole, before these steps.
 */
#include "cli/HookOutput.h"

#include "VelmoCore/Adapters/AntigravityAdapter.h"
#include "VelmoCore/Adapters/CursorAdapter.h"
#include "VelmoCore/Adapters/GrokAdapter.h"
#include "VelmoCore/Adapters/HookPayload.h"

namespace velmo::Adapters {

std::optional<std::string> hookOutput(std::string_view agent, std::string_view hookJSON,
                                      const std::optional<std::string_view>& hubReply) {
  if (agent == GrokAdapter::agent) return GrokAdapter::finalOutput(hookJSON, hubReply);
  if (hubReply) {
    // A reply that cannot be forwarded counts as no reply and falls through to the answer by
    // event.
    if (auto forwarded = forwardableHookOutput(*hubReply)) return forwarded;
  }
  const auto event = eventObject(hookJSON);
  if (!event) return std::nullopt;
  if (agent == CursorAdapter::agent && CursorAdapter::permissionEvents().contains(event->second)) {
    return std::string(CursorAdapter::askOutput);
  }
  if (agent == AntigravityAdapter::agent && event->second == AntigravityAdapter::preToolUse) {
    return std::string(AntigravityAdapter::askOutput);
  }
  return std::nullopt;
}

}  // namespace velmo::Adapters
