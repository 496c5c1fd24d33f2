// velmod's command line, start-up files, failures and shutdown, run as the real program.

#include "tests/Support/Eventually.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <regex>

namespace velmo::testing {
namespace {

using ::testing::HasSubstr;

// Launches the real velmod with chosen arguments, environment and home contents, then checks its
// exit status, its exact messages and the files and modes it leaves. A start that should fail is
// awaited with waitForExit() before its output is read; one that should succeed is awaited by its
// banner line and, in most tests, stopped. The tests also pin the order of a start: arguments come
// first, then the home folder and its lock, then the token, and the listening port last. Each test
// has a temporary home of its own, whose folder does not exist until the test or the hub makes it,
// so a missing folder proves that a start ended early.
TEST(HubStartup, ListensWithTheBannerAndMakesTheTokenAndRelaySettingsOfANewInstall) {
  RunningHub hub;
  EXPECT_EQ(hub.banner(), "velmod 0.1.0 listening on 127.0.0.1:" + std::to_string(hub.port()) + "\n");

  EXPECT_EQ(mode(hub.home()), 0700u);
  EXPECT_EQ(mode(hub.home() / "token"), 0600u);
  EXPECT_TRUE(std::regex_match(contents(hub.home() / "token"), std::regex("[0-9a-f]{64}\n")));
  EXPECT_EQ(mode(hub.home() / "relay.json"), 0600u);
  // With no token there beforehand the hub counts as a new install and relays only when the user
  // is away. Parsing both sides leaves the file's layout free.
  EXPECT_EQ(nlohmann::json::parse(contents(hub.home() / "relay.json")),
            nlohmann::json({{"relayWhen", "away"}, {"awayAfterSeconds", 120}}));

  // Ctrl-C, too, has to be an orderly end with status 0.
  const auto exit = hub.process().stop(SIGINT);
  EXPECT_EQ(exit.status, 0);
}

// A token without a relay.json marks an existing install, which gets "always" where a new one gets
// "away".
TEST(HubStartup, AnExistingInstallKeepsItsTokenAndGetsRelaySettingsThatAlwaysRelay) {
  TemporaryHome home;
  const std::string token(64, 'a');
  writeFile(home.home() / "token", token + "\n");
  // Mode 0600 keeps the warning about a readable token away, so the first line is the banner.
  std::filesystem::permissions(home.home() / "token", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto port = freePort();
  HubProcess hub({"--port", std::to_string(port)}, home.home());
  ASSERT_THAT(hub.firstLine().value_or(""), HasSubstr("listening"));

  EXPECT_EQ(contents(home.home() / "token"), token + "\n");
  EXPECT_EQ(nlohmann::json::parse(contents(home.home() / "relay.json")),
            nlohmann::json({{"relayWhen", "always"}, {"awayAfterSeconds", 120}}));
  EXPECT_EQ(hub.stop().status, 0);
}

TEST(HubStartup, VersionAndHelpPrintAndTouchNoHomeFolder) {
  const std::string usage = "Usage: velmod [--port N] [--lan] [--sandbox] [--log PATH] [--version]\n";
  // The --bogus at the end would be an error with status 1. Both options must therefore act as
  // soon as they are reached, before the rest of the line is read.
  const struct {
    std::vector<std::string> arguments;
    std::function<bool(const std::string&)> printed;
  } cases[] = {
      {{"--version", "--bogus"}, [](const std::string& out) { return out == "0.1.0\n"; }},
      {{"--port", "1", "--help", "--bogus"},
       [&](const std::string& out) {
         // Only the usage line is compared in full; the rest of the help is searched for a few
         // landmarks so that its wording can change.
         return out.starts_with(usage) && out.find("  --port N ") != std::string::npos &&
                out.find("  --log PATH ") != std::string::npos && out.find("VELMO_HOME") != std::string::npos;
       }},
  };
  for (const auto& c : cases) {
    TemporaryHome home;
    HubProcess hub(c.arguments, home.home());
    EXPECT_EQ(hub.waitForExit().status, 0) << c.arguments[0];
    EXPECT_TRUE(c.printed(hub.standardOutput())) << hub.standardOutput();
    EXPECT_EQ(hub.standardError(), "") << c.arguments[0];
    // Printing and leaving must come before the step that makes the home folder.
    EXPECT_FALSE(std::filesystem::exists(home.home())) << c.arguments[0];
  }
}

TEST(HubStartup, BadArgumentsEndWithTheirMessageAndStatusOne) {
  const std::string port = "velmod: --port needs a number between 1 and 65535\n";
  // 0 and 65536 lie just outside the range on either side. In the fourth case the first --port is
  // valid and the second lacks its number, which gets the same message as a bad one. The last case
  // shows that options are case sensitive.
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--port", "0"}, port},
      {{"--port", "65536"}, port},
      {{"--port", "abc"}, port},
      {{"--port", "1", "--port"}, port},
      {{"--log"}, "velmod: --log needs a file path\n"},
      {{"--log", ""}, "velmod: --log needs a file path\n"},
      {{"--Lan"},
       "velmod: unknown argument --Lan. Usage: velmod [--port N] [--lan] [--sandbox] [--log PATH] [--version]\n"},
  };
  for (const auto& c : cases) {
    TemporaryHome home;
    HubProcess hub(c.arguments, home.home());
    EXPECT_EQ(hub.waitForExit().status, 1) << c.message;
    EXPECT_EQ(hub.standardError(), c.message);
    // Bad arguments end the program before it makes its home folder.
    EXPECT_FALSE(std::filesystem::exists(home.home())) << c.message;
  }
}

// The plus sign is accepted as part of the number and is gone from the banner, which prints the
// parsed value.
TEST(HubStartup, APlusSignedPortIsTheListeningPort) {
  TemporaryHome home;
  const auto port = freePort();
  HubProcess hub({"--port", "+" + std::to_string(port)}, home.home());
  EXPECT_EQ(hub.firstLine().value_or(""), "velmod 0.1.0 listening on 127.0.0.1:" + std::to_string(port) + "\n");
}

TEST(HubStartup, TheEnvironmentPortCountsUnlessTheCommandLineOverridesIt) {
  TemporaryHome home;
  const auto first = freePort();
  HubProcess fromEnvironment({}, home.home(), {{"VELMO_PORT", std::to_string(first)}});
  EXPECT_EQ(fromEnvironment.firstLine().value_or(""),
            "velmod 0.1.0 listening on 127.0.0.1:" + std::to_string(first) + "\n");
  EXPECT_EQ(fromEnvironment.stop().status, 0);

  const auto second = freePort();
  // Both sources name a port, and they differ, so the banner shows which one won.
  HubProcess overridden({"--port", std::to_string(second)}, home.home(), {{"VELMO_PORT", std::to_string(first)}});
  EXPECT_EQ(overridden.firstLine().value_or(""),
            "velmod 0.1.0 listening on 127.0.0.1:" + std::to_string(second) + "\n");
}

TEST(HubStartup, TheLogTakesEverythingThatFollowsItAndIsPrivate) {
  TemporaryHome home;
  // A relative log path is taken from the home folder. Since --log stands before --bogus, the
  // complaint already goes to the log and standard error stays empty.
  HubProcess relative({"--log", "hub.log", "--bogus"}, home.home());
  EXPECT_EQ(relative.waitForExit().status, 1);
  EXPECT_EQ(relative.standardError(), "");
  EXPECT_THAT(contents(home.home() / "hub.log"), HasSubstr("velmod: unknown argument --bogus."));
  EXPECT_EQ(mode(home.home() / "hub.log"), 0600u);

  // An absolute path gets its missing folders, private; a second start appends.
  const auto log = home.path() / "logs" / "deep" / "velmod.log";
  const auto port = freePort();
  // Both runs share port and home, so the first must be stopped before the second can start.
  for (int run = 0; run < 2; ++run) {
    HubProcess hub({"--log", log.string(), "--port", std::to_string(port)}, home.home());
    // This run's own line: the first one, or one after the first run's.
    fileOnce(
        log,
        [&](const std::string& text) {
          // The second run finds the first one's line already in the file. It therefore searches
          // from one character past the first "listening": with a hit at 90, from 91 on.
          return text.find("listening", run == 0 ? 0 : text.find("listening") + 1) != std::string::npos;
        },
        hubPatience);
    EXPECT_EQ(hub.stop().status, 0);
  }
  // A start writes two lines, the notice about missing configuration and then the banner.
  const std::string start =
      std::string(HubProcess::notConfiguredLine) + "velmod 0.1.0 listening on 127.0.0.1:" + std::to_string(port) + "\n";
  // Exactly two starts one after the other: the second neither cut the file short nor did either
  // shutdown add a line.
  EXPECT_EQ(contents(log), start + start);
  EXPECT_EQ(mode(log), 0600u);
  // Both folders were missing, and each one made on the way must be private, not just the last.
  EXPECT_EQ(mode(log.parent_path()), 0700u);
  EXPECT_EQ(mode(log.parent_path().parent_path()), 0700u);
}

TEST(HubStartup, ALogThatCannotBeOpenedEndsTheStart) {
  TemporaryHome home;
  // A folder already has the log's name, so opening it for writing fails, even for root.
  std::filesystem::create_directories(home.home() / "taken.log");
  HubProcess hub({"--log", "taken.log"}, home.home());
  EXPECT_EQ(hub.waitForExit().status, 1);
  // The message gives the full path, though the argument was relative.
  EXPECT_EQ(hub.standardError(), "velmod: cannot open the log " + (home.home() / "taken.log").string() + "\n");
}

TEST(HubStartup, ARejectedTokenFileEndsTheStartWithTheTokenMessage) {
  TemporaryHome home;
  writeFile(home.home() / "token", "not a token\n");
  std::filesystem::permissions(home.home() / "token", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  HubProcess hub({"--port", std::to_string(freePort())}, home.home());
  EXPECT_EQ(hub.waitForExit().status, 1);
  // Only the beginning is fixed; the cause follows the colon.
  EXPECT_THAT(hub.standardError(), ::testing::StartsWith("velmod: cannot read or create the token in " +
                                                         home.home().string() + ": "));
  // A token file that is refused is left as it was and not replaced by a new one.
  EXPECT_EQ(contents(home.home() / "token"), "not a token\n");
}

TEST(HubStartup, ASecondHubOnATakenPortSaysWhichAddressIsTaken) {
  RunningHub first;
  ASSERT_THAT(first.banner(), HasSubstr("listening"));
  // A home of its own, so that the port is the only thing the two hubs contend for.
  TemporaryHome home;
  HubProcess second({"--port", std::to_string(first.port())}, home.home());
  EXPECT_EQ(second.waitForExit().status, 1);
  // The notice about missing configuration comes first, so binding the port happens after that
  // step of the start.
  EXPECT_EQ(second.standardError(), std::string(HubProcess::notConfiguredLine) + "velmod: cannot listen on 127.0.0.1:" +
                                        std::to_string(first.port()) + ": Address already in use\n");
}

// Every file in the home folder and what it holds.
std::map<std::string, std::string> filesIn(const std::filesystem::path& home) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    // Keys are paths relative to the home, so two snapshots are equal only when the same files
    // hold the same text.
    if (entry.is_regular_file()) out[std::filesystem::relative(entry.path(), home).string()] = contents(entry.path());
  }
  return out;
}

TEST(HubStartup, OneHubPerHomeFolderAndAKilledOneLeavesItFree) {
  RunningHub first;
  ASSERT_THAT(first.banner(), HasSubstr("listening"));
  const std::filesystem::path home = first.home();
  // The prefix ends before the pid, which differs between the two hubs that are refused below.
  const std::string inUse = "velmod: another hub is using " + home.string() + " (pid ";
  // The push status is the last file its start writes.
  eventually([&] { return std::filesystem::exists(home / "live-push.json"); }, hubPatience);
  const auto before = filesIn(home);
  ASSERT_TRUE(before.contains("live-push.json"));
  EXPECT_EQ(before.at(".velmod.lock"), std::to_string(first.process().pid()) + "\n");
  EXPECT_EQ(mode(home / ".velmod.lock"), 0600u);

  // On another port, so only the home folder stands in its way; it writes nothing there.
  HubProcess second({"--port", std::to_string(freePort())}, home);
  EXPECT_EQ(second.waitForExit().status, 1);
  // Nothing stands before this line, not even the notice about missing configuration, so the lock
  // is taken earlier than that.
  EXPECT_EQ(second.standardError(), inUse + std::to_string(first.process().pid()) + ")\n");
  EXPECT_EQ(filesIn(home), before);

  // Killed, the hub leaves its lock file behind, and the next hub takes it over.
  ASSERT_EQ(first.process().stop(SIGKILL).status, -1);
  HubProcess next({"--port", std::to_string(freePort())}, home);
  ASSERT_THAT(next.firstLine().value_or(""), HasSubstr("listening")) << next.standardError();
  // The file's mere existence does not count as a lock, or the leftover would block this start.
  // The new pid replaces the old one.
  EXPECT_EQ(contents(home / ".velmod.lock"), std::to_string(next.pid()) + "\n");
  // Proves that the hub that took over the leftover file really holds the lock and did not just
  // write its pid.
  HubProcess third({"--port", std::to_string(freePort())}, home);
  EXPECT_EQ(third.waitForExit().status, 1);
  EXPECT_EQ(third.standardError(), inUse + std::to_string(next.pid()) + ")\n");
  EXPECT_EQ(next.stop().status, 0);
}

TEST(HubStartup, TheHomeLockIsNeverTakenThroughASymbolicLink) {
  TemporaryHome home;
  std::filesystem::create_directory(home.home());
  // A private mode keeps the check of the home folder itself from ending the start first.
  std::filesystem::permissions(home.home(), std::filesystem::perms::owner_all);
  // The link points to nothing, so opening it for creation and following it would make the file
  // "elsewhere", which is looked for below.
  std::filesystem::create_symlink(home.path() / "elsewhere", home.home() / ".velmod.lock");
  HubProcess hub({"--port", std::to_string(freePort())}, home.home());
  EXPECT_EQ(hub.waitForExit().status, 1);
  EXPECT_THAT(hub.standardError(),
              ::testing::StartsWith("velmod: cannot lock " + (home.home() / ".velmod.lock").string() + ": "));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "elsewhere"));
  // No token either: the lock comes before the files it protects.
  EXPECT_FALSE(std::filesystem::exists(home.home() / "token"));
}

