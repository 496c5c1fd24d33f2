// Answering from the Mac: what is refused before anything is sent, how each outcome of the hub
// shows in pending and the notice, the guard against a second answer in flight, and the hub's
// real replies through the HTTP answerer.

#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"
#include "VelmoMacUI/Model/NoHub.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/LoopbackServer.h"
#include "tests/VelmoMacUI/MacModelTesting.h"
#include "tests/cli/ScriptedServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

using Decision = VelmoAnswer::Decision;
using Result = MacModel::AnswerResult;
using ::testing::HasSubstr;

// A type of its own, unrelated to any error the model could know, so the thrown case shows that an
// arbitrary exception ends as a failed result.
struct ThrownByTheHub : std::exception {};

// Answers after `delay` on the model's clock with the next scripted outcome; nullopt throws.
class FakeAnswerer final : public HubAnswerer {
 public:
  FakeAnswerer(boost::asio::any_io_executor executor, ManualClock& clock) : executor_(std::move(executor)), clock_(clock) {}

  // Taken from the front, one for each call. An empty queue means applied, which differs from a
  // queued nullopt, which throws.
  std::deque<std::optional<HubAnswerOutcome>> outcomes;
  // Filled before the wait and before a throw, so it counts answers still in flight and those that
  // fail.
  std::vector<std::pair<std::string, VelmoAnswer>> calls;
  // At zero no timer is made, and the answer completes without the test moving the clock.
  Clock::duration delay{};

  // The parameters are taken by value because the coroutine can suspend: references to the
  // caller's strings might be gone when it resumes.
  boost::asio::awaitable<HubAnswerOutcome> answer(std::string id, VelmoAnswer answer) override {
    calls.emplace_back(std::move(id), std::move(answer));
    if (delay > Clock::duration::zero()) {
      Timer timer(executor_, clock_);
      co_await timer.waitFor(delay);
    }
    std::optional<HubAnswerOutcome> outcome = HubAnswerOutcome::applied;
    if (!outcomes.empty()) {
      // The outcome is taken after the wait, so with several answers in flight the queue follows
      // the order in which they finish, not the order in which they were asked.
      outcome = outcomes.front();
      outcomes.pop_front();
    }
    // Thrown inside the coroutine, so the exception reaches whoever awaits the answer, not the
    // code that made the call.
    if (!outcome) throw ThrownByTheHub();
    co_return *outcome;
  }

 private:
  boost::asio::any_io_executor executor_;
  ManualClock& clock_;
};

class MacModelAnswer : public MacModelTest {
 protected:
  void SetUp() override {
    // The answerer member already exists here, since members are built before SetUp runs. Model
    // and test share it, which lets a test script outcomes and read calls after the model is made.
    makeModel("{}", [this](MacModel::Dependencies& d) { d.answerer = answerer; });
  }

  // The answer's result once the loop has settled; nullopt while it is on its way.
  std::shared_ptr<std::optional<Result>> answer(std::string id, std::optional<Decision> decision,
                                               std::optional<std::string> text = std::nullopt) {
    // Held by shared pointer because a delayed answer calls back after this helper has returned; a
    // local variable would be gone by then.
    auto result = std::make_shared<std::optional<Result>>();
    model->answer(std::move(id), decision, std::move(text), [result](Result r) { *result = r; });
    loop.settle();
    return result;
  }

  // Built from the loop and clock of the base class, which are constructed first. It survives a
  // new makeModel, so its recorded calls and delay carry over to the next model.
  std::shared_ptr<FakeAnswerer> answerer = std::make_shared<FakeAnswerer>(loop.executor(), clock);
};

// Changes its own copy, so the caller's request stays without an offer.
VelmoRequest withOffer(VelmoRequest request) {
  request.alwaysAllow = AlwaysAllowOffer(AlwaysAllowOffer::Scope::session, "git push");
  return request;
}

