// Children read on the loop: output to its end, exit status or signal, nothing inherited but
// the three standard descriptors, terminate() while something else holds the output open, and
// reaping when the child is given up.

#include "Platform/Process/ChildProcess.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

namespace velmo {
namespace {

namespace asio = boost::asio;
using testing::Loop;
using testing::runUntil;

struct Finished {
  std::string output;
  int status = -1;
};

asio::awaitable<Finished> finish(ChildProcess& child) {
  Finished finished;
  finished.output = co_await child.readOutput();
  finished.status = co_await child.exitStatus();
  co_return finished;
}

Finished run(Loop& loop, const std::string& script) {
  ChildProcess child(loop.executor(), "/bin/sh", {"-c", script});
  auto task = loop.start(finish(child));
  EXPECT_TRUE(runUntil(loop.io, [&] { return task.done(); })) << script;
  return task.value();
}

// Ended, whether or not it was reaped yet; a zombie stays one.
bool hasExited(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// Gone from the process table: neither running nor a zombie.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ChildProcess, ReadsStandardOutputAndTheExitStatusOrSignal) {
  Loop loop;
  struct Row {
    std::string script;
    std::string output;
    int status;
  };
  const std::vector<Row> rows = {
      {"printf 'one\\ntwo'; exit 3", "one\ntwo", 3},
      {"echo hidden >&2; echo shown", "shown\n", 0},
      {"cat; echo after", "after\n", 0},  // standard input is empty
      {"kill -TERM $$", "", SIGTERM},
      {"head -c 200000 /dev/zero", std::string(200'000, '\0'), 0},
  };
  for (const Row& row : rows) {
    const Finished finished = run(loop, row.script);
    EXPECT_EQ(finished.output, row.output) << row.script;
    EXPECT_EQ(finished.status, row.status) << row.script;
  }
}

TEST(ChildProcess, InheritsNoDescriptorButTheStandardThree) {
  Loop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // not close-on-exec, as the loop's sockets are not
  const Finished finished = run(loop, "ls /proc/$$/fd");
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(finished.output, "0\n1\n2\n");
}

TEST(ChildProcess, AProgramThatCannotBeStartedThrows) {
  Loop loop;
  EXPECT_THROW(ChildProcess(loop.executor(), "/nonexistent/program", {}), std::system_error);
}

TEST(ChildProcess, TerminateEndsTheReadWhileSomethingTheChildStartedHoldsTheOutput) {
  Loop loop;
  testing::TemporaryHome folder;
  const std::string pidFile = (folder.path() / "sleeper").string();
  ChildProcess child(loop.executor(), "/bin/sh", {"-c", "sleep 30 & echo $! > " + pidFile + "; echo started"});
  auto task = loop.start(child.readOutput());
  ASSERT_TRUE(runUntil(loop.io, [&] { return std::ifstream(pidFile).peek() != EOF; }));
  pid_t sleeper = 0;
  std::ifstream(pidFile) >> sleeper;
  ASSERT_GT(sleeper, 0);
  // The shell is done; its sleep keeps the pipe open.
  ASSERT_TRUE(runUntil(loop.io, [&] { return hasExited(child.pid()); }));
  loop.settle();
  EXPECT_FALSE(task.done());

  child.terminate();
  ASSERT_TRUE(runUntil(loop.io, [&] { return task.done(); }));
  EXPECT_TRUE(task.failed());
  auto exit = loop.start(child.exitStatus());
  ASSERT_TRUE(runUntil(loop.io, [&] { return exit.done(); }));
  EXPECT_EQ(exit.value(), 0);
  EXPECT_TRUE(gone(child.pid()));
  ::kill(sleeper, SIGKILL);
}

TEST(ChildProcess, AChildGivenUpIsAskedToEndAndReaped) {
  Loop loop;
  pid_t running = 0, ended = 0;
  {
    ChildProcess child(loop.executor(), "/bin/sh", {"-c", "exec sleep 30"});
    running = child.pid();
  }
  {
    ChildProcess child(loop.executor(), "/bin/true", {});
    ended = child.pid();
    auto read = loop.start(child.readOutput());
    ASSERT_TRUE(runUntil(loop.io, [&] { return read.done(); }));
    // Ended but not awaited: a zombie until the child is given up.
    int waited = 0;
    ASSERT_TRUE(testing::eventually(
        [&] {
          siginfo_t info{};
          waited = ::waitid(P_PID, static_cast<id_t>(ended), &info, WEXITED | WNOWAIT | WNOHANG);
          return waited != 0 || info.si_pid != 0;
        },
        std::chrono::seconds(10)));
    ASSERT_EQ(waited, 0);
  }
  EXPECT_TRUE(gone(ended));
  EXPECT_TRUE(runUntil(loop.io, [&] { return gone(running); }));
}

}  // namespace
}  // namespace velmo
