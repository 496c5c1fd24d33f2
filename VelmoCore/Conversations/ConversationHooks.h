#pragma once
// Agents' turn hooks read as conversation events: a finished turn with its reply, a prompt typed
// at the Mac, a turn that ended without a reply, the end of a session. The hook route reads
// every hook this way before its ordinary handling, and applies what it finds to the
// conversation store; nothing here changes what the route answers the agent.
//
// Claude Code, Codex, Gemini, Qwen, Cursor and Grok are read; every other agent gives nothing
// (Hermes reports its turns itself). Texts are kept exactly as the hook sent them: the store
// trims what it records.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

class ConversationStore;

namespace ConversationHooks {

// The agent finished a turn with this reply.
struct Reply {
  std::string sessionID;
  std::string text;
  std::optional<std::string> title;
  std::optional<std::string> cwd;
  bool operator==(const Reply&) const = default;
};
// The user submitted a prompt at the Mac; no text when it is not to be recorded.
struct UserPrompt {
  std::string sessionID;
  std::optional<std::string> text;
  std::optional<std::string> cwd;
  bool operator==(const UserPrompt&) const = default;
};
struct Ended {
  std::string sessionID;
  bool operator==(const Ended&) const = default;
};
// One hook that carries a whole turn: the prompt, if any, and the reply.
struct Exchange {
  std::string sessionID;
  std::optional<std::string> user;
  std::string text;
  std::optional<std::string> title;
  std::optional<std::string> cwd;
  bool operator==(const Exchange&) const = default;
};
// The turn ended without a reply to record.
struct Stopped {
  std::string sessionID;
  bool operator==(const Stopped&) const = default;
};

using Effect = std::variant<Reply, UserPrompt, Ended, Exchange, Stopped>;

// The effect of a hook for the agent (names compared exactly); none for anything unreadable, an
// event without one, or an agent whose turns are not read. Never fails.
std::optional<Effect> effect(std::string_view agent, std::string_view hookJSON);
// The same for a hook the caller parsed already (nullptr when its text is not JSON).
std::optional<Effect> effect(std::string_view agent, const nlohmann::json* hook);

// Makes the effect's store calls, in order. Their results are not looked at.
void apply(const Effect& effect, std::string_view agent, ConversationStore& store);

}  // namespace ConversationHooks
}  // namespace velmo
