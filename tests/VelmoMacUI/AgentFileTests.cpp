#include "VelmoMacUI/AgentHooks/AgentFile.h"

#include "tests/VelmoMacUI/SetupTesting.h"

#include <gmock/gmock.h>

#include <fcntl.h>

namespace velmo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

class AgentFileTest : public ::testing::Test {
 protected:
  // Gives the version that a later replace or remove is checked against. An empty result means
  // that no file could be read, which is a state to compare as well: it lets a replacement notice
  // a file that has appeared since. Spelling out Seen gives both branches of the conditional one
  // type.
  AgentFile::Seen seen() const {
    const auto contents = AgentFile::read(file);
    return contents ? AgentFile::Seen(contents->version) : std::nullopt;
  }

  // Must stay above file, whose initializer uses it: members are built in the order they are
  // declared.
  SetupHome home;
  fs::path file = home / ".agent/settings.json";
};

// Every way an agent's save can land between our read and our rename: it is never replaced
// or deleted, and nothing of ours is left beside it.
TEST_F(AgentFileTest, ASaveSinceTheReadIsNeverReplacedNorDeleted) {
  struct Case {
    const char* name;
    // Empty means that no file exists before the read.
    std::optional<std::string> before;
    std::function<void()> save;
    // Empty means that the folder must end up with nothing in it.
    std::optional<std::string> after;
  };
  const std::string old = R"j({"permissions":{"deny":["Bash(rm:*)"]}})j";
  const std::string saved = R"j({"permissions":{"deny":["Bash(rm:*)","Read(.env)"]}})j";
  const Case cases[] = {
      {"saved through a rename", old, [&] { writeText(file, saved); }, saved},
      {"written in place", old, [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << saved; }, saved},
      {"only touched",
       old,
       [&] {
         // UTIME_OMIT leaves the access time alone, and only the modification time moves. The
         // bytes stay the same, so this case shows that equal text is not enough to count as
         // unchanged.
         const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123}};
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       },
       old},
      {"deleted", old, [&] { fs::remove(file); }, std::nullopt},
      {"made where there was none", std::nullopt, [&] { writeText(file, saved); }, saved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from an empty folder lets the listing below prove that the calls left no temporary
    // file of their own.
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    if (c.before) writeText(file, *c.before);
    // Has to come before the save. Taken after it, the version would match the new file and the
    // replacement would go ahead.
    const AgentFile::Seen read = seen();
    c.save();
    EXPECT_THROW(AgentFile::replaceUnlessChanged(file, "{}", 0600, ".json", read), AgentFile::ChangedMeanwhile);
    // Removal needs a file that was read, so the case that starts without one is left out. In the
    // "deleted" case the file is already gone at this point, and that still has to be reported as
    // a change.
    if (c.before) {
      // Caught by hand instead of with EXPECT_THROW, because the path and the message of the error
      // are checked too. ADD_FAILURE is reached only when nothing is thrown.
      try {
        AgentFile::removeUnlessChanged(file, read, ".json");
        ADD_FAILURE() << "no error";
      } catch (const AgentFile::ChangedMeanwhile& error) {
        EXPECT_EQ(error.path1(), file);
        EXPECT_THAT(error.what(), ::testing::HasSubstr("changed meanwhile"));
      }
    }
    if (c.after) {
      EXPECT_EQ(readText(file), *c.after);
      // Compares the whole folder, so a temporary file left beside the settings fails the test.
      EXPECT_THAT(filesIn(file.parent_path()), ElementsAre(file));
    } else {
      EXPECT_THAT(filesIn(file.parent_path()), ::testing::IsEmpty());
    }
  }

  // Unchanged since the read: replaced, then deleted.
  writeText(file, old);
  // seen() is called afresh for each step here, since a successful replacement makes a new version
  // and the earlier one would no longer match. The mode that is passed must be the one the file
  // ends up with.
  AgentFile::replaceUnlessChanged(file, "{}", 0644, ".json", seen());
  EXPECT_EQ(readText(file), "{}");
  EXPECT_EQ(modeOf(file), 0644u);
  AgentFile::removeUnlessChanged(file, seen(), ".json");
  EXPECT_FALSE(fs::exists(file));
  // An empty version says that no file is expected. The file was deleted just above, so this
  // creates it.
  AgentFile::replaceUnlessChanged(file, "{}", 0600, ".json", std::nullopt);
  EXPECT_EQ(readText(file), "{}");
}

