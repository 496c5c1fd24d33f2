/*
 * Runs StartSuggestions::recentFolders over a conversation file on disk and checks which folders
 * it offers, in which order, and when it offers none. Each test builds conversations with chosen
 * folders and times, and the fixture encodes them into a file in a temporary home before having
 * that file read back. Folders are resolved through StartFolders::resolve, so a test has to create
 * a folder before it can expect it as a suggestion.
 */
#include "VelmoCore/Conversations/ConversationFile.h"
#include "VelmoShared/Start/StartFolders.h"
#include "VelmoCore/Start/StartSuggestions.h"
#include "VelmoShared/Conversations/Conversation.h"

#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TemporaryHome;
using testing::writeFile;

const Date t0 = *VelmoJSON::parseDate("2025-03-01T10:00:00Z");

Conversation session(const std::string& id, std::optional<std::string> cwd, Date updatedAt) {
  return Conversation("claude", id, std::nullopt, std::move(cwd), updatedAt,
                      {ConversationMessage("m" + id, "claude", id, ConversationMessage::Role::assistant, "done", updatedAt)},
                      false);
}

// The conversation file as the hub's store writes it.
std::string conversationFile(const std::vector<Conversation>& sessions) {
  std::vector<std::shared_ptr<const std::string>> entries;
  for (const auto& s : sessions) entries.push_back(std::make_shared<const std::string>(ConversationFile::encodeEntry(s)));
  return ConversationFile::assemble(entries);
}

class StartSuggestionsTest : public ::testing::Test {
 protected:
  StartSuggestionsTest() : file_(home_.path() / "conversations.json") {}

  std::string folder(const std::string& name) {
    // Creating a folder that already exists is no error, so a test can call this again just to get
    // the same path.
    const fs::path path = home_.path() / "work" / name;
    fs::create_directories(path);
    return path.string();
  }
  std::vector<std::string> suggest(const std::vector<Conversation>& sessions, std::vector<std::string> excluding = {},
                                   std::size_t limit = 5) {
    writeFile(file_, conversationFile(sessions));
    return StartSuggestions::recentFolders(file_, excluding, limit, StartFolders::resolve);
  }

  TemporaryHome home_;
  fs::path file_;
};

TEST_F(StartSuggestionsTest, TheFiveNewestExistingFoldersResolved) {
  std::vector<Conversation> sessions;
  std::vector<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    const std::string path = folder("app" + std::to_string(i));
    // Each session is one minute older than the last, so app0 to app4 already stand newest first.
    // app1 is left out of the expected list because its session is redirected to the link below.
    sessions.push_back(session("s" + std::to_string(i), path, t0 - std::chrono::minutes(i)));
    if (i != 1) expected.push_back(path);
  }
  // The second newest is reached through a link and suggested as its target.
  const std::string target = folder("linked");
  fs::create_symlink(target, home_.path() / "link");
  sessions[1].cwd = (home_.path() / "link").string();
  expected.insert(expected.begin() + 1, target);
  // The newest session points to a folder that was not created and must not use up one of the five
  // places. "older" is the sixth existing folder, so the limit cuts it off.
  sessions.push_back(session("gone", (home_.path() / "gone").string(), t0 + 1h));
  sessions.push_back(session("older", folder("older"), t0 - 1h));
  EXPECT_EQ(suggest(sessions), expected);

  // An allowed folder never comes back, however recent.
  auto withoutFirst = expected;
  // Excluding app0 frees a place for the sixth folder, so the exclusion has to apply before the
  // limit of five.
  withoutFirst.erase(withoutFirst.begin());
  withoutFirst.push_back(folder("older"));
  EXPECT_EQ(suggest(sessions, {expected.front()}), withoutFirst);
}

TEST_F(StartSuggestionsTest, OneSuggestionPerFolderPlacedByItsNewestSessionTiesInFileOrder) {
  const std::string a = folder("a");
  const std::string b = folder("b");
  const std::string c = folder("c");
  // Folder a is placed by its later session, one hour before t0, behind b and c, which tie at t0.
  // The two newest sessions give nothing: one has no folder, the other a relative path.
  EXPECT_THAT(suggest({session("1", a, t0 - 2h), session("2", b, t0), session("3", c, t0), session("4", a, t0 - 1h),
                       session("5", std::nullopt, t0 + 1h), session("6", "relative/app", t0 + 1h)}),
              ElementsAre(b, c, a));
  EXPECT_THAT(suggest({session("1", a, t0), session("2", b, t0)}, {}, 1), ElementsAre(a));
}

TEST_F(StartSuggestionsTest, AnUnreadableFileSuggestsNothing) {
  EXPECT_THAT(StartSuggestions::recentFolders(file_, {}, 5, StartFolders::resolve), IsEmpty());
  const std::string a = folder("a");
  const std::string one = session("1", a, t0).toJSON().dump();
  // The entry in `one` is valid and its folder exists, so where it appears the empty result is due
  // to what surrounds it: a missing version, or one malformed entry that spoils the whole file.
  for (const std::string& text : {std::string("not json"), R"({"sessions":[)" + one + "]}",
                                  R"({"sessions":[)" + one + R"(,{"agent":"claude"}],"version":1})",
                                  std::string(R"({"sessions":{},"version":1})")}) {
    writeFile(file_, text);
    EXPECT_THAT(StartSuggestions::recentFolders(file_, {}, 5, StartFolders::resolve), IsEmpty()) << text;
  }
}

}  // namespace
}  // namespace velmo
