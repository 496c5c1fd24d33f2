// velmo-setup over a home folder of its own: agents' hooks go in and out of their files, and
// nothing of the user's is lost.

#include "tests/e2e/SetupTool.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// googletest builds a new fixture for every test, so each one starts with a SetupTool of its own,
// and no settings file, backup or mode carries over to the next.
class VelmoSetup : public ::testing::Test {
 protected:
  // The hook commands point at ~/.velmo/bin/velmo, and install answers missingCLI when it is
  // absent, so the binary has to be in place before a test's first install.
  void SetUp() override { tool.installVelmo(); }
  // json::parse throws on text that is not JSON, which fails the running test at once.
  json fileJSON(const std::string& relative) const { return json::parse(contents(tool / relative)); }
  // Checks standard error only. A refusal such as a malformed file is printed on standard output,
  // so it comes back in the returned text, where the caller's comparison catches it.
  std::string hooks(const std::string& agent, const std::string& step) const {
    const auto run = tool.run({"hooks", agent, step});
    EXPECT_EQ(run.err, "");
    return run.out;
  }

  SetupTool tool;
};

TEST_F(VelmoSetup, ClaudeHooksGoIntoANewSettingsFile) {
  EXPECT_EQ(hooks("claude", "install"), "changed\n");
  const json stop = fileJSON(".claude/settings.json")["hooks"]["Stop"];
  // Both sides are parsed, so spacing and the order of keys do not count. The order of the list
  // does: the group that runs `hook` comes before the one that runs `listen`.
  EXPECT_EQ(stop, json::parse(tool.withHome(
                      R"([{"hooks":[{"command":"'H/.velmo/bin/velmo' hook claude","timeout":10,"type":"command"}]},)"
                      R"({"hooks":[{"async":true,"asyncRewake":true,"command":"'H/.velmo/bin/velmo' listen claude",)"
                      R"("timeout":86400,"type":"command"}]}])")));
  // There was no file before, so there is no mode to keep and nothing to back up.
  EXPECT_EQ(fileMode(tool / ".claude/settings.json"), 0600u);
  EXPECT_THAT(tool.backups(), ::testing::IsEmpty());
  EXPECT_EQ(hooks("claude", "install"), "unchanged\n");
}

TEST_F(VelmoSetup, TheUsersClaudeSettingsComeBackByteForByte) {
  // The uneven spacing matters: parsing and dumping this text would lose it, so the last check of
  // this test passes only if the old bytes themselves come back.
  const std::string users = "{\n    \"model\":   \"opus\",\n \"hooks\" : { \"Stop\" : [ {\"hooks\": [ {\"type\": "
                            "\"command\", \"command\": \"say done\"} ] } ] }\n}\n";
  writeFile(tool / ".claude/settings.json", users);
  // Differs from the 0600 of a new file, so that the mode check after the install tells a kept
  // mode from the default one.
  fs::permissions(tool / ".claude/settings.json", fs::perms(0644));

  const std::string out = hooks("claude", "install");
  ASSERT_THAT(out, ::testing::StartsWith("changed, backup ~/.velmo/backup/claude-settings."));
  // "changed, backup ~/" is 18 characters long and the output ends with a newline, so 19 fewer
  // than the whole leaves just the path below the home.
  const fs::path backup = tool / out.substr(std::string("changed, backup ~/").size(), out.size() - 19);
  EXPECT_EQ(contents(backup), users);
  const json settings = fileJSON(".claude/settings.json");
  EXPECT_EQ(settings["model"], "opus");
  EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"], "say done");
  // The user's one group, still first, and the two that install adds behind it.
  EXPECT_EQ(settings["hooks"]["Stop"].size(), 3u);
  EXPECT_EQ(fileMode(tool / ".claude/settings.json"), 0644u);

  // A hook of the user's in our group stays when ours go.
  json edited = settings;
  // The user's text has no PermissionRequest, so group 0 is the one that install made. The two
  // pairs in the braces become a single JSON object, not two entries.
  edited["hooks"]["PermissionRequest"][0]["hooks"].push_back({{"type", "command"}, {"command", "audit"}});
  writeFile(tool / ".claude/settings.json", edited.dump(2));
  EXPECT_THAT(hooks("claude", "uninstall"), ::testing::StartsWith("changed, backup "));
  EXPECT_EQ(fileJSON(".claude/settings.json")["hooks"]["PermissionRequest"],
            json::parse(R"([{"hooks":[{"type":"command","command":"audit"}],"matcher":"*"}])"));

  // Without that hook, uninstall gives the old bytes back.
  writeFile(tool / ".claude/settings.json", users);
  hooks("claude", "install");
  hooks("claude", "uninstall");
  EXPECT_EQ(contents(tool / ".claude/settings.json"), users);
}

