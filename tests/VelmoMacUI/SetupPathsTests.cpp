/*
 * Checks how a user's home and an environment map become the folders and files that setup works
 * with. Paths are built either straight from a home and an optional Codex home, or by live(),
 * which takes the overrides out of the map. The derived paths are then compared with literal text,
 * so a moved folder or a stray slash shows as a mismatch. The last tests cover equality between
 * homes and the short form shown to the user.
 */
#include "VelmoMacUI/AgentHooks/SetupPaths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmo {
namespace {

TEST(SetupPaths, CodexHomeIsTakenOnlyWhenAbsolute) {
  EXPECT_EQ(SetupPaths::codexHome({{"CODEX_HOME", "/opt/codex"}}), std::filesystem::path("/opt/codex"));
  // A tilde is not expanded here: "~/codex" has no leading slash and so counts as relative.
  for (const char* ignored : {"relative/dir", "", "~/codex"}) {
    EXPECT_EQ(SetupPaths::codexHome({{"CODEX_HOME", ignored}}), std::nullopt) << ignored;
  }
  EXPECT_EQ(SetupPaths::codexHome({}), std::nullopt);

  EXPECT_EQ(SetupPaths("/Users/ann").codexHooks(), "/Users/ann/.codex/hooks.json");
  // An override replaces the whole .codex folder, and its trailing slash leaves no trace in the
  // result.
  EXPECT_EQ(SetupPaths("/Users/ann", SetupPaths::codexHome({{"CODEX_HOME", "/opt/codex/"}})).codexHooks(),
            "/opt/codex/hooks.json");
}

// systemd reads the user's units and the desktop its autostart entries under XDG_CONFIG_HOME when
// it is absolute; a relative or empty one is ignored, as XDG has it.
TEST(SetupPaths, TheUnitFolderIsUnderAnAbsoluteConfigHome) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"/elsewhere/config", "/elsewhere/config/systemd/user"}, {"/elsewhere/config/", "/elsewhere/config/systemd/user"},
      {"relative/config", "/Users/ann/.config/systemd/user"},  {"", "/Users/ann/.config/systemd/user"},
      {std::nullopt, "/Users/ann/.config/systemd/user"},
  };
  for (const auto& [variable, units] : cases) {
    // CODEX_HOME is set in each case to show that neither variable disturbs the other.
    EnvironmentMap environment{{"CODEX_HOME", "/opt/codex"}};
    if (variable) environment["XDG_CONFIG_HOME"] = *variable;
    const SetupPaths paths = SetupPaths::live("/Users/ann", environment);
    EXPECT_EQ(paths.launchAgents(), units) << variable.value_or("(unset)");
    // Two parents up from /elsewhere/config/systemd/user is /elsewhere/config.
    EXPECT_EQ(paths.configHome(), std::filesystem::path(units).parent_path().parent_path());
    EXPECT_EQ(paths.codexHome(), "/opt/codex");
    // The agents' own files stay where the agents look for them.
    EXPECT_EQ(paths.kiloPlugin(), "/Users/ann/.config/kilo/plugin/velmo-dassik.js");
  }
}

TEST(SetupPaths, FoldersAreStandardizedSoEqualFoldersCompareEqual) {
  const SetupPaths odd("/Users/ann/./x/..");
  EXPECT_EQ(odd.userHome(), "/Users/ann");
  EXPECT_EQ(odd, SetupPaths("/Users/ann/"));
  EXPECT_EQ(odd.codexHome(), "/Users/ann/.codex");
  // Equality covers the Codex home too, not just the user's home.
  EXPECT_NE(odd, SetupPaths("/Users/ann", std::filesystem::path("/opt/codex")));
  EXPECT_EQ(odd.cliLink(), "/Users/ann/.velmo/bin/velmo");
  EXPECT_EQ(odd.backupDir().string(), "/Users/ann/.velmo/backup");
  EXPECT_EQ(odd.kiloPlugin(), "/Users/ann/.config/kilo/plugin/velmo-dassik.js");
  EXPECT_EQ(odd.devinDirs().back(), "/Users/ann/.windsurf");
  EXPECT_EQ(odd.antigravityDirs().front(), "/Users/ann/.gemini/antigravity");
}

// "/Users/anna/x" begins with the same characters as the home but lies outside it, so a plain
// prefix match would fail here.
TEST(SetupPaths, TildeReplacesTheHomeOnWholeComponents) {
  const SetupPaths paths("/Users/ann");
  const std::pair<const char*, const char*> cases[] = {
      {"/Users/ann", "~"},
      {"/Users/ann/", "~"},
      {"/Users/ann/.velmo/backup", "~/.velmo/backup"},
      {"/Users/ann/x/../notes.json", "~/notes.json"},
      {"/Users/anna/x", "/Users/anna/x"},
      {"/etc/hosts", "/etc/hosts"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(paths.tilde(path), shown) << path;
}

}  // namespace
}  // namespace velmo
