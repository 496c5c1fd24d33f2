// The Hermes session titles: read at most once a minute, the last good read kept through
// failures, trimmed, and put into the store only when it holds a Hermes conversation.

#include "Platform/Time/Timer.h"
#include "VelmoCore/Messaging/HermesTitles.h"
#include "VelmoCore/Messaging/HermesGatewayClient.h"
#include "tests/VelmoCore/ConversationStoreFixture.h"

#include <gmock/gmock.h>

#include <stdexcept>

namespace velmo::testing {
namespace {

using Table = HermesTitles::Table;

// Answers listSessions with `sessions`, or fails when `fails`; with `held`, only once released.
class FakeGateway final : public HermesGatewayClient {
 public:
  FakeGateway(boost::asio::any_io_executor executor, Clock& clock) : gate_(executor, clock) {}

  std::vector<HermesSessionInfo> sessions;
  bool fails = false;
  bool held = false;
  int asked = 0;
  std::int64_t limit = 0;

  void release() { gate_.cancel(); }

  boost::asio::awaitable<std::vector<HermesSessionInfo>> listSessions(std::int64_t asked) override {
    // The parameter hides the member of the same name, so `this->` picks out the counter. It goes
    // up before the gate and the throw, so held and failing calls count as asked too.
    ++this->asked;
    limit = asked;
    // The hour is only an upper bound: release() cancels the timer and lets the call go on.
    // `sessions` is read after the wait, so the answer is what it holds by then.
    if (held) co_await gate_.waitFor(std::chrono::hours(1));
    if (fails) throw std::runtime_error("timed out");
    co_return sessions;
  }
  boost::asio::awaitable<std::string> submit(std::string, std::string) override { co_return "queued"; }

 private:
  Timer gate_;
};

class HermesTitlesTest : public ConversationStoreTest {
 protected:
  FakeGateway gateway{loop.executor(), clock};
  HermesTitles titles{&gateway, clock};

  // Expects the task to be done as soon as it is started, so a read that has to wait for a held
  // gateway fails here.
  Table read(HermesTitles& from) {
    auto task = loop.start(from.titles());
    EXPECT_TRUE(task.done());
    return task.value();
  }
  Table read() { return read(titles); }
  void refresh(HermesTitles& with) {
    auto task = loop.start(with.refresh(*store));
    EXPECT_TRUE(task.done());
  }
};

TEST_F(HermesTitlesTest, TheGatewayIsAskedOnceAMinuteForFifty) {
  gateway.sessions = {{"h1", "One"}};
  EXPECT_EQ(read(), (Table{{"h1", "One"}}));
  EXPECT_EQ(gateway.limit, 50);
  gateway.sessions = {{"h1", "Two"}};
  clock.advance(59s);
  EXPECT_EQ(read(), (Table{{"h1", "One"}}));
  EXPECT_EQ(gateway.asked, 1);
  // The 59 seconds and this one make exactly 60, which is already enough for a new read.
  clock.advance(1s);
  EXPECT_EQ(read(), (Table{{"h1", "Two"}}));
  EXPECT_EQ(gateway.asked, 2);
}

TEST_F(HermesTitlesTest, AFailedReadKeepsTheLastGoodTitlesAndWaitsItsMinuteToo) {
  gateway.fails = true;
  EXPECT_EQ(read(), Table{});
  gateway.fails = false;
  gateway.sessions = {{"h1", "One"}};
  // The failure at 0 s used up the minute: at 30 s the gateway would answer, yet it is not asked
  // again until 60 s.
  clock.advance(30s);
  EXPECT_EQ(read(), Table{});
  EXPECT_EQ(gateway.asked, 1);
  clock.advance(30s);
  EXPECT_EQ(read(), (Table{{"h1", "One"}}));
  gateway.fails = true;
  clock.advance(60s);
  EXPECT_EQ(read(), (Table{{"h1", "One"}}));
  EXPECT_EQ(gateway.asked, 3);
}

TEST_F(HermesTitlesTest, TitlesAreTrimmedAndBlankOrMissingOnesLeftOut) {
  // The title of h2 is empty once trimmed and h3 has none, so both drop out; of the two h4 entries
  // the later one wins.
  gateway.sessions = {{"h1", "  Fix the build \n"}, {"h2", " "}, {"h3", std::nullopt}, {"h4", "old"}, {"h4", "new"}};
  EXPECT_EQ(read(), (Table{{"h1", "Fix the build"}, {"h4", "new"}}));
}

TEST_F(HermesTitlesTest, CallsDuringAReadGetThePreviousTitlesAtOnce) {
  gateway.sessions = {{"h1", "One"}};
  EXPECT_EQ(read(), (Table{{"h1", "One"}}));
  clock.advance(60s);
  gateway.sessions = {{"h1", "Two"}};
  gateway.held = true;
  auto first = loop.start(titles.titles());
  EXPECT_FALSE(first.done());
  // This second call neither waits nor asks: the count of 2 at the end is the first read and the
  // held one.
  EXPECT_EQ(read(), (Table{{"h1", "One"}}));
  gateway.release();
  loop.settle();
  ASSERT_TRUE(first.done());
  EXPECT_EQ(first.value(), (Table{{"h1", "Two"}}));
  EXPECT_EQ(gateway.asked, 2);
}

TEST_F(HermesTitlesTest, RefreshAsksOnlyForAStoreWithHermesConversations) {
  gateway.sessions = {{"h1", " Release notes "}, {"unknown", "Elsewhere"}};
  reply("a claude reply");
  refresh(titles);
  EXPECT_EQ(gateway.asked, 0);

  reply("hermes at work", "h1", "hermes");
  // The clock has not moved since the refresh above, so the gateway being asked now shows that a
  // skipped refresh does not use up the minute.
  refresh(titles);
  EXPECT_EQ(gateway.asked, 1);
  EXPECT_EQ(stored("h1", "hermes").title, "Release notes");
  // A title for a session the store does not hold makes no new conversation.
  EXPECT_FALSE(store->get("hermes", "unknown"));

  // Without a gateway the table is empty, and the store keeps its titles.
  HermesTitles none(nullptr, clock);
  refresh(none);
  EXPECT_EQ(read(none), Table{});
  EXPECT_EQ(stored("h1", "hermes").title, "Release notes");
}

}  // namespace
}  // namespace velmo::testing
