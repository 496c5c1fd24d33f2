// The settings window's shared state and actions: the selected section, where a file is shown
// in the file manager, the product's pages, and actions handed to the setup model.

#include "VelmoMacUI/Settings/SettingsActions.h"
#include "VelmoMacUI/Settings/SettingsNavigation.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using Target = SettingsActions::FinderTarget;

TEST(SettingsNavigation, OnlyAChangeOfSectionIsTold) {
  SettingsNavigation navigation;
  EXPECT_EQ(navigation.section(), SettingsSection::general);
  int told = 0;
  const auto id = navigation.observe([&] { ++told; });
  navigation.setSection(SettingsSection::general);
  EXPECT_EQ(told, 0) << "an equal write is silent";
  navigation.setSection(SettingsSection::devices);
  navigation.setSection(SettingsSection::devices);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(navigation.section(), SettingsSection::devices);
  navigation.stopObserving(id);
  navigation.setSection(SettingsSection::about);
  EXPECT_EQ(told, 1);
}

TEST(SettingsActions, FinderTargetSelectsWhatExistsElseOpensTheNearestFolder) {
  SetupHome folder;
  const fs::path base = fs::canonical(folder.home());
  writeText(base / "logs/hub.log", "x");
  struct Case {
    fs::path url;
    Target target;
  };
  const Case cases[] = {
      {base / "logs/hub.log", Target::select(base / "logs/hub.log")},
      {base / "logs", Target::select(base / "logs")},
      // Given with a closing "/" and a detour, it is still the folder.
      {base / "logs/../logs/", Target::select(base / "logs")},
      // A missing log file opens the folder that would hold it, however deep.
      {base / "logs/bridge.log", Target::open(base / "logs")},
      {base / "gone/deeper/bridge.log", Target::open(base)},
      {"/velmo-absent-7f3a/logs/hub.log", Target::open("/")},
  };
  for (const auto& c : cases) EXPECT_EQ(SettingsActions::finderTarget(c.url), c.target) << c.url;
}

TEST(SettingsActions, FinderTargetAsksOnlyTheGivenChecks) {
  // A file standing where a folder is looked for is passed over on the way up.
  const SettingsActions::FileChecks files{[](const fs::path& p) { return p == "/a/file"; },
                                          [](const fs::path& p) { return p == "/a"; }};
  EXPECT_EQ(SettingsActions::finderTarget("/a/file", files), Target::select("/a/file"));
  EXPECT_EQ(SettingsActions::finderTarget("/a/file/x/y", files), Target::open("/a"));
  EXPECT_EQ(SettingsActions::finderTarget("/b/c", files), Target::open("/"));
}

TEST(SettingsActions, SiteURLPutsTheFrenchFolderOnlyForExactlyFrench) {
  const std::string root = VELMO_SITE_URL;
  ASSERT_EQ(root.rfind("https://", 0), 0u);
  struct Case {
    const char* language;
    std::string url;
  };
  const Case cases[] = {
      {"fr", root + "/fr/support.html"},
      {"fr-CA", root + "/support.html"},
      {"fr_FR", root + "/support.html"},
      {"FR", root + "/support.html"},
      {"en", root + "/support.html"},
      {"", root + "/support.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(SettingsActions::siteURL("support.html", c.language), c.url) << c.language;
}

TEST(SettingsActions, PressAsksTheSetupModelForConfirmation) {
  SetupHome home;
  SetupModel setup(dependencies(home), SetupModel::Executors::inlined());
  const SetupAction action = SetupAction::of(SetupAction::Kind::connectCodex);
  SettingsActions::press(action, setup);
  EXPECT_EQ(setup.confirming(), action) << "shown for confirmation, not run";
}

}  // namespace
}  // namespace velmo::testing
