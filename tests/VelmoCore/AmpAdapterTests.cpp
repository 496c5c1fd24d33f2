/*
 * Pins down which permission event `AmpAdapter::normalize` makes of a `tool.call` payload, and
 * when `AmpAdapter::edit` yields an edit. Each row of the table gives a name, an event name, the
 * payload and the expected event as JSON, or the word "ignored". The rows run through
 * `normalizeReading`, so they share one source of file contents. The second test calls `edit`
 * directly, to reach inputs such as a null pointer.
 */
#include "AdapterTesting.h"

#include "VelmoCore/Adapters/AmpAdapter.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using nlohmann::json;

// Gives `normalize` the two-argument shape that `expectEvents` calls. The diffs rest on what
// `oneFile()` supplies: the old text of `/w/old.txt` needs the lines a, b and c for the expected "
// a", "-b", "+B", " c".
HookEvent normalizeReading(const json& object, std::string_view event) {
  return AmpAdapter::normalize(object, event, oneFile());
}

// The detail comes from the first source that has something: the command, then the listed files,
// then the path in the input, then the compact input, and at last an empty text. A command also
// brings the risk and `toolInput` and rules out a diff, even for `edit_file`. Blank or non-string
// entries are passed over, so `["/w/a.c","",3,"/w/b.c"]` shows two paths, and a blank `path` gives
// way to `filePath`.
TEST(AmpAdapter, ToolCallsBecomePermissions) {
  // The diff names its file relative to `cwd`, so `/w/a.c` becomes `a.c` under `/w` but stays
  // whole when the payload has no folder.
  expectEvents(
      {
          {"command with its risk, never a diff", "tool.call",
           R"({"tool":"edit_file","session_id":"s1","cwd":"/w","command":"rm -rf build","files":["/w/a.c"],
               "input":{"path":"/w/a.c","old_str":"x","new_str":"y"}})",
           R"({"event":"permission","session":"s1","cwd":"/w","title":"edit_file","tool":"edit_file",
               "detail":"rm -rf build","toolInput":"{\"command\":\"rm -rf build\"}",
               "risk":{"level":"high","code":"recursiveDelete","argument":"build"}})"},
          {"hidden character raises the risk", "tool.call", R"({"tool":"Bash","command":"ls \u202Ex"})",
           R"({"event":"permission","title":"Bash","tool":"Bash","detail":"ls \u202Ex",
               "toolInput":"{\"command\":\"ls \u202Ex\"}","risk":{"level":"high","code":"disguised"},
               "disguised":{"count":1,"bidi":true,"text":"ls ‹U+202E›x"}})"},
          {"edit of the first listed file", "tool.call",
           R"({"tool":"edit_file","cwd":"/w","files":["/w/a.c"],"input":{"path":"/w/other.c","old_str":"x","new_str":"y"}})",
           R"({"event":"permission","cwd":"/w","title":"edit_file","tool":"edit_file","detail":"/w/a.c",
               "diff":{"file":"a.c","isNewFile":false,"lines":["-x","+y"],"moreLines":0}})"},
          {"create of the input's path, over an existing file", "tool.call",
           R"({"tool":"create_file","cwd":"/w","input":{"path":"/w/old.txt","content":"a\nB\nc\n"}})",
           R"({"event":"permission","cwd":"/w","title":"create_file","tool":"create_file","detail":"/w/old.txt",
               "diff":{"file":"old.txt","isNewFile":false,"lines":[" a","-b","+B"," c"],"moreLines":0}})"},
          {"create of a new file, input as JSON text", "tool.call",
           R"({"tool":"create_file","input":"{\"file_path\":\"/n/x\",\"content\":\"1\\n2\"}"})",
           R"({"event":"permission","title":"create_file","tool":"create_file","detail":"/n/x",
               "diff":{"file":"/n/x","isNewFile":true,"lines":["+1","+2"],"moreLines":0}})"},
          {"two files: both shown, the first edited", "tool.call",
           R"({"tool":"edit_file","files":["/w/a.c","",3,"/w/b.c"],"input":{"old_str":"x","new_str":"y"}})",
           R"({"event":"permission","title":"edit_file","tool":"edit_file","detail":"/w/a.c\n/w/b.c",
               "diff":{"file":"/w/a.c","isNewFile":false,"lines":["-x","+y"],"moreLines":0}})"},
          {"input text that is no JSON object: no edit", "tool.call",
           R"({"tool":"edit_file","files":["/w/a.c"],"input":"[1]"})",
           R"({"event":"permission","title":"edit_file","tool":"edit_file","detail":"/w/a.c"})"},
          {"nothing to show", "tool.call", R"({"tool":"edit_file","input":"not json"})",
           R"({"event":"permission","title":"edit_file","tool":"edit_file","detail":""})"},
          {"other tools: the compact input, no diff", "tool.call",
           R"({"tool":"apply_patch","input":{"patch":"*** Begin Patch","b/c":1}})",
           R"({"event":"permission","title":"apply_patch","tool":"apply_patch",
               "detail":"{\"b/c\":1,\"patch\":\"*** Begin Patch\"}"})"},
          {"path from filePath, no edit for other tools", "tool.call",
           R"({"tool":"Read","input":{"path":" ","filePath":"/w/r.txt"}})",
           R"({"event":"permission","title":"Read","tool":"Read","detail":"/w/r.txt"})"},
          {"empty tool", "tool.call", R"({"tool":"","command":"ls"})", "ignored"},
          {"another event", "tool.result", R"({"tool":"Bash","command":"ls"})", "ignored"},
      },
      normalizeReading);
}

TEST(AmpAdapter, EditNeedsAPathAndItsTexts) {
  // Holds the texts for both `edit_file` and `create_file` but no path, so that the path can only
  // come from the third argument.
  const json input{{"old_str", "x"}, {"new_str", "y"}, {"content", "c"}};
  EXPECT_FALSE(AmpAdapter::edit("edit_file", nullptr, "/w/a"));
  EXPECT_FALSE(AmpAdapter::edit("edit_file", &input, std::nullopt));
  // Only the keys that a creation needs are carried over; `old_str` and `new_str` are left behind.
  EXPECT_EQ(AmpAdapter::edit("create_file", &input, "/w/a")->input, (json{{"file_path", "/w/a"}, {"content", "c"}}));
  // Lacks `new_str`, and half an edit must not be shown as one.
  const json partial{{"path", "/w/a"}, {"old_str", "x"}};
  EXPECT_FALSE(AmpAdapter::edit("edit_file", &partial, std::nullopt));
  // The path and all texts are there, so the tool name alone decides.
  EXPECT_FALSE(AmpAdapter::edit("apply_patch", &input, "/w/a"));
}

}  // namespace
}  // namespace velmo
