// velmo-setup's detection and presence over fixture homes, and a hook agent's own file put in
// and taken out through its installer.

#include "tests/e2e/SetupTool.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The run's environment: programs only from the home's own "bin".
std::map<std::string, std::string> onlyHomeBin(const SetupTool& tool) { return {{"PATH", (tool / "bin").string()}}; }

// Limits PATH to the fixture home, so that agents installed on the machine running the tests do
// not matter. The output is attached to the status check because the parse itself does not throw
// on bad JSON.
json detect(const SetupTool& tool) {
  const auto run = tool.run({"detect"}, onlyHomeBin(tool));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  return json::parse(run.out, nullptr, false);
}

TEST(VelmoSetupDetect, EachFixtureHomeReadsAsItsFilesSay) {
  // The Hermes cases differ in what follows this head. The same transport line under another
  // top-level key, or behind a comment sign, does not count as connected, so the place in the file
  // matters and not just the words.
  const std::string hermesHead = "security:\n  approval:\n";
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
    std::string field;
    json expected;
  };
  // Broken and absent are told apart. "{" does not parse and "[]" parses but is no object, so both
  // read as unreadable; a blank file, or a folder where the file should be, reads as notConnected.
  // Under "others" an agent without a hook of velmo's is left out altogether, as Qwen is with its
  // empty hooks.
  const Case cases[] = {
      {"nothing", {}, {}, "others", json::object()},
      {"kiro connected, grok broken",
       {{".kiro/hooks/velmo-dassik.json", R"({"hooks":[{"action":{"command":"'H/.velmo/bin/velmo' hook kiro"}}]})"},
        {".grok/hooks/velmo-dassik.json", "{"},
        {".qwen/settings.json", R"({"hooks":{}})"}},
       {},
       "others",
       {{"grok", "unreadable"}, {"kiro", "connected"}}},
      {"claude array", {{".claude/settings.json", "[]"}}, {}, "claude", "unreadable"},
      {"claude blank", {{".claude/settings.json", " \n\n"}}, {}, "claude", "notConnected"},
      {"claude folder", {}, {".claude/settings.json"}, "claude", "notConnected"},
      {"claude connected",
       {{".claude/settings.json",
         R"({"hooks":{"PermissionRequest":[{"hooks":[{"command":"'H/.velmo/bin/velmo' hook claude --wait 300"}]}]}})"}},
       {},
       "claude",
       "connected"},
      {"hermes", {{".hermes/config.yaml", hermesHead + "    transport: \"velmo-dassik\" # x\n"}}, {}, "hermes", "connected"},
      {"hermes elsewhere", {{".hermes/config.yaml", "other:\n  approval:\n    transport: velmo-dassik\n"}}, {}, "hermes",
       "notConnected"},
      {"hermes commented", {{".hermes/config.yaml", hermesHead + "    # transport: velmo-dassik\n"}}, {}, "hermes",
       "notConnected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so that no file of an earlier one is found.
    SetupTool tool;
    // The hook commands name a path inside the home, which is known only now, so withHome goes
    // over each text before it is written.
    for (const auto& [file, text] : c.files) writeFile(tool / file, tool.withHome(text));
    for (const auto& folder : c.folders) fs::create_directories(tool / folder);
    const json links = detect(tool);
    EXPECT_EQ(links[c.field], c.expected) << links.dump();
  }
}

TEST(VelmoSetupDetect, CodexIsReadFromItsOwnHome) {
  SetupTool tool;
  writeFile(tool / "codex/hooks.json",
            tool.withHome(R"({"hooks":{"Stop":[{"hooks":[{"command":"'H/.velmo/bin/velmo' hook codex"}]}]}})"));
  auto environment = onlyHomeBin(tool);
  // The same file is on disk for both runs. Without CODEX_HOME it is not looked for in this
  // folder, so the variable alone turns the result to connected.
  EXPECT_EQ(json::parse(tool.run({"detect"}, environment).out)["codex"], "notConnected");
  environment["CODEX_HOME"] = (tool / "codex").string();
  EXPECT_EQ(json::parse(tool.run({"detect"}, environment).out)["codex"], "connected");
}

