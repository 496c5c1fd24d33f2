#include "VelmoCore/Adapters/GrokAdapter.h"
#include "ToolCallCases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using nlohmann::json;
using namespace ToolCallCases;

TEST(GrokAdapter, CallOfEachTool) {
  const CallCase cases[] = {
      {"run_terminal_command", R"({"command":"ls ~/"})", "ls ~/", "ls ~/", std::nullopt},
      {"run_terminal_command", R"({"file_path":"/w/a"})", R"({"file_path":"/w/a"})", std::nullopt, std::nullopt},
      {"write", R"({"file_path":"/w/n.txt","content":"a"})", "/w/n.txt", std::nullopt,
       R"(Write {"content":"a","file_path":"/w/n.txt"})"},
      {"write", R"({"path":"/w/n.txt","old_string":"a","new_string":"b"})", "/w/n.txt", std::nullopt,
       R"(Edit {"file_path":"/w/n.txt","new_string":"b","old_string":"a"})"},
      {"search_replace", R"({"file_path":"/w/e.c","content":"x","old_string":"a","new_string":"b"})", "/w/e.c",
       std::nullopt, R"(Edit {"file_path":"/w/e.c","new_string":"b","old_string":"a"})"},
      {"hashline_edit", R"("{\"filePath\":\"/w/h.c\",\"old_string\":\"\",\"new_string\":\"b\"}")", "/w/h.c",
       std::nullopt, R"(Edit {"file_path":"/w/h.c","new_string":"b","old_string":""})"},
      {"search_replace", R"({"file_path":"/w/e.c","content":"x"})", "/w/e.c", std::nullopt, std::nullopt},
      {"search_replace", R"({"file_path":"/w/e.c","old_str":"a","new_str":"b"})", "/w/e.c", std::nullopt,
       std::nullopt},
      {"Delete", R"({"path":"/w/gone.c"})", "/w/gone.c", std::nullopt, std::nullopt},
      {"Delete", R"({"target":"/w/gone.c"})", R"({"target":"/w/gone.c"})", std::nullopt, std::nullopt},
  };
  expectCalls(GrokAdapter::call, cases);
}

TEST(GrokAdapter, ReadsBothSpellingsOfItsKeys) {
  const std::string shell = R"({"toolName":"run_terminal_command","toolInput":{"command":"ls"}})";
  const EventCase cases[] = {
      {"Grok's own keys",
       R"({"toolName":"run_terminal_command","toolInput":{"command":"ls"},"sessionId":"s","cwd":"/w"})", "PreToolUse",
       Request{"s", "/w", "run_terminal_command", "ls", "run_terminal_command", "ls", std::nullopt}},
      {"snake-case keys", R"({"tool_name":"run_terminal_command","tool_input":{"command":"ls"},"session_id":"s"})",
       "PreToolUse", Request{"s", std::nullopt, "run_terminal_command", "ls", "run_terminal_command", "ls", std::nullopt}},
      {"empty camel-case values fall back",
       R"({"toolName":"","tool_name":"Delete","toolInput":{"path":"/w/a"},"sessionId":"","session_id":"t"})",
       "PreToolUse", Request{"t", std::nullopt, "Delete", "/w/a", "Delete", std::nullopt, std::nullopt}},
      {"toolInput wins over tool_input whatever it holds",
       R"({"toolName":"run_terminal_command","toolInput":"echo hi","tool_input":{"command":"rm -rf /"}})",
       "PreToolUse",
       Request{std::nullopt, std::nullopt, "run_terminal_command", "echo hi", "run_terminal_command", std::nullopt,
               std::nullopt}},
      {"toolInput null wins too, leaving nothing to show",
       R"({"toolName":"run_terminal_command","toolInput":null,"tool_input":{"command":"ls"}})", "PreToolUse",
       std::nullopt},
      {"new file", R"({"toolName":"write","toolInput":{"file_path":"/w/n.c","content":"x"},"cwd":"/w"})",
       "PreToolUse",
       Request{std::nullopt, "/w", "write", "/w/n.c", "write", std::nullopt, RequestDiff("n.c", true, {"+x"}, 0)}},
      {"tool that is not relayed", R"({"toolName":"read_file","toolInput":{"path":"/w/a"}})", "PreToolUse",
       std::nullopt},
      {"delete with other case", R"({"toolName":"delete","toolInput":{"path":"/w/a"}})", "PreToolUse", std::nullopt},
      {"Copilot's event name", shell, "preToolUse", std::nullopt},
      {"after the tool ran", shell, "PostToolUse", std::nullopt},
  };
  expectEvents(
      [](const json& hook, std::string_view event) {
        return ToolCallAdapter::normalizeFor<GrokAdapter::protocol>(hook, event, nullptr);
      },
      cases);
}

