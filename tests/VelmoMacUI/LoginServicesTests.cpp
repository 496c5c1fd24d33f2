/*
 * Checks how the hub and the app are registered to start by themselves, and how an older install
 * is told from the current one. The hub is a systemd user unit copied into the user's
 * configuration with its ExecStart pointed at this prefix, and the app is a desktop autostart
 * entry. Both kinds of file go through the same check of the folder's owner before they are
 * written or believed. The old install is recognised by its unit files together with the path
 * systemctl reports for them, which must not catch the hub's own copy of the same name. systemctl
 * is a fake that records its calls.
 */
#include "Platform/LoginServices/SystemLoginServices.h"
#include "VelmoMacUI/Setup/LegacyInstall.h"
#include "VelmoMacUI/Setup/SetupPhase.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "tests/Support/StrangersListener.h"
#include "tests/VelmoMacUI/FakeRunner.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace velmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Status = ServiceStatus;

// The questions are asked in a fixed order: an older install wins even when both services are
// enabled, then approval needed by either service, then setup if either one is not enabled. Only
// what passes all three is ready.
TEST(SetupPhase, LegacyThenApprovalThenAnythingNotEnabled) {
  struct Case {
    Status hub, app;
    bool legacy;
    SetupPhase phase;
  };
  const Case cases[] = {
      {Status::enabled, Status::enabled, false, SetupPhase::ready},
      {Status::enabled, Status::enabled, true, SetupPhase::legacyInstall},
      {Status::enabled, Status::notRegistered, false, SetupPhase::needsSetup},
      {Status::requiresApproval, Status::notRegistered, false, SetupPhase::requiresApproval},
      {Status::enabled, Status::requiresApproval, false, SetupPhase::requiresApproval},
      {Status::notFound, Status::enabled, false, SetupPhase::needsSetup},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetupPhases::from(c.hub, c.app, c.legacy), c.phase) << rawValue(c.hub) << " " << rawValue(c.app);
  }
}

class SystemLoginServicesTest : public ::testing::Test {
 protected:
  // Built from the current `prefix` and `config` on each call, so a test can change the prefix
  // halfway. The folder check is passed in, and here it is the real one.
  SystemLoginServices services() const {
    return SystemLoginServices(prefix, config, runner, PrivateFile::untrustedFolder, "/fake/systemctl");
  }

  SetupHome home;
  // A folder of its own, apart from the home, because the program is installed outside the user's
  // files. `prefix` is read from it and must stay declared after it.
  TemporaryHome prefixFolder;
  fs::path prefix = prefixFolder.path();
  // Not ~/.config, as XDG_CONFIG_HOME may say.
  fs::path config = home / "elsewhere/config";
  // The one reply to every command. The runner reads it when called, so assigning `answer` changes
  // what the next command gets.
  CommandResult answer{0, "enabled\n"};
  FakeRunner runner{[this](const std::vector<std::string>&) { return answer; }};
};

TEST_F(SystemLoginServicesTest, TheHubIsTheUnitOfThePrefix) {
  EXPECT_EQ(services().status(AppService::hub), Status::notFound);
  writeText(prefix / "lib/systemd/user/io.velmodassik.hub.service", "[Service]\n");
  // A unit without the program it runs: a build tree's, say.
  EXPECT_EQ(services().status(AppService::hub), Status::notFound);
  // Both files are needed before systemctl is asked at all. That is why the two statuses above
  // leave no calls, and the list at the end starts with the third.
  EXPECT_THAT(runner.calls(), IsEmpty());
  writeText(prefix / "bin/velmod", "#!/bin/sh\n", fs::perms(0755));
  EXPECT_EQ(services().status(AppService::hub), Status::enabled);
  EXPECT_FALSE(fs::exists(config)) << "a status is only read";
  answer = {1, "disabled\n"};
  EXPECT_EQ(services().status(AppService::hub), Status::notRegistered);
  // "linked" comes with exit status 0 and still does not count as registered, so the printed word
  // matters and not just the status.
  answer = {0, "linked\n"};
  EXPECT_EQ(services().status(AppService::hub), Status::notRegistered);

  answer = {0, ""};
  services().registerService(AppService::hub);
  services().unregisterService(AppService::hub);
  // A systemctl that fails must not pass for a registration. The exception carries the status, the
  // command without the fake's folder, and the output, so that the user can be told what went
  // wrong.
  answer = {1, "Failed to connect to bus\n"};
  try {
    services().registerService(AppService::hub);
    ADD_FAILURE() << "no error";
  } catch (const CommandFailure& failure) {
    EXPECT_EQ(failure.status, 1);
    EXPECT_EQ(failure.commandLine, "systemctl --user enable --now io.velmodassik.hub.service");
    EXPECT_EQ(failure.output, "Failed to connect to bus\n");
  }
  EXPECT_THAT(runner.calls(),
              ElementsAre("/fake/systemctl --user is-enabled io.velmodassik.hub.service",
                          "/fake/systemctl --user is-enabled io.velmodassik.hub.service",
                          "/fake/systemctl --user is-enabled io.velmodassik.hub.service",
                          "/fake/systemctl --user enable --now io.velmodassik.hub.service",
                          "/fake/systemctl --user disable --now io.velmodassik.hub.service",
                          "/fake/systemctl --user enable --now io.velmodassik.hub.service"));
}

