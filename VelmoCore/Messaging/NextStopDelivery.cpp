/*
 * Reads an agent's stop hook and writes the answer that keeps the agent going. session() decides
 * whether the hook ends a turn that may carry on, and for which session; output() then wraps the
 * waiting messages in the form that agent expects. Neither keeps any state.
 */
#include "VelmoCore/Messaging/NextStopDelivery.h"

#include "VelmoCore/Adapters/CursorAdapter.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Conversations/ListenWake.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

namespace velmo::NextStopDelivery {
namespace {

using nlohmann::json;

// Turns a missing or malformed id into nullopt, so session() never returns an id that fails the
// check.
std::optional<std::string> valid(std::optional<std::string> sessionID) {
  if (!sessionID || !ConversationMessage::isValidSessionID(*sessionID)) return std::nullopt;
  return sessionID;
}

}  // namespace

std::optional<std::string> session(std::string_view agent, std::string_view hookJSON) {
  const std::optional<json> hook = VelmoJSON::tryParse(hookJSON);
  if (!hook || !hook->is_object()) return std::nullopt;
  const std::optional<std::string> event = VelmoJSON::stringValue(*hook, "hook_event_name");
  if (agent == ConversationAgent::codex) {
    // Case matters: Codex sends "Stop", Cursor "stop". A hook without an event name fails both
    // comparisons.
    if (event != "Stop") return std::nullopt;
    return valid(VelmoJSON::stringValue(*hook, "session_id"));
  }
  if (agent == ConversationAgent::cursor) {
    // Only a turn that completed carries on; an aborted or failed one ends as it is.
    if (event != "stop" || VelmoJSON::stringValue(*hook, "status") != "completed") return std::nullopt;
    return valid(CursorAdapter::session(*hook));
  }
  return std::nullopt;
}

std::optional<std::string> output(std::string_view agent, std::span<const std::string> messages) {
  const char* key = agent == ConversationAgent::codex    ? "reason"
                    : agent == ConversationAgent::cursor ? "followup_message"
                                                         : nullptr;
  // Codex reads the messages from "reason", Cursor from "followup_message"; another agent gets no
  // answer.
  if (!key) return std::nullopt;
  std::string joined;
  for (const std::string& message : messages) {
    const std::string text = Text::trimmed(message);
    if (text.empty()) continue;
    // The separator goes only between kept messages: "a", " ", "b" gives two reminders with one
    // blank line between them.
    if (!joined.empty()) joined += "\n\n";
    joined += ListenWake::reminder(text);
  }
  if (joined.empty()) return std::nullopt;
  json answer = json::object();
  // Only Codex needs a decision beside the text.
  if (agent == ConversationAgent::codex) answer["decision"] = "block";
  answer[key] = std::move(joined);
  // Ill-formed UTF-8 is replaced, so the answer is always written.
  return VelmoJSON::encode(answer);
}

}  // namespace velmo::NextStopDelivery
