#pragma once
// The one way Copilot, Droid, Grok and Qwen hooks become requests and closures. These agents
// differ only in their key names, event names, which tools they relay and how they read a
// tool call; a Protocol value states those differences and the functions here do the rest.

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Diffs/EditDiff.h"
#include "VelmoCore/Adapters/HookToolCall.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo::ToolCallAdapter {

using Names = std::span<const std::string_view>;

// One tool call as the request shows it, and the file change it would preview.
struct Call {
  HookToolCall::Summary summary;
  std::optional<HookToolCall::Edit> edit;
};

struct Protocol {
  // The event that asks for permission.
  std::string_view requestEvent;
  // The tools whose requests are relayed; nullopt relays every tool.
  std::optional<Names> relayedTools;
  // Whether a call with nothing to show still makes a request.
  bool keepsEmptyDetail = false;
  // Keys of the hook object, each list read in order.
  Names toolKeys;
  Names inputKeys;
  Names sessionKeys;
  // Events after the tool ran, which close that one call, and events that end the turn,
  // which close every request of the session.
  Names afterToolEvents;
  Names turnEndEvents;
  // How the agent reads its tool call from the raw arguments (nullptr when there are none).
  Call (*call)(std::string_view tool, const nlohmann::json* input);
};

inline bool contains(Names names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Over the keys in order, the first non-empty string of the object.
std::optional<std::string> field(const nlohmann::json& object, Names keys);

// The value under the first of the keys that is present, whatever that value is (null
// included); nullptr when none is.
const nlohmann::json* firstPresent(const nlohmann::json& object, Names keys);

HookEvent normalize(const Protocol& protocol, const nlohmann::json& object, std::string_view event,
                    const EditDiff::FileReader& readFile);
std::optional<Adapters::Closure> closure(const Protocol& protocol, const nlohmann::json& object,
                                         std::string_view event);

// The same, as an agent's row in the registry takes them: one pair for every agent of these,
// each given its own Protocol.
template <const Protocol& protocol>
HookEvent normalizeFor(const nlohmann::json& object, std::string_view event, const EditDiff::FileReader& readFile) {
  return normalize(protocol, object, event, readFile);
}
template <const Protocol& protocol>
std::optional<Adapters::Closure> closureFor(const nlohmann::json& object, std::string_view event) {
  return closure(protocol, object, event);
}

// The texts of a call: the clipped tool name, and the clipped `shown` value, else the clipped
// compact arguments (decoded when they decoded to an object, else the raw value).
HookToolCall::Summary summary(std::string_view tool, const std::optional<std::string>& shown,
                              std::optional<std::string> command, const std::optional<nlohmann::json>& arguments,
                              const nlohmann::json* raw);

// A shell call: its "command" shown and classified; no edit.
Call commandCall(std::string_view tool, const nlohmann::json* raw);

// A call on one file: its path shown, else the compact arguments. With a path, a call that
// `writes` and has a "content" text previews writing it; otherwise one with "old_string" and
// "new_string" texts previews that replacement.
Call fileCall(std::string_view tool, const nlohmann::json* raw, HookToolCall::Keys pathKeys, bool writes);

// The edits in the shapes EditDiff reads: writing the first text under `contentKeys`, or
// replacing the first text under `oldKeys` with the first under `newKeys`; nullopt when a
// text is missing.
std::optional<HookToolCall::Edit> writeEdit(const std::string& path, const std::optional<nlohmann::json>& arguments,
                                            HookToolCall::Keys contentKeys);
std::optional<HookToolCall::Edit> replaceEdit(const std::string& path, const std::optional<nlohmann::json>& arguments,
                                              HookToolCall::Keys oldKeys, HookToolCall::Keys newKeys);

// An answer that decides: allowed, or denied with the deny text.
struct Verdict {
  bool allowed = false;
  std::string reason;
};
// Allow and deny decide; no answer, no decision, ack, always-allow and the demo decisions
// do not.
std::optional<Verdict> verdict(const std::optional<VelmoAnswer>& answer);
// {decisionKey: "allow"} or {decisionKey: "deny", reasonKey: reason}.
nlohmann::json decision(const Verdict& verdict, std::string_view decisionKey, std::string_view reasonKey);

}  // namespace velmo::ToolCallAdapter