// The unit as installed names the velmod of the prefix it was installed into, which for an
// archive made elsewhere is another's: the user's copy names this prefix's.
TEST_F(SystemLoginServicesTest, TheHubsUnitIsTheUsersCopyNamingThisPrefixsVelmod) {
  // The installed unit names a program under /S, with its percent sign doubled as systemd wants
  // it. The whole ExecStart value has to be replaced, not just searched for a known path.
  writeText(prefix / "lib/systemd/user/io.velmodassik.hub.service",
            "[Unit]\nDescription=Velmo Dassik hub\n\n[Service]\nExecStart=\"/S/Velmo%%Dassik.app/bin/velmod\"\n"
            "Restart=on-failure\n");
  services().registerService(AppService::hub);
  const fs::path unit = config / "systemd/user/io.velmodassik.hub.service";
  EXPECT_EQ(services().userHubUnit(), unit);
  // Marked as ours, so that it never passes for an older install's unit of the same name.
  const std::string pointed =
      "# Velmo Dassik's copy of its hub's unit, written by setup\n"
      "[Unit]\nDescription=Velmo Dassik hub\n\n[Service]\nExecStart=\"" +
      (prefix / "bin/velmod").string() + "\"\nRestart=on-failure\n";
  EXPECT_EQ(readText(unit), pointed);
  EXPECT_TRUE(SystemLoginServices::isOwnHubUnit(readText(unit)));
  // The unit in the prefix is not marked: registration writes to the user's copy and leaves the
  // installed one as it is.
  EXPECT_FALSE(SystemLoginServices::isOwnHubUnit(readText(prefix / "lib/systemd/user/io.velmodassik.hub.service")));

  struct Case {
    std::string program;
    std::optional<std::string> execStart;  // none: refused
  };
  // The path goes into double quotes. A "%" is doubled because systemd expands it, and a space or
  // "$" stays. Quotes, a backslash, a line break and bytes that are not UTF-8 are refused: the
  // line break, for one, would put an ExecStartPre line of its own into the unit.
  const Case cases[] = {
      {"/opt/A b/VelmoDassik.app/bin/velmod", "ExecStart=\"/opt/A b/VelmoDassik.app/bin/velmod\""},
      {"/opt/100%/bin/velmod", "ExecStart=\"/opt/100%%/bin/velmod\""},
      {"/opt/$HOME/bin/velmod", "ExecStart=\"/opt/$HOME/bin/velmod\""},
      {"/opt/\"q/bin/velmod", std::nullopt},
      {"/opt/it's/bin/velmod", std::nullopt},
      {"/opt/a\\b/bin/velmod", std::nullopt},
      {"/opt/a\nExecStartPre=/bin/evil/bin/velmod", std::nullopt},
      {"/opt/\xff/bin/velmod", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.execStart) {
      EXPECT_EQ(SystemLoginServices::hubUnitText("[Service]\nExecStart=x\n", c.program),
                "[Service]\n" + *c.execStart + "\n")
          << c.program;
    } else {
      EXPECT_THROW(SystemLoginServices::hubUnitText("ExecStart=x", c.program), UnsupportedProgramPath) << c.program;
    }
  }

  // Pointing: only when it names another, and never made where there is none.
  const auto point = [](const fs::path& file, const fs::path& program) {
    return SystemLoginServices::pointHubUnitAt(file, program, PrivateFile::untrustedFolder);
  };
  // Registration has already pointed the copy at this program, so there is nothing to write and
  // the answer is false.
  EXPECT_FALSE(point(unit, prefix / "bin/velmod"));
  EXPECT_TRUE(point(unit, "/T/VelmoDassik.app/bin/velmod"));
  EXPECT_THAT(readText(unit), ::testing::HasSubstr("\nExecStart=\"/T/VelmoDassik.app/bin/velmod\"\nRestart"));
  // The mark must survive the rewriting, or the copy would be taken for an older install's unit
  // from then on.
  EXPECT_TRUE(SystemLoginServices::isOwnHubUnit(readText(unit)));
  EXPECT_FALSE(point(home.home() / "none.service", "/T/bin/velmod"));
  EXPECT_FALSE(fs::exists(home.home() / "none.service"));
}

