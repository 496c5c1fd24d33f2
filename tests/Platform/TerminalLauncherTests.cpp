/*
 * Tests how a start script gets its terminal, through a terminal emulator or a detached tmux
 * session, as an environment variable chooses. The fixture passes in a PATH on which shell scripts
 * can stand in for the openers, runs the launch on its own loop, and moves a manual clock where
 * the opener does not end by itself. An emulator has done its work when it exits with 0 or still
 * runs after a second, while tmux must end before its deadline. Failures come out as exceptions
 * when the launch's value is read.
 */
#include "Platform/Process/Executable.h"
#include "Platform/Terminal/TerminalLauncher.h"
#include "Platform/Time/ManualClock.h"
#include "tests/Support/AsyncTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::Loop;

// Owns a new temporary folder and deletes it with its contents at the end. It cannot be copied,
// since two owners would delete the same folder.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "velmo-launch-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, and the path is taken only
    // afterwards.
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the program.
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const fs::path& path() const { return path_; }

  // An executable shell script in this folder.
  fs::path program(const std::string& name, const std::string& body) const {
    const fs::path file = path_ / name;
    // The temporary stream is closed at the end of this statement, before the script can be run;
    // Linux refuses to execute a file that is still open for writing. A name may contain a
    // subfolder, as in bin/tmux, which must exist by then. Writing a name again replaces its
    // script.
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
    return file;
  }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as empty text.
std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(TerminalLauncher, ChoosesItsOpenerAndWordsFromTheEnvironment) {
  using Opener = TerminalLauncher::Opener;
  EXPECT_EQ(TerminalLauncher::opener({{"VELMO_TERMINAL", "tmux"}}), Opener::tmux);
  // The value is compared with its case, so TMUX in capitals falls back to the emulator.
  EXPECT_EQ(TerminalLauncher::opener({{"VELMO_TERMINAL", "TMUX"}}), Opener::terminalEmulator);
  EXPECT_EQ(TerminalLauncher::opener({}), Opener::terminalEmulator);
  // The shell syntax in this path must stay one untouched argument. The session is named after the
  // file without its extension: Ab-12345.command gives velmo-Ab-12345.
  const fs::path script = "/h/$(touch x)/starts/Ab-12345.command";
  EXPECT_THAT(TerminalLauncher::command(Opener::tmux, script),
              ElementsAre("tmux", "new-session", "-d", "-s", "velmo-Ab-12345", "/bin/zsh", "-f", script.string()));
  EXPECT_THAT(TerminalLauncher::command(Opener::terminalEmulator, script),
              ElementsAre("x-terminal-emulator", "-e", script.string()));
}

class LauncherTest : public ::testing::Test {
 protected:
  using Spawned = testing::Spawned<void>;

  // Runs the launch until the opener has ended (or, with `advance`, until the clock passes it).
  Spawned launchWith(TerminalLauncher::Environment environment, std::optional<Clock::duration> advance = std::nullopt) {
    // Replaces the launcher of an earlier call, as one test may launch several times with
    // different environments.
    launcher_.emplace(clock, std::move(environment));
    auto launch = loop.start(launcher_->launch(folder.path() / "Ab-12345.command"));
    if (advance) {
      // The launch must already be waiting on the clock. Time moved before that would not count
      // towards its deadline, and the launch would not end below.
      EXPECT_EQ(clock.waiting(), 1u);
      clock.advance(*advance);
      loop.settle();
    } else {
      // Runs in real time until the loop has no work left. An io_context that ran out of work
      // stays stopped, so a second launch in the same test needs the restart.
      loop.io.restart();
      loop.io.run();
    }
    EXPECT_TRUE(launch.done());
    return launch;
  }

  // Declared before the loop and so destroyed after it, which lets a wait the loop still holds
  // leave the clock.
  ManualClock clock;
  Loop loop;
  Folder folder;
  std::optional<TerminalLauncher> launcher_;
};

TEST_F(LauncherTest, ATerminalEmulatorThatEndsWellOrKeepsRunningHasOpenedItsWindow) {
  const fs::path bin = folder.path() / "bin";
  fs::create_directory(bin);
  const Folder scratch;
  const fs::path args = scratch.path() / "args";
  const fs::path pid = scratch.path() / "pid";
  // The fake folder comes first, so its emulator is found before an installed one.
  const std::string path = bin.string() + ":/usr/bin:/bin";

  folder.program("bin/x-terminal-emulator", "printf '%s\\n' \"$@\" >'" + args.string() + "'");
  EXPECT_NO_THROW(launchWith({{"PATH", path}}).value());
  EXPECT_EQ(contents(args), "-e\n" + (folder.path() / "Ab-12345.command").string() + "\n");

  folder.program("bin/x-terminal-emulator", "exit 3");
  EXPECT_THROW(launchWith({{"PATH", path}}).value(), TerminalLauncher::LaunchError);

  // Still running after a second: opened, and left running. It tells its id through a pipe,
  // which the test's read waits for.
  ASSERT_EQ(::mkfifo(pid.c_str(), 0600), 0);
  // exec keeps the shell's process id for sleep, so the id written is the one to check and to end.
  // The echo blocks until the test opens the pipe for reading, after the launch has returned.
  folder.program("bin/x-terminal-emulator", "echo $$ >'" + pid.string() + "'; exec sleep 30");
  EXPECT_NO_THROW(launchWith({{"PATH", path}}, 1s).value());
  pid_t terminal = 0;
  std::ifstream(pid) >> terminal;
  ASSERT_GT(terminal, 0);
  // Signal 0 sends nothing and only tests that the process id exists.
  EXPECT_EQ(::kill(terminal, 0), 0) << "the terminal was stopped";
  ::kill(terminal, SIGTERM);
}

TEST_F(LauncherTest, AMissingOpenerOrAFailingTmuxThrows) {
  // No x-terminal-emulator on the path.
  EXPECT_THROW(launchWith({{"PATH", folder.path().string()}}).value(), std::system_error);

  // Skipping only here lets the expectation above run on machines without tmux too.
  if (!Executable::find("/usr/bin:/bin", "tmux")) GTEST_SKIP() << "tmux is not installed";
  // tmux cannot make its socket folder inside a plain file.
  const fs::path plain = folder.path() / "plain";
  std::ofstream(plain) << "x";
  EXPECT_THROW(launchWith({{"PATH", "/usr/bin:/bin"}, {"VELMO_TERMINAL", "tmux"}, {"TMUX_TMPDIR", plain.string()}})
                   .value(),
               TerminalLauncher::LaunchError);
}

TEST_F(LauncherTest, TmuxThatHangsIsStoppedAtItsDeadline) {
  const fs::path bin = folder.path() / "bin";
  fs::create_directory(bin);
  folder.program("bin/tmux", "exec sleep 30");
  // The clock jumps by the whole deadline, so the thirty seconds are not waited out. Still running
  // is success for an emulator but a failure for tmux.
  auto launch = launchWith({{"PATH", bin.string() + ":/usr/bin:/bin"}, {"VELMO_TERMINAL", "tmux"}},
                           TerminalLauncher::deadline);
  EXPECT_THROW(launch.value(), TerminalLauncher::LaunchError);
}

}  // namespace
}  // namespace velmo
