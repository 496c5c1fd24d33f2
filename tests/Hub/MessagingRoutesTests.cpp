// The listen and send routes through the real router and listener, with the conversation store on
// a manual clock, an in-memory Hermes gateway and messaging.json in the hub's home folder.

#include "hub/MessagingRoutes.h"

#include "tests/Hub/InProcessHub.h"
#include "tests/Support/Eventually.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Role = ConversationMessage::Role;

// Writes the settings file that the hub's sender and routes load again through their callbacks, so
// a change takes effect on the running hub. An agent left out of the map is not allowed.
void allow(InProcessHub& hub, std::map<std::string, bool, std::less<>> agents) {
  MessagingSettings{std::move(agents)}.save(hub.home());
}

// Gives the store a conversation to work on. Sessions that are never recorded have none, which the
// "unknown" case below relies on.
void record(InProcessHub& hub, const std::string& agent, const std::string& session) {
  hub.withConversations([&](ConversationStore& s) { return s.record(agent, session, Role::assistant, "Ready."); });
}

// The result of get is dereferenced unchecked, so the session must have been recorded first. The
// flag is itself optional, so comparing it with true or false also fails when it is unset.
std::optional<bool> listening(InProcessHub& hub, const std::string& session = "s1") {
  return hub.withConversations([&](ConversationStore& s) { return s.get("claude", session)->listening; });
}

// Once the listen has reached the store.
void waitForListener(InProcessHub& hub, const std::string& session = "s1") {
  // Sending only writes the request to the socket. If a test advanced the clock before the wait
  // was registered, the wait would start at the later time and not run out.
  eventually([&] { return hub.withConversations([&](ConversationStore& s) { return s.isListening("claude", session); }); },
             patience);
}