TEST_F(MacModelAnswer, AnswersThatDoNotFitAreRefusedWithoutACallAndLeaveTheNotice) {
  // "p" is a permission without an offer, "q" a question, and "o" a permission with an offer: one
  // for each rule the cases below break or meet.
  startOnline({request("p"), request("q", Kind::question), withOffer(request("o"))});
  // A notice from an earlier answer.
  answerer->outcomes = {HubAnswerOutcome::invalid};
  // The invalid outcome sets the notice but keeps "p" pending, and the cases below need it there.
  ASSERT_EQ(*answer("p", Decision::allow), Result::invalid);
  ASSERT_EQ(model->message(), "Answer not sent. Try again.");
  // Drops the call just made, so that the later check for no calls counts the refused answers
  // alone.
  answerer->calls.clear();

  // Text cannot stand in for a permission's decision, nor a decision for a question's text. The
  // blanks, newline and tab trim to nothing and count as no text.
  struct Case {
    const char* name;
    std::string id;
    std::optional<Decision> decision;
    std::optional<std::string> text;
    Result result;
  } cases[] = {
      {"not pending", "zz", Decision::allow, std::nullopt, Result::notFound},
      {"permission without a decision", "p", std::nullopt, "yes", Result::invalid},
      {"always without an offer", "p", Decision::allowAlways, std::nullopt, Result::invalid},
      {"question without text", "q", Decision::allow, std::nullopt, Result::invalid},
      {"question of blanks", "q", std::nullopt, " \n\t ", Result::invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = answer(c.id, c.decision, c.text);
    // Has to stop the test on failure, because the next line reads through the optional.
    ASSERT_TRUE(*result) << "refused at once";
    EXPECT_EQ(**result, c.result);
  }
  EXPECT_TRUE(answerer->calls.empty());
  EXPECT_EQ(model->message(), "Answer not sent. Try again.");
  EXPECT_TRUE(model->answering().empty());

  // What passes is sent as given, the text trimmed, with no channel and no note.
  EXPECT_EQ(*answer("o", Decision::allowAlways), Result::applied);
  EXPECT_EQ(*answer("q", Decision::deny, "  B \n"), Result::applied);
  // Stops before the indexing below if a call is missing. The outcome queue is empty by now, so
  // both answers got the default, applied.
  ASSERT_EQ(answerer->calls.size(), 2u);
  EXPECT_EQ(answerer->calls[0].first, "o");
  EXPECT_EQ(answerer->calls[0].second, (VelmoAnswer{Decision::allowAlways, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(answerer->calls[1].second, (VelmoAnswer{Decision::deny, "B", std::nullopt, std::nullopt}));
}

TEST_F(MacModelAnswer, EachOutcomeShowsInPendingAndTheNoticeBeforeTheIDIsReleased) {
  struct Case {
    const char* name;
    std::optional<HubAnswerOutcome> outcome;
    Result result;
    bool stays;
    std::optional<std::string> message;
  } cases[] = {
      {"applied", HubAnswerOutcome::applied, Result::applied, false, std::nullopt},
      {"notFound", HubAnswerOutcome::notFound, Result::notFound, false, "Request not found"},
      {"alreadyResolved", HubAnswerOutcome::alreadyResolved, Result::alreadyResolved, false, "Already handled"},
      {"invalid", HubAnswerOutcome::invalid, Result::invalid, true, "Answer not sent. Try again."},
      {"thrown", std::nullopt, Result::failed, true, "Answer not sent. Try again."},
  };
  // A fresh model for each case puts both requests back and leaves the observers of the previous
  // case behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeModel("{}", [this](MacModel::Dependencies& d) { d.answerer = answerer; });
    startOnline({request("a"), request("b")});
    // A notice from an earlier answer, cleared once as this one goes out.
    answerer->outcomes = {HubAnswerOutcome::notFound, c.outcome};
    // Sets an old notice and, being notFound, also takes "b" away. Only "a" is left, so the
    // pending count later can be just 1 or 0.
    ASSERT_EQ(*answer("b", Decision::allow), Result::notFound);
    ASSERT_EQ(model->message(), "Request not found");

    // One log for three fields, since what matters is the order between them. The observers join
    // after the answer for "b", so its changes are not recorded.
    std::vector<std::string> seen;
    model->observe(MacModel::Field::message, [&] { seen.push_back("message " + model->message().value_or("-")); });
    model->observe(MacModel::Field::pending, [&] { seen.push_back("pending " + std::to_string(model->pending().size())); });
    // Each entry reads the model at the moment of the call, which shows that the new value is
    // already in place when observers hear of it.
    model->observe(MacModel::Field::answering, [&] {
      seen.push_back(std::string("answering ") + (model->isAnswering("a") ? "a" : "-"));
    });
    EXPECT_EQ(*answer("a", Decision::allow), c.result);

    // For notFound the full order is: answering a, message -, pending 0, message Request not
    // found, answering -. The id is released last, so while the list and the notice change the
    // answer still counts as in flight and a second one would be refused.
    std::vector<std::string> expected{"answering a", "message -"};
    if (!c.stays) expected.push_back("pending 0");
    if (c.message) expected.push_back("message " + *c.message);
    expected.push_back("answering -");
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(model->pending().size(), c.stays ? 1u : 0u);
    EXPECT_EQ(model->message(), c.message);
  }
}

TEST_F(MacModelAnswer, ASecondAnswerInFlightIsRefusedAndTheFirstGoesOn) {
  startOnline({request("a"), request("b")});
  // Measured on the manual clock, so answers stay in flight until the test itself moves time on.
  answerer->delay = 1s;
  const auto first = answer("a", Decision::allow);
  EXPECT_FALSE(*first);
  EXPECT_TRUE(model->isAnswering("a"));
  // The refusal arrives while the first answer still waits, and it never reaches the answerer: the
  // count of calls at the end is 2, for "a" and "b".
  EXPECT_EQ(*answer("a", Decision::deny), Result::invalid);
  // Another request may be answered meanwhile.
  const auto other = answer("b", Decision::deny);
  EXPECT_EQ(model->answering(), (std::set<std::string>{"a", "b"}));
  // The hub's stream takes the request away during the wait: the outcome still applies.
  send("request.resolved", request("a"));
  // Only "b" still pends although both answers are in flight; here the pending request is what
  // gets reported.
  EXPECT_EQ(model->updateBlocker(false), "1 pending request");
  send("request.resolved", request("b"));
  // With the pending list empty, the unfinished answers alone still hold an update back.
  EXPECT_EQ(model->updateBlocker(true), "answer in flight");

  // Both waits began at the same clock time, so a single step of one second ends them together.
  run(1s);
  EXPECT_EQ(*first, Result::applied);
  EXPECT_EQ(*other, Result::applied);
  EXPECT_EQ(answerer->calls.size(), 2u);
  EXPECT_TRUE(model->answering().empty());
  EXPECT_TRUE(model->pending().empty());
  // Finding the request already gone when the outcome arrives is no error, so no notice appears.
  EXPECT_EQ(model->message(), std::nullopt);
}

// The live answerer against a hub that answers with each status.
class MacModelHubReplies : public MacModelTest {
 protected:
  // The server is taken by reference and has to outlive the exchange, as the answerer connects to
  // its port. Just one request pends, so the list holds 1 or 0 afterwards.
  void useServer(ScriptedServer& server) {
    makeModel("{}", [&](MacModel::Dependencies& d) {
      d.answerer = std::make_shared<HTTPHubAnswerer>(
          loop.executor(),
          HubEndpoint{URLComponents{.host = "127.0.0.1", .port = server.port()},
                      [] { return std::optional<std::string>(std::string(64, 'b')); }},
          std::nullopt);
    });
    startOnline({request("r1")});
  }
  std::optional<Result> answer(std::string id) {
    std::optional<Result> result;
    model->answer(std::move(id), Decision::allow, std::nullopt, [&](Result r) { result = r; });
    // A real socket is involved, so the loop is run until the result is there. The callback writes
    // to a local variable, which is why this waits before returning.
    EXPECT_TRUE(runUntil(loop.io, [&] { return result.has_value(); }));
    return result;
  }
};

// The length of 11 matches the bytes of {"ok":true} and must change with the body. The body is the
// same for each code, so the status alone decides the result.
ScriptedServer::Reply status(int code) {
  return {{"HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}"}};
}

TEST_F(MacModelHubReplies, TheHubsStatusBecomesTheResultAndTheNotice) {
  struct Case {
    int status;
    Result result;
    std::optional<std::string> message;
  } cases[] = {
      {200, Result::applied, std::nullopt},
      {400, Result::invalid, "Answer not sent. Try again."},
      // The hub's 403 is a refusal by a setting: the request still pends.
      {403, Result::failed, "Answer not sent. Try again."},
      {500, Result::failed, "Answer not sent. Try again."},
      {404, Result::notFound, "Request not found"},
      {409, Result::alreadyResolved, "Already handled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedServer server(status(c.status));
    useServer(server);
    EXPECT_EQ(answer("r1"), c.result);
    EXPECT_EQ(model->message(), c.message);
    // Invalid and failed leave the request open for another try; the other results mean it is
    // settled or gone.
    const bool stays = c.result == Result::invalid || c.result == Result::failed;
    EXPECT_EQ(model->pending().size(), stays ? 1u : 0u);

    const std::string sent = server.request();
    EXPECT_THAT(sent, ::testing::StartsWith("POST /v1/requests/r1/answer HTTP/1.1\r\n")) << "no query";
    EXPECT_THAT(sent, HasSubstr("\r\nContent-Type: application/json\r\n"));
    // The blank line is four characters long, so adding 4 lands on the first byte of the body.
    // Absent text, channel and note are left out of the JSON rather than written as null.
    EXPECT_EQ(sent.substr(sent.find("\r\n\r\n") + 4), R"({"decision":"allow"})");
    // The model goes first and the loop then runs what that leaves over, while the server of this
    // round still exists.
    model.reset();
    loop.settle();
  }
}

TEST_F(MacModelHubReplies, TwoAnswersBackToBackPostOnce) {
  // Two replies are ready, so a wrongly sent second post would be answered and counted instead of
  // stalling the test.
  ScriptedServer server(std::vector<ScriptedServer::Reply>{status(200), status(200)});
  useServer(server);
  std::optional<Result> first;
  std::optional<Result> second;
  model->answer("r1", Decision::allow, std::nullopt, [&](Result r) { first = r; });
  model->answer("r1", Decision::allow, std::nullopt, [&](Result r) { second = r; });
  // The loop has not run between the two calls, so the id must be marked as answering inside the
  // first call, and the refusal comes before the second returns.
  EXPECT_EQ(second, Result::invalid);
  EXPECT_TRUE(runUntil(loop.io, [&] { return first.has_value(); }));
  EXPECT_EQ(first, Result::applied);
  EXPECT_EQ(server.finish().size(), 1u);
}

TEST_F(MacModelTest, AFixtureNeverReachesAHub) {
  // The same id names the pairing and the later test message, so sendTest finds a phone to
  // address.
  const std::string keyID = "0123456789abcdef";
  // Set one by one: GCC 12 takes a designated temporary's maps for uninitialised.
  MacModel::Fixture values;
  values.hub = HubStatus::online;
  values.pending = {request("a")};
  values.pairings = {Pairing{keyID, "Phone", std::vector<std::uint8_t>(32, 1), at(0)}};
  values.pairingLink = "velmo://pair?k=test";
  values.macName = "Desk";
  values.version = "1.4";
  // An empty build leaves nothing behind the version: the line reads "1.4", without brackets or a
  // trailing blank.
  values.build = "";
  auto fixture = MacModel::fixture(std::move(values), executors());
  EXPECT_EQ(fixture->environment(), (MacEnvironment{.velmoHome = "/nonexistent", .userHome = "/nonexistent", .lanPort = 1}));
  EXPECT_EQ(fixture->versionLine(), "1.4");
  ASSERT_TRUE(fixture->pairingImage());
  EXPECT_GE(fixture->pairingImage()->side, 600);
  // The link given above is enough for an image; it does not count as an open pairing offer.
  EXPECT_FALSE(fixture->pairingOffer());
  EXPECT_EQ(fixture->updateBlocker(false), "1 pending request");

  std::optional<Result> result;
  fixture->answer("a", Decision::allow, std::nullopt, [&](Result r) { result = r; });
  loop.settle();
  // Ends like an answer whose hub call threw: the request stays, and the notice asks for another
  // try.
  EXPECT_EQ(result, Result::failed);
  EXPECT_EQ(fixture->message(), "Answer not sent. Try again.");
  EXPECT_EQ(fixture->pending().size(), 1u);
  EXPECT_EQ(fixture->updateBlocker(false), "1 pending request");

  fixture->sendTest(keyID);
  // The sending state is set within sendTest itself, before the loop runs; the next settle turns
  // it into not sent.
  EXPECT_EQ(fixture->phoneTest(keyID, fixture->now()), PhoneTestState::sending());
  loop.settle();
  EXPECT_EQ(fixture->phoneTest(keyID, fixture->now()), PhoneTestState::notSent());

  // A fixture starts no loop that ever gets online.
  fixture->start();
  loop.settle();
  // The online status was only a given value: once started, the model replaces it with what it
  // finds.
  EXPECT_EQ(fixture->hub(), HubStatus::offline);
  // Stop, release, then settle: the last turn of the loop lets work left by the model finish
  // inside this test.
  fixture->stop();
  fixture.reset();
  loop.settle();
}

}  // namespace
}  // namespace velmo::testing
