/*
 * Checks how Droid's tool calls are read, turned into permission requests and closed again.
 * DroidAdapter::call is tested alone first, then its protocol is run through the shared
 * normalizeFor and closureFor templates. What a call yields, namely its detail, its command and
 * its edit, feeds the detail, command and diff of a request. The tables use the case types and
 * expect functions of ToolCallCases, and files are supplied by a reader made in the test.
 */
#include "VelmoCore/Adapters/DroidAdapter.h"
#include "ToolCallCases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using nlohmann::json;
using namespace ToolCallCases;

// Columns are the tool, its arguments, the detail, the command and the edit. A bare string for
// Execute is shown but is no command. Create and Edit become Write and Edit inputs with uniform
// keys: old_string with new_str, even inside JSON text, comes out as old_string and new_string. If
// a needed text is absent or no string, the path is still shown but there is no edit. ApplyPatch
// gives none.
TEST(DroidAdapter, CallOfEachTool) {
  const CallCase cases[] = {
      {"Execute", R"({"command":"npm test","file_path":"/w/a"})", "npm test", "npm test", std::nullopt},
      {"Execute", R"({"file_path":"/w/a"})", R"({"file_path":"/w/a"})", std::nullopt, std::nullopt},
      {"Execute", R"("rm -rf build")", "rm -rf build", std::nullopt, std::nullopt},
      {"Create", R"({"file_path":"/w/n.txt","content":""})", "/w/n.txt", std::nullopt,
       R"(Write {"content":"","file_path":"/w/n.txt"})"},
      {"Create", R"({"file_path":"/w/n.txt","content":7})", "/w/n.txt", std::nullopt, std::nullopt},
      {"Create", R"({"file_path":"/w/n.txt"})", "/w/n.txt", std::nullopt, std::nullopt},
      {"Create", R"({"path":"/w/n.txt","content":"a"})", R"({"content":"a","path":"/w/n.txt"})", std::nullopt,
       std::nullopt},
      {"Edit", R"("{\"file_path\":\"/w/e.c\",\"old_string\":\"a\",\"new_str\":\"b\"}")", "/w/e.c", std::nullopt,
       R"(Edit {"file_path":"/w/e.c","new_string":"b","old_string":"a"})"},
      {"Edit", R"({"file_path":"/w/e.c","old_str":"a"})", "/w/e.c", std::nullopt, std::nullopt},
      {"Edit", R"({"file_path":"/w/e.c","content":"a"})", "/w/e.c", std::nullopt, std::nullopt},
      {"ApplyPatch", R"({"file_path":"/w/p.c","patch":"-a\n+b"})", "/w/p.c", std::nullopt, std::nullopt},
      {"ApplyPatch", R"({"patch":"-a"})", R"({"patch":"-a"})", std::nullopt, std::nullopt},
  };
  expectCalls(DroidAdapter::call, cases);
}

// Just PreToolUse in this exact spelling, with the snake-case tool_name of a relayed tool, makes a
// request. An empty cwd counts as none, and then the diff shows the full path, as in the edit row;
// with "/w" the path is cut to "old.txt".
TEST(DroidAdapter, NormalizesPreToolUseIntoARequest) {
  // The reader knows this one file, so the Create on it is compared with "one" and is not marked
  // as a new file.
  const auto reader = files({{"/w/old.txt", "one\n"}});
  const EventCase cases[] = {
      {"shell command",
       R"({"tool_name":"Execute","tool_input":{"command":"git push"},"session_id":"s","cwd":"/w"})", "PreToolUse",
       Request{"s", "/w", "Execute", "git push", "Execute", "git push", std::nullopt}},
      {"only the snake-case session counts",
       R"({"tool_name":"Execute","tool_input":{"command":"ls"},"sessionId":"s","cwd":""})", "PreToolUse",
       Request{std::nullopt, std::nullopt, "Execute", "ls", "Execute", "ls", std::nullopt}},
      {"file written over", R"({"tool_name":"Create","tool_input":{"file_path":"/w/old.txt","content":"two"},"cwd":"/w"})",
       "PreToolUse",
       Request{std::nullopt, "/w", "Create", "/w/old.txt", "Create", std::nullopt,
               RequestDiff("old.txt", false, {"-one", "+two"}, 0)}},
      {"edit", R"({"tool_name":"Edit","tool_input":{"file_path":"/w/e.c","old_str":"a","new_string":"b"}})",
       "PreToolUse",
       Request{std::nullopt, std::nullopt, "Edit", "/w/e.c", "Edit", std::nullopt,
               RequestDiff("/w/e.c", false, {"-a", "+b"}, 0)}},
      {"patch", R"({"tool_name":"ApplyPatch","tool_input":{"file_path":"/w/p.c"}})", "PreToolUse",
       Request{std::nullopt, std::nullopt, "ApplyPatch", "/w/p.c", "ApplyPatch", std::nullopt, std::nullopt}},
      {"no input", R"({"tool_name":"Execute"})", "PreToolUse", std::nullopt},
      {"tool that is not relayed", R"({"tool_name":"Read","tool_input":{"file_path":"/w/a"}})", "PreToolUse",
       std::nullopt},
      {"lower-case tool", R"({"tool_name":"execute","tool_input":{"command":"ls"}})", "PreToolUse", std::nullopt},
      {"camel-case tool key", R"({"toolName":"Execute","tool_input":{"command":"ls"}})", "PreToolUse", std::nullopt},
      {"Copilot's event name", R"({"tool_name":"Execute","tool_input":{"command":"ls"}})", "preToolUse",
       std::nullopt},
      {"permission event", R"({"tool_name":"Execute","tool_input":{"command":"ls"}})", "PermissionRequest",
       std::nullopt},
  };
  expectEvents(
      [&](const json& hook, std::string_view event) {
        // expectEvents passes just the hook and the event, so the reader comes in through the
        // capture.
        return ToolCallAdapter::normalizeFor<DroidAdapter::protocol>(hook, event, reader);
      },
      cases);
}

// Closing is wider than asking: a Read is not relayed as a request, yet its PostToolUse gives a
// closure with the path as detail. Stop, SessionEnd and UserPromptSubmit close the session without
// naming a tool. A session that is empty or spelled sessionId closes nothing.
TEST(DroidAdapter, ClosingEvents) {
  const ClosureCase cases[] = {
      {R"({"session_id":"s","tool_name":"Execute","tool_input":{"command":"ls"}})", "PostToolUse",
       "closure(s | Execute | ls)"},
      {R"({"session_id":"s","tool_name":"Read","tool_input":{"file_path":"/w/a"}})", "PostToolUse",
       "closure(s | Read | /w/a)"},
      {R"({"session_id":"s"})", "PostToolUse", "none"},
      {R"({"session_id":"s","tool_name":"Execute","tool_input":{"command":"ls"}})", "PostToolUseFailure", "none"},
      {R"({"session_id":"s"})", "Stop", "closure(s)"},
      {R"({"session_id":"s"})", "SessionEnd", "closure(s)"},
      {R"({"session_id":"s"})", "UserPromptSubmit", "closure(s)"},
      {R"({"sessionId":"s"})", "Stop", "none"},
      {R"({"session_id":""})", "Stop", "none"},
      {R"({"session_id":"s"})", "Notification", "none"},
      {R"({"session_id":"s"})", "PreToolUse", "none"},
  };
  expectClosures(ToolCallAdapter::closureFor<DroidAdapter::protocol>, cases);
}

}  // namespace
}  // namespace velmo
