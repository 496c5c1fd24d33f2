#include "VelmoMacUI/Setup/SetupDependencies.h"

#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo {
namespace {

using testing::writeText;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

TEST(SetupDependencies, TheLiveValueComesFromTheInstallPrefixAndTheEnvironment) {
  testing::SetupHome home;
  const fs::path prefix = home / "opt/velmo";
  const SetupDependencies live = SetupDependencies::live(prefix, {{"HOME", home.home().string() + "/"}, {"CODEX_HOME", "rel"}});
  EXPECT_EQ(live.paths, SetupPaths(home.home()));
  EXPECT_EQ(live.bundledCLI, prefix / "bin/velmo");
  EXPECT_EQ(live.appURL, prefix);
  EXPECT_EQ(live.pluginSource, std::nullopt);
  EXPECT_THAT(live.applicationDirs, ElementsAre(fs::path("/Applications"), home / "Applications"));
  EXPECT_EQ(live.runner->run("/bin/sh", {"-c", "echo hi; exit 3"}), (CommandResult{3, "hi\n"}));

  fs::create_directories(prefix / "share/velmo-dassik");
  const SetupDependencies withShare = SetupDependencies::live(prefix, {{"HOME", home.home().string()}, {"CODEX_HOME", "/elsewhere/codex"}});
  EXPECT_EQ(withShare.pluginSource, prefix / "share/velmo-dassik/hermes-plugin/velmo-dassik");
  EXPECT_EQ(withShare.paths.codexHome(), fs::path("/elsewhere/codex"));

  // A home that is not an absolute path is the account's.
  const SetupDependencies relative = SetupDependencies::live(prefix, {{"HOME", "somewhere"}});
  EXPECT_TRUE(relative.paths.userHome().is_absolute());
  EXPECT_EQ(relative.paths.userHome(), SetupDependencies::live(prefix, {}).paths.userHome());
}

TEST(SetupDependencies, PreviewsStartNothingAndFindNoApps) {
  testing::SetupHome home;
  const SetupDependencies preview = testing::dependencies(home);
  EXPECT_THAT(preview.applicationDirs, ElementsAre(home / "Applications"));
  EXPECT_EQ(preview.runner->run("/bin/false", {}), (CommandResult{1, ""}));
  EXPECT_EQ(preview.services->status(AppService::hub), ServiceStatus::notRegistered);
  SetupDependencies none = preview;
  none.applicationDirs.clear();
  fs::create_directories(home / "Applications/Cursor.app");
  EXPECT_TRUE(preview.hasApp("Cursor.app"));
  EXPECT_FALSE(none.hasApp("Cursor.app"));
}

TEST(SetupDependencies, TheFirstAgentsArePresentByTheirProgramsAppsAndFolders) {
  using Test = bool (SetupDependencies::*)() const;
  struct Case {
    const char* name;
    Test test;
    std::vector<std::string> folders, files, programs;
    bool present;
  };
  const Case cases[] = {
      {"claude", &SetupDependencies::claudePresent, {".claude"}, {}, {}, true},
      {"claude", &SetupDependencies::claudePresent, {}, {}, {"claude"}, true},
      {"codex", &SetupDependencies::codexPresent, {".codex"}, {}, {}, true},
      {"gemini", &SetupDependencies::geminiPresent, {}, {".gemini/settings.json"}, {}, false},
      {"gemini", &SetupDependencies::geminiPresent, {".gemini/tmp"}, {}, {}, true},
      {"gemini", &SetupDependencies::geminiPresent, {}, {".gemini/installation_id"}, {}, true},
      {"cursor", &SetupDependencies::cursorPresent, {"Applications/Cursor.app"}, {}, {}, true},
      {"cursor", &SetupDependencies::cursorPresent, {".cursor"}, {}, {}, true},
      {"cursor", &SetupDependencies::cursorPresent, {}, {}, {"cursor-agent"}, true},
      {"antigravity", &SetupDependencies::antigravityPresent, {}, {".gemini/bin/agy"}, {}, false},
      {"antigravity", &SetupDependencies::antigravityPresent, {"Applications/Antigravity IDE.app"}, {}, {}, true},
      {"antigravity", &SetupDependencies::antigravityPresent, {".antigravity"}, {}, {}, true},
      {"antigravity", &SetupDependencies::antigravityPresent, {}, {}, {"agy"}, true},
  };
  for (const auto& c : cases) {
    testing::SetupHome home;
    for (const auto& folder : c.folders) fs::create_directories(home / folder);
    for (const auto& file : c.files) writeText(home / file, "x");
    for (const auto& program : c.programs) writeText(home / "bin" / program, "#!/bin/sh\n", fs::perms(0755));
    EXPECT_EQ((testing::dependencies(home).*c.test)(), c.present) << c.name << ::testing::PrintToString(c.folders);
  }

  testing::SetupHome home;
  writeText(home / ".gemini/bin/agy", "#!/bin/sh\n", fs::perms(0755));
  EXPECT_TRUE(testing::dependencies(home).antigravityPresent());
  // Codex's own home is looked at, not ~/.codex.
  fs::create_directories(home / ".codex");
  SetupDependencies elsewhere = testing::dependencies(home);
  elsewhere.paths = SetupPaths(home.home(), home / "codex-home");
  EXPECT_FALSE(elsewhere.codexPresent());
  fs::create_directories(home / "codex-home");
  EXPECT_TRUE(elsewhere.codexPresent());
}

}  // namespace
}  // namespace velmo
