// The request routes through the real router and listener: list, answer, test and demo cards,
// phone presence. The store runs on a manual clock.

#include "tests/Hub/InProcessHub.h"

#include "VelmoShared/Pairing/PairingStore.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Kind = VelmoRequest::Kind;
using State = VelmoRequest::State;

// Throws on a body that is not JSON, so such a reply fails the test instead of comparing as an
// empty value.
json body(const ParsedResponse& response) { return json::parse(response.body); }

// Keeps the order of the reply, which the list tests depend on. An entry without an id throws
// rather than being skipped.
std::vector<std::string> ids(const json& list) {
  std::vector<std::string> out;
  for (const json& r : list) out.push_back(r.at("id"));
  return out;
}

TEST(RequestRoutes, ListGivesEveryRequestOldestFirstOrThoseInOneExactState) {
  InProcessHub hub;
  EXPECT_EQ(hub.call("GET", "/v1/requests").body, "[]");
  // Makes one request for each way of being made, in a known order. The returned copies date from
  // creation, so made[0] does not show the answer given just below; later checks compare it by id
  // alone.
  const auto made = hub.withStore([](RequestStore& s) {
    std::vector<VelmoRequest> out;
    out.push_back(s.create(
        "claude", HookPayload{.session = "s", .cwd = "/w", .title = "Bash", .detail = "make", .kind = Kind::permission},
        60s));
    // A notice needs no answer: it counts as answered from the start, which is why it turns up
    // under state=answered below.
    out.push_back(s.notify("codex", HookPayload{.session = "s", .cwd = "/w", .title = "Done", .detail = "All good"}));
    out.push_back(
        s.create("mcp:probe",
                 HookPayload{.title = "Ready?", .detail = "", .kind = Kind::question, .options = {"Yes", "No"}}, 60s));
    s.answer(out[0].id, VelmoAnswer{VelmoAnswer::Decision::allow, {}, {}, {}});
    return out;
  });

  const ParsedResponse all = hub.call("GET", "/v1/requests");
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.headers.value("Content-Type"), "application/json");
  EXPECT_EQ(ids(body(all)), (std::vector<std::string>{made[0].id, made[1].id, made[2].id}));
  // The whole entry can be compared only for the third request, the one left untouched since its
  // copy was taken.
  EXPECT_EQ(body(all)[2], made[2].toJSON());

  EXPECT_EQ(ids(body(hub.call("GET", "/v1/requests?state=pending"))), std::vector<std::string>{made[2].id});
  EXPECT_EQ(ids(body(hub.call("GET", "/v1/requests?state=answered"))),
            (std::vector<std::string>{made[0].id, made[1].id}));
  // A known state that no request is in gives an empty list. Only names that are not states are
  // refused, as the next loop checks.
  EXPECT_EQ(hub.call("GET", "/v1/requests?state=closed").body, "[]");

  // The match is exact in case and length. An empty value is refused too, and is not read as a
  // missing filter, which would list everything.
  for (const std::string state : {"Pending", "PENDING", "", "pending%20", "open"}) {
    const ParsedResponse refused = hub.call("GET", "/v1/requests?state=" + state);
    EXPECT_EQ(refused.status, 400) << state;
    EXPECT_EQ(refused.body, R"({"error":"unknown_state"})") << state;
  }
}

