/*
 * Checks how Copilot's hook data becomes summaries, file edits, permission requests and closing
 * events. The first two tests call CopilotAdapter with a tool name and its arguments; the rest
 * pass whole hooks through ToolCallAdapter with Copilot's protocol, which brings in event names,
 * session, folder, diff and risk. Most tests are tables of independent rows, so a new case is a
 * new row. Tool arguments may arrive as an object or as a string holding JSON, and both forms
 * appear throughout.
 */
#include "VelmoCore/Adapters/CopilotAdapter.h"
#include "VelmoShared/Text/Text.h"
#include "ToolCallCases.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using nlohmann::json;
using namespace ToolCallCases;

// An absent value stays absent, which keeps "no toolArgs" apart from arguments that are present
// but unusable. Text that is not valid JSON throws here, so even plain text has to be written as a
// quoted JSON string in the tables.
std::optional<json> parsed(const std::optional<std::string>& text) {
  return text ? std::optional(json::parse(*text)) : std::nullopt;
}

TEST(CopilotAdapter, SummaryOfAToolCall) {
  // A command is taken only for bash and powershell, and only if it is not blank; the edit row
  // with a command shows its file instead. Next come the path keys, with filePath ahead of file
  // and the value left untrimmed. With neither, the whole arguments are shown as compact JSON with
  // sorted keys, and a bare number shows nothing. A string that is not JSON becomes the detail but
  // is not treated as a command.
  struct Case {
    std::string tool;
    std::optional<std::string> arguments;  // JSON text of "toolArgs"; nullopt when absent
    std::string detail;
    std::optional<std::string> command;
  } cases[] = {
      {"bash", R"({"command":"ls -la","path":"/w"})", "ls -la", "ls -la"},
      {"bash", R"("{\"command\":\"git status\"}")", "git status", "git status"},
      {"bash", R"("not json at all")", "not json at all", std::nullopt},
      {"bash", R"({"path":"/w/a.txt"})", "/w/a.txt", std::nullopt},
      {"bash", R"({"command":"  \n","file_path":"/w/b.txt"})", "/w/b.txt", std::nullopt},
      {"powershell", R"({"command":"dir"})", "dir", "dir"},
      {"edit", R"({"command":"ls","file":"/w/c.txt"})", "/w/c.txt", std::nullopt},
      {"edit", R"({"filePath":" /w/d.txt ","file":"/w/e.txt"})", " /w/d.txt ", std::nullopt},
      {"view", R"({"command":"ls","a/b":1})", R"({"a/b":1,"command":"ls"})", std::nullopt},
      {"bash", R"(["x",1])", R"(["x",1])", std::nullopt},
      {"bash", "42", "", std::nullopt},
      {"bash", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto arguments = parsed(c.arguments);
    // A null pointer stands for absent arguments. Otherwise the pointer refers to the local value
    // above, which outlives the call.
    const auto summary = CopilotAdapter::summary(c.tool, arguments ? &*arguments : nullptr);
    EXPECT_EQ(summary.title, c.tool);
    EXPECT_EQ(summary.detail, c.detail) << c.tool << " " << c.arguments.value_or("none");
    EXPECT_EQ(summary.command, c.command) << c.tool << " " << c.arguments.value_or("none");
  }
}

TEST(CopilotAdapter, EditOfAToolCall) {
  // An empty text is a valid value: an empty content makes an empty file, and an empty new text
  // deletes the old one. A missing or non-string text gives no edit, and neither does a missing
  // path. When both are given, file_text wins over content. The results use one set of key names
  // whatever the hook used, and bash yields no edit even with every key present.
  struct Case {
    std::string tool;
    std::string arguments;
    std::optional<std::string> editTool;
    std::string input;  // the edit's input, when there is an edit
  } cases[] = {
      {"create", R"({"path":"/w/n.txt","content":""})", "Write", R"({"content":"","file_path":"/w/n.txt"})"},
      {"create", R"({"file_path":"/w/n.txt","file_text":"a","content":"b"})", "Write",
       R"({"content":"a","file_path":"/w/n.txt"})"},
      {"create", R"({"path":"/w/n.txt","content":3})", std::nullopt, ""},
      {"create", R"({"content":"a"})", std::nullopt, ""},
      {"edit", R"("{\"path\":\"/w/e.txt\",\"old_str\":\"a\",\"new_string\":\"\"}")", "Edit",
       R"({"file_path":"/w/e.txt","new_string":"","old_string":"a"})"},
      {"edit", R"({"path":"/w/e.txt","old_str":"a"})", std::nullopt, ""},
      {"edit", R"({"path":"/w/e.txt","content":"a"})", std::nullopt, ""},
      {"bash", R"({"path":"/w/e.txt","content":"a","old_str":"a","new_str":"b"})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const json arguments = json::parse(c.arguments);
    const auto edit = CopilotAdapter::edit(c.tool, &arguments);
    // This must stop the test on a mismatch, because the lines below read both optionals. After
    // it, an absent edit means that none was expected.
    ASSERT_EQ(edit.has_value(), c.editTool.has_value()) << c.tool << " " << c.arguments;
    if (!edit) continue;
    EXPECT_EQ(edit->tool, *c.editTool);
    // Comparing the encoded text also pins the key order and shows that no other key slipped in.
    EXPECT_EQ(VelmoJSON::encode(edit->input), c.input);
  }
}

TEST(CopilotAdapter, NormalizesPreToolUseIntoARequest) {
  const auto reader = files({{"/w/old.txt", "one\n"}});
  // Missing details do not silence a request: an edit without its new text still asks, just
  // without a diff, and a blank command shows its raw arguments. No request comes from absent
  // arguments, a tool name that differs in case or type, or another event name. Powershell has a
  // summary in the test above, yet it is not relayed as a request.
  const EventCase cases[] = {
      {"shell command",
       R"({"toolName":"bash","toolArgs":{"command":"make test"},"sessionId":"s1","cwd":"/w"})", "preToolUse",
       Request{"s1", "/w", "bash", "make test", "bash", "make test", std::nullopt}},
      {"session and folder fall back or drop",
       R"({"toolName":"bash","toolArgs":{"command":"ls"},"sessionId":"","session_id":"s2","cwd":""})", "preToolUse",
       Request{"s2", std::nullopt, "bash", "ls", "bash", "ls", std::nullopt}},
      {"shell call showing a path has no risk",
       R"({"toolName":"bash","toolArgs":{"path":"/w/x"}})", "preToolUse",
       Request{std::nullopt, std::nullopt, "bash", "/w/x", "bash", std::nullopt, std::nullopt}},
      {"new file", R"({"toolName":"create","toolArgs":{"path":"/w/new.txt","file_text":"a\nb"},"cwd":"/w"})",
       "preToolUse",
       Request{std::nullopt, "/w", "create", "/w/new.txt", "create", std::nullopt,
               RequestDiff("new.txt", true, {"+a", "+b"}, 0)}},
      {"existing file written whole",
       R"({"toolName":"create","toolArgs":{"path":"/w/old.txt","content":"two\n"},"cwd":"/w"})", "preToolUse",
       Request{std::nullopt, "/w", "create", "/w/old.txt", "create", std::nullopt,
               RequestDiff("old.txt", false, {"-one", "+two"}, 0)}},
      {"edit", R"({"toolName":"edit","toolArgs":{"path":"/w/e.c","old_str":"x","new_str":"y"},"cwd":"/w"})",
       "preToolUse",
       Request{std::nullopt, "/w", "edit", "/w/e.c", "edit", std::nullopt, RequestDiff("e.c", false, {"-x", "+y"}, 0)}},
      {"edit without a new text still asks", R"({"toolName":"edit","toolArgs":{"path":"/w/e.c","old_str":"x"}})",
       "preToolUse", Request{std::nullopt, std::nullopt, "edit", "/w/e.c", "edit", std::nullopt, std::nullopt}},
      {"text that is no JSON object", R"({"toolName":"bash","toolArgs":"echo hi"})", "preToolUse",
       Request{std::nullopt, std::nullopt, "bash", "echo hi", "bash", std::nullopt, std::nullopt}},
      {"no arguments", R"({"toolName":"bash"})", "preToolUse", std::nullopt},
      {"blank command and nothing else", R"({"toolName":"bash","toolArgs":{"command":" "}})", "preToolUse",
       Request{std::nullopt, std::nullopt, "bash", R"({"command":" "})", "bash", std::nullopt, std::nullopt}},
      {"capitalised tool", R"({"toolName":"Bash","toolArgs":{"command":"ls"}})", "preToolUse", std::nullopt},
      {"shell tool that is not relayed", R"({"toolName":"powershell","toolArgs":{"command":"dir"}})", "preToolUse",
       std::nullopt},
      {"empty tool", R"({"toolName":"","toolArgs":{"command":"ls"}})", "preToolUse", std::nullopt},
      {"tool of another type", R"({"toolName":["bash"],"toolArgs":{"command":"ls"}})", "preToolUse", std::nullopt},
      {"snake-case tool key", R"({"tool_name":"bash","toolArgs":{"command":"ls"}})", "preToolUse", std::nullopt},
      {"other event", R"({"toolName":"bash","toolArgs":{"command":"ls"}})", "postToolUse", std::nullopt},
      {"event with other case", R"({"toolName":"bash","toolArgs":{"command":"ls"}})", "PreToolUse", std::nullopt},
  };
  expectEvents(
      [&](const json& hook, std::string_view event) {
        return ToolCallAdapter::normalizeFor<CopilotAdapter::protocol>(hook, event, reader);
      },
      cases);
}

TEST(CopilotAdapter, ToolInputAndRiskComeFromTheFullCommand) {
  // The command has 5 + 4995 + 5 = 5005 characters, too long for the detail, and its last word
  // comes after the long filler, where clipping removes it.
  const std::string command = "echo " + std::string(4995, 'a') + " /tmp";
  const auto event = ToolCallAdapter::normalizeFor<CopilotAdapter::protocol>(
      json{{"toolName", "bash"}, {"toolArgs", {{"command", command}}}}, "preToolUse", nullptr);
  ASSERT_EQ(event.kind(), HookEvent::Kind::permission);
  const auto& payload = *event.payload();
  // The clipped detail has exactly the greatest length, with the ellipsis counted in.
  EXPECT_EQ(Text::count(payload.detail), VelmoRequest::maxDetailLength);
  EXPECT_TRUE(payload.detail.ends_with(Text::ellipsis));
  // "/" stays as it is: the read-only pass reads the command back from these bytes.
  EXPECT_EQ(payload.toolInput, R"({"command":")" + command + R"("})");
  // The risk is rated on the whole command. Rating the clipped detail would miss whatever stands
  // at its end.
  EXPECT_EQ(payload.risk, RiskClassifier::classify(command));
  EXPECT_FALSE(payload.disguised);
}

TEST(CopilotAdapter, HiddenCharactersInACommandRaiseItsRisk) {
  // U+202E reverses the direction in which the text after it is displayed, so the command can look
  // different from what runs.
  const std::string command = "cat notes\u202E.txt";
  const auto event = ToolCallAdapter::normalizeFor<CopilotAdapter::protocol>(
      json{{"toolName", "bash"}, {"toolArgs", {{"command", command}}}}, "preToolUse", nullptr);
  ASSERT_EQ(event.kind(), HookEvent::Kind::permission);
  const auto& payload = *event.payload();
  // Each optional is asserted before it is read, so a missing value fails the test instead of
  // reading an empty optional.
  ASSERT_TRUE(payload.disguised);
  EXPECT_TRUE(payload.disguised->bidi);
  ASSERT_TRUE(payload.risk);
  EXPECT_EQ(payload.risk->level(), CommandRisk::Level::high);

  // A file change is scanned too, but has no risk.
  const auto edit = ToolCallAdapter::normalizeFor<CopilotAdapter::protocol>(
      json{{"toolName", "edit"}, {"toolArgs", {{"path", "/w/a\u200B.c"}, {"old_str", "a"}, {"new_str", "b"}}}},
      "preToolUse", nullptr);
  ASSERT_EQ(edit.kind(), HookEvent::Kind::permission);
  EXPECT_TRUE(edit.payload()->disguised);
  EXPECT_FALSE(edit.payload()->risk);
}

TEST(CopilotAdapter, ClosingEvents) {
  // Events after a tool call need both a session and a tool name, and they close that one call;
  // absent arguments only leave the detail empty. The stop, end and new-prompt events close by
  // session alone and ignore a tool name in the hook. Powershell calls are closed too, though they
  // are not relayed as requests. An empty sessionId falls back to session_id, and event names must
  // match in case.
  const ClosureCase cases[] = {
      {R"({"sessionId":"s","toolName":"bash","toolArgs":{"command":"ls"}})", "postToolUse", "closure(s | bash | ls)"},
      {R"({"session_id":"s","toolName":"powershell","toolArgs":"{\"command\":\"dir\"}"})", "postToolUseFailure",
       "closure(s | powershell | dir)"},
      {R"({"sessionId":"s","toolName":"view","toolArgs":{"path":"/w/a"}})", "postToolUse", "closure(s | view | /w/a)"},
      {R"({"sessionId":"s","toolName":"bash"})", "postToolUse", "closure(s | bash | )"},
      {R"({"sessionId":"s","toolArgs":{"command":"ls"}})", "postToolUse", "none"},
      {R"({"sessionId":"s","toolName":""})", "postToolUse", "none"},
      {R"({"sessionId":"s"})", "agentStop", "closure(s)"},
      {R"({"sessionId":"","session_id":"t"})", "sessionEnd", "closure(t)"},
      {R"({"sessionId":"s","toolName":"bash"})", "userPromptSubmitted", "closure(s)"},
      {R"({"sessionId":3})", "agentStop", "none"},
      {R"({"toolName":"bash"})", "postToolUse", "none"},
      {R"({"sessionId":"s"})", "preToolUse", "none"},
      {R"({"sessionId":"s"})", "Stop", "none"},
      {R"({"sessionId":"s"})", "PostToolUse", "none"},
  };
  expectClosures(ToolCallAdapter::closureFor<CopilotAdapter::protocol>, cases);
}

}  // namespace
}  // namespace velmo
