/*
 * Tests what the Copilot, Droid, Qwen and Grok adapters share: turning an answer into the reply
 * their agent reads, and turning a hook into an event or a closure. The first test compares
 * rendered replies as exact strings, so key order and spacing count as well as content. The second
 * feeds hooks with wrongly typed values through ToolCallAdapter, using each agent's own protocol,
 * tool names and event names.
 */
#include "VelmoCore/Adapters/CopilotAdapter.h"
#include "VelmoCore/Adapters/DroidAdapter.h"
#include "VelmoCore/Adapters/GrokAdapter.h"
#include "VelmoCore/Adapters/QwenAdapter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace velmo {
namespace {

using Decision = VelmoAnswer::Decision;

// What each agent is told for one answer, byte for byte.
TEST(ToolCallAdapters, EachAgentsReplyToEachAnswer) {
  // Grok's reply whenever the answer settles nothing. The other three agents get an empty object
  // in those cases, while Grok is told outright to ask.
  const std::string grokAsk =
      R"({"decision":"ask","reason":"Velmo Dassik: no answer from the iPhone. Decide here on the Mac."})";
  // Only a plain allow or deny gives a verdict; allow always, an acknowledgement, the demo
  // answers, a text without a decision and no answer at all do not. An allow drops any text or
  // note. For a deny the reason is the note if there is one, trimmed and put after a fixed
  // introduction, so " use ./build/tmp \n" ends as "...from their phone: use ./build/tmp". Without
  // a note the text is used as it stands, and without either a default reason.
  struct Case {
    const char* name;
    std::optional<VelmoAnswer> answer;
    std::string copilot, droid, qwen, grok;
  } cases[] = {
      {"allow", VelmoAnswer{Decision::allow, "ignored text", {}, "ignored note"},
       R"({"permissionDecision":"allow"})",
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})",
       R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})",
       R"({"decision":"allow"})"},
      {"deny with nothing said", VelmoAnswer{Decision::deny, {}, {}, {}},
       R"({"permissionDecision":"deny","permissionDecisionReason":"Denied from phone"})",
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Denied from phone"}})",
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"Denied from phone"},"hookEventName":"PermissionRequest"}})",
       R"({"decision":"deny","reason":"Denied from phone"})"},
      {"deny with a note", VelmoAnswer{Decision::deny, "text", VelmoAnswer::Channel::lan, " use ./build/tmp \n"},
       R"({"permissionDecision":"deny","permissionDecisionReason":"The user denied this from their phone: use ./build/tmp"})",
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"The user denied this from their phone: use ./build/tmp"}})",
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"The user denied this from their phone: use ./build/tmp"},"hookEventName":"PermissionRequest"}})",
       R"({"decision":"deny","reason":"The user denied this from their phone: use ./build/tmp"})"},
      {"deny with a text", VelmoAnswer{Decision::deny, "not \"now\"", {}, {}},
       R"({"permissionDecision":"deny","permissionDecisionReason":"not \"now\""})",
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"not \"now\""}})",
       R"({"hookSpecificOutput":{"decision":{"behavior":"deny","message":"not \"now\""},"hookEventName":"PermissionRequest"}})",
       R"({"decision":"deny","reason":"not \"now\""})"},
      {"allow always", VelmoAnswer{Decision::allowAlways, {}, {}, {}}, "{}", "{}", "{}", grokAsk},
      {"acknowledged", VelmoAnswer::ack(), "{}", "{}", "{}", grokAsk},
      {"demo allow", VelmoAnswer{Decision::demoAllow, {}, {}, {}}, "{}", "{}", "{}", grokAsk},
      {"demo deny", VelmoAnswer{Decision::demoDeny, {}, {}, {}}, "{}", "{}", "{}", grokAsk},
      {"a text without a decision", VelmoAnswer{std::nullopt, "yes", {}, {}}, "{}", "{}", "{}", grokAsk},
      {"no answer", std::nullopt, "{}", "{}", "{}", grokAsk},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CopilotAdapter::render(c.answer), c.copilot) << c.name;
    EXPECT_EQ(DroidAdapter::render(c.answer), c.droid) << c.name;
    EXPECT_EQ(QwenAdapter::render(c.answer), c.qwen) << c.name;
    EXPECT_EQ(GrokAdapter::render(c.answer), c.grok) << c.name;
  }
}