// Covers one request that can still be answered, one resolved from the start and one past its
// time, so each refusal has a request that provokes it.
TEST(RequestRoutes, AnswerFailuresMapTheStoresErrorsAndChangeNothing) {
  InProcessHub hub;
  const auto [question, notice, expiring] = hub.withStore([](RequestStore& s) {
    return std::tuple{
        s.create("mcp:probe", HookPayload{.title = "Ready?", .detail = "", .kind = Kind::question}, 600s),
        s.notify("codex", HookPayload{.session = "s", .cwd = "/w", .title = "Done"}),
        s.create("claude",
                 HookPayload{.session = "s", .cwd = "/w", .title = "Bash", .detail = "make", .kind = Kind::permission},
                 5s)};
  });
  // The permission lives 5 s and the clock moves exactly 5 s, so the boundary itself already
  // counts as expired. The question, with 600 s, stays open.
  hub.advance(5s);

  // The oversized body is a valid 13-byte answer padded with spaces to 1,048,577 bytes, one more
  // than 1 MiB. Trailing spaces are legal JSON, so only the size can be the reason for the
  // refusal. An empty id is a bad request (400), while an unknown one is not found (404).
  const struct {
    std::string target;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"/v1/requests/zzzzzz/answer", R"({"text":"hi"})", 404, "not_found"},
      {"/v1/requests/" + question.id + "/answer", R"({})", 400, "invalid_answer"},
      {"/v1/requests/" + question.id + "/answer", R"({"text":""})", 400, "invalid_answer"},
      {"/v1/requests/" + question.id + "/answer", R"({"decision":"ack","text":"hi"})", 400, "invalid_answer"},
      {"/v1/requests/" + question.id + "/answer", R"({"text":5})", 400, "invalid_answer"},
      {"/v1/requests/" + question.id + "/answer", R"({"decision":"maybe","text":"hi"})", 400, "invalid_answer"},
      {"/v1/requests/" + question.id + "/answer", R"(["text"])", 400, "invalid_answer"},
      {"/v1/requests/" + question.id + "/answer", "not json", 400, "invalid_answer"},
      {"/v1/requests/" + question.id + "/answer", "", 400, "invalid_answer"},
      {"/v1/requests/" + question.id + "/answer", R"({"text":"hi"})" + std::string(1'048'577 - 13, ' '), 400,
       "invalid_answer"},
      {"/v1/requests//answer", R"({"text":"hi"})", 400, "invalid_answer"},
      {"/v1/requests/" + notice.id + "/answer", R"({"decision":"ack"})", 409, "already_resolved"},
      {"/v1/requests/" + expiring.id + "/answer", R"({"decision":"allow"})", 409, "already_resolved"},
  };
  for (const auto& c : cases) {
    // The cursor is read before each call, so an event recorded by a refused answer would show as
    // a difference afterwards.
    const std::int64_t cursor = hub.withStore([](RequestStore& s) { return s.eventCursor(); });
    const ParsedResponse response = hub.call("POST", c.target, c.body);
    // Only the first 40 characters are printed, which keeps the padded body out of a failure
    // message.
    EXPECT_EQ(response.status, c.status) << c.target << " " << c.body.substr(0, 40);
    EXPECT_EQ(response.body, R"({"error":")" + c.error + R"("})") << c.target << " " << c.body.substr(0, 40);
    // The question has to stay pending through the whole table: once resolved, its later rows
    // would get 409 in place of 400.
    EXPECT_EQ(hub.withStore([&](RequestStore& s) { return s.get(question.id)->state; }), State::pending);
    // The expiring request is left out because the late answer does change it: it moves to
    // expired.
    if (c.target.find(expiring.id) == std::string::npos) {
      EXPECT_EQ(hub.withStore([](RequestStore& s) { return s.eventCursor(); }), cursor) << c.target;
    }
  }
  // The late answer found the permission past its expiry and expired it.
  EXPECT_EQ(hub.withStore([&](RequestStore& s) { return s.get(expiring.id)->state; }), State::expired);
}

TEST(RequestRoutes, AnAnswerIsRecordedOnceAndReleasesItsWaiter) {
  InProcessHub hub;
  const std::string hook = R"({"hook_event_name":"PermissionRequest","session_id":"s","cwd":"/w",)"
                           R"("tool_name":"Bash","tool_input":{"command":"make"}})";
  // The hook's connection stays open, waiting up to 60 s for an answer, while the test answers on
  // another one.
  auto waiting = hub.postHook("claude", hook, "?wait=60");
  const std::string id = hub.pending().at(0).id;

  // The note is stored trimmed, "  not now  " becoming "not now". The "via" in the body is
  // dropped: the channel is taken from the query, as the next test shows.
  const ParsedResponse answered =
      hub.call("POST", "/v1/requests/" + id + "/answer", R"({"decision":"deny","note":"  not now  ","via":"lan"})");
  EXPECT_EQ(answered.status, 200);
  const json request = body(answered);
  EXPECT_EQ(request.at("state"), "answered");
  EXPECT_EQ(request.at("answer"), (json{{"decision", "deny"}, {"note", "not now"}}));
  EXPECT_EQ(request, hub.withStore([&](RequestStore& s) { return s.get(id)->toJSON(); }));
  // The waiting hook gets the decision in the hook's own reply form, not as the request's JSON.
  // Read before the answer was posted, this would wait for a reply that only the answer brings.
  EXPECT_THAT(waiting->readResponse().body, ::testing::HasSubstr(R"("behavior":"deny")"));

  // The second answer says the opposite of the first, so a store that let the last one win would
  // be noticed.
  const ParsedResponse again = hub.call("POST", "/v1/requests/" + id + "/answer", R"({"decision":"allow"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":"already_resolved"})");
}

