/*
 * Drives HTTPHubAnswerer over a loopback connection to a scripted peer. A test starts a call on
 * the loop, waits until the peer holds its request, checks the request, sends a status and body
 * back, and turns the loop until the call is done before it reads the value or the exception. The
 * peer counts requests over the whole test, so the number given to awaitRequest has to grow by one
 * with each call sent. Silence is measured on a manual clock, so limits of up to 30 seconds pass
 * without real waiting.
 */
#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"
#include "Platform/Time/ManualClock.h"
#include "tests/VelmoBridgeCore/BridgeTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using testing::body;
using testing::thrown;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using AnswerError = HTTPHubAnswerer::AnswerError;

const std::string token(64, 'b');
// 16 lowercase hex digits. The same digits with capital letters are refused as a key id further
// down, and so is the short "0123".
const std::string keyID = "0123456789abcdef";

// A status and body the hub answers with, and the refusal it should read as (none: the status
// is thrown).
struct Refusal {
  int status;
  std::string body;
  std::optional<std::string> refused;
};

struct HTTPHubAnswererTest : ::testing::Test {
  // Outlives the loop, whose pending frames may still hold timers on it.
  ManualClock clock;
  testing::Loop loop;
  testing::ScriptedPeer peer{loop};
  // Read through the endpoint's callback at the time of a call, so a test can take the token away
  // after it has made the answerer.
  std::optional<std::string> currentToken = token;
  int tokenReads = 0;

  // Each answer in turn to a fresh call; `requests` counts the hub's requests so far.
  template <typename Outcome, typename Call>
  void expectRefusals(const std::vector<Refusal>& refusals, std::size_t& requests, Call call) {
    for (const Refusal& refusal : refusals) {
      SCOPED_TRACE(refusal.status);
      auto started = loop.start(call());
      // Counted up before the wait, because awaitRequest takes the number of requests the peer
      // should hold, this one included.
      peer.awaitRequest(++requests);
      peer.reply(refusal.status, refusal.body);
      peer.awaitDone(started);
      if (refusal.refused) {
        EXPECT_EQ(started.value(), Outcome::refused(*refusal.refused));
      } else {
        // Without a refusal to report, the status is all that the caller learns.
        EXPECT_EQ(thrown<HTTPHubAnswerer::AnswerError>(started), HTTPHubAnswerer::AnswerError::status(refusal.status));
      }
    }
  }

  // The call, its request sent, is still waiting a moment before `limit` of silence and has
  // timed out at it.
  template <typename T>
  void expectGivesUpAfter(const testing::Spawned<T>& call, Clock::duration limit) {
    // The request must have reached the peer before this. If the clock moved first, the silence
    // would be counted from the later time and the call would not end at the limit.
    clock.advance(limit - 1ms);
    // Lets a timer that is already due run, so that one set too short shows up in the check below.
    loop.settle();
    EXPECT_FALSE(call.done());
    clock.advance(1ms);
    peer.awaitDone(call);
    const auto error = thrown<URLError>(call);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->timedOut());
  }

  // The token callback keeps a pointer to the fixture, so the answerer must not be used after the
  // test's end.
  HTTPHubAnswerer answerer(std::optional<VelmoAnswer::Channel> via) {
    return HTTPHubAnswerer(loop.executor(),
                           HubEndpoint{URLComponents{.host = "127.0.0.1", .port = peer.port()},
                                       [this] {
                                         ++tokenReads;
                                         return currentToken;
                                       }},
                           via, clock);
  }
};

