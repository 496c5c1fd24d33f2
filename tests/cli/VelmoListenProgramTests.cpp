// `velmo listen` run as agents' stop hooks run it, against a scripted hub: what it asks the hub,
// what it prints and how it exits.

#include "tests/cli/RunProgram.h"
#include "tests/cli/ScriptedServer.h"
#include "tests/Support/TemporaryHome.h"
#include "VelmoShared/Conversations/ListenWake.h"
#include "VelmoShared/Home/Token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <regex>

namespace velmo {
namespace {

using testing::ScriptedServer;
using ::testing::StartsWith;

// The smallest Stop inputs the listener acts on. Their session ids, s1 and c1, are what the tests
// look for as sessionID in the requests.
const std::string claudeStop = R"({"hook_event_name":"Stop","session_id":"s1","transcript_path":"/t.jsonl"})";
const std::string codexStop = R"({"hook_event_name":"Stop","session_id":"c1"})";

// Builds a whole reply as one piece. Content-Length is taken from the body, so "{}" is announced
// as 2 and an empty body as 0, and the client knows where the reply ends.
ScriptedServer::Reply reply(const std::string& status, const std::string& body = "") {
  return {{"HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}};
}
// The program asks for /health before it sends anything about listening, so each script here
// starts with this reply.
const ScriptedServer::Reply healthy = reply("200 OK", "{}");

// A home folder with a token, and velmo's environment pointed at a scripted hub.
struct ListenHome {
  testing::TemporaryHome temporary;
  // The token goes into the home folder that environment() hands to the program. The folder
  // belongs to this object, which must outlive each run that uses it.
  ListenHome() { Token::loadOrCreate(temporary.home() / "token"); }
  // The port belongs to one scripted hub, so the environment is built anew for each hub.
  // VELMO_HOME and VELMO_PORT are set last and replace such entries in extra.
  std::map<std::string, std::string> environment(const ScriptedServer& hub,
                                                 std::map<std::string, std::string> extra = {}) const {
    extra["VELMO_HOME"] = temporary.home().string();
    extra["VELMO_PORT"] = std::to_string(hub.port());
    return extra;
  }
};

// The 4 steps over the blank line that ends the headers, so the request must contain one.
std::string bodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }
std::string lineOf(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// The poll length is kept between 1 and 300 seconds: 0 is raised to 1, 5000 is cut to 300, 20
// passes unchanged, and an unset variable gives 300. The 204 reply then ends the listener, so each
// run is one health check and one poll.
TEST(VelmoListenProgram, TheFirstPollAsksForThePollLengthOfTheEnvironment) {
  ListenHome home;
  const struct {
    // No value leaves the variable out of the extra environment, which is a different case from
    // setting it to 0.
    std::optional<std::string> seconds;
    std::string wait;
  } cases[] = {{std::nullopt, "300"}, {"0", "1"}, {"5000", "300"}, {"20", "20"}};
  for (const auto& c : cases) {
    ScriptedServer hub({healthy, reply("204 No Content")});
    std::map<std::string, std::string> extra;
    if (c.seconds) extra["VELMO_LISTEN_POLL_SECONDS"] = *c.seconds;
    const auto run = testing::runVelmo({"listen", "claude"}, home.environment(hub, extra), claudeStop);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out + run.err, "");
    const auto requests = hub.finish();
    // An assertion that stops the test, because the lines below index both requests.
    ASSERT_EQ(requests.size(), 2u) << c.wait;
    EXPECT_EQ(lineOf(requests[0]), "GET /health HTTP/1.1");
    EXPECT_EQ(lineOf(requests[1]), "POST /v1/listen/claude?wait=" + c.wait + "&rearm=1 HTTP/1.1");
    const auto body = nlohmann::json::parse(bodyOf(requests[1]));
    // Exactly two fields: an extra one fails here even if the two below are right.
    EXPECT_EQ(body.size(), 2u) << body.dump();
    EXPECT_EQ(body["sessionID"], "s1");
    // The form of a random (version 4) UUID in capitals: the third group starts with 4 and the
    // fourth with 8, 9, A or B. The id differs from run to run, so only its form can be checked.
    EXPECT_TRUE(std::regex_match(body["listenerID"].get<std::string>(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << body.dump();
  }
}

TEST(VelmoListenProgram, AHubThatEndsThePollEndsTheListenerWithoutAGoodbye) {
  ListenHome home;
  for (const std::string status : {"204 No Content", "401 Unauthorized", "500 Internal Server Error"}) {
    // The third reply is there for a goodbye that must not come. If the listener sent one, it
    // would be counted as a third request below.
    ScriptedServer hub({healthy, reply(status), reply("204 No Content")});
    const auto run = testing::runVelmo({"listen", "claude"}, home.environment(hub), claudeStop);
    EXPECT_EQ(run.status, 0) << status;
    EXPECT_EQ(run.out + run.err, "") << status;
    EXPECT_EQ(hub.finish().size(), 2u) << status;
  }
}

// The reply {"rearm":true} makes the listener poll again instead of ending, and the 204 to the
// second poll ends it. Equal bodies mean that the listenerID is made once for each run and not
// once for each poll.
TEST(VelmoListenProgram, ARearmPollsAgainAtOnceWithTheSameListener) {
  ListenHome home;
  ScriptedServer hub({healthy, reply("200 OK", R"({"rearm":true})"), reply("204 No Content")});
  const auto run = testing::runVelmo({"listen", "claude"}, home.environment(hub), claudeStop);
  EXPECT_EQ(run.status, 0);
  const auto requests = hub.finish();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(lineOf(requests[2]), lineOf(requests[1]));
  EXPECT_EQ(bodyOf(requests[2]), bodyOf(requests[1]));
}

// Exit 2 is what makes the agent take up the text on standard error, so standard output has to
// stay empty.
TEST(VelmoListenProgram, AMessageIsWrittenToStandardErrorWithExitTwo) {
  ListenHome home;
  ScriptedServer hub({healthy, reply("200 OK", R"({"text":"hi there"})")});
  const auto started = std::chrono::steady_clock::now();
  const auto run = testing::runVelmo({"listen", "claude"}, home.environment(hub), claudeStop);
  // The clock starts before the program does, so this is a lower limit for the whole run: a
  // message is not handed over in less than 2.5 seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, ListenWake::reminder("hi there") + "\n");
}

// The ending signals, mid-poll, send the goodbye and end the listener with exit 0; also one
// that the listener was started with ignored, as a shell starts a job in the background.
TEST(VelmoListenProgram, AnEndingSignalSaysGoodbyeOnce) {
  ListenHome home;
  const struct {
    int signal;
    bool ignoredAtStart;
  } cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGINT, false}, {SIGINT, true}, {SIGHUP, true}};
  for (const auto [signal, ignoredAtStart] : cases) {
    // No pieces to send and the flag set: the poll stays unanswered, so the signal finds the
    // listener waiting.
    ScriptedServer::Reply held{{}, true};
    // The third reply answers the goodbye. The fourth is a spare, so that a second goodbye would
    // show up in the request count.
    ScriptedServer hub({healthy, held, reply("204 No Content"), reply("204 No Content")});
    // An ignored signal stays ignored across the start of a new program, so the listener inherits
    // this. SIG_DFL only fills the variable in the other cases and is not put back.
    const auto before = ignoredAtStart ? std::signal(signal, SIG_IGN) : SIG_DFL;
    testing::Program listener(testing::velmoPath(), testing::velmoInput({"listen", "claude"}, home.environment(hub), claudeStop));
    // Restored as soon as the listener has started, so the test process itself ignores the signal
    // no longer than needed.
    if (ignoredAtStart) std::signal(signal, before);
    // The second request is the poll. A signal sent before it arrived would not test the middle of
    // a poll.
    ASSERT_TRUE(hub.awaitRequests(2)) << signal;
    ::kill(listener.pid(), signal);
    ::kill(listener.pid(), signal);
    // The signal went out twice, and still a single goodbye and exit 0 are expected.
    const auto run = listener.finish();
    EXPECT_EQ(run.status, 0) << signal;
    EXPECT_EQ(run.out + run.err, "") << signal;
    const auto requests = hub.finish();
    ASSERT_EQ(requests.size(), 3u) << signal;
    EXPECT_EQ(lineOf(requests[2]), "POST /v1/listen/claude HTTP/1.1");
    auto goodbye = nlohmann::json::parse(bodyOf(requests[2]));
    EXPECT_EQ(goodbye["leaving"], true);
    // Without "leaving" the goodbye must equal the poll's body, so it names the same session and
    // the same listener.
    goodbye.erase("leaving");
    EXPECT_EQ(goodbye, nlohmann::json::parse(bodyOf(requests[1])));
  }
}

// None of these asks the hub anything; the arguments alone do not even read the input.
TEST(VelmoListenProgram, OtherAgentsAndUnusableHooksSendNothing) {
  ListenHome home;
  // Without an input, a command that tried to read one would wait. The other cases fail on the
  // hook itself: no session id, an id with a slash, text that is not JSON, signs of another agent,
  // an event name in the wrong case, or an aborted turn.
  const struct {
    std::vector<std::string> arguments;
    std::optional<std::string> input;
    std::map<std::string, std::string> extra;
  } cases[] = {
      {{"listen"}, std::nullopt, {}},
      {{"listen", "hermes"}, std::nullopt, {}},
      {{"listen", "gemini"}, std::nullopt, {}},
      {{"listen", "claude", "codex"}, std::nullopt, {}},
      {{"listen", "Claude"}, std::nullopt, {}},
      {{"listen", "claude"}, R"({"hook_event_name":"Stop"})", {}},
      {{"listen", "claude"}, R"({"session_id":"a/b"})", {}},
      {{"listen", "claude"}, "not json", {}},
      // Devin running Claude Code's hook, Grok running another agent's.
      {{"listen", "claude"}, R"({"session_id":"s1"})", {{"DEVIN_PROJECT_DIR", "/tmp"}}},
      {{"listen", "codex"}, R"({"hook_event_name":"Stop","session_id":"c1","hookEventName":"Stop"})",
       {{"GROK_HOOK_EVENT", "Stop"}}},
      {{"listen", "codex"}, R"({"hook_event_name":"stop","session_id":"c1"})", {}},
      {{"listen", "cursor"}, R"({"hook_event_name":"stop","status":"aborted","conversation_id":"u1"})", {}},
  };
  for (const auto& c : cases) {
    // The replies are ready although none should be used: a request sent by mistake is answered
    // and then found by finish().
    ScriptedServer hub({healthy, reply("204 No Content")});
    const auto run = testing::runVelmo(c.arguments, home.environment(hub, c.extra), c.input);
    std::string shown;
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(run.status, 0) << shown << c.input.value_or("");
    EXPECT_EQ(run.out + run.err, "") << shown;
    EXPECT_TRUE(hub.finish().empty()) << shown << c.input.value_or("");
  }
}

// For codex and cursor the hub is asked once, without a wait, and its messages become the agent's
// own kind of JSON answer with exit 0. Any other status, a "messages" that is not a list, or only
// blank messages print nothing.
TEST(VelmoListenProgram, ANextStopPrintsTheAnswerForTheKeptMessagesOnly) {
  ListenHome home;
  // The prefix is pasted into the expected JSON as it stands, which works only while it has no
  // character that JSON must escape.
  const std::string p(ListenWake::prefix);
  // In the first case "a" and " b\n" are trimmed, each gets the prefix, and a blank line joins
  // them.
  const struct {
    std::string agent;
    std::string hook;
    ScriptedServer::Reply answer;
    std::string out;
  } cases[] = {
      {"codex", codexStop, reply("200 OK", R"({"messages":["a"," b\n"]})"),
       R"({"decision":"block","reason":")" + p + R"(a\n\n)" + p + R"(b"})"},
      {"cursor", R"({"hook_event_name":"stop","status":"completed","conversation_id":"u1"})",
       reply("200 OK", R"({"messages":["see docs/a.md"]})"), R"({"followup_message":")" + p + R"(see docs/a.md"})"},
      {"codex", codexStop, reply("204 No Content"), ""},
      {"codex", codexStop, reply("403 Forbidden", R"({"messages":["a"]})"), ""},
      {"codex", codexStop, reply("200 OK", R"({"messages":"a"})"), ""},
      {"codex", codexStop, reply("200 OK", R"({"messages":[" "]})"), ""},
  };
  for (const auto& c : cases) {
    ScriptedServer hub({healthy, c.answer});
    const auto run = testing::runVelmo({"listen", c.agent}, home.environment(hub), c.hook);
    EXPECT_EQ(run.status, 0) << c.agent;
    EXPECT_EQ(run.out, c.out) << c.agent;
    EXPECT_EQ(run.err, "");
    const auto requests = hub.finish();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(lineOf(requests[1]), "POST /v1/listen/" + c.agent + " HTTP/1.1");
    // The id comes from session_id for codex and from conversation_id for cursor. The comparison
    // is exact, so no listenerID may be sent here.
    EXPECT_EQ(nlohmann::json::parse(bodyOf(requests[1])),
              nlohmann::json({{"sessionID", c.agent == "codex" ? "c1" : "u1"}}));
  }
}

}  // namespace
}  // namespace velmo
