/*
 * Checks the token store and the push status against the files they keep in a temporary home.
 * Changes show in memory at once, while the writes are queued with a HomeWriter and land only when
 * the test settles the loop, so reading a file too early shows its old content. Opening a second
 * store on the same home shows what a restart would read back.
 */
#include "VelmoCore/Actors/HomeWriter.h"
#include "VelmoCore/LiveActivity/LivePushStatus.h"
#include "VelmoCore/LiveActivity/LiveTokenStore.h"

#include "tests/Support/AsyncTestSupport.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace velmo {
namespace {

using testing::contents;
using testing::mode;
using testing::writeFile;

const std::string phone = "e9522a4a26b0a001";
const std::string other = "0123456789abcdef";
const std::string token = "00112233445566778899aabbccddeeff";
const std::string activity = "ffeeddccbbaa99887766554433221100";

// The store's writes go through a home writer on a hand-turned loop: the file changes only once
// the loop has settled.
class LiveTokenStoreTest : public ::testing::Test {
 protected:
  testing::TemporaryHome temporary;
  std::vector<std::string> log;
  testing::Loop loop;
  // Both executors are the same hand-turned loop, so no write runs on a thread of its own.
  HomeWriter writer{loop.executor(), loop.executor()};

  std::filesystem::path file() const { return temporary.home() / "live-tokens.json"; }
  // Each call reads the file anew, so what it returns depends on the writes that have landed by
  // then.
  LiveTokenStore open() {
    return LiveTokenStore(temporary.home(), writer, [this](std::string_view line) { log.emplace_back(line); });
  }
  // The file once the writes handed over have landed.
  std::string written() {
    loop.settle();
    return contents(file());
  }
  bool exists() {
    loop.settle();
    return std::filesystem::exists(file());
  }
};

TEST_F(LiveTokenStoreTest, KeepsOneFileOfWellFormedEntries) {
  auto store = open();
  EXPECT_TRUE(store.accept(phone, LiveTokens{.start = token, .updatedAt = 5}));
  EXPECT_FALSE(std::filesystem::exists(file())) << "written on the loop";
  EXPECT_EQ(written(), R"({"e9522a4a26b0a001":{"start":"00112233445566778899aabbccddeeff","updatedAt":5}})");
  EXPECT_EQ(mode(file()), 0600u);

  // An equal stamp replaces and rewrites; an older one is refused.
  EXPECT_TRUE(store.accept(phone, LiveTokens{.start = token, .updatedAt = 5, .details = true}));
  EXPECT_EQ(written(),
            R"({"e9522a4a26b0a001":{"details":true,"start":"00112233445566778899aabbccddeeff","updatedAt":5}})");
  EXPECT_FALSE(store.accept(phone, LiveTokens{.activity = token, .updatedAt = 4}));
  EXPECT_EQ(store.tokens(phone), (LiveTokens{.start = token, .updatedAt = 5, .details = true}));

  // An upper-case id, one of 15 characters, one of 17 and an empty one: a key is 16 lower-case hex
  // digits.
  for (const std::string& bad : {std::string("E9522A4A26B0A001"), phone.substr(1), phone + "0", std::string()}) {
    EXPECT_FALSE(store.accept(bad, LiveTokens{.updatedAt = 9})) << bad;
  }
  // The key and the stamp are fine here; an activity id "a" without an activity token is what gets
  // the set refused.
  EXPECT_FALSE(store.accept(other, LiveTokens{.activityID = "a", .updatedAt = 9}));
  EXPECT_EQ(store.all().size(), 1u);

  EXPECT_EQ(open().all(), store.all());
  EXPECT_TRUE(log.empty());
}

TEST_F(LiveTokenStoreTest, DropsDeadTokensAndTheEntryLeftWithNone) {
  auto store = open();
  store.accept(phone, LiveTokens{.activity = activity, .activityID = "A-1", .start = token, .updatedAt = 1});
  store.accept(other, LiveTokens{.activity = token, .start = token, .updatedAt = 1});

  const std::string before = written();
  // A token the phone does not have and a phone the store does not have both leave the file as it
  // was.
  store.drop(phone, "0000000000000000");
  store.drop("1111111111111111", token);
  EXPECT_EQ(written(), before);

  store.drop(phone, activity);
  // The activity id goes together with its token, so no id is left that points to nothing.
  EXPECT_EQ(store.tokens(phone), (LiveTokens{.start = token, .updatedAt = 1}));
  store.drop(other, token);  // both of its tokens at once
  EXPECT_FALSE(store.tokens(other));
  store.drop(phone, token);
  EXPECT_TRUE(store.all().empty());
  // With the last entry gone the file is removed, not written as an empty object.
  EXPECT_FALSE(exists());

  // Removing a file that is gone already is no failure.
  store.accept(other, LiveTokens{.start = token, .updatedAt = 2});
  EXPECT_TRUE(exists());
  std::filesystem::remove(file());
  store.drop(other, token);
  EXPECT_FALSE(exists());
  EXPECT_TRUE(log.empty());
}

TEST_F(LiveTokenStoreTest, PrunesPairingsThatAreGone) {
  auto store = open();
  store.accept(phone, LiveTokens{.start = token, .updatedAt = 1});
  store.accept(other, LiveTokens{.start = token, .updatedAt = 1});
  loop.settle();
  // Overwrites the file behind the store's back, so that any rewrite by the store would show.
  writeFile(file(), "marker");
  // A prune that removes nobody does not write, and paired ids the store has no tokens for are
  // ignored.
  EXPECT_EQ(store.prune({phone, other, "ffffffffffffffff"}), std::set<std::string>{});
  EXPECT_EQ(written(), "marker");
  EXPECT_EQ(store.prune({phone}), std::set<std::string>{other});
  EXPECT_EQ(LiveTokenStore::decode(written()).size(), 1u);
  EXPECT_EQ(store.prune({}), std::set<std::string>{phone});
  EXPECT_FALSE(exists());
}

TEST_F(LiveTokenStoreTest, ReadsOnlyWhatIsWellFormed) {
  // One good entry among three bad ones: an upper-case key, a key of 15 characters and an
  // upper-case start token. Each bad entry is skipped on its own.
  writeFile(file(), R"({"e9522a4a26b0a001":{"start":"00112233445566778899aabbccddeeff","updatedAt":5},)"
                    R"("E9522A4A26B0A001":{"updatedAt":1},"0123456789abcde":{"updatedAt":1},)"
                    R"("0123456789abcdef":{"start":"ABCDEF0123456789","updatedAt":1}})");
  auto store = open();
  EXPECT_EQ(store.all(), (std::map<std::string, LiveTokens>{{phone, LiveTokens{.start = token, .updatedAt = 5}}}));

  // Here the whole file is refused. In the last text the first entry is well formed, but the
  // second has no `updatedAt`, and that costs both.
  for (const char* text : {"not json", "[]", R"({"e9522a4a26b0a001":{"updatedAt":"5"}})",
                           R"({"e9522a4a26b0a001":{"updatedAt":1},"0123456789abcdef":{}})"}) {
    writeFile(file(), text);
    EXPECT_TRUE(open().all().empty()) << text;
    EXPECT_EQ(contents(file()), text);  // left for the next write to replace
  }
  auto fresh = open();
  fresh.accept(other, LiveTokens{.updatedAt = 2});
  EXPECT_EQ(written(), R"({"0123456789abcdef":{"updatedAt":2}})");

  // Made without a home or a writer, the store still accepts tokens and keeps them in memory.
  LiveTokenStore memory;
  EXPECT_TRUE(memory.accept(phone, LiveTokens{.updatedAt = 1}));
  EXPECT_EQ(memory.all().size(), 1u);
}

TEST_F(LiveTokenStoreTest, SaysSoWhenTheFileCannotBeSaved) {
  std::filesystem::create_directories(file());  // the rename over a folder fails, even as root
  auto store = open();
  // True although the save will fail: the answer is given before the write has run.
  EXPECT_TRUE(store.accept(phone, LiveTokens{.start = token, .updatedAt = 5}));
  loop.settle();
  // 21 is EISDIR on Linux: the target of the rename is a directory.
  EXPECT_EQ(log, (std::vector<std::string>{"live tokens: cannot save live-tokens.json (errno 21)"}));
  // The failed save takes nothing back in memory.
  EXPECT_EQ(store.tokens(phone), (LiveTokens{.start = token, .updatedAt = 5}));
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST(LivePushStatus, WritesAndReadsTheStatusFile) {
  testing::TemporaryHome temporary;
  testing::Loop loop;
  HomeWriter writer(loop.executor(), loop.executor());
  const auto file = LivePushStatus::url(temporary.home());
  EXPECT_EQ(file, temporary.home() / "live-push.json");
  EXPECT_FALSE(LivePushStatus::load(temporary.home()));

  LivePushStatus{}.save(temporary.home(), writer);
  loop.settle();
  // The phone count is written even when it is 0, while a missing date or error leaves its key
  // out.
  EXPECT_EQ(contents(file), R"({"phones":0,"state":"notConfigured"})");
  EXPECT_EQ(mode(file), 0600u);

  const LivePushStatus on{LivePushStatus::State::on, VelmoJSON::parseDate("2026-12-19T05:49:29Z"), std::nullopt, 1};
  on.save(temporary.home(), writer);
  loop.settle();
  EXPECT_EQ(contents(file), R"({"lastPushAt":"2026-12-19T05:49:29Z","phones":1,"state":"on"})");
  EXPECT_EQ(LivePushStatus::load(temporary.home()), on);
  const LivePushStatus failing{LivePushStatus::State::error, std::nullopt, "HTTP 500", 2};
  EXPECT_EQ(LivePushStatus::decode(VelmoJSON::encode(failing.toJSON())), failing);

  // Each text breaks one rule: an unknown state, no phone count, no state, a date with a space
  // instead of T and Z, an error that is a number, an array, and no text at all. The load then
  // gives nothing rather than a status with gaps filled in.
  for (const char* text : {R"({"phones":0,"state":"off"})", R"({"state":"on"})", R"({"phones":0})",
                           R"({"phones":0,"state":"on","lastPushAt":"2026-12-19 05:49:29"})",
                           R"({"phones":0,"state":"on","lastError":5})", "[]", ""}) {
    writeFile(file, text);
    EXPECT_FALSE(LivePushStatus::load(temporary.home())) << text;
  }

  // A home that cannot hold the file: nothing thrown, nothing written.
  writeFile(temporary.path() / "plain-file", "x");
  LivePushStatus{}.save(temporary.path() / "plain-file", writer);
  loop.settle();
  EXPECT_EQ(contents(temporary.path() / "plain-file"), "x");
}

}  // namespace
}  // namespace velmo
