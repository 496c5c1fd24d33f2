// velmo-setup's connect-many and start-up commands over a home of their own, with PATH cut
// down to the system's folders, an app laid out in a prefix and a systemctl that keeps the
// hub's state in a folder.

#include "tests/e2e/SetupTool.h"

#include <gmock/gmock.h>

#include <regex>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// A user manager of its own: `enable` makes the hub enabled, `is-enabled` says so, and
// `restart` ends with the status in restart.exit.
class StatefulSystemctl {
 public:
  // State lives in files because each systemctl call is a new process: a flag file for enabled, a
  // number for the restart status, and a log of the arguments.
  explicit StatefulSystemctl(const fs::path& folder) : folder_(folder), script_(folder / "systemctl") {
    // Single quotes make the shell take spaces and dollar signs in the path literally; a single
    // quote in the path would end the string early.
    const std::string state = "'" + folder.string() + "'";
    // The script logs its arguments first, then drops a leading --user so that the verb becomes
    // $1. With 3 in restart.exit, "--user restart x" ends with 3; without that file it falls
    // through to exit 0, as do verbs the case doesn't list.
    writeFile(script_,
              "#!/bin/sh\n"
              "echo \"$*\" >> " +
                  state +
                  "/systemctl.log\n"
                  "[ \"$1\" = --user ] && shift\n"
                  "case \"$1\" in\n"
                  "  is-enabled) [ -f " +
                  state +
                  "/enabled ] && { echo enabled; exit 0; }; echo disabled; exit 1 ;;\n"
                  "  enable) touch " +
                  state +
                  "/enabled ;;\n"
                  "  restart) [ -f " +
                  state + "/restart.exit ] && exit $(cat " + state +
                  "/restart.exit) ;;\n"
                  "esac\n"
                  "exit 0\n");
    fs::permissions(script_, fs::perms(0755));
  }
  const fs::path& path() const { return script_; }
  // Sets the same flag as the script's own enable, but without a call that would show up in the
  // log.
  void enable() const { writeFile(folder_ / "enabled", ""); }
  // The status stays in force for later restarts until it is written again; 0 makes them succeed.
  void restartExits(int status) const { writeFile(folder_ / "restart.exit", std::to_string(status)); }
  // Asks the script the way velmo-setup would, so a test can see what state the commands left.
  ProgramRun run(std::vector<std::string> arguments) const { return runProgram(script_, {std::move(arguments), {}}); }

 private:
  fs::path folder_, script_;
};

// Combines a home, a prefix of do-nothing programs with the hub's unit, and the stateful
// systemctl. The prefix and the systemctl state sit beside the home, and run names both on the
// command line, so registering the hub changes flag files there and not the user's session.
class VelmoSetupConnect : public ::testing::Test {
 protected:
  // The members' own initialisers have run by now, so prefix is already set.
  VelmoSetupConnect() {
    writeFile(prefix / "lib/systemd/user/io.velmodassik.hub.service", "[Service]\n");
    writeExecutable(prefix / "bin/velmo");
    writeExecutable(prefix / "bin/velmod");
    writeExecutable(prefix / "bin/velmo-dassik");
  }
  static void writeExecutable(const fs::path& file) {
    writeFile(file, "#!/bin/sh\nexit 0\n");
    fs::permissions(file, fs::perms(0755));
  }
  // The home is a parameter because one test needs a second, untouched home with the same prefix
  // and systemctl.
  ProgramRun run(const SetupTool& home, std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--bundle", prefix.string(), "--systemctl", systemctl.path().string()});
    return home.run(std::move(arguments), {{"PATH", "/usr/bin:/bin"}, {"CODEX_HOME", ""}});
  }
  // ~/.codex/, ~/.kiro/settings/ and a Cursor hooks file that is JSON but not hooks.
  static void layOutAgents(const SetupTool& home) {
    fs::create_directories(home / ".codex");
    fs::create_directories(home / ".kiro/settings");
    // stop holds an object here; this is what makes connecting Cursor fail in the tests that tick
    // it.
    writeFile(home / ".cursor/hooks.json", R"({"hooks":{"stop":{}}})");
  }

  SetupTool tool;
  // Members are initialised in the order they are declared: scratch needs tool, and prefix and
  // systemctl need scratch. Moving one up would read a member that isn't built yet.
  fs::path scratch = tool.home().parent_path();
  fs::path prefix = scratch / "prefix";
  StatefulSystemctl systemctl{scratch};
};