// The same saves, landing after the last look and right before the replacement or deletion,
// as an agent's may in the microseconds between: that one step finds them, and they stand.
TEST_F(AgentFileTest, ASaveRightBeforeTheSwapStands) {
  const std::string old = R"j({"permissions":{"deny":["Bash(rm:*)"]}})j";
  const std::string saved = R"j({"permissions":{"deny":["Bash(rm:*)","Read(.env)"]}})j";
  struct Case {
    const char* name;
    std::optional<std::string> before;
    // Handed to the call under test rather than run by the loop, which is what moves the save past
    // the version check.
    std::function<void()> save;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"saved through a rename", old, [&] { writeText(file, saved); }, saved},
      {"written in place", old, [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << saved; }, saved},
      {"deleted", old, [&] { fs::remove(file); }, std::nullopt},
      {"made where there was none", std::nullopt, [&] { writeText(file, saved); }, saved},
  };
  for (const bool removing : {false, true}) {
    for (const auto& c : cases) {
      // With nothing read there is no version to remove, so three of the four cases run for
      // removal and all four for replacement.
      if (removing && !c.before) continue;
      SCOPED_TRACE(std::string(removing ? "remove: " : "replace: ") + c.name);
      fs::remove_all(file.parent_path());
      fs::create_directories(file.parent_path());
      if (c.before) writeText(file, *c.before);
      const AgentFile::Seen read = seen();
      if (removing && !c.after) {
        // Deleted by the agent too: gone, as asked.
        EXPECT_NO_THROW(AgentFile::removeUnlessChanged(file, read, ".json", c.save));
      } else if (removing) {
        EXPECT_THROW(AgentFile::removeUnlessChanged(file, read, ".json", c.save), AgentFile::ChangedMeanwhile);
      } else {
        // Also covers the file being deleted at the last moment: the call throws and the folder
        // stays empty, because putting "{}" there would bring back a file that the agent had
        // removed.
        EXPECT_THROW(AgentFile::replaceUnlessChanged(file, "{}", 0600, ".json", read, c.save),
                     AgentFile::ChangedMeanwhile);
      }
      if (c.after) {
        EXPECT_EQ(readText(file), *c.after);
        EXPECT_THAT(filesIn(file.parent_path()), ElementsAre(file));
      } else {
        EXPECT_THAT(filesIn(file.parent_path()), ::testing::IsEmpty());
      }
    }
  }

  // A dangling link counts as no file, and is replaced as before.
  fs::remove_all(file.parent_path());
  fs::create_directories(file.parent_path());
  // The target is relative to the link's folder and does not exist. Writing through the link would
  // create gone.json, and the listing below would then show two files; finding just one proves
  // that the link itself was replaced.
  fs::create_symlink("gone.json", file);
  AgentFile::replaceUnlessChanged(file, "{}", 0600, ".json", seen());
  EXPECT_EQ(readText(file), "{}");
  EXPECT_THAT(filesIn(file.parent_path()), ElementsAre(file));
}

// What a killed writer leaves is known by its exact name: only regular files of that form go.
TEST_F(AgentFileTest, OnlyOurOwnLeftoversAreRemoved) {
  // Upper case matters: the same id in lower case is among the names that must stay.
  const std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  const fs::path folder = file.parent_path();
  // The form that is removed: a dot, the settings file's stem, a dot, the id, then the extension.
  const std::vector<std::string> ours{"." + std::string("settings.") + uuid + ".json"};
  // Near misses, such as a missing leading dot, something after the extension, another extension,
  // a last group of 11 digits instead of 12, or the stem "settings.local", which belongs to a
  // different settings file.
  const std::vector<std::string> theirs{
      "settings.json",
      ".settings.json",
      ".settings.json.swp",
      ".settings." + uuid + ".json.bak",
      ".settings." + uuid + ".tmp",
      ".settings.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.json",
      ".settings.0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F.json",
      ".settings.local." + uuid + ".json",
      "settings." + uuid + ".json",
  };
  for (const auto& name : ours) writeText(folder / name, "partial");
  for (const auto& name : theirs) writeText(folder / name, "the user's");
  // Our name on something that is not a regular file is not ours either.
  const std::string folderNamed = ".settings.FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF.json";
  const std::string linkNamed = ".settings.00000000-0000-0000-0000-000000000000.json";
  fs::create_directories(folder / folderNamed);
  // The link points at a regular file that exists, so a type check that follows links would take
  // it for a leftover and delete it.
  fs::create_symlink("settings.json", folder / linkNamed);

  const fs::path backups = home.backupDir();
  // A dot, the base name, the time stamp, an optional counter such as -2 or -17, the extension, 12
  // lower-case hex digits and ".tmp".
  const std::vector<std::string> ourBackups{".claude-settings.20250101-120000.json.0123456789ab.tmp",
                                            ".claude-settings.20250101-120000-2.json.fedcba987654.tmp",
                                            ".claude-settings.20250101-120000-17.json.000000000000.tmp"};
  // The first is a finished backup. The others miss the form by a detail: upper-case or 11 hex
  // digits, a short date, a counter of 0, a hyphen with no counter, or another base name.
  const std::vector<std::string> otherBackups{
      "claude-settings.20250101-120000.json",
      ".claude-settings.20250101-120000.json.0123456789AB.tmp",
      ".claude-settings.20250101-120000.json.0123456789a.tmp",
      ".claude-settings.20250101-120000.js.0123456789ab.tmp",
      ".claude-settings.2025010-120000.json.0123456789ab.tmp",
      ".claude-settings.20250101-120000-0.json.0123456789ab.tmp",
      ".claude-settings.20250101-120000-.json.0123456789ab.tmp",
      ".claude-settings.x.20250101-120000.json.0123456789ab.tmp",
      ".codex-hooks.20250101-120000.json.0123456789ab.tmp",
  };
  for (const auto& name : ourBackups) writeText(backups / name, "partial");
  for (const auto& name : otherBackups) writeText(backups / name, "kept");

  // The extension is passed with its dot here and without it in the next call.
  AgentFile::removeLeftovers(file, ".json");
  AgentFile::removeLeftoverBackups(backups, "claude-settings", "json");

  // Built from the names that must survive, so a user's file deleted by mistake fails the test
  // just as a leftover that was kept does.
  std::vector<fs::path> left;
  for (const auto& name : theirs) left.push_back(folder / name);
  left.push_back(folder / folderNamed);
  left.push_back(folder / linkNamed);
  EXPECT_THAT(filesIn(folder), UnorderedElementsAreArray(left));
  std::vector<fs::path> kept;
  for (const auto& name : otherBackups) kept.push_back(backups / name);
  EXPECT_THAT(filesIn(backups), UnorderedElementsAreArray(kept));

  // A missing folder is nothing to clean.
  AgentFile::removeLeftovers(home / "missing/settings.json", ".json");
  AgentFile::removeLeftoverBackups(home / "missing", "claude-settings", "json");
}

}  // namespace
}  // namespace velmo::testing