// Values of every JSON type, and texts that look like JSON, under each key these agents read:
// the adapters must take them as unfit input, never fail on them.
TEST(ToolCallAdapters, TakeMistypedValuesAsUnfitInput) {
  using nlohmann::json;
  // The tool names are the agent's own, so that the hooks get past the tool name and into the code
  // that reads arguments.
  struct Agent {
    const char* name;
    const ToolCallAdapter::Protocol& protocol;
    std::vector<std::string> tools, events;
  } agents[] = {
      {"copilot", CopilotAdapter::protocol, {"bash", "create", "edit"}, {"preToolUse", "postToolUse", "agentStop"}},
      {"droid", DroidAdapter::protocol, {"Execute", "Create", "Edit", "ApplyPatch"},
       {"PreToolUse", "PostToolUse", "Stop"}},
      {"grok", GrokAdapter::protocol, {"run_terminal_command", "write", "search_replace", "hashline_edit", "Delete"},
       {"PreToolUse", "PostToolUseFailure", "StopCancelled"}},
      {"qwen", QwenAdapter::protocol, {"run_shell_command", "write_file", "edit"},
       {"PermissionRequest", "PostToolUse", "Stop"}},
  };
  // Holds a value of an unexpected type under each argument name. It is used below both as an
  // object and dumped to a string, since arguments may also arrive as JSON text.
  const json oddArguments = {{"command", nullptr}, {"path", 5},         {"file_path", json::array()},
                             {"filePath", true},   {"content", {{"a", 1}}}, {"file_text", -1.5},
                             {"old_string", 1},    {"old_str", nullptr}, {"new_string", json::array({1})}};
  // Several strings here look like JSON but are broken, or parse to something other than an
  // object, to reach the code that parses text arguments.
  const json values[] = {nullptr, true, 0, -1.5, "", " \n", "{", "[1]", "null", json::array(), json::array({nullptr}),
                         json::object(), oddArguments, oddArguments.dump()};
  const std::string keys[] = {"toolName", "tool_name", "toolArgs", "toolInput", "tool_input",
                              "sessionId", "session_id", "cwd"};
  // Every combination is tried: for one tool, 8 keys times 14 values make 112 hooks, and three
  // events each make 336 runs.
  for (const auto& agent : agents) {
    for (const auto& tool : agent.tools) {
      for (const auto& key : keys) {
        for (const auto& value : values) {
          // Built afresh for each value and valid under both spellings of the tool and session
          // keys, so that just one key is unfit at a time and earlier replacements do not linger.
          json hook = {{"toolName", tool}, {"tool_name", tool}, {"sessionId", "s"}, {"session_id", "s"}};
          hook[key] = value;
          for (const auto& event : agent.events) {
            // An unfit hook may be ignored or still become a request, but it must not turn into a
            // notice. The closure's result is dropped because only the absence of an exception
            // matters here.
            EXPECT_NO_THROW({
              const HookEvent normalized = ToolCallAdapter::normalize(agent.protocol, hook, event, nullptr);
              EXPECT_NE(normalized.kind(), HookEvent::Kind::notice);
              ToolCallAdapter::closure(agent.protocol, hook, event);
            }) << agent.name << " " << event << " " << hook.dump();
          }
        }
      }
    }
    // If the hook as a whole is not an object there is nothing to read, so the outcome is fixed:
    // an ignored event and no closure. The string equals an event name, which must make no
    // difference.
    for (const json& notAnObject : {json::array({"x"}), json("PreToolUse"), json(nullptr)}) {
      for (const auto& event : agent.events) {
        EXPECT_EQ(ToolCallAdapter::normalize(agent.protocol, notAnObject, event, nullptr), HookEvent::ignored())
            << agent.name;
        EXPECT_EQ(ToolCallAdapter::closure(agent.protocol, notAnObject, event), std::nullopt) << agent.name;
      }
    }
  }
}

}  // namespace
}  // namespace velmo
