// velmo-setup's model commands over a home folder of their own and the app installed with
// `cmake --install`: actions asked and confirmed, the settings switches, and the snapshot.

#include <gmock/gmock.h>

#include "tests/e2e/InstalledApp.h"
#include "tests/e2e/SetupTool.h"

namespace velmo::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs velmo-setup as a separate program and judges it by exit status, printed text and the files
// it leaves in a temporary home. Tests mostly go through run, which supplies the app's prefix and
// a cut-down PATH; quiet and refresh build on it and also expect status 0. Files are then read
// back, either as raw text or through fileJSON. GoogleTest makes a new fixture for each test, so
// the steps inside one test build on each other's files, while separate tests don't.
class VelmoSetupApply : public ::testing::Test {
 protected:
  // Programs only from the home's own "bin".
  ProgramRun run(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) const {
    // emplace fills in PATH when it is absent; a PATH passed by the caller stays as it is.
    environment.emplace("PATH", (tool / "bin").string());
    // The option goes before the command's name: {"apply", "connectClaude"} becomes --bundle, the
    // prefix, apply, connectClaude.
    arguments.insert(arguments.begin(), {"--bundle", prefix.string()});
    return tool.run(std::move(arguments), std::move(environment));
  }
  // The command's output, which must succeed.
  std::string quiet(std::vector<std::string> arguments) const {
    const auto done = run(std::move(arguments));
    // EXPECT rather than ASSERT: a fatal check returns without a value, which a function returning
    // a string can't do.
    EXPECT_EQ(done.status, 0) << done.out << done.err;
    return done.out;
  }
  json refresh(std::map<std::string, std::string> environment = {}) const {
    const auto done = run({"refresh"}, std::move(environment));
    EXPECT_EQ(done.status, 0) << done.err;
    // The false turns parse exceptions off, so output that isn't JSON becomes a discarded value
    // here.
    return json::parse(done.out, nullptr, false);
  }
  json fileJSON(const std::string& relative) const { return json::parse(contents(tool / relative), nullptr, false); }

  SetupTool tool;
  fs::path prefix = installedApp();
};

TEST_F(VelmoSetupApply, ConnectsLinkTheCLIAndReportTheirBackup) {
  // Empty output also means that no backup was reported; the Gemini step below starts from an
  // existing file and does report one.
  EXPECT_EQ(quiet({"apply", "connectClaude"}), "");
  // Comparing contents holds whether velmo was linked or copied into the home.
  EXPECT_EQ(contents(tool.velmoBin()), contents(prefix / "bin/velmo"));
  EXPECT_EQ(refresh()["claude"], "connected");

  writeFile(tool / ".gemini/settings.json", R"({"theme":"dark"})");
  const std::string out = quiet({"apply", "connectGemini"});
  // Fatal, because the next line indexes the first backup. Exactly one also shows that connecting
  // Claude made none.
  ASSERT_EQ(tool.backups().size(), 1u);
  EXPECT_EQ(out, "Backup saved to ~/.velmo/backup/" + tool.backups()[0].filename().string() + "\n");
  // The line above ties the message to the file on disk; this one pins the shape of its name,
  // whose digits and dashes aren't known beforehand.
  EXPECT_THAT(out, ::testing::MatchesRegex("Backup saved to ~/.velmo/backup/gemini-settings\\.[0-9-]+\\.json\n"));
  EXPECT_EQ(fileJSON(".gemini/settings.json")["theme"], "dark");

  // connectAgent takes the agent as a further argument, and its state is read under hookLinks, not
  // from a key of its own as for claude.
  EXPECT_EQ(quiet({"apply", "connectAgent", "kiro"}), "");
  EXPECT_EQ(refresh()["hookLinks"]["kiro"], "connected");
  // Our own file goes, with a backup of it.
  EXPECT_THAT(quiet({"apply", "disconnectAgent", "kiro"}),
              ::testing::StartsWith("Backup saved to ~/.velmo/backup/kiro-hooks."));
  EXPECT_FALSE(fs::exists(tool / ".kiro/hooks/velmo-dassik.json"));
}

TEST_F(VelmoSetupApply, AFailureIsOneLineAndChangesNothing) {
  // This parses as JSON, but hooks holds a list. The command reports it in the same words as
  // broken JSON and has to leave the text as it was.
  writeFile(tool / ".codex/hooks.json", R"({"hooks":[]})");
  const auto malformed = run({"apply", "connectCodex"});
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(malformed.out, "Didn\u2019t work: ~/.codex/hooks.json isn\u2019t valid JSON. Nothing was changed.\n");
  EXPECT_EQ(contents(tool / ".codex/hooks.json"), R"({"hooks":[]})");

  const fs::path empty = tool.home().parent_path() / "empty";
  fs::create_directories(empty);
  // Calls tool.run directly, since run would put the fixture's own prefix in front.
  const auto missing =
      tool.run({"--bundle", empty.string(), "apply", "connectCursor"}, {{"PATH", (tool / "bin").string()}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Didn\u2019t work: The velmo command is missing (" + (empty / "bin/velmo").string() + ").\n");
  // No hooks file may be left behind that names a velmo which couldn't be put in place.
  EXPECT_FALSE(fs::exists(tool / ".cursor/hooks.json"));

  // In order: agent missing, agent too many, unknown action, unknown value, folder missing. Such
  // usage errors end with 2, failed actions with 1. The first vector is spelled out so that the
  // compiler can deduce the list's type.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"apply", "connectAgent"},
                                              {"apply", "connectClaude", "kiro"},
                                              {"apply", "nothing"},
                                              {"set", "relay", "never"},
                                              {"start-folder", "add"}}) {
    EXPECT_EQ(run(bad).status, 2) << bad[1];
  }
}

