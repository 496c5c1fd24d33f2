/*
 * Checks how hook JSON becomes permission events and closures, and when a hook is completed or
 * skipped. Hook texts go through toolNameNormalize or toolNameClosure, both instantiated with the
 * adapter's protocol, and the results are compared with expected JSON or Closure values. A request
 * and its closure share session, title and detail, so both paths must derive these alike. The last
 * two tests take the environment as a map, so a case can set or omit DEVIN_PROJECT_DIR by itself.
 */
#include "AdapterTesting.h"

#include "VelmoCore/Adapters/DevinAdapter.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using nlohmann::json;
using Closure = Adapters::Closure;

// Rows hold a name, the event name, the hook and the expected event or "ignored". The detail is
// chosen in order: a non-blank command, for exec alone, then a non-blank path, then the compact
// arguments with sorted keys. Risk and toolInput come with an exec command, so the write row with
// "rm -rf /" has neither and shows its filePath.
TEST(DevinAdapter, PermissionRequestsOfAnyTool) {
  expectEvents(
      {
          {"exec command with its risk", "PermissionRequest",
           R"({"session_id":"s1","cwd":"/w","tool_name":"exec","tool_input":{"command":"rm -rf build","file_path":"/w/x"}})",
           R"({"event":"permission","session":"s1","cwd":"/w","title":"exec","tool":"exec","detail":"rm -rf build",
               "toolInput":"{\"command\":\"rm -rf build\"}",
               "risk":{"level":"high","code":"recursiveDelete","argument":"build"}})"},
          {"arguments as JSON text", "PermissionRequest",
           R"({"tool_name":"exec","tool_input":"{\"command\":\"ls -la\"}"})",
           R"({"event":"permission","title":"exec","tool":"exec","detail":"ls -la","toolInput":"{\"command\":\"ls -la\"}",
               "risk":{"level":"low","code":"readOnly"}})"},
          {"exec without a command shows the path", "PermissionRequest",
           R"({"tool_name":"exec","tool_input":{"command":"  ","file_path":"/w/a.c"}})",
           R"({"event":"permission","title":"exec","tool":"exec","detail":"/w/a.c"})"},
          {"another tool's command is not a shell command", "PermissionRequest",
           R"({"tool_name":"write","tool_input":{"command":"rm -rf /","path":" ","filePath":"/w/b.c"}})",
           R"({"event":"permission","title":"write","tool":"write","detail":"/w/b.c"})"},
          {"no path: the compact arguments", "PermissionRequest",
           R"({"tool_name":"fetch","tool_input":{"url":"https://x.test/a","command":"ls"}})",
           R"({"event":"permission","title":"fetch","tool":"fetch","detail":"{\"command\":\"ls\",\"url\":\"https://x.test/a\"}"})"},
          {"arguments text that is no object stays as it is", "PermissionRequest",
           R"({"tool_name":"fetch","tool_input":"plain words"})",
           R"({"event":"permission","title":"fetch","tool":"fetch","detail":"plain words"})"},
          {"no arguments still ask", "PermissionRequest", R"({"tool_name":"read","session_id":"","cwd":3})",
           R"({"event":"permission","title":"read","tool":"read","detail":""})"},
          {"no tool", "PermissionRequest", R"({"tool_name":"","tool_input":{"command":"ls"}})", "ignored"},
          {"another event", "PreToolUse", R"({"tool_name":"exec","tool_input":{"command":"ls"}})", "ignored"},
      },
      Adapters::toolNameNormalize<DevinAdapter::protocol>);
}

