/*
 * Checks that an installed app folder can be replaced by a staged one, both within one file system
 * and across two. Each test lays out two builds with layOut, calls FolderExchange::replace, then
 * uses expectLaidOut to see that contents, modes and the link arrived. Both tests end with a call
 * that must throw and leave the installed build as it was.
 */
#include "Platform/System/FolderExchange.h"

#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/vfs.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;

// Two files, a link, a folder and its mode: what an app folder holds.
void layOut(const fs::path& app, const std::string& build) {
  testing::writeFile(app / "share/Info.json", build);
  testing::writeFile(app / "bin/velmod", "elf " + build);
  fs::permissions(app / "bin/velmod", fs::perms(0755));
  // With a usual umask a new folder does not get mode 0750, so a copy that drops modes shows up.
  // The owner can still write, which the link below needs.
  fs::permissions(app / "bin", fs::perms(0750));
  fs::create_symlink("velmod", app / "bin/hub");
}

void expectLaidOut(const fs::path& app, const std::string& build) {
  EXPECT_EQ(testing::contents(app / "share/Info.json"), build) << app;
  EXPECT_EQ(fs::status(app / "bin/velmod").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(app / "bin").permissions() & fs::perms::all, fs::perms(0750));
  // read_symlink gives the link's own text, so a link turned into a file or an absolute path fails
  // here.
  EXPECT_EQ(fs::read_symlink(app / "bin/hub"), "velmod");
}

TEST(FolderExchange, SwapsTwoFoldersInOneStep) {
  testing::TemporaryHome home;
  layOut(home / "A.app", "138");
  layOut(home / "staging/A.app", "140");
  FolderExchange::replace(home / "A.app", home / "staging/A.app", ".A.app.x.tmp");
  expectLaidOut(home / "A.app", "140");
  // The old build now sits in the staging folder: the two were swapped, not overwritten.
  expectLaidOut(home / "staging/A.app", "138");
  EXPECT_FALSE(fs::exists(home / ".A.app.x.tmp"));

  // Nothing to exchange with: the installed folder stays.
  EXPECT_THROW(FolderExchange::exchange(home / "A.app", home / "missing"), fs::filesystem_error);
  expectLaidOut(home / "A.app", "140");
}

TEST(FolderExchange, AcrossFileSystemsCopiesBesideFirst) {
  testing::TemporaryHome home;
  const fs::path other = "/dev/shm";
  struct statfs here {}, there {};
  // A rename cannot cross file systems, so this test needs two. Differing types prove that; equal
  // types prove nothing, so the test is skipped.
  if (::statfs(home.path().c_str(), &here) != 0 || ::statfs(other.c_str(), &there) != 0 ||
      here.f_type == there.f_type) {
    GTEST_SKIP() << "no second file system at " << other;
  }
  const fs::path staged = other / ("velmo-exchange-" + std::to_string(::getpid()));
  layOut(home / "A.app", "138");
  layOut(staged / "A.app", "140");
  FolderExchange::replace(home / "A.app", staged / "A.app", ".A.app.x.tmp");
  expectLaidOut(home / "A.app", "140");
  EXPECT_FALSE(fs::exists(home / ".A.app.x.tmp"));
  // A copy that cannot be made leaves the app as it was, and no copy behind.
  ASSERT_EQ(::mkfifo((staged / "A.app/fifo").c_str(), 0600), 0);
  EXPECT_THROW(FolderExchange::replace(home / "A.app", staged / "A.app", ".A.app.y.tmp"), fs::filesystem_error);
  expectLaidOut(home / "A.app", "140");
  EXPECT_FALSE(fs::exists(home / ".A.app.y.tmp"));
  // This folder lies outside the temporary home, so it is removed by hand.
  fs::remove_all(staged);
}

}  // namespace
}  // namespace velmo