TEST_F(HTTPHubAnswererTest, AnswersMapTheHubsStatusAndNameTheChannelOnlyWhenSet) {
  struct Case {
    int status;
    std::optional<HubAnswerOutcome> outcome;  // none: throws the status
  };
  // The peer sends the same error body with each status, 200 included, so the outcome can come
  // from the status alone. 500 and 401 have no outcome and are thrown.
  const std::vector<Case> cases = {{200, HubAnswerOutcome::applied},
                                   {404, HubAnswerOutcome::notFound},
                                   {409, HubAnswerOutcome::alreadyResolved},
                                   {400, HubAnswerOutcome::invalid},
                                   {500, std::nullopt},
                                   {401, std::nullopt}};
  HTTPHubAnswerer viaCloud = answerer(VelmoAnswer::Channel::icloud);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].status);
    auto call = loop.start(viaCloud.answer("abc", VelmoAnswer::ack()));
    const std::string request = peer.awaitRequest(i + 1);
    EXPECT_THAT(request, StartsWith("POST /v1/requests/abc/answer?via=icloud HTTP/1.1\r\n"));
    EXPECT_THAT(request, HasSubstr("\r\nContent-Type: application/json\r\n"));
    EXPECT_THAT(request, HasSubstr("\r\nAuthorization: Bearer " + token + "\r\n"));
    EXPECT_EQ(body(request), "{\"decision\":\"ack\"}");
    peer.reply(cases[i].status, "{\"error\":\"whatever\"}");
    peer.awaitDone(call);
    if (cases[i].outcome) {
      EXPECT_EQ(call.value(), *cases[i].outcome);
    } else {
      EXPECT_EQ(thrown<AnswerError>(call), AnswerError::status(cases[i].status));
    }
  }

  // With no channel set, the path ends at "answer", without a query.
  HTTPHubAnswerer plain = answerer(std::nullopt);
  auto call = loop.start(plain.answer("abc", VelmoAnswer::ack()));
  EXPECT_THAT(peer.awaitRequest(cases.size() + 1), StartsWith("POST /v1/requests/abc/answer HTTP/1.1\r\n"));
  peer.reply(200, "{}");
  peer.awaitDone(call);
  EXPECT_EQ(call.value(), HubAnswerOutcome::applied);
}

TEST_F(HTTPHubAnswererTest, BadArgumentsAreRefusedBeforeTheTokenIsRead) {
  HTTPHubAnswerer hub = answerer(std::nullopt);
  // Each call breaks one rule: capitals in a request id, a key id that is too short, one in
  // capitals, an empty one, an unknown agent, and a session id with a slash, which would add a
  // segment to the request path.
  auto badID = loop.start(hub.answer("Not-An-Id", VelmoAnswer::ack()));
  auto badKey = loop.start(hub.liveTokens("0123", LiveTokens{}));
  auto badTest = loop.start(hub.sendTest("0123456789ABCDEF"));
  auto badDemo = loop.start(hub.sendDemo(""));
  auto badAgent = loop.start(hub.forget("stranger", "s1"));
  auto badSession = loop.start(hub.forget("claude", "a/b"));
  EXPECT_EQ(thrown<AnswerError>(badID), AnswerError::invalidID());
  EXPECT_EQ(thrown<AnswerError>(badKey), AnswerError::invalidID());
  EXPECT_EQ(thrown<AnswerError>(badTest), AnswerError::invalidID());
  EXPECT_EQ(thrown<AnswerError>(badDemo), AnswerError::invalidID());
  EXPECT_EQ(thrown<AnswerError>(badAgent), AnswerError::invalidID());
  EXPECT_EQ(thrown<AnswerError>(badSession), AnswerError::invalidID());
  // Six refused calls and no read: the arguments are checked before the token is asked for.
  EXPECT_EQ(tokenReads, 0);

  // The arguments are valid from here on, so the missing token is what stops the calls, still
  // before a connection is opened.
  currentToken.reset();
  auto noToken = loop.start(hub.answer("abc", VelmoAnswer::ack()));
  auto noTokenPresence = loop.start(hub.presence());
  EXPECT_EQ(thrown<AnswerError>(noToken), AnswerError::noToken());
  EXPECT_EQ(thrown<AnswerError>(noTokenPresence), AnswerError::noToken());
  loop.settle();
  EXPECT_EQ(peer.server.connections(), 0u);
}

TEST_F(HTTPHubAnswererTest, ForgetIsTrueWhenTheHubForgotAndFalseWhenItDidNotKnow) {
  HTTPHubAnswerer hub = answerer(VelmoAnswer::Channel::icloud);
  auto forgot = loop.start(hub.forget("claude", "s1"));
  // The answerer was made with the icloud channel, yet this path has no "via".
  EXPECT_THAT(peer.awaitRequest(1), StartsWith("DELETE /v1/conversations/claude/s1 HTTP/1.1\r\n"));
  peer.reply(200, "{\"ok\":true}");
  peer.awaitDone(forgot);
  EXPECT_TRUE(forgot.value());

  auto unknown = loop.start(hub.forget("claude", "s1"));
  peer.awaitRequest(2);
  peer.reply(404, "{\"error\":\"unknown_conversation\"}");
  peer.awaitDone(unknown);
  // A 404 is a normal answer here, as the conversation is gone either way. Other failures, such as
  // the 503 below, are thrown.
  EXPECT_FALSE(unknown.value());

  auto failed = loop.start(hub.forget("claude", "s1"));
  peer.awaitRequest(3);
  peer.reply(503, "");
  peer.awaitDone(failed);
  EXPECT_EQ(thrown<AnswerError>(failed), AnswerError::status(503));
}