TEST_F(SystemLoginServicesTest, TheAppIsAnAutostartEntry) {
  // Without the program the app is not found. With it, the autostart entry decides between not
  // registered and enabled.
  EXPECT_EQ(services().status(AppService::app), Status::notFound);
  writeText(prefix / "bin/velmo-dassik", "#!/bin/sh\n", fs::perms(0755));
  EXPECT_EQ(services().status(AppService::app), Status::notRegistered);
  services().registerService(AppService::app);
  EXPECT_EQ(services().status(AppService::app), Status::enabled);
  EXPECT_THAT(readText(config / "autostart/io.velmodassik.mac.desktop"),
              ::testing::HasSubstr("\nExec=\"" + (prefix / "bin/velmo-dassik").string() + "\"\n"));
  services().unregisterService(AppService::app);
  // Unregistering again, when the entry is gone, must not fail.
  services().unregisterService(AppService::app);
  EXPECT_EQ(services().status(AppService::app), Status::notRegistered);
  // The app's registration is only a file, so systemctl has no part in it.
  EXPECT_THAT(runner.calls(), IsEmpty());
}

// The desktop reads the path from Exec only without "%", control characters and bytes that are
// not UTF-8: such a prefix gets no entry, and says why.
TEST_F(SystemLoginServicesTest, AnAppPathTheEntryCannotNameIsRefused) {
  // Each name becomes a folder of the prefix, so the program really exists at that path and only
  // its name stands in the way.
  for (const char* name : {"100%", "line\nbreak", "tab\there", "\xff"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(name)));
    prefix = prefixFolder.path() / name;
    writeText(prefix / "bin/velmo-dassik", "#!/bin/sh\n", fs::perms(0755));
    try {
      services().registerService(AppService::app);
      ADD_FAILURE() << "no error";
    } catch (const UnsupportedProgramPath& error) {
      EXPECT_EQ(error.program(), prefix / "bin/velmo-dassik");
      EXPECT_THAT(error.what(), ::testing::HasSubstr((prefix / "bin/velmo-dassik").string()));
    }
    // The path is refused before anything is created, so not even the autostart folder appears.
    // The status stays "not registered" and not "not found", as the program is there.
    EXPECT_FALSE(fs::exists(config / "autostart"));
    EXPECT_EQ(services().status(AppService::app), Status::notRegistered);
  }
}

