// The tray app's defaults file: read once, written whole with every other key kept.

#include "Platform/Desktop/UserDefaults.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// Reads and writes the real disk and, if given a list, adds the text of each write to it. The list
// is captured as a pointer and must outlive the returned functions.
UserDefaults::FileAccess plainFiles(std::vector<std::string>* writes = nullptr) {
  return {.read = [](const fs::path& file) -> std::optional<std::string> {
            // A missing file is reported as none, which keeps it apart from an empty one.
            if (!fs::exists(file)) return std::nullopt;
            return contents(file);
          },
          .write = [writes](const fs::path& file, std::string_view text) {
            if (writes) writes->emplace_back(text);
            writeFile(file, text);
          }};
}

TEST(UserDefaults, LivesUnderTheUsersConfigFolder) {
  // The config variable counts only as an absolute path; a relative or empty one gives way to
  // .config under HOME.
  EXPECT_EQ(UserDefaults::defaultFile({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}}), "/c/velmo-dassik/defaults.json");
  EXPECT_EQ(UserDefaults::defaultFile({{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}}), "/h/.config/velmo-dassik/defaults.json");
  EXPECT_EQ(UserDefaults::defaultFile({{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}), "/h/.config/velmo-dassik/defaults.json");
}

TEST(UserDefaults, ABooleanOrATextReadsOnlyAsItsOwnType) {
  const auto defaults = UserDefaults::inMemory(R"({"a":true,"b":"yes","c":1,"d":null})");
  EXPECT_EQ(defaults->boolean("a"), true);
  // Values are not converted: the number 1 is not true, and null reads like a missing key.
  for (const char* key : {"b", "c", "d", "missing"}) EXPECT_EQ(defaults->boolean(key), std::nullopt) << key;
  EXPECT_EQ(defaults->string("b"), "yes");
  for (const char* key : {"a", "c", "d", "missing"}) EXPECT_EQ(defaults->string(key), std::nullopt) << key;
  // The top level must be an object, so an array leaves an empty store even though it is valid
  // JSON.
  EXPECT_EQ(UserDefaults::inMemory("[true]")->text(), "{}");
}

TEST(UserDefaults, NumbersReadOnlyAsAnObjectOfNumbers) {
  const auto defaults = UserDefaults::inMemory(
      R"({"frame":{"x":10,"width":800.5},"mixed":{"x":1,"y":"2"},"list":[1,2],"flag":true,"empty":{}})");
  EXPECT_EQ(defaults->numbers("frame"), (UserDefaults::Numbers{{"x", 10}, {"width", 800.5}}));
  // An empty object is a value of its own, an empty map, and not a missing one.
  EXPECT_EQ(defaults->numbers("empty"), UserDefaults::Numbers{});
  // One text among the numbers spoils the entry: mixed gives none, not just its x.
  for (const char* key : {"mixed", "list", "flag", "missing"}) EXPECT_EQ(defaults->numbers(key), std::nullopt) << key;
  EXPECT_EQ(defaults->boolean("frame"), std::nullopt);
}

TEST(UserDefaults, AChangeWritesTheWholeObjectAndKeepsTheOtherKeys) {
  TemporaryHome home;
  const fs::path file = home / "velmo-dassik/defaults.json";
  // The key to be changed starts as a text, which reads as no boolean but can still be replaced by
  // one. The nested Other has to survive both changes below.
  writeFile(file, R"({"Other":{"x":[1,2]},"VelmoSounds":"no"})");
  std::vector<std::string> writes;
  auto defaults = UserDefaults::file(file, plainFiles(&writes));
  EXPECT_EQ(defaults->boolean("VelmoSounds"), std::nullopt);
  defaults->setBoolean("VelmoSounds", false);
  EXPECT_EQ(contents(file), "{\"Other\":{\"x\":[1,2]},\"VelmoSounds\":false}\n");
  // A second store reads the file anew, so the value cannot come from the first one's memory.
  EXPECT_EQ(UserDefaults::file(file, plainFiles())->boolean("VelmoSounds"), false);
  EXPECT_EQ(writes.size(), 1u);

  defaults->setNumbers("Window", {{"width", 800}, {"split", 225}});
  // Keys are written in sorted order, and whole numbers come out with a fraction, 800 as 800.0,
  // because they are held as floating point.
  EXPECT_EQ(contents(file), "{\"Other\":{\"x\":[1,2]},\"VelmoSounds\":false,\"Window\":{\"split\":225.0,\"width\":800.0}}\n");
  EXPECT_EQ(UserDefaults::file(file, plainFiles())->numbers("Window"), (UserDefaults::Numbers{{"width", 800}, {"split", 225}}));
}

TEST(UserDefaults, ADamagedOrUnreadableFileCountsAsEmptyAndAFailedWriteKeepsTheValue) {
  TemporaryHome home;
  const fs::path file = home / "defaults.json";
  // The text breaks off in the middle of a value.
  writeFile(file, "{\"VelmoSounds\":fa");
  EXPECT_EQ(UserDefaults::file(file, plainFiles())->text(), "{}");

  // Nested deeper than any value of ours, up to a depth that would exhaust the stack.
  for (const std::size_t depth : {std::size_t(UserDefaults::maxDepth) + 1, std::size_t(200'000)}) {
    // The outer object is one level, so depth - 1 brackets make depth levels in all, and the first
    // pass is just one level over the limit. The whole file is then dropped, including the boolean
    // that stands before the deep value.
    writeFile(file, R"({"VelmoSounds":true,"deep":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}");
    auto deep = UserDefaults::file(file, plainFiles());
    EXPECT_EQ(deep->text(), "{}") << depth;
    // The change starts from the empty object, so the write replaces the file and the deep value
    // is gone.
    deep->setBoolean("VelmoSounds", false);
    EXPECT_EQ(contents(file), "{\"VelmoSounds\":false}\n") << depth;
  }
  // As deep as allowed, it reads whole.
  const std::size_t allowed = UserDefaults::maxDepth;
  // Counted the same way, this is exactly maxDepth levels: the limit itself is still allowed.
  writeFile(file,
            R"({"VelmoSounds":true,"deep":)" + std::string(allowed - 1, '[') + std::string(allowed - 1, ']') + "}");
  EXPECT_EQ(UserDefaults::file(file, plainFiles())->boolean("VelmoSounds"), true);

  // Neither exception may reach the caller, whether it comes from reading or from writing.
  UserDefaults::FileAccess failing{.read = [](const fs::path&) -> std::optional<std::string> { throw std::runtime_error("no"); },
                                   .write = [](const fs::path&, std::string_view) { throw std::runtime_error("full"); }};
  auto defaults = UserDefaults::file(file, failing);
  defaults->setBoolean("VelmoSounds", true);
  // The file on disk also says true, but it could not be read, so this value comes from memory.
  EXPECT_EQ(defaults->boolean("VelmoSounds"), true);
}

}  // namespace
}  // namespace velmo::testing
