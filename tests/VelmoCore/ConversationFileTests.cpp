// conversations.json: its form, what a load keeps, what happens to a file that does not load,
// and the pacing of writes, on a manual clock.

#include "tests/VelmoCore/ConversationStoreFixture.h"

#include "VelmoCore/Conversations/ConversationFile.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "tests/Support/TestSupport.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Role = ConversationMessage::Role;
using State = DeliveryStatus::State;

ConversationMessage saved(std::string id, std::string text, Date at, std::optional<DeliveryStatus> delivery = {},
                          std::string session = "s1", std::string agent = "claude") {
  // The role follows from the delivery status: a message that has one is the user's, any other is
  // the assistant's. It has to be worked out before `delivery` is moved from below.
  const Role role = delivery ? Role::user : Role::assistant;
  return ConversationMessage(std::move(id), std::move(agent), std::move(session), role, std::move(text), at, {}, {},
                             std::move(delivery));
}

Conversation savedConversation(std::string agent, std::string session, Date updatedAt,
                               std::vector<ConversationMessage> messages) {
  return Conversation(std::move(agent), std::move(session), "Title", "/work", updatedAt, std::move(messages), true,
                      std::nullopt, std::nullopt, "live");
}

// Builds a file as a load may find it, live values included. The version is `json` so that a test
// can write another number, or a text.
std::string fileText(const std::vector<Conversation>& conversations, const json& version = 1) {
  // Created as an array, so that an empty list is written as `[]` and not as null.
  json sessions = json::array();
  for (const Conversation& c : conversations) sessions.push_back(c.toJSON());
  return VelmoJSON::encode(json{{"sessions", sessions}, {"version", version}});
}

// What a write of these conversations, in this order, must put in the file.
std::string expectedFile(const std::vector<Conversation>& conversations) {
  json sessions = json::array();
  for (const Conversation& c : conversations) {
    json entry = c.toJSON();
    // These describe the running session and would be stale after a restart. Erasing a key that is
    // absent does nothing.
    for (const char* live : {"queued", "listening", "listeningAt"}) entry.erase(live);
    sessions.push_back(entry);
  }
  return VelmoJSON::encode(json{{"sessions", sessions}, {"version", 1}});
}

class ConversationFileTest : public ConversationStoreTest {
 protected:
  // Some tests write the file before any store is opened, so its folder has to exist first.
  void SetUp() override { fs::create_directories(home.home()); }
  // No value means there is no regular file, which differs from an empty text for an empty file; a
  // folder in its place counts as no file.
  std::optional<std::string> onDisk() const {
    if (!fs::is_regular_file(file())) return std::nullopt;
    return contents(file());
  }
  // Where a file that does not load is expected to end up.
  fs::path aside() const { return home.home() / "conversations.json.unreadable"; }
};

// MARK: Form

TEST_F(ConversationFileTest, AWriteIsCompactNewestFirstWithTiesByTheGreaterKeyAndWithoutLiveValues) {
  withFile();
  // Both replies come at the same instant of the manual clock, so only their keys can order them.
  reply("a", "a");
  reply("b", "b");
  advance(1s);
  reply("newest", "c", "codex");
  loop.settle();
  advance(2s);
  // The expected text follows the order of `list()`, so the file and the list must agree on it.
  EXPECT_EQ(onDisk(), expectedFile(store->list()));
  EXPECT_THAT(onDisk().value_or(""), ::testing::StartsWith(R"({"sessions":[{"activity":{"since":)"));
  // Readable and writable by the owner only, as the file holds conversation texts.
  EXPECT_EQ(mode(file()), 0600u);

  // One entry is encoded again after a change; the others are reused as they are.
  reply("more", "a");
  advance(2s);
  EXPECT_EQ(onDisk(), expectedFile(store->list()));
  // One for the first change, one for "newest" after the interval, one for "more".
  EXPECT_EQ(store->writes(), 3);

  Conversation live = store->list().front();
  live.queued = 2;
  live.listening = true;
  live.listeningAt = clock.date();
  // Values that only live in memory must leave an encoded entry unchanged.
  EXPECT_EQ(json::parse(ConversationFile::encodeEntry(live)), json::parse(ConversationFile::encodeEntry(store->list().front())));
}

