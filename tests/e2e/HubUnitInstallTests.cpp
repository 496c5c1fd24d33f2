// `cmake --install` of this build into prefixes with characters that systemd reads in a unit:
// the hub's unit names the prefix's velmod as systemd reads it, which systemd-analyze checks
// (it looks for the program at the path it read), or the install fails at once, naming the
// prefix.

#include "tests/cli/RunProgram.h"
#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path systemdAnalyze = "/usr/bin/systemd-analyze";

ProgramRun install(const fs::path& prefix) {
  // Copying the programs takes a while on a busy machine.
  return Program(VELMO_CMAKE_COMMAND, velmoInput({"--install", VELMO_BINARY_DIR, "--prefix", prefix.string()}))
      .finish(std::chrono::minutes(2));
}

fs::path unitOf(const fs::path& prefix) { return prefix / "lib/systemd/user/io.velmodassik.hub.service"; }

TEST(HubUnitInstall, SystemdRunsTheVelmodOfAPrefixWithCharactersItReads) {
  if (!fs::exists(systemdAnalyze)) GTEST_SKIP() << "no systemd-analyze (Debian package systemd)";
  struct Case {
    const char* name;
    const char* execStart;  // what follows the folder in ExecStart
  };
  const Case cases[] = {
      {"dollar$HOME", "dollar$HOME/bin/velmod"},
      {"braces${HOME}", "braces${HOME}/bin/velmod"},
      {"twice$$", "twice$$/bin/velmod"},
      {"per%cent", "per%%cent/bin/velmod"},
      {"with space", "with space/bin/velmod"},
      {"semi;colon", "semi;colon/bin/velmod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryHome folder;
    const fs::path prefix = folder / c.name;
    const auto run = install(prefix);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(contents(unitOf(prefix)),
                HasSubstr("\nExecStart=\"" + folder.path().string() + "/" + c.execStart + "\"\n"));

    // The user manager's view, without a user session: its runtime folder is all it needs.
    const fs::path runtime = folder / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const auto verified = runProgram(
        systemdAnalyze, velmoInput({"--user", "verify", "--man=no", unitOf(prefix).string()},
                                   {{"XDG_RUNTIME_DIR", runtime.string()}, {"HOME", folder.path().string()}}));
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out + verified.err, "");
  }
}

TEST(HubUnitInstall, APrefixSystemdCannotNameIsRefusedByNameBeforeAnythingIsCopied) {
  struct Case {
    const char* name;
    const char* shown;  // as the message names it
    const char* why;
  };
  const Case cases[] = {
      {"double\"quote", "double\"quote", "a quote"},
      {"single'quote", "single'quote", "a quote"},
      {"back\\slash", "back\\slash", "a backslash"},
      {"new\nline", "new\\x0aline", "a control character"},
      {"tab\there", "tab\\x09here", "a control character"},
      {"latin1\xe9", "latin1\xe9", "bytes that are not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.name)));
    TemporaryHome folder;
    const fs::path prefix = folder / c.name;
    const auto run = install(prefix);
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("Cannot install into the prefix\n\n    " + (folder / c.shown).string() + "\n"));
    EXPECT_THAT(run.err, HasSubstr(std::string("Its path holds ") + c.why));
    EXPECT_FALSE(fs::exists(prefix));
  }
}

}  // namespace
}  // namespace velmo::testing
