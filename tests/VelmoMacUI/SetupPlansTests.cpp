// The confirmation plans of setup's actions and the hook agents' plan lines, over a home that
// need not exist: plans read no file.

#include <gmock/gmock.h>

#include <regex>

#include "VelmoMacUI/AgentHooks/AgentHooks.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/MenuBar/MacL10nConfirm.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "tests/VelmoMacUI/FakeRunner.h"
#include "tests/VelmoMacUI/SetupTesting.h"

namespace velmo::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using Kind = SetupAction::Kind;

// The separator between the parts of an entry line. As a string_view it has to become a
// std::string before text can be joined to it.
constexpr std::string_view dot = " \u00b7 ";

// Builds a model whose plans can depend on little besides the given paths: the command and app
// paths lead nowhere, the clock stands still at zero and the tool locator starts empty. Tests that
// need unit state build their own model with a runner that answers.
SetupModel modelOver(const SetupPaths& paths) {
  return SetupModel(SetupDependencies({
                        .paths = paths,
                        .services = std::make_shared<NoLoginServices>(),
                        .runner = std::make_shared<NoRunner>(),
                        .locator = ToolLocator({}),
                        .bundledCLI = "/nonexistent/velmo",
                        .appURL = "/nonexistent",
                        .uid = 501,
                        .now = [] { return Date(std::chrono::seconds(0)); },
                    }),
                    SetupModel::Executors::inlined());
}

// Every action that setup offers: each kind over each agent it fits.
std::vector<SetupAction> everyAction() {
  // Kinds without an agent give one action each. The others are first paired with each agent of
  // both lists, whether or not the pair makes sense.
  std::vector<SetupAction> out;
  for (const Kind kind : allCases<Kind>()) {
    if (!SetupAction::carriesAgent(kind)) {
      out.push_back(SetupAction::of(kind));
      continue;
    }
    for (const HookAgent agent : HookAgents::allCases) out.push_back(SetupAction::with(kind, agent));
    for (const auto& row : OwnAgents::rows()) out.push_back(SetupAction::with(kind, row.agent));
  }
  // The pairing above is blind, so fits() removes the kinds that an agent does not support.
  // Without this step the plan tests would ask for plans that setup never offers.
  std::erase_if(out, [](const SetupAction& action) { return !action.fits(OwnAgents::rows()); });
  return out;
}

