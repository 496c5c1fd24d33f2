/*
 * Runs permission hooks in JSON through OpenCodeAdapter::normalize and compares the resulting
 * event, or "ignored" where none is expected. Each row gives a name, the hook event, its payload
 * and the outcome.
 */
#include "AdapterTesting.h"

#include "VelmoCore/Adapters/OpenCodeAdapter.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

// The detail is built from the resources that are non-blank strings, joined by line breaks and not
// trimmed: in the first row 7 and "  " drop out while " rm -rf build" keeps its leading space.
// Only the exact actions "bash" and "shell" also turn that text into a command with a risk, and
// only they fall back to the metadata when no resource is left.
TEST(OpenCodeAdapter, PermissionChecksBecomePermissions) {
  expectEvents(
      {
          {"shell action: the resources are the command", "permission.evaluate",
           R"({"action":"bash","session_id":"s1","cwd":"/w","resources":["ls -la"," rm -rf build",7,"  "],
               "metadata":{"x":1}})",
           R"({"event":"permission","session":"s1","cwd":"/w","title":"bash","tool":"bash",
               "detail":"ls -la\n rm -rf build","toolInput":"{\"command\":\"ls -la\\n rm -rf build\"}",
               "risk":{"level":"high","code":"recursiveDelete","argument":"build"}})"},
          {"shell action without resources: the compact metadata", "permission.evaluate",
           R"({"action":"shell","resources":[" "],"metadata":{"b":"x/y","a":[1]}})",
           R"({"event":"permission","title":"shell","tool":"shell","detail":"{\"a\":[1],\"b\":\"x/y\"}"})"},
          {"other action: the resources, no command", "permission.evaluate",
           R"({"action":"edit","resources":["/w/a.c","/w/b.c"]})",
           R"({"event":"permission","title":"edit","tool":"edit","detail":"/w/a.c\n/w/b.c"})"},
          {"nothing to show", "permission.evaluate", R"({"action":"edit","resources":"/w/a.c"})",
           R"({"event":"permission","title":"edit","tool":"edit","detail":""})"},
          {"action names compare exactly", "permission.evaluate", R"({"action":"Bash","resources":["ls"]})",
           R"({"event":"permission","title":"Bash","tool":"Bash","detail":"ls"})"},
          {"no action", "permission.evaluate", R"({"action":"","resources":["ls"]})", "ignored"},
          {"another event", "permission.asked", R"({"action":"bash","resources":["ls"]})", "ignored"},
      },
      OpenCodeAdapter::normalize);
}

}  // namespace
}  // namespace velmo
