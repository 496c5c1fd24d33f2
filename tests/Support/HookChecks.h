#pragma once
// The promises every hook keeps, whatever its bytes: the dispatch never fails, what it relays
// keeps the shape the hub relies on, every reply and printed output is one JSON object on one
// line, a turn-end detail is the clipped plain text of its message, velmo hook's text steps
// leave a hook JSON, and a conversation event reads alike from the text and the parsed hook and
// names a valid session. The fuzz targets, the random-hook tests and the seed replay all check
// these.

#include "VelmoCore/Adapters/AdapterHelpers.h"
#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoCore/Adapters/AntigravityAdapter.h"
#include "VelmoCore/Conversations/ConversationHooks.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Text/MarkdownText.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::HookChecks {

// A file of a few lines for every path but those that name a missing one, so edits diff.
inline std::optional<std::string> readFile(const std::string& path) {
  if (path.find("missing") != std::string::npos) return std::nullopt;
  return "first line\nsecond line\n" + path + "\n";
}

// The answer the phone might give, from the hook's own "answer" key.
inline std::optional<VelmoAnswer> answerIn(std::string_view hookJSON) {
  const auto hook = VelmoJSON::tryParse(hookJSON);
  const nlohmann::json* value = hook ? VelmoJSON::member(*hook, "answer") : nullptr;
  if (!value) return std::nullopt;
  try {
    return VelmoAnswer::fromJSON(*value);
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

// The promises one hook of `agent` broke, empty when it kept them all; the request it makes is
// rendered with each of the answers. Exceptions pass through.
inline std::vector<std::string> check(std::string_view agent, std::string_view hookJSON,
                                      std::span<const std::optional<VelmoAnswer>> answers) {
  std::vector<std::string> broken;
  const auto require = [&](bool holds, const char* promise) {
    if (!holds) broken.emplace_back(promise);
  };
  const auto oneLineObject = [&](std::string_view reply, const char* promise) {
    const auto parsed = VelmoJSON::tryParse(reply);
    require(reply.find('\n') == std::string_view::npos && parsed && parsed->is_object(), promise);
  };
  const Adapters::Agent* row = Adapters::agent(agent);

  const HookEvent event = Adapters::normalize(agent, hookJSON, readFile);
  if (event.kind() != HookEvent::Kind::ignored) {
    require(event.payload().has_value(), "a permission or notice has its payload");
    if (const auto& p = event.payload()) {
      require(Text::count(p->title) <= VelmoRequest::maxDetailLength, "the title is clipped");
      require(Text::count(p->detail) <= VelmoRequest::maxDetailLength, "the detail is clipped");
      require(!p->tool || !p->tool->empty(), "a tool is never empty");
      if (row && row->protocol) {
        require(!p->session || !p->session->empty(), "an adapter of its own names no empty session");
        const auto input = p->toolInput ? VelmoJSON::tryParse(*p->toolInput) : std::nullopt;
        require(!p->toolInput || (input && input->is_object()), "the tool input is a JSON object");
      }
    }
  }
  if (const auto closure = Adapters::closure(agent, hookJSON)) require(!closure->session.empty(), "a closure names its session");

  for (const auto& answer : answers) {
    const std::string reply = Adapters::render(agent, event.payload(), answer);
    oneLineObject(reply, "a reply is one line of a JSON object");
    oneLineObject(Adapters::render(agent, answer), "a reply without the request is one line of a JSON object");
    if (const auto output = Adapters::hookOutput(agent, hookJSON, reply)) {
      oneLineObject(*output, "what velmo hook prints is one line of a JSON object");
    }
  }
  for (const auto& hubReply : {std::optional<std::string_view>(), std::optional<std::string_view>(hookJSON)}) {
    if (const auto output = Adapters::hookOutput(agent, hookJSON, hubReply)) {
      oneLineObject(*output, "what velmo hook prints is one line of a JSON object");
    }
  }
  if (const auto output = Adapters::noDecision(agent, hookJSON)) {
    oneLineObject(*output, "the output without a decision is one line of a JSON object");
  }
  if (const auto forwarded = Adapters::forwardableHookOutput(hookJSON)) {
    const auto object = VelmoJSON::tryParse(*forwarded);
    require(object && object->is_object() && !object->empty(), "a forwarded output is a JSON object with keys");
  }

  if (hookJSON.size() <= Adapters::turnEndLineBytes) {
    require(Adapters::turnEndDetail(hookJSON) == VelmoRequest::clip(MarkdownText::plain(hookJSON)),
            "a turn-end detail is its clipped plain text");
  }

  // The hook route reads the conversation event from the hook it parsed once.
  const auto parsed = VelmoJSON::tryParse(hookJSON);
  const auto effect = ConversationHooks::effect(agent, hookJSON);
  require(effect == ConversationHooks::effect(agent, parsed ? &*parsed : nullptr),
          "a conversation event reads alike from the text and the parsed hook");
  if (effect) {
    std::visit(
        [&](const auto& e) {
          require(ConversationMessage::isValidSessionID(e.sessionID), "a conversation event names a valid session");
          if constexpr (requires { e.text.size(); }) {
            require(!Text::trimmed(e.text).empty(), "a recorded reply is not blank");
          }
        },
        *effect);
  }

  // velmo hook's steps on the raw text, as every agent's row gives them.
  const EnvironmentMap environment{{"DEVIN_PROJECT_DIR", "/p"}, {"GROK_HOOK_EVENT", "pre_tool_use"}};
  std::vector<std::string> posted = {AntigravityAdapter::withEventName("PreToolUse", hookJSON),
                                     Adapters::withMissingKey(hookJSON, "cwd", "/w")};
  for (const auto& each : Adapters::agents()) {
    if (each.prepareHook) posted.push_back(each.prepareHook(environment, hookJSON));
    if (each.runsHookOf) (void)each.runsHookOf(agent, environment, hookJSON);
  }
  for (const auto& text : posted) {
    if (text == hookJSON) continue;
    const auto object = VelmoJSON::tryParse(text);
    require(object && object->is_object(), "a changed hook is a JSON object");
  }
  return broken;
}

}  // namespace velmo::HookChecks