TEST(RequestRoutes, OnlyAnExactViaNamesTheChannel) {
  InProcessHub hub;
  const struct {
    std::string query;
    std::optional<VelmoAnswer::Channel> via;
  } cases[] = {
      {"", std::nullopt},
      {"?via=lan", VelmoAnswer::Channel::lan},
      {"?via=icloud", VelmoAnswer::Channel::icloud},
      {"?via=ICLOUD", std::nullopt},
      {"?via=phone", std::nullopt},
      {"?via=", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case needs a card of its own, since a card takes one answer and a second would get 409.
    const VelmoRequest test = hub.withStore(
        [&](RequestStore& s) { return s.createTest("k" + c.query, "Test notification", "From Desk", 600s); });
    const ParsedResponse response = hub.call("POST", "/v1/requests/" + test.id + "/answer" + c.query, R"({"decision":"ack"})");
    // An unknown channel does not cost the user the answer: it is accepted and recorded without a
    // channel.
    EXPECT_EQ(response.status, 200) << c.query;
    const auto recorded = hub.withStore([&](RequestStore& s) { return s.get(test.id)->answer; });
    ASSERT_TRUE(recorded) << c.query;
    EXPECT_EQ(recorded->via, c.via) << c.query;
  }
}

TEST(RequestRoutes, TestAndDemoCardsGoOnlyToAPairedPhone) {
  InProcessHub hub;
  // The phone is paired through a second store on the hub's own home folder, so the routes must
  // find it there without being told.
  const Pairing phone = PairingStore(hub.home()).add("Pocket", ManualClock::defaultDate);
  const std::string keyBody = R"({"keyID":")" + phone.id + R"("})";

  const ParsedResponse test = hub.call("POST", "/v1/test", keyBody);
  ASSERT_EQ(test.status, 200);
  const json card = body(test);
  EXPECT_EQ(card.at("kind"), "test");
  EXPECT_EQ(card.at("target"), phone.id);
  EXPECT_EQ(card.at("title"), "Test notification");
  // The second name is the one the phone was paired under above.
  EXPECT_EQ(card.at("detail"), "From Desk to Pocket");
  EXPECT_EQ(card, hub.withStore([&](RequestStore& s) { return s.get(card.at("id").get<std::string>())->toJSON(); }));

  const ParsedResponse demo = hub.call("POST", "/v1/demo", keyBody);
  ASSERT_EQ(demo.status, 200);
  const json demoCard = body(demo);
  EXPECT_EQ(demoCard.at("demo"), (json{{"agent", "claude"}}));
  EXPECT_EQ(demoCard.at("title"), "Bash");
  EXPECT_EQ(demoCard.at("detail"), "rm -rf ./build");
  EXPECT_EQ(demoCard.at("target"), phone.id);

  for (const std::string route : {"/v1/test", "/v1/demo"}) {
    // A key that matches no phone gives 404 whether or not it looks like one; a missing key, a key
    // that is no string and a body that is no JSON give 400. The last row holds the paired phone's
    // real key, padded to one byte over 1 MiB, so it would succeed but for its size.
    const struct {
      std::string body;
      int status;
      std::string reply;
    } cases[] = {
        {R"({"keyID":"0123456789abcdef"})", 404, R"({"error":"not_found"})"},
        {R"({"keyID":"not a key id"})", 404, R"({"error":"not_found"})"},
        {R"({})", 400, R"({"error":"invalid_request"})"},
        {R"({"keyID":7})", 400, R"({"error":"invalid_request"})"},
        {"keyID", 400, R"({"error":"invalid_request"})"},
        {keyBody + std::string(1'048'577 - keyBody.size(), ' '), 400, R"({"error":"invalid_request"})"},
    };
    for (const auto& c : cases) {
      const ParsedResponse response = hub.call("POST", route, c.body);
      EXPECT_EQ(response.status, c.status) << route << " " << c.body.substr(0, 40);
      EXPECT_EQ(response.body, c.reply) << route << " " << c.body.substr(0, 40);
    }
  }
  // One test card and one demo card from the start of the test; the twelve refused calls added
  // none.
  EXPECT_EQ(hub.withStore([](RequestStore& s) { return s.list().size(); }), 2u);
}

TEST(RequestRoutes, PresenceGivesTheLastTimeEachPhoneWasSeen) {
  InProcessHub hub;
  EXPECT_EQ(hub.call("GET", "/v1/presence").body, "{}");
  // The first phone is seen at 0 s and again at 30 s, with the other phone in between. Only its
  // later time may remain, giving 00:00:30 and 00:01:30 in the reply.
  hub.withPhonePresence([](PhonePresence& p) {
    p.saw("0123456789abcdef", ManualClock::defaultDate);
    p.saw("fedcba9876543210", ManualClock::defaultDate + 90s);
    p.saw("0123456789abcdef", ManualClock::defaultDate + 30s);
  });
  const ParsedResponse seen = hub.call("GET", "/v1/presence");
  EXPECT_EQ(seen.status, 200);
  EXPECT_EQ(seen.body, R"({"0123456789abcdef":"2025-01-01T00:00:30Z","fedcba9876543210":"2025-01-01T00:01:30Z"})");
}

TEST(RequestRoutes, EveryRouteAsksForTheToken) {
  InProcessHub hub;
  // These requests are written by hand, without an authorization header, because hub.call is the
  // way in that the other tests use successfully.
  for (const std::string target : {"/v1/requests", "/v1/presence", "/v1/events"}) {
    Client client(hub.port());
    client.send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.readResponse().status, 401) << target;
  }
  // The id does not exist and {} is a body these routes refuse, yet the reply is "unauthorized":
  // the token is checked before the request is looked at.
  for (const std::string target : {"/v1/requests/abcdef/answer", "/v1/test", "/v1/demo", "/mcp"}) {
    Client client(hub.port());
    client.send("POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(client.readResponse().body, R"({"error":"unauthorized"})") << target;
  }
}

}  // namespace
}  // namespace velmo::testing
