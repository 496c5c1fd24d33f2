// The start-capabilities record: when the hub is asked, when a change is written, the heartbeat,
// new keys, and a failed save.

#include "tests/VelmoBridgeCore/MirrorTestSupport.h"

#include "VelmoShared/Cloud/StartCapsSchema.h"
#include "VelmoShared/Cloud/StartCapabilities.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using testing::mirrorMac;
using ::testing::ElementsAre;

StartOptions options(bool enabled, std::vector<std::string> agents, std::vector<std::string> folders = {"/home/me/app"}) {
  StartOptions out;
  out.enabled = enabled;
  out.agents = std::move(agents);
  out.comingLater = {"gemini"};
  for (std::string& path : folders) out.folders.push_back(StartFolder{std::move(path), std::nullopt});
  return out;
}

struct StartCapsPublishing : testing::MirrorTest {
  std::string name = *StartCapsSchema::recordName(mirrorMac);

  std::size_t writes() const { return saves(name).size(); }
  StartCapabilities published() const {
    const AlertRecord& record = store->records().at(name);
    return SealedStartCapabilities::open(*record.fields().at("sealed").asBytes(), mirrorMac,
                                         std::vector<std::uint8_t>(keys[0].key().begin(), keys[0].key().end()));
  }
};

TEST_F(StartCapsPublishing, WithoutKeysTheHubIsNotAsked) {
  keys.clear();
  source->options = options(true, {"claude"});
  connect();
  pass();
  EXPECT_EQ(source->optionAsks, 0);
  EXPECT_EQ(writes(), 0u);
}

TEST_F(StartCapsPublishing, TheFirstPassWritesAtOnceInWholeSecondsWhatMayBeShown) {
  clock.advance(700ms);
  source->options = options(false, {"claude", "codex"});
  connect();
  ASSERT_EQ(writes(), 1u);
  EXPECT_EQ(lines.back(), "start settings published: enabled=false agents=2 folders=0");
  const StartCapabilities caps = published();
  EXPECT_EQ(caps.checkedAt, ManualClock::defaultDate);
  EXPECT_EQ(caps.options, StartCapabilities::published(*source->options));
  EXPECT_EQ(store->records().at(name).keyIDs(), keyIDs(keys));

  // A new connection writes again, although nothing changed.
  running->cancel();
  loop.settle();
  connect();
  EXPECT_EQ(writes(), 2u);
}

TEST_F(StartCapsPublishing, UnchangedOptionsAreAskedForEveryTenSecondsAndWrittenHourly) {
  source->options = options(true, {"claude"});
  connect();
  ASSERT_EQ(source->optionAsks, 1);
  for (int i = 0; i < 9; ++i) {
    elapse(1s);
    pass();
  }
  EXPECT_EQ(source->optionAsks, 1);
  elapse(1s);
  pass();
  EXPECT_EQ(source->optionAsks, 2);

  // An hour after the write, less a second.
  elapse(3589s);
  pass();
  EXPECT_EQ(source->optionAsks, 3);
  EXPECT_EQ(writes(), 1u);
  elapse(10s);
  pass();
  EXPECT_EQ(writes(), 2u) << "the heartbeat";
  EXPECT_EQ(bridge->counts().startCapsSaved, 2);
}

TEST_F(StartCapsPublishing, AChangeIsWrittenOnceItHasStayedTheSameForTheQuietTime) {
  capsCheckInterval = 0s;
  source->options = options(true, {"claude"});
  connect();
  source->options = options(true, {"claude", "codex"});
  pass();
  EXPECT_THAT(flushWaits, ElementsAre(3s));
  elapse(1s);
  // Newer options start the wait over.
  source->options = options(true, {"claude", "codex", "hermes"});
  pass();
  elapse(2s);
  EXPECT_EQ(writes(), 1u) << "3 s after the first change, but only 2 s after the newest";
  elapse(1s);
  EXPECT_EQ(writes(), 2u);
  EXPECT_EQ(published().options.agents, (std::vector<std::string>{"claude", "codex", "hermes"}));

  // A change back before the quiet time ends is dropped.
  source->options = options(true, {"claude"});
  pass();
  source->options = options(true, {"claude", "codex", "hermes"});
  pass();
  elapse(5s);
  pass();
  EXPECT_EQ(writes(), 2u);
  // The dropped change does not count towards a later one.
  source->options = options(true, {"claude"});
  pass();
  EXPECT_EQ(writes(), 2u);
  elapse(3s);
  EXPECT_EQ(writes(), 3u);
}

TEST_F(StartCapsPublishing, NewKeysAskTheHubAtOnceAndSealForThem) {
  source->options = options(true, {"claude"});
  connect();
  keys.push_back(test::sealingKey(2));
  elapse(1s);
  pass();
  EXPECT_EQ(source->optionAsks, 2);
  EXPECT_EQ(writes(), 2u);
  EXPECT_EQ(store->records().at(name).keyIDs(), keyIDs(keys));
}

TEST_F(StartCapsPublishing, AFailedSaveAsksTheHubAgainAtTheNextPass) {
  source->options = options(true, {"claude"});
  failingOnce = {name};
  connect();
  EXPECT_EQ(bridge->counts().storeFailures, 1);
  EXPECT_THAT(lines.back(), ::testing::StartsWith("store save failed: "));
  elapse(1s);
  pass();
  EXPECT_EQ(source->optionAsks, 2);
  EXPECT_EQ(writes(), 1u);
  EXPECT_EQ(lines.back(), "start settings published: enabled=true agents=1 folders=1");
}

}  // namespace
}  // namespace velmo
