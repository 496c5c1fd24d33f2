/*
 * Checks which hook commands are built from the path of the velmo binary, which command strings
 * are recognized as ours, and how the installer changes the settings file. The installer test is
 * one sequence on one home: install, install again, break the settings file, remove the binary.
 * Its steps depend on that order, since each starts from what the one before left.
 */
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"

#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using nlohmann::json;

TEST(ClaudeHooks, SevenEntriesWithTheListenerLast) {
  const auto entries = ClaudeHooks::entries("/Users/me/.velmo/bin/velmo");
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].command, "'/Users/me/.velmo/bin/velmo' hook claude --wait 300");
  EXPECT_EQ(entries[0].timeout, 330);
  EXPECT_EQ(entries[3].command, "'/Users/me/.velmo/bin/velmo' hook claude");
  std::vector<std::string> events;
  for (const auto& entry : entries) {
    events.push_back(entry.event + (entry.matcher ? ":" + *entry.matcher : ""));
    // Compares addresses, so the loop must go by reference: a copy would never be the last element
    // itself. Only the listener runs in the background.
    EXPECT_EQ(entry.background, &entry == &entries.back()) << entry.event;
  }
  EXPECT_THAT(events, ::testing::ElementsAre("PermissionRequest:*", "PostToolUse:*", "PostToolUseFailure:*", "Stop",
                                             "UserPromptSubmit", "SessionEnd", "Stop"));
  EXPECT_EQ(entries.back(), ClaudeHooks::listenEntry("/Users/me/.velmo/bin/velmo"));
  EXPECT_EQ(entries.back().command, "'/Users/me/.velmo/bin/velmo' listen claude");
  EXPECT_EQ(entries.back().timeout, ClaudeHooks::listenTimeout);
}

TEST(ClaudeHooks, TheRecognizerAcceptsOurWordsOnly) {
  const auto& recognizes = ClaudeHooksInstaller::layout().recognizes;
  for (const char* ours : {"'/a b/velmo' hook claude --wait 300", "velmo  listen claude", "\"/x/velmo\" hook claude"}) {
    EXPECT_TRUE(recognizes(ours)) << ours;
  }
  // The last word must match whole: "claudex" and "claude-code" both begin with claude and are
  // still refused.
  for (const char* other : {"velmo hook claude-code", "velmo hook claudex", "velmo listen codex", "velmo hooks claude"}) {
    EXPECT_FALSE(recognizes(other)) << other;
  }
}

TEST(ClaudeHooksInstaller, WorksInTheUsersHomeAndReportsItsOwnErrors) {
  SetupHome home;
  const SetupPaths paths(home.home());
  const ClaudeHooksInstaller installer(paths, home.clock());
  EXPECT_EQ(installer.velmoBin(), home.velmoBin().string());
  EXPECT_EQ(installer.install(), HookInstallOutcome::changed());
  // Stop holds two entries, the hook and the listener.
  EXPECT_EQ(jsonAt(paths.claudeSettings())["hooks"]["Stop"].size(), 2u);
  EXPECT_EQ(installer.install(), HookInstallOutcome::unchanged());

  writeText(paths.claudeSettings(), "{\"hooks\":{\"Stop\":{}}}");
  // The inner try compares the error's value and then rethrows it, because EXPECT_THROW sees only
  // the type.
  EXPECT_THROW(
      try { installer.uninstall(); } catch (const ClaudeHooksError& error) {
        EXPECT_EQ(error, ClaudeHooksError::malformed());
        throw;
      },
      ClaudeHooksError);
  fs::remove(home.velmoBin());
  EXPECT_THROW(
      try { installer.install(); } catch (const ClaudeHooksError& error) {
        EXPECT_EQ(error, ClaudeHooksError::missingCLI(home.velmoBin().string()));
        throw;
      },
      ClaudeHooksError);
}

}  // namespace
}  // namespace velmo::testing
