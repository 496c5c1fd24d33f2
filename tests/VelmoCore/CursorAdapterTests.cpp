/*
 * Checks how Cursor's hooks become permission events, and tests the two helpers for tool
 * parameters and session ids on their own. The first table runs whole hooks through normalize and
 * gives the expected event as JSON, or "ignored" when the hook asks for nothing. The other tests
 * cover odd values of a single field, which would be clumsy to spell out as whole hooks.
 */
#include "AdapterTesting.h"

#include "VelmoCore/Adapters/CursorAdapter.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using nlohmann::json;

TEST(CursorAdapter, ShellAndMCPCallsBecomePermissions) {
  // The conversation id comes before the session id, and an empty one is passed over. Without a
  // usable cwd the folder is the first non-empty string in the workspace roots, so
  // [3,"","/w/p","/w/q"] gives /w/p. An MCP title joins server and tool, or is the bare tool name
  // when the server is empty or not a string. MCP events carry no risk.
  expectEvents(
      {
          {"shell command with its risk", "beforeShellExecution",
           R"({"conversation_id":"c1","session_id":"s1","cwd":"/w","command":"rm -rf build"})",
           R"({"event":"permission","session":"c1","cwd":"/w","title":"Shell","tool":"Shell","detail":"rm -rf build",
               "toolInput":"{\"command\":\"rm -rf build\"}",
               "risk":{"level":"high","code":"recursiveDelete","argument":"build"}})"},
          {"blank command", "beforeShellExecution", R"({"conversation_id":"c1","command":" \n\t "})", "ignored"},
          {"command of another type", "beforeShellExecution", R"({"command":["ls"]})", "ignored"},
          {"empty conversation id, folder from the workspace roots", "beforeShellExecution",
           R"({"conversation_id":"","session_id":"s1","workspace_roots":[3,"","/w/p","/w/q"],"command":"ls -la"})",
           R"({"event":"permission","session":"s1","cwd":"/w/p","title":"Shell","tool":"Shell","detail":"ls -la",
               "toolInput":"{\"command\":\"ls -la\"}","risk":{"level":"low","code":"readOnly"}})"},
          {"hidden character raises the risk", "beforeShellExecution", R"({"command":"ls \u200Bfile"})",
           R"({"event":"permission","title":"Shell","tool":"Shell","detail":"ls \u200Bfile",
               "toolInput":"{\"command\":\"ls \u200Bfile\"}","risk":{"level":"medium","code":"disguised"},
               "disguised":{"count":1,"bidi":false,"text":"ls ‹U+200B›file"}})"},
          {"mcp call with a server", "beforeMCPExecution",
           R"({"session_id":"s1","cwd":"","workspace_roots":["/w"],"mcp_server_name":"github","tool_name":"create_issue",
               "tool_input":{"b":1,"a":"x/y"}})",
           R"({"event":"permission","session":"s1","cwd":"/w","title":"mcp__github__create_issue",
               "tool":"mcp__github__create_issue","detail":"{\"a\":\"x/y\",\"b\":1}"})"},
          {"mcp call without a server name, parameters as JSON text", "beforeMCPExecution",
           R"({"mcp_server_name":"","tool_name":"search","tool_input":"{\"b\":2,\"a\":\"p/q\"}"})",
           R"({"event":"permission","title":"search","tool":"search","detail":"{\"a\":\"p/q\",\"b\":2}"})"},
          {"mcp server name of another type", "beforeMCPExecution",
           R"({"mcp_server_name":7,"tool_name":"search","tool_input":"not json"})",
           R"({"event":"permission","title":"search","tool":"search","detail":"not json"})"},
          {"mcp parameters as a number still ask", "beforeMCPExecution", R"({"tool_name":"search","tool_input":42})",
           R"({"event":"permission","title":"search","tool":"search","detail":""})"},
          {"mcp call without a tool", "beforeMCPExecution", R"({"tool_name":"","mcp_server_name":"github"})", "ignored"},
          {"event names compare exactly", "beforeshellexecution", R"({"command":"ls"})", "ignored"},
          {"turn end", "stop", R"({"conversation_id":"c1"})", "ignored"},
      },
      CursorAdapter::normalize);
}

TEST(CursorAdapter, MCPParameters) {
  // A string that holds JSON is parsed and written out compactly, so "[ 1, 2 ]" becomes "[1,2]",
  // while broken JSON is shown as it came. The type matters: the string "42" gives 42, but the
  // number 42 gives an empty text, as do a boolean and an absent value.
  struct Case {
    std::optional<json> value;
    std::string text;
  } cases[] = {
      {json{{"b", 1}, {"a", "x/y"}}, R"({"a":"x/y","b":1})"},
      {json::array({1, "a/b"}), R"([1,"a/b"])"},
      {json("[ 1, 2 ]"), "[1,2]"},
      {json("42"), "42"},
      {json("\"quoted\""), "\"quoted\""},
      {json("{broken"), "{broken"},
      {json(42), ""},
      {json(true), ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CursorAdapter::mcpParameters(c.value ? &*c.value : nullptr), c.text) << (c.value ? c.value->dump() : "none");
  }
}

TEST(CursorAdapter, SessionOfTheClosingEvents) {
  EXPECT_EQ(CursorAdapter::session(json{{"conversation_id", "c1"}, {"session_id", "s1"}}), "c1");
  // An id of the wrong type is skipped like an empty one, so the session id still gets its turn.
  EXPECT_EQ(CursorAdapter::session(json{{"conversation_id", 5}, {"session_id", "s1"}}), "s1");
  EXPECT_EQ(CursorAdapter::session(json{{"conversation_id", ""}, {"session_id", ""}}), std::nullopt);
}

}  // namespace
}  // namespace velmo
