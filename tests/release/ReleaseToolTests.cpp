/*
 * Checks how the release tool's command line is read, without running a command: parse turns a
 * list of arguments into either a filled-in command or a Failure. One test compares whole
 * commands, so that defaults, the order of options and the conversion of numbers are covered
 * together. The other goes through a table of bad argument lists and expects the usage status,
 * with a message that names the mistake before the usage text.
 */
#include "release/ReleaseTool.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using namespace ReleaseTool;

// Gives the tests a call that takes a braced list and names the result type, so that EXPECT_EQ can
// compare it with an expected variant.
std::variant<Command, Failure> parsed(std::vector<std::string> arguments) { return parse(arguments); }

TEST(ReleaseTool, ReadsEachCommandsOptions) {
  // Of the three flags only the middle one is set by `--mac`. The next case sets all three, with
  // the folder standing between the options.
  EXPECT_EQ(parsed({"bump", "--mac", "repo"}), (std::variant<Command, Failure>(BumpCommand{"repo", false, true, false})));
  EXPECT_EQ(parsed({"bump", "--dry-run", "repo", "--ios", "--mac"}),
            (std::variant<Command, Failure>(BumpCommand{"repo", true, true, true})));
  // The empty notes count as a value that was given, not as a missing option, and "42" arrives as
  // a number.
  EXPECT_EQ(parsed({"site", "--zip", "Z", "--version", "1.3", "--build", "42", "--minimum-os", "14.0", "--notes", "",
                    "--base-url", "https://u.test/updates", "--key", "K", "--folder", "S"}),
            (std::variant<Command, Failure>(SiteCommand{"Z", "1.3", 42, "14.0", "", "https://u.test/updates", "K", "S"})));
  // Without `--keep` the command keeps 3, and without `--folder` the folder stays empty. The case
  // after it shows that a 0 is taken as given and does not fall back to 3.
  EXPECT_EQ(parsed({"publish", "--zip", "Z", "--version", "1.0", "--build", "13"}),
            (std::variant<Command, Failure>(PublishCommand{"Z", "1.0", 13, 3, std::nullopt})));
  EXPECT_EQ(parsed({"publish", "--folder", "D", "--keep", "0", "--zip", "Z", "--version", "1.0", "--build", "9"}),
            (std::variant<Command, Failure>(PublishCommand{"Z", "1.0", 9, 0, "D"})));
  EXPECT_EQ(parsed({"seal", "--key", "K", "App", "--team", "T"}),
            (std::variant<Command, Failure>(SealCommand{"App", "K", "T"})));
}

TEST(ReleaseTool, RefusesWhatItCannotReadWithTheUsage) {
  // Complete but for `--folder`, so that this is the one thing left to report.
  const std::vector<std::string> site = {"site", "--zip", "Z", "--version", "1.3", "--build", "42", "--minimum-os",
                                         "14.0", "--notes", "x", "--base-url", "https://u.test", "--key", "K"};
  // The message is only the first line of what is expected; the loop below adds the usage. Among
  // the numbers, a sign is refused even in +1, and 9223372036854775808 is one more than a signed
  // 64-bit integer can hold.
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{}, "a command is missing"},
      {{"sign"}, "unknown command sign"},
      {{"bump", "repo"}, "bump needs --ios, --mac or both"},
      {{"bump", "--ios"}, "bump takes one repository folder"},
      {{"bump", "--ios", "a", "b"}, "bump takes one repository folder"},
      {{"bump", "--ios", "--ios", "a"}, "--ios given twice"},
      {{"bump", "--watch", "--ios", "a"}, "unknown option --watch"},
      {site, "missing --folder"},
      {{"publish", "--zip", "Z", "--version", "1.0"}, "missing --build"},
      {{"publish", "--zip", "Z", "--version", "1.0", "--build"}, "--build needs a value"},
      {{"publish", "--zip", "Z", "--zip", "Y", "--version", "1.0", "--build", "1"}, "--zip given twice"},
      {{"publish", "--zip", "Z", "--version", "1.0", "--build", "-1"}, "--build must be a whole number, not -1"},
      {{"publish", "--zip", "Z", "--version", "1.0", "--build", "+1"}, "--build must be a whole number, not +1"},
      {{"publish", "--zip", "Z", "--version", "1.0", "--build", "9223372036854775808"},
       "--build must be a whole number, not 9223372036854775808"},
      {{"publish", "--zip", "Z", "--version", "1.0", "--build", "1", "--keep", "all"}, "--keep must be a whole number, not all"},
      {{"publish", "--zip", "Z", "--version", "1.0", "--build", "1", "extra"}, "unexpected extra"},
      {{"seal", "--key", "K", "--team", "T"}, "seal takes one app folder"},
      {{"seal", "A", "B", "--key", "K", "--team", "T"}, "seal takes one app folder"},
      {{"seal", "A", "--key", "K"}, "missing --team"},
  };
  for (const auto& c : cases) {
    const auto result = parse(c.arguments);
    // Has to be an ASSERT: std::get on a result that holds a command would throw.
    ASSERT_TRUE(std::holds_alternative<Failure>(result)) << c.message;
    const Failure& failure = std::get<Failure>(result);
    EXPECT_EQ(failure.code, usageError) << c.message;
    // The usage is expected without its last character, after a line break that follows the
    // message.
    EXPECT_EQ(failure.message, c.message + "\n" + std::string(usage.substr(0, usage.size() - 1)));
  }
}

}  // namespace
}  // namespace velmo
