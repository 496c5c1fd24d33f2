#include "cli/ListenCommand.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using ListenCommand::Ending;

// A hub answer and how long the poll took to get it; no answer is a refused or timed-out poll.
struct Answer {
  std::optional<HubClient::Response> reply;
  BootClock::duration took = 0s;
};

Answer status(int code, std::string body = "", BootClock::duration took = 0s) {
  return {HubClient::Response{code, std::move(body)}, took};
}
Answer refused(BootClock::duration took = 0s) { return {std::nullopt, took}; }

// A poll as the hub saw it: when it started (seconds since the run's start) and what it asked.
struct Poll {
  double at = 0;
  std::int64_t wait = 0;
  double timeout = 0;
  bool operator==(const Poll&) const = default;
};

class ScriptedWorld final : public ListenCommand::World {
 public:
  // The run starts `startedAgo` before the first poll; an answer past the script is a refusal.
  ScriptedWorld(std::vector<Answer> answers, BootClock::duration startedAgo = 0s)
      : answers_(answers.begin(), answers.end()), now_(start + startedAgo) {}

  static constexpr BootClock::time_point start{std::chrono::hours(1000)};

  BootClock::time_point now() override { return now_; }
  void sleep(BootClock::duration span) override {
    sleeps.push_back(seconds(span));
    now_ += span;
  }
  std::optional<HubClient::Response> poll(std::int64_t wait, double timeout) override {
    polls.push_back({seconds(now_ - start), wait, timeout});
    Answer answer = answers_.empty() ? refused() : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
    now_ += answer.took;
    return answer.reply;
  }

  double elapsed() const { return seconds(now_ - start); }

  std::vector<Poll> polls;
  std::vector<double> sleeps;

 private:
  static double seconds(BootClock::duration span) { return std::chrono::duration<double>(span).count(); }

  std::deque<Answer> answers_;
  BootClock::time_point now_;
};

Ending ended(Ending::Kind kind, std::string text = "") { return Ending{kind, std::move(text)}; }

Ending run(ScriptedWorld& world, std::int64_t pollSeconds = 300) {
  return ListenCommand::poll(world, ScriptedWorld::start, pollSeconds);
}

TEST(ListenPoll, PollsWithItsLengthAndWaitsThirtySecondsLonger) {
  for (const std::int64_t length : {300, 5, 1}) {
    ScriptedWorld world({status(204)});
    EXPECT_EQ(run(world, length), ended(Ending::Kind::stop));
    EXPECT_EQ(world.polls, (std::vector<Poll>{{0, length, static_cast<double>(length + 30)}}));
  }
}

TEST(ListenPoll, EveryAnswerButARearmOrAMessageStops) {
  for (const auto& answer : {status(204), status(401), status(500), status(-1), status(200, "{}"),
                             status(200, "not json"), status(200, R"({"rearm":false})"), status(200, R"({"text":" \n"})")}) {
    ScriptedWorld world({answer});
    EXPECT_EQ(run(world), ended(Ending::Kind::stop)) << answer.reply->status << " " << answer.reply->body;
    EXPECT_EQ(world.polls.size(), 1u);
  }
}

TEST(ListenPoll, ARearmPollsAgainAtOnce) {
  ScriptedWorld world({status(200, R"({"rearm":true})", 300s), status(200, R"({"rearm":true})", 300s), status(204)});
  EXPECT_EQ(run(world), ended(Ending::Kind::stop));
  EXPECT_EQ(world.polls, (std::vector<Poll>{{0, 300, 330}, {300, 300, 330}, {600, 300, 330}}));
  EXPECT_TRUE(world.sleeps.empty());
}