TEST_F(ConversationFileTest, AWriteKeepsTheNewestEntriesThatFitTheBound) {
  // Three entries of this size miss the bound only through what surrounds them: 27 bytes of frame
  // and two commas, against at most two bytes lost in the division.
  const std::size_t third = ConversationFile::maxBytes / 3;
  std::vector<std::shared_ptr<const std::string>> entries;
  // The entries need not be JSON, because `assemble` joins finished texts without reading them.
  for (char c : {'a', 'b', 'c'}) entries.push_back(std::make_shared<const std::string>(third, c));
  const std::string text = ConversationFile::assemble(entries);
  EXPECT_LE(text.size(), ConversationFile::maxBytes);
  EXPECT_EQ(text, "{\"sessions\":[" + *entries[0] + "," + *entries[1] + "],\"version\":1}");
  entries.pop_back();
  // Leaving the third entry out beforehand gives the same bytes, so the cut leaves no trace such
  // as a stray comma.
  EXPECT_EQ(ConversationFile::assemble(entries), text);
}

// MARK: Loading

TEST_F(ConversationFileTest, ALoadKeepsWhatIsRecentAndWhole) {
  const Date now = clock.date();
  std::vector<ConversationMessage> forty;
  // Ten more than a load keeps. The oldest go, so the first one left is "m11".
  for (int i = 1; i <= 40; ++i) forty.push_back(saved("m" + std::to_string(i), "t" + std::to_string(i), now - 1h, {}, "forty"));
  Conversation unread = savedConversation("claude", "unread", now - 1min,
                                          {saved("q", "queued one", now - 2min, DeliveryStatus(State::queued, now - 2min), "unread"),
                                           saved("r", "received one", now - 2min, DeliveryStatus(State::received, now - 2min), "unread"),
                                           saved("d", "delivered one", now - 2min, DeliveryStatus(State::delivered, now - 2min), "unread")});
  Conversation read = savedConversation("codex", "read", now - 2min, {saved("x", "hi", now - 2min, {}, "read", "codex")});
  // Set here but not for `unread`, to show both a kept read mark and a missing one.
  read.lastReadAt = now - 3min;
  read.queued = 3;
  read.listening = true;
  const std::vector<Conversation> written = {
      unread,
      read,
      savedConversation("claude", "forty", now - 1h, forty),
      savedConversation("claude", "six-days", now - 6 * 24h, {saved("m", "hi", now - 6 * 24h, {}, "six-days")}),
      savedConversation("claude", "eight-days", now - 8 * 24h, {saved("m", "hi", now - 8 * 24h, {}, "eight-days")}),
      savedConversation("claude", "strays", now, {saved("m", "other session", now, {}, "s2"), saved("n", " \n ", now, {}, "strays")}),
      savedConversation("copilot", "s1", now, {saved("m", "hi", now, {}, "s1", "copilot")}),
      savedConversation("claude", ".hidden", now, {saved("m", "hi", now, {}, ".hidden")}),
      savedConversation("claude", "twice", now, {saved("m", "first", now, {}, "twice")}),
      savedConversation("claude", "twice", now, {saved("m", "second", now, {}, "twice")}),
  };
  // Version 2 must load as well; the version has to be a number, but not exactly 1.
  writeFile(file(), fileText(written, 2));

  const ConversationStore::Loaded loaded = ConversationStore::load(file(), now);
  std::vector<std::string> keys;
  for (const auto& [key, c] : loaded) keys.push_back(key);
  // Gone are the entry of eight days, the agent "copilot", the session ".hidden", and "strays",
  // whose messages belong to another session or are blank. The order is that of the keys.
  EXPECT_THAT(keys, ElementsAre("claude|forty", "claude|six-days", "claude|twice", "claude|unread", "codex|read"));

  const Conversation& restarted = loaded.at("claude|unread");
  // A message still on its way when the file was written cannot arrive any more, so `queued` and
  // `received` both turn into `failed`, dated at the load. The delivered one keeps its state and
  // time.
  EXPECT_EQ(restarted.messages[0].delivery, DeliveryStatus(State::failed, now, "restarted"));
  EXPECT_EQ(restarted.messages[1].delivery, DeliveryStatus(State::failed, now, "restarted"));
  EXPECT_EQ(restarted.messages[2].delivery, DeliveryStatus(State::delivered, now - 2min));
  // Without a stored read mark the conversation counts as read up to its last update, so that old
  // messages do not show up as new.
  EXPECT_EQ(restarted.lastReadAt, restarted.updatedAt);
  // Whether a session can take messages has to be found out again after a restart, whatever the
  // file says.
  EXPECT_FALSE(restarted.canSend);
  EXPECT_EQ(restarted.sendSupport, std::nullopt);
  EXPECT_EQ(restarted.title, "Title");

  const Conversation& codex = loaded.at("codex|read");
  EXPECT_EQ(codex.lastReadAt, now - 3min);
  EXPECT_EQ(codex.queued, std::nullopt);
  EXPECT_EQ(codex.listening, std::nullopt);
  EXPECT_EQ(loaded.at("claude|forty").messages.size(), 30u);
  EXPECT_EQ(loaded.at("claude|forty").messages.front().id(), "m11");
  // Of two entries with the same key the later one wins.
  EXPECT_EQ(loaded.at("claude|twice").messages.front().text(), "second");
  // Entries that are dropped do not make the file unreadable, so it is not set aside.
  EXPECT_FALSE(fs::exists(aside()));
}