TEST(DevinAdapter, ClosingEvents) {
  const auto closure = [](std::string_view event, const char* hook) {
    return Adapters::toolNameClosure<DevinAdapter::protocol>(json::parse(hook), event);
  };
  const char* ran = R"({"session_id":"s1","tool_name":"exec","tool_input":{"command":"rm -rf build"}})";
  // The closing tool call names the request that normalize built for it.
  const auto asked = Adapters::toolNameNormalize<DevinAdapter::protocol>(json::parse(ran), "PermissionRequest");
  // Title and detail are taken from the built request instead of literals, so the test fails as
  // soon as the two paths drift apart.
  EXPECT_EQ(closure("PostToolUse", ran),
            (Closure{"s1", Closure::ToolCall{asked.payload()->title, asked.payload()->detail}}));
  // These events name no tool, so the closure covers the session as a whole.
  for (const char* event : {"Stop", "SessionEnd", "UserPromptSubmit"}) {
    EXPECT_EQ(closure(event, R"({"session_id":"s1"})"), (Closure{"s1", std::nullopt})) << event;
  }
  // No closure comes from a failed call's event, a missing tool name, an empty session or an event
  // name in another letter case.
  EXPECT_EQ(closure("PostToolUseFailure", ran), std::nullopt);
  EXPECT_EQ(closure("PostToolUse", R"({"session_id":"s1"})"), std::nullopt);
  EXPECT_EQ(closure("Stop", R"({"session_id":""})"), std::nullopt);
  EXPECT_EQ(closure("stop", R"({"session_id":"s1"})"), std::nullopt);
}

// A completed hook is serialised again with sorted keys, which puts cwd before tool_name. A hook
// left alone must come back byte for byte, as the spacing in the null and array rows shows, and
// text that does not parse passes through as well.
TEST(DevinAdapter, ProjectFolderFillsOnlyAMissingCwd) {
  struct Case {
    const char* name;
    EnvironmentMap environment;
    std::string hook;
    std::string posted;
  } cases[] = {
      {"absolute folder added", {{"DEVIN_PROJECT_DIR", "/Users/me/p"}}, R"({"tool_name":"exec"})",
       R"({"cwd":"/Users/me/p","tool_name":"exec"})"},
      {"relative folder", {{"DEVIN_PROJECT_DIR", "me/p"}}, R"({"tool_name":"exec"})", R"({"tool_name":"exec"})"},
      {"no variable", {}, R"({"tool_name":"exec"})", R"({"tool_name":"exec"})"},
      {"cwd present, even as null", {{"DEVIN_PROJECT_DIR", "/p"}}, R"({ "cwd" : null })", R"({ "cwd" : null })"},
      {"not an object", {{"DEVIN_PROJECT_DIR", "/p"}}, R"([1, 2])", R"([1, 2])"},
      {"not JSON", {{"DEVIN_PROJECT_DIR", "/p"}}, "{oops", "{oops"},
  };
  for (const auto& c : cases) EXPECT_EQ(DevinAdapter::withProjectDir(c.environment, c.hook), c.posted) << c.name;
}

// Skipping takes two things: a non-empty DEVIN_PROJECT_DIR, and a hook without a non-empty
// transcript_path string. Outside Devin even a hook with no transcript is kept.
TEST(DevinAdapter, SkipsClaudeHooksThatDevinRuns) {
  const EnvironmentMap devin{{"DEVIN_PROJECT_DIR", "/p"}};
  struct Case {
    const char* name;
    EnvironmentMap environment;
    // nullopt means no input at all, as opposed to text that is not JSON.
    std::optional<std::string> hook;
    bool skipped;
  } cases[] = {
      {"Claude Code's own hook", devin, R"({"transcript_path":"/t/x.jsonl"})", false},
      {"empty transcript", devin, R"({"transcript_path":""})", true},
      {"no transcript", devin, R"({"tool_name":"Bash"})", true},
      {"transcript of another type", devin, R"({"transcript_path":1})", true},
      {"not JSON", devin, "nope", true},
      {"no input", devin, std::nullopt, true},
      {"outside Devin", {}, R"({"tool_name":"Bash"})", false},
      {"empty variable", {{"DEVIN_PROJECT_DIR", ""}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The view points into the cases array, which outlives the call.
    const std::optional<std::string_view> hook = c.hook ? std::optional<std::string_view>(*c.hook) : std::nullopt;
    EXPECT_EQ(DevinAdapter::isDevinRunningClaudeHook(c.environment, hook), c.skipped) << c.name;
  }
}

}  // namespace
}  // namespace velmo
