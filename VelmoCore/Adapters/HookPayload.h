#pragma once
// One agent hook, normalised: what to relay or show, and how a closing event names the
// pending request it ends. Shared by the dispatch and every agent adapter.

#include "VelmoCore/Diffs/EditDiff.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmo {

// Built with designated initialisers; a notice sets only session, cwd, title and detail.
struct HookPayload {
  std::optional<std::string> session{};
  std::optional<std::string> cwd{};
  std::string title{};
  std::string detail{};
  VelmoRequest::Kind kind = VelmoRequest::Kind::permission;
  std::vector<std::string> options{};
  std::optional<std::string> tool{};
  // The tool's input object serialised; render reads it back.
  std::optional<std::string> toolInput{};
  std::optional<RequestDiff> diff{};
  std::optional<CommandRisk> risk{};
  // The JSON text of the kept suggestions and the offer made of them: both or neither.
  std::optional<std::string> permissionSuggestions{};
  std::optional<AlwaysAllowOffer> alwaysAllow{};
  std::optional<DisguisedText> disguised{};

  bool operator==(const HookPayload&) const = default;
};

// A permission to relay and wait for, a notice to show, or nothing.
class HookEvent {
 public:
  enum class Kind { permission, notice, ignored };

  static HookEvent permission(HookPayload payload) { return HookEvent(Kind::permission, std::move(payload)); }
  static HookEvent notice(HookPayload payload) { return HookEvent(Kind::notice, std::move(payload)); }
  static HookEvent ignored() { return HookEvent(Kind::ignored, std::nullopt); }

  Kind kind() const noexcept { return kind_; }
  // Present for permission and notice.
  const std::optional<HookPayload>& payload() const noexcept { return payload_; }

  bool operator==(const HookEvent&) const = default;

 private:
  HookEvent(Kind kind, std::optional<HookPayload> payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  std::optional<HookPayload> payload_;
};

namespace Adapters {

// Names the agent session whose pending request is over and, optionally, the one tool call.
struct Closure {
  struct ToolCall {
    std::string title;
    std::string detail;
    bool operator==(const ToolCall&) const = default;
  };
  std::string session;
  std::optional<ToolCall> toolCall;

  bool operator==(const Closure&) const = default;
};

// The reply when there is nothing to say; every agent reads it as no decision.
inline constexpr std::string_view emptyObject = "{}";
inline constexpr std::string_view denialNotePrefix = "The user denied this from their phone: ";
inline constexpr std::string_view defaultDenialText = "Denied from phone";

// The deny text of an answer: its cleaned note behind the prefix, else its text, else the
// default.
std::string denialMessage(const VelmoAnswer& answer);

// The hook object and its event name, when the JSON is an object holding a non-empty string
// under "hook_event_name".
std::optional<std::pair<nlohmann::json, std::string>> eventObject(std::string_view hookJSON);

// The reply as one line of JSON when it is a JSON object with at least one key.
std::optional<std::string> forwardableHookOutput(std::string_view reply);

// One line of JSON with sorted keys and "/" not escaped, as every reply to an agent is.
std::string reply(const nlohmann::json& value);

}  // namespace Adapters
}  // namespace velmo
