#include "VelmoMacUI/AgentHooks/SetupPaths.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(SetupPaths, CodexHomeIsTakenOnlyWhenAbsolute) {
  EXPECT_EQ(SetupPaths::codexHome({{"CODEX_HOME", "/opt/codex"}}), std::filesystem::path("/opt/codex"));
  for (const char* ignored : {"relative/dir", "", "~/codex"}) {
    EXPECT_EQ(SetupPaths::codexHome({{"CODEX_HOME", ignored}}), std::nullopt) << ignored;
  }
  EXPECT_EQ(SetupPaths::codexHome({}), std::nullopt);

  EXPECT_EQ(SetupPaths("/Users/ann").codexHooks(), "/Users/ann/.codex/hooks.json");
  EXPECT_EQ(SetupPaths("/Users/ann", SetupPaths::codexHome({{"CODEX_HOME", "/opt/codex/"}})).codexHooks(),
            "/opt/codex/hooks.json");
}

TEST(SetupPaths, FoldersAreStandardizedSoEqualFoldersCompareEqual) {
  const SetupPaths odd("/Users/ann/./x/..");
  EXPECT_EQ(odd.userHome(), "/Users/ann");
  EXPECT_EQ(odd, SetupPaths("/Users/ann/"));
  EXPECT_EQ(odd.codexHome(), "/Users/ann/.codex");
  EXPECT_NE(odd, SetupPaths("/Users/ann", std::filesystem::path("/opt/codex")));
  EXPECT_EQ(odd.cliLink(), "/Users/ann/.velmo/bin/velmo");
  EXPECT_EQ(odd.backupDir().string(), "/Users/ann/.velmo/backup");
  EXPECT_EQ(odd.kiloPlugin(), "/Users/ann/.config/kilo/plugin/velmo-dassik.js");
  EXPECT_EQ(odd.devinDirs().back(), "/Users/ann/.windsurf");
  EXPECT_EQ(odd.antigravityDirs().front(), "/Users/ann/.gemini/antigravity");
}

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