TEST_F(VelmoSetupConnect, EveryTickedAgentIsTriedAndEachReported) {
  layOutAgents(tool);
  EXPECT_EQ(run(tool, {"candidates"}).out, "codex\ncursor\nkiro\n");
  const auto done = run(tool, {"connect-many"});
  // One failure is enough for status 1, even though the other agents were connected.
  EXPECT_EQ(done.status, 1);
  // Cursor fails in the middle and Kiro after it is still tried. Results come first, then the
  // steps left to the user, then the summary.
  EXPECT_EQ(done.out,
            "codex: connected\n"
            "cursor: failed: ~/.cursor/hooks.json isn\u2019t valid JSON. Nothing was changed.\n"
            "kiro: connected\n"
            "step codex: In Codex, type /hooks and trust the Velmo Dassik hooks. [/hooks]\n"
            "Some agents weren\u2019t connected: see below.\n");
  EXPECT_EQ(contents(tool / ".cursor/hooks.json"), R"({"hooks":{"stop":{}}})");
  EXPECT_TRUE(fs::exists(tool / ".codex/hooks.json"));
  EXPECT_TRUE(fs::exists(tool / ".kiro/hooks/velmo-dassik.json"));
  // Connected agents drop out of the candidates; the failed one stays on offer.
  EXPECT_EQ(run(tool, {"candidates"}).out, "cursor\n");

  // A second home is needed because Codex and Kiro are already connected in the first.
  SetupTool fresh("fresh");
  layOutAgents(fresh);
  const auto unticked = run(fresh, {"connect-many", "--uncheck", "cursor"});
  // With Cursor unticked its malformed file no longer counts, so the same layout now ends with 0.
  EXPECT_EQ(unticked.status, 0) << unticked.out;
  EXPECT_EQ(unticked.out,
            "codex: connected\nkiro: connected\n"
            "step codex: In Codex, type /hooks and trust the Velmo Dassik hooks. [/hooks]\n");
  EXPECT_EQ(run(fresh, {"candidates"}).out, "cursor\n");
  // --uncheck needs an agent after it; without one it is a usage error.
  EXPECT_EQ(run(fresh, {"connect-many", "--uncheck"}).status, 2);
}

TEST_F(VelmoSetupConnect, StartRegistersTheHubThoughVelmoIsMissing) {
  // Only the command-line program goes; velmod, the app and the unit stay, so registering can
  // still work.
  fs::remove(prefix / "bin/velmo");
  const auto started = run(tool, {"start"});
  EXPECT_EQ(started.status, 1);
  EXPECT_EQ(started.out, "Didn\u2019t work: The velmo command is missing (" + (prefix / "bin/velmo").string() + ").\n");
  // The missing command gives status 1 but must not keep the hub and the app's autostart entry
  // from being registered.
  EXPECT_EQ(systemctl.run({"--user", "is-enabled", "io.velmodassik.hub.service"}).out, "enabled\n");
  EXPECT_TRUE(fs::exists(tool / ".config/autostart/io.velmodassik.mac.desktop"));
}

TEST_F(VelmoSetupConnect, RestartHubNamesTheFailedCommand) {
  // Sets the flag first so that the restart meets a hub that is already registered.
  systemctl.enable();
  systemctl.restartExits(3);
  const auto failed = run(tool, {"restart-hub"});
  EXPECT_EQ(failed.status, 1);
  // The number in brackets is systemctl's exit status, the 3 set above.
  EXPECT_EQ(failed.out, "Couldn\u2019t restart Velmo Dassik (systemctl restart (3)).\n");
  systemctl.restartExits(0);
  const auto restarted = run(tool, {"restart-hub"});
  EXPECT_EQ(restarted.status, 0);
  EXPECT_EQ(restarted.out, "Restarting Velmo Dassik\u2026\n");

  // Never registered: the restart registers it.
  fs::remove(scratch / "enabled");
  EXPECT_EQ(run(tool, {"restart-hub"}).out, "Restarting Velmo Dassik\u2026\n");
  // The flag was removed just before, so "enabled" shows that restart-hub itself called enable.
  EXPECT_EQ(systemctl.run({"--user", "is-enabled", "io.velmodassik.hub.service"}).out, "enabled\n");
}

TEST_F(VelmoSetupConnect, LaunchUpgradesAnOutdatedClaudeListenerOnceReady) {
  // Ready: velmo linked, the hub and the app registered.
  ASSERT_EQ(run(tool, {"start"}).out, "");
  ASSERT_EQ(run(tool, {"hooks", "claude", "install"}).status, 0);
  const fs::path settings = tool / ".claude/settings.json";
  // Reads the file afresh on each call and returns the timeout of the first Stop hook marked
  // asyncRewake, or null, which can't equal the expected number. The return type is written out
  // because json and nullptr would otherwise give two different deduced types.
  const auto listenerTimeout = [&]() -> nlohmann::json {
    const nlohmann::json document = nlohmann::json::parse(contents(settings));
    for (const auto& group : document["hooks"]["Stop"]) {
      for (const auto& hook : group["hooks"]) {
        if (hook.value("asyncRewake", false)) return hook["timeout"];
      }
    }
    return nullptr;
  };
  const std::string day = contents(settings);
  // A plain text replacement: 86400 seconds are the 24 h of the message below, and 600 stands for
  // an older, shorter wait.
  const std::string outdated = std::regex_replace(day, std::regex("86400"), "600");
  // If the settings no longer held 86400, nothing would be outdated and the rest would prove
  // nothing.
  ASSERT_NE(outdated, day);
  writeFile(settings, outdated);

  const auto upgraded = run(tool, {"launch"});
  EXPECT_EQ(upgraded.status, 0);
  EXPECT_THAT(upgraded.out,
              MatchesRegex("Claude Code now waits up to 24 h for messages from your iPhone or iPad\\. "
                           "Backup saved to ~/\\.velmo/backup/claude-settings\\.[0-9]{8}-[0-9]{6}\\.json\n"));
  EXPECT_EQ(listenerTimeout(), 86400);
  ASSERT_EQ(tool.backups().size(), 1u);
  // The backup has to hold the text from before the upgrade, not the new one.
  EXPECT_EQ(contents(tool.backups()[0]), outdated);

  // A second launch finds the listener up to date: no message, no rewrite and no further backup.
  const std::string current = contents(settings);
  const auto again = run(tool, {"launch"});
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(contents(settings), current);
  EXPECT_EQ(tool.backups().size(), 1u);
}

}  // namespace
}  // namespace velmo::testing
