// The lock a hub holds on its home for its life: one holder at a time, let go when the holder
// goes, never kept by a program the holder starts, written in place, never through a link, and
// never one that another user made.

#include "VelmoShared/Home/FileLock.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::contents;

TEST(FileLock, OneHolderAtATimeUntilItGoes) {
  testing::TemporaryHome temporary;
  const fs::path file = temporary / "lock";
  std::optional<FileLock> first = FileLock::tryLock(file);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(testing::mode(file), 0600u);
  // Another open file of the same process counts as another holder.
  EXPECT_FALSE(FileLock::tryLock(file).has_value());

  // Moved, the lock stays held.
  std::optional<FileLock> moved(std::move(*first));
  first.reset();
  EXPECT_FALSE(FileLock::tryLock(file).has_value());
  moved.reset();
  EXPECT_TRUE(FileLock::tryLock(file).has_value());
}

// Shared locks (bridges that use a database) hold together and keep an exclusive one off;
// held() tells, without making the file or keeping a lock.
TEST(FileLock, SharedHoldersTogetherAndALookThatHoldsNothing) {
  testing::TemporaryHome temporary;
  const fs::path file = temporary / "in-use";
  EXPECT_FALSE(FileLock::held(file));
  EXPECT_FALSE(fs::exists(file));
  std::optional<FileLock> first = FileLock::shared(file);
  std::optional<FileLock> second = FileLock::shared(file);
  EXPECT_TRUE(FileLock::held(file));
  EXPECT_FALSE(FileLock::tryLock(file).has_value());
  first.reset();
  EXPECT_TRUE(FileLock::held(file));
  second.reset();
  EXPECT_FALSE(FileLock::held(file));
  EXPECT_TRUE(FileLock::tryLock(file).has_value());
}

TEST(FileLock, AProgramStartedByTheHolderDoesNotKeepIt) {
  testing::TemporaryHome temporary;
  const fs::path file = temporary / "lock";
  std::optional<FileLock> lock = FileLock::tryLock(file);
  ASSERT_TRUE(lock.has_value());
  // A program the holder starts that outlives it, as a remote start's tmux server does.
  pid_t child = 0;
  char program[] = "/bin/sleep";
  char seconds[] = "30";
  char* arguments[] = {program, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, arguments, environ), 0);
  lock.reset();
  EXPECT_TRUE(FileLock::tryLock(file).has_value()) << "the started program kept the lock";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(FileLock, WritesInPlacePrivatelyAndNeverThroughALink) {
  testing::TemporaryHome temporary;
  const fs::path file = temporary / "lock";
  testing::writeFile(file, "a longer text than the next\n");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  {
    std::optional<FileLock> lock = FileLock::tryLock(file);
    ASSERT_TRUE(lock.has_value());
    lock->write("4242\n");
    EXPECT_EQ(contents(file), "4242\n");
    EXPECT_EQ(testing::mode(file), 0600u);
    // Still the file that is locked, not one renamed over it: a second opener finds it held.
    EXPECT_FALSE(FileLock::tryLock(file).has_value());
  }

  const fs::path link = temporary / "link";
  fs::create_symlink(temporary / "elsewhere", link);
  EXPECT_THROW(FileLock::tryLock(link), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(temporary / "elsewhere"));
}

// Another user who made the lock file could hold it for ever, and every waiter with it: it is
// refused at once, and so is a FIFO in its place.
TEST(FileLock, ALockFileOfAnotherUserOrNoRegularFileIsRefusedAtOnce) {
  constexpr uid_t stranger = 65534;  // nobody
  const bool root = ::geteuid() == 0;
  if (!root) GTEST_LOG_(INFO) << "not root: the case of another user's lock file is skipped";
  for (const bool otherUser : {true, false}) {
    if (otherUser && !root) continue;
    SCOPED_TRACE(otherUser ? "another user's" : "a FIFO");
    testing::TemporaryHome temporary;
    const fs::path file = temporary / "lock";
    if (otherUser) {
      testing::writeFile(file, "");
      ASSERT_EQ(::chown(file.c_str(), stranger, stranger), 0);
    } else {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
    EXPECT_THROW(FileLock::tryLock(file), fs::filesystem_error);
    try {
      const FileLock lock(file);
      ADD_FAILURE() << "the lock file was taken";
    } catch (const fs::filesystem_error& error) {
      EXPECT_EQ(error.code().value(), otherUser ? EPERM : EINVAL);
    }
  }
}

}  // namespace
}  // namespace velmo
