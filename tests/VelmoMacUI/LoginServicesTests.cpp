#include "Platform/LoginServices/SystemLoginServices.h"
#include "VelmoMacUI/Setup/LegacyInstall.h"
#include "VelmoMacUI/Setup/SetupPhase.h"

#include "tests/VelmoMacUI/FakeRunner.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Status = ServiceStatus;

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
  SystemLoginServices services() const { return SystemLoginServices(prefix, home.home(), runner, "/fake/systemctl"); }

  SetupHome home;
  TemporaryHome prefixFolder;
  fs::path prefix = prefixFolder.path();
  CommandResult answer{0, "enabled\n"};
  FakeRunner runner{[this](const std::vector<std::string>&) { return answer; }};
};

TEST_F(SystemLoginServicesTest, TheHubIsTheUnitOfThePrefix) {
  EXPECT_EQ(services().status(AppService::hub), Status::notFound);
  EXPECT_THAT(runner.calls(), IsEmpty());
  writeText(prefix / "lib/systemd/user/io.velmodassik.hub.service", "[Service]\n");
  EXPECT_EQ(services().status(AppService::hub), Status::enabled);
  answer = {1, "disabled\n"};
  EXPECT_EQ(services().status(AppService::hub), Status::notRegistered);
  answer = {0, "linked\n"};
  EXPECT_EQ(services().status(AppService::hub), Status::notRegistered);

  answer = {0, ""};
  services().registerService(AppService::hub);
  services().unregisterService(AppService::hub);
  answer = {1, "Failed to connect to bus\n"};
  try {
    services().registerService(AppService::hub);
    ADD_FAILURE() << "no error";
  } catch (const CommandFailure& failure) {
    EXPECT_EQ(failure.status, 1);
    EXPECT_EQ(failure.commandLine, "systemctl --user enable --now io.velmodassik.hub.service");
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
  writeText(prefix / "lib/systemd/user/io.velmodassik.hub.service",
            "[Unit]\nDescription=Velmo Dassik hub\n\n[Service]\nExecStart=\"/S/Velmo%%Dassik.app/bin/velmod\"\n"
            "Restart=on-failure\n");
  services().registerService(AppService::hub);
  const fs::path unit = home.home() / ".config/systemd/user/io.velmodassik.hub.service";
  EXPECT_EQ(services().userHubUnit(), unit);
  const std::string pointed = "[Unit]\nDescription=Velmo Dassik hub\n\n[Service]\nExecStart=\"" +
                              (prefix / "bin/velmod").string() + "\"\nRestart=on-failure\n";
  EXPECT_EQ(readText(unit), pointed);

  struct Case {
    std::string program;
    std::optional<std::string> execStart;  // none: refused
  };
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
  EXPECT_FALSE(SystemLoginServices::pointHubUnitAt(unit, prefix / "bin/velmod"));
  EXPECT_TRUE(SystemLoginServices::pointHubUnitAt(unit, "/T/VelmoDassik.app/bin/velmod"));
  EXPECT_THAT(readText(unit), ::testing::HasSubstr("\nExecStart=\"/T/VelmoDassik.app/bin/velmod\"\nRestart"));
  EXPECT_FALSE(SystemLoginServices::pointHubUnitAt(home.home() / "none.service", "/T/bin/velmod"));
  EXPECT_FALSE(fs::exists(home.home() / "none.service"));
}

TEST_F(SystemLoginServicesTest, TheAppIsAnAutostartEntry) {
  EXPECT_EQ(services().status(AppService::app), Status::notFound);
  writeText(prefix / "bin/velmo-dassik", "#!/bin/sh\n", fs::perms(0755));
  EXPECT_EQ(services().status(AppService::app), Status::notRegistered);
  services().registerService(AppService::app);
  EXPECT_EQ(services().status(AppService::app), Status::enabled);
  EXPECT_THAT(readText(home / ".config/autostart/io.velmodassik.mac.desktop"),
              ::testing::HasSubstr("\nExec=\"" + (prefix / "bin/velmo-dassik").string() + "\"\n"));
  services().unregisterService(AppService::app);
  services().unregisterService(AppService::app);
  EXPECT_EQ(services().status(AppService::app), Status::notRegistered);
  EXPECT_THAT(runner.calls(), IsEmpty());
}

// The desktop reads the path from Exec only without "%", control characters and bytes that are
// not UTF-8: such a prefix gets no entry, and says why.
TEST_F(SystemLoginServicesTest, AnAppPathTheEntryCannotNameIsRefused) {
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
    EXPECT_FALSE(fs::exists(home / ".config/autostart"));
    EXPECT_EQ(services().status(AppService::app), Status::notRegistered);
  }
}

class LegacyInstallTest : public ::testing::Test {
 protected:
  LegacyInstall legacy() const { return LegacyInstall(SetupPaths(home.home()), runner, "/fake/systemctl"); }
  fs::path unitFile(const char* label) const { return home / (".config/systemd/user/" + std::string(label) + ".service"); }

  SetupHome home;
  std::map<std::string, CommandResult> answers;
  FakeRunner runner{[this](const std::vector<std::string>& arguments) {
    const auto found = answers.find(arguments.back());
    return found == answers.end() ? CommandResult{} : found->second;
  }};
};

TEST_F(LegacyInstallTest, LoadedOnlyFromItsOldUnitFile) {
  EXPECT_THAT(legacy().loadedLabels(), IsEmpty());
  EXPECT_THAT(runner.calls(), IsEmpty());

  writeText(unitFile("io.velmodassik.hub"), "[Service]\n");
  writeText(unitFile("io.velmodassik.bridge"), "[Service]\n");
  answers["io.velmodassik.hub.service"] = {0, "FragmentPath=/opt/velmo/lib/systemd/user/io.velmodassik.hub.service\n"};
  answers["io.velmodassik.bridge.service"] = {1, "Failed to connect to bus\n"};
  EXPECT_FALSE(legacy().isRunning());

  answers["io.velmodassik.bridge.service"] = {0, "Id=x\nFragmentPath=" + unitFile("io.velmodassik.bridge").string() + "\n"};
  EXPECT_THAT(legacy().loadedLabels(), ElementsAre("io.velmodassik.bridge"));

  // The current hub's unit is linked there by `enable`: not an old one.
  fs::remove(unitFile("io.velmodassik.bridge"));
  fs::create_symlink("/opt/velmo/lib/systemd/user/io.velmodassik.bridge.service", unitFile("io.velmodassik.bridge"));
  EXPECT_THAT(legacy().loadedLabels(), IsEmpty());
  EXPECT_EQ(runner.calls().front(), "/fake/systemctl --user show --property=FragmentPath io.velmodassik.hub.service");
}

TEST_F(LegacyInstallTest, RemoveDeletesTheOldFilesAndStopsBothUnits) {
  writeText(unitFile("io.velmodassik.hub"), "[Service]\n");
  answers["io.velmodassik.bridge.service"] = {5, "not loaded\n"};
  legacy().remove();
  EXPECT_FALSE(fs::exists(unitFile("io.velmodassik.hub")));
  EXPECT_THAT(runner.calls(), ElementsAre("/fake/systemctl --user stop io.velmodassik.hub.service",
                                          "/fake/systemctl --user stop io.velmodassik.bridge.service"));
}

}  // namespace
}  // namespace velmo::testing
