#pragma once
// OpenCode's permission checks: its plug-in sends one "permission.evaluate" object when the
// agent would ask the user, and reads the reply's "effect" (and "message").

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Adapters/HookToolCall.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::OpenCodeAdapter {

inline constexpr std::string_view agent = "opencode";
inline constexpr std::string_view evaluateEvent = "permission.evaluate";

// The actions whose resources are shell command lines.
const std::set<std::string, std::less<>>& shellActions();

// The non-blank string elements of the raw "resources" (nullptr for none), untrimmed.
std::vector<std::string> resources(const nlohmann::json* value);
// `metadata` is the raw "metadata" (nullptr for none).
HookToolCall::Summary summary(std::string_view action, const std::vector<std::string>& resources,
                              const nlohmann::json* metadata);

HookEvent normalize(const nlohmann::json& object, std::string_view event);
std::string render(const std::optional<VelmoAnswer>& answer);

}  // namespace velmo::OpenCodeAdapter
