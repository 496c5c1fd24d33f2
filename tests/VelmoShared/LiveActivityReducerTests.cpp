/*
 * Checks how sessions and requests from several Macs are reduced to the one state a Live Activity
 * shows, or to none. Open asks become waiting rows, recent activity fills in the other rows, and a
 * decision or deadline appears only when a single ask is open. The fixture builds its inputs by
 * age against a fixed clock, so the time windows can be tested at their exact edges. Title
 * clipping and the time zone formatting that titles rely on are tested at the end.
 */
#include "VelmoShared/LiveActivity/LiveActivityReducer.h"
#include "VelmoShared/Text/TimeZone.h"
#include "tests/Support/SampleRequest.h"
#include "tests/Support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmo {

// Has to be in velmo, not in the unnamed namespace, for GoogleTest to find it; a failed comparison
// then shows the state as JSON.
inline void PrintTo(const LiveActivityState& state, std::ostream* out) { *out << state.toJSON().dump(); }

namespace {

using testing::sampleRequest;

using namespace std::chrono_literals;
using Input = LiveActivityReducer::RequestInput;
using SessionInput = LiveActivityReducer::SessionInput;
using Kind = VelmoRequest::Kind;
using Phase = LiveActivityState::Session::Phase;
using testing::repeat;

// This is 08:00:00 UTC, which the expected clock times in the titles depend on.
const Date now = Date(1'800'000'000s);
const std::string mac = "0a1b2c3d";
// What a masked secret looks like in a title.
const std::string dots = "\u2022\u2022\u2022";

class LiveActivityReducerTest : public ::testing::Test {
 protected:
  const TimeZone utc = *TimeZone::named("UTC");
  // Not constant, since a test adds and removes a Mac before it reduces again.
  std::map<std::string, std::string> names{{mac, "Studio"}};

  // A larger age means an older request. Without a session the request stands alone and gets its
  // own row.
  static Input request(std::string id, std::optional<std::string> session, std::chrono::seconds age,
                       Kind kind = Kind::permission, std::string agent = "claude") {
    return Input{mac, sampleRequest({.id = std::move(id),
                                     .agent = std::move(agent),
                                     .kind = kind,
                                     .session = std::move(session),
                                     .detail = "make test",
                                     .createdAt = now - age})};
  }

  // The conversation's own date is an hour old whatever the activity, so the activity passed in
  // decides whether the session is recent.
  static SessionInput session(std::string sessionID, std::optional<SessionActivity> activity,
                              std::optional<std::string> title = "title", std::string agent = "claude") {
    return SessionInput{mac, Conversation(std::move(agent), std::move(sessionID), std::move(title), std::nullopt,
                                          now - 1h, {}, false, activity)};
  }

  static SessionActivity working(std::chrono::milliseconds age) { return {SessionActivity::State::working, now - age}; }
  static SessionActivity done(std::chrono::milliseconds age) { return {SessionActivity::State::done, now - age}; }

  std::optional<LiveActivityState> reduce(const std::vector<SessionInput>& sessions, const std::vector<Input>& pending) {
    return LiveActivityReducer::state(sessions, pending, names, now, utc);
  }

  static std::vector<std::string> titles(const LiveActivityState& state) {
    std::vector<std::string> out;
    for (const auto& s : state.sessions) out.push_back(s.title);
    return out;
  }
};

// Each input misses by one condition: notice and test are no asks, one request is answered, one
// expires exactly now and so counts as expired, one session has no activity, and one finished 601
// s ago, a second beyond its window.
TEST_F(LiveActivityReducerTest, ShowsNothingWithoutOpenAsksOrRecentActivity) {
  EXPECT_FALSE(reduce({}, {}));
  Input answered = request("b", "s", 1s);
  answered.request.state = VelmoRequest::State::answered;
  Input expiring = request("d", "s", 1s);
  expiring.request.expiresAt = now;
  EXPECT_FALSE(reduce({session("s", std::nullopt), session("old", done(601s))},
                      {request("a", "s", 1s, Kind::notice), answered, request("c", "s", 1s, Kind::test), expiring}));
}

// Both requests belong to the session that is also working, and the three merge into one row.
// Waiting wins over working, the conversation gives the title, and the older request gives since
// and the ask. The count still covers both requests, which is why there is neither a decision nor
// a deadline.
TEST_F(LiveActivityReducerTest, OneRowPerWaitingSessionFromItsOldestRequest) {
  const auto state = reduce({session("s", working(5s), "From the conversation")},
                            {request("newer", "s", 1s), request("older", "s", 9s)});
  ASSERT_TRUE(state);
  ASSERT_EQ(state->sessions.size(), 1u);
  EXPECT_EQ(state->sessions[0].title, "From the conversation");
  EXPECT_EQ(state->sessions[0].phase, Phase::waitingForYou(Kind::permission));
  EXPECT_EQ(state->sessions[0].since, now - 9s);
  EXPECT_EQ(state->sessions[0].ask, LiveAsk::of(request("older", "s", 9s).request));
  EXPECT_EQ(state->pendingCount, 2);
  EXPECT_FALSE(state->decision);
  EXPECT_FALSE(state->deadline);
  EXPECT_EQ(state->macName, "Studio");

  // Without a session every request is its own row.
  EXPECT_EQ(reduce({}, {request("a", std::nullopt, 2s), request("b", std::nullopt, 1s)})->sessions.size(), 2u);
}

TEST_F(LiveActivityReducerTest, KeepsThreeRowsInOrderAndCountsEveryOpenAsk) {
  // Five candidates compete for three rows: the asks aged 4, 3 and 2 s stay, oldest first, while
  // the newest ask and the working session drop out. The count is taken before the cut and stays
  // 4.
  const auto four = reduce({session("w", working(1s))}, {request("a", "1", 4s), request("b", "2", 3s),
                                                         request("c", "3", 2s), request("d", "4", 1s)});
  ASSERT_TRUE(four);
  EXPECT_EQ(four->sessions.size(), 3u);
  EXPECT_EQ(four->sessions[0].since, now - 4s);
  EXPECT_EQ(four->sessions[2].since, now - 2s);
  EXPECT_EQ(four->pendingCount, 4);

  const auto mixed = reduce({session("old", working(50s), "older working"), session("d", done(1s), "done"),
                             session("new", working(10s), "newer working")},
                            {request("a", "x", 1s)});
  ASSERT_TRUE(mixed);
  // Waiting comes first, then working with the newest ahead. The finished session is dropped
  // although its activity is more recent than both working ones. The ask has no conversation or
  // folder, so its title is its creation time, 07:59:59, without the seconds.
  EXPECT_EQ(titles(*mixed), (std::vector<std::string>{"Session \u00B7 07:59", "newer working", "older working"}));
}

TEST_F(LiveActivityReducerTest, FinishedAndWorkingSessionsStayForTheirWindows) {
  // Both windows include their last second: 600 s for finished and 10800 s, three hours, for
  // working. The row of 600.5 s shows that the age is not cut to whole seconds before it is
  // compared. A since in the future, as from a clock that runs ahead, still counts as recent.
  const struct {
    SessionActivity activity;
    bool shown;
  } cases[] = {
      {done(600s), true},      {done(600500ms), false}, {working(10800s), true},
      {working(10801s), false}, {done(-5s), true},       // since in the future
  };
  for (const auto& c : cases) {
    const auto state = reduce({session("s", c.activity)}, {});
    EXPECT_EQ(state.has_value(), c.shown) << rawValue(c.activity.state) << " " << (now - c.activity.since).count();
    if (state) {
      EXPECT_EQ(state->sessions[0].phase,
                c.activity.state == SessionActivity::State::done ? Phase::done() : Phase::working());
    }
  }
}

TEST_F(LiveActivityReducerTest, DecisionAndDeadlineOnlyForTheSingleOpenAsk) {
  Input risky = request("p", "s", 1s);
  // The title becomes the decision's tool name, with tabs, line breaks and repeated spaces folded
  // into single spaces.
  risky.request.title = "  Bash\t\n tool  ";
  risky.request.risk = CommandRisk(CommandRisk::Level::high, CommandRisk::Code::recursiveDelete);
  risky.request.expiresAt = now + 30s;
  auto state = reduce({}, {risky});
  ASSERT_TRUE(state && state->decision);
  EXPECT_EQ(*state->decision, (LiveActivityState::Decision{mac, "p", "claude", "Bash tool", true}));
  EXPECT_EQ(state->deadline, now + 30s);

  // High risk alone made the decision review-only above. Medium risk does not, but disguised text
  // does so even at medium risk, so the two conditions work independently.
  risky.request.risk = CommandRisk(CommandRisk::Level::medium, CommandRisk::Code::writesFile);
  EXPECT_FALSE(reduce({}, {risky})->decision->reviewOnly);
  risky.request.disguised = DisguisedText(1, false, "x");
  EXPECT_TRUE(reduce({}, {risky})->decision->reviewOnly);

  Input question = request("q", "s", 1s, Kind::question);
  question.request.expiresAt = now + 60s;
  // A question has a deadline but no decision, as only a permission can be decided from the
  // activity.
  state = reduce({}, {question});
  EXPECT_FALSE(state->decision);
  EXPECT_EQ(state->deadline, now + 60s);
  EXPECT_FALSE(LiveActivityReducer::allowsOnlyInTheApp(question.request));

  // Both requests share session s and would make one row, so it is the number of open asks that
  // rules out the decision, not the number of rows.
  state = reduce({}, {risky, question});
  EXPECT_FALSE(state->decision);
  EXPECT_FALSE(state->deadline);
}

TEST_F(LiveActivityReducerTest, NamesTheMacOnlyWhenAllRowsComeFromOneKnownMac) {
  Input other = request("b", "t", 1s);
  other.macID = "ffffffff";
  names["ffffffff"] = "Laptop";
  EXPECT_FALSE(reduce({}, {request("a", "s", 2s), other})->macName);
  EXPECT_EQ(reduce({}, {other})->macName, "Laptop");
  // A Mac without an entry gives no name at all; its ID is not shown instead.
  names.erase("ffffffff");
  EXPECT_FALSE(reduce({}, {other})->macName);
  // Sessions of two Macs never merge, even with the same agent and session id.
  SessionInput elsewhere = session("s", working(1s));
  elsewhere.macID = "ffffffff";
  EXPECT_EQ(reduce({elsewhere}, {request("a", "s", 2s)})->sessions.size(), 2u);
}

TEST_F(LiveActivityReducerTest, TitlesComeFromTheConversationThenTheFolderThenTheStart) {
  // The zone differs from UTC so that a title built with the wrong zone would read 08:05 instead
  // of 10:05.
  const TimeZone ahead = *TimeZone::named("Etc/GMT-2");  // two hours ahead of UTC
  const Date at0805 = Date(1'800'000'300s);              // 08:05 UTC
  // Takes the conversation by value and gives it a fresh activity; without one no row would appear
  // and there would be no title to read.
  auto named = [&](Conversation conversation) {
    conversation.activity = SessionActivity{SessionActivity::State::working, now - 1s};
    return LiveActivityReducer::state({SessionInput{mac, conversation}}, {}, names, now, ahead)->sessions.at(0).title;
  };
  using Role = ConversationMessage::Role;
  const ConversationMessage assistant("m1", "claude", "s", Role::assistant, "Hello", at0805);
  const ConversationMessage user("m2", "claude", "s", Role::user, "**Fix** the `build`", at0805 + 1min);
  const ConversationMessage secretUser("m3", "claude", "s", Role::user, "use ghp_" + repeat("k", 36), at0805);

  // An assistant message is never a title, so this falls through to the start time.
  EXPECT_EQ(named(Conversation("claude", "s", std::nullopt, std::nullopt, at0805, {assistant}, false)),
            "Session \u00B7 10:05");
  // The title holds just a zero-width space and a control character and is empty once tidied, so
  // the folder is next. Its trailing slash does not produce an empty name. In the next case the
  // empty folder is passed over for the first user message, stripped of its Markdown.
  EXPECT_EQ(named(Conversation("claude", "s", "\u200B\u0007", "/work/api/", at0805, {assistant, user}, false)), "api");
  EXPECT_EQ(named(Conversation("claude", "s", std::nullopt, "", at0805, {assistant, user}, false)), "Fix the build");
  // The title has 44 characters, over the limit of 32, yet the result has no ellipsis: the secret
  // is masked before the cut. A cut made first would leave only part of the key to recognise. The
  // user message below is masked the same way.
  EXPECT_EQ(named(Conversation("claude", "s", "use ghp_" + repeat("a", 36), std::nullopt, at0805, {}, false)),
            "use " + dots);
  EXPECT_EQ(named(Conversation("claude", "s", std::nullopt, std::nullopt, at0805, {secretUser}, false)), "use " + dots);

  // A waiting request without its conversation: its folder, else its creation time.
  Input waiting = request("a", "gone", 0s);
  waiting.request.createdAt = at0805;
  // This path under conductor/workspaces gives its last two folders, where /work/api/ gave only
  // its last one.
  waiting.request.cwd = "/Users/me/conductor/workspaces/app/feature";
  EXPECT_EQ(LiveActivityReducer::state({}, {waiting}, names, now, ahead)->sessions[0].title, "app \u00B7 feature");
  // The root has no last folder, so the path itself is the title.
  waiting.request.cwd = "/";
  EXPECT_EQ(LiveActivityReducer::state({}, {waiting}, names, now, ahead)->sessions[0].title, "/");
  waiting.request.cwd.reset();
  EXPECT_EQ(LiveActivityReducer::state({}, {waiting}, names, now, ahead)->sessions[0].title, "Session \u00B7 10:05");
}

TEST(LiveActivityReducerClip, TidiesAndCutsToThirtyTwoCharacters) {
  // The ellipsis counts towards the 32 characters, so 40 d keep 31. With 30 b, a space and 9 c the
  // cut falls just after the space, which is trimmed, leaving 31 characters in all. Invisible and
  // control characters vanish without leaving a gap, while the no-break and the ideographic space
  // count as ordinary white space and are trimmed or folded.
  const struct {
    std::string text;
    std::string clipped;
  } cases[] = {
      {"  fix\tthe \n build  ", "fix the build"},
      {repeat("a", 32), repeat("a", 32)},
      {repeat("b", 30) + " " + repeat("c", 9), repeat("b", 30) + "\u2026"},
      {repeat("d", 40), repeat("d", 31) + "\u2026"},
      {"\u200B\u0007\u2060", ""},
      {"a\u00ADb\u200Dc", "abc"},
      {"\u00A0x\u3000y", "x y"},
  };
  for (const auto& c : cases) EXPECT_EQ(LiveActivityReducer::clip(c.text), c.clipped) << c.text;
}

TEST(TimeZone, GivesTheClockTimeOfAZone) {
  const Date at0805 = Date(1'800'000'300s);
  EXPECT_EQ(TimeZone::named("Etc/GMT-2")->clockTime(at0805), (TimeZone::ClockTime{10, 5}));
  // One millisecond before 08:05 is still 8:04, as the minute is rounded down.
  EXPECT_EQ(TimeZone::named("UTC")->clockTime(at0805 - 1ms), (TimeZone::ClockTime{8, 4}));
  EXPECT_FALSE(TimeZone::named("Nowhere/Special"));
  EXPECT_FALSE(TimeZone::current().id().empty());
}

TEST(TimeZone, GivesTheShortTimeOfDayInALocalesStyle) {
  const Date at1405 = Date(1'715'004'300s);  // 2024-05-06 14:05:00 UTC
  const TimeZone utc = *TimeZone::named("UTC");
  // The en-US time has a narrow no-break space before PM, and an ordinary space would not compare
  // equal. An empty or malformed locale falls back to the 24-hour form instead of failing.
  const std::pair<std::string, std::string> cases[] = {
      {"en-GB", "14:05"}, {"en-US", "2:05\u202FPM"}, {"de", "14:05"}, {"", "14:05"}, {"not a tag!", "14:05"},
  };
  for (const auto& [locale, text] : cases) EXPECT_EQ(utc.shortTime(at1405, locale), text) << locale;
  EXPECT_EQ(TimeZone::named("Etc/GMT-2")->shortTime(at1405, "en-GB"), "16:05");
  EXPECT_EQ(utc.shortTime(at1405 - 14h, "en-GB"), "00:05");
}

TEST(TimeZone, GivesTheAbbreviatedDateInALocalesStyle) {
  const Date lateEvening = Date(1'715'036'400s);  // 2024-05-06 23:00:00 UTC
  const TimeZone utc = *TimeZone::named("UTC");
  const std::pair<std::string, std::string> cases[] = {
      {"en-US", "May 6, 2024"}, {"en-GB", "6 May 2024"}, {"de", "06.05.2024"},
  };
  for (const auto& [locale, text] : cases) EXPECT_EQ(utc.abbreviatedDate(lateEvening, locale), text) << locale;
  // The zone decides the day.
  EXPECT_EQ(TimeZone::named("Etc/GMT-2")->abbreviatedDate(lateEvening, "en-US"), "May 7, 2024");
  // For a malformed locale only some text is required, with no fixed format.
  EXPECT_FALSE(utc.abbreviatedDate(lateEvening, "not a tag!").empty());
}

}  // namespace
}  // namespace velmo