TEST(HubStartup, AHomeFolderAnotherUserOwnsOrCanWriteIsRefused) {
  for (const auto& c : untrustedCases()) {
    // Giving a folder to another user takes root, so such a case is passed over and the remaining
    // ones still run.
    if (c.otherOwner && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "not root: a folder of another user cannot be made here";
      continue;
    }
    TemporaryHome home;
    std::filesystem::create_directory(home.home());
    // Set with chmod because the umask would take bits away from a mode given at creation.
    ASSERT_EQ(::chmod(home.home().c_str(), c.mode), 0);
    if (c.otherOwner) {
      // The number only has to differ from the user running the hub, who is root in this branch.
      ASSERT_EQ(::chown(home.home().c_str(), 65534, 65534), 0);
    }
    HubProcess hub({"--port", std::to_string(freePort())}, home.home());
    EXPECT_EQ(hub.waitForExit().status, 1) << c.why;
    EXPECT_EQ(hub.standardError(), "velmod: the home folder " + home.home().string() + " cannot be used: " + c.why + "\n");
    // Refused before anything in it was read or made.
    EXPECT_FALSE(std::filesystem::exists(home.home() / "token")) << c.why;
    EXPECT_FALSE(std::filesystem::exists(home.home() / "relay.json")) << c.why;
  }
}

