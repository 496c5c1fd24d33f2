/*
 * Checks how the text of a settings file is judged, without touching the disk. Two kinds of search
 * are compared: a strict one that accepts a command only inside a group of an event under "hooks",
 * and a loose one that finds it at any depth. Further tests read the timeout of Claude's listener,
 * the matchers of waiting hooks and a YAML setting that is followed line by line. Most are tables
 * of text and expected answer, and a failure prints the text.
 */
#include "VelmoMacUI/Setup/AgentStatus.h"

#include <gmock/gmock.h>

namespace velmo {
namespace {

using Link = AgentLink;
using ::testing::ElementsAre;

const std::string hookCommand = "'/u/.velmo/bin/velmo' hook claude --wait 300";

// The command is pasted in without escaping, so it must hold no double quote or backslash.
std::string claudeSettings(const std::string& command) {
  return R"({"hooks":{"PermissionRequest":[{"matcher":"*","hooks":[{"type":"command","command":")" + command +
         R"("}]}]}})";
}

TEST(AgentStatus, TheGroupTestReadsOnlyCommandsOfGroupsUnderHooks) {
  // No file and blank text both mean not connected; broken JSON, or JSON that is not an object, is
  // unreadable. The agent's name must match as a whole word, so "claude-code" is not "claude". In
  // the last case the string, the numbers and the command that is not text are passed over, and
  // the valid hook after them is still found.
  const std::pair<std::optional<std::string>, Link> cases[] = {
      {std::nullopt, Link::notConnected},
      {" \n\t\n", Link::notConnected},
      {"", Link::notConnected},
      {"[]", Link::unreadable},
      {"42", Link::unreadable},
      {"{", Link::unreadable},
      {R"({"model":"opus"})", Link::notConnected},
      {R"({"hooks":[]})", Link::notConnected},
      {claudeSettings(hookCommand), Link::connected},
      {claudeSettings("'/u/.velmo/bin/velmo' hook claude-code --wait 300"), Link::notConnected},
      {claudeSettings("'/u/.velmo/bin/velmo' listen claude"), Link::notConnected},
      {R"({"hooks":{"Stop":[{"hooks":"x"},7,{"hooks":[3,{"command":7},{"command":"velmo hook claude"}]}]}})",
       Link::connected},
  };
  for (const auto& [text, link] : cases) EXPECT_EQ(AgentStatus::claude(text), link) << text.value_or("(none)");
}

TEST(AgentStatus, TheAnyHookSearchFindsCommandsAndBashAnywhere) {
  // Codex's command straight in the event's array is not in a group.
  const std::string flat = R"({"hooks":{"PermissionRequest":[{"command":"'/v/velmo' hook codex --wait 300"}]}})";
  // The strict and the loose search disagree on the same text, which is why both exist.
  EXPECT_EQ(AgentStatus::hooks(flat, "codex"), Link::notConnected);
  EXPECT_EQ(AgentStatus::anyHook(flat, "codex"), Link::connected);

  // Only the value of a "command" or "bash" key counts. The second and third texts differ in just
  // that: a bare string in the array is not a hook, the same string under "bash" is. An array at
  // the top is unreadable even though it holds a matching command.
  const std::pair<std::string, Link> cases[] = {
      {R"({"version":1,"hooks":{"preToolUse":[{"type":"command","bash":"'/v/velmo' hook copilot --wait 120"}]}})",
       Link::connected},
      {R"({"a":[[{"b":{"command":"x","c":["velmo hook copilot"]}}]]})", Link::notConnected},
      {R"({"a":[[{"b":{"command":"x","c":[{"bash":"velmo hook copilot"}]}}]]})", Link::connected},
      {R"({"command":"velmo hook kiro"})", Link::notConnected},
      {"[{\"command\":\"velmo hook copilot\"}]", Link::unreadable},
      {"\n", Link::notConnected},
  };
  for (const auto& [text, link] : cases) EXPECT_EQ(AgentStatus::anyHook(text, "copilot"), link) << text;
}

