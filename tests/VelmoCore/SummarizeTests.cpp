/*
 * Checks how a tool call from an agent's hook becomes the text of a request, and how the JSON
 * helpers beneath read their input. Adapters::summarize yields either a call, with title, detail,
 * kind and options, or a text that is asked on the Mac only; Adapters::detail picks the one text
 * that describes a tool input. The tests are mostly tables of input and expected result, where a
 * null pointer stands for absent input. The HookToolCall tests at the end pin down which strings
 * count as present and which JSON values are accepted as arguments.
 */
#include "VelmoCore/Adapters/Summarize.h"
#include "VelmoCore/Adapters/HookToolCall.h"
#include "VelmoShared/Text/Text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using nlohmann::json;
using Summary = Adapters::Summary;
using Kind = VelmoRequest::Kind;

Summary permission(std::string title, std::string detail) { return {Summary::Call{std::move(title), std::move(detail), Kind::permission, {}}}; }
Summary question(std::string title, std::string detail, std::vector<std::string> options) {
  return {Summary::Call{std::move(title), std::move(detail), Kind::question, std::move(options)}};
}
Summary macOnly(std::string text) { return {Summary::AskedOnMacOnly{std::move(text)}}; }

// Gives failure messages a readable form of a summary. A summary without a call is taken to hold
// the Mac-only text, which is dereferenced unchecked.
std::string describe(const Summary& s) {
  if (const auto* c = s.call()) {
    std::string out = "call(" + c->title + " | " + c->detail + " | " + std::string(rawValue(c->kind)) + " |";
    for (const auto& o : c->options) out += " [" + o + "]";
    return out + ")";
  }
  return "askedOnMacOnly(" + s.askedOnMacOnly()->text + ")";
}

TEST(Summarize, DetailOfAToolInput) {
  // The rows fix the order of choice: a usable command wins over file_path, and both win over
  // description. An empty or non-string value counts as absent, so {"command":7,"description":"d"}
  // gives "d". An object with none of these keys is shown whole as compact JSON with its keys
  // sorted, and so is an array, but a bare string or number gives an empty detail.
  struct Case {
    std::optional<std::string> input;
    std::string detail;
  } cases[] = {
      {R"({"description":"d","command":"ls -la"})", "ls -la"},
      {R"({"command":"","file_path":"/w/a.c","description":"d"})", "/w/a.c"},
      {R"({"command":7,"description":"d"})", "d"},
      {R"({"url":"https://x.test/a","b":1})", R"({"b":1,"url":"https://x.test/a"})"},
      {R"(["a/b",{"k":2}])", R"(["a/b",{"k":2}])"},
      {R"("a plain string")", ""},
      {"3", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const std::optional<json> value = c.input ? std::optional(json::parse(*c.input)) : std::nullopt;
    EXPECT_EQ(Adapters::detail(value ? &*value : nullptr), c.detail) << c.input.value_or("none");
  }
}

TEST(Summarize, TurnsToolCallsIntoTitlesDetailsAndChoices) {
  // Both paths lie under /w, the folder handed to summarize below, so the codex row expects them
  // relative to it: one line per file with its action, and none of the changed lines.
  const std::string patch = "*** Begin Patch\n*** Add File: /w/src/new.c\n+x\n*** Update File: /w/README.md\n-a\n+b\n*** End Patch\n";
  const std::string longName(5000, 't');
  // Agent and tool together select the treatment, so the same tool name from another agent falls
  // back to a plain permission with the generic detail. A question can be answered remotely only
  // if it stands alone, has text, is not multiple choice and has at least one labelled option;
  // otherwise its text goes to the Mac. Clarify is looser, since it needs no choices. It appends
  // the position only for an index from 1 to count with a count above 1: index 2 of 3 gives
  // "(2/3)", while index 0 or 4 of 3 adds nothing.
  struct Case {
    const char* name;
    std::string agent, tool;
    std::optional<json> input;
    Summary summary;
  } cases[] = {
      {"shell call", "claude", "Bash", json{{"command", "rm -rf build"}, {"description", "clean"}}, permission("Bash", "rm -rf build")},
      {"no input", "claude", "Bash", std::nullopt, permission("Bash", "")},
      {"long tool name", "claude", longName, json::object(), permission(VelmoRequest::clip(longName), "{}")},
      {"codex patch", "codex", "apply_patch", json{{"command", patch}}, permission("apply_patch", "Add src/new.c\nUpdate README.md")},
      {"codex command that is no patch", "codex", "apply_patch", json{{"command", "echo hi"}}, permission("apply_patch", "echo hi")},
      {"patch tool of another agent", "claude", "apply_patch", json{{"command", patch}}, permission("apply_patch", patch)},

      {"one question with choices", "claude", "AskUserQuestion",
       json::parse(R"({"questions":[{"question":"Which database?","options":[
           {"label":"Postgres","description":"the usual"},{"label":"","description":"ghost"},{"label":"SQLite"}]}]})"),
       question("Which database?", "Postgres: the usual\nSQLite", {"Postgres", "SQLite"})},
      {"multiple choice", "hermes", "AskUserQuestion",
       json::parse(R"({"questions":[{"question":"Which?","multiSelect":true,"options":[{"label":"a"}]}]})"), macOnly("Which?")},
      {"multiSelect that is not a boolean", "claude", "AskUserQuestion",
       json::parse(R"({"questions":[{"question":"Which?","multiSelect":"true","options":[{"label":"a"}]}]})"),
       question("Which?", "a", {"a"})},
      {"only empty labels", "claude", "AskUserQuestion",
       json::parse(R"({"questions":[{"question":"Which?","options":[{"label":""},{"description":"x"}]}]})"), macOnly("Which?")},
      {"options not all objects", "claude", "AskUserQuestion",
       json::parse(R"({"questions":[{"question":"Which?","options":[{"label":"a"},"b"]}]})"), macOnly("Which?")},
      {"two questions", "claude", "AskUserQuestion",
       json::parse(R"({"questions":[{"question":"First?","options":[{"label":"a"}]},{"question":"Second?"},{"question":3}]})"),
       macOnly("First?\nSecond?")},
      {"empty question text", "claude", "AskUserQuestion", json::parse(R"({"questions":[{"question":"","options":[{"label":"a"}]}]})"),
       macOnly("")},
      {"no questions", "claude", "AskUserQuestion", json::object(), macOnly("")},
      {"question from codex", "codex", "AskUserQuestion", json{{"questions", json::array()}}, permission("AskUserQuestion", R"({"questions":[]})")},

      {"clarify with position", "hermes", "clarify",
       json::parse(R"({"question":"  Deploy now? \n","choices":[" yes ","",7,"no"],"index":2,"count":3})"),
       question("Deploy now? (2/3)", "yes\nno", {"yes", "no"})},
      {"clarify, count 1", "hermes", "clarify", json::parse(R"({"question":"Q","index":1,"count":1})"), question("Q", "", {})},
      {"clarify, index 0", "hermes", "clarify", json::parse(R"({"question":"Q","index":0,"count":3})"), question("Q", "", {})},
      {"clarify, index 4", "hermes", "clarify", json::parse(R"({"question":"Q","index":4,"count":3})"), question("Q", "", {})},
      {"clarify, no index", "hermes", "clarify", json::parse(R"({"question":"Q","count":3})"), question("Q", "", {})},
      {"clarify, blank question", "hermes", "clarify", json::parse(R"({"question":" \n","choices":["a"]})"), macOnly("")},
      {"clarify from claude", "claude", "clarify", json{{"question", "Q"}}, permission("clarify", R"({"question":"Q"})")},

      {"plan", "claude", "ExitPlanMode", json{{"plan", "1. Read\n2. Write"}}, permission("Plan", "1. Read\n2. Write")},
      {"plan missing", "hermes", "ExitPlanMode", json{{"description", "the plan"}}, permission("Plan", "the plan")},
      {"plan from codex", "codex", "ExitPlanMode", json{{"plan", "p"}}, permission("ExitPlanMode", R"({"plan":"p"})")},
  };
  for (const auto& c : cases) {
    // The optional input is passed as a pointer, so the row without input reaches summarize as
    // null and not as a JSON null.
    const Summary got = Adapters::summarize(c.agent, c.tool, c.input ? &*c.input : nullptr, "/w");
    EXPECT_EQ(got, c.summary) << c.name << ": " << describe(got);
  }
}

