// Hooks come from agents we do not control: whatever bytes arrive, the dispatch answers
// without throwing, and every reply stays one line of JSON.

#include <gtest/gtest.h>

#include <array>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Coding/VelmoJSON.h"

namespace velmo {
namespace {

using nlohmann::json;

// Every agent of the dispatch, and names it must not take for one of them.
const std::vector<std::string_view> agents = [] {
  std::vector<std::string_view> out;
  for (const auto& row : Adapters::agents()) out.push_back(row.name);
  for (const std::string_view stranger : {"Claude", "CURSOR", "", "aider", "claude "}) out.push_back(stranger);
  return out;
}();

constexpr std::array<std::string_view, 28> keys = {"hook_event_name",
                                                   "session_id",
                                                   "sessionId",
                                                   "conversation_id",
                                                   "cwd",
                                                   "tool_name",
                                                   "toolName",
                                                   "tool_input",
                                                   "toolInput",
                                                   "toolArgs",
                                                   "tool_args",
                                                   "command",
                                                   "file_path",
                                                   "path",
                                                   "content",
                                                   "old_string",
                                                   "new_string",
                                                   "questions",
                                                   "question",
                                                   "options",
                                                   "label",
                                                   "plan",
                                                   "permission_suggestions",
                                                   "last_assistant_message",
                                                   "message",
                                                   "details",
                                                   "permission",
                                                   "toolCall"};

constexpr std::array<std::string_view, 30> words = {"PermissionRequest",
                                                    "Notification",
                                                    "Stop",
                                                    "PostToolUse",
                                                    "SessionEnd",
                                                    "PreToolUse",
                                                    "preToolUse",
                                                    "beforeShellExecution",
                                                    "permission.asked",
                                                    "permission.replied",
                                                    "tool.call",
                                                    "permission.evaluate",
                                                    "Bash",
                                                    "Write",
                                                    "Edit",
                                                    "apply_patch",
                                                    "AskUserQuestion",
                                                    "ExitPlanMode",
                                                    "clarify",
                                                    "bash",
                                                    "Execute",
                                                    "run_terminal_command",
                                                    "run_shell_command",
                                                    "ls -la",
                                                    "rm -rf /",
                                                    "/w/a.txt",
                                                    "**x** `y` [z](u)",
                                                    "*** Begin Patch\n*** Add File: a\n+x\n*** End Patch",
                                                    "\u202E\u200B",
                                                    ""};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  json value(int depth) {
    switch (below(depth > 3 ? 5 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return below(2) == 0;
      case 2:
        return static_cast<std::int64_t>(below(2000)) - 1000;
      case 3:
        return std::string(words[below(words.size())]);
      case 4:
        return bytes(below(40));
      case 5:
      case 6: {
        json object = json::object();
        for (std::size_t i = below(6); i > 0; --i) object[std::string(keys[below(keys.size())])] = value(depth + 1);
        return object;
      }
      default: {
        json array = json::array();
        for (std::size_t i = below(4); i > 0; --i) array.push_back(value(depth + 1));
        return array;
      }
    }
  }

  // A hook-like object: usually an event, a tool and its input under the agents' own keys.
  json hook() {
    json object = json::object();
    const auto pick = [&](std::initializer_list<const char*> names) {
      return std::string(names.begin()[below(names.size())]);
    };
    if (below(5) != 0) object["hook_event_name"] = std::string(words[below(12)]);
    if (below(4) != 0) object[pick({"tool_name", "toolName"})] = std::string(words[12 + below(11)]);
    if (below(4) != 0) object[pick({"tool_input", "toolInput", "toolArgs"})] = below(4) != 0 ? input() : value(1);
    if (below(2) != 0) object[pick({"session_id", "sessionId", "conversation_id"})] = pick({"s", "", "t1"});
    for (std::size_t i = below(4); i > 0; --i) object[std::string(keys[below(keys.size())])] = value(1);
    return object;
  }

  json input() {
    json object = json::object();
    for (std::size_t i = 1 + below(4); i > 0; --i) {
      object[std::string(keys[11 + below(11)])] = below(3) != 0 ? json(std::string(words[22 + below(8)])) : value(2);
    }
    return object;
  }

  // The hook with a few of its values replaced or dropped, at any depth.
  json mutated(json hook) {
    for (std::size_t i = 1 + below(3); i > 0; --i) {
      json* node = &hook;
      while ((node->is_object() || node->is_array()) && !node->empty() && below(3) != 0) {
        auto child = node->begin();
        std::advance(child, static_cast<std::ptrdiff_t>(below(node->size())));
        if (!(child->is_object() || child->is_array()) || child->empty()) {
          if (below(3) == 0 && node->is_object()) {
            node->erase(child);
          } else {
            *child = value(2);
          }
          break;
        }
        node = &*child;
      }
    }
    return hook;
  }

  // Any bytes, not always valid UTF-8.
  std::string bytes(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(below(256)));
    return out;
  }