// Another user who controls the unit folder or the autostart folder, or the way to them, could
// put a program of theirs there for systemd or the desktop to run: nothing of ours is written
// there, the reason is given, and a service whose file lies there does not read as registered.
TEST_F(SystemLoginServicesTest, NothingIsWrittenIntoAFolderAnotherUserControls) {
  // The cases give folders and links to another user, which only root can do.
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
  writeText(prefix / "bin/velmo-dassik", "#!/bin/sh\n", fs::perms(0755));
  writeText(prefix / "bin/velmod", "#!/bin/sh\n", fs::perms(0755));
  writeText(prefix / "lib/systemd/user/io.velmodassik.hub.service", "[Service]\nExecStart=x\n");
  const fs::path theirs = home / "theirs";
  // Makes a folder of theirs that lies inside our home. A failed ASSERT in here leaves only the
  // lambda, so the test goes on.
  const auto strangers = [&] {
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), strangerID, strangerID), 0);
  };
  const fs::path autostart = config / "autostart", units = config / "systemd/user";
  struct Case {
    const char* name;
    AppService service;
    fs::path folder;
    std::function<void()> make;
    std::string why;
  };
  // Each row prepares one way for another user to have a hand in the folder: owning it, being
  // linked to, owning the link, or being able to write above it. `folder` is the path the refusal
  // must name, which for a link is the link and not its target.
  const Case cases[] = {
      {"an autostart folder of theirs", AppService::app, autostart,
       [&] {
         fs::create_directories(autostart);
         ASSERT_EQ(::chown(autostart.c_str(), strangerID, strangerID), 0);
       },
       "it belongs to another user"},
      {"an autostart folder that links to theirs", AppService::app, autostart,
       [&] {
         strangers();
         fs::create_directories(config);
         fs::create_directory_symlink(theirs, autostart);
       },
       "it belongs to another user"},
      {"a unit folder of theirs", AppService::hub, units,
       [&] {
         fs::create_directories(units);
         ASSERT_EQ(::chown(units.c_str(), strangerID, strangerID), 0);
       },
       "it belongs to another user"},
      {"a unit folder that is their link to ours", AppService::hub, units,
       [&] {
         fs::create_directories(home / "ours");
         fs::create_directories(units.parent_path());
         fs::create_directory_symlink(home / "ours", units);
         // lchown changes the owner of the link itself. chown would follow it and give away our
         // own folder, which is a different case.
         ASSERT_EQ(::lchown(units.c_str(), strangerID, strangerID), 0);
       },
       "the link " + units.string() + " on the way belongs to another user"},
      {"a configuration folder anyone may change", AppService::hub, units,
       [&] {
         fs::create_directories(config);
         // The folder is ours but anyone may write in it, so anyone could rename the systemd
         // folder below and put another in its place.
         fs::permissions(config, fs::perms(0777));
       },
       "the folder " + config.string() + " above it is writable by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the last case left. Removing a link does not remove its target, so the two
    // target folders are deleted by themselves.
    fs::remove_all(config);
    fs::remove_all(theirs);
    fs::remove_all(home / "ours");
    c.make();
    // The runner keeps its calls over all cases, so the count is compared from here and not with
    // zero.
    const auto before = runner.calls().size();
    try {
      services().registerService(c.service);
      ADD_FAILURE() << "written";
    } catch (const UntrustedFolder& refused) {
      EXPECT_EQ(refused.folder(), c.folder);
      EXPECT_EQ(refused.why(), c.why);
    }
    EXPECT_EQ(runner.calls().size(), before) << "nothing enabled";
    // The path is resolved first, so for a link the real folder is counted: nothing may have been
    // written through the link.
    EXPECT_EQ(entries(fs::canonical(c.folder)), 0u);

    // What they put there is not ours.
    const fs::path file = c.service == AppService::app ? services().autostartEntry() : services().userHubUnit();
    // For the app this is the very text we would write ourselves, and for the hub the fake
    // systemctl answers "enabled". Everything but the folder speaks for a registration, so the
    // folder alone must turn it down.
    const std::string text = c.service == AppService::app ? services().autostartText() : "[Service]\nExecStart=x\n";
    { std::ofstream(fs::canonical(c.folder) / file.filename()) << text; }
    EXPECT_EQ(services().status(c.service), Status::notRegistered);
    if (c.service == AppService::hub) {
      // Rewriting an existing unit goes through the same check and throws. The next line shows
      // that the text was not changed before that.
      EXPECT_THROW(SystemLoginServices::pointHubUnitAt(file, "/T/bin/velmod", PrivateFile::untrustedFolder),
                   UntrustedFolder);
      EXPECT_EQ(readText(file), text);
    }
  }
}

class LegacyInstallTest : public ::testing::Test {
 protected:
  LegacyInstall legacy() const { return LegacyInstall(SetupPaths(home.home()), runner, "/fake/systemctl"); }
  fs::path unitFile(const char* label) const { return home / (".config/systemd/user/" + std::string(label) + ".service"); }

  SetupHome home;
  std::map<std::string, CommandResult> answers;
  // Replies by the last argument, which is the unit's name, so the two units can answer
  // differently. A unit without an entry gets a default result.
  FakeRunner runner{[this](const std::vector<std::string>& arguments) {
    const auto found = answers.find(arguments.back());
    return found == answers.end() ? CommandResult{} : found->second;
  }};
};

