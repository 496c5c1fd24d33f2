/*
 * Pins the rules for start folders and for the settings file that lists them. StartFolder decides
 * which paths are plausible, how a folder is named and how folders are sorted; StartSettings
 * applies the path rule whenever it cleans, adds or loads. Edits return new settings and leave the
 * old value alone, and nothing reaches the disk until save(). The tests that touch the disk work
 * in a temporary home of their own.
 */
#include "VelmoShared/Start/StartFolder.h"
#include "VelmoShared/Start/StartSettings.h"

#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TemporaryHome;

// The slash counts, so the result has exactly the given number of bytes. The number must be at
// least 1, as 0 would wrap round in the subtraction.
std::string pathOfBytes(std::size_t bytes) { return "/" + std::string(bytes - 1, 'a'); }

TEST(StartFolder, PlausiblePathsByBytesAndControlCharacters) {
  // Only the form of a path is judged: ".." and "//" pass unresolved. The limit is 1024 bytes, not
  // characters. U+009F is the last of the upper control characters, so U+00A0, a no-break space,
  // is already allowed.
  const struct {
    std::string path;
    bool plausible;
  } cases[] = {
      {"/Users/dev/app", true},
      {"/a/../b//c", true},
      {"src/app", false},
      {"", false},
      {pathOfBytes(1024), true},
      {pathOfBytes(1025), false},
      {"/" + [] { std::string s; for (int i = 0; i < 512; ++i) s += "\u00e9"; return s; }(), false},  // 513 characters, 1,025 bytes
      {"/b\t", false},
      {"/a\x7f", false},
      {"/a\u0085b", false},
      {"/a\u009fb", false},
      {"/a\u00a0b", true},
      {"/caf\xc3", false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(StartFolder::isPlausiblePath(c.path), c.plausible) << c.path.size();
}

TEST(StartFolder, NamesAreTheLastComponent) {
  // The root has no last component and is named by its slash. A trailing slash does not make the
  // name empty.
  EXPECT_EQ((StartFolder{"/", std::nullopt}.name()), "/");
  EXPECT_EQ((StartFolder{"/Users/dev/project/", std::nullopt}.name()), "project");
  EXPECT_EQ((StartFolder{"/Users/dev/project", std::nullopt}.name()), "project");
  EXPECT_EQ((StartFolder{"", std::nullopt}.name()), "");
}

TEST(StartFolder, RecentFirstByDateThenByNameInFinderOrder) {
  const Date now = *VelmoJSON::parseDate("2025-05-01T12:00:00Z");
  const char* before = std::getenv("LC_ALL");
  // Copied before the setenv below, which may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  // Dated folders come first, newest at the front, and undated ones follow. Names compare digits
  // as numbers, so app2 precedes app10, which plain text order would reverse. The three "src"
  // folders tie and stay as given: /b, /a, /c.
  const auto order = StartFolder::recentFirst({
      {"/y/app10", std::nullopt},
      {"/b/src", std::nullopt},
      {"/w/lastweek", now - 168h},
      {"/x/app2", std::nullopt},
      {"/a/src", std::nullopt},
      {"/w/yesterday", now - 24h},
      {"/c/Src", std::nullopt},
      {"/d/app2", now - 168h},
  });
  // Restored before the check, so later tests in this process see the old locale whatever the
  // outcome. A variable that was not set is removed, not left empty.
  if (saved) {
    ::setenv("LC_ALL", saved->c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
  std::vector<std::string> paths;
  for (const auto& folder : order) paths.push_back(folder.path);
  // Equal dates fall back to names; equal names (case ignored) keep their input order.
  EXPECT_THAT(paths, ElementsAre("/w/yesterday", "/d/app2", "/w/lastweek", "/x/app2", "/y/app10", "/b/src", "/a/src",
                                 "/c/Src"));
}

TEST(StartFolder, JSONWritesTheDateOnlyWhenPresent) {
  const Date used = *VelmoJSON::parseDate("2025-01-02T03:04:05Z");
  EXPECT_EQ(VelmoJSON::encode((StartFolder{"/a", std::nullopt}).toJSON()), R"({"path":"/a"})");
  EXPECT_EQ(VelmoJSON::encode((StartFolder{"/a", used}).toJSON()), R"({"lastUsed":"2025-01-02T03:04:05Z","path":"/a"})");
  // A null date reads like a missing one, whereas the path is required.
  EXPECT_EQ(StartFolder::fromJSON(VelmoJSON::parse(R"({"path":"/a","lastUsed":null})")), (StartFolder{"/a", std::nullopt}));
  EXPECT_THROW(StartFolder::fromJSON(VelmoJSON::parse(R"({"lastUsed":"2025-01-02T03:04:05Z"})")), DecodeError);
}

TEST(StartSettings, CleaningKeepsFirstPlausibleDistinctPathsByteForByte) {
  // The same name on screen but different bytes: the accented letter is C3 A9 in one and 65 CC 81
  // in the other.
  const std::string composed = "/w/caf\u00e9";
  const std::string decomposed = "/w/cafe\u0301";
  const struct {
    std::vector<std::string> folders;
    std::vector<std::string> cleaned;
  } cases[] = {
      {{"src/app", "/a", "/a", "/b\t", "/c"}, {"/a", "/c"}},
      // Two spellings of one name are two folders on disk: both stay.
      {{composed, decomposed, composed}, {composed, decomposed}},
      {{pathOfBytes(1024), pathOfBytes(1025), "/a\u0085", "/a\u00a0"}, {pathOfBytes(1024), "/a\u00a0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(StartSettings::cleaned(c.folders), c.cleaned);

  std::vector<std::string> many;
  // 31 paths, one over the limit. The cut takes the last, /f30.
  for (int i = 0; i < 31; ++i) many.push_back("/f" + std::to_string(i));
  const auto cut = StartSettings::cleaned(many);
  ASSERT_EQ(cut.size(), 30u);
  EXPECT_EQ(cut.back(), "/f29");
}

TEST(StartSettings, AddingMovesToTheFrontAndRemovingKeepsTheRest) {
  const std::vector<std::string> folders{"/a", "/b", "/c"};
  const StartSettings settings(true, folders);
  // A known folder moves to the front without a second entry. An implausible or unknown path
  // changes nothing, and the switch survives every edit.
  EXPECT_THAT(settings.adding("/c").folders, ElementsAre("/c", "/a", "/b"));
  EXPECT_THAT(settings.adding("/d").folders, ElementsAre("/d", "/a", "/b", "/c"));
  EXPECT_EQ(settings.adding("src/app"), settings);
  EXPECT_THAT(settings.removing("/b").folders, ElementsAre("/a", "/c"));
  EXPECT_EQ(settings.removing("/z"), settings);
  EXPECT_TRUE(settings.removing("/a").adding("/e").enabled);

  std::vector<std::string> full;
  // The list is already full, so the new folder pushes out the last one, /f29, and is not itself
  // refused.
  for (int i = 0; i < 30; ++i) full.push_back("/f" + std::to_string(i));
  const auto added = StartSettings(false, full).adding("/new").folders;
  ASSERT_EQ(added.size(), 30u);
  EXPECT_EQ(added.front(), "/new");
  EXPECT_EQ(added.back(), "/f28");
}

TEST(StartSettings, LoadGivesTheDefaultsForAnyUnreadableFile) {
  TemporaryHome home;
  // No file exists yet, and that too gives the defaults.
  EXPECT_EQ(StartSettings::load(home.path()), StartSettings());
  // A value of the wrong type discards the whole file: the 5 among the folders also loses
  // "enabled":true. Missing or null fields take their defaults, unknown ones are ignored, and
  // implausible or repeated paths are cleaned out without harm to the rest.
  const struct {
    std::string file;
    StartSettings loaded;
  } cases[] = {
      {R"({"enabled":"yes","folders":["/a"]})", {}},
      {R"({"enabled":true,"folders":["/a",5]})", {}},
      {R"({"enabled":true,"folders":"/a"})", {}},
      {R"([true])", {}},
      {"not json", {}},
      {R"({"enabled":true})", StartSettings(true, {})},
      {R"({"enabled":null,"folders":null,"other":1})", {}},
      {R"({"enabled":true,"folders":["src/app","/a","/a","/b\t","/c"]})",
       StartSettings(true, std::vector<std::string>{"/a", "/c"})},
  };
  for (const auto& c : cases) {
    testing::writeFile(StartSettings::url(home.path()), c.file);
    EXPECT_EQ(StartSettings::load(home.path()), c.loaded) << c.file;
  }
}

TEST(StartSettings, SaveReplacesTheFileWholeAndPrivately) {
  TemporaryHome home;
  // Neither level exists, so save() has to create both.
  const auto folder = home.path() / "new" / "home";
  const std::vector<std::string> folders{"/w/b", "/w/a"};
  const StartSettings settings(true, folders);
  settings.save(folder);
  EXPECT_EQ(StartSettings::load(folder), settings);
  EXPECT_EQ(testing::mode(StartSettings::url(folder)), 0600u);
  EXPECT_EQ(testing::mode(folder), 0700u);
  const std::string text = testing::contents(StartSettings::url(folder));
  EXPECT_LT(text.find("\"enabled\""), text.find("\"folders\""));
  // The settings file is the only entry, so the temporary file was renamed and not copied.
  EXPECT_EQ(testing::entries(folder), 1u) << "a temporary file was left";

  // Saving over an existing file must leave nothing of the old folders behind.
  StartSettings().save(folder);
  EXPECT_EQ(StartSettings::load(folder), StartSettings());
  EXPECT_EQ(testing::entries(folder), 1u);
}

TEST(StartSettings, AFailedSaveLeavesTheOldFile) {
  TemporaryHome home;
  const std::vector<std::string> folders{"/w/a"};
  StartSettings(true, folders).save(home.path());
  // A folder where the file should be: the rename fails, and the temporary file goes.
  const auto blocked = home.path() / "blocked";
  std::filesystem::create_directories(StartSettings::url(blocked) / "inside");
  EXPECT_THROW(StartSettings(true, folders).save(blocked), std::filesystem::filesystem_error);
  // The one entry is the folder in the way; a leftover temporary file would make it two.
  EXPECT_EQ(testing::entries(blocked), 1u);
  EXPECT_EQ(StartSettings::load(home.path()), StartSettings(true, folders));
}

}  // namespace
}  // namespace velmo