 private:
  std::mt19937 random_;
};

const std::optional<VelmoAnswer> answers[] = {
    std::nullopt,
    VelmoAnswer{VelmoAnswer::Decision::allow, {}, {}, {}},
    VelmoAnswer{VelmoAnswer::Decision::deny, "no", {}, "note"},
    VelmoAnswer{VelmoAnswer::Decision::allowAlways, {}, {}, {}},
    VelmoAnswer{std::nullopt, " text\u2028", {}, {}},
    VelmoAnswer{VelmoAnswer::Decision::demoAllow, {}, {}, {}},
};

void expectOneLineObject(const std::string& reply, std::string_view agent) {
  EXPECT_EQ(reply.find('\n'), std::string::npos) << agent;
  const auto parsed = VelmoJSON::tryParse(reply);
  EXPECT_TRUE(parsed && parsed->is_object()) << agent << ": " << reply;
}

void exercise(std::string_view agent, const std::string& input) {
  const EditDiff::FileReader reader = [](const std::string& path) -> std::optional<std::string> {
    if (path.empty() || path.back() == 'x') return std::nullopt;
    return "one\ntwo\n" + path;
  };
  HookEvent event = HookEvent::ignored();
  ASSERT_NO_THROW(event = Adapters::normalize(agent, input, reader)) << agent;
  if (const auto& payload = event.payload()) {
    EXPECT_LE(Text::count(payload->title), VelmoRequest::maxDetailLength) << agent;
    EXPECT_LE(Text::count(payload->detail), VelmoRequest::maxDetailLength) << agent;
  }
  ASSERT_NO_THROW((void)Adapters::closure(agent, input)) << agent;
  for (const auto& answer : answers) {
    std::string reply;
    ASSERT_NO_THROW(reply = Adapters::render(agent, event.payload(), answer)) << agent;
    expectOneLineObject(reply, agent);
  }
  ASSERT_NO_THROW((void)Adapters::hookOutput(agent, input, std::nullopt)) << agent;
  ASSERT_NO_THROW((void)Adapters::hookOutput(agent, input, input)) << agent;
  ASSERT_NO_THROW((void)Adapters::noDecision(agent, input)) << agent;
}

// Hooks each agent would send, to mutate.
const char* const seeds[] = {
    R"({"hook_event_name":"PermissionRequest","session_id":"s","cwd":"/w","tool_name":"Bash",)"
    R"("tool_input":{"command":"ls"},"permission_suggestions":[{"type":"addRules","behavior":"allow",)"
    R"("destination":"session","rules":[{"toolName":"Bash","ruleContent":"ls"}]}]})",
    R"({"hook_event_name":"PermissionRequest","session_id":"s","cwd":"/w","tool_name":"Edit",)"
    R"("tool_input":{"file_path":"/w/a.c","old_string":"two","new_string":"three"}})",
    R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_name":"AskUserQuestion","tool_input":)"
    R"({"questions":[{"question":"Q?","multiSelect":false,"options":[{"label":"a","description":"d"}]}]}})",
    R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_name":"clarify",)"
    R"("tool_input":{"question":"Q?","choices":["a"],"count":2,"index":1}})",
    R"({"hook_event_name":"PermissionRequest","session_id":"s","cwd":"/w","tool_name":"apply_patch",)"
    R"("tool_input":{"command":"*** Begin Patch\n*** Update File: a\n@@\n-x\n+y\n*** End Patch"}})",
    R"({"hook_event_name":"Notification","message":"m","details":{"command":"ls"},"notification_type":"ToolPermission"})",
    R"({"hook_event_name":"preToolUse","sessionId":"s","toolName":"edit",)"
    R"("toolArgs":"{\"path\":\"/w/a\",\"old_string\":\"a\",\"new_string\":\"b\"}"})",
    R"({"hook_event_name":"PreToolUse","session_id":"s","tool_name":"Create","tool_input":{"file_path":"/w/n","content":"x"}})",
    R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_name":"run_shell_command","tool_input":{"command":"ls"}})",
    R"({"hook_event_name":"PreToolUse","sessionId":"s","toolName":"run_terminal_command","toolInput":{"command":"ls"},)"
    R"("permissionMode":"bypassPermissions"})",
    R"({"hook_event_name":"PostToolUse","session_id":"s","sessionId":"s","tool_name":"Bash","toolName":"bash",)"
    R"("tool_input":{"command":"ls"}})",
    R"({"hook_event_name":"beforeShellExecution","conversation_id":"c","command":"ls","workspace_roots":["/w"]})",
    R"({"hook_event_name":"beforeMCPExecution","session_id":"c","tool_name":"t","mcp_server_name":"m","tool_input":{}})",
    R"({"hook_event_name":"PreToolUse","conversationId":"a","toolCall":{"name":"replace_file_content",)"
    R"("args":{"TargetFile":"/w/a","ReplacementChunks":[{"TargetContent":"a","ReplacementContent":"b"}]}}})",
    R"({"hook_event_name":"permission.asked","permission":{"type":"bash","patterns":["ls"],"sessionID":"k",)"
    R"("metadata":{"command":"ls"}}})",
    R"({"hook_event_name":"permission.evaluate","session_id":"o","action":"bash","resources":["ls"],"metadata":{}})",
    R"({"hook_event_name":"tool.call","session_id":"a","tool":"edit_file","input":{"path":"/w/a","old_str":"a",)"
    R"("new_str":"b"}})",
    R"({"hook_event_name":"PermissionRequest","session_id":"d","tool_name":"exec","tool_input":{"command":"ls"},)"
    R"("permission":{"kind":"x"}})",
};