TEST_F(LegacyInstallTest, LoadedOnlyFromItsOldUnitFile) {
  EXPECT_THAT(legacy().loadedLabels(), IsEmpty());
  // With no unit file there is nothing to ask systemctl about.
  EXPECT_THAT(runner.calls(), IsEmpty());

  writeText(unitFile("io.velmodassik.hub"), "[Service]\n");
  writeText(unitFile("io.velmodassik.bridge"), "[Service]\n");
  // Neither counts: the hub was loaded from another path than the user's file, and the bridge's
  // state could not be read. An old unit is reported only when systemd confirms that path.
  answers["io.velmodassik.hub.service"] = {0, "FragmentPath=/opt/velmo/lib/systemd/user/io.velmodassik.hub.service\n"};
  answers["io.velmodassik.bridge.service"] = {1, "Failed to connect to bus\n"};
  EXPECT_FALSE(legacy().isRunning());

  // Now the path is the user's own file. The line before it shows that FragmentPath is looked for
  // among the lines and need not come first.
  answers["io.velmodassik.bridge.service"] = {0, "Id=x\nFragmentPath=" + unitFile("io.velmodassik.bridge").string() + "\n"};
  EXPECT_THAT(legacy().loadedLabels(), ElementsAre("io.velmodassik.bridge"));

  // The current hub's unit is linked there by `enable`: not an old one.
  fs::remove(unitFile("io.velmodassik.bridge"));
  // The link's target does not exist here, so the unit is ruled out for being a link and not for
  // what it contains. The answers still name this path.
  fs::create_symlink("/opt/velmo/lib/systemd/user/io.velmodassik.bridge.service", unitFile("io.velmodassik.bridge"));
  EXPECT_THAT(legacy().loadedLabels(), IsEmpty());
  EXPECT_EQ(runner.calls().front(), "/fake/systemctl --user show --property=FragmentPath io.velmodassik.hub.service");
}

// Registering the hub writes the user's copy of its unit where the older install kept its own,
// under the same name: that copy is the current hub's, never the older install.
TEST_F(LegacyInstallTest, TheCurrentHubsOwnUnitIsNoOldOne) {
  TemporaryHome prefix;
  writeText(prefix / "lib/systemd/user/io.velmodassik.hub.service", "[Service]\nExecStart=x\n");
  // Registration gets a runner of its own, so its enable command does not appear among the calls
  // checked below.
  const FakeRunner systemd;
  SystemLoginServices(prefix.path(), home / ".config", systemd, PrivateFile::untrustedFolder, "/fake/systemctl")
      .registerService(AppService::hub);
  // systemd reports exactly the path an old hub would have, so the path cannot tell the two apart.
  // Only the mark in the file's text does.
  answers["io.velmodassik.hub.service"] = {0, "FragmentPath=" + unitFile("io.velmodassik.hub").string() + "\n"};
  EXPECT_THAT(legacy().loadedLabels(), IsEmpty());

  // Beside an older bridge: only that one is removed, and the hub keeps running.
  writeText(unitFile("io.velmodassik.bridge"), "[Service]\n");
  answers["io.velmodassik.bridge.service"] = {0, "FragmentPath=" + unitFile("io.velmodassik.bridge").string() + "\n"};
  EXPECT_THAT(legacy().loadedLabels(), ElementsAre("io.velmodassik.bridge"));
  // Removal must make the same distinction as the listing: stopping or deleting the hub by its
  // name would take down the one just registered.
  legacy().remove();
  EXPECT_TRUE(SystemLoginServices::isOwnHubUnit(readText(unitFile("io.velmodassik.hub"))));
  EXPECT_FALSE(fs::exists(unitFile("io.velmodassik.bridge")));
  const auto calls = runner.calls();
  EXPECT_EQ(calls.back(), "/fake/systemctl --user stop io.velmodassik.bridge.service");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "/fake/systemctl --user stop io.velmodassik.hub.service"), 0);
}

TEST_F(LegacyInstallTest, RemoveDeletesTheOldFilesAndStopsBothUnits) {
  writeText(unitFile("io.velmodassik.hub"), "[Service]\n");
  // The bridge has no unit file and stopping it fails, yet both units are stopped and nothing is
  // thrown. A unit that is not loaded is the normal case for a partly removed install.
  answers["io.velmodassik.bridge.service"] = {5, "not loaded\n"};
  legacy().remove();
  EXPECT_FALSE(fs::exists(unitFile("io.velmodassik.hub")));
  EXPECT_THAT(runner.calls(), ElementsAre("/fake/systemctl --user stop io.velmodassik.hub.service",
                                          "/fake/systemctl --user stop io.velmodassik.bridge.service"));
}

}  // namespace
}  // namespace velmo::testing
