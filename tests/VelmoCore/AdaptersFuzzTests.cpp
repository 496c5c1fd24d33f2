// Hooks come from agents we do not control: whatever bytes arrive, the dispatch answers
// without throwing, and every reply stays one line of JSON.

#include "tests/Support/HookChecks.h"
#include "tests/Support/RandomHooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velmo {
namespace {

using nlohmann::json;

// Every agent of the dispatch, and names it must not take for one of them.
const std::vector<std::string_view> agents = [] {
  // These views borrow the names from the registry's rows, which must therefore live as long as
  // this list. The list is built before main runs, so Adapters::agents() has to work during static
  // initialisation.
  std::vector<std::string_view> out;
  for (const auto& row : Adapters::agents()) out.push_back(row.name);
  for (const std::string_view stranger : {"Claude", "CURSOR", "", "aider", "claude "}) out.push_back(stranger);
  return out;
}();

// The fields are filled by position: decision, text, one left empty here, then note. The text
// without a decision ends in U+2028, a line separator in Unicode that JSON allows unescaped inside
// a string.
const std::optional<VelmoAnswer> answers[] = {
    std::nullopt,
    VelmoAnswer{VelmoAnswer::Decision::allow, {}, {}, {}},
    VelmoAnswer{VelmoAnswer::Decision::deny, "no", {}, "note"},
    VelmoAnswer{VelmoAnswer::Decision::allowAlways, {}, {}, {}},
    VelmoAnswer{std::nullopt, " text\u2028", {}, {}},
    VelmoAnswer{VelmoAnswer::Decision::demoAllow, {}, {}, {}},
};

void exercise(std::string_view agent, const std::string& input) {
  // Declared outside the macro, because the statement given to ASSERT_NO_THROW runs in a block of
  // its own and the result is needed after it.
  std::vector<std::string> broken;
  ASSERT_NO_THROW(broken = HookChecks::check(agent, input, answers)) << agent;
  // check returns the rules that were broken, so an empty list is a pass. The message shows only
  // the first 400 bytes, as the input may be a megabyte long.
  EXPECT_THAT(broken, ::testing::IsEmpty()) << agent << ": " << input.substr(0, 400);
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
  testing::RandomHooks generate(20240611);
  for (int round = 0; round < 200; ++round) {
    // Even rounds build a hook from nothing; odd rounds parse one of the seeds and mutate it,
    // which keeps more of a real hook's structure.
    const json hook =
        round % 2 == 0 ? generate.hook() : generate.mutated(json::parse(seeds[generate.below(std::size(seeds))]));
    const std::string text = VelmoJSON::encode(hook);
    // The whole hook, a prefix of it, and up to 63 bytes of noise. The + 1 lets the prefix run
    // from nothing to the full text, both ends included.
    const std::string inputs[] = {
        text,
        text.substr(0, generate.below(text.size() + 1)),
        generate.bytes(generate.below(64)),
    };
    // Inputs are not matched to the agent they were shaped for: each one goes to every name in the
    // list, so adapters also meet the hooks of other agents.
    for (const auto agent : agents) {
      for (const auto& input : inputs) exercise(agent, input);
    }
  }
}

TEST(AdaptersFuzz, MegabyteHooks) {
  const std::size_t size = 1u << 20;
  // Repeats a 23-byte run of Markdown marks until it passes 1 MiB. Code that searched the rest of
  // the text for a partner to each mark would take time that grows with the square of the length.
  std::string markers;
  while (markers.size() < size) markers += "**a *b _c ~~d `e [f](g ";
  // Grows to a quarter of the size, 262144 bytes, which takes 21846 lines of 12 bytes. This
  // becomes the content of the Write case, where the number of lines matters as well as the
  // length.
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
  testing::RandomHooks generate(7);
  for (const auto& [agent, hook] : cases) {
    const std::string text = VelmoJSON::encode(hook);
    exercise(agent, text);
    // Removes between 1 and 64 bytes from the end. Even the smallest cut takes the closing brace,
    // so the text can no longer be parsed, and both calls below must treat it as no hook at all.
    const std::string cut = text.substr(0, text.size() - 1 - generate.below(64));
    EXPECT_EQ(Adapters::normalize(agent, cut, nullptr), HookEvent::ignored()) << agent;
    EXPECT_EQ(Adapters::closure(agent, cut), std::nullopt) << agent;
  }
  const std::string noise = generate.bytes(size);
  // The same megabyte of noise goes to every agent, known or not.
  for (const auto agent : agents) exercise(agent, noise);
}

}  // namespace
}  // namespace velmo
