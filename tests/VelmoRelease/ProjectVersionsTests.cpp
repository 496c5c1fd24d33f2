/*
 * Checks how build numbers and marketing versions are read from project files, and how a bump
 * writes the next build back. The first tests work on plain strings: reading the lines, computing
 * the next number, replacing the build lines. The fixture's tests then run `bump` on an iOS and a
 * Mac file in a temporary folder, where both files count towards the number but just the chosen
 * ones are written.
 */
#include "VelmoRelease/ProjectVersions.h"

#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A value counts when it is alone on its line, with blanks, quotes or a carriage return around it.
// 9223372036854775808 is one more than a signed 64-bit number holds, so that line is skipped and
// the 3 on the next line is still found.
TEST(ProjectVersions, ReadsBuildAndVersionLinesOnly) {
  struct Case {
    std::string text;
    std::vector<std::int64_t> builds;
    std::vector<std::string> versions;
  } cases[] = {
      {"    CURRENT_PROJECT_VERSION: 41\n", {41}, {}},
      {"CURRENT_PROJECT_VERSION: \"57\"\n\nMARKETING_VERSION: 1.3\n", {57}, {"1.3"}},
      {"a:\n  CURRENT_PROJECT_VERSION:\t\"7\"  \n  MARKETING_VERSION: \"2.0.1\"\nCURRENT_PROJECT_VERSION: 9", {7, 9}, {"2.0.1"}},
      {"CURRENT_PROJECT_VERSION: 9223372036854775808\nCURRENT_PROJECT_VERSION: 3\n", {3}, {}},
      {"CURRENT_PROJECT_VERSION: 4\r\nMARKETING_VERSION: 1.0\r\n", {4}, {"1.0"}},
      // Each quote may stand alone; no blank is needed after the colon.
      {"CURRENT_PROJECT_VERSION: \"8\nCURRENT_PROJECT_VERSION:9\"\nMARKETING_VERSION:\"1.\n", {8, 9}, {"1."}},
      // Not lines of their own, or not numbers.
      {"# CURRENT_PROJECT_VERSION: 41\nX_CURRENT_PROJECT_VERSION: 2\nCURRENT_PROJECT_VERSION: 4a\n", {}, {}},
      {"CURRENT_PROJECT_VERSION: -4\nCURRENT_PROJECT_VERSION:\n\n5\n", {}, {}},
      {"CURRENT_PROJECT_VERSION : 4\nCURRENT_PROJECT_VERSION: 4 2\nCURRENT_PROJECT_VERSION: \"\"4\n", {}, {}},
      {"MARKETING_VERSION: v1.3\nMARKETING_VERSION: .3\nMARKETING_VERSION: 1.3 beta\n", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    // Both readers get the same text, so each row also shows that neither picks up the other's
    // lines.
    EXPECT_EQ(ProjectVersions::builds(c.text), c.builds) << c.text;
    EXPECT_EQ(ProjectVersions::marketingVersions(c.text), c.versions) << c.text;
  }
}

// The highest build found plus one: 41 and 57 give 58. Texts without a build count as 0 and give
// 1. The largest 64-bit number has no successor, so it throws instead of wrapping round to a
// negative build.
TEST(ProjectVersions, TheNextBuildIsAboveEveryFile) {
  EXPECT_EQ(ProjectVersions::nextBuild(std::vector<std::string>{"CURRENT_PROJECT_VERSION: 41", "CURRENT_PROJECT_VERSION: \"57\""}), 58);
  EXPECT_EQ(ProjectVersions::nextBuild(std::vector<std::string>{"", "MARKETING_VERSION: 1"}), 1);
  EXPECT_EQ(ProjectVersions::nextBuild(std::vector<std::string>{"CURRENT_PROJECT_VERSION: 0"}), 1);
  EXPECT_THROW(ProjectVersions::nextBuild(std::vector<std::string>{"CURRENT_PROJECT_VERSION: 9223372036854775807"}),
               std::overflow_error);
}

// Blank lines and line ends around a build line stay as they are: blanks are spaces and tabs.
TEST(ProjectVersions, SettingTheBuildChangesTheBuildLinesAlone) {
  // The new value is written in quotes whether or not the old one had them. Blanks after the value
  // go, as in "1 \t", while the indent, the blank after the colon and a "\r" stay. A key that does
  // not begin its line, as after "b: ", is left alone.
  struct Case {
    std::string text, set;
  } cases[] = {
      {"    CURRENT_PROJECT_VERSION: 41\n", "    CURRENT_PROJECT_VERSION: \"42\"\n"},
      {"CURRENT_PROJECT_VERSION: \"57\"\n\nMARKETING_VERSION: 1.3\n", "CURRENT_PROJECT_VERSION: \"42\"\n\nMARKETING_VERSION: 1.3\n"},
      {"\n\nCURRENT_PROJECT_VERSION: 1 \t\n\n", "\n\nCURRENT_PROJECT_VERSION: \"42\"\n\n"},
      {"a: 1\n\tCURRENT_PROJECT_VERSION:\t7\nb: CURRENT_PROJECT_VERSION: 8\n  CURRENT_PROJECT_VERSION: \"9\"",
       "a: 1\n\tCURRENT_PROJECT_VERSION:\t\"42\"\nb: CURRENT_PROJECT_VERSION: 8\n  CURRENT_PROJECT_VERSION: \"42\""},
      {"CURRENT_PROJECT_VERSION: 4\r\n", "CURRENT_PROJECT_VERSION: \"42\"\r\n"},
      {"MARKETING_VERSION: 1.3\n", "MARKETING_VERSION: 1.3\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProjectVersions::setting(42, c.text), c.set) << c.text;
}

// However long a line, it is read in one pass: nothing recurses once per character.
TEST(ProjectVersions, LinesOfAnyLength) {
  // The million digits overflow as a build, so `builds` gives just the 5, but as a marketing
  // version they are plain text and come back whole. `setting` still replaces the overflowing
  // build line, since it needs the line's form and not its value.
  const std::string blanks(1'000'000, ' '), digits(1'000'000, '1');
  const std::string text = blanks + "CURRENT_PROJECT_VERSION: 5" + blanks + "\nCURRENT_PROJECT_VERSION: " + digits +
                           "\nMARKETING_VERSION: " + digits + "\n" + blanks + "x\n";
  EXPECT_EQ(ProjectVersions::builds(text), std::vector<std::int64_t>{5});
  EXPECT_EQ(ProjectVersions::marketingVersions(text), std::vector<std::string>{digits});
  EXPECT_EQ(ProjectVersions::setting(6, text), blanks + "CURRENT_PROJECT_VERSION: \"6\"\nCURRENT_PROJECT_VERSION: \"6\"" +
                                                   "\nMARKETING_VERSION: " + digits + "\n" + blanks + "x\n");
}

// A repository with two project files, iOS at build 41 and Mac at 57. The texts are kept as
// members so that a test can compare a file with what was first written.
class ProjectVersionsBump : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(repo / "ios/project.yml", ios);
    testing::writeFile(repo / "mac/project.yml", mac);
  }
  std::string file(std::string_view name) const { return testing::contents(repo / name); }

  // Must stay above `repo`, whose initialiser uses it: members are initialised in the order of
  // their declaration.
  testing::TemporaryHome temporary;
  fs::path repo = temporary / "repo";
  std::string ios = "    CURRENT_PROJECT_VERSION: 41\n";
  std::string mac = "CURRENT_PROJECT_VERSION: \"57\"\n\nMARKETING_VERSION: 1.3\n";
};

TEST_F(ProjectVersionsBump, AMacBumpCountsBothFilesAndWritesTheMacOneAlone) {
  ::chmod((repo / "mac/project.yml").c_str(), 0664);
  // The three flags are iOS, Mac and dry run. The dry run reports 58, one above the higher of 41
  // and 57, and leaves the file as it was.
  const auto dry = ProjectVersions::bump(repo, false, true, true);
  EXPECT_EQ(dry, (ProjectVersions::Bump{58, {"mac/project.yml"}, "1.3"}));
  EXPECT_EQ(file("mac/project.yml"), mac);

  // Equal to the dry run's answer, which also shows that the dry run stored nothing: a stored 58
  // would make this 59.
  EXPECT_EQ(ProjectVersions::bump(repo, false, true, false), dry);
  EXPECT_EQ(file("mac/project.yml"), "CURRENT_PROJECT_VERSION: \"58\"\n\nMARKETING_VERSION: 1.3\n");
  EXPECT_EQ(file("ios/project.yml"), ios);
  struct stat st {};
  ::stat((repo / "mac/project.yml").c_str(), &st);
  // The mask drops the file type and leaves the permission bits. The group's write bit set above
  // must outlast the rewriting.
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  // One entry in the folder: no temporary or backup file stays beside the project file.
  EXPECT_EQ(std::distance(fs::directory_iterator(repo / "mac"), fs::directory_iterator()), 1);

  // Both: the one sequence goes on, iOS first, and the version is the first file's that has one.
  EXPECT_EQ(ProjectVersions::bump(repo, true, true, false),
            (ProjectVersions::Bump{59, {"ios/project.yml", "mac/project.yml"}, "1.3"}));
  EXPECT_EQ(file("ios/project.yml"), "    CURRENT_PROJECT_VERSION: \"59\"\n");
  EXPECT_EQ(file("mac/project.yml"), "CURRENT_PROJECT_VERSION: \"59\"\n\nMARKETING_VERSION: 1.3\n");
}

TEST_F(ProjectVersionsBump, AFileWithoutABuildLineIsLeftAsItIs) {
  testing::writeFile(repo / "ios/project.yml", "MARKETING_VERSION: \"2.0\"\n");
  // The build comes from the Mac file's 57 and the version from the iOS file. The iOS file is
  // listed among the bumped ones although it has no build line to change.
  EXPECT_EQ(ProjectVersions::bump(repo, true, true, false),
            (ProjectVersions::Bump{58, {"ios/project.yml", "mac/project.yml"}, "2.0"}));
  EXPECT_EQ(file("ios/project.yml"), "MARKETING_VERSION: \"2.0\"\n");
  testing::writeFile(repo / "mac/project.yml", "name: Mac\n");
  // With no build line in either file the number starts at 1. The version is looked for in the
  // chosen files alone: the iOS file still says 2.0, yet a Mac bump gives none.
  EXPECT_EQ(ProjectVersions::bump(repo, false, true, false), (ProjectVersions::Bump{1, {"mac/project.yml"}, std::nullopt}));
  EXPECT_EQ(file("mac/project.yml"), "name: Mac\n");
  EXPECT_EQ(ProjectVersions::bump(repo, false, false, false), (ProjectVersions::Bump{1, {}, std::nullopt}));
}

// Both files are needed for the number, so a bump of iOS alone fails when the Mac file is missing,
// and it fails before the iOS file is written. The byte 0xff never occurs in UTF-8; it makes even
// a dry run fail.
TEST_F(ProjectVersionsBump, EitherFileMissingOrNotTextFailsEveryBump) {
  fs::remove(repo / "mac/project.yml");
  EXPECT_THROW(ProjectVersions::bump(repo, true, false, false), fs::filesystem_error);
  EXPECT_EQ(file("ios/project.yml"), ios);
  testing::writeFile(repo / "mac/project.yml", "CURRENT_PROJECT_VERSION: 1\n\xff\n");
  EXPECT_THROW(ProjectVersions::bump(repo, true, false, true), fs::filesystem_error);
  EXPECT_EQ(file("ios/project.yml"), ios);
}

}  // namespace
}  // namespace velmo