TEST(Summarize, LongTextsAreClipped) {
  const std::string huge(5000, 'q');
  // The extra braces matter: the JSON library reads a list of key and value pairs as an object, so
  // each array of one object needs a further pair around it.
  const json input = {{"questions", {{{"question", huge}, {"options", {{{"label", huge}}}}}}}};
  const Summary s = Adapters::summarize("claude", "AskUserQuestion", &input, std::nullopt);
  // The checks below dereference the call, so the test has to stop here if the question was turned
  // into a Mac-only text.
  ASSERT_TRUE(s.call());
  EXPECT_EQ(s.call()->title, VelmoRequest::clip(huge));
  EXPECT_EQ(s.call()->detail, VelmoRequest::clip(huge));
  EXPECT_EQ(s.call()->options, std::vector<std::string>{VelmoRequest::clip(huge)});
  // Comparing with clip alone would pass whatever length clip produced, so this ties the result to
  // the declared maximum.
  EXPECT_EQ(Text::count(s.call()->title), VelmoRequest::maxDetailLength);
}

TEST(HookToolCall, ReadsStringsByKey) {
  const json object = json::parse(R"({"blank":" \n","padded":" x ","empty":"","number":1,"word":"w"})");
  // The three readers differ in what they count as missing. `string` passes over blank text but
  // returns a padded value untrimmed, `text` accepts even the empty string, and `field` passes
  // over the empty string but keeps blanks. With several keys the first acceptable value wins: for
  // number, empty, word, `text` skips the 1 and stops at "". All rows expect a value of the wrong
  // type to be skipped without an error.
  struct Case {
    const char* name;
    std::optional<std::string> got, expected;
  } cases[] = {
      {"string skips blanks, keeps padding", HookToolCall::string(&object, {"blank", "number", "padded"}), " x "},
      {"string skips the empty", HookToolCall::string(&object, {"empty", "word"}), "w"},
      {"string finds nothing", HookToolCall::string(&object, {"blank", "missing"}), std::nullopt},
      {"string of no object", HookToolCall::string(nullptr, {"word"}), std::nullopt},
      {"string of an array", HookToolCall::string(std::optional<json>(json::array({"w"})), {"word"}), std::nullopt},
      {"text takes the empty", HookToolCall::text(&object, {"number", "empty", "word"}), ""},
      {"text of an optional object", HookToolCall::text(std::optional<json>(object), {"word"}), "w"},
      {"field keeps blanks", HookToolCall::field(object, "blank"), " \n"},
      {"field skips the empty", HookToolCall::field(object, "empty"), std::nullopt},
      {"field skips a number", HookToolCall::field(object, "number"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(HookToolCall, ArgumentsAndCompactText) {
  const json object = {{"path", "a/b"}, {"n", 1}};
  // This is a JSON string whose content is itself an object in JSON, a form `arguments` has to
  // unwrap to the same object.
  const json asText = object.dump();
  const json arrayText = "[1,2]";
  const json broken = "{not json";
  const json number = 4;
  EXPECT_EQ(HookToolCall::arguments(&object), object);
  EXPECT_EQ(HookToolCall::arguments(&asText), object);
  // Text that parses to something other than an object, and text that does not parse, both give no
  // arguments; the parse error must not escape.
  for (const json* none : {&arrayText, &broken, &number, static_cast<const json*>(nullptr)}) {
    EXPECT_EQ(HookToolCall::arguments(none), std::nullopt) << (none ? none->dump() : "none");
  }

  const json text = "as is";
  const json null;
  const json flag = true;
  // Keys come out sorted, so n precedes path although path was written first. A string is returned
  // bare, without JSON quotes.
  EXPECT_EQ(HookToolCall::compact(&object), R"({"n":1,"path":"a/b"})");
  EXPECT_EQ(HookToolCall::compact(&text), "as is");
  // Numbers, null and booleans have no compact text and give the same empty result as an absent
  // value.
  for (const json* empty : {&number, &null, &flag, static_cast<const json*>(nullptr)}) {
    EXPECT_EQ(HookToolCall::compact(empty), "") << (empty ? empty->dump() : "none");
  }
}

}  // namespace
}  // namespace velmo