TEST(HubStartup, AHomeFolderUnderAFolderAnotherUserOwnsOrCanWriteIsRefused) {
  for (const auto& c : untrustedParentCases()) {
    if (c.otherOwner && ::geteuid() != 0) {
      GTEST_LOG_(INFO) << "not root: a folder of another user cannot be made here";
      continue;
    }
    TemporaryHome temporary;
    const std::filesystem::path parent = temporary / "shared";
    // Two levels down: every folder up to / counts.
    const std::filesystem::path home = parent / "user" / "home";
    // Only the shared folder is made. The two levels below it are missing, so the hub has to check
    // the folders that exist above a home it has yet to create.
    std::filesystem::create_directory(parent);
    ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
    }
    HubProcess hub({"--port", std::to_string(freePort())}, home);
    EXPECT_EQ(hub.waitForExit().status, 1) << c.why;
    // The message names the folder at fault as well as the home, as the two are not the same here.
    EXPECT_EQ(hub.standardError(), "velmod: the home folder " + home.string() + " cannot be used: the folder " +
                                       parent.string() + " above it " + c.why + "\n");
    EXPECT_FALSE(std::filesystem::exists(home / "token")) << c.why;
  }
  // A shared folder with the sticky bit, as /tmp is, lets nobody swap the home away.
  TemporaryHome temporary;
  const std::filesystem::path parent = temporary / "sticky";
  std::filesystem::create_directory(parent);
  // World-writable like the refused cases, so the sticky bit alone makes the difference.
  ASSERT_EQ(::chmod(parent.c_str(), 01777), 0);
  HubProcess hub({"--port", std::to_string(freePort())}, parent / "home");
  EXPECT_THAT(hub.firstLine().value_or(""), HasSubstr("listening"));
}