TEST_F(ConversationFileTest, ALoadKeepsTheNewestTwoHundred) {
  const Date now = clock.date();
  std::vector<Conversation> written;
  for (int i = 0; i < 250; ++i) {
    const std::string session = "s" + std::to_string(i);
    // One minute apart, so the oldest is about four hours old and only the count can remove it.
    written.push_back(savedConversation("claude", session, now - std::chrono::minutes(i), {saved("m", "hi", now, {}, session)}));
  }
  writeFile(file(), fileText(written));
  const ConversationStore::Loaded loaded = ConversationStore::load(file(), now);
  EXPECT_EQ(loaded.size(), 200u);
  // "s0" is the newest, which makes "s199" the last of the 200 that stay.
  EXPECT_TRUE(loaded.contains("claude|s199"));
  EXPECT_FALSE(loaded.contains("claude|s200"));
}

TEST_F(ConversationFileTest, ALoadCutsWhatRecordingWouldHaveCut) {
  const Date now = clock.date();
  const std::string ellipsis = "\u2026";
  const std::vector<std::string> sixImages = {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png"};
  // `saved` cannot build these: it gives a user message only together with a delivery status, and
  // has no images.
  const auto message = [&](std::string id, Role role, std::string text,
                           std::optional<std::vector<std::string>> images = std::nullopt,
                           std::optional<DeliveryStatus> delivery = std::nullopt) {
    return ConversationMessage(std::move(id), "claude", "s1", role, std::move(text), now, std::move(images),
                               std::nullopt, std::move(delivery));
  };
  Conversation c("claude", "s1", std::string(250, 't'), "/" + std::string(2000, 'f'), now,
                 {message("huge", Role::user, std::string(2'000'000, 'u')),
                  message("long", Role::assistant, std::string(8001, 'a')),
                  message("full", Role::user, std::string(2000, 'u')),
                  // 2,000 characters of two bytes each: within the limit, which counts characters.
                  message("wide", Role::user, repeat("\u00e9", 2000)),
                  message("pictures", Role::user, "look", sixImages),
                  message("delivered", Role::user, "x", std::nullopt, DeliveryStatus(State::delivered, now)),
                  message("failed", Role::user, "y", std::nullopt, DeliveryStatus(State::failed, now))},
                 false);
  // Edited as JSON, because the long reason has to get into the file without passing through
  // `DeliveryStatus`.
  json text = json::parse(fileText({c}));
  // The reader takes a stored reason as it stands, so only a file from elsewhere holds a long one.
  text["sessions"][0]["messages"][6]["delivery"]["reason"] = std::string(100, 'r');
  writeFile(file(), VelmoJSON::encode(text));

  const Conversation loaded = ConversationStore::load(file(), now).at("claude|s1");
  // The title and the folder are simply cut, to 200 and 1,024 characters, without an ellipsis.
  EXPECT_EQ(loaded.title, std::string(200, 't'));
  EXPECT_EQ(loaded.cwd, "/" + std::string(1023, 'f'));
  ASSERT_EQ(loaded.messages.size(), 7u);
  // A user's text may have 2,000 characters and an assistant's 8,000. The ellipsis counts towards
  // the limit, hence 1,999 and 7,999 letters before it.
  EXPECT_EQ(loaded.messages[0].text(), std::string(1999, 'u') + ellipsis);
  EXPECT_EQ(loaded.messages[1].text(), std::string(7999, 'a') + ellipsis);
  EXPECT_EQ(loaded.messages[2].text(), std::string(2000, 'u'));
  EXPECT_EQ(loaded.messages[3].text(), repeat("\u00e9", 2000));
  // The first four images stay.
  EXPECT_EQ(loaded.messages[4].images(), std::vector<std::string>(sixImages.begin(), sixImages.begin() + 4));
  EXPECT_EQ(loaded.messages[6].delivery, DeliveryStatus(State::failed, now, std::string(40, 'r')));
  EXPECT_EQ(loaded.messages[5].delivery, DeliveryStatus(State::delivered, now));
  // Nothing else changes.
  for (std::size_t i = 0; i < loaded.messages.size(); ++i) EXPECT_EQ(loaded.messages[i].id(), c.messages[i].id());
}

TEST_F(ConversationFileTest, LoadingAndReadingLeaveTheFileAsItIs) {
  const Date now = clock.date();
  const std::string text =
      fileText({savedConversation("claude", "s1", now - 1min,
                                  {saved("q", "hello", now - 1min, DeliveryStatus(State::queued, now - 1min))})});
  writeFile(file(), text);
  withFile();
  EXPECT_EQ(store->list().size(), 1u);
  // The load changed this message in memory, so the store now differs from the file.
  EXPECT_EQ(stored().messages.front().delivery->reason(), "restarted");
  store->flush();
  advance(10s);
  // That difference is not a change to be saved: neither the flush nor the passing time may write
  // it.
  EXPECT_EQ(store->writes(), 0);
  EXPECT_EQ(onDisk(), text);
}

TEST_F(ConversationFileTest, AFileThatDoesNotLoadIsSetAsideWhole) {
  const Date now = clock.date();
  const std::string good = fileText({savedConversation("claude", "s1", now, {saved("m", "hi", now)})});
  // A single message with an unknown role makes the whole file fail, unlike an unwanted agent or
  // session, which costs only its own entry.
  json robot = json::parse(good);
  robot["sessions"][0]["messages"][0]["role"] = "robot";
  json noVersion = json::parse(fileText({}));
  noVersion.erase("version");
  // A file far larger than any the store writes, or of more parts than it ever holds, is not
  // the store's: it is refused before it can take memory.
  const auto padded = [&](std::size_t size) { return good + std::string(size - good.size(), ' '); };
  // Blanks after the JSON change its size but not its meaning, so only the bound can decide
  // between this file and the one a byte longer.
  writeFile(file(), padded(ConversationFile::maxBytes));
  EXPECT_EQ(ConversationStore::load(file(), now).size(), 1u) << "exactly the bound loads";
  json parts = json::parse(good);
  parts["padding"] = json::array();
  // These values alone reach the bound, and those of the conversation push the file over it.
  for (std::size_t i = 0; i < ConversationFile::maxParts; ++i) parts["padding"].push_back(0);
  const std::pair<const char*, std::string> cases[] = {
      {"a message of an unknown role", VelmoJSON::encode(robot)},
      {"no version", VelmoJSON::encode(noVersion)},
      {"a version that is text", fileText({}, "1")},
      {"not JSON", "{\"sessions\":["},
      {"empty", ""},
      {"one byte over the size bound", padded(ConversationFile::maxBytes + 1)},
      {"more values and keys than the bound", VelmoJSON::encode(parts)},
  };
  for (const auto& [what, text] : cases) {
    writeFile(file(), text);
    // Removes the copy from the case before, which could otherwise hide that nothing was set aside
    // this time.
    fs::remove(aside());
    withFile();
    EXPECT_THAT(store->list(), IsEmpty()) << what;
    // The file is moved, not copied, and its bytes stay the same, so nothing is lost and the next
    // write starts afresh.
    EXPECT_FALSE(fs::exists(file())) << what;
    EXPECT_EQ(contents(aside()), text) << what;
  }
  // Nothing to set aside: no file, or a folder where the file should be.
  fs::remove(aside());
  withFile();
  // The inner folder keeps it from being empty, so it cannot be replaced by a simple rename.
  fs::create_directories(file() / "inside");
  withFile();
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_FALSE(fs::exists(aside()));
}

// MARK: Writing

TEST_F(ConversationFileTest, TheFirstChangeIsWrittenAtOnceThenAtMostEveryTwoSeconds) {
  withFile();
  reply("first");
  // No time passes here: with no earlier write there is no interval to wait for.
  loop.settle();
  EXPECT_EQ(store->writes(), 1);

  advance(500ms);
  reply("second");
  // 500 ms and 1,400 ms make 1.9 seconds since the first write, just short of the interval.
  advance(1400ms);
  EXPECT_EQ(store->writes(), 1);
  advance(100ms);  // two seconds after the first write began
  EXPECT_EQ(store->writes(), 2);

  // Ten replies over 1.5 seconds, starting right after the second write, all fall within one
  // interval and share a single write.
  for (int i = 1; i <= 10; ++i) {
    reply("burst " + std::to_string(i));
    advance(150ms);
  }
  EXPECT_EQ(store->writes(), 2);
  advance(2s);
  EXPECT_EQ(store->writes(), 3);
  EXPECT_EQ(onDisk(), expectedFile(store->list()));
  EXPECT_THAT(onDisk().value_or(""), ::testing::HasSubstr("burst 10"));

  // After a quiet time longer than the interval the next change is written at once again.
  advance(5s);
  reply("later");
  loop.settle();
  EXPECT_EQ(store->writes(), 4);
}

TEST_F(ConversationFileTest, AFlushWritesAPendingWriteOnceAndNothingElse) {
  withFile();
  // With nothing pending, a flush must not even create the file.
  store->flush();
  loop.settle();
  EXPECT_EQ(store->writes(), 0);
  EXPECT_FALSE(onDisk());

  reply("first");
  loop.settle();
  reply("second");
  // "second" would have had to wait for the interval; the flush writes it now.
  store->flush();
  loop.settle();
  EXPECT_EQ(store->writes(), 2);
  EXPECT_THAT(onDisk().value_or(""), ::testing::HasSubstr("second"));
  // The flush also settles the write that was waiting, so it does not happen a second time.
  advance(10s);
  EXPECT_EQ(store->writes(), 2);

  // Forgetting and read marks write too, though only the forgetting is announced.
  store->markRead("claude", "s1", clock.date());
  loop.settle();
  EXPECT_EQ(store->writes(), 3);
  // Lets the interval after the read mark run out, so that the forgetting is written without
  // waiting.
  advance(2s);
  store->forget("claude", "s1");
  loop.settle();
  // Forgetting the last conversation leaves a file with an empty list; the file is not deleted.
  EXPECT_EQ(onDisk(), R"({"sessions":[],"version":1})");
}

TEST_F(ConversationFileTest, TitlesFromOutsideAreWrittenOnlyWhenTheyChange) {
  withFile();
  reply("hi", "h", "hermes");
  loop.settle();
  advance(2s);
  store->setTitles({{"h", "Named"}}, "hermes");
  advance(2s);
  EXPECT_EQ(store->writes(), 2);
  // The same title again is no change. Otherwise a source that repeats its titles would cause a
  // write each time.
  store->setTitles({{"h", "Named"}}, "hermes");
  advance(2s);
  EXPECT_EQ(store->writes(), 2);
}

TEST_F(ConversationFileTest, AStoreWithoutAFileNeverWrites) {
  // `withFile` is not called, so this store has no path; recording, forgetting and flushing still
  // have to work.
  reply("hi");
  store->forget("claude", "s1");
  store->flush();
  advance(10s);
  EXPECT_EQ(store->writes(), 0);
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConversationFileTest, AFailedWriteStaysPendingAndIsTriedAgainAfterTheInterval) {
  withFile();
  reply("kept");
  loop.settle();
  ASSERT_EQ(store->writes(), 1);
  // A folder in the file's place: the rename over it fails.
  fs::remove(file());
  // With a folder inside it the folder is not empty, so a file cannot be renamed over it.
  fs::create_directories(file() / "inside");
  advance(2s);
  reply("pending");
  loop.settle();
  // `writes()` counts only those that succeeded, so the failed attempt leaves it at 1.
  EXPECT_EQ(store->writes(), 1);
  advance(2s);
  // The attempt after the interval fails too, and the folder is left alone.
  EXPECT_EQ(store->writes(), 1);
  EXPECT_TRUE(fs::is_directory(file()));

  fs::remove_all(file());
  // No new change is made here: the pending one is tried again by the timer alone.
  advance(2s);
  EXPECT_EQ(store->writes(), 2);
  EXPECT_THAT(onDisk().value_or(""), ::testing::HasSubstr("pending"));
  // Once it has succeeded, the retries stop.
  advance(10s);
  EXPECT_EQ(store->writes(), 2);
  // Nothing of the failed attempts is left beside the file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home.home())) names.push_back(entry.path().filename().string());
  EXPECT_THAT(names, ElementsAre("conversations.json"));
}

}  // namespace
}  // namespace velmo::testing