TEST(GrokAdapter, ClosingEvents) {
  const ClosureCase cases[] = {
      {R"({"sessionId":"s","toolName":"run_terminal_command","toolInput":{"command":"ls"}})", "PostToolUse",
       "closure(s | run_terminal_command | ls)"},
      {R"({"session_id":"s","tool_name":"write","tool_input":{"path":"/w/a"}})", "PostToolUseFailure",
       "closure(s | write | /w/a)"},
      {R"({"sessionId":"s","toolName":"write","toolInput":null,"tool_input":{"path":"/w/a"}})", "PostToolUse",
       "closure(s | write | )"},
      {R"({"sessionId":"s"})", "PostToolUse", "none"},
      {R"({"sessionId":"s"})", "Stop", "closure(s)"},
      {R"({"sessionId":"s"})", "StopCancelled", "closure(s)"},
      {R"({"session_id":"s"})", "SessionEnd", "closure(s)"},
      {R"({"sessionId":"s"})", "UserPromptSubmit", "closure(s)"},
      {R"({"sessionId":""})", "Stop", "none"},
      {R"({"sessionId":"s"})", "Notification", "none"},
  };
  expectClosures(ToolCallAdapter::closureFor<GrokAdapter::protocol>, cases);
}

TEST(GrokAdapter, FinalOutputInEachPermissionMode) {
  const std::string r1 =
      R"({"decision":"ask","reason":"Velmo Dassik is not running or not reachable, so the iPhone could not be asked. Decide here on the Mac, or open Velmo Dassik to answer from the iPhone."})";
  const std::string r2 =
      R"({"decision":"deny","reason":"Velmo Dassik is not running or not reachable, so this call was blocked (in always-approve mode Grok cannot ask you on the Mac). Open Velmo Dassik and reconnect, or switch Grok to ask mode (Shift+Tab) to decide on the Mac."})";
  const std::string r3 =
      R"({"decision":"deny","reason":"Velmo Dassik: no answer from the iPhone, so this call was blocked (in always-approve mode Grok cannot ask you on the Mac). Answer on the iPhone, or switch Grok to ask mode (Shift+Tab) to decide on the Mac."})";
  const std::string defer = R"({"decision":"defer"})";
  const std::string unanswered = GrokAdapter::render(std::nullopt);
  const std::string allow = R"({ "decision" : "allow" })";

  struct Case {
    const char* name;
    std::optional<std::string> hubReply;
    std::string ask, alwaysApprove;
  } cases[] = {
      {"no reply", std::nullopt, r1, r2},
      {"no decision", "{}", defer, defer},
      {"a decision", allow, allow, allow},
      {"a deny", R"({"decision":"deny","reason":"no"})", R"({"decision":"deny","reason":"no"})",
       R"({"decision":"deny","reason":"no"})"},
      {"not answered", unanswered, unanswered, r3},
      {"no decision key", R"({"reason":"x"})", r1, r2},
      {"decision not a string", R"({"decision":true})", r1, r2},
      {"empty decision", R"({"decision":""})", r1, r2},
      {"not an object", R"(["allow"])", r1, r2},
      {"not JSON", "<html>502</html>", r1, r2},
      {"empty reply", "", r1, r2},
  };
  const std::string askHook = R"({"hook_event_name":"PreToolUse","permissionMode":"default"})";
  const std::string bypassHooks[] = {
      R"({"hook_event_name":"PreToolUse","permissionMode":"bypassPermissions"})",
      R"({"hook_event_name":"PreToolUse","permission_mode":"bypassPermissions"})",
      R"({"hook_event_name":"PreToolUse","permissionMode":"","permission_mode":"bypassPermissions"})",
  };
  for (const auto& c : cases) {
    const auto reply = c.hubReply ? std::optional<std::string_view>(*c.hubReply) : std::nullopt;
    EXPECT_EQ(GrokAdapter::finalOutput(askHook, reply), c.ask) << c.name;
    EXPECT_EQ(GrokAdapter::finalOutput(R"({"hook_event_name":"PreToolUse"})", reply), c.ask) << c.name;
    for (const auto& hook : bypassHooks) EXPECT_EQ(GrokAdapter::finalOutput(hook, reply), c.alwaysApprove) << c.name;
  }

  // The mode is compared exactly.
  EXPECT_EQ(GrokAdapter::finalOutput(R"({"hook_event_name":"PreToolUse","permissionMode":"BypassPermissions"})",
                                     std::nullopt),
            r1);
  // Only a permission hook prints anything.
  for (const char* hook : {R"({"hook_event_name":"PostToolUse","permissionMode":"bypassPermissions"})",
                           R"({"hookEventName":"PreToolUse"})", R"({"hook_event_name":""})", "[]", "not json"}) {
    EXPECT_EQ(GrokAdapter::finalOutput(hook, std::nullopt), std::nullopt) << hook;
    EXPECT_EQ(GrokAdapter::finalOutput(hook, std::string_view(R"({"decision":"allow"})")), std::nullopt) << hook;
  }
}