TEST(MessagingRoutes, TheListenWaitIsReadByItsOwnRules) {
  struct Case {
    std::optional<std::string_view> wait;
    std::int64_t seconds;
  };
  // A wait that is absent, empty or not a number means the full 86,100 s, which is 23 h 55 min.
  // Numbers are held between 1 and that maximum, so -5 gives 1 and 100000 gives 86,100. A value
  // too long for 64 bits must not wrap round to a short wait.
  const Case cases[] = {{std::nullopt, 86'100}, {"", 86'100}, {"abc", 86'100}, {"0", 1},   {"-5", 1},
                        {"1", 1},               {"2", 2},     {"+30", 30},     {"86100", 86'100},
                        {"100000", 86'100},     {"99999999999999999999", 86'100}};
  for (const Case& c : cases) {
    EXPECT_EQ(MessagingRoutes::listenWait(c.wait), std::chrono::seconds(c.seconds)) << c.wait.value_or("(none)");
  }
}

TEST(MessagingRoutes, AWaitThatRunsOutIsReArmedOnlyWhenAskedWithOne) {
  InProcessHub hub;
  record(hub, "claude", "s1");
  for (const char* rearm : {"1", "true"}) {
    auto client = hub.send("POST", std::string("/v1/listen/claude?wait=5&rearm=") + rearm,
                           R"({"sessionID":"s1","listenerID":"L1"})");
    waitForListener(hub);
    hub.advance(5s);
    const ParsedResponse answer = client->readResponse();
    // Only the literal 1 asks for re-arming. With "true" the same wait ends in an empty 204.
    if (std::string_view(rearm) == "1") {
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, R"({"rearm":true})");
    } else {
      EXPECT_EQ(answer.status, 204);
      EXPECT_EQ(answer.headers.value("Content-Length"), "0");
    }
    EXPECT_EQ(listening(hub), true);  // leased
  }
  // A goodbye without a listener id calls nothing; with the lease's id it ends it.
  EXPECT_EQ(hub.call("POST", "/v1/listen/claude", R"({"sessionID":"s1","leaving":true})").status, 204);
  // Both goodbyes answer 204, so the status cannot tell whether one took effect. The store's flag
  // has to be read after each.
  EXPECT_EQ(listening(hub), true);
  EXPECT_EQ(hub.call("POST", "/v1/listen/claude", R"({"sessionID":"s1","listenerID":"L1","leaving":true})").status,
            204);
  EXPECT_EQ(listening(hub), false);
}

TEST(MessagingRoutes, AListenerWhoseClientGoesAwayEnds) {
  InProcessHub hub;
  record(hub, "claude", "s1");
  // The wait is 600 s and the clock stands still, so only the closed connection can end this
  // listener.
  auto client = hub.send("POST", "/v1/listen/claude?wait=600", R"({"sessionID":"s1"})");
  waitForListener(hub);
  EXPECT_EQ(listening(hub), true);
  client->close();
  eventually([&] { return listening(hub) == false; }, patience);
  EXPECT_EQ(listening(hub), false);
  EXPECT_FALSE(hub.withConversations([](ConversationStore& s) { return s.isListening("claude", "s1"); }));
}

TEST(MessagingRoutes, ANextStopAgentTakesItsKeptMessagesOnlyWhileMessagingIsOn) {
  InProcessHub hub;
  record(hub, "codex", "c1");
  // Queued before messaging is allowed for codex, so the first listen below meets a waiting
  // message that it must not hand over.
  hub.withConversations([](ConversationStore& s) { return s.enqueue("codex", "c1", "a/b"); });
  // The refusal looks the same as having nothing to deliver, and it leaves the message queued: the
  // next listen still gets it.
  EXPECT_EQ(hub.call("POST", "/v1/listen/codex", R"({"sessionID":"c1"})").status, 204);
  allow(hub, {{"codex", true}});
  // This agent's listen is answered at once, so neither the unreadable wait nor the leaving flag
  // keeps the message from being delivered.
  const ParsedResponse taken = hub.call("POST", "/v1/listen/codex?wait=abc", R"({"sessionID":"c1","leaving":true})");
  EXPECT_EQ(taken.status, 200);
  EXPECT_EQ(taken.body, R"({"messages":["a/b"]})");
  // Taking the messages removed them, so a second listen finds nothing.
  EXPECT_EQ(hub.call("POST", "/v1/listen/codex", R"({"sessionID":"c1"})").status, 204);
  for (const char* body : {"", "[]", R"({"sessionID":1})", R"({"sessionID":"s1","leaving":"yes"})",
                           R"({"sessionID":"../x"})"}) {
    const ParsedResponse refused = hub.call("POST", "/v1/listen/codex", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.body, R"({"error":"invalid_args"})") << body;
  }
  // The body is well formed here, so it is the agent in the path that is refused, including an
  // empty one.
  for (const char* target : {"/v1/listen/gemini", "/v1/listen/hermes", "/v1/listen/"}) {
    EXPECT_EQ(hub.call("POST", target, R"({"sessionID":"s1"})").status, 400) << target;
  }
}

TEST(MessagingRoutes, EachRefusalOfTheSenderHasItsStatus) {
  InProcessHub hub;
  record(hub, "claude", "s1");
  record(hub, "hermes", "h1");
  allow(hub, {{"claude", true}, {"hermes", true}});
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // Permission is checked before the session: codex is not in the settings and gets 403, although
  // c1 was never recorded either. A recorded claude session without a waiting listener still
  // queues. The two image cases differ by one "=", which makes the length nine, no valid base64
  // length, so that body is invalid as a whole instead of its image being refused.
  const Case cases[] = {
      {R"({"agent":"claude","sessionID":"s1","text":"hi"})", 200, R"({"status":"queued"})"},
      {R"({"agent":"hermes","sessionID":"h1","text":"hi"})", 200, R"({"status":"queued"})"},
      {R"({"agent":"codex","sessionID":"c1","text":"hi"})", 403, R"({"error":"not_allowed"})"},
      {R"({"agent":"claude","sessionID":"unknown","text":"hi"})", 409, R"({"error":"not_listening"})"},
      {R"({"agent":"claude","sessionID":"s1","text":" "})", 400, R"({"error":"invalid_args"})"},
      {R"({"agent":"claude","sessionID":"s1","text":"hi","images":["R0lGODlh"]})", 400, R"({"error":"images_invalid"})"},
      {R"({"agent":"claude","sessionID":"s1","text":"hi","images":["R0lGODlh="]})", 400, R"({"error":"invalid_args"})"},
      {R"({"agent":"claude","sessionID":"s1"})", 400, R"({"error":"invalid_args"})"},
  };
  for (const Case& c : cases) {
    const ParsedResponse answer = hub.call("POST", "/v1/send", c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
  }
  // The flag is set on the hub's loop, where the sender uses the gateway, so the two threads do
  // not race. The same session succeeded above, which leaves the gateway as the cause of the 502.
  hub.withHermes([](FakeHermesGateway& g) {
    g.fails = true;
    return 0;
  });
  const ParsedResponse failed = hub.call("POST", "/v1/send", R"({"agent":"hermes","sessionID":"h1","text":"again"})");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body, R"({"error":"send_failed"})");
}

TEST(MessagingRoutes, ASendBodyIsReadUpToTheLANGatesLimit) {
  InProcessHub hub;
  record(hub, "claude", "s1");
  allow(hub, {{"claude", true}});
  const std::string head = R"({"agent":"claude","sessionID":"s1","text":"hi","clientID":")";
  const std::string tail = R"("})";
  const std::size_t limit = 9'437'184;
  // The filler sits inside the client id, so the body stays one valid JSON object of exactly 9
  // MiB.
  const std::string atLimit = head + std::string(limit - head.size() - tail.size(), 'c') + tail;
  // The client id is too long to remember, but the body reads.
  EXPECT_EQ(hub.call("POST", "/v1/send", atLimit).status, 200);
  // A trailing space keeps the JSON valid, so size alone causes the refusal. This route reports it
  // as 400 invalid_args, where /mcp answers 413.
  const ParsedResponse over = hub.call("POST", "/v1/send", atLimit + " ");
  EXPECT_EQ(over.status, 400);
  EXPECT_EQ(over.body, R"({"error":"invalid_args"})");
}

}  // namespace
}  // namespace velmo::testing
