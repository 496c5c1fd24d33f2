#pragma once
// Kilo Code's permissions: its plug-in sends "permission.asked" with Kilo's permission object
// and reads the reply's "reply" ("once" or "reject"); when the user answers in Kilo itself it
// sends "permission.replied" with the same object, which closes the pending request.

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Adapters/HookToolCall.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::KiloAdapter {

inline constexpr std::string_view agent = "kilo";
inline constexpr std::string_view askedEvent = "permission.asked";
inline constexpr std::string_view repliedEvent = "permission.replied";

// The permission types whose patterns are shell command lines.
const std::set<std::string, std::less<>>& shellTypes();

struct Permission {
  // Kilo's permission object.
  nlohmann::json object;
  std::string type;
  std::string session;
};

// The hook object's permission with its type and session; nullopt when any is missing.
std::optional<Permission> permission(const nlohmann::json& hookObject);
// The non-blank string patterns of a permission object, untrimmed.
std::vector<std::string> patterns(const nlohmann::json& permission);
// The same title and detail for the asked request and for the replied event that closes it.
HookToolCall::Summary summary(const nlohmann::json& permission, std::string_view type);

HookEvent normalize(const nlohmann::json& object, std::string_view event);
std::string render(const std::optional<VelmoAnswer>& answer);

}  // namespace velmo::KiloAdapter