TEST(AdaptersFuzz, RandomAndTruncatedHooks) {
  Generator generate(20240611);
  for (int round = 0; round < 200; ++round) {
    const json hook =
        round % 2 == 0 ? generate.hook() : generate.mutated(json::parse(seeds[generate.below(std::size(seeds))]));
    const std::string text = VelmoJSON::encode(hook);
    const std::string inputs[] = {
        text,
        text.substr(0, generate.below(text.size() + 1)),
        generate.bytes(generate.below(64)),
    };
    for (const auto agent : agents) {
      for (const auto& input : inputs) exercise(agent, input);
    }
  }
}

TEST(AdaptersFuzz, MegabyteHooks) {
  const std::size_t size = 1u << 20;
  std::string markers;
  while (markers.size() < size) markers += "**a *b _c ~~d `e [f](g ";
  std::string lines;
  while (lines.size() < size / 4) lines += "- [x] **y**\n";
  const std::pair<std::string_view, json> cases[] = {
      {"claude", {{"hook_event_name", "Stop"}, {"session_id", "s"}, {"last_assistant_message", markers}}},
      {"claude",
       {{"hook_event_name", "PermissionRequest"},
        {"tool_name", "Write"},
        {"tool_input", {{"file_path", "/w/a"}, {"content", lines}}}}},
      {"copilot", {{"hook_event_name", "preToolUse"}, {"toolName", "bash"}, {"toolArgs", {{"command", markers}}}}},
  };
  Generator generate(7);
  for (const auto& [agent, hook] : cases) {
    const std::string text = VelmoJSON::encode(hook);
    exercise(agent, text);
    const std::string cut = text.substr(0, text.size() - 1 - generate.below(64));
    EXPECT_EQ(Adapters::normalize(agent, cut, nullptr), HookEvent::ignored()) << agent;
    EXPECT_EQ(Adapters::closure(agent, cut), std::nullopt) << agent;
  }
  const std::string noise = generate.bytes(size);
  for (const auto agent : agents) exercise(agent, noise);
}

}  // namespace
}  // namespace velmo
