/*
 * Reads an agent's hook JSON into at most one conversation effect, and turns that effect into
 * calls on the conversation store. effect picks a reader by agent name: one shared by four agents,
 * one for Cursor and one for Grok, because their keys and event names differ. Each reader needs an
 * event name and a valid session id before it maps the event, and gives nothing for an event it
 * does not know. apply then visits the effect and makes the store calls in an order the store's
 * methods depend on. Nothing is remembered between hooks.
 */
#include "VelmoCore/Conversations/ConversationHooks.h"

#include "VelmoCore/Adapters/CursorAdapter.h"
#include "VelmoCore/Adapters/HookToolCall.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Conversations/ListenWake.h"
#include "VelmoShared/Text/ProjectFolder.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

namespace velmo::ConversationHooks {
namespace {

using json = nlohmann::json;
using Role = ConversationMessage::Role;

// A string member, whatever its content; none for a missing key or another type.
std::optional<std::string> string(const json& object, std::string_view key) {
  return VelmoJSON::stringValue(object, key);
}

// A string member that is not blank, kept as sent.
std::optional<std::string> nonBlank(const json& object, std::string_view key) {
  std::optional<std::string> text = string(object, key);
  if (!text || Text::trimmed(*text).empty()) return std::nullopt;
  return text;
}

// Gives none instead of an empty name, so a folder without a usable name leaves the title unset.
std::optional<std::string> titleOf(const std::optional<std::string>& cwd) {
  if (!cwd) return std::nullopt;
  std::string name = ProjectFolder::name(*cwd);
  if (name.empty()) return std::nullopt;
  return name;
}

struct Folder {
  std::optional<std::string> cwd;
  std::optional<std::string> title;
};

// "cwd" when a non-empty string, with the project name as the title.
Folder folderOf(const json& object) {
  std::optional<std::string> cwd = string(object, "cwd");
  if (cwd && cwd->empty()) cwd.reset();
  // Worked out before cwd is moved into the result.
  std::optional<std::string> title = titleOf(cwd);
  return {std::move(cwd), std::move(title)};
}

std::optional<std::string> validSession(std::optional<std::string> sessionID) {
  if (!sessionID || !ConversationMessage::isValidSessionID(*sessionID)) return std::nullopt;
  return sessionID;
}

// The object and its non-empty "hook_event_name".
std::optional<std::string> eventOf(const json* hook) {
  if (!hook || !hook->is_object()) return std::nullopt;
  std::optional<std::string> event = string(*hook, "hook_event_name");
  if (!event || event->empty()) return std::nullopt;
  return event;
}

// Claude Code, Codex, Gemini and Qwen.
std::optional<Effect> sharedEffect(std::string_view agent, const json* hook) {
  if (!hook || !hook->is_object()) return std::nullopt;
  const std::optional<std::string> event = string(*hook, "hook_event_name");
  if (!event) return std::nullopt;
  // Every effect is addressed by its session, so a missing or invalid id ends the reading here,
  // whatever the event.
  std::optional<std::string> sessionID = validSession(string(*hook, "session_id"));
  if (!sessionID) return std::nullopt;
  Folder folder = folderOf(*hook);

  // A Gemini turn arrives as one AfterAgent hook with both prompt and reply. Without a reply
  // nothing is recorded, not even the prompt; a blank prompt only leaves out the user's side.
  if (agent == ConversationAgent::gemini) {
    if (*event == "AfterAgent") {
      std::optional<std::string> reply = nonBlank(*hook, "prompt_response");
      if (!reply) return std::nullopt;
      return Exchange{std::move(*sessionID), nonBlank(*hook, "prompt"), std::move(*reply), std::move(folder.title),
                      std::move(folder.cwd)};
    }
    if (*event == "SessionEnd") return Ended{std::move(*sessionID)};
    return std::nullopt;
  }
  if (*event == "Stop") {
    if (std::optional<std::string> reply = nonBlank(*hook, "last_assistant_message")) {
      return Reply{std::move(*sessionID), std::move(*reply), std::move(folder.title), std::move(folder.cwd)};
    }
    // A Stop without a usable reply still counts: no message is added, but the store can mark the
    // turn done.
    return Stopped{std::move(*sessionID)};
  }
  if (*event == "UserPromptSubmit") {
    // A prompt that only carries a phone message was recorded when the phone sent it.
    std::optional<std::string> prompt = string(*hook, "prompt");
    if (prompt && ListenWake::isWakeUp(*prompt)) prompt.reset();
    // Returned even without text, because apply still has to cancel the listener and mark the
    // session as working.
    return UserPrompt{std::move(*sessionID), std::move(prompt), std::move(folder.cwd)};
  }
  if (*event == "SessionEnd") return Ended{std::move(*sessionID)};
  return std::nullopt;
}

std::optional<Effect> cursorEffect(const json* hook) {
  const std::optional<std::string> event = eventOf(hook);
  if (!event) return std::nullopt;
  // eventOf gave an event, so hook is known to be an object and may be dereferenced from here on.
  std::optional<std::string> sessionID = validSession(CursorAdapter::session(*hook));
  if (!sessionID) return std::nullopt;
  // For Cursor the reply and the end of the turn are separate events: this one carries the text,
  // while "stop" carries no reply and only ends the turn. A blank reply gives no effect here,
  // since the stop event is read on its own.
  if (*event == "afterAgentResponse") {
    std::optional<std::string> reply = nonBlank(*hook, "text");
    if (!reply) return std::nullopt;
    std::optional<std::string> cwd = CursorAdapter::cwd(*hook);
    std::optional<std::string> title = titleOf(cwd);
    return Reply{std::move(*sessionID), std::move(*reply), std::move(title), std::move(cwd)};
  }
  if (*event == "sessionEnd") return Ended{std::move(*sessionID)};
  if (*event == "stop") return Stopped{std::move(*sessionID)};
  return std::nullopt;
}

std::optional<Effect> grokEffect(const json* hook) {
  const std::optional<std::string> event = eventOf(hook);
  if (!event) return std::nullopt;
  std::optional<std::string> sessionID = HookToolCall::field(*hook, "sessionId");
  // The second spelling is read only when the first gives nothing. Validity is checked after that
  // choice, so an invalid "sessionId" is not replaced by a valid "session_id".
  if (!sessionID) sessionID = HookToolCall::field(*hook, "session_id");
  sessionID = validSession(std::move(sessionID));
  if (!sessionID) return std::nullopt;
  // A sub-agent's hook, whatever the key holds.
  if (hook->contains("subagentType")) return std::nullopt;
  Folder folder = folderOf(*hook);

  if (*event == "Stop") {
    // A missing reason, or one that is not a string, counts as a normal end. Any other reason
    // gives Stopped, even when the hook also carries a reply.
    const std::string reason = string(*hook, "reason").value_or("end_turn");
    if (reason != "end_turn") return Stopped{std::move(*sessionID)};
    // The presence of the key decides, not its content: a blank "lastAssistantMessage" gives
    // Stopped even if "last_assistant_message" holds text.
    const char* key = hook->contains("lastAssistantMessage") ? "lastAssistantMessage" : "last_assistant_message";
    if (std::optional<std::string> reply = nonBlank(*hook, key)) {
      return Reply{std::move(*sessionID), std::move(*reply), std::move(folder.title), std::move(folder.cwd)};
    }
    return Stopped{std::move(*sessionID)};
  }
  if (*event == "StopCancelled") return Stopped{std::move(*sessionID)};
  if (*event == "UserPromptSubmit") return UserPrompt{std::move(*sessionID), string(*hook, "prompt"), std::move(folder.cwd)};
  if (*event == "SessionEnd") return Ended{std::move(*sessionID)};
  return std::nullopt;
}

bool readsShared(std::string_view agent) {
  return agent == ConversationAgent::claude || agent == ConversationAgent::codex ||
         agent == ConversationAgent::gemini || agent == ConversationAgent::qwen;
}

}  // namespace

std::optional<Effect> effect(std::string_view agent, const json* hook) {
  if (agent == ConversationAgent::cursor) return cursorEffect(hook);
  if (agent == ConversationAgent::grok) return grokEffect(hook);
  if (readsShared(agent)) return sharedEffect(agent, hook);
  return std::nullopt;
}

std::optional<Effect> effect(std::string_view agent, std::string_view hookJSON) {
  // Other agents' bodies are not parsed at all.
  if (agent != ConversationAgent::cursor && agent != ConversationAgent::grok && !readsShared(agent)) {
    return std::nullopt;
  }
  const std::optional<json> hook = VelmoJSON::tryParse(hookJSON);
  // Text that does not parse reaches the readers as nullptr, which each of them turns into no
  // effect.
  return effect(agent, hook ? &*hook : nullptr);
}

void apply(const Effect& effect, std::string_view agent, ConversationStore& store) {
  struct Visitor {
    std::string_view agent;
    ConversationStore& store;

    // One message of the session, with the title and folder the hook reported.
    void record(std::string_view sessionID, Role role, std::string_view text, std::optional<std::string> title,
                std::optional<std::string> cwd) const {
      store.record({.agent = agent,
                    .sessionID = sessionID,
                    .role = role,
                    .text = text,
                    .title = std::move(title),
                    .cwd = std::move(cwd)});
    }

    void operator()(const Reply& e) const { record(e.sessionID, Role::assistant, e.text, e.title, e.cwd); }
    void operator()(const UserPrompt& e) const {
      // A prompt typed at the Mac means the session is busy, so a waiting listener ends first. The
      // prompt is recorded before the session is marked, because record creates a missing
      // conversation and markWorking does nothing without one. With restart false, a session
      // already working keeps its start time.
      store.cancelListener(agent, e.sessionID);
      if (e.text) record(e.sessionID, Role::user, *e.text, titleOf(e.cwd), e.cwd);
      store.markWorking(agent, e.sessionID, false);
    }
    void operator()(const Ended& e) const { store.sessionEnded(agent, e.sessionID); }
    void operator()(const Exchange& e) const {
      // Prompt before reply, so the messages stand in the order of the turn. Recording the reply
      // is also what settles the session's activity.
      if (e.user) record(e.sessionID, Role::user, *e.user, e.title, e.cwd);
      record(e.sessionID, Role::assistant, e.text, e.title, e.cwd);
    }
    // The true is unlessContinued: a session just handed its queued messages goes on working, so
    // the end of its earlier turn must not mark it done.
    void operator()(const Stopped& e) const { store.markDone(agent, e.sessionID, true); }
  };
  std::visit(Visitor{agent, store}, effect);
}

}  // namespace velmo::ConversationHooks
