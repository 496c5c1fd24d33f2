/*
 * Checks that the computer's name is taken from PRETTY_HOSTNAME in machine-info text, first from
 * strings and then from a file, with an empty name where none is set.
 */
#include "Platform/System/ComputerName.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace velmo {
namespace {

// Quoting decides what a backslash does: inside double quotes \$ becomes $ but \d stays as it is,
// while unquoted Ana\'s loses the backslash. A later assignment replaces an earlier one, and a
// quote left open ends with the text.
TEST(ComputerName, ReadsThePrettyHostName) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {
      {"PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"PRETTY_HOSTNAME=\"Ana's Studio\"\nCHASSIS=laptop\n", "Ana's Studio"},
      {"PRETTY_HOSTNAME='Say \"hi\"'", "Say \"hi\""},
      {"PRETTY_HOSTNAME=\"a \\\"b\\\" \\\\ \\$c \\d\"", "a \"b\" \\ $c \\d"},
      {"PRETTY_HOSTNAME=Ana\\'s\\ Mac   \n", "Ana's Mac"},
      {"  PRETTY_HOSTNAME =  spaced out  ", "spaced out"},
      {"PRETTY_HOSTNAME=\"caf\u00e9 \U0001F600\"", "caf\u00e9 \U0001F600"},
      {"# PRETTY_HOSTNAME=commented\n;PRETTY_HOSTNAME=too\nICON_NAME=computer", ""},
      {"PRETTY_HOSTNAME=first\nPRETTY_HOSTNAME=second", "second"},
      {"PRETTY_HOSTNAME=\"one \\\ntwo\"", "one two"},
      {"PRETTY_HOSTNAME=", ""},
      {"PRETTY_HOSTNAME=\"unterminated", "unterminated"},
      {"XPRETTY_HOSTNAME=no\nPRETTY_HOSTNAMEX=no", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ComputerName::prettyHostName(c.text), c.name) << c.text;
}

TEST(ComputerName, ReadsTheFileAndToleratesItsAbsence) {
  const auto folder = std::filesystem::temp_directory_path() / ("computer-name-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "machine-info";
  // The unnamed stream closes at the end of this statement, so the text is written out before
  // current() reads it.
  std::ofstream(file) << "PRETTY_HOSTNAME=\"Test Box\"\n";
  EXPECT_EQ(ComputerName::current(file), "Test Box");
  EXPECT_EQ(ComputerName::current(folder / "missing"), "");
  EXPECT_EQ(ComputerName::current(folder), "");  // a folder is not a file
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmo
