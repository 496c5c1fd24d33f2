/*
 * Checks how the setup code's surroundings are put together, once for real use and once for tests.
 * The live value is built from an install prefix and a map of environment variables, which settle
 * the user's paths, the bundled command, the plugin source and the folders searched for apps. The
 * test value is confined to a scratch home.
 */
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
  // The trailing slash on HOME is dropped and a relative CODEX_HOME is ignored, so the paths equal
  // those made from the home alone.
  const SetupDependencies live = SetupDependencies::live(prefix, {{"HOME", home.home().string() + "/"}, {"CODEX_HOME", "rel"}});
  EXPECT_EQ(live.paths, SetupPaths(home.home()));
  EXPECT_EQ(live.bundledCLI, prefix / "bin/velmo");
  EXPECT_EQ(live.appURL, prefix);
  EXPECT_EQ(live.pluginSource, std::nullopt);
  EXPECT_THAT(live.applicationDirs, ElementsAre(fs::path("/Applications"), home / "Applications"));
  // The live runner starts a real shell, which returns exit code 3 together with the printed text.
  EXPECT_EQ(live.runner->run("/bin/sh", {"-c", "echo hi; exit 3"}), (CommandResult{3, "hi\n"}));

  fs::create_directories(prefix / "share/velmo-dassik");
  const SetupDependencies withShare = SetupDependencies::live(prefix, {{"HOME", home.home().string()}, {"CODEX_HOME", "/elsewhere/codex"}});
  EXPECT_EQ(withShare.pluginSource, prefix / "share/velmo-dassik/hermes-plugin/velmo-dassik");
  EXPECT_EQ(withShare.paths.codexHome(), fs::path("/elsewhere/codex"));

  // A home that is not an absolute path is the account's.
  const SetupDependencies relative = SetupDependencies::live(prefix, {{"HOME", "somewhere"}});
  // The account's real home differs between machines, so it is compared with the result for an
  // empty environment.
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
  // The folder is made after both values exist, so hasApp has to look at the disk when called.
  fs::create_directories(home / "Applications/Cursor.app");
  EXPECT_TRUE(preview.hasApp("Cursor.app"));
  EXPECT_FALSE(none.hasApp("Cursor.app"));
}

}  // namespace
}  // namespace velmo
