/*
 * Tests the pieces that carry an agent's hook to the hub: reading the command's options, deciding
 * whether the hook should be skipped, filling in fields of its JSON, and deriving the request path
 * and time limit. The functions are called directly with an environment map made up for each case,
 * so the variables of the machine running the tests play no part and nothing is sent.
 */
#include "cli/HookCommand.h"

#include "VelmoShared/Coding/VelmoJSON.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace velmo {
namespace {

using HookCommand::Options;

// The default arguments mirror what parse is expected to fill in: a wait of 120 and no event name.
Options options(std::string agent, std::int64_t wait = 120, std::optional<std::string> event = std::nullopt) {
  return Options{std::move(agent), wait, std::move(event)};
}

struct ParseCase {
  std::vector<std::string> arguments;
  // Empty when parse must refuse the arguments; it gives no reason for a refusal.
  std::optional<Options> options;
};

TEST(HookCommand, ParsesOptionsInAnyOrderAndRefusesEveryFault) {
  const std::string fortyLetters(40, 'a');
  // Exactly one agent name is needed, and it may stand before or after the options. A repeated
  // option takes its last value, so --wait 5 --wait +7 gives 7, and a single leading plus is
  // allowed. The largest 64-bit wait is accepted, while a number beyond that range is refused and
  // not cut down to fit.
  const ParseCase cases[] = {
      {{"claude"}, options("claude", 120, std::nullopt)},
      {{"claude", "--wait", "30"}, options("claude", 30, std::nullopt)},
      {{"--wait", "30", "--event", "PreToolUse", "gemini-cli"}, options("gemini-cli", 30, "PreToolUse")},
      {{"factory_droid", "--wait", "5", "--wait", "+7", "--event", "A", "--event", fortyLetters},
       options("factory_droid", 7, fortyLetters)},
      {{"claude", "--wait", "9223372036854775807"}, options("claude", std::numeric_limits<std::int64_t>::max())},
      // Waits that are not whole numbers of at least one second.
      {{"claude", "--wait", "0"}, std::nullopt},
      {{"claude", "--wait", "-5"}, std::nullopt},
      {{"claude", "--wait", "1.5"}, std::nullopt},
      {{"claude", "--wait", ""}, std::nullopt},
      {{"claude", "--wait", "+-3"}, std::nullopt},
      {{"claude", "--wait", " 3"}, std::nullopt},
      {{"claude", "--wait", "99999999999999999999"}, std::nullopt},
      {{"claude", "--wait"}, std::nullopt},
      // Event names: ASCII letters only, 1 to 40 of them.
      {{"claude", "--event", "pre_tool"}, std::nullopt},
      {{"claude", "--event", "Pr\xc3\xbc" "fen"}, std::nullopt},
      {{"claude", "--event", fortyLetters + "a"}, std::nullopt},
      {{"claude", "--event", ""}, std::nullopt},
      {{"claude", "--event"}, std::nullopt},
      // Agent names.
      {{"Claude"}, std::nullopt},
      {{"claude.code"}, std::nullopt},
      {{"-x"}, std::nullopt},
      {{""}, std::nullopt},
      {{"claude", "codex"}, std::nullopt},
      {{"claude", "--verbose"}, std::nullopt},
      {{"--wait", "5"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(HookCommand::parse(c.arguments), c.options) << shown;
  }
}

TEST(HookCommand, PostsWithTheWaitAndWaitsFifteenSecondsLonger) {
  const Options standard = options("claude");
  EXPECT_EQ(HookCommand::hookPath(standard), "/v1/hooks/claude?wait=120");
  // 120 + 15 = 135: the client outlasts the wait it asks the hub for, which leaves time for an
  // answer that comes at the very end.
  EXPECT_EQ(HookCommand::postTimeout(standard), 135);
  // Adding 15 to this value as a 64-bit integer would overflow, so the sum cannot be formed that
  // way. The path must still carry the wait unchanged.
  const Options huge = options("codex", std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(HookCommand::hookPath(huge), "/v1/hooks/codex?wait=9223372036854775807");
  EXPECT_TRUE(std::isfinite(HookCommand::postTimeout(huge)));
  EXPECT_GT(HookCommand::postTimeout(huge), 600);
}

// Parses the result so that tests compare fields, not key order or spacing. Reading a missing key
// with [] on the returned object yields null, so the comparison fails without an exception. The
// hook must be JSON; the case with other bytes calls adjusted itself.
nlohmann::json adjustedObject(const Options& options, const EnvironmentMap& environment, const std::string& hook) {
  return VelmoJSON::parse(HookCommand::adjusted(options, environment, hook));
}

TEST(HookCommand, AdjustsTheHookForTheEventOptionDevinAndGrok) {
  // Has neither an event name nor a working folder, so finding one in the result proves that it
  // was added.
  const std::string bare = R"({"tool_name":"Bash"})";
  // --event fills in a missing event name and leaves a present one alone.
  EXPECT_EQ(adjustedObject(options("antigravity", 120, "PreToolUse"), {}, bare)["hook_event_name"], "PreToolUse");
  EXPECT_EQ(adjustedObject(options("claude", 120, "PreToolUse"), {}, R"({"hook_event_name":"Stop"})")["hook_event_name"],
            "Stop");
  // Devin's project folder becomes the working folder; no other agent gets it.
  const EnvironmentMap devin{{"DEVIN_PROJECT_DIR", "/work/project"}};
  EXPECT_EQ(adjustedObject(options("devin"), devin, bare)["cwd"], "/work/project");
  EXPECT_FALSE(adjustedObject(options("claude"), devin, bare).contains("cwd"));
  // Grok's event name from its environment; the --event name, applied first, wins.
  const EnvironmentMap grok{{"GROK_HOOK_EVENT", "pre_tool_use"}};
  // The environment's pre_tool_use is rewritten to PreToolUse, the spelling that --event uses.
  EXPECT_EQ(adjustedObject(options("grok"), grok, bare)["hook_event_name"], "PreToolUse");
  EXPECT_EQ(adjustedObject(options("grok", 120, "Stop"), grok, bare)["hook_event_name"], "Stop");
  // The same variable adds nothing for another agent.
  EXPECT_FALSE(adjustedObject(options("codex"), grok, bare).contains("hook_event_name"));
  // Bytes that are not an object go out as they came.
  EXPECT_EQ(HookCommand::adjusted(options("devin", 120, "Stop"), devin, "not json"), "not json");
}

TEST(HookCommand, SkipsHooksThatAnotherAgentRuns) {
  const EnvironmentMap devin{{"DEVIN_PROJECT_DIR", "/p"}};
  const EnvironmentMap grok{{"GROK_HOOK_EVENT", "pre_tool_use"}};
  const std::string claudeHook = R"({"hook_event_name":"PermissionRequest","transcript_path":"/t.jsonl"})";
  const std::string grokHook = R"({"hookEventName":"pre_tool_use","workspaceRoot":"/w"})";
  // Devin's variable is set but the hook was called for claude, and without a transcript_path it
  // is taken to be Devin's run. The next case differs by having that field and is kept.
  EXPECT_TRUE(HookCommand::skips("claude", devin, R"({"hook_event_name":"PermissionRequest"})"));
  EXPECT_FALSE(HookCommand::skips("claude", devin, claudeHook));
  EXPECT_FALSE(HookCommand::skips("devin", devin, "{}"));
  EXPECT_TRUE(HookCommand::skips("codex", grok, grokHook));
  // Under Grok's variable, a hook called for another agent is skipped even when its bytes cannot
  // be parsed.
  EXPECT_TRUE(HookCommand::skips("claude", grok, "not json"));
  EXPECT_FALSE(HookCommand::skips("grok", grok, grokHook));
  // With neither variable set there is no sign of another agent, so the hook goes through.
  EXPECT_FALSE(HookCommand::skips("claude", {}, "{}"));
}

}  // namespace
}  // namespace velmo