TEST(ListenPoll, TheLastPollsAskOnlyForWhatIsLeftOfTheDay) {
  ScriptedWorld world({status(200, R"({"rearm":true})", 100s)}, 86'000s);
  EXPECT_EQ(run(world), ended(Ending::Kind::budgetUsed));
  EXPECT_EQ(world.polls, (std::vector<Poll>{{86'000, 100, 130}}));

  // Whole seconds count: 86,099.5 s in, one second is left for the next poll.
  ScriptedWorld justBefore({status(200, R"({"rearm":true})", 99'500ms)}, 86'000s);
  EXPECT_EQ(run(justBefore), ended(Ending::Kind::budgetUsed));
  EXPECT_EQ(justBefore.polls, (std::vector<Poll>{{86'000, 100, 130}, {86'099.5, 1, 31}}));
}

TEST(ListenPoll, AGoneHubIsRetriedEveryFifteenSecondsForTenMinutes) {
  ScriptedWorld world({});
  EXPECT_EQ(run(world), ended(Ending::Kind::hubGone));
  // Failing since 0 s: the retry at 600 s still sleeps, the one at 615 s gives up.
  ASSERT_EQ(world.polls.size(), 42u);
  EXPECT_EQ(world.polls.back(), (Poll{615, 300, 330}));
  EXPECT_EQ(world.sleeps, std::vector<double>(41, 15));
}

TEST(ListenPoll, AnAnswerResetsTheFailuresAndTimeOutsCountAsFailures) {
  // Two polls that time out, a rearm, then refusals: the ten minutes count from the refusals.
  std::vector<Answer> answers{refused(330s), refused(330s), status(200, R"({"rearm":true})")};
  ScriptedWorld world(answers);
  EXPECT_EQ(run(world), ended(Ending::Kind::hubGone));
  EXPECT_EQ(world.polls[0], (Poll{0, 300, 330}));
  EXPECT_EQ(world.polls[1], (Poll{345, 300, 330}));
  EXPECT_EQ(world.polls[2], (Poll{690, 300, 330}));
  // The first refusal after the rearm is at 690 s; the last poll 615 s after it.
  EXPECT_EQ(world.polls.back().at, 690 + 615);
  EXPECT_EQ(world.sleeps.front(), 15);
}

TEST(ListenPoll, ARetryNearTheEndSleepsOnlyWhatIsLeft) {
  ScriptedWorld world({refused()}, 86'090s);
  EXPECT_EQ(run(world), ended(Ending::Kind::budgetUsed));
  EXPECT_EQ(world.sleeps, (std::vector<double>{10}));
}

TEST(ListenPoll, AMessageIsHandedOverNoEarlierThanTwoAndAHalfSecondsIn) {
  const struct {
    BootClock::duration arrives;
    std::vector<double> sleeps;
  } cases[] = {{1s, {1.5}}, {0s, {2.5}}, {2500ms, {}}, {40s, {}}};
  for (const auto& c : cases) {
    ScriptedWorld world({status(200, R"({"text":"hi there"})", c.arrives)});
    EXPECT_EQ(run(world), ended(Ending::Kind::wake, "hi there"));
    EXPECT_EQ(world.sleeps, c.sleeps);
    EXPECT_GE(world.elapsed(), 2.5);
  }
}

TEST(ListenCommand, ReadsTheSessionOfClaudesHookAndTheKeptMessages) {
  EXPECT_EQ(ListenCommand::claudeSession(R"({"hook_event_name":"Stop","session_id":"s1"})"), "s1");
  for (const std::string hook : {"", "[]", R"({"session_id":7})", R"({"session_id":""})", R"({"session_id":"a b"})",
                                 R"({"sessionID":"s1"})"}) {
    EXPECT_EQ(ListenCommand::claudeSession(hook), std::nullopt) << hook;
  }
  EXPECT_EQ(ListenCommand::taken(R"({"messages":["a"," b\n"]})"), (std::vector<std::string>{"a", " b\n"}));
  for (const std::string reply : {"", "{}", R"({"messages":"a"})", R"({"messages":["a",1]})", R"(["a"])"}) {
    EXPECT_EQ(ListenCommand::taken(reply), std::nullopt) << reply;
  }
  EXPECT_EQ(ListenCommand::pollPath(300), "/v1/listen/claude?wait=300&rearm=1");
}

}  // namespace
}  // namespace velmo