TEST(GrokAdapter, EventNames) {
  struct Case {
    std::string grok;
    std::optional<std::string> name;
  } cases[] = {
      {"pre_tool_use", "PreToolUse"},
      {"preToolUse", "PreToolUse"},
      {"PreToolUse", "PreToolUse"},
      {"stop_cancelled", "StopCancelled"},
      {"__session__end_", "SessionEnd"},
      {"stop", "Stop"},
      {"___", ""},
      {std::string(40, 'a'), "A" + std::string(39, 'a')},
      {std::string(41, 'a'), std::nullopt},
      {"", std::nullopt},
      {"pre-tool-use", std::nullopt},
      {"stop2", std::nullopt},
      {"pre tool", std::nullopt},
      {"\xC3\xA9t\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(GrokAdapter::eventName(c.grok), c.name) << c.grok;
}

TEST(GrokAdapter, AddsTheEventNameBeforePosting) {
  const EnvironmentMap none;
  const auto grokEvent = [](std::string value) { return EnvironmentMap{{"GROK_HOOK_EVENT", std::move(value)}}; };
  struct Case {
    const char* name;
    EnvironmentMap environment;
    std::string hook;
    std::string posted;
  } cases[] = {
      {"from Grok's own key", none, R"({"hookEventName":"preToolUse","cwd":"/w/a"})",
       R"({"cwd":"/w/a","hookEventName":"preToolUse","hook_event_name":"PreToolUse"})"},
      {"own key before the environment", grokEvent("stop"), R"({"hookEventName":"pre_tool_use"})",
       R"({"hookEventName":"pre_tool_use","hook_event_name":"PreToolUse"})"},
      {"from the environment", grokEvent("pre_tool_use"), R"({"toolName":"write"})",
       R"({"hook_event_name":"PreToolUse","toolName":"write"})"},
      {"empty own key falls to the environment", grokEvent("stop"), R"({"hookEventName":""})",
       R"({"hookEventName":"","hook_event_name":"Stop"})"},
      {"already named", grokEvent("stop"), R"({ "hook_event_name" : "PreToolUse" })",
       R"({ "hook_event_name" : "PreToolUse" })"},
      {"empty name is replaced", grokEvent("stop"), R"({"hook_event_name":""})", R"({"hook_event_name":"Stop"})"},
      {"no name anywhere", none, R"({ "toolName" : "write" })", R"({ "toolName" : "write" })"},
      {"empty environment value", grokEvent(""), R"({ "a" : 1 })", R"({ "a" : 1 })"},
      {"digit in the name", grokEvent("stop2"), R"({ "a" : 1 })", R"({ "a" : 1 })"},
      {"dash in the name", grokEvent("pre-tool-use"), R"({ "a" : 1 })", R"({ "a" : 1 })"},
      {"name too long", grokEvent(std::string(41, 'a')), R"({ "a" : 1 })", R"({ "a" : 1 })"},
      {"bad own key does not fall back", grokEvent("stop"), R"({ "hookEventName" : "pre-tool" })",
       R"({ "hookEventName" : "pre-tool" })"},
      {"not an object", grokEvent("stop"), R"(["x"])", R"(["x"])"},
      {"not JSON", grokEvent("stop"), "{oops", "{oops"},
  };
  for (const auto& c : cases) EXPECT_EQ(GrokAdapter::withEventName(c.environment, c.hook), c.posted) << c.name;
}

TEST(GrokAdapter, TellsWhenGrokRunsAnotherAgentsHook) {
  const EnvironmentMap grok = {{"GROK_HOOK_EVENT", "pre_tool_use"}};
  struct Case {
    EnvironmentMap environment;
    std::optional<std::string> hook;
    bool skipped;
  } cases[] = {
      {grok, R"({"workspaceRoot":"/w","tool_name":"Bash"})", true},
      {grok, R"({"hookEventName":"PreToolUse"})", true},
      {grok, R"({"hook_event_name":"PreToolUse","session_id":"s"})", false},
      {grok, "{}", false},
      {grok, "not json", true},
      {grok, "[1]", true},
      {grok, std::nullopt, true},
      {{}, R"({"workspaceRoot":"/w"})", false},
      {{}, std::nullopt, false},
      {{{"GROK_HOOK_EVENT", ""}}, R"({"workspaceRoot":"/w"})", false},
      {{{"grok_hook_event", "x"}}, R"({"workspaceRoot":"/w"})", false},
  };
  for (const auto& c : cases) {
    const auto hook = c.hook ? std::optional<std::string_view>(*c.hook) : std::nullopt;
    EXPECT_EQ(GrokAdapter::isGrokRunningOtherHook(c.environment, hook), c.skipped) << c.hook.value_or("no input");
  }
}

}  // namespace
}  // namespace velmo
