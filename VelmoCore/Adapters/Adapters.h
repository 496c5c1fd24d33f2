#pragma once
// The front door of every agent hook: what a hook JSON means (a permission to relay, a
// notice to show, or nothing), which pending request a hook ends, how an answer becomes the
// agent's reply, and what `velmo hook` prints when the hub gives no decision. Agents with an
// adapter of their own are dispatched to it by exact name; Claude Code, Codex, Hermes and
// Gemini speak the common protocol here. Nothing here fails: unusable input is ignored,
// closes nothing, or is answered "{}".

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Adapters/Summarize.h"
#include "VelmoCore/Diffs/EditDiff.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

namespace velmo::Adapters {

// Common-protocol agents whose permission requests and turn ends are relayed.
const std::set<std::string, std::less<>>& permissionAgents();
// Common-protocol agents that only send notices.
const std::set<std::string, std::less<>>& noticeOnlyAgents();

inline constexpr std::string_view askedOnMacTitle = "Question sur le Mac";
inline constexpr std::string_view turnEndTitle = "Stop";
inline constexpr std::string_view turnEndText = "Agent finished its turn";
inline constexpr std::string_view notificationTitle = "Notification";
inline constexpr std::string_view permissionNeededTitle = "Permission needed";

// `readFile` (may be empty) gives a file's current text by absolute path, for edit diffs.
HookEvent normalize(std::string_view agent, std::string_view hookJSON, const EditDiff::FileReader& readFile);
// The same for a hook already parsed (nullptr when its text is not JSON), so that one parse
// serves both normalize and closure.
HookEvent normalize(std::string_view agent, const nlohmann::json* hook, const EditDiff::FileReader& readFile);

std::optional<Closure> closure(std::string_view agent, std::string_view hookJSON);
std::optional<Closure> closure(std::string_view agent, const nlohmann::json* hook);

// What a reply is made of besides the answer: the parts of the payload that render reads, and
// nothing else. A hook that waits for its answer keeps this rather than its payload.
struct ReplyBasis {
  VelmoRequest::Kind kind = VelmoRequest::Kind::permission;
  std::string title;
  std::optional<std::string> tool;
  std::optional<std::string> toolInput;
  std::optional<std::string> permissionSuggestions;
  bool alwaysAllowOffered = false;

  static ReplyBasis of(const HookPayload& payload);
};

// The reply bytes for the agent; "{}" when no decision can be built.
std::string render(std::string_view agent, const std::optional<HookPayload>& payload,
                   const std::optional<VelmoAnswer>& answer);
std::string render(std::string_view agent, const ReplyBasis& basis, const std::optional<VelmoAnswer>& answer);
std::string render(std::string_view agent, const std::optional<VelmoAnswer>& answer);

// What the command-line tool prints after the hub replied (`hubReply`) or could not be
// reached (nullopt); nullopt prints nothing.
std::optional<std::string> hookOutput(std::string_view agent, std::string_view hookJSON,
                                      const std::optional<std::string_view>& hubReply);

// The fail-open output when there is no decision; nullopt for most agents, which then ask on
// their own.
std::optional<std::string> noDecision(std::string_view agent, std::string_view hookJSON);

// Lines longer than this many bytes are cut before a turn-end message is flattened: the
// flattener's cost grows with the line, and 4000 characters rarely need more.
inline constexpr std::size_t turnEndLineBytes = 16384;

// The detail of a turn-end notice: the message flattened to plain text and clipped to
// VelmoRequest::maxDetailLength. Only as many leading lines are flattened as the clip needs,
// so this equals VelmoRequest::clip(MarkdownText::plain(message)) whenever no line is longer
// than turnEndLineBytes.
std::string turnEndDetail(std::string_view message);

}  // namespace velmo::Adapters
