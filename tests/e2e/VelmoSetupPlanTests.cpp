// velmo-setup's plans as the user reads them: title, lines and button of an action, over a home
// folder of its own.

#include <gmock/gmock.h>

#include "tests/e2e/SetupTool.h"

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// Reads the plans velmo-setup prints and compares them with the exact wording a user sees. The
// plan helper puts the command line together, expects success and splits the output, so element 0
// is the title, the last one the button, and the lines between them the details. Tests compare the
// whole list where the wording matters from end to end, and single elements where one agent
// differs from the rest.
class VelmoSetupPlan : public ::testing::Test {
 protected:
  // The plan's printed lines: title, lines, button; the command must succeed.
  std::vector<std::string> plan(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {},
                                std::vector<std::string> options = {}) const {
    // Both inserts go to the front, so the later one ends up first: {"removeLegacy"} with a
    // systemctl option becomes --systemctl, its path, plan, removeLegacy.
    arguments.insert(arguments.begin(), "plan");
    arguments.insert(arguments.begin(), options.begin(), options.end());
    const auto done = tool.run(std::move(arguments), std::move(environment));
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    std::vector<std::string> out;
    std::istringstream in(done.out);
    // getline yields no empty element for the newline that ends the output, so back() is the
    // button.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  SetupTool tool;
};

TEST_F(VelmoSetupPlan, HookAgentsShowTheirEntriesWithTheLinkInTildeForm) {
  // The approval hook; its wait and timeout are added where it is used, since the other five hooks
  // have no wait.
  const std::string entry = "hooks.PermissionRequest = '~/.velmo/bin/velmo' hook qwen";
  const auto closing = [&](const char* event) {
    return "hooks." + std::string(event) + " = '~/.velmo/bin/velmo' hook qwen \u00b7 timeout 10 s \u00b7 name velmo-dassik";
  };
  // ElementsAre checks number and order too. Six hook lines match the "6" in the summary, and
  // --wait 120 is the "2 min" promised below; the timeout of 180 s leaves the hook 60 s beyond
  // that wait.
  EXPECT_THAT(
      plan({"connectAgent", "qwen"}),
      ElementsAre(
          "Connect Qwen Code?", "Adds 6 Velmo hooks to ~/.qwen/settings.json. Your other hooks and settings are kept:",
          entry + " --wait 120 \u00b7 timeout 180 s \u00b7 name velmo-dassik", closing("PostToolUse"),
          closing("PostToolUseFailure"), closing("Stop"), closing("UserPromptSubmit"), closing("SessionEnd"),
          "When Qwen Code needs your approval, your iPhone or iPad is asked first. With no answer within 2 min, "
          "Qwen Code asks you on this computer as usual.",
          "Allow or deny once only: no “Always allow” from the iPhone or iPad.",
          "Qwen Code’s replies show in the conversations on your iPhone or iPad, read-only.",
          "A backup of the current file is saved to ~/.velmo/backup/ first.",
          "Points ~/.velmo/bin/velmo at the velmo command inside the app.", "Connect"));

  const auto grok = plan({"connectAgent", "grok"});
  // Fatal, because reading grok[3] from a shorter list would be out of range.
  ASSERT_THAT(grok, SizeIs(::testing::Gt(3u)));
  // Index 3 comes after the title, the summary and one earlier line.
  EXPECT_EQ(grok[3],
            "hooks.PreToolUse = '~/.velmo/bin/velmo' hook grok --wait 120 \u00b7 matcher "
            "^(run_terminal_command|write|search_replace|hashline_edit|Delete)$ \u00b7 timeout 180 s \u00b7 failClosed");

  const auto cursor = plan({"connectCursor"});
  ASSERT_THAT(cursor, SizeIs(::testing::Gt(2u)));
  EXPECT_EQ(cursor[2], "version = 1");
  // Cursor's stop entry runs listen where the Qwen entries run hook, and a missing loop limit is
  // spelled out as null.
  EXPECT_THAT(cursor, ::testing::Contains("hooks.stop = '~/.velmo/bin/velmo' listen cursor \u00b7 timeout 10 s \u00b7 "
                                          "loop_limit null"));
  const auto gemini = plan({"connectGemini"});
  // Gemini's timeout is shown in milliseconds: 10000 ms is the same 10 s as in the entries above.
  EXPECT_THAT(gemini, ::testing::Contains(HasSubstr("\u00b7 timeout 10000 ms")));
}

TEST_F(VelmoSetupPlan, StartCodexHomeAndTheOlderInstall) {
  const auto start = plan({"allowStart"});
  ASSERT_THAT(start, SizeIs(6));
  EXPECT_EQ(start[1],
            "Your paired iPhones and iPads can then open a new terminal window on this computer running Claude Code, "
            "Codex or Hermes, in one of the folders you add here, with the instruction typed on the device.");
  EXPECT_EQ(start.back(), "Allow");

  // Outside the home, so the plan has to show the full path where it would otherwise use a tilde.
  const fs::path codexHome = tool.home().parent_path() / "codex";
  const auto codex = plan({"disconnectCodex"}, {{"CODEX_HOME", codexHome.string()}});
  // The button's text carries the destructive mark, so the printed plan shows that this action
  // removes something.
  EXPECT_THAT(codex, ElementsAre("Disconnect Codex?",
                                 "Removes the Velmo hooks from " + (codexHome / "hooks.json").string() +
                                     ". Your other hooks and settings are kept.",
                                 "A backup of the current file is saved to ~/.velmo/backup/ first.",
                                 "Disconnect (destructive)"));

  const fs::path fakes = tool.home().parent_path() / "fakes";
  FakeSystemctl systemctl(fakes);
  const fs::path units = tool / ".config/systemd/user";
  // Both unit files exist from the start; what changes between the two plans is what systemctl
  // reports about them.
  for (const char* unit : {"io.velmodassik.hub.service", "io.velmodassik.bridge.service"}) {
    writeFile(units / unit, "[Service]\n");
  }
  // Reports the hub as loaded from its file in this home. The bridge has no such answer yet.
  writeFile(fakes / "io.velmodassik.hub.service.show",
            "FragmentPath=" + (units / "io.velmodassik.hub.service").string() + "\n");
  const std::vector<std::string> options{"--systemctl", systemctl.path().string()};
  const std::string removes =
      "Stops and deletes ~/.config/systemd/user/io.velmodassik.hub.service and "
      "~/.config/systemd/user/io.velmodassik.bridge.service.";
  // Both files are named for deletion although only the hub is reported as loaded from there.
  EXPECT_THAT(plan({"removeLegacy"}, {}, options),
              ElementsAre("Remove the developer install?", removes, "The files in ~/.velmo are kept.",
                          "Remove (destructive)"));
  // With the bridge also loaded from this folder, the plan gains the line that warns about the app
  // quitting.
  writeFile(fakes / "io.velmodassik.bridge.service.show",
            "FragmentPath=" + (units / "io.velmodassik.bridge.service").string() + "\n");
  EXPECT_THAT(plan({"removeLegacy"}, {}, options),
              ElementsAre("Remove the developer install?", removes, "The files in ~/.velmo are kept.",
                          "Velmo Dassik quits if that install started it: start it again from your applications menu.",
                          "Remove (destructive)"));
  // Showing a plan changes nothing.
  for (const auto& call : systemctl.calls()) EXPECT_THAT(call, HasSubstr(" show ")) << call;

  // connectAgent lacks its agent and connectClaude takes none. These go straight to tool.run
  // because the helper expects status 0.
  EXPECT_EQ(tool.run({"plan", "connectAgent"}).status, 2);
  EXPECT_EQ(tool.run({"plan", "connectClaude", "qwen"}).status, 2);
}

}  // namespace
}  // namespace velmo::testing