TEST(VelmoSetupPresent, AgentsAreFoundByTheirProgramsAndFolders) {
  struct Case {
    std::string name;
    std::vector<std::string> folders;
    std::map<std::string, unsigned> files;  // with their modes
    std::string present;                    // the lines printed
  };
  // A program counts when it is executable: amp with 0755 is found and with 0644 is not. Some
  // folders count and others do not: .claude, .cursor and .factory/projects do, while .kiro/hooks,
  // .gemini and .qwen with a settings file do not. The printed order is not the order of the
  // fixture, since files here come from a sorted map and droid still follows hermes.
  const Case cases[] = {
      {"nothing", {}, {}, ""},
      {"kiro's own folders only", {".kiro/hooks", ".kiro/.x"}, {}, ""},
      {"kilo's extension", {".vscode/extensions/KiloCode.Kilo-Code-4.2.0"}, {}, "kilo\n"},
      {"amp not executable", {}, {{".amp/bin/amp", 0644}}, ""},
      {"amp executable", {}, {{".amp/bin/amp", 0755}}, "amp\n"},
      {"programs", {".gemini"}, {{"bin/hermes", 0755}, {"bin/droid", 0755}, {"bin/claude", 0644}}, "hermes\ndroid\n"},
      {"folders", {".claude", ".cursor", ".factory/projects"}, {{".qwen/settings.json", 0600}}, "claude\ncursor\ndroid\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupTool tool;
    fs::create_directories(tool / "bin");
    for (const auto& folder : c.folders) fs::create_directories(tool / folder);
    for (const auto& [file, mode] : c.files) {
      writeFile(tool / file, "#!/bin/sh\n");
      // Set explicitly after writing, because the mode decides the result and must not depend on
      // the umask.
      fs::permissions(tool / file, fs::perms(mode));
    }
    const auto run = tool.run({"present"}, onlyHomeBin(tool));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.present);
  }
}

TEST(VelmoSetupHookAgents, CopilotsOwnFileComesAndGoesWithABackup) {
  SetupTool tool;
  tool.installVelmo();
  ASSERT_EQ(tool.run({"hooks", "copilot", "install"}).out, "changed\n");
  const fs::path file = tool / ".copilot/hooks/velmo-dassik.json";
  // Compared as parsed JSON, so key order and spacing do not matter. The hook waits 120 seconds
  // and the entry allows 180, which leaves it a minute to reply before the timeout.
  EXPECT_EQ(json::parse(contents(file))["hooks"]["preToolUse"],
            json::parse(tool.withHome(R"([{"bash":"'H/.velmo/bin/velmo' hook copilot --event preToolUse --wait 120",)"
                                      R"("matcher":"bash|create|edit","timeoutSec":180,"type":"command"}])")));
  EXPECT_EQ(json::parse(tool.run({"detect"}).out)["others"], json::parse(R"({"copilot":"connected"})"));

  const auto out = tool.run({"hooks", "copilot", "uninstall"}).out;
  // The name carries a stamp of eight and six digits, so it is matched by pattern and not by
  // value.
  EXPECT_THAT(out, ::testing::MatchesRegex("changed, backup ~/.velmo/backup/copilot-hooks\\.[0-9]{8}-[0-9]{6}\\.json\n"));
  EXPECT_FALSE(fs::exists(file));
  // Uninstalling takes away velmo's own file but leaves the folder, which may hold other hooks.
  EXPECT_TRUE(fs::is_directory(file.parent_path()));
  ASSERT_EQ(tool.backups().size(), 1u);
  EXPECT_THAT(tool.backups()[0].filename().string(), ::testing::StartsWith("copilot-hooks."));
  // With the file gone a second uninstall has nothing to change, and says so without naming a
  // backup.
  EXPECT_EQ(tool.run({"hooks", "copilot", "uninstall"}).out, "unchanged\n");
}

}  // namespace
}  // namespace velmo::testing
