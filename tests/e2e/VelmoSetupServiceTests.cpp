// velmo-setup's command-line link, login services and older install, with an app laid out in
// an install prefix, and systemctl real or faked.

#include "tests/Support/Eventually.h"
#include "tests/e2e/SetupTool.h"

#include <gmock/gmock.h>


namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An install prefix with the app's velmo and velmod and the hub's unit, as `cmake --install` lays
// it out.
void layOutPrefix(const fs::path& prefix) {
  for (const char* program : {"bin/velmo", "bin/velmod"}) {
    writeFile(prefix / program, "#!/bin/sh\nexit 0\n");
    fs::permissions(prefix / program, fs::perms(0755));
  }
  writeFile(prefix / "lib/systemd/user/io.velmodassik.hub.service",
            "[Service]\nExecStart=\"" + (prefix / "bin/velmod").string() + "\"\n[Install]\nWantedBy=default.target\n");
}

TEST(VelmoSetupLink, ACopyOutsideInstallPrefixesALinkInside) {
  SetupTool tool;
  const fs::path scratch = tool.home().parent_path() / "scratch";
  const auto missing = tool.run({"--bundle", scratch.string(), "link"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "error: missingCLI " + (scratch / "bin/velmo").string() + "\n");

  layOutPrefix(scratch);
  EXPECT_EQ(tool.run({"--bundle", scratch.string(), "link"}).out, "changed\n");
  EXPECT_EQ(contents(tool.velmoBin()), contents(scratch / "bin/velmo"));
  EXPECT_EQ(fileMode(tool.velmoBin()), 0755u);
  const auto inode = fs::hard_link_count(tool.velmoBin());
  struct stat before {};
  ::stat(tool.velmoBin().c_str(), &before);
  EXPECT_EQ(tool.run({"--bundle", scratch.string(), "link"}).out, "unchanged\n");
  struct stat after {};
  ::stat(tool.velmoBin().c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(inode, 1u);

  const fs::path local = tool / ".local";
  layOutPrefix(local);
  EXPECT_EQ(tool.run({"--bundle", local.string(), "link"}).out, "changed\n");
  EXPECT_EQ(fs::read_symlink(tool.velmoBin()), local / "bin/velmo");
}

TEST(VelmoSetupLegacy, OnlyUnitsLoadedFromTheirOldFilesCount) {
  SetupTool tool;
  const fs::path fakes = tool.home().parent_path() / "fakes";
  FakeSystemctl systemctl(fakes);
  const auto legacy = [&](std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"--systemctl", systemctl.path().string(), "legacy"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return tool.run(arguments);
  };
  EXPECT_EQ(legacy().out, "");
  EXPECT_THAT(systemctl.calls(), ::testing::IsEmpty());

  const fs::path units = tool / ".config/systemd/user";
  writeFile(units / "io.velmodassik.hub.service", "[Service]\n");
  writeFile(units / "io.velmodassik.bridge.service", "[Service]\n");
  writeFile(fakes / "io.velmodassik.hub.service.show", "FragmentPath=" + (units / "io.velmodassik.hub.service").string() + "\n");
  writeFile(fakes / "io.velmodassik.bridge.service.show", "FragmentPath=/opt/velmo/lib/systemd/user/io.velmodassik.bridge.service\n");
  EXPECT_EQ(legacy().out, "io.velmodassik.hub\n");
  writeFile(fakes / "io.velmodassik.hub.service.exit", "1");
  EXPECT_EQ(legacy().out, "");

  fs::remove_all(units);
  const auto removed = legacy({"remove"});
  EXPECT_EQ(removed.status, 0) << removed.out;
  const auto calls = systemctl.calls();
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
              ElementsAre("--user stop io.velmodassik.hub.service", "--user stop io.velmodassik.bridge.service"));
}

// systemctl reads the user's units under XDG_CONFIG_HOME when it is absolute, else under
// ~/.config: the unit is written where it reads it, whatever the caller's session says.
TEST(VelmoSetupService, TheHubIsEnabledFromTheUnitOfThePrefix) {
  const fs::path systemctl = "/usr/bin/systemctl";
  if (!fs::exists(systemctl)) GTEST_SKIP() << "no systemctl";
  for (const bool elsewhere : {false, true}) {
    SCOPED_TRACE(elsewhere ? "XDG_CONFIG_HOME elsewhere" : "no XDG_CONFIG_HOME");
    SetupTool tool;
    std::map<std::string, std::string> environment{{"HOME", tool.home().string()}};
    const fs::path config = elsewhere ? tool.home().parent_path() / "config" : tool / ".config";
    if (elsewhere) environment["XDG_CONFIG_HOME"] = config.string();
    const auto probe = runProgram(systemctl, {{"--user", "is-system-running"}, environment});
    // With a user manager, enabling would start a unit of the real name: that needs a machine
    // of its own.
    if (probe.out != "offline\n" && probe.err.find("Failed to connect to bus") == std::string::npos) {
      GTEST_SKIP() << "a user manager runs here; the hub's own unit is not enabled in tests";
    }
    const fs::path prefix = tool.home().parent_path() / "prefix";
    layOutPrefix(prefix);
    // As unpacked from an archive made in /S.
    writeFile(prefix / "lib/systemd/user/io.velmodassik.hub.service",
              "[Service]\nExecStart=\"/S/VelmoDassik.app/bin/velmod\"\n[Install]\nWantedBy=default.target\n");
    const auto service = [&](const char* verb) {
      return tool.run({"--bundle", prefix.string(), "service", "hub", verb}, environment);
    };

    EXPECT_EQ(service("status").out, "notRegistered\n");
    // Without a user manager the unit is linked and its start reported as failed, in systemctl's
    // own words.
    const auto registered = service("register");
    EXPECT_EQ(registered.status, 1);
    EXPECT_THAT(registered.out, HasSubstr("enable --now io.velmodassik.hub.service"));
    // The user's own copy of the unit, naming this prefix's velmod whatever the installed one
    // names.
    const fs::path unit = config / "systemd/user/io.velmodassik.hub.service";
    EXPECT_FALSE(fs::is_symlink(unit));
    EXPECT_THAT(contents(unit), HasSubstr("\nExecStart=\"" + (prefix / "bin/velmod").string() + "\"\n"));
    EXPECT_TRUE(fs::is_symlink(config / "systemd/user/default.target.wants/io.velmodassik.hub.service"));
    EXPECT_EQ(service("status").out, "enabled\n");
    service("unregister");
    EXPECT_EQ(service("status").out, "notRegistered\n");
    fs::remove(prefix / "lib/systemd/user/io.velmodassik.hub.service");
    EXPECT_EQ(service("status").out, "notFound\n");
  }
}

// The desktop starts the app from its autostart entry as GLib reads Exec (string escapes, then
// quotes), whatever of those characters the prefix holds.
TEST(VelmoSetupService, TheDesktopStartsTheAppOfAnyPrefixItCanName) {
  const fs::path gio = "/usr/bin/gio";
  if (!fs::exists(gio)) GTEST_SKIP() << "no gio (Debian package libglib2.0-bin)";
  for (const char* name : {"dollar$HOME", "double\"quote", "single'quote", "back\\slash", "back\\\"quote", "back`tick",
                           "with space", "semi;colon", "equals=sign", "gr\xc3\xbc\xc3\x9f" "e"}) {
    SCOPED_TRACE(name);
    SetupTool tool;
    const fs::path prefix = tool.home().parent_path() / name, app = prefix / "bin/velmo-dassik";
    const fs::path ran = tool.home().parent_path() / "ran";
    writeFile(app, "#!/bin/sh\nprintf '%s' \"$0\" > " + ran.string() + "\n");
    fs::permissions(app, fs::perms(0755));
    const auto service = [&](const char* verb) {
      return tool.run({"--bundle", prefix.string(), "service", "app", verb});
    };
    ASSERT_EQ(service("register").status, 0);
    EXPECT_EQ(service("status").out, "enabled\n");

    const fs::path entry = tool / ".config/autostart/io.velmodassik.mac.desktop";
    const auto launched = runProgram(gio, velmoInput({"launch", entry.string()}, {{"HOME", tool.home().string()}}));
    ASSERT_EQ(launched.status, 0) << launched.err;
    // gio does not wait for the program it starts.
    EXPECT_EQ(fileOnce(ran, [&](const std::string& text) { return text == app.string(); }, programPatience), app.string());
  }
}

}  // namespace
}  // namespace velmo::testing
