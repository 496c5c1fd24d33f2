/*
 * Covers the two jobs of `AntigravityAdapter`: `normalize`, which turns a `PreToolUse` payload
 * into a permission event, and `withEventName`, which puts the event name into a hook text that
 * lacks one. The tool's name and arguments sit inside `toolCall`, and a payload without a usable
 * name there is ignored. The table rows pair a payload with the expected event, while the last
 * test compares plain texts.
 */
#include "AdapterTesting.h"

#include "VelmoCore/Adapters/AntigravityAdapter.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using nlohmann::json;

// Binds the file source so that `expectEvents` can call `normalize` with a payload and an event
// name alone. Whether a write counts as a new file depends on it: `/w/old.txt` is expected to
// exist, `/n/new.c` is not.
HookEvent normalizeReading(const json& object, std::string_view event) {
  return AntigravityAdapter::normalize(object, event, oneFile());
}

// The folder in the arguments wins: with `Cwd` "/w", `cwd` "/h" and a workspace "/ws", the event
// says "/w". An empty `Cwd` falls back to the payload's `cwd`, and without either the first usable
// workspace path is taken, so `[1,"","/w"]` gives "/w". Paths follow the same idea: `TargetFile`
// goes before `Path`, unless it is empty.
TEST(AntigravityAdapter, ToolCallsBecomePermissionsWithDiffs) {
  // The texts of an edit have different argument names per tool, such as `Content` for
  // `write_file` and `CodeContent` for `write_to_file`, so each tool needs its own row. An
  // appending write gets no diff but still shows its path. Of the four chunks in the multi
  // replace, the string and the one without a replacement are skipped, and "@@" separates the two
  // that remain. If no chunk is usable the path is shown, whereas a single replace without its new
  // text shows the compact arguments.
  expectEvents(
      {
          {"command with its risk, folder from the arguments", "PreToolUse",
           R"({"conversationId":"c1","cwd":"/h","workspacePaths":["/ws"],
               "toolCall":{"name":"run_command","args":{"CommandLine":"rm -rf build","Cwd":"/w"}}})",
           R"({"event":"permission","session":"c1","cwd":"/w","title":"run_command","tool":"run_command",
               "detail":"rm -rf build","toolInput":"{\"command\":\"rm -rf build\"}",
               "risk":{"level":"high","code":"recursiveDelete","argument":"build"}})"},
          {"blank command line: the compact arguments", "PreToolUse",
           R"({"cwd":"/h","toolCall":{"name":"run_command","args":{"CommandLine":"  ","Cwd":""}}})",
           R"({"event":"permission","cwd":"/h","title":"run_command","tool":"run_command",
               "detail":"{\"CommandLine\":\"  \",\"Cwd\":\"\"}"})"},
          {"write of an existing file, folder from the workspace", "PreToolUse",
           R"({"workspacePaths":[1,"","/w"],
               "toolCall":{"name":"write_file","args":{"TargetFile":"/w/old.txt","Path":"/w/other","Content":"a\nB\nc\n"}}})",
           R"({"event":"permission","cwd":"/w","title":"write_file","tool":"write_file","detail":"/w/old.txt",
               "diff":{"file":"old.txt","isNewFile":false,"lines":[" a","-b","+B"," c"],"moreLines":0}})"},
          {"appending write: the path, no diff", "PreToolUse",
           R"({"toolCall":{"name":"write_file","args":{"TargetFile":"","Path":"/w/log","Content":"x","Append":true}}})",
           R"({"event":"permission","title":"write_file","tool":"write_file","detail":"/w/log"})"},
          {"edit", "PreToolUse",
           R"({"cwd":"/w","toolCall":{"name":"edit_file","args":{"Path":"/w/a.c","Target":"x","Replacement":"y"}}})",
           R"({"event":"permission","cwd":"/w","title":"edit_file","tool":"edit_file","detail":"/w/a.c",
               "diff":{"file":"a.c","isNewFile":false,"lines":["-x","+y"],"moreLines":0}})"},
          {"write to a new file", "PreToolUse",
           R"({"toolCall":{"name":"write_to_file","args":{"TargetFile":"/n/new.c","CodeContent":"int x;\n"}}})",
           R"({"event":"permission","title":"write_to_file","tool":"write_to_file","detail":"/n/new.c",
               "diff":{"file":"/n/new.c","isNewFile":true,"lines":["+int x;"],"moreLines":0}})"},
          {"replace", "PreToolUse",
           R"({"toolCall":{"name":"replace_file_content","args":{"TargetFile":"/n/a","TargetContent":"p","ReplacementContent":"q"}}})",
           R"({"event":"permission","title":"replace_file_content","tool":"replace_file_content","detail":"/n/a",
               "diff":{"file":"/n/a","isNewFile":false,"lines":["-p","+q"],"moreLines":0}})"},
          {"replace without its new text: the compact arguments", "PreToolUse",
           R"({"toolCall":{"name":"replace_file_content","args":{"TargetFile":"/n/a","TargetContent":"p"}}})",
           R"({"event":"permission","title":"replace_file_content","tool":"replace_file_content",
               "detail":"{\"TargetContent\":\"p\",\"TargetFile\":\"/n/a\"}"})"},
          {"multi replace keeps the usable chunks", "PreToolUse",
           R"({"toolCall":{"name":"multi_replace_file_content","args":{"TargetFile":"/n/a","ReplacementChunks":[
               {"TargetContent":"p","ReplacementContent":"q"},"junk",{"TargetContent":"r"},
               {"TargetContent":"s","ReplacementContent":"t"}]}}})",
           R"({"event":"permission","title":"multi_replace_file_content","tool":"multi_replace_file_content",
               "detail":"/n/a","diff":{"file":"/n/a","isNewFile":false,"lines":["-p","+q","@@","-s","+t"],"moreLines":0}})"},
          {"multi replace without usable chunks: the path, no diff", "PreToolUse",
           R"({"toolCall":{"name":"multi_replace_file_content","args":{"Path":"/n/a","ReplacementChunks":[{"TargetContent":"r"}]}}})",
           R"({"event":"permission","title":"multi_replace_file_content","tool":"multi_replace_file_content","detail":"/n/a"})"},
          {"a read tool: sorted arguments", "PreToolUse",
           R"({"toolCall":{"name":"view_file","args":{"b":"x/y","a":1}}})",
           R"({"event":"permission","title":"view_file","tool":"view_file","detail":"{\"a\":1,\"b\":\"x/y\"}"})"},
          {"arguments that are no object", "PreToolUse", R"({"toolCall":{"name":"view_file","args":"x"}})",
           R"({"event":"permission","title":"view_file","tool":"view_file","detail":"{}"})"},
          {"no tool name", "PreToolUse", R"({"toolCall":{"name":"","args":{}}})", "ignored"},
          {"tool call of another type", "PreToolUse", R"({"toolCall":"run_command"})", "ignored"},
          {"another event", "PostToolUse", R"({"toolCall":{"name":"run_command","args":{"CommandLine":"ls"}}})", "ignored"},
      },
      normalizeReading);
}

// A name is added only to a JSON object that has no `hook_event_name` key; the type of an existing
// value does not matter, so 7 stays.
TEST(AntigravityAdapter, EventNameFromTheCommandLine) {
  struct Case {
    const char* name;
    // Plain text rather than `json`, since one case is the broken text "{".
    std::string hook;
    // The first case is encoded anew, with sorted keys and no blanks; the others must come back
    // byte for byte.
    std::string posted;
  } cases[] = {
      {"missing name added", R"({"toolCall":{"name":"a/b"}})", R"({"hook_event_name":"PreToolUse","toolCall":{"name":"a/b"}})"},
      {"own name kept, even of another type", R"({"hook_event_name": 7})", R"({"hook_event_name": 7})"},
      {"not an object", R"( [ "x" ] )", R"( [ "x" ] )"},
      {"not JSON", "{", "{"},
  };
  // Comparing texts, not parsed values, is what catches a needless new encoding: the blank after
  // the colon in `{"hook_event_name": 7}` would be lost.
  for (const auto& c : cases) EXPECT_EQ(AntigravityAdapter::withEventName("PreToolUse", c.hook), c.posted) << c.name;
}

}  // namespace
}  // namespace velmo
