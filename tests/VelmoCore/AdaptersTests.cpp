/*
 * Checks the agent dispatch from end to end: normalize turns a hook's JSON text into an event,
 * render turns the user's answer into the agent's reply, hookOutput settles what the hook finally
 * puts out, and closure tells which session or tool call a later hook ends. Small builders make
 * the hooks and the expected replies, and tables run them through these calls. Replies are
 * compared as text, so expected JSON must list its keys alphabetically, the order nlohmann::json
 * keeps. The last test holds turnEndDetail to the result of flattening a whole message and then
 * clipping it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ToolCallCases.h"
#include "VelmoCore/Adapters/Adapters.h"
#include "VelmoCore/Adapters/CopilotAdapter.h"
#include "VelmoCore/Adapters/CursorAdapter.h"
#include "VelmoCore/Adapters/GrokAdapter.h"
#include "VelmoCore/Adapters/AlwaysAllowRules.h"
#include "VelmoCore/Diffs/CodexPatch.h"
#include "VelmoShared/Text/MarkdownText.h"

namespace velmo {
namespace {

using nlohmann::json;
using ToolCallCases::describe;
using ToolCallCases::files;
using Decision = VelmoAnswer::Decision;
using Kind = VelmoRequest::Kind;

// Fills VelmoAnswer by position and leaves its third field empty, so a change in the order of
// those fields must be followed here.
VelmoAnswer answer(std::optional<Decision> decision, std::optional<std::string> text = std::nullopt,
                   std::optional<std::string> note = std::nullopt) {
  return VelmoAnswer{decision, std::move(text), std::nullopt, std::move(note)};
}

// Takes the fields by value and writes the event name last, so it replaces any hook_event_name
// among them. Without fields the hook holds the event name alone.
std::string hook(std::string_view event, json fields = json::object()) {
  fields["hook_event_name"] = event;
  return VelmoJSON::encode(fields);
}

// The extra argument holds further top-level fields, such as permission_suggestions. The four
// fields set here are written over it, so a test cannot change the session s1 or the directory /w
// through it.
std::string permissionRequest(std::string_view tool, json input, json extra = json::object()) {
  extra["session_id"] = "s1";
  extra["cwd"] = "/w";
  extra["tool_name"] = tool;
  extra["tool_input"] = std::move(input);
  return hook("PermissionRequest", std::move(extra));
}

// Splices the decision in as raw JSON, so the caller must pass a complete object whose keys are
// already in alphabetical order; a correct reply would otherwise fail the text comparison.
std::string decided(std::string_view decision) {
  return R"({"hookSpecificOutput":{"decision":)" + std::string(decision) + R"(,"hookEventName":"PermissionRequest"}})";
}

// The rules value has one more pair of braces than a plain object: the inner list of pairs becomes
// an object and the outer braces make it an array with one element.
const json suggestion = {{"type", "addRules"},
                         {"behavior", "allow"},
                         {"destination", "session"},
                         {"rules", {{{"toolName", "Bash"}, {"ruleContent", "npm test"}}}}};

const json questions = {
    {"questions", {{{"question", "Which db?"}, {"options", {{{"label", "pg"}}, {{"label", "sqlite"}}}}}}}};

// The hook is normalised first, and its payload (if any) rendered with the answer; an empty
// hook renders with no payload.
TEST(Adapters, RepliesOfTheCommonAgents) {
  const std::string bash = permissionRequest("Bash", {{"command", "ls -la /w"}});
  // Only claude turns allowAlways into updatedPermissions, and only when the hook brought
  // suggestions. The same hook answered with a plain allow leaves them out, and from codex
  // allowAlways gives an empty object.
  const std::string bashWithSuggestion =
      permissionRequest("Bash", {{"command", "npm test"}}, {{"permission_suggestions", json::array({suggestion})}});
  // Approving a plan for claude sends the tool input back as updatedInput. Codex has no such
  // special case, so the same hook gets the plain allow.
  const std::string plan = permissionRequest("ExitPlanMode", {{"plan", "1. edit a/b.c"}});
  // For this tool the answer's text is what counts. A deny with the text sqlite still replies
  // allow, with sqlite filed under the question's own wording, while an allow without text gives
  // an empty object.
  const std::string ask = permissionRequest("AskUserQuestion", questions);
  // Stricter than AskUserQuestion: the text is used only when the answer has no decision. It is
  // trimmed first, so "  Bob \n" becomes Bob and a blank text gives an empty object.
  const std::string clarify = permissionRequest("clarify", {{"question", "Name?"}, {"choices", {"a", "b"}}});
  const std::string allowed = decided(R"({"behavior":"allow"})");

  // A deny takes its message from the note if there is one, then from the text, then from a fixed
  // default. With the text x and the note "  use a/b instead \n", the message holds the trimmed
  // note and x is gone. Ack, the demo decisions and a missing answer all give an empty object,
  // which leaves the choice to the agent.
  struct Case {
    const char* name;
    std::string agent;
    std::string hook;
    std::optional<VelmoAnswer> answer;
    std::string reply;
  } cases[] = {
      {"allow", "claude", bash, answer(Decision::allow), allowed},
      {"allow from codex", "codex", bash, answer(Decision::allow), allowed},
      {"allow from hermes", "hermes", bash, answer(Decision::allow), allowed},
      {"deny without a reason", "claude", bash, answer(Decision::deny),
       decided(R"({"behavior":"deny","message":"Denied from phone"})")},
      {"deny with a text", "codex", bash, answer(Decision::deny, "not on main"),
       decided(R"({"behavior":"deny","message":"not on main"})")},
      {"deny with a note", "claude", bash, answer(Decision::deny, "x", "  use a/b instead \n"),
       decided(R"({"behavior":"deny","message":"The user denied this from their phone: use a/b instead"})")},
      {"no answer", "claude", bash, std::nullopt, "{}"},
      {"no decision", "claude", bash, answer(std::nullopt, "ok"), "{}"},
      {"ack", "claude", bash, VelmoAnswer::ack(), "{}"},
      {"demo allow", "claude", bash, answer(Decision::demoAllow), "{}"},
      {"demo deny", "hermes", bash, answer(Decision::demoDeny), "{}"},
      {"always without suggestions", "claude", bash, answer(Decision::allowAlways), "{}"},
      {"always with suggestions", "claude", bashWithSuggestion, answer(Decision::allowAlways),
       decided(R"({"behavior":"allow","updatedPermissions":[{"behavior":"allow","destination":"session",)"
               R"("rules":[{"ruleContent":"npm test","toolName":"Bash"}],"type":"addRules"}]})")},
      {"plain allow with suggestions", "claude", bashWithSuggestion, answer(Decision::allow), allowed},
      {"always from codex", "codex", bashWithSuggestion, answer(Decision::allowAlways), "{}"},
      {"plan approved", "claude", plan, answer(Decision::allow),
       decided(R"({"behavior":"allow","updatedInput":{"plan":"1. edit a/b.c"}})")},
      {"plan from codex is a plain tool", "codex", plan, answer(Decision::allow), allowed},
      {"plan denied", "claude", plan, answer(Decision::deny),
       decided(R"({"behavior":"deny","message":"Denied from phone"})")},
      {"question answered", "claude", ask, answer(std::nullopt, "pg"),
       decided(R"({"behavior":"allow","updatedInput":{"answers":{"Which db?":"pg"},)"
               R"("questions":[{"options":[{"label":"pg"},{"label":"sqlite"}],"question":"Which db?"}]}})")},
      {"question answered with a deny", "hermes", ask, answer(Decision::deny, "sqlite"),
       decided(R"({"behavior":"allow","updatedInput":{"answers":{"Which db?":"sqlite"},)"
               R"("questions":[{"options":[{"label":"pg"},{"label":"sqlite"}],"question":"Which db?"}]}})")},
      {"question without text", "claude", ask, answer(Decision::allow), "{}"},
      {"question with empty text", "claude", ask, answer(std::nullopt, ""), "{}"},
      {"question demo", "claude", ask, answer(Decision::demoAllow, "pg"), "{}"},
      {"clarify answered", "hermes", clarify, answer(std::nullopt, "  Bob \n"),
       decided(R"({"behavior":"allow","updatedInput":{"answer":"Bob","choices":["a","b"],"question":"Name?"}})")},
      {"clarify with a decision", "hermes", clarify, answer(Decision::allow, "Bob"), "{}"},
      {"clarify with a blank text", "hermes", clarify, answer(std::nullopt, " \n "), "{}"},
      {"gemini never decides", "gemini", bash, answer(Decision::allow), "{}"},
      {"agent names are exact", "Claude", bash, answer(Decision::allow), "{}"},
      {"no payload: allow", "claude", "", answer(Decision::allow), allowed},
      {"no payload: deny", "codex", "", answer(Decision::deny),
       decided(R"({"behavior":"deny","message":"Denied from phone"})")},
      {"no payload: always", "claude", "", answer(Decision::allowAlways), "{}"},
      {"no payload: no answer", "hermes", "", std::nullopt, "{}"},
      {"own adapter", "copilot", "", answer(Decision::allow), R"({"permissionDecision":"allow"})"},
  };
  for (const auto& c : cases) {
    std::optional<HookPayload> payload;
    if (!c.hook.empty()) {
      // Gemini's request is ignored, so its reply comes without a payload.
      payload = Adapters::normalize(c.agent, c.hook, nullptr).payload();
      // An agent that can ask for permission must have produced a payload here. Otherwise a hook
      // that was wrongly ignored would slip into the branch without a payload, and a plain allow
      // would still match.
      if (Adapters::permissionAgents().contains(c.agent)) {
        ASSERT_TRUE(payload) << c.name;
      }
    }
    EXPECT_EQ(Adapters::render(c.agent, payload, c.answer), c.reply) << c.name;
    // The overload without a payload must agree with the one given an empty optional.
    if (!payload) {
      EXPECT_EQ(Adapters::render(c.agent, c.answer), c.reply) << c.name;
    } else {
      // What a waiting hook keeps of its payload gives the same reply.
      EXPECT_EQ(Adapters::render(c.agent, Adapters::ReplyBasis::of(*payload), c.answer), c.reply) << c.name;
    }
  }
}

TEST(Adapters, RenderNeedsReadableToolInputAndSuggestions) {
  // The payload is built by hand and skips normalize, so these cases can hold tool input and
  // suggestions that no table row above produces.
  const auto render = [](HookPayload payload, Decision decision, std::optional<std::string> text = std::nullopt) {
    return Adapters::render("claude", payload, answer(decision, std::move(text)));
  };
  // Valid JSON, but an array and not an object, so there is nothing to send back as updatedInput.
  // The reply is an empty object and not a plain allow, and the same holds once the input is
  // removed.
  HookPayload plan{.title = "Plan", .detail = "p", .tool = "ExitPlanMode", .toolInput = "[1]"};
  EXPECT_EQ(render(plan, Decision::allow), "{}");
  plan.toolInput.reset();
  EXPECT_EQ(render(plan, Decision::allow), "{}");

  // The answer would have to be written into the tool input. As that cannot be parsed, the text
  // "a" is dropped and the agent is left to ask for itself.
  HookPayload ask{.title = "Q?",
                  .detail = "d",
                  .kind = Kind::question,
                  .options = {"a"},
                  .tool = "AskUserQuestion",
                  .toolInput = "not json"};
  EXPECT_EQ(render(ask, Decision::allow, "a"), "{}");

  // Suggestions only count with their offer, and must be a non-empty array of objects.
  const AlwaysAllowOffer offer("session", "npm test");
  // Each string breaks a different condition: no elements, an element that is not an object, no
  // array at all, a bad element after a good one, and text that is not JSON. One bad element
  // spoils the whole array.
  for (const char* suggestions : {"[]", "[1]", "{}", "[{}, 2]", "x"}) {
    const HookPayload p{
        .title = "Bash", .detail = "d", .tool = "Bash", .permissionSuggestions = suggestions, .alwaysAllow = offer};
    EXPECT_EQ(render(p, Decision::allowAlways), "{}") << suggestions;
  }
  const HookPayload withoutOffer{.title = "Bash", .detail = "d", .tool = "Bash", .permissionSuggestions = "[{}]"};
  EXPECT_EQ(render(withoutOffer, Decision::allowAlways), "{}");
  // The counterpart to the failures above: the string refused without an offer is accepted with
  // one. An empty object counts as an object and is passed on unchanged.
  const HookPayload kept{
      .title = "Bash", .detail = "d", .tool = "Bash", .permissionSuggestions = "[{}]", .alwaysAllow = offer};
  EXPECT_EQ(render(kept, Decision::allowAlways), decided(R"({"behavior":"allow","updatedPermissions":[{}]})"));
}

TEST(Adapters, HookOutput) {
  const std::string bash = permissionRequest("Bash", {{"command", "ls"}});
  const std::string grokHook = hook("PreToolUse", {{"toolName", "run_terminal_command"}});
  const std::string reply = decided(R"({"behavior":"allow"})");
  // An absent hubReply stands for a hub that gave no answer, and an absent output means that the
  // hook puts out nothing. For claude an empty object, a non-object and unreadable text all end as
  // no output. Cursor and antigravity instead get an explicit ask, but only on events that await a
  // decision, so cursor's stop stays silent.
  struct Case {
    std::string agent;
    std::string hook;
    std::optional<std::string_view> hubReply;
    std::optional<std::string> output;
  } cases[] = {
      {"claude", bash, reply, reply},
      {"claude", bash, "{}", std::nullopt},
      {"claude", bash, std::nullopt, std::nullopt},
      {"claude", bash, "<html>", std::nullopt},
      {"claude", bash, "[1]", std::nullopt},
      {"gemini", hook("Notification"), std::nullopt, std::nullopt},
      {"copilot", hook("preToolUse"), R"({"permissionDecision":"deny"})", R"({"permissionDecision":"deny"})"},
      {"copilot", hook("preToolUse"), std::nullopt, std::nullopt},
      // Grok decides for itself: an empty reply defers, a missing hub asks on the Mac.
      {"grok", grokHook, "{}", R"({"decision":"defer"})"},
      {"grok", grokHook, std::nullopt, GrokAdapter::finalOutput(grokHook, std::nullopt)},
      {"grok", hook("Stop"), R"({"decision":"allow"})", std::nullopt},
      // Cursor and Antigravity are told to ask in their own window.
      {"cursor", hook("beforeShellExecution"), "{}", R"({"permission":"ask"})"},
      {"cursor", hook("beforeMCPExecution"), std::nullopt, R"({"permission":"ask"})"},
      {"cursor", hook("beforeShellExecution"), R"({"permission":"deny"})", R"({"permission":"deny"})"},
      {"cursor", hook("stop"), std::nullopt, std::nullopt},
      {"cursor", R"({"command":"ls"})", "{}", std::nullopt},
      {"antigravity", hook("PreToolUse"), "x", R"({"decision":"ask"})"},
      {"antigravity", hook("PostToolUse"), "{}", std::nullopt},
      {"claude", hook("beforeShellExecution"), "{}", std::nullopt},
  };
  // Row 9 takes its expected output from GrokAdapter itself, so comparing the two proves little;
  // this line pins down that the output really asks. The index counts rows from zero and must be
  // moved when a row is added or removed above it.
  ASSERT_TRUE(cases[9].output && cases[9].output->find(R"("decision":"ask")") != std::string::npos);
  for (const auto& c : cases) {
    EXPECT_EQ(Adapters::hookOutput(c.agent, c.hook, c.hubReply), c.output) << c.agent << " " << c.hook;
  }
  EXPECT_EQ(Adapters::noDecision("Cursor", hook("beforeShellExecution")), std::nullopt);
  // Cursor and antigravity are left out, being the agents told to ask in their own window. The
  // name Cursor with a capital is in the list because names must match exactly.
  for (const char* agent : {"claude", "codex", "hermes", "gemini", "copilot", "droid", "qwen", "grok", "devin", "kiro",
                            "opencode", "kilo", "amp", "Cursor", "nobody"}) {
    EXPECT_EQ(Adapters::noDecision(agent, bash), std::nullopt) << agent;
  }
}

// Builds the expected notice. An absent session and an empty one are different values, and the
// table below relies on both.
HookEvent notice(std::optional<std::string> session, std::optional<std::string> cwd, std::string title,
                 std::string detail) {
  return HookEvent::notice(HookPayload{
      .session = std::move(session), .cwd = std::move(cwd), .title = std::move(title), .detail = std::move(detail)});
}

TEST(Adapters, NormalizeCommonProtocol) {
  // Longer than the 4000 that the robustness test allows a title. The expected title comes from
  // VelmoRequest::clip, so this test does not repeat the limit.
  const std::string longTitle(4100, 't');
  // A field of the wrong type counts as missing: the message 5 gives an empty detail and the cwd 4
  // gives none, while an empty session is kept as it is. Gemini's command is added on a line of
  // its own unless the message already contains it, so "Run it?" gains "rm x" and "Run rm x?"
  // stays unchanged. Two questions in one request become a notice, with no permission to answer.
  struct Case {
    const char* name;
    std::string agent;
    std::string hook;
    HookEvent event;
  } cases[] = {
      {"agent names are exact", "Claude", permissionRequest("Bash", {{"command", "ls"}}), HookEvent::ignored()},
      {"unknown agent", "aider", permissionRequest("Bash", {{"command", "ls"}}), HookEvent::ignored()},
      {"gemini asks nothing", "gemini", permissionRequest("Bash", {{"command", "ls"}}), HookEvent::ignored()},
      {"empty tool name", "claude", permissionRequest("", {{"command", "ls"}}), HookEvent::ignored()},
      {"tool name not a string", "claude", hook("PermissionRequest", {{"tool_name", 3}}), HookEvent::ignored()},
      {"tool input a string", "claude", permissionRequest("Read", "a.txt"),
       HookEvent::permission(HookPayload{.session = "s1", .cwd = "/w", .title = "Read", .tool = "Read"})},
      {"event name not a string", "claude", R"({"hook_event_name":1,"message":"m"})", HookEvent::ignored()},
      {"empty event name", "claude", hook(""), HookEvent::ignored()},
      {"unknown event", "claude", hook("PreToolUse"), HookEvent::ignored()},
      {"event of other case", "claude", hook("stop"), HookEvent::ignored()},
      {"not an object", "claude", "[1]", HookEvent::ignored()},
      {"not JSON", "claude", R"({"hook_event_name":"Stop")", HookEvent::ignored()},
      {"notification with title", "claude",
       hook("Notification", {{"title", "Waiting"}, {"message", "a/b"}, {"session_id", ""}, {"cwd", 4}}),
       notice("", std::nullopt, "Waiting", "a/b")},
      {"notification without title", "codex", hook("Notification", {{"title", ""}, {"message", 5}}),
       notice(std::nullopt, std::nullopt, "Notification", "")},
      {"long notification title", "hermes", hook("Notification", {{"title", longTitle}}),
       notice(std::nullopt, std::nullopt, VelmoRequest::clip(longTitle), "")},
      {"gemini tool permission", "gemini",
       hook("Notification", {{"message", "Run it?"},
                             {"details", {{"command", "rm x"}}},
                             {"notification_type", "ToolPermission"},
                             {"session_id", "g"}}),
       notice("g", std::nullopt, "Permission needed", "Run it?\nrm x")},
      {"gemini command already in the message", "gemini",
       hook("Notification", {{"message", "Run rm x?"}, {"details", {{"command", "rm x"}}}}),
       notice(std::nullopt, std::nullopt, "Notification", "Run rm x?")},
      {"gemini command alone", "gemini", hook("Notification", {{"details", {{"command", "rm x"}}}, {"title", "T"}}),
       notice(std::nullopt, std::nullopt, "Notification", "rm x")},
      {"gemini details not an object", "gemini", hook("Notification", {{"message", "m"}, {"details", "rm x"}}),
       notice(std::nullopt, std::nullopt, "Notification", "m")},
      {"turn end without message", "claude", hook("Stop", {{"session_id", "s"}}),
       notice("s", std::nullopt, "Stop", "Agent finished its turn")},
      {"turn end flattens Markdown", "codex",
       hook("Stop", {{"last_assistant_message", "## Done\r\n\r\n**Fixed** the [bug](https://x.y/1) in `a.c`."}}),
       notice(std::nullopt, std::nullopt, "Stop", "Done\nFixed the bug in a.c.")},
      {"gemini turn end", "gemini", hook("Stop"), HookEvent::ignored()},
      {"two questions are asked on the Mac", "claude",
       permissionRequest("AskUserQuestion", {{"questions", {{{"question", "One?"}}, {{"question", "Two?"}}}}}),
       notice("s1", "/w", "Question sur le Mac", "One?\nTwo?")},
      {"a question", "claude", permissionRequest("AskUserQuestion", questions),
       HookEvent::permission(HookPayload{.session = "s1",
                                         .cwd = "/w",
                                         .title = "Which db?",
                                         .detail = "pg\nsqlite",
                                         .kind = Kind::question,
                                         .options = {"pg", "sqlite"},
                                         .tool = "AskUserQuestion",
                                         .toolInput = VelmoJSON::encode(questions)})},
  };
  for (const auto& c : cases) {
    const auto event = Adapters::normalize(c.agent, c.hook, nullptr);
    // Comparing the descriptions first makes a failure readable; the comparison of the events
    // themselves then decides.
    EXPECT_EQ(describe(event), describe(c.event)) << c.name;
    EXPECT_EQ(event, c.event) << c.name;
  }
}

TEST(Adapters, NormalizePermissionCompanions) {
  // A shell command brings its risk, the detail its hidden-text report, the suggestions
  // their offer.
  const std::string command = "rm -rf build\u202E";
  const auto bash = Adapters::normalize(
      "claude",
      permissionRequest("Bash", {{"command", command}}, {{"permission_suggestions", json::array({suggestion})}}),
      nullptr);
  // Stops the test before the payload is dereferenced on the next line.
  ASSERT_EQ(bash.kind(), HookEvent::Kind::permission);
  const HookPayload& p = *bash.payload();
  const auto disguised = HiddenCharacters::scan(command);
  // The expected report comes from the scanner itself, so it must be shown to exist. Otherwise an
  // empty result on both sides would pass.
  ASSERT_TRUE(disguised);
  // json::array states that a one-element array is wanted; bare braces around a single json value
  // may be taken as a copy of that value.
  const json suggestionsJSON = json::array({suggestion});
  const auto kept = AlwaysAllowRules::extract("claude", &suggestionsJSON);
  ASSERT_TRUE(kept);
  // The whole payload is compared, so a field not named here must still hold its default. An
  // unexpected diff or option would fail. The risk is built from the command's class and the
  // hidden-text report together.
  EXPECT_EQ(p, (HookPayload{.session = "s1",
                            .cwd = "/w",
                            .title = "Bash",
                            .detail = command,
                            .tool = "Bash",
                            .toolInput = VelmoJSON::encode(json{{"command", command}}),
                            .risk = HiddenCharacters::risk(RiskClassifier::classify(command), disguised),
                            .permissionSuggestions = kept->suggestions,
                            .alwaysAllow = kept->offer,
                            .disguised = disguised}))
      << describe(bash);

  // A write shows its diff against the file as it is; only shell tools are classified.
  const auto write = Adapters::normalize(
      "hermes", permissionRequest("Write", {{"file_path", "/w/a.txt"}, {"content", "one\nthree\n"}, {"command", "x"}}),
      files({{"/w/a.txt", "one\ntwo\n"}}));
  ASSERT_EQ(write.kind(), HookEvent::Kind::permission);
  // Compared with the old content, line one is unchanged and two gives way to three. The path is
  // shown relative to the hook's cwd, so /w/a.txt becomes a.txt.
  EXPECT_EQ(write.payload()->diff, RequestDiff("a.txt", false, {" one", "-two", "+three"}, 0));
  // The input carries a command key on purpose: the tool's name, and not that key, decides whether
  // a risk is worked out.
  EXPECT_FALSE(write.payload()->risk);

  // Codex patches show their own diff; a question carries no diff and no scan.
  const std::string patch = "*** Begin Patch\n*** Add File: n.txt\n+hi\n*** End Patch";
  const auto codex = Adapters::normalize("codex", permissionRequest("apply_patch", {{"command", patch}}), nullptr);
  ASSERT_EQ(codex.kind(), HookEvent::Kind::permission);
  EXPECT_EQ(codex.payload()->diff, CodexPatch::diff(patch, "/w"));
  // The expected diff comes from CodexPatch, so this check rules out that both sides are merely
  // empty.
  EXPECT_TRUE(codex.payload()->diff);
  // The question contains U+200B, a zero-width space, which would give the scanner something to
  // report if questions were scanned.
  const auto askWithHidden = Adapters::normalize(
      "claude",
      permissionRequest("AskUserQuestion",
                        {{"questions", {{{"question", "Ok\u200B?"}, {"options", {{{"label", "y"}}}}}}}}),
      nullptr);
  ASSERT_EQ(askWithHidden.kind(), HookEvent::Kind::permission);
  EXPECT_FALSE(askWithHidden.payload()->disguised);
  EXPECT_FALSE(askWithHidden.payload()->diff);
}

TEST(Adapters, ClosureCommonProtocolAndDispatch) {
  // The closure is written as describe() prints it: the session alone when everything waiting in
  // it ends, or session, title and detail when one tool call does. PostToolUse needs a tool name
  // to close anything. Two questions close the session without naming a call, in line with
  // normalize, which raises no permission for them. Cursor prefers conversation_id, so c1 wins
  // over c2, and its event names are case-sensitive.
  struct Case {
    std::string agent;
    std::string hook;
    std::string closure;
  } cases[] = {
      {"claude", hook("PostToolUse", {{"session_id", "s"}, {"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}}),
       "closure(s | Bash | ls)"},
      {"codex", hook("PostToolUseFailure", {{"session_id", "s"}, {"tool_name", "Read"}, {"tool_input", "x"}}),
       "closure(s | Read | )"},
      {"claude",
       hook("PostToolUse", {{"session_id", "s"},
                            {"tool_name", "AskUserQuestion"},
                            {"tool_input", {{"questions", {{{"question", "One?"}}, {{"question", "Two?"}}}}}}}),
       "closure(s)"},
      {"claude", hook("PostToolUse", {{"session_id", "s"}, {"tool_name", ""}}), "none"},
      {"claude", hook("PostToolUse", {{"session_id", "s"}}), "none"},
      {"claude", hook("Stop", {{"session_id", "s"}}), "closure(s)"},
      {"hermes", hook("SessionEnd", {{"session_id", "s"}}), "closure(s)"},
      {"codex", hook("UserPromptSubmit", {{"session_id", "s"}}), "closure(s)"},
      {"claude", hook("Interrupt", {{"session_id", "s"}}), "closure(s)"},
      {"claude", hook("Stop", {{"session_id", ""}}), "none"},
      {"claude", hook("Stop", {{"session_id", 7}}), "none"},
      {"claude", hook("Notification", {{"session_id", "s"}}), "none"},
      {"claude", hook("PermissionRequest", {{"session_id", "s"}, {"tool_name", "Bash"}}), "none"},
      {"Claude", hook("Stop", {{"session_id", "s"}}), "none"},
      {"gemini", hook("Stop", {{"session_id", "s"}}), "none"},
      {"claude", "{", "none"},
      {"copilot", hook("agentStop", {{"sessionId", "c"}}), "closure(c)"},
      {"copilot", R"({"sessionId":"c"})", "none"},
      {"droid", hook("Stop", {{"session_id", "d"}}), "closure(d)"},
      {"qwen", hook("SessionEnd", {{"session_id", "q"}}), "closure(q)"},
      {"grok", hook("StopCancelled", {{"sessionId", "g"}}), "closure(g)"},
      {"devin", hook("Stop", {{"session_id", "v"}}), "closure(v)"},
      {"kiro", hook("Stop", {{"session_id", "k"}}), "closure(k)"},
      {"cursor", hook("stop", {{"conversation_id", "c1"}, {"session_id", "c2"}}), "closure(c1)"},
      {"cursor", hook("sessionEnd", {{"session_id", "c2"}}), "closure(c2)"},
      {"cursor", hook("stop"), "none"},
      {"cursor", hook("Stop", {{"session_id", "c2"}}), "none"},
      {"kilo",
       hook("permission.replied",
            {{"permission", {{"type", "bash"}, {"patterns", {"git push"}}, {"sessionID", "k1"}}}}),
       "closure(k1 | bash | git push)"},
      {"kilo", hook("permission.asked", {{"permission", {{"type", "bash"}, {"sessionID", "k1"}}}}), "none"},
      {"kilo", hook("permission.replied", {{"permission", {{"type", "bash"}}}}), "none"},
      // Adapters of their own never fall back to the common protocol.
      {"grok", hook("Interrupt", {{"session_id", "g"}}), "none"},
      {"antigravity", hook("Stop", {{"session_id", "a"}}), "none"},
      {"opencode", hook("Stop", {{"session_id", "o"}}), "none"},
      {"amp", hook("Stop", {{"session_id", "a"}}), "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(Adapters::closure(c.agent, c.hook)), c.closure) << c.agent << " " << c.hook;

  // An empty session passes normalize but closes nothing.
  const auto event = Adapters::normalize("claude", hook("Stop", {{"session_id", ""}}), nullptr);
  ASSERT_EQ(event.kind(), HookEvent::Kind::notice);
  // The session is present but empty, which is not the same as absent.
  EXPECT_EQ(event.payload()->session, "");
}

TEST(Adapters, DispatchesToOwnAdapters) {
  const std::string copilot = hook("preToolUse", {{"toolName", "bash"}, {"toolArgs", {{"command", "ls"}}}});
  const auto event = Adapters::normalize("copilot", copilot, nullptr);
  // The dispatch must give what the adapter gives when called directly. The kind is checked as
  // well, since two ignored events would also be equal.
  EXPECT_EQ(event, ToolCallAdapter::normalizeFor<CopilotAdapter::protocol>(json::parse(copilot), "preToolUse", nullptr))
      << describe(event);
  EXPECT_EQ(event.kind(), HookEvent::Kind::permission);
  const std::string cursor = hook("beforeShellExecution", {{"command", "ls"}, {"conversation_id", "c"}});
  EXPECT_EQ(Adapters::normalize("cursor", cursor, nullptr),
            CursorAdapter::normalize(json::parse(cursor), "beforeShellExecution"));
  // The file reader reaches the adapters that show a file as it is.
  const std::string antigravity =
      hook("PreToolUse",
           {{"toolCall", {{"name", "write_to_file"}, {"args", {{"TargetFile", "/w/a.txt"}, {"CodeContent", "b\n"}}}}}});
  // The reader supplies the old content "a\n", so the diff shows a replaced by b; without it there
  // would be no old line to show. The path stays whole here, as this hook has no cwd.
  const auto written = Adapters::normalize("antigravity", antigravity, files({{"/w/a.txt", "a\n"}}));
  ASSERT_EQ(written.kind(), HookEvent::Kind::permission) << describe(written);
  EXPECT_EQ(written.payload()->diff, RequestDiff("/w/a.txt", false, {"-a", "+b"}, 0)) << describe(written);
  // Without an event name the own adapter is not asked.
  EXPECT_EQ(Adapters::normalize("copilot", R"({"toolName":"bash","toolArgs":{"command":"ls"}})", nullptr),
            HookEvent::ignored());
  // A common-protocol hook means nothing to another agent.
  EXPECT_EQ(Adapters::normalize("droid", permissionRequest("Bash", {{"command", "ls"}}), nullptr),
            HookEvent::ignored());

  // Each agent's allow, in its own words; the payload is not theirs to read.
  const HookPayload plan{.title = "Plan", .detail = "p", .tool = "ExitPlanMode", .toolInput = "{}"};
  const std::pair<const char*, const char*> allows[] = {
      {"cursor", R"({"permission":"allow"})"},
      {"antigravity", R"({"decision":"auto_approve"})"},
      {"copilot", R"({"permissionDecision":"allow"})"},
      {"devin", R"({"decision":"approve"})"},
      {"kiro", R"({"hookSpecificOutput":{"decision":{"behavior":"allow"}}})"},
      {"droid", R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})"},
      {"qwen", R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"},
      {"grok", R"({"decision":"allow"})"},
      {"opencode", R"({"effect":"allow"})"},
      {"kilo", R"({"reply":"once"})"},
      {"amp", R"({"action":"allow"})"},
  };
  // The payload is an ExitPlanMode plan, for which claude would send back updatedInput. Getting
  // the same reply with and without it shows that these agents' replies do not depend on it.
  for (const auto& [agent, reply] : allows) {
    EXPECT_EQ(Adapters::render(agent, plan, answer(Decision::allow)), reply) << agent;
    EXPECT_EQ(Adapters::render(agent, answer(Decision::allow)), reply) << agent;
  }
  // With no text or note, droid's reason falls back to the same default message that the common
  // protocol uses.
  EXPECT_EQ(Adapters::render("droid", answer(Decision::deny)),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
            R"("permissionDecisionReason":"Denied from phone"}})");
}

// The reference result: flatten the whole message, then clip it. It is simple but does work on
// text that the clip throws away, which turnEndDetail may skip only if its result stays identical.
std::string fullDetail(std::string_view message) { return VelmoRequest::clip(MarkdownText::plain(message)); }

TEST(Adapters, TurnEndDetailFlattensOnlyWhatTheClipNeeds) {
  std::string paragraphs;
  // Stops by size and not by count. Each step mixes a heading, emphasis, code, a link with nested
  // parentheses, both kinds of line ending and multi-byte characters, so a cut at almost any point
  // lands near some markup.
  for (int i = 0; paragraphs.size() < 40000; ++i) {
    paragraphs += "## Step " + std::to_string(i) + "\r\n**Changed** `a_" + std::to_string(i) +
                  ".c` and [docs](https://x.y/(z)) \u00e9\u6f22\u2028- item\n";
  }
  // A fence that opens before the first flattened block ends and closes after it.
  std::string fenced = std::string(16000, '\n') + "```\n**kept**\n" + std::string(20000, '\n') + "b\n```\n*c*\n";
  // Adds 12000 bytes of emphasised lines after the fence. If the closing fence were missed, their
  // asterisks would be kept as code.
  for (int i = 0; i < 3000; ++i) fenced += "*x*\n";
  std::string shortLines;
  while (shortLines.size() < 70000) shortLines += "- x\n";
  // These sit around the places where stopping early could go wrong. 5000 line breaks before
  // "*end*" put the only word past the first 4000 bytes, 4001 letters are just over that length,
  // and 3000 letters, a break and 3000 more make it fall inside the second line.
  const std::string cases[] = {
      "",
      "Done.",
      "## Done\r\n\r\n**Fixed** it.\r",
      paragraphs,
      paragraphs.substr(0, 16385),
      fenced,
      shortLines,
      std::string(5000, '\n') + "*end*",
      std::string(4001, 'x'),
      std::string(3000, 'x') + "\n" + std::string(3000, 'y'),
  };
  for (const auto& text : cases) {
    EXPECT_EQ(Adapters::turnEndDetail(text), fullDetail(text)) << text.substr(0, 60);
  }

  // One enormous line is cut before it is flattened, between two scalars: here the limit
  // falls inside an "\u00e9".
  std::string line = "xxxxx";
  while (line.size() < (1u << 20)) line += "**a *b _c ~~d\u00e9";
  // The accented letter takes two bytes, and a byte of the form 10xxxxxx is the second of them.
  // After five x's the pattern repeats every 15 bytes, so second bytes sit at offsets 19, 34, 49
  // and so on. If the limit or the pattern changes and no longer meets one, the test stops here,
  // as the cut below would prove nothing.
  ASSERT_EQ(static_cast<unsigned char>(line[Adapters::turnEndLineBytes]) & 0xC0, 0x80);
  // The limit falls on the second byte, so the cut has to go back one more and drop the whole
  // letter, leaving no half character behind.
  const std::string cut = line.substr(0, Adapters::turnEndLineBytes - 1);
  EXPECT_EQ(Adapters::turnEndDetail(line), fullDetail(cut));
  // The limit counts from the start of the long line and not of the message, so the cut is the
  // same although two bytes now come before it. The lines on either side are passed on whole.
  EXPECT_EQ(Adapters::turnEndDetail("x\n" + line + "\nmore"), fullDetail("x\n" + cut + "\nmore"));
}

}  // namespace
}  // namespace velmo