TEST_F(HTTPHubAnswererTest, TestAndLiveTokenCallsPostTheirBodiesAndDecodeTheAnswer) {
  HTTPHubAnswerer hub = answerer(std::nullopt);
  VelmoRequest created = testing::pendingRequest("tst", VelmoRequest::Kind::test);
  created.target = keyID;
  auto test = loop.start(hub.sendTest(keyID));
  std::string request = peer.awaitRequest(1);
  EXPECT_THAT(request, StartsWith("POST /v1/test HTTP/1.1\r\n"));
  EXPECT_EQ(body(request), "{\"keyID\":\"" + keyID + "\"}");
  peer.reply(200, VelmoJSON::encode(created.toJSON()));
  peer.awaitDone(test);
  EXPECT_EQ(test.value(), created);

  auto demo = loop.start(hub.sendDemo(keyID));
  EXPECT_THAT(peer.awaitRequest(2), StartsWith("POST /v1/demo HTTP/1.1\r\n"));
  peer.reply(404, "{\"error\":\"not_found\"}");
  peer.awaitDone(demo);
  // The 404 that forget turns into false is an error here, because there is no created request to
  // return.
  EXPECT_EQ(thrown<AnswerError>(demo), AnswerError::status(404));

  LiveTokens tokens;
  tokens.start = std::string(64, 'c');
  tokens.updatedAt = 5;
  auto live = loop.start(hub.liveTokens(keyID, tokens));
  request = peer.awaitRequest(3);
  EXPECT_THAT(request, StartsWith("POST /v1/live-tokens HTTP/1.1\r\n"));
  // Compared as parsed JSON, so the order of the keys in the body does not matter.
  EXPECT_EQ(nlohmann::json::parse(body(request)), (LiveTokensUpload{keyID, tokens}.toJSON()));
  peer.reply(200, "{\"push\":false,\"stored\":true}");
  peer.awaitDone(live);
  // The values are stored and then push, the reverse of their order in the JSON above.
  EXPECT_EQ(live.value(), (RemoteLiveTokensAck{true, false}));
}

