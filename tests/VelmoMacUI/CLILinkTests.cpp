/*
 * Checks how the velmo command gets into .velmo/bin of the home: as a symbolic link when the app
 * sits in an install prefix, and as a copy otherwise. The fixture sets up a home and a separate
 * app folder, and its tests go through isCurrent() and install() to show when the command is
 * renewed and when it is left alone. The last test covers the search for tools in PATH and a fixed
 * set of folders.
 */
#include "VelmoMacUI/Setup/CLILink.h"

#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

using Strategy = CLILink::Strategy;

TEST(CLILink, LinksFromInstallPrefixesAndCopiesElsewhere) {
  // Prefixes are matched by whole path components, so "/usrlocal" is not under "/usr". The path is
  // tidied first: "/home/ann/.local/./x/.." comes down to "/home/ann/.local".
  const std::pair<const char*, Strategy> cases[] = {
      {"/usr", Strategy::symlink},          {"/usr/local", Strategy::symlink},     {"/opt/velmo", Strategy::symlink},
      {"/home/ann/.local", Strategy::symlink}, {"/home/ann/.local/./x/..", Strategy::symlink},
      {"/usrlocal", Strategy::copy},        {"/optional", Strategy::copy},        {"/home/ann/.localx", Strategy::copy},
      {"/home/ann/src/velmo/build", Strategy::copy}, {"/tmp/tmp.1234", Strategy::copy},
  };
  for (const auto& [app, strategy] : cases) EXPECT_EQ(CLILink::strategy(app, "/home/ann"), strategy) << app;
}

class CLILinkTest : public ::testing::Test {
 protected:
  // Mode 0700 differs on purpose from the 0755 expected of the copy, which shows that install()
  // sets the mode and does not carry it over.
  CLILinkTest() { writeText(bundled(), "#!/bin/sh\necho one\n", fs::perms(0700)); }
  fs::path bundled() const { return prefix.path() / "bin/velmo"; }
  CLILink link(const fs::path& app) const { return CLILink(SetupPaths(home.path()), CLILink::bundledCLI(app), app); }
  fs::path linkPath() const { return home.path() / ".velmo/bin/velmo"; }

  // prefix lies outside the .local of home, so a tool found there is copied, not linked.
  TemporaryHome home, prefix;
};

TEST_F(CLILinkTest, ACopyIsMadeOnceAndRenewedWhenTheToolChanges) {
  const CLILink copy = link(prefix.path());
  EXPECT_FALSE(copy.isCurrent());
  copy.install();
  EXPECT_TRUE(copy.isCurrent());
  EXPECT_EQ(readText(linkPath()), readText(bundled()));
  EXPECT_EQ(modeOf(linkPath()), 0755u);
  struct stat before {};
  ::stat(linkPath().c_str(), &before);
  copy.install();
  struct stat again {};
  ::stat(linkPath().c_str(), &again);
  // The same inode shows that the second install() left the file in place. Replacing it through a
  // rename would have given a new one.
  EXPECT_EQ(again.st_ino, before.st_ino);

  writeText(bundled(), "#!/bin/sh\necho two\n", fs::perms(0755));
  EXPECT_FALSE(copy.isCurrent());
  copy.install();
  EXPECT_EQ(readText(linkPath()), "#!/bin/sh\necho two\n");
  // The renewed copy must be alone in its folder, with no temporary file beside it.
  EXPECT_THAT(filesIn(linkPath().parent_path()), ::testing::ElementsAre(linkPath()));
}

TEST_F(CLILinkTest, ALinkMustNameTheToolExactly) {
  // A prefix under ~/.local is linked.
  const fs::path local = home.path() / ".local";
  writeText(local / "bin/velmo", "#!/bin/sh\n", fs::perms(0755));
  const CLILink linked = link(local);
  fs::create_directories(linkPath().parent_path());
  // This link dangles, and an existence check that follows links would report nothing there.
  // install() has to deal with the link itself, or creating the new one would fail.
  fs::create_symlink(home.path() / "gone/velmo", linkPath());
  EXPECT_FALSE(linked.isCurrent());
  linked.install();
  EXPECT_EQ(fs::read_symlink(linkPath()), local / "bin/velmo");
  EXPECT_TRUE(linked.isCurrent());

  // The same file by another spelling is stale.
  fs::remove(linkPath());
  // Paths compare by their components, and the extra "." is one, so this differs from the expected
  // target although it leads to the same file.
  fs::create_symlink(home.path() / ".local/./bin/velmo", linkPath());
  EXPECT_FALSE(linked.isCurrent());
  linked.install();
  EXPECT_EQ(fs::read_symlink(linkPath()), local / "bin/velmo");
}

TEST_F(CLILinkTest, AMissingToolIsReportedBeforeAnythingChanges) {
  // Earlier content that has to survive: the missing tool must be noticed before the old command
  // is touched.
  writeText(linkPath(), "old");
  fs::remove(bundled());
  try {
    link(prefix.path()).install();
    ADD_FAILURE() << "no error";
  } catch (const ClaudeHooksError& error) {
    EXPECT_EQ(error, ClaudeHooksError::missingCLI(bundled().string()));
  }
  EXPECT_EQ(readText(linkPath()), "old");
}

TEST(ToolLocator, SearchesPathThenTheUsualFoldersOnce) {
  TemporaryHome home;
  // PATH holds two empty items, which are dropped. Without PATH there are six usual folders, yet
  // only five follow PATH's two here, so the one that PATH already named is not added again, even
  // though it was written with a trailing slash.
  const auto locator = ToolLocator::standard(home.path(), {{"PATH", "/usr/bin::/usr/local/bin/:"}});
  std::vector<std::string> folders;
  for (const auto& folder : locator.directories()) folders.push_back(folder.string());
  const std::string h = home.path().string();
  EXPECT_THAT(folders, ::testing::ElementsAre("/usr/bin", "/usr/local/bin/", h + "/.local/bin", h + "/.bun/bin",
                                              h + "/.npm-global/bin", h + "/.opencode/bin", "/opt/homebrew/bin"));
  EXPECT_EQ(ToolLocator::standard(home.path(), {}).directories().size(), 6u);

  // Comes first in the search but cannot be executed, so find() has to go on to the next folder.
  writeText(home / "a/hermes", "not executable", fs::perms(0644));
  writeText(home / "b/hermes", "#!/bin/sh\n", fs::perms(0755));
  const ToolLocator two({home / "a", home / "b"});
  EXPECT_EQ(two.find("hermes"), home / "b/hermes");
  EXPECT_EQ(two.find("nothing"), std::nullopt);
}

}  // namespace
}  // namespace velmo::testing
