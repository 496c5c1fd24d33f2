/*
 * Checks the two directions of Kiro's hooks: a PermissionRequest opens a permission, and
 * PostToolUse or Stop yields a closure for it. Both go through Adapters templates that take
 * KiroAdapter::protocol as their parameter. The closure of a tool call has to repeat the title and
 * detail of the ask, so the second test derives its expectation from the normalized ask.
 */
#include "AdapterTesting.h"

#include "VelmoCore/Adapters/KiroAdapter.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using nlohmann::json;
using Closure = Adapters::Closure;

TEST(KiroAdapter, PermissionRequestsBecomePermissions) {
  // The detail is the first of these that has content: the permission's command, a shell tool's
  // own command, the permission's paths, the path in the input, the compact input. Among paths the
  // empty string and the number are dropped but a single space stays, hence "/w/a\n \n/w/b"; a
  // command of one space counts as none. Unlike in Kilo's adapter, a missing session does not make
  // the hook ignored.
  expectEvents(
      {
          {"the permission's command, for any tool", "PermissionRequest",
           R"({"session_id":"s1","cwd":"/w","tool_name":"fs_write","permission":{"command":"rm -rf build","paths":["/w/a"]},
               "tool_input":{"command":"ls"}})",
           R"({"event":"permission","session":"s1","cwd":"/w","title":"fs_write","tool":"fs_write","detail":"rm -rf build",
               "toolInput":"{\"command\":\"rm -rf build\"}",
               "risk":{"level":"high","code":"recursiveDelete","argument":"build"}})"},
          {"a shell tool's own command, arguments as JSON text", "PermissionRequest",
           R"({"tool_name":"execute_bash","tool_input":"{\"command\":\"ls -la\"}"})",
           R"({"event":"permission","title":"execute_bash","tool":"execute_bash","detail":"ls -la",
               "toolInput":"{\"command\":\"ls -la\"}","risk":{"level":"low","code":"readOnly"}})"},
          {"another tool's command is not a shell command", "PermissionRequest",
           R"({"tool_name":"fs_write","tool_input":{"command":"create","path":"/w/a.c"}})",
           R"({"event":"permission","title":"fs_write","tool":"fs_write","detail":"/w/a.c"})"},
          {"the permission's paths", "PermissionRequest",
           R"({"tool_name":"fs_write","permission":{"command":" ","paths":["/w/a","",2," ","/w/b"]},"tool_input":{"path":"/w/x"}})",
           R"({"event":"permission","title":"fs_write","tool":"fs_write","detail":"/w/a\n \n/w/b"})"},
          {"nothing better: the compact arguments", "PermissionRequest",
           R"({"tool_name":"web_fetch","tool_input":{"url":"https://x.test/a"}})",
           R"({"event":"permission","title":"web_fetch","tool":"web_fetch","detail":"{\"url\":\"https://x.test/a\"}"})"},
          {"input text that is no object is the detail", "PermissionRequest",
           R"({"tool_name":"web_fetch","tool_input":"fetch the docs"})",
           R"({"event":"permission","title":"web_fetch","tool":"web_fetch","detail":"fetch the docs"})"},
          {"no tool", "PermissionRequest", R"({"tool_name":"","permission":{"command":"ls"}})", "ignored"},
          {"another event", "PreToolUse", R"({"tool_name":"execute_bash","permission":{"command":"ls"}})", "ignored"},
      },
      Adapters::toolNameNormalize<KiroAdapter::protocol>);
}

TEST(KiroAdapter, ClosingEvents) {
  const auto closure = [](std::string_view event, const char* hook) {
    return Adapters::toolNameClosure<KiroAdapter::protocol>(json::parse(hook), event);
  };
  const char* ran = R"({"session_id":"s1","tool_name":"execute_bash","tool_input":{"command":"rm -rf build"}})";
  // The same JSON serves as ask and as finished call, so the closure must carry exactly what the
  // ask showed: execute_bash and "rm -rf build".
  const auto asked = Adapters::toolNameNormalize<KiroAdapter::protocol>(json::parse(ran), "PermissionRequest");
  EXPECT_EQ(closure("PostToolUse", ran),
            (Closure{"s1", Closure::ToolCall{asked.payload()->title, asked.payload()->detail}}));
  // Stop names no tool call, so the closure holds the session alone.
  EXPECT_EQ(closure("Stop", R"({"session_id":"s1"})"), (Closure{"s1", std::nullopt}));
  // A finished tool without a name could match no ask, so nothing is closed.
  EXPECT_EQ(closure("PostToolUse", R"({"session_id":"s1"})"), std::nullopt);
  for (const char* event : {"SessionEnd", "UserPromptSubmit", "PermissionRequest"}) {
    EXPECT_EQ(closure(event, R"({"session_id":"s1"})"), std::nullopt) << event;
  }
  // An empty session leaves Stop with nothing to close.
  EXPECT_EQ(closure("Stop", R"({"session_id":""})"), std::nullopt);
}

}  // namespace
}  // namespace velmo