TEST(AgentStatus, ClaudesListenerNeedsBothFlagsAndADayToBeCurrent) {
  // Takes the inside of a hooks array, so text joined with "},{" makes two entries in one group.
  const auto stop = [](const std::string& entries) { return R"({"hooks":{"Stop":[{"hooks":[)" + entries + "]}]}}"; };
  const std::string listen = R"("command":"'/u/.velmo/bin/velmo' listen claude")";
  struct Case {
    std::string settings;
    // Empty means no listener. Zero means there is a listener, but without a usable timeout.
    std::optional<std::int64_t> timeout;
    bool outdated;
  };
  // A timeout of 600.9 is cut to 600. One that is missing or is a string gives 0, and so counts as
  // outdated. 1e300 becomes the largest 64-bit value, as converting a double that is out of range
  // is undefined in C++. A flag written as the string "true" is not set. The day in the test's
  // name is 86400 seconds; 90000 is above it and is current.
  const Case cases[] = {
      {stop("{" + listen + R"(,"async":true,"asyncRewake":true,"timeout":86400})"), 86400, false},
      {stop("{" + listen + R"(,"async":true,"asyncRewake":true,"timeout":600})"), 600, true},
      {stop("{" + listen + R"(,"async":true,"asyncRewake":true,"timeout":600.9})"), 600, true},
      {stop("{" + listen + R"(,"async":true,"asyncRewake":true})"), 0, true},
      {stop("{" + listen + R"(,"async":true,"asyncRewake":true,"timeout":"86400"})"), 0, true},
      {stop("{" + listen + R"(,"async":true,"asyncRewake":true,"timeout":1e300})"), INT64_MAX, false},
      {stop("{" + listen + R"(,"async":true,"timeout":86400})"), std::nullopt, false},
      {stop("{" + listen + R"(,"async":true,"asyncRewake":"true","timeout":86400})"), std::nullopt, false},
      // The first entry with both flags decides; one without them is passed over.
      {stop("{" + listen + R"(,"async":true},{)" + listen + R"(,"async":true,"asyncRewake":true,"timeout":90000})"),
       90000, false},
      {stop(R"({"command":"'/u/.velmo/bin/velmo' hook claude","async":true,"asyncRewake":true})"), std::nullopt, false},
      {R"({"hooks":{"Stop":{}}})", std::nullopt, false},
      {"[]", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AgentStatus::claudeListenerTimeout(c.settings), c.timeout) << c.settings;
    // An outdated listener is still a listener, so this follows whether there is a timeout at all,
    // not its size.
    EXPECT_EQ(AgentStatus::claudeHasListener(c.settings), c.timeout.has_value()) << c.settings;
    EXPECT_EQ(AgentStatus::claudeListenerIsOutdated(c.settings), c.outdated) << c.settings;
  }
  EXPECT_FALSE(AgentStatus::claudeHasListener(std::nullopt));
}

