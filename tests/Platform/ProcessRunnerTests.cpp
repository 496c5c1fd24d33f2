#include "Platform/Process/ProcessRunner.h"

#include <gmock/gmock.h>

#include <system_error>

namespace velmo {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

CommandResult shell(const std::string& script, double timeout = 30) {
  return ProcessRunner(timeout).run("/bin/sh", {"-c", script});
}

TEST(ProcessRunner, CollectsBothStreamsAndTheStatus) {
  EXPECT_EQ(shell("echo one; echo two >&2; echo three; exit 3"), (CommandResult{3, "one\ntwo\nthree\n"}));
  // Standard input is empty, so a reader ends at once.
  EXPECT_EQ(ProcessRunner(30).run("/bin/cat", {}), (CommandResult{0, ""}));
  // Arguments reach the program as they are.
  EXPECT_EQ(ProcessRunner(30).run("/bin/echo", {"a b", "'c\"", "$HOME"}).output, "a b 'c\" $HOME\n");
  EXPECT_EQ(shell("printf 'ok\\377\\n'").output, "ok\xEF\xBF\xBD\n");
}

TEST(ProcessRunner, ReadsMoreThanAPipeHolds) {
  const auto result = shell("head -c 204800 /dev/zero | tr '\\0' x");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, std::string(204800, 'x'));
}

TEST(ProcessRunner, AProgramThatCannotStartThrows) {
  EXPECT_THROW(ProcessRunner(30).run("/nonexistent/program", {}), std::system_error);
}

TEST(ProcessRunner, ATimedOutProgramIsAskedToEndWithWhatItStarted) {
  EXPECT_EQ(shell("echo started; sleep 60", 1), (CommandResult{15, "started\n"}));
  // A child that left something running: that ends too, and its output is not waited for.
  const auto left = shell("(sleep 30; echo late) & echo early; exit 0", 1);
  EXPECT_EQ(left.status, 0);
  EXPECT_EQ(left.output, "early\n");
  // One that ignores the request is killed after the grace.
  const auto deaf = shell("trap '' TERM; echo deaf; sleep 30; echo done", 1);
  EXPECT_EQ(deaf.status, 9);
  EXPECT_THAT(deaf.output, Not(HasSubstr("done")));
}

}  // namespace
}  // namespace velmo
