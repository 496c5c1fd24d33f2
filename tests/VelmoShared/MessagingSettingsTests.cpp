/*
 * Covers the per-agent permission to receive messages, kept in messaging.json in the home folder.
 * Loading and saving treat trouble in opposite ways: a load turns whatever it cannot use into
 * empty settings, which allow nobody, while a save throws. The tests go from the in-memory
 * decision, through reading good and bad files, to writing, where they also count the folder's
 * entries to see that no temporary file remains.
 */
#include "VelmoShared/Conversations/MessagingSettings.h"

#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using Allowed = std::map<std::string, bool, std::less<>>;

using testing::mode;
using testing::writeFile;

// Two conditions must hold: a true entry and an agent able to take messages. That is why "gemini"
// is refused in spite of its entry. Names must match exactly, with no folding of case or trimming.
TEST(MessagingSettings, IsAllowedOnlyForAgentsThatTakeMessages) {
  const MessagingSettings settings{{{"claude", true}, {"codex", false}, {"gemini", true}, {"cursor", true}}};
  struct Case {
    const char* agent;
    bool allowed;
  } cases[] = {
      {"claude", true},  {"codex", false},   {"cursor", true}, {"hermes", false},  // no entry
      {"gemini", false},                                                           // cannot take messages
      {"Claude", false}, {"claude ", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(settings.isAllowed(c.agent), c.allowed) << c.agent;
}

// One wrong value discards the whole map, so "claude" loses its true entry when "codex" holds a
// string. Unknown top-level keys do no harm, and entries for agents that cannot take messages are
// loaded as they stand.
TEST(MessagingSettings, LoadReadsOnlyAWellFormedFile) {
  struct Case {
    const char* what;
    const char* contents;
    Allowed allowed;
  } cases[] = {
      {"one agent", R"({"allowed":{"codex":true}})", {{"codex", true}}},
      {"extra top-level key",
       R"({"allowed":{"claude":true,"codex":false},"version":2})",
       {{"claude", true}, {"codex", false}}},
      {"entries for read-only agents kept", R"({"allowed":{"gemini":true}})", {{"gemini", true}}},
      {"empty map", R"({"allowed":{}})", {}},
      {"a string in place of a boolean", R"({"allowed":{"claude":true,"codex":"true"}})", {}},
      {"a number in place of a boolean", R"({"allowed":{"claude":1}})", {}},
      {"no allowed key", R"({"claude":true})", {}},
      {"allowed null", R"({"allowed":null})", {}},
      {"allowed a list", R"({"allowed":["claude"]})", {}},
      {"not an object", R"([{"allowed":{"claude":true}}])", {}},
      {"not JSON", "allowed: claude", {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    testing::TemporaryHome home;
    writeFile(home / "messaging.json", c.contents);
    EXPECT_EQ(MessagingSettings::load(home.path()).allowed, c.allowed) << c.what;
  }
}

// The cases are no file, no folder, and a folder where the file should be. Each must give the
// defaults without an exception.
TEST(MessagingSettings, LoadNeverFails) {
  testing::TemporaryHome home;
  EXPECT_FALSE(MessagingSettings::load(home.path()).isAllowed("claude"));
  EXPECT_FALSE(MessagingSettings::load(home / "missing" / "folder").isAllowed("claude"));
  fs::create_directory(home / "messaging.json");
  EXPECT_EQ(MessagingSettings::load(home.path()), MessagingSettings{});
}

TEST(MessagingSettings, SavesPrettySortedAndPrivate) {
  testing::TemporaryHome temporary;
  // Two missing levels, so save has to create both, and both must be closed to other users.
  const fs::path home = temporary / "new" / "home";
  MessagingSettings settings{{{"gemini", true}, {"codex", false}, {"claude", true}}};
  settings.save(home);

  EXPECT_EQ(MessagingSettings::url(home), home / "messaging.json");
  EXPECT_EQ(mode(home / "messaging.json"), 0600u);
  EXPECT_EQ(mode(home), 0700u);
  EXPECT_EQ(mode(temporary / "new"), 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1) << "a temporary file was left";
  // The exact text matters: two-space indents, a space on each side of the colon, keys sorted
  // whatever order they were given in, and no final newline.
  EXPECT_EQ(PrivateFile::read(home / "messaging.json"),
            "{\n  \"allowed\" : {\n    \"claude\" : true,\n    \"codex\" : false,\n    \"gemini\" : true\n  }\n}");
  // The read-only agent's entry survives the trip unchanged, and still allows nothing.
  const MessagingSettings back = MessagingSettings::load(home);
  EXPECT_EQ(back, settings);
  EXPECT_FALSE(back.isAllowed("gemini"));

  // A later save replaces the file whole.
  settings.allowed["codex"] = true;
  settings.save(home);
  EXPECT_TRUE(MessagingSettings::load(home).isAllowed("codex"));
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1);
}

TEST(MessagingSettings, SaveReportsAFailureAndLeavesNothingBehind) {
  testing::TemporaryHome temporary;
  writeFile(temporary / "file", "x");
  // The home is itself a regular file, so nothing can be created inside it.
  EXPECT_THROW(MessagingSettings{}.save(temporary / "file"), fs::filesystem_error);

  const fs::path home = temporary / "home";
  // This first save must succeed; it creates the home that the next steps tamper with.
  MessagingSettings{{{"claude", true}}}.save(home);
  // A folder in the way of the rename.
  fs::remove(home / "messaging.json");
  // The folder is not empty, so it cannot simply be replaced by the new file.
  fs::create_directories(home / "messaging.json" / "blocker");
  EXPECT_THROW(MessagingSettings{}.save(home), fs::filesystem_error);
  // The one entry expected is the blocking folder itself, since the iterator does not descend into
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1) << "a temporary file was left";
}

}  // namespace
}  // namespace velmo
