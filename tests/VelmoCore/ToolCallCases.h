#pragma once
// Expected requests of the tool-call adapters (Copilot, Droid, Grok, Qwen), written as short
// rows, and a readable form of a hook event for failure messages.

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Diffs/HiddenCharacters.h"
#include "VelmoCore/Risk/RiskClassifier.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <span>
#include <string>

namespace velmo::ToolCallCases {

using nlohmann::json;

// A permission request as these adapters build it. A command brings its risk verdict and the
// tool input {"command": …}; the hidden-text report is always that of the detail.
struct Request {
  std::optional<std::string> session;
  std::optional<std::string> cwd;
  std::string title;
  std::string detail;
  std::string tool;
  std::optional<std::string> command;
  std::optional<RequestDiff> diff;
};

inline HookEvent permission(const Request& r) {
  const auto disguised = HiddenCharacters::scan(r.detail);
  std::optional<CommandRisk> risk;
  std::optional<std::string> toolInput;
  if (r.command) {
    risk = HiddenCharacters::risk(RiskClassifier::classify(*r.command), disguised);
    toolInput = VelmoJSON::encode(json{{"command", *r.command}});
  }
  return HookEvent::permission(HookPayload{.session = r.session,
                                           .cwd = r.cwd,
                                           .title = r.title,
                                           .detail = r.detail,
                                           .tool = r.tool,
                                           .toolInput = toolInput,
                                           .diff = r.diff,
                                           .risk = risk,
                                           .disguised = disguised});
}

inline std::string describe(const HookEvent& event) {
  if (event.kind() == HookEvent::Kind::ignored) return "ignored";
  const HookPayload& p = *event.payload();
  json out = {{"event", event.kind() == HookEvent::Kind::permission ? "permission" : "notice"},
              {"title", p.title},
              {"detail", p.detail},
              {"kind", rawValue(p.kind)},
              {"options", p.options}};
  const auto put = [&](const char* key, const auto& value) {
    if (value) out[key] = *value;
  };
  put("session", p.session);
  put("cwd", p.cwd);
  put("tool", p.tool);
  put("toolInput", p.toolInput);
  put("permissionSuggestions", p.permissionSuggestions);
  if (p.diff) out["diff"] = p.diff->toJSON();
  if (p.risk) out["risk"] = p.risk->toJSON();
  if (p.alwaysAllow) out["alwaysAllow"] = p.alwaysAllow->toJSON();
  if (p.disguised) out["disguised"] = p.disguised->toJSON();
  return VelmoJSON::encode(out);
}

// A file reader over a fixed set of files, as FilePeek would read them.
inline EditDiff::FileReader files(std::map<std::string, std::string> contents) {
  return [contents = std::move(contents)](const std::string& path) -> std::optional<std::string> {
    const auto found = contents.find(path);
    if (found == contents.end()) return std::nullopt;
    return found->second;
  };
}

inline std::string describe(const std::optional<Adapters::Closure>& closure) {
  if (!closure) return "none";
  std::string out = "closure(" + closure->session;
  if (closure->toolCall) out += " | " + closure->toolCall->title + " | " + closure->toolCall->detail;
  return out + ")";
}

// One hook and the event it should give (nullopt: ignored).
struct EventCase {
  const char* name;
  std::string hook;
  std::string event;
  std::optional<Request> request;
};

template <typename Normalize>
void expectEvents(Normalize normalize, std::span<const EventCase> cases) {
  for (const auto& c : cases) {
    const auto event = normalize(json::parse(c.hook), c.event);
    const auto expected = c.request ? permission(*c.request) : HookEvent::ignored();
    EXPECT_EQ(describe(event), describe(expected)) << c.name;
    EXPECT_EQ(event, expected) << c.name;
  }
}

// One tool call and how the agent reads it; `edit` is the edit's tool and input.
struct CallCase {
  std::string tool;
  std::string input;  // JSON text of the raw tool input
  std::string detail;
  std::optional<std::string> command;
  std::optional<std::string> edit;
};

template <typename Call>
void expectCalls(Call call, std::span<const CallCase> cases) {
  for (const auto& c : cases) {
    const json input = json::parse(c.input);
    const auto result = call(c.tool, &input);
    EXPECT_EQ(result.summary.title, c.tool);
    EXPECT_EQ(result.summary.detail, c.detail) << c.tool << " " << c.input;
    EXPECT_EQ(result.summary.command, c.command) << c.tool << " " << c.input;
    const auto edit =
        result.edit ? std::optional(result.edit->tool + " " + VelmoJSON::encode(result.edit->input)) : std::nullopt;
    EXPECT_EQ(edit, c.edit) << c.tool << " " << c.input;
  }
}

// One hook and the closure it should give, as `describe` writes it.
struct ClosureCase {
  std::string hook;
  std::string event;
  std::string closure;
};

template <typename Closure>
void expectClosures(Closure closure, std::span<const ClosureCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(describe(closure(json::parse(c.hook), c.event)), c.closure) << c.event << " " << c.hook;
  }
}

}  // namespace velmo::ToolCallCases