TEST(AgentStatus, AGroupGivesItsMatcherOnceAndOnlyForAWaitingHookOfOurs) {
  // The first group has two waiting hooks but gives "*" once. "Edit" is left out because its hook
  // does not wait, and "Bash" because its hook is for qwen. "Execute" is found under a key that is
  // no known event.
  const std::string text = R"({"hooks":{"PreToolUse":[)"
                           R"({"matcher":"*","hooks":[{"command":"other"},{"command":"velmo hook droid --wait 120"},)"
                           R"({"command":"velmo hook droid --wait 60"}]},)"
                           R"({"matcher":"Edit","hooks":[{"command":"velmo hook droid"}]},)"
                           R"({"matcher":"Bash","hooks":[{"command":"velmo hook qwen --wait 1"}]}],)"
                           R"("deeper":[{"matcher":"Execute","hooks":[{"command":"velmo hook droid --wait 5"}]}]}})";
  EXPECT_THAT(AgentStatus::velmoMatchers(text, "droid"), ElementsAre("*", "Execute"));
  // One differing matcher is enough: the text already has "Execute", but "*" stands beside it.
  EXPECT_TRUE(AgentStatus::matcherIsOutdated(text, "droid", "Execute"));
  // The group sits at the top of the text with no event around it and is found all the same; its
  // matcher is the wanted one.
  EXPECT_FALSE(AgentStatus::matcherIsOutdated(R"({"matcher":"*","hooks":[{"command":"velmo hook droid --wait 5"}]})",
                                              "droid", "*"));
  // With no hook of ours there is no matcher that could be out of date.
  EXPECT_FALSE(AgentStatus::matcherIsOutdated(R"({"hooks":{}})", "droid", "Execute"));
  EXPECT_THAT(AgentStatus::velmoMatchers("{", "droid"), ::testing::IsEmpty());
}

TEST(AgentStatus, AnotherAgentsListenerIsAnyCommandThatListens) {
  // Here an array at the top is searched, unlike in anyHook, and a command under "bash" does not
  // count.
  EXPECT_TRUE(AgentStatus::hasListener(R"([{"x":{"command":"'/v/velmo' listen codex"}}])", "codex"));
  EXPECT_FALSE(AgentStatus::hasListener(R"([{"x":{"bash":"'/v/velmo' listen codex"}}])", "codex"));
  EXPECT_FALSE(AgentStatus::hasListener(R"({"command":"'/v/velmo' hook codex"})", "codex"));
  EXPECT_FALSE(AgentStatus::hasListener("{", "codex"));
}

TEST(AgentStatus, HermesTransportIsReadFromItsParentsLineByLine) {
  // The two parent keys. Most cases add lines indented by four spaces, which places them under
  // approval.
  const std::string head = "security:\n  approval:\n";
  // Quotes, a comment after a space, CRLF line ends and a missing final newline are accepted. A
  // "#" with no space before it belongs to the value, so "velmo-dassik#x" is another name. When
  // transport appears twice the last one decides. A key with less indentation closes the parents,
  // a parent that has a value of its own opens nothing, and tabs do not count as indentation.
  const std::pair<std::string, Link> cases[] = {
      {head + "    transport: velmo-dassik\n", Link::connected},
      {head + "    transport: \"velmo-dassik\" # x\n", Link::connected},
      {head + "    transport: 'velmo-dassik'", Link::connected},
      {"security:\r\n  approval:\r\n    transport: velmo-dassik\r\n", Link::connected},
      {head + "    # comment\n\n    - item\n    transport: velmo-dassik\n", Link::connected},
      {head + "    transport: velmo-dassik\n    transport_fallback: builtin\n", Link::connected},
      {head + "#    transport: velmo-dassik\n", Link::notConnected},
      {head + "    transport: velmo-dassik#x\n", Link::notConnected},
      {head + "    transport: velmo-dassik\n    transport: builtin\n", Link::notConnected},
      {"transport: velmo-dassik\n", Link::notConnected},
      {"other:\n  approval:\n    transport: velmo-dassik\n", Link::notConnected},
      {"security:\n  approval:\napprovals:\n    transport: velmo-dassik\n", Link::notConnected},
      {"security:\n  approval:\n  transport: velmo-dassik\n", Link::notConnected},
      {"security:\n  approval: x\n    transport: velmo-dassik\n", Link::notConnected},
      {"security:\n\tapproval:\n\t\ttransport: velmo-dassik\n", Link::notConnected},
      {head + "    transport: \"\n", Link::notConnected},
      {"", Link::notConnected},
  };
  for (const auto& [config, link] : cases) EXPECT_EQ(AgentStatus::hermes(config), link) << config;
  EXPECT_EQ(AgentStatus::hermes(std::nullopt), Link::notConnected);
}

}  // namespace
}  // namespace velmo
