// velmo-setup connects Hermes with the plug-in of the installed app, through a stand-in for
// Hermes' command line that logs what it is asked.

#include "tests/e2e/InstalledApp.h"
#include "tests/e2e/SetupTool.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Checks the three hermes steps, current, connect and disconnect, against a shell script that
// plays Hermes. The script appends its arguments to a log, so tests compare which commands ran and
// in what order, then look at the plug-in folder left in the home. A marker file makes the
// script's enable command fail, and a PATH without the script makes Hermes look absent.
class VelmoSetupHermes : public ::testing::Test {
 protected:
  // SetUp and not a constructor, because ASSERT returns from the function and can't be used in a
  // constructor.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(installedHermesPlugin() / "plugin.yaml"));
    // The app's plug-in folder, in a prefix of this test's own, with a compiled-module cache.
    fs::create_directories(prefix / "share");
    // A copy, so that the cache file added next doesn't end up in the installed app.
    fs::copy(installedApp() / "share", prefix / "share", fs::copy_options::recursive);
    writeFile(plugin() / "__pycache__/__init__.cpython-311.pyc", "compiled");
    // Writes one log line per call. "plugins enable" fails only while the marker file exists; any
    // other call succeeds and prints nothing.
    writeFile(bin / "hermes", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() +
                                  "'\nif [ -f '" + failure.string() + "' ] && [ \"$1 $2\" = 'plugins enable' ]; then\n"
                                  "  echo 'unknown plugin'; exit 1\nfi\nexit 0\n");
    fs::permissions(bin / "hermes", fs::perms(0755));
  }

  fs::path plugin() const { return prefix / "share/velmo-dassik/hermes-plugin/velmo-dassik"; }
  fs::path installed() const { return tool / ".hermes/plugins/velmo-dassik"; }
  // The path given here is the whole PATH, so it decides whether Hermes can be found.
  ProgramRun hermes(const std::string& step, const fs::path& path) const {
    return tool.run({"--bundle", prefix.string(), "hermes", step}, {{"PATH", path.string()}});
  }
  ProgramRun hermes(const std::string& step) const { return hermes(step, bin); }
  // The log grows over a whole test: a later call also returns the lines of earlier steps.
  std::vector<std::string> logged() const {
    std::vector<std::string> lines;
    std::istringstream in(contents(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Declared first because the paths below are worked out from its home.
  SetupTool tool;
  fs::path prefix = tool.home().parent_path() / "app";
  fs::path bin = tool.home().parent_path() / "bin";
  fs::path log = tool.home().parent_path() / "hermes.log";
  fs::path failure = tool.home().parent_path() / "fail";
};

TEST_F(VelmoSetupHermes, ConnectCopiesThePluginAndRunsTheFiveCommands) {
  EXPECT_EQ(hermes("current").out, "false\n");
  const auto run = hermes("connect");
  EXPECT_EQ(run.status, 0) << run.out;
  // Order matters here: the plug-in is enabled and the fallback set before approvals are switched
  // to it in the last command.
  EXPECT_THAT(logged(), ElementsAre("plugins enable velmo-dassik --no-allow-tool-override",
                                    "config set security.approval.transport_fallback builtin",
                                    "config set approvals.mode smart", "config set approvals.timeout 150",
                                    "config set security.approval.transport velmo-dassik"));
  EXPECT_EQ(contents(installed() / "__init__.py"), contents(plugin() / "__init__.py"));
  EXPECT_EQ(contents(installed() / "plugin.yaml"), contents(plugin() / "plugin.yaml"));
  // The cache lies in the source folder, so its absence shows that connect leaves it out of the
  // copy.
  EXPECT_FALSE(fs::exists(installed() / "__pycache__"));
  EXPECT_EQ(hermes("current").out, "true\n");

  // The folder is still there, but one file now differs from the app's, which is enough for
  // current to say false.
  writeFile(installed() / "plugin.yaml", "name: velmo-dassik\n");
  EXPECT_EQ(hermes("current").out, "false\n");

  EXPECT_EQ(hermes("disconnect").status, 0);
  const auto lines = logged();
  // Skips the five lines logged by connect. The transport goes back to builtin before the plug-in
  // that provides it is disabled.
  EXPECT_THAT(std::vector(lines.begin() + 5, lines.end()),
              ElementsAre("config set security.approval.transport builtin", "plugins disable velmo-dassik"));
  // Disconnecting leaves the copied files in place.
  EXPECT_TRUE(fs::exists(installed() / "__init__.py"));
}

TEST_F(VelmoSetupHermes, AFailedEnableStopsTheRest) {
  writeFile(failure, "");
  const auto run = hermes("connect");
  EXPECT_EQ(run.status, 1);
  // The script's output is shown quoted, with the newline from echo as a backslash and an n.
  EXPECT_EQ(run.out,
            "error: commandFailed plugins enable velmo-dassik --no-allow-tool-override, status 1, output \"unknown "
            "plugin\\n\"\n");
  // A single line: none of the four config commands ran after the failure.
  EXPECT_THAT(logged(), ElementsAre("plugins enable velmo-dassik --no-allow-tool-override"));
}

TEST_F(VelmoSetupHermes, WithoutHermesNothingChanges) {
  // An existing folder with no programs in it, used as the whole PATH.
  fs::create_directories(tool / "empty");
  for (const char* step : {"connect", "disconnect"}) {
    const auto run = hermes(step, tool / "empty");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "error: notInstalled\n");
  }
  EXPECT_FALSE(fs::exists(tool / ".hermes"));
  // Hermes can be found this time, but no bundle is named, so the plug-in to copy is what's
  // missing.
  const auto run = tool.run({"hermes", "connect"}, {{"PATH", bin.string()}});
  EXPECT_EQ(run.out, "error: pluginMissing\n");
  // In the same situation current prints true, although this home has no plug-in.
  EXPECT_EQ(tool.run({"hermes", "current"}, {{"PATH", bin.string()}}).out, "true\n");
}

TEST_F(VelmoSetupHermes, ALinkedPluginFolderBecomesARealOne) {
  writeFile(tool / "dotfiles/plugin/__init__.py", "# mine\n");
  fs::create_directories(installed().parent_path());
  // The link needs its parent folder to exist, hence the line above.
  fs::create_directory_symlink(tool / "dotfiles/plugin", installed());
  EXPECT_EQ(hermes("connect").status, 0);
  EXPECT_FALSE(fs::is_symlink(installed()));
  EXPECT_EQ(contents(installed() / "__init__.py"), contents(plugin() / "__init__.py"));
  // The link itself has to be replaced: copying through it would have overwritten this file.
  EXPECT_EQ(contents(tool / "dotfiles/plugin/__init__.py"), "# mine\n");
}

}  // namespace
}  // namespace velmo::testing
