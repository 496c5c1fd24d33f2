// The ports the tests start their servers on: one that a test process was given is given to no
// other process while it runs, whichever suite or checkout that process belongs to.

#include "tests/Support/Ports.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmo::testing {
namespace {

// Runs `check` in a child process; its exit status.
template <typename Check>
int inChild(Check check) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(check());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TestPorts, APortGivenToOneProcessGoesToNoOtherUntilItEnds) {
  const std::uint16_t mine = freePort();
  EXPECT_FALSE(holdPort(mine)) << "held by this process already";
  EXPECT_EQ(inChild([&] {
              if (holdPort(mine)) return 1;
              for (int i = 0; i < 500; ++i) {
                if (freePort() == mine) return 2;
              }
              return 0;
            }),
            0);

  // A child's ports are free again once it has ended.
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  EXPECT_EQ(inChild([&] {
              const std::uint16_t port = freePort();
              return ::write(pipe[1], &port, sizeof port) == sizeof port ? 0 : 1;
            }),
            0);
  std::uint16_t theirs = 0;
  ASSERT_EQ(::read(pipe[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  ::close(pipe[0]);
  ::close(pipe[1]);
  EXPECT_TRUE(holdPort(theirs));
}

}  // namespace
}  // namespace velmo::testing
