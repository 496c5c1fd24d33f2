/*
 * Turns Kilo hook JSON into permission events and checks the result. Table rows hold a
 * description, the event name, the hook's JSON and the expected event, or "ignored" when nothing
 * may come out. A separate test takes one permission along two routes, normalize for the ask and
 * permission plus summary for the reply, and requires the same title and detail from both.
 */
#include "AdapterTesting.h"

#include "VelmoCore/Adapters/KiloAdapter.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using nlohmann::json;

// A non-empty string in permission names the tool before type does, so the first row yields bash
// although type says edit. The session comes from session_id, or from sessionID when that is empty
// or absent. Without a tool or a session the hook is ignored.
TEST(KiloAdapter, AskedPermissionsBecomePermissions) {
  // Patterns are filtered, then joined with newlines: ["ls -la", 1, " ", "pwd"] loses the number
  // and the blank and becomes "ls -la\npwd". The rows expect toolInput and risk just where a shell
  // command was found.
  expectEvents(
      {
          {"shell command from the metadata; the hook's session wins", "permission.asked",
           R"({"session_id":"s1","cwd":"/w","permission":{"permission":"bash","type":"edit","sessionID":"k1",
               "patterns":["ls"],"metadata":{"command":"rm -rf build"}}})",
           R"({"event":"permission","session":"s1","cwd":"/w","title":"bash","tool":"bash","detail":"rm -rf build",
               "toolInput":"{\"command\":\"rm -rf build\"}",
               "risk":{"level":"high","code":"recursiveDelete","argument":"build"}})"},
          {"shell command from the patterns; session from the permission", "permission.asked",
           R"({"session_id":"","permission":{"type":"shell","sessionID":"k1","patterns":["ls -la",1," ","pwd"]}})",
           R"({"event":"permission","session":"k1","title":"shell","tool":"shell","detail":"ls -la\npwd",
               "toolInput":"{\"command\":\"ls -la\\npwd\"}","risk":{"level":"low","code":"readOnly"}})"},
          {"shell without command: the compact metadata", "permission.asked",
           R"({"permission":{"type":"bash","sessionID":"k1","metadata":{"b":"x/y","a":1}}})",
           R"({"event":"permission","session":"k1","title":"bash","tool":"bash","detail":"{\"a\":1,\"b\":\"x/y\"}"})"},
          {"shell without metadata object", "permission.asked",
           R"({"permission":{"type":"bash","sessionID":"k1","metadata":"ls"}})",
           R"({"event":"permission","session":"k1","title":"bash","tool":"bash","detail":""})"},
          {"edit: the file path", "permission.asked",
           R"({"permission":{"type":"edit","sessionID":"k1","patterns":["*.c"],"metadata":{"filepath":" ","filePath":"/w/a.c"}}})",
           R"({"event":"permission","session":"k1","title":"edit","tool":"edit","detail":"/w/a.c"})"},
          {"edit: a single pattern", "permission.asked",
           R"({"permission":{"type":"edit","sessionID":"k1","pattern":"src/*","title":"Edit files"}})",
           R"({"event":"permission","session":"k1","title":"edit","tool":"edit","detail":"src/*"})"},
          {"edit: Kilo's own title", "permission.asked",
           R"({"permission":{"type":"edit","sessionID":"k1","patterns":"x","pattern":[" "],"title":"Edit files"}})",
           R"({"event":"permission","session":"k1","title":"edit","tool":"edit","detail":"Edit files"})"},
          {"no type", "permission.asked", R"({"session_id":"s1","permission":{"permission":"","type":3}})", "ignored"},
          {"no session", "permission.asked", R"({"permission":{"type":"bash","sessionID":""}})", "ignored"},
          {"permission of another type", "permission.asked", R"({"session_id":"s1","permission":"bash"})", "ignored"},
          {"the replied event asks nothing", "permission.replied",
           R"({"session_id":"s1","permission":{"type":"bash","patterns":["ls"]}})", "ignored"},
      },
      KiloAdapter::normalize);
}

TEST(KiloAdapter, RepliedEventNamesTheAskedRequest) {
  const json permission{{"type", "bash"}, {"sessionID", "k1"}, {"metadata", {{"command", "git push origin main"}}}};
  const auto asked = KiloAdapter::normalize(json{{"permission", permission}}, KiloAdapter::askedEvent);
  ASSERT_TRUE(asked.payload());

  // The event name travels inside the JSON here, while normalize took it as its own argument.
  const auto replied = KiloAdapter::permission(json{{"hook_event_name", "permission.replied"}, {"permission", permission}});
  ASSERT_TRUE(replied);
  EXPECT_EQ(replied->session, "k1");
  EXPECT_EQ(replied->type, "bash");
  // The detail is derived again from the reply's own object; both routes must reach "git push
  // origin main" for the reply to name the same request.
  const auto summary = KiloAdapter::summary(replied->object, replied->type);
  EXPECT_EQ(summary.title, asked.payload()->title);
  EXPECT_EQ(summary.detail, asked.payload()->detail);
}

}  // namespace
}  // namespace velmo
