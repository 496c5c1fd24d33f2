// Children start with no signal blocked or ignored whatever the starting thread blocks, as the
// tray app blocks SIGTERM and SIGINT in every thread: each of the three ways we start a program,
// and a time-out that then ends its child with SIGTERM rather than SIGKILL after the grace.

#include "Platform/Process/ChildProcess.h"
#include "Platform/Process/DetachedProcess.h"
#include "Platform/Process/ProcessRunner.h"
#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>

namespace velmo {
namespace {

// The calling thread's mask and SIGHUP's action as the app and `nohup` leave them, for the test.
class BlockedAndIgnored {
 public:
  BlockedAndIgnored() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, &mask_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &hangUp_);
  }
  ~BlockedAndIgnored() {
    sigaction(SIGHUP, &hangUp_, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  }
  BlockedAndIgnored(const BlockedAndIgnored&) = delete;
  BlockedAndIgnored& operator=(const BlockedAndIgnored&) = delete;

 private:
  sigset_t mask_;
  struct sigaction hangUp_ {};
};

// The child's own blocked and ignored sets, as /proc reads them.
const std::string script = "exec grep -E '^Sig(Blk|Ign):' /proc/self/status";

// The sets read: everything blocked, and the ignored among signals 1 to 31. glibc's posix_spawn
// leaves its own two internal signals (32 and 33) ignored in every child; they are not ours.
std::pair<std::uint64_t, std::uint64_t> blockedAndIgnored(const std::string& status) {
  std::uint64_t blocked = ~0ull, ignored = ~0ull;
  std::istringstream in(status);
  for (std::string name, hex; in >> name >> hex;) {
    (name == "SigBlk:" ? blocked : ignored) = std::stoull(hex, nullptr, 16);
  }
  return {blocked, ignored & 0x7fffffffull};
}

TEST(ChildSignals, EverySpawnerStartsItsChildWithNothingBlockedOrIgnored) {
  testing::TemporaryHome folder;
  const std::pair<const char*, std::function<std::string()>> spawners[] = {
      {"ProcessRunner",
       [] {
         return ProcessRunner(30).run("/bin/sh", {"-c", script}).output;
       }},
      {"ChildProcess",
       [] {
         testing::Loop loop;
         ChildProcess child(loop.executor(), "/bin/sh", {"-c", script});
         auto read = loop.start(child.readOutput());
         EXPECT_TRUE(testing::runUntil(loop.io, [&] { return read.done(); }));
         return read.value();
       }},
      {"DetachedProcess",
       [&folder] {
         const auto file = folder.path() / "status";
         DetachedProcess::spawn("/bin/sh", {"sh", "-c", script + " > " + file.string()}).wait();
         std::ifstream in(file);
         std::ostringstream text;
         text << in.rdbuf();
         return text.str();
       }},
  };
  const BlockedAndIgnored app;
  for (const auto& [name, run] : spawners) {
    const std::string status = run();
    EXPECT_EQ(blockedAndIgnored(status), (std::pair<std::uint64_t, std::uint64_t>{0, 0})) << name << ":\n" << status;
  }
}

TEST(ChildSignals, ATimedOutChildEndsOnTheTerminateRequestUnderABlockedMask) {
  const BlockedAndIgnored app;
  // Killed after the grace it would read 9.
  EXPECT_EQ(ProcessRunner(0.2).run("/bin/sleep", {"30"}), (CommandResult{SIGTERM, ""}));
}

}  // namespace
}  // namespace velmo