TEST_F(HTTPHubAnswererTest, SendsCarryImagesOnlyWhenThereAreAndRefusalsNeedAnErrorCode) {
  HTTPHubAnswerer hub = answerer(VelmoAnswer::Channel::icloud);
  const SendPayload payload("claude", "s1", "hello", 1'700'000'000, "rid1");

  auto plain = loop.start(hub.send(payload));
  std::string request = peer.awaitRequest(1);
  EXPECT_THAT(request, StartsWith("POST /v1/send HTTP/1.1\r\n"));
  // The whole body is compared: the payload's number 1'700'000'000 is not sent, "rid1" goes out as
  // clientID, and there is no images key.
  EXPECT_EQ(nlohmann::json::parse(body(request)),
            (nlohmann::json{{"agent", "claude"}, {"sessionID", "s1"}, {"text", "hello"}, {"clientID", "rid1"}}));
  peer.reply(200, "{\"status\":\"delivered\"}");
  peer.awaitDone(plain);
  EXPECT_EQ(plain.value(), HubSendOutcome::sent(RemoteSent{SendStatus::delivered}));

  // The plain send was request 1. The five refusals take the count to 6, so the two sends after
  // them are requests 7 and 8.
  std::size_t requests = 1;
  // A refusal needs an error status and a string under "error". The HTML page and the number 7
  // give no code, and a 302 is no refusal even with one, so these three are thrown as statuses.
  expectRefusals<HubSendOutcome>({{409, "{\"error\":\"not_listening\"}", "not_listening"},
                                  {502, "{\"error\":\"send_failed\"}", "send_failed"},
                                  {502, "<html>bad gateway</html>", std::nullopt},
                                  {400, "{\"error\":7}", std::nullopt},
                                  {302, "{\"error\":\"moved\"}", std::nullopt}},
                                 requests, [&] { return hub.send(payload); });

  // Without images the hub has 15 silent seconds, with them 30.
  const Sealed::Bytes jpeg = {0xFF, 0xD8, 0xFF, 0x01};
  auto withImages = loop.start(hub.send(payload, {jpeg, jpeg}));
  request = peer.awaitRequest(++requests);
  // In base64 the bytes FF D8 FF become "/9j/" and the single 01 left over becomes "AQ==".
  EXPECT_EQ(nlohmann::json::parse(body(request))["images"], (nlohmann::json{"/9j/AQ==", "/9j/AQ=="}));
  expectGivesUpAfter(withImages, 30s);

  // An empty list of images counts as none: the key is left out and the shorter limit holds.
  auto withoutImages = loop.start(hub.send(payload, {}));
  request = peer.awaitRequest(++requests);
  EXPECT_FALSE(nlohmann::json::parse(body(request)).contains("images"));
  expectGivesUpAfter(withoutImages, 15s);
}

TEST_F(HTTPHubAnswererTest, StartsComeFromTheCloudAndOnlyTheStartersRefusalsAreOutcomes) {
  HTTPHubAnswerer hub = answerer(std::nullopt);
  const StartPayload payload("claude", "/work/app", "fix the tests", 1'700'000'000, "start-0001");

  auto started = loop.start(hub.start(payload));
  const std::string request = peer.awaitRequest(1);
  // "via=icloud" is there although the answerer was made without a channel, so a start does not
  // depend on that setting.
  EXPECT_THAT(request, StartsWith("POST /v1/start?via=icloud HTTP/1.1\r\n"));
  EXPECT_EQ(nlohmann::json::parse(body(request)),
            (StartRequest{.agent = "claude", .folder = "/work/app", .prompt = "fix the tests", .startID = "start-0001"}
                 .toJSON()));
  const RemoteStarted done{.startID = "start-0001", .agent = "claude", .folder = "/work/app", .sessionID = "s9"};
  peer.reply(200, VelmoJSON::encode(done.toJSON()));
  peer.awaitDone(started);
  EXPECT_EQ(started.value(), HubStartOutcome::started(done));

  std::size_t requests = 1;
  // 429 and 403 with a code are refusals. A 502 is thrown although it has a code, whereas send
  // reads such an answer as a refusal. A null error or a body that is not JSON is thrown too.
  expectRefusals<HubStartOutcome>({{429, "{\"error\":\"start_rate_limited\"}", "start_rate_limited"},
                                   {403, "{\"error\":\"start_disabled\"}", "start_disabled"},
                                   {502, "{\"error\":\"start_launch_failed\"}", std::nullopt},
                                   {400, "{\"error\":null}", std::nullopt},
                                   {400, "not json", std::nullopt}},
                                  requests, [&] { return hub.start(payload); });

  // A start may take the hub a while, but not more than 30 silent seconds.
  auto slow = loop.start(hub.start(payload));
  // Request 7, after the first start and the five refused ones.
  peer.awaitRequest(++requests);
  expectGivesUpAfter(slow, 30s);
}

TEST_F(HTTPHubAnswererTest, PresenceReadsDatesAndGivesUpAfterFiveSilentSeconds) {
  HTTPHubAnswerer hub = answerer(std::nullopt);
  auto seen = loop.start(hub.presence());
  EXPECT_THAT(peer.awaitRequest(1), StartsWith("GET /v1/presence HTTP/1.1\r\n"));
  peer.reply(200, "{\"" + keyID + "\":\"2025-01-01T00:00:00Z\"}");
  peer.awaitDone(seen);
  // The date text is read as UTC and equals the manual clock's default date.
  EXPECT_EQ(seen.value(), (std::map<std::string, Date>{{keyID, ManualClock::defaultDate}}));

  auto silent = loop.start(hub.presence());
  // Waits until the request is sent, so that the five seconds start before the clock is moved.
  peer.awaitRequest(2);
  expectGivesUpAfter(silent, 5s);
}

}  // namespace
}  // namespace velmo