TEST_F(VelmoSetup, ErrorsNameTheirCaseAndLeaveTheFileAlone) {
  // The first text is valid JSON with a list where the object of settings belongs; the second has
  // an object where the list of an event's groups belongs.
  for (const std::string text : {"[]", R"({"hooks":{"Stop":{}}})"}) {
    writeFile(tool / ".claude/settings.json", text);
    const auto run = tool.run({"hooks", "claude", "install"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "error: malformed ~/.claude/settings.json\n");
    EXPECT_EQ(contents(tool / ".claude/settings.json"), text);
  }
  fs::remove(tool / ".claude/settings.json");
  EXPECT_EQ(hooks("claude", "install"), "changed\n");
  // Must come after a good install, so that the uninstall below has hooks to take out while the
  // binary is gone.
  fs::remove(tool.velmoBin());
  const auto missing = tool.run({"hooks", "claude", "install"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "error: missingCLI ~/.velmo/bin/velmo\n");
  EXPECT_THAT(hooks("claude", "uninstall"), ::testing::StartsWith("changed, backup "));
  // The file held nothing but our hooks, so uninstall removes it rather than leaving an empty
  // object; the backup named in the output keeps its last text.
  EXPECT_FALSE(fs::exists(tool / ".claude/settings.json"));
}

// A mistyped agent is named with the agents that the command takes, and a command that needs the
// app's prefix asks for it; neither prints the whole usage, nor writes anything.
TEST_F(VelmoSetup, UsageErrorsSayWhatIsWrong) {
  const struct {
    std::vector<std::string> arguments;
    std::string starts;
    std::vector<std::string> named, unnamed;  // agents the message lists, and leaves out
  } cases[] = {
      {{"hooks", "claud", "install"},
       "velmo-setup: unknown agent 'claud'; the agents are ",
       {"claude", "codex", "cursor", "copilot", "grok"},
       {"hermes"}},
      {{"set", "readonly-pass", "Copilot", "on"},
       "velmo-setup: unknown agent 'Copilot'; the agents are ",
       {"copilot", "grok"},
       {"claude", "hermes"}},
      {{"apply", "allowReadOnlyPass", "kiroo"},
       "velmo-setup: unknown agent 'kiroo'; the agents are ",
       {"kiro"},
       {"codex"}},
      {{"link"}, "velmo-setup: link needs --bundle PREFIX, the app's install prefix", {}, {}},
      {{"service", "hub", "status"}, "velmo-setup: service needs --bundle PREFIX", {}, {}},
  };
  const auto before = tool.backups();
  for (const auto& c : cases) {
    const auto run = tool.run(c.arguments);
    // Usage errors end with 2 and go to standard error, while the refusals of a well-formed
    // command end with 1 and go to standard output.
    EXPECT_EQ(run.status, 2) << c.starts;
    EXPECT_EQ(run.out, "") << c.starts;
    EXPECT_THAT(run.err, ::testing::StartsWith(c.starts));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The blank in front keeps the quoted mistake from counting as a listed agent: 'kiroo'
    // contains "kiro", but a quote stands before it, so " kiro" is found only in the list.
    for (const auto& agent : c.named) EXPECT_THAT(run.err, ::testing::HasSubstr(" " + agent)) << agent;
    for (const auto& agent : c.unnamed)
      EXPECT_THAT(run.err, ::testing::Not(::testing::HasSubstr(" " + agent))) << agent;
  }
  // The first two cases would have created these files had their arguments been accepted.
  EXPECT_FALSE(fs::exists(tool / ".claude"));
  EXPECT_FALSE(fs::exists(tool / ".velmo/readonly-pass.json"));
}

TEST_F(VelmoSetup, ALinkedSettingsFileBecomesARegularFileWithItsTargetsMode) {
  writeFile(tool / "dotfiles/claude.json", "{}\n");
  fs::permissions(tool / "dotfiles/claude.json", fs::perms(0640));
  // create_symlink makes no parent folders, and nothing has been installed yet that would have
  // made this one.
  fs::create_directories(tool / ".claude");
  fs::create_symlink(tool / "dotfiles/claude.json", tool / ".claude/settings.json");
  EXPECT_THAT(hooks("claude", "install"), ::testing::StartsWith("changed, backup "));
  // Install replaces the link itself. The dotfile behind it keeps its text, and only its mode,
  // 0640, is carried over to the new file.
  EXPECT_FALSE(fs::is_symlink(tool / ".claude/settings.json"));
  EXPECT_EQ(fileMode(tool / ".claude/settings.json"), 0640u);
  EXPECT_EQ(contents(tool / "dotfiles/claude.json"), "{}\n");
}

TEST_F(VelmoSetup, CursorsFlatHooksAndTheVersionThatStays) {
  EXPECT_EQ(hooks("cursor", "install"), "changed\n");
  // The commands stand directly in the event's list, without the inner "hooks" groups of Claude's
  // file. The null loop_limit has to be written out, as a missing key would not compare equal.
  EXPECT_EQ(fileJSON(".cursor/hooks.json")["hooks"]["stop"],
            json::parse(tool.withHome(R"([{"command":"'H/.velmo/bin/velmo' hook cursor","timeout":10},)"
                                      R"({"command":"'H/.velmo/bin/velmo' listen cursor","loop_limit":null,"timeout":10}])")));
  EXPECT_THAT(hooks("cursor", "uninstall"), ::testing::StartsWith("changed, backup "));
  // Unlike Claude's settings, this file stays after uninstall, since the version is left beside
  // the emptied hooks.
  EXPECT_EQ(fileJSON(".cursor/hooks.json"), json::parse(R"({"hooks":{},"version":1})"));
}

TEST_F(VelmoSetup, AntigravitysMemberIsOursAndTheUsersStays) {
  const std::string users = R"({"mine":{"PreToolUse":[{"hooks":[{"command":"lint","type":"command"}]}]}})";
  writeFile(tool / ".gemini/config/hooks.json", users);
  EXPECT_THAT(hooks("antigravity", "install"), ::testing::StartsWith("changed, backup "));
  const json file = fileJSON(".gemini/config/hooks.json");
  EXPECT_EQ(file["mine"], json::parse(users)["mine"]);
  // Our hooks sit under a top-level member of their own, next to "mine", so uninstall can drop
  // that member whole.
  EXPECT_EQ(file["velmo-dassik"]["PreToolUse"][0]["hooks"][0]["command"],
            tool.withHome("'H/.velmo/bin/velmo' hook antigravity --event PreToolUse --wait 120"));
  hooks("antigravity", "uninstall");
  EXPECT_EQ(contents(tool / ".gemini/config/hooks.json"), users);
}

TEST_F(VelmoSetup, OwnFilesAreOursByteForByte) {
  EXPECT_EQ(hooks("kiro", "install"), "changed\n");
  const json kiro = fileJSON(".kiro/hooks/velmo-dassik.json");
  EXPECT_EQ(kiro["version"], "v1");
  EXPECT_EQ(kiro["hooks"][0], json::parse(tool.withHome(
                                  R"({"action":{"command":"'H/.velmo/bin/velmo' hook kiro --wait 120","type":"command"},)"
                                  R"("name":"Velmo Dassik: ask the iPhone","timeout":180,"trigger":"PermissionRequest"})")));

  const fs::path copilot = tool / ".copilot/hooks/velmo-dassik.json";
  EXPECT_EQ(hooks("copilot", "install"), "changed\n");
  const std::string written = contents(copilot);
  // The same JSON with other spacing: install must call it changed, which shows that it compares
  // bytes and not parsed values.
  writeFile(copilot, json::parse(written).dump(4));
  fs::permissions(copilot, fs::perms(0644));
  const std::string out = hooks("copilot", "install");
  // MatchesRegex has to match the whole output, so this also rules out a second line after the
  // backup's name.
  ASSERT_THAT(out, ::testing::MatchesRegex("changed, backup ~/.velmo/backup/copilot-hooks\\.[0-9-]+\\.json\n"));
  EXPECT_EQ(contents(copilot), written);
  EXPECT_EQ(fileMode(copilot), 0644u);
  EXPECT_EQ(hooks("copilot", "install"), "unchanged\n");

  EXPECT_EQ(hooks("amp", "install"), "changed\n");
  // The newlines at both ends require the settings to be a line of their own in the plugin's
  // source.
  EXPECT_THAT(contents(tool / ".config/amp/plugins/velmo-dassik.js"),
              ::testing::HasSubstr(tool.withHome("\nconst VELMO = {\"agent\":\"amp\",\"bin\":\"H/.velmo/bin/velmo\",\"wait\":120}\n")));
  EXPECT_THAT(hooks("amp", "uninstall"), ::testing::MatchesRegex("changed, backup ~/.velmo/backup/amp-plugin\\.[0-9-]+\\.js\n"));
}

// The hook command wraps the binary's path in single quotes, which the apostrophe in this home
// would close early if it were not escaped. The test needs a home with a special name, so it makes
// its own tool instead of using the fixture.
TEST(VelmoSetupQuoting, TheShellRunsTheCommandUnderAHomeWithAQuote) {
  SetupTool tool("it's");
  tool.installVelmo();
  ASSERT_EQ(tool.run({"hooks", "claude", "install"}).out, "changed\n");
  const json settings = json::parse(contents(tool / ".claude/settings.json"));
  const std::string command = settings["hooks"]["SessionEnd"][0]["hooks"][0]["command"];
  // The hook reads its JSON from standard input and always ends with 0, hub or not.
  const auto run = runProgram("/bin/sh", {{"-c", command}, {{"VELMO_PORT", "1"}}, std::string("{}")});
  // A badly quoted path would make the shell stop with a syntax error or a command not found,
  // either of which gives a status other than 0 and a message on standard error.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace velmo::testing
