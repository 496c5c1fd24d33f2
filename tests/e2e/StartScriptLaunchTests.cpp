// A start script for a stand-in claude, written into a home folder whose name is a command
// substitution and opened through tmux: the agent gets its words and the prompt exactly, as
// one argument each, nothing in any path or in the prompt runs, and the start files are gone.

#include "Platform/Process/DetachedProcess.h"
#include "Platform/Process/Executable.h"
#include "Platform/Terminal/TerminalLauncher.h"
#include "VelmoCore/Start/AgentBinaries.h"
#include "VelmoCore/Start/StartScript.h"
#include "VelmoCore/Start/StartsFolder.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryHome.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class StartScriptLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Executable::find("/usr/bin:/bin", "tmux") || !Executable::isExecutableFile("/bin/zsh")) {
      GTEST_SKIP() << "tmux and zsh are needed";
    }
    // Short, so that tmux's socket path fits.
    std::string pattern = "/tmp/velmo-start-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directory(root_ / "tmux");
    environment_ = {{"PATH", "/usr/bin:/bin"},
                    {"HOME", root_.string()},
                    {"VELMO_TERMINAL", "tmux"},
                    {"TMUX_TMPDIR", (root_ / "tmux").string()}};
  }
  void TearDown() override {
    if (root_.empty()) return;
    // The tmux server of this test's own socket folder, and no other.
    auto stop = DetachedProcess::spawn(*Executable::find("/usr/bin:/bin", "tmux"), {"tmux", "kill-server"},
                                       environment_);
    stop.wait();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
  TerminalLauncher::Environment environment_;
};

TEST_F(StartScriptLaunch, TheAgentGetsThePromptAsOneWordAndNothingElseRuns) {
  const fs::path home = root_ / "h $(touch pwned)";
  const fs::path folder = root_ / "work";
  fs::create_directories(folder);
  const fs::path claude = root_ / "bin" / "claude";
  fs::create_directories(claude.parent_path());
  std::ofstream(claude) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >argv\n";
  fs::permissions(claude, fs::perms::owner_all);

  const std::string startID = "Ab12cd34-ef56";
  const std::string sessionID = "0e6f5f8a-3c1d-4b5e-9a7f-2d4c6b8e0f1a";
  const std::string prompt = "fix \"it\" $(touch x) `id`";
  const fs::path starts = home / std::string(StartsFolder::folderName);
  const fs::path promptFile = starts / (startID + ".prompt");
  const fs::path scriptFile = starts / (startID + ".command");
  const auto binary = AgentBinaries::locate("claude", {{"VELMO_CLAUDE_BIN", claude.string()}}, root_);
  ASSERT_EQ(binary, claude);
  StartsFolder::makePrivateFolder(starts);
  StartsFolder::writeExclusively(prompt, promptFile, 0600);
  const auto arguments = *StartScript::arguments("claude", folder.string(), sessionID);
  StartsFolder::writeExclusively(
      StartScript::make(*binary, arguments, folder.string(), promptFile, scriptFile,
                        StartScript::passedEnvironment({{"VELMO_HOME", home.string()}})),
      scriptFile, 0700);

  boost::asio::io_context io;
  TerminalLauncher launcher(Clock::system(), environment_);
  auto launched = boost::asio::co_spawn(io, launcher.launch(scriptFile), boost::asio::use_future);
  io.run();
  ASSERT_NO_THROW(launched.get());

  // The agent runs in the tmux session; wait for what it wrote.
  eventually([&] { return lines(folder / "argv").size() >= 4; }, std::chrono::seconds(20));
  EXPECT_THAT(lines(folder / "argv"), ElementsAre("--session-id", sessionID, "--", prompt));
  EXPECT_FALSE(fs::exists(scriptFile));
  EXPECT_FALSE(fs::exists(promptFile));
  for (const fs::path& place : {folder, root_, home, fs::current_path()}) {
    for (const char* name : {"pwned", "x"}) EXPECT_FALSE(fs::exists(place / name)) << (place / name);
  }
}

}  // namespace
}  // namespace velmo::testing