TEST(HubStartup, TheLogIsNeverOpenedThroughASymbolicLink) {
  TemporaryHome home;
  std::filesystem::create_directory(home.home());
  // The target is missing, so following the link would create it and leave a trace to check for.
  std::filesystem::create_symlink(home.path() / "elsewhere", home.home() / "hub.log");
  HubProcess hub({"--log", "hub.log", "--port", std::to_string(freePort())}, home.home());
  EXPECT_EQ(hub.waitForExit().status, 1);
  EXPECT_EQ(hub.standardError(), "velmod: cannot open the log " + (home.home() / "hub.log").string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "elsewhere"));
}

TEST(HubStartup, ATokenFileOthersCouldReadIsMadePrivateWithAWarning) {
  TemporaryHome home;
  writeFile(home.home() / "token", std::string(64, 'b') + "\n");
  // The home is private, which leaves the token file's mode as the only thing to object to.
  std::filesystem::permissions(home.home(), std::filesystem::perms::owner_all);
  ASSERT_EQ(::chmod((home.home() / "token").c_str(), 0644), 0);
  const auto port = freePort();
  HubProcess hub({"--port", std::to_string(port)}, home.home());
  // The warning comes first and the start goes on with the same token, so the banner is the second
  // line.
  EXPECT_EQ(hub.line(0).value_or(""),
            "velmod: the token file was readable by other users; its permissions were set back to 0600. Delete it "
            "and restart to make a new token.\n");
  EXPECT_EQ(hub.line(1).value_or(""), "velmod 0.1.0 listening on 127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_EQ(mode(home.home() / "token"), 0600u);
  EXPECT_EQ(hub.stop().status, 0);
}

TEST(HubStartup, AFileInTheHomeThatOthersCouldHavePutThereIsIgnoredWithOneLine) {
  // A relay.json that would keep every request on the Mac, writable by the group.
  RunningHub hub({}, [](const std::filesystem::path& home) {
    writeFile(home / "relay.json", R"({"awayAfterSeconds":900,"relayWhen":"away"})");
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    ::chmod((home / "relay.json").c_str(), 0660);
  });
  ASSERT_THAT(hub.banner(), HasSubstr("ignoring " + (hub.home() / "relay.json").string() +
                                      ": it is writable by group or others"));
  ASSERT_THAT(hub.process().line(1).value_or(""), HasSubstr("listening"));
  // Read again for every hook, and not said again.
  const std::string hook = R"({"hook_event_name":"PermissionRequest","session_id":"s","tool_name":"Bash",)"
                           R"("tool_input":{"command":"make"}})";
  // Two hooks, as a single one would not show whether a second reading repeats the complaint.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(hub.call(hub.hook("claude", hook, "?wait=1")).status, 200);
  // Stopped before the output is read, so that everything the hub had to say is in it.
  EXPECT_EQ(hub.process().stop().status, 0);
  const std::string said = hub.process().standardError();
  // The first and the last occurrence are at the same place, so there is exactly one; that there
  // is one at all was asserted above.
  EXPECT_EQ(said.find("ignoring"), said.rfind("ignoring")) << said;
}

}  // namespace
}  // namespace velmo::testing
