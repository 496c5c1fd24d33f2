#pragma once
// What the hook targets share: a file reader for edit diffs, the promises of a relayed payload
// and of a reply to an agent, and an answer the fuzzer can steer.

#include "FuzzSupport.h"

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velmo::Fuzz {

// A file of a few lines for every path but those that name a missing one, so edits diff.
inline std::optional<std::string> readFile(const std::string& path) {
  if (path.find("missing") != std::string::npos) return std::nullopt;
  return "first line\nsecond line\n" + path + "\n";
}

// Clipped texts and a tool name that is not empty, as the hub stores and shows them.
inline void checkPayload(const HookEvent& event) {
  if (event.kind() == HookEvent::Kind::ignored) return;
  require(event.payload().has_value(), "a permission or notice has its payload");
  const HookPayload& p = *event.payload();
  require(Text::count(p.title) <= VelmoRequest::maxDetailLength, "the title is clipped");
  require(Text::count(p.detail) <= VelmoRequest::maxDetailLength, "the detail is clipped");
  require(!p.tool || !p.tool->empty(), "a tool is never empty");
}

// One line holding a JSON object, as every agent reads what the hook prints.
inline void checkReply(std::string_view reply) {
  require(reply.find('\n') == std::string_view::npos, "a reply is one line");
  const auto parsed = VelmoJSON::tryParse(reply);
  require(parsed && parsed->is_object(), "a reply is a JSON object");
}

// The answer the phone might give, from the hook's own "answer" key.
inline std::optional<VelmoAnswer> answerIn(const nlohmann::json& object) {
  const nlohmann::json* value = VelmoJSON::member(object, "answer");
  if (!value) return std::nullopt;
  try {
    return VelmoAnswer::fromJSON(*value);
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace velmo::Fuzz
