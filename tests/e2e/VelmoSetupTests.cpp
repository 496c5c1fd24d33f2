// velmo-setup over a home folder of its own: agents' hooks go in and out of their files, and
// nothing of the user's is lost.

#include "tests/e2e/SetupTool.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class VelmoSetup : public ::testing::Test {
 protected:
  void SetUp() override { tool.installVelmo(); }
  json fileJSON(const std::string& relative) const { return json::parse(contents(tool / relative)); }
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
  EXPECT_EQ(stop, json::parse(tool.withHome(
                      R"([{"hooks":[{"command":"'H/.velmo/bin/velmo' hook claude","timeout":10,"type":"command"}]},)"
                      R"({"hooks":[{"async":true,"asyncRewake":true,"command":"'H/.velmo/bin/velmo' listen claude",)"
                      R"("timeout":86400,"type":"command"}]}])")));
  EXPECT_EQ(fileMode(tool / ".claude/settings.json"), 0600u);
  EXPECT_THAT(tool.backups(), ::testing::IsEmpty());
  EXPECT_EQ(hooks("claude", "install"), "unchanged\n");
}

TEST_F(VelmoSetup, TheUsersClaudeSettingsComeBackByteForByte) {
  const std::string users = "{\n    \"model\":   \"opus\",\n \"hooks\" : { \"Stop\" : [ {\"hooks\": [ {\"type\": "
                            "\"command\", \"command\": \"say done\"} ] } ] }\n}\n";
  writeFile(tool / ".claude/settings.json", users);
  fs::permissions(tool / ".claude/settings.json", fs::perms(0644));

  const std::string out = hooks("claude", "install");
  ASSERT_THAT(out, ::testing::StartsWith("changed, backup ~/.velmo/backup/claude-settings."));
  const fs::path backup = tool / out.substr(std::string("changed, backup ~/").size(), out.size() - 19);
  EXPECT_EQ(contents(backup), users);
  const json settings = fileJSON(".claude/settings.json");
  EXPECT_EQ(settings["model"], "opus");
  EXPECT_EQ(settings["hooks"]["Stop"][0]["hooks"][0]["command"], "say done");
  EXPECT_EQ(settings["hooks"]["Stop"].size(), 3u);
  EXPECT_EQ(fileMode(tool / ".claude/settings.json"), 0644u);

  // A hook of the user's in our group stays when ours go.
  json edited = settings;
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
  for (const std::string text : {"[]", R"({"hooks":{"Stop":{}}})"}) {
    writeFile(tool / ".claude/settings.json", text);
    const auto run = tool.run({"hooks", "claude", "install"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "error: malformed ~/.claude/settings.json\n");
    EXPECT_EQ(contents(tool / ".claude/settings.json"), text);
  }
  fs::remove(tool / ".claude/settings.json");
  EXPECT_EQ(hooks("claude", "install"), "changed\n");
  fs::remove(tool.velmoBin());
  const auto missing = tool.run({"hooks", "claude", "install"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "error: missingCLI ~/.velmo/bin/velmo\n");
  EXPECT_THAT(hooks("claude", "uninstall"), ::testing::StartsWith("changed, backup "));
  EXPECT_FALSE(fs::exists(tool / ".claude/settings.json"));
}

TEST_F(VelmoSetup, ALinkedSettingsFileBecomesARegularFileWithItsTargetsMode) {
  writeFile(tool / "dotfiles/claude.json", "{}\n");
  fs::permissions(tool / "dotfiles/claude.json", fs::perms(0640));
  fs::create_directories(tool / ".claude");
  fs::create_symlink(tool / "dotfiles/claude.json", tool / ".claude/settings.json");
  EXPECT_THAT(hooks("claude", "install"), ::testing::StartsWith("changed, backup "));
  EXPECT_FALSE(fs::is_symlink(tool / ".claude/settings.json"));
  EXPECT_EQ(fileMode(tool / ".claude/settings.json"), 0640u);
  EXPECT_EQ(contents(tool / "dotfiles/claude.json"), "{}\n");
}

TEST(VelmoSetupQuoting, TheShellRunsTheCommandUnderAHomeWithAQuote) {
  SetupTool tool("it's");
  tool.installVelmo();
  ASSERT_EQ(tool.run({"hooks", "claude", "install"}).out, "changed\n");
  const json settings = json::parse(contents(tool / ".claude/settings.json"));
  const std::string command = settings["hooks"]["SessionEnd"][0]["hooks"][0]["command"];
  // The hook reads its JSON from standard input and always ends with 0, hub or not.
  const auto run = runProgram("/bin/sh", {{"-c", command}, {{"VELMO_PORT", "1"}}, std::string("{}")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace velmo::testing