// Counts matching lines, not matches: a line that holds the part twice still adds one. Searching
// for " = " therefore gives the number of assignment lines, and a result of 0 proves a text absent
// from the whole plan.
std::size_t count(const std::vector<std::string>& lines, std::string_view part) {
  return std::ranges::count_if(lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

TEST(HookAgentLines, ShowTheFileOurEntriesAndTheBackupInTildeForm) {
  const SetupPaths paths("/Users/ann");
  const auto devin = HookAgents::connectLines(HookAgent::devin, paths);
  EXPECT_EQ(devin.front(), MacL10n::addsHooks(5, "~/.config/devin/config.json"));
  EXPECT_THAT(devin.front(), StartsWith("Adds 5 Velmo hooks to ~/.config/devin/config.json."));
  EXPECT_EQ(devin.back(), "Points ~/.velmo/bin/velmo at the velmo command inside the app.");
  EXPECT_THAT(devin, Contains("A backup of the current file is saved to ~/.velmo/backup/ first."));
  // Positions matter in these plans. Devin's first entry already stands at index 2, the place
  // where Copilot and Kiro show their version line.
  EXPECT_THAT(devin[2], StartsWith("hooks.PermissionRequest = '~/.velmo/bin/velmo' hook devin --wait 120"));

  for (const HookAgent agent : HookAgents::allCases) {
    SCOPED_TRACE(rawValue(agent));
    const auto lines = HookAgents::connectLines(agent, paths);
    // Every command runs the link's "~" form, never the absolute path.
    EXPECT_EQ(count(lines, "/Users/ann"), 0u);
    // The link line closes the plan whichever agent it is for, after the entries and the backup.
    EXPECT_EQ(lines.back(), MacL10n::cliLinkLine("~/.velmo/bin/velmo"));
    EXPECT_EQ(count(lines, "~/.velmo/backup/ first."), 1u);
    EXPECT_EQ(count(lines, "Allow or deny once only"), 1u);
    const auto disconnect = HookAgents::disconnectLines(agent, paths);
    // Both lines are indexed below, so a wrong size has to end the test here instead of reading
    // past the vector.
    ASSERT_THAT(disconnect, SizeIs(2));
    EXPECT_THAT(disconnect[0], HasSubstr(paths.tilde(HookAgents::file(agent, paths))));
    EXPECT_THAT(disconnect[1], EndsWith("~/.velmo/backup/ first."));
  }
  // What disconnecting does depends on whose file it is: opencode's plug-in belongs to Velmo
  // Dassik and is deleted whole, while Qwen's file is shared and loses just the Velmo hooks.
  // Kiro's backup line is conditional.
  EXPECT_EQ(HookAgents::disconnectLines(HookAgent::opencode, paths)[0],
            "Deletes ~/.config/opencode/plugins/velmo-dassik.js, Velmo Dassik’s own plugin file. Your other files are "
            "not touched.");
  EXPECT_THAT(HookAgents::disconnectLines(HookAgent::kiro, paths)[1], StartsWith("If that file already exists"));
  EXPECT_THAT(HookAgents::disconnectLines(HookAgent::qwen, paths)[0], StartsWith("Removes the Velmo hooks from"));
}

TEST(HookAgentLines, EachFileShowsItsOwnForm) {
  const SetupPaths paths("/home/ann");
  const auto copilot = HookAgents::connectLines(HookAgent::copilot, paths);
  EXPECT_EQ(copilot[0], MacL10n::ownFileWrites("~/.copilot/hooks/velmo-dassik.json", "GitHub Copilot"));
  EXPECT_EQ(copilot[2], "version = 1");
  EXPECT_THAT(copilot[3], StartsWith("hooks.preToolUse = '~/.velmo/bin/velmo' hook copilot"));
  // Copilot's timeout is labelled timeoutSec and carries no unit, unlike the "timeout 180 s" of
  // Grok's line. EndsWith also makes sure that no further part follows it.
  EXPECT_THAT(copilot[3], EndsWith(std::string(dot) + "timeoutSec 180"));
  EXPECT_EQ(HookAgents::connectLines(HookAgent::kiro, paths)[2], "version = v1");
  const auto grok = HookAgents::connectLines(HookAgent::grok, paths);
  // With no version line, Grok's first entry moves up to index 2.
  EXPECT_EQ(count(grok, "version = "), 0u);
  // The matcher comes from GrokHooks so that its tool list can change without an edit here, while
  // the order of the parts stays fixed: command, matcher, timeout, failClosed. The wait of 120
  // stays below the timeout of 180.
  EXPECT_EQ(grok[2], "hooks.PreToolUse = '~/.velmo/bin/velmo' hook grok --wait 120 \u00b7 matcher " +
                         GrokHooks::matcher() + " \u00b7 timeout 180 s \u00b7 failClosed");

  // The plug-ins show one code line each, the link unquoted and no " = ".
  const std::pair<HookAgent, std::string> code[] = {
      {HookAgent::opencode, "permission.hook(\"evaluate\") \u2192 ~/.velmo/bin/velmo hook opencode --wait 120"},
      {HookAgent::kilo, "event permission.asked \u2192 ~/.velmo/bin/velmo hook kilo --wait 120"},
      {HookAgent::amp, "amp.on(\"tool.call\") \u2192 ~/.velmo/bin/velmo hook amp --wait 120"},
  };
  for (const auto& [agent, line] : code) {
    const auto lines = HookAgents::connectLines(agent, paths);
    EXPECT_EQ(lines[2], line);
    EXPECT_EQ(count(lines, " = "), 0u) << rawValue(agent);
  }

  // The count in the first line is the number of entry lines shown.
  for (const HookAgent agent : {HookAgent::devin, HookAgent::droid, HookAgent::qwen}) {
    // Counting " = " works only for plans without a version line. "version = 1" holds the same
    // text and would raise the count by one above the number of hooks, which is why Copilot and
    // Kiro are not in this list.
    const auto lines = HookAgents::connectLines(agent, paths);
    EXPECT_EQ(lines[0], MacL10n::addsHooks(static_cast<std::int64_t>(count(lines, " = ")),
                                           paths.tilde(HookAgents::file(agent, paths))));
  }

  // An entry without a name leaves the brackets empty, and one without a matcher drops that part.
  // The command is printed as given, so a bare c gets no quotes.
  EXPECT_EQ(SetupPlan::kiroLine({.event = "Stop", .command = "c", .timeout = 10}),
            "hooks[] trigger Stop = c \u00b7 timeout 10 s");
  // The quotes around 'v' come with the entry's command, as the formatter adds none. This entry
  // has a name, which fills the brackets.
  EXPECT_EQ(SetupPlan::kiroLine(KiroHooks::entries("v")[1]),
            "hooks[Velmo Dassik: tool ran] trigger PostToolUse = 'v' hook kiro \u00b7 timeout 10 s");
  EXPECT_EQ(SetupPlan::copilotLine({.event = "sessionEnd", .command = "c", .timeout = 10}),
            "hooks.sessionEnd = c \u00b7 timeoutSec 10");
}

TEST(SetupPlans, TitlesButtonsAndDestructiveness) {
  const SetupModel model = modelOver(SetupPaths("/Users/ann"));
  for (const SetupAction& action : everyAction()) {
    const std::string text = action.text();
    // A view into text, which must stay alive as long as kind is used.
    const std::string_view kind = text;
    SCOPED_TRACE(text);
    const SetupPlan plan = model.plan(action);
    // removeLegacy is named on its own because its text lacks the "disconnect" prefix although it
    // deletes things as well.
    EXPECT_EQ(plan.destructive, kind.starts_with("disconnect") || action.kind == Kind::removeLegacy);
    // Only connect-many's plan has rows: one per ticked agent.
    if (action.kind == Kind::connectChecked) continue;
    EXPECT_TRUE(plan.agents.empty());
    EXPECT_THAT(plan.title, EndsWith("?"));
    EXPECT_FALSE(plan.lines.empty());
    // The order of these tests matters. The two full names must come before the "update" prefix,
    // or updateClaude would expect "Reconnect" instead of "Update"; likewise "allowReadOnlyPass"
    // must come before "allow". "disconnect" does not begin with "connect", so that pair cannot
    // clash. A kind that matches nothing expects "Remove", so a new kind with another button needs
    // a branch here.
    const std::string button = kind.starts_with("connect")                        ? "Connect"
                               : kind.starts_with("disconnect")                   ? "Disconnect"
                               : kind == "updateClaude" || kind == "updateHermes" ? "Update"
                               : kind.starts_with("update")                       ? "Reconnect"
                               : kind.starts_with("allowReadOnlyPass")            ? "Turn On"
                               : kind.starts_with("allow")                        ? "Allow"
                                                                                  : "Remove";
    EXPECT_EQ(plan.confirm, button);
  }
  // The loop skipped this kind, so it is checked here: plan() must give the same result as
  // connectPlan().
  EXPECT_EQ(model.plan(SetupAction::of(Kind::connectChecked)), model.connectPlan());
  // An agent-carrying action without its agent has nothing to show, and does not crash.
  EXPECT_TRUE(model.plan(SetupAction{Kind::connectAgent, std::nullopt}).lines.empty());
}

TEST(SetupPlans, LinesOfTheFirstAgents) {
  const SetupModel model = modelOver(SetupPaths("/Users/ann"));
  const auto plan = [&](Kind kind, std::string_view agent) { return model.plan(SetupAction::with(kind, agent)); };

  const SetupPlan claude = plan(Kind::connectAgent, "claude");
  EXPECT_EQ(claude.title, "Connect Claude Code?");
  ASSERT_THAT(claude.lines, SizeIs(5));
  EXPECT_EQ(claude.lines[0], "Adds 7 Velmo hooks to ~/.claude/settings.json. Your other hooks are kept.");
  EXPECT_EQ(claude.lines[2],
            "Stop = '~/.velmo/bin/velmo' listen claude \u00b7 async \u00b7 asyncRewake \u00b7 timeout 86400");
  EXPECT_EQ(claude.lines[3], "A backup of the current file is saved to ~/.velmo/backup/ first.");
  // The update repeats the listener and backup lines of the connect plan word for word.
  // ElementsAre fixes the length at three, so neither the hook count nor the link line can slip
  // in.
  EXPECT_THAT(plan(Kind::updateAgent, "claude").lines,
              ElementsAre(HasSubstr("~/.claude/settings.json"), claude.lines[2], claude.lines[3]));

  const SetupPlan codex = plan(Kind::connectAgent, "codex");
  EXPECT_EQ(codex.lines[0],
            MacL10n::addsHooks(static_cast<std::int64_t>(count(codex.lines, " = ")), "~/.codex/hooks.json"));
  EXPECT_THAT(codex.lines, Contains(HasSubstr("within 5 min")));
  const SetupPlan gemini = plan(Kind::connectAgent, "gemini");
  // Equal counts stand in for a check of each entry: one entry shown in another unit would make
  // the first number smaller.
  EXPECT_EQ(count(gemini.lines, "timeout 10000 ms"), count(gemini.lines, " = "));
  // Seconds everywhere but in Gemini CLI's settings.
  const std::regex seconds(" \u00b7 timeout [0-9]+ s( |$)");
  for (const auto& line : codex.lines) {
    // Lines without " = " are prose and carry no timeout to check.
    if (line.find(" = ") != std::string::npos) {
      EXPECT_TRUE(std::regex_search(line, seconds)) << line;
    }
  }

  // The updates add the listener only, and leave the link alone.
  const SetupPlan updateCodex = plan(Kind::updateAgent, "codex");
  ASSERT_THAT(updateCodex.lines, SizeIs(5));
  // The expected line is built with the same formatter, so this checks which entry is shown and
  // its unit, not the layout. The entry gets the "~" form of the link, as the plan must show it.
  EXPECT_EQ(updateCodex.lines[1], SetupPlan::settingsLine(CodexHooks::listenEntry("~/.velmo/bin/velmo"), "s"));
  EXPECT_EQ(updateCodex.lines[0],
            "Adds to ~/.codex/hooks.json the stop hook that hands Codex the messages from your iPhone or iPad. Your "
            "other hooks are kept.");
  const SetupPlan updateCursor = plan(Kind::updateAgent, "cursor");
  ASSERT_THAT(updateCursor.lines, SizeIs(4));
  // A null loop_limit is spelled out as a part of its own, not dropped as an absent value would
  // be.
  EXPECT_EQ(updateCursor.lines[1],
            "hooks.stop = '~/.velmo/bin/velmo' listen cursor \u00b7 timeout 10 s \u00b7 loop_limit null");
  for (const SetupPlan& update : {updateCodex, updateCursor, plan(Kind::updateAgent, "claude")}) {
    EXPECT_EQ(count(update.lines, "Points ~/.velmo/bin/velmo"), 0u);
  }

  const SetupPlan cursor = plan(Kind::connectAgent, "cursor");
  // Cursor's version line follows the first line directly, one place earlier than Copilot's.
  EXPECT_EQ(cursor.lines[1], "version = 1");
  EXPECT_THAT(cursor.lines, Contains(HasSubstr("within 2 min")));
  const SetupPlan antigravity = plan(Kind::connectAgent, "antigravity");
  // Antigravity's command names its event with --event, so the event appears twice: once in the
  // key and once in the command.
  EXPECT_EQ(antigravity.lines[1],
            "velmo-dassik.PreToolUse = '~/.velmo/bin/velmo' hook antigravity --event PreToolUse "
            "--wait 120 \u00b7 matcher " +
                AntigravityHooks::matcher() + " \u00b7 timeout 180 s");
  // The update borrows two lines of the connect plan by index. A line added to that plan before
  // index 6 shifts the second one, and the index here must follow.
  EXPECT_THAT(plan(Kind::updateAgent, "antigravity").lines,
              ElementsAre(StartsWith("Antigravity now names"), antigravity.lines[1], antigravity.lines[6]));
  // Hermes is set up through its own command, so its plan lists keys instead of hook entries. The
  // "4 keys" of the second line must match the four assignments after it, and ElementsAre allows
  // no line beyond these six.
  EXPECT_THAT(plan(Kind::connectAgent, "hermes").lines,
              ElementsAre("Copies the Velmo Dassik plugin to ~/.hermes/plugins/velmo-dassik and enables it.",
                          "Sets 4 keys in ~/.hermes/config.yaml with “hermes config set”:",
                          StartsWith("approvals.mode = smart"), "approvals.timeout = 150",
                          "security.approval.transport = velmo-dassik",
                          StartsWith("security.approval.transport_fallback = builtin")));
}

TEST(SetupPlans, CodexHomeShowsWhereItIs) {
  const SetupModel outside = modelOver(SetupPaths("/Users/ann", fs::path("/srv/codex")));
  // /srv/codex lies outside the home, so the path is shown in full.
  EXPECT_EQ(outside.plan(SetupAction::with(Kind::disconnectAgent, "codex")).lines[0],
            "Removes the Velmo hooks from /srv/codex/hooks.json. Your other hooks and settings are kept.");
  // The leading space makes the path start a word, so a longer path that merely ends the same way
  // does not pass.
  EXPECT_THAT(outside.plan(SetupAction::with(Kind::connectAgent, "codex")).lines[0],
              HasSubstr(" /srv/codex/hooks.json."));
  // A Codex home below the user's home is shortened like any other path there:
  // /Users/ann/work/codex becomes ~/work/codex.
  const SetupModel inside = modelOver(SetupPaths("/Users/ann", fs::path("/Users/ann/work/codex")));
  EXPECT_THAT(inside.plan(SetupAction::with(Kind::connectAgent, "codex")).lines[0],
              HasSubstr(" ~/work/codex/hooks.json."));
  // A Codex home plays no part in the hook agents' lines.
  EXPECT_EQ(HookAgents::connectLines(HookAgent::grok, SetupPaths("/Users/ann", fs::path("/srv/codex"))),
            HookAgents::connectLines(HookAgent::grok, SetupPaths("/Users/ann")));
}

TEST(SetupPlans, HookAgentsSwitchesAndStart) {
  const SetupModel model = modelOver(SetupPaths("/Users/ann"));
  const SetupPlan update = model.plan(SetupAction::with(Kind::updateAgent, HookAgent::grok));
  const auto connect = HookAgents::connectLines(HookAgent::grok, SetupPaths("/Users/ann"));
  // Must come before the std::equal below, which takes no end for its second range and would read
  // past a shorter plan. The one extra line is the reason for reconnecting, put before the full
  // connect plan.
  ASSERT_EQ(update.lines.size(), connect.size() + 1);
  EXPECT_EQ(update.lines[0],
            "Grok Build now names some of the tools Velmo Dassik asks you about differently. Reconnecting updates the "
            "tool list in ~/.grok/hooks/velmo-dassik.json so they reach your iPhone or iPad again.");
  EXPECT_TRUE(std::equal(connect.begin(), connect.end(), update.lines.begin() + 1));
  EXPECT_EQ(update.title, "Reconnect Grok Build?");

  const SetupPlan pass = model.plan(SetupAction::with(Kind::allowReadOnlyPass, HookAgent::copilot));
  ASSERT_THAT(pass.lines, SizeIs(5));
  EXPECT_THAT(pass.lines[0], StartsWith("GitHub Copilot calls Velmo Dassik"));
  // The agent's name has to be filled in at both places in the line, not only at its start.
  EXPECT_THAT(pass.lines[0], HasSubstr(": GitHub Copilot decides"));

  const auto messages = [&](std::string_view agent) {
    return model.plan(SetupAction::with(Kind::allowMessages, agent)).lines;
  };
  EXPECT_THAT(messages("cursor"),
              ElementsAre(HasSubstr(" to Cursor, "), StartsWith("Cursor receives your message when it finishes"),
                          StartsWith("Nothing is ever approved")));
  // Passes only if the phrase is missing from each of Hermes's lines.
  EXPECT_THAT(messages("hermes"), Not(Contains(HasSubstr("finishes its current turn"))));
  // Index 1 holds the sentence on when a message arrives, which is worded for the agent: compare
  // Cursor's second line above.
  EXPECT_THAT(messages("claude")[1], StartsWith("Claude Code receives a message only"));

  EXPECT_EQ(model.plan(SetupAction::of(Kind::allowStart)).lines[0], MacL10n::allowStartLine());
  // The check above compares the plan with the same function and would hold for any wording, so
  // the names of the agents are checked in the text itself.
  EXPECT_THAT(MacL10n::allowStartLine(), HasSubstr(" running Claude Code, Codex or Hermes, in one "));

  const SetupPlan legacy = model.plan(SetupAction::of(Kind::removeLegacy));
  // This model has not been refreshed and knows of no loaded unit, so the plan ends after two
  // lines, with no word on quitting.
  EXPECT_THAT(legacy.lines, ElementsAre("Stops and deletes ~/.config/systemd/user/io.velmodassik.hub.service and "
                                        "~/.config/systemd/user/io.velmodassik.bridge.service.",
                                        "The files in ~/.velmo are kept."));
}

// The quit warning follows the older install's loaded units, which refresh() reads.
TEST(SetupPlans, LegacyWarnsOfQuittingOnlyWithTheBridgeLoaded) {
  SetupHome home;
  const fs::path units = home / ".config/systemd/user";
  // The runner captures this set by reference, so the test can change which units count as loaded
  // between two refreshes. It is declared before the runner and the model and therefore outlives
  // both.
  std::set<std::string> loaded;
  auto runner = std::make_shared<FakeRunner>([&](const std::vector<std::string>& arguments) {
    // The unit is taken to be the last argument. The test for an empty list comes first because
    // back() on an empty vector is undefined; a unit that is not in the set gets exit code 1 and
    // no output.
    if (arguments.empty() || !loaded.contains(arguments.back())) return CommandResult{1, {}};
    const std::string& unit = arguments.back();
    // A loaded unit is reported with the path of the file written below, so the answer and the
    // disk agree.
    return CommandResult{0, "FragmentPath=" + (units / unit).string() + "\n"};
  });
  // Both files exist throughout, which leaves the loaded set as the only difference between the
  // two rounds.
  writeText(units / "io.velmodassik.hub.service", "[Service]\n");
  writeText(units / "io.velmodassik.bridge.service", "[Service]\n");
  SetupModel model(dependencies(home, runner), SetupModel::Executors::inlined());
  const auto lines = [&] {
    // The plan uses what the last refresh found, so a change to the set shows only after this
    // call.
    model.refresh();
    return model.plan(SetupAction::of(Kind::removeLegacy)).lines;
  };
  // The hub alone brings no warning, even though the bridge's unit file is on disk.
  loaded = {"io.velmodassik.hub.service"};
  EXPECT_THAT(lines(), SizeIs(2));
  // With both units loaded the third line appears, and the first two stay as they were.
  loaded.insert("io.velmodassik.bridge.service");
  EXPECT_THAT(lines(), ElementsAre(StartsWith("Stops and deletes"), "The files in ~/.velmo are kept.",
                                   "Velmo Dassik quits if that install started it: open it again from Applications."));
}

}  // namespace
}  // namespace velmo::testing
