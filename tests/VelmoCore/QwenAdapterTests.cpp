/*
 * Follows a Qwen hook through three stages: call reads the tool name and input, normalizeFor
 * builds a permission request from them, and closureFor names the request or session that a later
 * event settles. The last two are shared templates that take Qwen's protocol as a compile-time
 * argument. Tool calls get the same detail text in requests and closures, such as "ls" for the
 * same command.
 */
#include "VelmoCore/Adapters/QwenAdapter.h"
#include "ToolCallCases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using nlohmann::json;
using namespace ToolCallCases;

// The columns after the input are the detail, the shell command and the file change. Apart from
// the shell tool, the input's fields decide and not the tool name: any_tool with a path and
// content is a write.
TEST(QwenAdapter, CallOfEachTool) {
  // Input may be an object or a string holding JSON, as in the first row. Text content wins over
  // an edit even when empty, but the number 3 is no content, so that row stays an edit. Where
  // neither a command nor a path is found, the detail is the whole input as compact JSON with
  // sorted keys.
  const CallCase cases[] = {
      {"run_shell_command", R"("{\"command\":\"rm -r dist\"}")", "rm -r dist", "rm -r dist", std::nullopt},
      {"run_shell_command", R"({"file_path":"/w/a","content":"x"})", R"({"content":"x","file_path":"/w/a"})",
       std::nullopt, std::nullopt},
      {"write_file", R"({"file_path":"/w/n.txt","content":"a"})", "/w/n.txt", std::nullopt,
       R"(Write {"content":"a","file_path":"/w/n.txt"})"},
      {"any_tool", R"({"path":"/w/n.txt","content":"","old_string":"a","new_string":"b"})", "/w/n.txt",
       std::nullopt, R"(Write {"content":"","file_path":"/w/n.txt"})"},
      {"replace", R"({"file_path":"/w/e.c","old_string":"a","new_string":"b"})", "/w/e.c", std::nullopt,
       R"(Edit {"file_path":"/w/e.c","new_string":"b","old_string":"a"})"},
      {"replace", R"({"file_path":"/w/e.c","content":3,"old_string":"a","new_string":""})", "/w/e.c", std::nullopt,
       R"(Edit {"file_path":"/w/e.c","new_string":"","old_string":"a"})"},
      {"replace", R"({"file_path":"/w/e.c","old_str":"a","new_string":"b"})", "/w/e.c", std::nullopt, std::nullopt},
      {"write_file", R"({"content":"a"})", R"({"content":"a"})", std::nullopt, std::nullopt},
      {"Shell", R"({"command":"ls"})", R"({"command":"ls"})", std::nullopt, std::nullopt},
  };
  expectCalls(QwenAdapter::call, cases);
}

// A request needs the PermissionRequest event and a non-empty tool name; all else may be absent.
// The session is read from session_id only, so the row with sessionId still asks but carries no
// session.
TEST(QwenAdapter, NormalizesEveryPermissionRequest) {
  const EventCase cases[] = {
      {"shell command as JSON text",
       R"({"tool_name":"run_shell_command","tool_input":"{\"command\":\"ls\"}","session_id":"s","cwd":"/w"})",
       "PermissionRequest", Request{"s", "/w", "run_shell_command", "ls", "run_shell_command", "ls", std::nullopt}},
      {"new file", R"({"tool_name":"write_file","tool_input":{"file_path":"/w/n.md","content":"# N"},"cwd":"/w"})",
       "PermissionRequest",
       Request{std::nullopt, "/w", "write_file", "/w/n.md", "write_file", std::nullopt,
               RequestDiff("n.md", true, {"+# N"}, 0)}},
      {"any tool, no input: an empty detail still asks", R"({"tool_name":"web_fetch","sessionId":"s"})",
       "PermissionRequest",
       Request{std::nullopt, std::nullopt, "web_fetch", "", "web_fetch", std::nullopt, std::nullopt}},
      {"empty tool", R"({"tool_name":"","tool_input":{"command":"ls"}})", "PermissionRequest", std::nullopt},
      {"no tool", R"({"tool_input":{"command":"ls"}})", "PermissionRequest", std::nullopt},
      {"pre-tool event", R"({"tool_name":"run_shell_command","tool_input":{"command":"ls"}})", "PreToolUse",
       std::nullopt},
  };
  // The lambda fills in the third argument, which the table runner doesn't pass.
  expectEvents(
      [&](const json& hook, std::string_view event) {
        return ToolCallAdapter::normalizeFor<QwenAdapter::protocol>(hook, event, nullptr);
      },
      cases);
}

// A finished tool call closes one request, told by session, tool and detail, so an empty tool name
// gives none. Stop, SessionEnd and UserPromptSubmit give a closure with the session alone. Without
// session_id there is nothing to match, hence "none" for sessionId.
TEST(QwenAdapter, ClosingEvents) {
  const ClosureCase cases[] = {
      {R"({"session_id":"s","tool_name":"run_shell_command","tool_input":{"command":"ls"}})", "PostToolUse",
       "closure(s | run_shell_command | ls)"},
      {R"({"session_id":"s","tool_name":"edit","tool_input":{"path":"/w/a"}})", "PostToolUseFailure",
       "closure(s | edit | /w/a)"},
      {R"({"session_id":"s","tool_name":""})", "PostToolUse", "none"},
      {R"({"session_id":"s"})", "Stop", "closure(s)"},
      {R"({"session_id":"s"})", "SessionEnd", "closure(s)"},
      {R"({"session_id":"s"})", "UserPromptSubmit", "closure(s)"},
      {R"({"sessionId":"s"})", "Stop", "none"},
      {R"({"session_id":"s"})", "StopCancelled", "none"},
      {R"({"session_id":"s"})", "PermissionRequest", "none"},
  };
  expectClosures(ToolCallAdapter::closureFor<QwenAdapter::protocol>, cases);
}

}  // namespace
}  // namespace velmo