TEST_F(VelmoSetupApply, SettingsSwitchesChangeOnlyTheirKey) {
  // For kiro the command succeeds without creating the file.
  EXPECT_EQ(quiet({"apply", "allowReadOnlyPass", "kiro"}), "");
  EXPECT_FALSE(fs::exists(tool / ".velmo/readonly-pass.json"));
  // The copilot entry is there to show that changing grok keeps its neighbours.
  writeFile(tool / ".velmo/readonly-pass.json", R"({"enabled":{"copilot":false}})");
  quiet({"apply", "allowReadOnlyPass", "grok"});
  EXPECT_EQ(fileJSON(".velmo/readonly-pass.json"), json::parse(R"({"enabled":{"copilot":false,"grok":true}})"));
  quiet({"set", "readonly-pass", "grok", "off"});
  EXPECT_EQ(fileJSON(".velmo/readonly-pass.json"), json::parse(R"({"enabled":{"copilot":false,"grok":false}})"));

  // Saving relayWhen also turns the stored 5 seconds into 30; the expected document pins both
  // values.
  writeFile(tool / ".velmo/relay.json", R"({"awayAfterSeconds":5,"relayWhen":"always"})");
  quiet({"set", "relay", "away"});
  EXPECT_EQ(fileJSON(".velmo/relay.json"), json::parse(R"({"awayAfterSeconds":30,"relayWhen":"away"})"));

  quiet({"apply", "allowStart"});
  EXPECT_EQ(fileJSON(".velmo/start.json"), json::parse(R"({"enabled":true,"folders":[]})"));
  // The list stores the canonical path, so the "/." added on the next line must not show up in the
  // file.
  const std::string folder = fs::canonical(tool.home()).string();
  quiet({"start-folder", "add", tool.home().string() + "/."});
  quiet({"set", "start", "off"});
  // Switching start off keeps the folder list. The outer parentheses stop the preprocessor from
  // taking the commas between the braces as macro arguments.
  EXPECT_EQ(fileJSON(".velmo/start.json"), (json{{"enabled", false}, {"folders", {folder}}}));
  const auto gone = run({"start-folder", "add", (tool / "gone").string()});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.out, "This folder no longer exists.\n");
  quiet({"start-folder", "remove", folder});
  EXPECT_EQ(fileJSON(".velmo/start.json"), json::parse(R"({"enabled":false,"folders":[]})"));

  quiet({"set", "messages", "claude", "off"});
  EXPECT_EQ(fileJSON(".velmo/messaging.json"), json::parse(R"({"allowed":{"claude":false}})"));
  // Turning gemini on leaves the document without a gemini key, whereas codex below gains one.
  quiet({"set", "messages", "gemini", "on"});
  EXPECT_EQ(fileJSON(".velmo/messaging.json"), json::parse(R"({"allowed":{"claude":false}})"));
  quiet({"set", "messages", "codex", "on"});
  EXPECT_EQ(fileJSON(".velmo/messaging.json"), json::parse(R"({"allowed":{"claude":false,"codex":true}})"));
}

TEST_F(VelmoSetupApply, RefreshShowsUnreadableFilesAndAgentsFoundThroughTheirLinks) {
  // Beside the home, not in it, so the broken file can be reached only through CODEX_HOME.
  const fs::path codexHome = tool.home().parent_path() / "cx";
  writeFile(codexHome / "hooks.json", "{ not json");
  tool.installVelmo();
  ASSERT_EQ(tool.run({"hooks", "gemini", "install"}).status, 0);
  const json snapshot = refresh({{"CODEX_HOME", codexHome.string()}});
  EXPECT_EQ(snapshot["unreadableFiles"],
            (json::array({{{"agent", "codex"}, {"file", (codexHome / "hooks.json").string()}}})));
  EXPECT_EQ(snapshot["codex"], "unreadable");
  EXPECT_EQ(snapshot["gemini"], "connected");
  // The test puts no gemini program on PATH; the hooks installed above are what it has to go by.
  EXPECT_EQ(snapshot["geminiInstalled"], true);
  // Neither Claude Code nor any other agent is installed, and Gemini CLI is never offered.
  EXPECT_EQ(snapshot["firstConnectable"], nullptr);
  EXPECT_EQ(snapshot["claudeInstalled"], false);
  // No relay file was written in this test, so these are the values shown without one.
  EXPECT_EQ(snapshot["relay"], json::parse(R"({"awayAfterSeconds":120,"relayWhen":"always"})"));
  EXPECT_EQ(snapshot["phase"], "needsSetup");
}

}  // namespace
}  // namespace velmo::testing
