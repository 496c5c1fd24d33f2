// The settings window's shared state and actions: the selected section, where a file is shown
// in the file manager, the product's pages, and actions handed to the setup model.

#include "Platform/Desktop/Workspace.h"
#include "VelmoMacUI/Settings/SettingsActions.h"
#include "VelmoMacUI/Settings/SettingsNavigation.h"
#include "tests/Support/Eventually.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

#include <chrono>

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

TEST(SettingsActions, ShowInFinderSelectsThroughTheFileManagerAndOpensFolders) {
  // No session bus answers, so selecting falls back to the folder; an xdg-open of our own
  // writes down what it was given.
  const ScopedEnvironment noBus({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/velmo-absent-7f3a/bus"}});
  SetupHome scratch;
  const fs::path log = scratch / "opened";
  writeText(scratch / "bin/xdg-open",
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + ".tmp'\n/bin/mv '" + log.string() + ".tmp' '" +
                log.string() + "'\n",
            fs::perms::owner_all);
  const Workspace workspace(Workspace::Environment{{"PATH", (scratch / "bin").string()}});
  const auto opened = [&log] {
    eventually([&log] { return fs::exists(log); }, std::chrono::seconds(10));
    const std::string given = readText(log);
    fs::remove(log);
    return given;
  };
  struct Case {
    Target target;
    std::string given;
  };
  const Case cases[] = {
      {Target::select("/srv/a b/hub.log"), "/srv/a b\n"},
      {Target::open("/srv/a b"), "file:///srv/a%20b\n"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(SettingsActions::showInFinder(c.target, workspace)) << c.target.url;
    EXPECT_EQ(opened(), c.given) << c.target.url;
  }
  EXPECT_FALSE(SettingsActions::showInFinder(Target::open("/srv"), Workspace(Workspace::Environment{{"PATH", "/velmo-absent-7f3a"}})))
      << "no opener is a failure, not a success";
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
  const SetupAction action = SetupAction::with(SetupAction::Kind::connectAgent, "codex");
  SettingsActions::press(action, setup);
  EXPECT_EQ(setup.confirming(), action) << "shown for confirmation, not run";
}

}  // namespace
}  // namespace velmo::testing
